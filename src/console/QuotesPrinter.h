#pragma once

#include "Descriptor.h"
#include "IdHTTP.h"
#include "Quotes.h"
#include "QuotesFormat.h"
#include "QuotesRecords.h"
#include "RefreshSchedule.h"
#include "WatchClock.h"

#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <chrono>
#include <cstdio>
#include <optional>

// The portal a printer reads, and the front-end's words for the causes of its failures.
struct PortalToRead {
  PortalToRead(QString host, FailureHints hints = {})
      : host(std::move(host)), hints(std::move(hints)) {}
  QString host;
  FailureHints hints;
};

// Refreshes without a window and writes each refresh to a stream in a format, once or over
// and over. An error is a line on stderr in plain and line, a record in the others, and a watch
// goes on through it, showing the last good quotes as stale. Whatever the portal sends, a record
// has no control character in it but its line ends, and is valid UTF-8. A record is written as
// the stream takes it, from the event loop: a reader that stops reading never blocks the loop,
// and a signal that ends the run ends it at once.
class QuotesPrinter : public QObject {
  Q_OBJECT

public:
  // Without a clock, it takes the system's.
  QuotesPrinter(const PortalToRead &portal, QuotesFormat format, std::FILE *out = stdout,
                const HttpTransport &transport = {}, WatchClock *clock = nullptr,
                QObject *parent = nullptr);

  // Refreshes once, then says it is done once the record is written: exit code 0 once both
  // quotes are, 1 on an error (33 in i3blocks, which marks the block urgent for it).
  void PrintOnce();
  // Refreshes now and then on its schedule, on one connection with its cookies, never two at
  // once, until the event loop ends or its reader goes away (done, exit code 0); from a state
  // another watcher left, the next refresh comes when it was due.
  void Watch(std::chrono::milliseconds interval, const WatchState &from = {});
  // Stops refreshing on its own, for a watcher that writes another's refreshes again; a refresh
  // under way still writes its record.
  void StopWatching();
  // Writes a refresh that another watcher fetched, as if it were its own.
  void Show(const RefreshRecord &record);
  // Refreshes now, unless a refresh is under way or the schedule holds off a failing portal (a
  // backoff, a Retry-After), which one request, or a hundred, must not cut short; the schedule
  // starts again from a refresh. Whether one started.
  bool RefreshNow();
  // Whether a refresh is under way: its record is yet to come.
  bool Refreshing() const { return refreshing; }
  // When the next refresh of the watch is due, on the clock since boot; none before its first.
  std::optional<std::chrono::milliseconds> NextDue() const { return nextDue; }

  // The times on the printer's clock.
  QDateTime Now() const { return clock->Now(); }
  std::chrono::milliseconds SinceBoot() const { return clock->SinceBoot(); }
  // How many refreshes have ended, well or not.
  int Refreshes() const { return refreshes; }
  // Bytes of records not yet taken by the stream.
  qsizetype Unwritten() const { return inFlight.size() + next.size(); }

Q_SIGNALS:
  // A watch's refresh has ended: its record, and where the watch stands now.
  void Refreshed(const RefreshRecord &record, const WatchState &state);
  // The run is over, with this exit code: its one record written, its reader gone (0), or its
  // stream unwritable (1). Said once; what ends the process is for the run to decide.
  void Done(int exitCode);

private:
  void refresh();
  void refreshed(const QuotesOutcome &outcome);
  void onWoke();
  void wakeWhenNext();
  void showStaleAgain();
  QString errorText(const HttpError &error, bool euroPage) const;
  // Each is false once the run has ended for want of a stream to write to.
  // again: the stale record once more, with its age as of now; its error is said once.
  bool show(const RefreshRecord &record, bool again = false);
  bool write(const QByteArray &record);
  bool writeSome();
  void onHangUp();
  void doneOnceWritten(int code);
  void done(int code);
  bool cannotWrite(const QString &why);
  // Nobody reads the records any more: the watch is over, with 0.
  bool readerGone();

  TIdHTTP client;
  const PortalToRead portal;
  const QuotesPages pages;
  const QuotesFormat format;
  const int out;
  QSocketNotifier writable;
  // A pipe's reader that goes away, seen as its error while the watch waits.
  Descriptor hangUpWatch;
  std::optional<QSocketNotifier> hangUp;
  QByteArray inFlight;                     // the record being written
  QByteArray next;                         // the newest record, once inFlight is out
  std::optional<int> exitCode;             // once the run is over and what is left is written
  std::optional<RefreshSchedule> schedule; // while watching
  std::optional<FetchedQuotes> lastGood;
  bool refreshing = false;
  bool watching = false;
  std::optional<std::chrono::milliseconds> nextDue;
  // The last record written while it shows stale quotes with their age, in a format that shows
  // it: written again, on the same clock as the refreshes, each time the age it shows changes,
  // so that a bar never shows an age older than one step however long the watch holds off.
  std::optional<RefreshRecord> stale;
  std::optional<std::chrono::milliseconds> staleAgain; // when, on the clock since boot
  WatchClock *const clock;
  int refreshes = 0;
  bool saidDone = false;
  bool printingOnce = false;
};
