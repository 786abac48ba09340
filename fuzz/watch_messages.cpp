// Fuzzes the shared watch's messages as an attached watch reads them from a peer of the same
// user: a record taken is one the fetcher could have sent, reads the same when sent again, and
// writes as a record of every format the program promises.
#include "Messages.h"
#include "QuotesRecords.h"
#include "WatchMessages.h"

#include <QByteArray>
#include <QDateTime>

#include <cstdint>

using namespace std::chrono_literals;

namespace {
const QString Host = QStringLiteral("127.0.0.1:8080");
const QDateTime Now = QDateTime::fromString(QStringLiteral("2027-01-04T10:00:00Z"), Qt::ISODate);
constexpr std::chrono::milliseconds SinceBoot = 5h;
// How far clocks may differ, as the reader allows.
constexpr std::chrono::milliseconds Slack = 1min;

bool sameQuotes(const std::optional<FetchedQuotes> &a, const std::optional<FetchedQuotes> &b) {
  return a.has_value() == b.has_value() &&
         (!a || (ValidText(a->usd) == ValidText(b->usd) && ValidText(a->eur) == ValidText(b->eur) &&
                 a->fetchedAt == b->fetchedAt));
}

bool same(const WatchMessage &a, const WatchMessage &b) {
  return a.record.at == b.record.at && sameQuotes(a.record.quotes, b.record.quotes) &&
         ValidText(a.record.error) == ValidText(b.record.error) &&
         sameQuotes(a.record.lastGood, b.record.lastGood) &&
         a.state.counts.failures == b.state.counts.failures &&
         a.state.counts.quickRetries == b.state.counts.quickRetries &&
         a.state.counts.fetched == b.state.counts.fetched && a.state.nextDue == b.state.nextDue &&
         sameQuotes(a.state.lastGood, b.state.lastGood);
}

// Valid UTF-8, and no control character but the line feeds that end its lines.
bool writable(const QByteArray &record) {
  for (const char byte : record)
    if ((std::uint8_t(byte) < 0x20 && byte != '\n') || byte == 0x7f)
      return false;
  return QString::fromUtf8(record).toUtf8() == record;
}
} // namespace

// The input: the first byte chooses the watch's interval, the rest is the line.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 1 || size > std::size_t(MaxWatchMessage))
    return 0;
  const std::chrono::seconds interval =
      data[0] % 2 ? std::chrono::seconds(1 + data[0]) : std::chrono::seconds(MaxWatchInterval);
  const std::chrono::milliseconds longestWait = RefreshSchedule(interval).LongestWait();
  const QByteArray line(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

  if (const std::optional<WatchMessage> message =
          RecordFrom(line, Host, Now, SinceBoot, longestWait)) {
    const ScheduleCounts &counts = message->state.counts;
    if (counts.failures < 0 || counts.failures > ScheduleCounts::MaxFailures ||
        counts.quickRetries < 0 ||
        counts.quickRetries > std::min(counts.failures, ScheduleCounts::MaxQuickRetries) ||
        !message->state.nextDue || *message->state.nextDue < 0ms ||
        *message->state.nextDue > SinceBoot + Slack + longestWait ||
        message->record.at > Now.addMSecs(Slack.count()) || message->record.host != Host)
      __builtin_trap();
    const std::optional<WatchMessage> again = RecordFrom(
        RecordMessage(message->record, message->state), Host, Now, SinceBoot, longestWait);
    if (!again || !same(*message, *again))
      __builtin_trap();
    for (const QuotesFormat format : {QuotesFormat::Plain, QuotesFormat::Line, QuotesFormat::Json,
                                      QuotesFormat::Waybar, QuotesFormat::I3blocks})
      if (!writable(RecordOf(format, message->record, Now)))
        __builtin_trap();
  }

  const std::chrono::milliseconds latest = SinceBoot + longestWait;
  if (const std::optional<std::chrono::milliseconds> next = HeldOffUntil(line, latest)) {
    if (*next < 0ms || *next > latest + Slack || HeldOffUntil(HeldOffAnswer(next), latest) != next)
      __builtin_trap();
  }
  return 0;
}
