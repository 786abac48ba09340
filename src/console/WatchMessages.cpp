/*
 * Turns refresh records and held-off answers into single lines of JSON and parses such lines back,
 * giving no result when a required field is missing, mistyped or out of range. RecordMessage pairs
 * with RecordFrom and HeldOffAnswer with HeldOffUntil, so a key or unit changed in a writer must
 * change in its reader too. Wall-clock times travel as ISO text in UTC, times since boot as whole
 * milliseconds. Nothing is kept between calls: the reader's clocks and limits come in as
 * arguments.
 */
#include "WatchMessages.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

using namespace std::chrono_literals;

namespace {
// How far the fetcher's clock and ours may differ, and a message take to arrive.
constexpr auto ClockSlack = 1min;

QString isoTime(const QDateTime &time) {
  return time.toUTC().toString(Qt::ISODateWithMs);
}

// A value that is not a string reads as empty text, which parses to an invalid time and so to
// none.
std::optional<QDateTime> timeOf(const QJsonValue &value) {
  const QDateTime time = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
  return time.isValid() ? std::optional(time) : std::nullopt;
}

QJsonObject quotesObject(const FetchedQuotes &quotes) {
  QJsonObject object{{QStringLiteral("usd"), quotes.usd},
                     {QStringLiteral("eur"), quotes.eur},
                     {QStringLiteral("fetched_at"), isoTime(quotes.fetchedAt)}};
  if (quotes.fetchedSinceBoot)
    object.insert(QStringLiteral("fetched_since_boot"), qint64(quotes.fetchedSinceBoot->count()));
  return object;
}

// A time on the clock since boot, from 0 to latest whole milliseconds.
std::optional<std::chrono::milliseconds> sinceBootOf(const QJsonValue &value,
                                                     std::chrono::milliseconds latest) {
  const double milliseconds = value.toDouble(-1);
  // The range is checked before the cast, since converting a double too large for qint64 is
  // undefined. The last test refuses fractions: 1500.5 casts to 1500 and differs.
  if (!value.isDouble() || milliseconds < 0 || milliseconds > double(latest.count()) ||
      milliseconds != double(qint64(milliseconds)))
    return std::nullopt;
  return std::chrono::milliseconds(qint64(milliseconds));
}

// Quotes fetched no later than now on the clock since boot, which every process of the machine
// shares. A fetcher of an earlier build gives only the wall clock's time: the age it gives when
// it comes is counted on from then.
std::optional<FetchedQuotes> quotesOf(const QJsonValue &value, const QDateTime &now,
                                      std::chrono::milliseconds sinceBoot) {
  const QJsonObject object = value.toObject();
  const std::optional<QDateTime> fetchedAt = timeOf(object.value(u"fetched_at"));
  // The types are tested here because toString() would quietly turn a number into empty text.
  if (!object.value(u"usd").isString() || !object.value(u"eur").isString() || !fetchedAt)
    return std::nullopt;
  std::optional<std::chrono::milliseconds> fetchedSinceBoot;
  if (object.contains(u"fetched_since_boot")) {
    // A field that is present but bad refuses the quotes; only an absent one falls back to the
    // wall clock.
    fetchedSinceBoot = sinceBootOf(object.value(u"fetched_since_boot"), sinceBoot);
    if (!fetchedSinceBoot)
      return std::nullopt;
  } else {
    // With sinceBoot at 600000 ms and quotes 90 s old, this gives 510000 ms. The clamp makes a
    // fetch time ahead of now an age of zero, and one from before the boot a time of 0.
    fetchedSinceBoot = sinceBoot - std::chrono::milliseconds(std::clamp<qint64>(
                                       fetchedAt->msecsTo(now), 0, sinceBoot.count()));
  }
  return FetchedQuotes{object.value(u"usd").toString(), object.value(u"eur").toString(), *fetchedAt,
                       fetchedSinceBoot};
}

} // namespace

