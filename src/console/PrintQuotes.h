#pragma once

#include "Descriptor.h"
#include "IdHTTP.h"
#include "Quotes.h"
#include "QuotesFormat.h"
#include "QuotesRecords.h"
#include "WatchClock.h"

#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <chrono>
#include <cstdio>
#include <optional>

// What a schedule has counted so far, for a watcher that goes on from another's.
struct ScheduleCounts {
  int failures = 0;     // in a row
  int quickRetries = 0; // of those, the quick ones at start
  bool fetched = false; // a refresh has succeeded

  // Past a few dozen failures every wait is the longest, so the count stops there; quick
  // retries double from a second up to an interval, a day at most.
  static constexpr int MaxFailures = 1'000'000;
  static constexpr int MaxQuickRetries = 18;
};

// When a watch refreshes next: the interval after a good refresh; after failures longer and
// longer, as a portal in trouble deserves, or as long as it asked; while nothing has been
// fetched, a connection failure is first retried soon, for a network that is coming up, and
// then, as it goes on, less and less often like any other.
class RefreshSchedule {
public:
  explicit RefreshSchedule(std::chrono::milliseconds interval, ScheduleCounts counts = {})
      : interval(interval), counts(counts) {}

  // The longest wait after failures: ten intervals, and no more than 15 minutes unless the
  // interval itself is longer.
  std::chrono::milliseconds Cap() const;
  // The longest wait it ever makes, a Retry-After hold and the spread included: how far ahead a
  // next refresh can be due.
  std::chrono::milliseconds LongestWait() const;

  // The wait before the next refresh, after one that ended as said. jitter, from -1 to 1,
  // spreads the waits after failures by up to a tenth, so that many bars do not retry in step.
  std::chrono::milliseconds After(const std::optional<HttpError> &error, bool missingQuote,
                                  double jitter);

  const ScheduleCounts &Counted() const { return counts; }

private:
  const std::chrono::milliseconds interval;
  ScheduleCounts counts;
};

// Where a watch stands after a refresh: what its schedule has counted, the last good quotes and
// when the next refresh is due, on the clock since boot. A watcher that takes over from another
// goes on from there.
struct WatchState {
  ScheduleCounts counts;
  std::optional<FetchedQuotes> lastGood;
  std::optional<std::chrono::milliseconds> nextDue;
};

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

  // Refreshes once, then ends the event loop once the record is written: exit code 0 once both
  // quotes are, 1 on an error (33 in i3blocks, which marks the block urgent for it).
  void PrintOnce();
  // Refreshes now and then on its schedule, on one connection with its cookies, never two at
  // once, until the event loop ends; from a state another watcher left, the next refresh
  // comes when it was due.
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

private:
  void refresh();
  void refreshed(const QuotesOutcome &outcome);
  QString errorText(const HttpError &error, bool euroPage) const;
  // Each is false once the run has ended for want of a stream to write to.
  bool show(const RefreshRecord &record);
  bool write(const QByteArray &record);
  bool writeSome();
  void onHangUp();
  void exitOnceWritten(int code);
  bool cannotWrite(const QString &why);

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
  WatchClock *const clock;
  int refreshes = 0;
};

// The --print run: one refresh, or one on the watch's schedule until SIGINT or SIGTERM. Returns
// the exit code.
int PrintQuotes(const PortalToRead &portal, const HttpTransport &transport, QuotesFormat format,
                std::optional<std::chrono::seconds> watch);
