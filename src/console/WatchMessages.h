#pragma once

#include "QuotesRecords.h"
#include "RefreshSchedule.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>

// The shared watch's wire format: one JSON object a line, each checked like any input. Due
// times are on the clock since boot, which every process of the machine shares and setting
// the wall clock does not move.

// The most a message may take; a record that does not fit is sent as an error saying so.
inline constexpr qsizetype MaxWatchMessage = 1024 * 1024;

// How late a record may be before an attached watch asks the fetcher whether it is there, and
// how long the fetcher has to answer, which it does at once whatever it is doing. Only tests
// make them shorter, to see a stopped fetcher without waiting out a user's seconds.
struct WatchWaits {
  std::chrono::milliseconds recordGrace = std::chrono::seconds(5);
  std::chrono::milliseconds answerWait = std::chrono::seconds(3);
};

// A peer's requests, and the fetcher's answers: a refresh, taken or held off; whether the
// fetcher is there, answered at once whatever it is doing; and, past its peer limit, that it
// serves no more.
inline const QByteArray RefreshRequest = QByteArrayLiteral("{\"refresh\":true}\n");
inline const QByteArray RefreshTaken = QByteArrayLiteral("{\"refreshing\":true}\n");
inline const QByteArray AreYouThere = QByteArrayLiteral("{\"ping\":true}\n");
inline const QByteArray HereIAm = QByteArrayLiteral("{\"pong\":true}\n");
inline const QByteArray PeersFull = QByteArrayLiteral("{\"full\":true}\n");

// A fetcher's record of a refresh, with where its schedule stands.
QByteArray RecordMessage(const RefreshRecord &record, const WatchState &state);

struct WatchMessage {
  RefreshRecord record;
  WatchState state;
};

// A fetcher's record, or none when the line is not one the program could have sent: counts
// the schedule can reach, a time no later than now, a next refresh no further ahead than the
// schedule ever waits.
std::optional<WatchMessage> RecordFrom(const QByteArray &line, const QString &host,
                                       const QDateTime &now, std::chrono::milliseconds sinceBoot,
                                       std::chrono::milliseconds longestWait);

// The answer to a refresh that the schedule holds off: when it refreshes instead.
QByteArray HeldOffAnswer(std::optional<std::chrono::milliseconds> next);
// When a held-off answer says the watch refreshes, if the line is one; no later than latest.
std::optional<std::chrono::milliseconds> HeldOffUntil(const QByteArray &line,
                                                      std::chrono::milliseconds latest);
