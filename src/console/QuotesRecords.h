#pragma once

#include "QuotesFormat.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>

// Quotes that a refresh found, and when: on the wall clock, which names the moment, and on the
// clock since boot, which their age counts on, so that no setting of the wall clock makes them
// look older or newer than they are.
struct FetchedQuotes {
  QString usd;
  QString eur;
  QDateTime fetchedAt;
  // None outside a watch's clock, where the wall clock's difference stands in.
  std::optional<std::chrono::milliseconds> fetchedSinceBoot = std::nullopt;
};

// What one refresh of --print comes to, for its record: the quotes, or the error with the last
// good quotes, if any, which a record then shows as stale.
struct RefreshRecord {
  QString host;
  QDateTime at; // when the refresh ended
  std::optional<FetchedQuotes> quotes;
  QString error; // the error report's text; empty with quotes
  std::optional<FetchedQuotes> lastGood;
};

// The record of a refresh in a format, ready to write: every byte of it valid UTF-8, no control
// character in it but the line feeds that end its lines. Plain has no error record: its
// errors go to stderr.
// The ages it shows count to when it is shown (when the refresh ended, unless said), on the
// clock since boot where that moment is given on it too.
QByteArray RecordOf(QuotesFormat format, const RefreshRecord &refresh,
                    const QDateTime &shownAt = {},
                    std::optional<std::chrono::milliseconds> shownSinceBoot = {});

// The moment an age of quotes counts to when they are shown at now: as far on from when they
// were fetched as the clock since boot has gone, where both are known on it; else now.
QDateTime AgeCountedTo(const FetchedQuotes &quotes, const QDateTime &now,
                       std::optional<std::chrono::milliseconds> sinceBoot);

// How long ago a time was, in words: "just now", "38 min ago", "2 h 5 min ago", "3 days ago".
QString AgeInWords(const QDateTime &then, const QDateTime &now);
// How long until the age of a time, in those words, reads otherwise: to the next minute, or
// from a day on to the next day; never less than a second.
std::chrono::milliseconds UntilTheAgeChanges(const QDateTime &then, const QDateTime &now);
// The same, short: "< 1 min", "38 min", "2 h 5 min", "3 days".
QString AgeOf(const QDateTime &then, const QDateTime &now);

// When something happens or happened, in local time, as a part of a sentence: "at 02:44" on the
// day of now, "12/31/26 at 02:44" on another ("в 02:44", "31.12.2026 в 02:44").
QString MomentInWords(const QDateTime &then, const QDateTime &now);