QByteArray RecordMessage(const RefreshRecord &record, const WatchState &state) {
  QJsonObject message{{QStringLiteral("at"), isoTime(record.at)},
                      {QStringLiteral("next"), qint64(state.nextDue.value_or(0ms).count())},
                      {QStringLiteral("failures"), state.counts.failures},
                      {QStringLiteral("quick"), state.counts.quickRetries},
                      {QStringLiteral("fetched"), state.counts.fetched}};
  if (record.quotes)
    message.insert(QStringLiteral("quotes"), quotesObject(*record.quotes));
  else
    message.insert(QStringLiteral("error"), record.error);
  if (record.lastGood)
    message.insert(QStringLiteral("last"), quotesObject(*record.lastGood));
  // Compact JSON escapes line breaks inside strings, so the one added here is the only one and
  // ends the message.
  return QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<WatchMessage> RecordFrom(const QByteArray &line, const QString &host,
                                       const QDateTime &now, std::chrono::milliseconds sinceBoot,
                                       std::chrono::milliseconds longestWait) {
  QJsonParseError error{};
  const QJsonObject object = QJsonDocument::fromJson(line, &error).object();
  const std::optional<QDateTime> at = timeOf(object.value(u"at"));
  // A due time already past is accepted; with 100 s since boot and a longest wait of 300 s, the
  // limit is 460 s.
  const std::optional<std::chrono::milliseconds> next =
      sinceBootOf(object.value(u"next"), sinceBoot + ClockSlack + longestWait);
  // A missing, fractional or non-numeric count becomes -1, which the check below refuses.
  const int failures = object.value(u"failures").toInt(-1);
  const int quick = object.value(u"quick").toInt(-1);
  const QDateTime latest = now.addMSecs(std::chrono::milliseconds(ClockSlack).count());
  // A line that does not parse gave an empty object, so the lookups above were harmless. Quick
  // retries are part of the failures: 3 of them with 2 failures is refused.
  if (error.error != QJsonParseError::NoError || !at || !next || failures < 0 ||
      failures > ScheduleCounts::MaxFailures || quick < 0 ||
      quick > std::min(failures, ScheduleCounts::MaxQuickRetries) ||
      !object.value(u"fetched").isBool() || *at > latest)
    return std::nullopt;
  WatchMessage message{
      .record = {.host = host, .at = *at, .quotes = {}, .error = {}, .lastGood = {}},
      .state = {.counts = {.failures = failures,
                           .quickRetries = quick,
                           .fetched = object.value(u"fetched").toBool()},
                .lastGood = {},
                .nextDue = *next}};
  if (object.contains(u"quotes")) {
    message.record.quotes = quotesOf(object.value(u"quotes"), now, sinceBoot);
    if (!message.record.quotes)
      return std::nullopt;
  } else if (object.value(u"error").isString()) {
    message.record.error = object.value(u"error").toString();
  } else {
    return std::nullopt;
  }
  if (object.contains(u"last")) {
    message.record.lastGood = quotesOf(object.value(u"last"), now, sinceBoot);
    if (!message.record.lastGood)
      return std::nullopt;
  }
  // The state's last good quotes are not sent separately: they are this refresh's own, or else
  // those the record carries from before.
  message.state.lastGood = message.record.quotes ? message.record.quotes : message.record.lastGood;
  return message;
}

// With no due time, next is written as 0, which HeldOffUntil returns as a time of zero, not as
// none.
QByteArray HeldOffAnswer(std::optional<std::chrono::milliseconds> next) {
  return QJsonDocument(QJsonObject{{QStringLiteral("refreshing"), false},
                                   {QStringLiteral("next"), qint64(next.value_or(0ms).count())}})
             .toJson(QJsonDocument::Compact) +
         '\n';
}

std::optional<std::chrono::milliseconds> HeldOffUntil(const QByteArray &line,
                                                      std::chrono::milliseconds latest) {
  const QJsonObject answer = QJsonDocument::fromJson(line).object();
  // A missing key is undefined, which does not equal false, so records, other answers and
  // unparsable lines all give none.
  if (answer.value(u"refreshing") != QJsonValue(false))
    return std::nullopt;
  return sinceBootOf(answer.value(u"next"), latest + ClockSlack);
}
