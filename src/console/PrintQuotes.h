#pragma once

#include "IdHTTP.h"
#include "Quotes.h"
#include "QuotesFormat.h"
#include "QuotesRecords.h"
#include "WatchClock.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdio>
#include <optional>

// When a watch refreshes next: the interval after a good refresh; after failures longer and
// longer, as a portal in trouble deserves, or as long as it asked; at start, while nothing has
// been fetched, soon again after a connection failure, for a network that is coming up.
class RefreshSchedule {
public:
  explicit RefreshSchedule(std::chrono::milliseconds interval) : interval(interval) {}

  // The longest wait after failures: ten intervals, and no more than 15 minutes unless the
  // interval itself is longer.
  std::chrono::milliseconds Cap() const;

  // The wait before the next refresh, after one that ended as said. jitter, from -1 to 1,
  // spreads the waits after failures by up to a tenth, so that many bars do not retry in step.
  std::chrono::milliseconds After(const std::optional<HttpError> &error, bool missingQuote,
                                  double jitter);

private:
  const std::chrono::milliseconds interval;
  int failures = 0;     // in a row
  bool fetched = false; // a refresh has succeeded
};

// Refreshes without a window and writes each refresh to a stream in a format, once or over
// and over. An error is a line on stderr in plain, a record in the others, and a watch goes on
// through it, showing the last good quotes as stale. Whatever the portal sends, a record has
// no control character in it but its line ends, and is valid UTF-8.
class QuotesPrinter : public QObject {
  Q_OBJECT

public:
  // Without a clock, it takes the system's.
  QuotesPrinter(const QString &quotesHost, QuotesFormat format, std::FILE *out = stdout,
                const HttpTransport &transport = {}, WatchClock *clock = nullptr,
                QObject *parent = nullptr);

  // Refreshes once, then ends the event loop: exit code 0 once both quotes are written, 1 on
  // an error (33 in i3blocks, which marks the block urgent for it).
  void PrintOnce();
  // Refreshes now and then on its schedule, on one connection with its cookies, never two at
  // once, until the event loop ends.
  void Watch(std::chrono::milliseconds interval);
  // Refreshes now, unless a refresh is under way; the schedule starts again from here.
  void RefreshNow();

  // How many refreshes have ended, well or not.
  int Refreshes() const { return refreshes; }

private:
  void refresh();
  void refreshed(const QuotesOutcome &outcome);
  QString errorText(const HttpError &error) const;
  bool write(const QByteArray &record);
  bool cannotWrite(const QString &why);

  TIdHTTP client;
  const QString quotesHost;
  const QuotesPages pages;
  const QuotesFormat format;
  std::FILE *const out;
  std::optional<RefreshSchedule> schedule; // while watching
  std::optional<FetchedQuotes> lastGood;
  bool refreshing = false;
  WatchClock *const clock;
  int refreshes = 0;
};

// The --print run: one refresh, or one on the watch's schedule until SIGINT or SIGTERM. Returns
// the exit code.
int PrintQuotes(const QString &quotesHost, const HttpTransport &transport, QuotesFormat format,
                std::optional<std::chrono::seconds> watch);
