#include "Confinement.h"
#include "ConsoleRun.h"
#include "MeetingPlace.h"
#include "QuotesRecords.h"
#include "RecordWriter.h"
#include "Refresher.h"
#include "ScriptedPeer.h"
#include "SharedWatch.h"
#include "TestSupport.h"
#include "WatchMessages.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QLocale>
#include <QSignalSpy>
#include <QStringDecoder>

#include <cstdio>
#include <limits>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {
const QDateTime fetchedAt =
    QDateTime::fromString(QStringLiteral("2026-12-23T10:00:00Z"), Qt::ISODate);

RefreshRecord quotes(const QString &usd, const QString &eur) {
  return {.host = QStringLiteral("127.0.0.1:8080"),
          .at = fetchedAt,
          .quotes = FetchedQuotes{usd, eur, fetchedAt},
          .error = {},
          .lastGood = {}};
}

RefreshRecord failure(const QString &error, std::optional<FetchedQuotes> lastGood = {}) {
  return {.host = QStringLiteral("127.0.0.1:8080"),
          .at = fetchedAt.addSecs(38 * 60),
          .quotes = {},
          .error = error,
          .lastGood = std::move(lastGood)};
}

QJsonObject objectOf(const QByteArray &record) {
  QJsonParseError error{};
  const QJsonObject object = QJsonDocument::fromJson(record, &error).object();
  return error.error == QJsonParseError::NoError ? object : QJsonObject();
}

// Whether bytes are UTF-8 that a strict decoder takes whole.
bool isValidUtf8(const QByteArray &bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8);
  const QString text = decoder(bytes);
  return !decoder.hasError();
}

HttpError protocolError(std::optional<std::chrono::seconds> retryAfter = {}) {
  return {HttpError::Kind::Protocol, QStringLiteral("HTTP/1.1 503 Busy"), 503, retryAfter, {},
          HttpError::Cause::Other};
}
// The time a test moves, and its clocks, each with a wait of its own: a watch's waits are read
// as it asks for them, and pass at once.
struct ManualTime {
  QDateTime now = fetchedAt;
  std::chrono::milliseconds sinceBoot = 1h;
};

class ManualClock : public WatchClock {
public:
  explicit ManualClock(ManualTime &time) : time(time) {}

  QDateTime Now() const override { return time.now; }
  std::chrono::milliseconds SinceBoot() const override { return time.sinceBoot; }
  void WakeAfter(std::chrono::milliseconds wait) override { due = time.sinceBoot + wait; }
  void Cancel() override { due.reset(); }

  // What is left of the wait pending.
  std::optional<std::chrono::milliseconds> Pending() const {
    return due ? std::optional(*due - time.sinceBoot) : std::nullopt;
  }
  // Moves the time to the end of the pending wait, which wakes what waits on this clock.
  void Pass() {
    const std::chrono::milliseconds wait = Pending().value_or(0ms);
    time.now = time.now.addMSecs(wait.count());
    time.sinceBoot += wait;
    due.reset();
    Q_EMIT Woke();
  }

  ManualTime &time;

private:
  std::optional<std::chrono::milliseconds> due;
};

// A watch of a scripted portal on clocks of the test's, its records written to a file.
struct ClockedWatch {
  explicit ClockedWatch(std::chrono::milliseconds interval,
                        QuotesFormat format = QuotesFormat::Json)
      : refresher(peer.HostAndPort(), {}, &clock), writer(format, records.get(), &writerClock) {
    QObject::connect(
        &refresher, &Refresher::Refreshed, &writer,
        [this](const QuotesOutcome &, const RefreshRecord &record, const WatchState &) {
          ++refreshes;
          writer.Show(record);
        });
    refresher.Watch(interval);
  }

  // Waits for the refresh under way to end and gives the wait the watch asks for after it.
  std::optional<std::chrono::milliseconds> NextWait() {
    const int ended = refreshes;
    if (ended == seen && !WaitUntil([&] { return refreshes > ended; }))
      return std::nullopt;
    seen = refreshes;
    return clock.Pending();
  }
  // Lets the wait pass and waits for the refresh it starts to end.
  std::optional<std::chrono::milliseconds> PassAndNextWait() {
    clock.Pass();
    return NextWait();
  }
  QList<QByteArray> Records() const {
    struct stat status {};
    fstat(fileno(records.get()), &status);
    QByteArray written(qsizetype(status.st_size), Qt::Uninitialized);
    if (pread(fileno(records.get()), written.data(), std::size_t(written.size()), 0) !=
        written.size())
      return {};
    return written.trimmed().split('\n');
  }

  ScriptedPeer peer;
  ManualTime time;
  ManualClock clock{time};       // the refresher's
  ManualClock writerClock{time}; // the stale record's
  const std::unique_ptr<std::FILE, int (*)(std::FILE *)> records{std::tmpfile(), &std::fclose};
  Refresher refresher;
  RecordWriter writer;
  int refreshes = 0; // ended, well or not
  int seen = 0;
};

bool isAbout(std::optional<std::chrono::milliseconds> wait, std::chrono::milliseconds expected) {
  return wait && *wait >= expected * 9 / 10 && *wait <= expected * 11 / 10;
}
} // namespace

// What --print writes for a refresh, and when a watch refreshes next: the console front-end
// without a portal.
class TestConsole : public QObject {
  Q_OBJECT

private Q_SLOTS:
  // Whatever a quote holds, every record is valid UTF-8 with no control character but its line
  // ends, and the JSON ones parse.
  void everyRecordIsCleanText_data() {
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("usd");
    const QString nul = QStringLiteral("30") + QChar(u'\0') + QStringLiteral(",5");
    const QString surrogate = QStringLiteral("30,5") + QChar(0xd800);
    const QString c1 = QStringLiteral("30") + QChar(0x7f) + QChar(0x9b) + QStringLiteral("2J");
    const QString firstAndLast = QStringLiteral("30") + QChar(0x80) + QChar(0x9f) + u'5';
    for (const auto &[name, format] :
         {std::pair{"plain", QuotesFormat::Plain}, std::pair{"line", QuotesFormat::Line},
          std::pair{"json", QuotesFormat::Json}, std::pair{"waybar", QuotesFormat::Waybar},
          std::pair{"i3blocks", QuotesFormat::I3blocks}}) {
      QTest::addRow("%s, NUL", name) << int(format) << nul;
      QTest::addRow("%s, lone surrogate", name) << int(format) << surrogate;
      QTest::addRow("%s, DEL and the one-byte CSI", name) << int(format) << c1;
      QTest::addRow("%s, the first and the last C1 control", name) << int(format) << firstAndLast;
    }
  }

  void everyRecordIsCleanText() {
    QFETCH(int, format);
    QFETCH(QString, usd);
    const auto quotesFormat = QuotesFormat(format);
    for (const RefreshRecord &refresh :
         {quotes(usd, QStringLiteral("33,1")), failure(usd, FetchedQuotes{usd, usd, fetchedAt})}) {
      const QByteArray record = RecordOf(quotesFormat, refresh);
      QVERIFY2(isValidUtf8(record), record.toPercentEncoding().constData());
      for (const char c : record)
        QVERIFY2(c == '\n' || static_cast<unsigned char>(c) >= 0x20, record.constData());
      for (const QChar c : QString::fromUtf8(record))
        QVERIFY2(c != QChar(0x7f) && (c < QChar(0x80) || c > QChar(0x9f)), record.constData());
      if (quotesFormat == QuotesFormat::Json || quotesFormat == QuotesFormat::Waybar) {
        QCOMPARE(record.count('\n'), 1);
        QVERIFY2(!objectOf(record).isEmpty(), record.constData());
        QVERIFY2(!record.contains("\\ud8"), record.constData());
        if (quotesFormat == QuotesFormat::Json && usd.contains(QChar(0x9b))) // read back as sent
          QCOMPARE(objectOf(record).value(u"usd").toString(), usd);
      }
      if (quotesFormat == QuotesFormat::Waybar) // what Pango shows, the euro quote after a NUL
        QVERIFY2(objectOf(record).value(u"text").toString().contains(u"EUR") &&
                     !objectOf(record).value(u"text").toString().contains(QChar(u'\0')),
                 record.constData());
    }
  }

  void aFailureAfterGoodQuotesIsStale() {
    const FetchedQuotes last{QStringLiteral("30,5"), QStringLiteral("33,1"), fetchedAt};
    const QJsonObject json =
        objectOf(RecordOf(QuotesFormat::Json, failure(QStringLiteral("HTTP/1.1 503 <b>."), last)));
    QCOMPARE(json.value(u"error").toString(), QStringLiteral("HTTP/1.1 503 <b>."));
    QCOMPARE(json.value(u"stale").toBool(), true);
    QCOMPARE(json.value(u"usd").toString(), QStringLiteral("30,5"));
    QCOMPARE(json.value(u"eur").toString(), QStringLiteral("33,1"));
    QCOMPARE(json.value(u"fetched_at").toString(), QStringLiteral("2026-12-23T10:00:00Z"));

    const QJsonObject waybar = objectOf(
        RecordOf(QuotesFormat::Waybar, failure(QStringLiteral("HTTP/1.1 503 <b>."), last)));
    QCOMPARE(waybar.value(u"class").toString(), QStringLiteral("stale"));
    QVERIFY(waybar.value(u"text").toString().startsWith(u"USD 30,5  EUR 33,1"));
    const QString tooltip = waybar.value(u"tooltip").toString();
    QVERIFY2(tooltip.contains(u"HTTP/1.1 503 &lt;b&gt;.") &&
                 tooltip.contains(u"Last quotes fetched 38 min ago (at ") &&
                 tooltip.contains(u"127.0.0.1:8080"),
             qPrintable(tooltip));

    const QJsonObject first =
        objectOf(RecordOf(QuotesFormat::Waybar, failure(QStringLiteral("refused."))));
    QCOMPARE(first.value(u"class").toString(), QStringLiteral("error"));
    QVERIFY(!objectOf(RecordOf(QuotesFormat::Json, failure(QStringLiteral("refused."))))
                 .contains(u"stale"));
    QCOMPARE(RecordOf(QuotesFormat::Line, failure(QStringLiteral("refused."), last)),
             QByteArray("USD 30,5  EUR 33,1 (stale, 38 min)\n"));
  }

  void theLineAndI3blocksRecords() {
    QCOMPARE(RecordOf(QuotesFormat::Line, quotes(QStringLiteral("30,5"), QStringLiteral("33,1"))),
             QByteArray("USD 30,5  EUR 33,1\n"));
    QCOMPARE(
        RecordOf(QuotesFormat::I3blocks, quotes(QStringLiteral("30,5"), QStringLiteral("33,1"))),
        QByteArray("USD 30,5  EUR 33,1\n30,5 33,1\n\n"));
    QCOMPARE(RecordOf(QuotesFormat::I3blocks, failure(QStringLiteral("refused."))),
             QByteArray("Refused.\nQuotes ?\n#E06C75\n"));
    QCOMPARE(RecordOf(QuotesFormat::Plain, failure(QStringLiteral("refused."))), QByteArray());
  }

  void ageInWords_data() {
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("words");
    QTest::newRow("seconds") << 59 << "just now";
    QTest::newRow("minutes") << 38 * 60 + 5 << "38 min ago";
    QTest::newRow("whole hours") << 2 * 3600 << "2 h ago";
    QTest::newRow("hours and minutes") << 2 * 3600 + 5 * 60 << "2 h 5 min ago";
    QTest::newRow("a day") << 30 * 3600 << "1 day ago";
    QTest::newRow("days") << 3 * 86400 << "3 days ago";
  }

  void ageInWords() {
    QFETCH(int, seconds);
    QFETCH(QString, words);
    QCOMPARE(AgeInWords(fetchedAt, fetchedAt.addSecs(seconds)), words);
  }

  // The waits of a watch, without jitter, after a run of refreshes.
  void theWatchBacksOffAndRecovers_data() {
    QTest::addColumn<QList<int>>("ends");  // 0 ok, 1 connection failure, 2 HTTP error, 3 no quote
    QTest::addColumn<QList<int>>("waits"); // seconds
    QTest::addColumn<int>("interval");
    QTest::newRow("good refreshes keep the interval")
        << QList<int>{0, 0} << QList<int>{60, 60} << 60;
    QTest::newRow("failures double the wait up to ten intervals")
        << QList<int>{0, 2, 2, 2, 2, 2, 2} << QList<int>{60, 60, 120, 240, 480, 600, 600} << 60;
    QTest::newRow("a missing quote is a failure too")
        << QList<int>{0, 3, 3} << QList<int>{60, 60, 120} << 60;
    QTest::newRow("a success returns to the interval")
        << QList<int>{0, 2, 2, 0, 2} << QList<int>{60, 60, 120, 60, 60} << 60;
    QTest::newRow("connection failures at start retry quickly")
        << QList<int>{1, 1, 1, 1, 1, 1, 1, 0} << QList<int>{1, 2, 4, 8, 16, 32, 60, 60} << 60;
    QTest::newRow("after a good refresh they back off")
        << QList<int>{0, 1, 1} << QList<int>{60, 60, 120} << 60;
    QTest::newRow("a portal never reached: quick retries, then doubling to the cap")
        << QList<int>{1, 1, 1, 1, 1, 1, 1, 1, 1} << QList<int>{1, 2, 4, 5, 10, 20, 40, 50, 50} << 5;
  }

  void theWatchBacksOffAndRecovers() {
    QFETCH(QList<int>, ends);
    QFETCH(QList<int>, waits);
    QFETCH(int, interval);
    RefreshSchedule schedule(std::chrono::seconds{interval});
    for (qsizetype i = 0; i < ends.size(); ++i) {
      std::optional<HttpError> error;
      if (ends[i] == 1)
        error = HttpError::Transport(QStringLiteral("Couldn't connect to server"));
      else if (ends[i] == 2)
        error = protocolError();
      QCOMPARE(schedule.After(error, ends[i] == 3, 0), std::chrono::milliseconds(waits[i] * 1000));
    }
  }

  void theWaitsStayWithinTheCap() {
    QCOMPARE(RefreshSchedule(1s).Cap(), 10s);
    QCOMPARE(RefreshSchedule(300s).Cap(), 15min);
    QCOMPARE(RefreshSchedule(1h).Cap(), 1h);
    RefreshSchedule schedule(300s);
    for (int i = 0; i < 30; ++i) {
      const auto wait = schedule.After(protocolError(), false, i % 2 ? 1.0 : -1.0);
      QVERIFY(wait >= 270s && wait <= 990s);
    }
  }

  // The longest watch, failing on and on and told to wait a week: every wait fits a timer.
  void theLongestWatchNeverOverflows() {
    RefreshSchedule schedule(86'400s);
    for (int i = 0; i < 40; ++i) {
      const auto wait = schedule.After(protocolError(std::chrono::hours(24 * 7)), false, 1.0);
      QVERIFY(wait > 0ms && wait.count() <= std::numeric_limits<int>::max());
    }
  }

  // A watch that takes over goes on from the due time it was given, on the clock since boot:
  // the wall clock set a day ahead moves nothing, and a due time further ahead than the
  // schedule ever waits is held to the longest wait.
  void aDueTimeTakenOverFollowsTheClockSinceBoot_data() {
    QTest::addColumn<qint64>("dueIn");    // milliseconds after now, since boot
    QTest::addColumn<qint64>("waitsFor"); // what the taking watch waits
    QTest::newRow("due in 40 s, the wall clock a day ahead") << qint64(40'000) << qint64(40'000);
    QTest::newRow("due already") << qint64(-5'000) << qint64(0);
    QTest::newRow("due 25 days ahead")
        << qint64(25LL * 24 * 3600 * 1000) << qint64(RefreshSchedule(60s).LongestWait().count());
  }

  void aDueTimeTakenOverFollowsTheClockSinceBoot() {
    QFETCH(qint64, dueIn);
    QFETCH(qint64, waitsFor);
    ClockedWatch taking(60s);
    for (int i = 0; i < 2; ++i) {
      taking.peer.Enqueue(PeerReply::Page(QuotePage("30,5")));
      taking.peer.Enqueue(PeerReply::Page(QuotePage("33,1")));
    }
    QVERIFY(taking.NextWait()); // its own first refresh
    taking.time.now = taking.time.now.addDays(1);
    taking.refresher.StopWatching();
    const int refreshes = taking.refreshes;
    taking.refresher.Watch(
        60s,
        WatchState{.counts = {}, .lastGood = {}, .nextDue = taking.time.sinceBoot + 1ms * dueIn});
    if (waitsFor == 0) {
      QVERIFY(WaitUntil([&] { return taking.refreshes > refreshes; }));
      return;
    }
    QCOMPARE(taking.clock.Pending(), std::optional(1ms * waitsFor));
    QCOMPARE(taking.refreshes, refreshes);
  }

  // The system's clock waits on the clock since boot, which counts the time the machine
  // sleeps, as Qt's timers do not.
  void theSystemClockCountsSleep() {
    SystemClock clock;
    int woke = 0;
    connect(&clock, &WatchClock::Woke, this, [&woke] { ++woke; });
    clock.WakeAfter(20ms);
    QVERIFY(WaitUntil([&] { return woke == 1; }));
    clock.WakeAfter(1h);
    const auto timerOnBootClock = [] {
      for (const QString &fd : QDir(QStringLiteral("/proc/self/fdinfo")).entryList(QDir::Files)) {
        QFile info(QStringLiteral("/proc/self/fdinfo/") + fd);
        if (!info.open(QIODevice::ReadOnly))
          continue;
        const QByteArray text = info.readAll();
        // CLOCK_BOOTTIME is 7; an armed timer has a value left.
        if (text.contains("clockid: 7") && !text.contains("it_value: (0, 0)"))
          return true;
      }
      return false;
    };
    QVERIFY(timerOnBootClock());
    clock.Cancel();
    QVERIFY(!timerOnBootClock());
    QCOMPARE(woke, 1);
  }

  // Each side of a shared watch checks that the other is its own user: a fetcher lets a watch
  // of another user go with nothing, and a watch fetches on its own beside a fetcher of
  // another user. The suite runs as one user, so each side is told to expect another.
  void eachSideOfASharedWatchChecksTheOthersUser_data() {
    QTest::addColumn<bool>("fetcherChecks");
    QTest::newRow("a fetcher, a watch of another user") << true;
    QTest::newRow("a watch, a fetcher of another user") << false;
  }

  void eachSideOfASharedWatchChecksTheOthersUser() {
    QFETCH(bool, fetcherChecks);
    ScriptedPeer portal;
    for (int i = 0; i < 2; ++i) {
      portal.Enqueue(PeerReply::Page(QuotePage("30,5")));
      portal.Enqueue(PeerReply::Page(QuotePage("33,1")));
    }
    QTemporaryDir meeting;
    const std::unique_ptr<std::FILE, int (*)(std::FILE *)> records[] = {
        {std::tmpfile(), &std::fclose}, {std::tmpfile(), &std::fclose}};
    Refresher fetcherRefresher(portal.HostAndPort());
    RecordWriter fetcherWriter(QuotesFormat::Line, records[0].get());
    QSignalSpy fetcherRefreshed(&fetcherRefresher, &Refresher::Refreshed);
    SharedWatch fetcher(fetcherRefresher, fetcherWriter, 600s, portal.HostAndPort(), {});
    if (fetcherChecks)
      fetcher.ExpectUser(getuid() + 1);
    fetcher.Start({meeting.path(), {}});
    QVERIFY(WaitUntil([&] { return fetcherRefreshed.size() == 1; }));
    if (fetcherChecks) {
      QLocalSocket watch;
      watch.connectToServer(QDir(meeting.path())
                                .filePath(QDir(meeting.path())
                                              .entryList({QStringLiteral("*.sock")}, QDir::System)
                                              .value(0)));
      QVERIFY(watch.waitForConnected(5000));
      QVERIFY(WaitUntil([&] { return watch.state() == QLocalSocket::UnconnectedState; }));
      QCOMPARE(watch.readAll(), QByteArray());
      return;
    }
    Refresher watchRefresher(portal.HostAndPort());
    RecordWriter watchWriter(QuotesFormat::Line, records[1].get());
    QSignalSpy watchRefreshed(&watchRefresher, &Refresher::Refreshed);
    SharedWatch watch(watchRefresher, watchWriter, 600s, portal.HostAndPort(), {});
    watch.ExpectUser(getuid() + 1);
    watch.Start({meeting.path(), {}});
    // Its own pair of requests: it fetches on its own.
    QVERIFY(WaitUntil([&] { return portal.Requests().size() == 4; }));
    QVERIFY(WaitUntil([&] { return watchRefreshed.size() == 1; }));
  }

  // The shared watch's wire format: what a fetcher writes reads back as it was, and a line it
  // could not have written reads as none.
  void aFetchersRecordReadsBackOrNotAtAll_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("read");
    const RefreshRecord stale{
        .host = QStringLiteral("127.0.0.1:8080"),
        .at = fetchedAt.addSecs(60),
        .quotes = {},
        .error = QStringLiteral("HTTP/1.1 503 Busy."),
        .lastGood = FetchedQuotes{QStringLiteral("30,5"), QStringLiteral("33,1"), fetchedAt}};
    const WatchState state{.counts = {.failures = 2, .quickRetries = 1, .fetched = true},
                           .lastGood = stale.lastGood,
                           .nextDue = 3600s + 30s};
    const QByteArray sound = RecordMessage(stale, state);
    QTest::newRow("as written") << sound << true;
    const auto with = [&sound](const char *from, const QByteArray &to) {
      return QByteArray(sound).replace(from, to);
    };
    QTest::newRow("a failure count past the schedule's")
        << with("\"failures\":2", "\"failures\":2147483647") << false;
    QTest::newRow("more quick retries than failures")
        << with("\"quick\":1", "\"quick\":3") << false;
    QTest::newRow("a fraction of a millisecond")
        << with("\"next\":3630000", "\"next\":3630000.5") << false;
    QTest::newRow("due further ahead than any wait")
        << with("\"next\":3630000", "\"next\":99999999999") << false;
    QTest::newRow("no quotes and no error") << with("\"error\":", "\"mistake\":") << false;
    QTest::newRow("last good quotes without a time")
        << with("\"fetched_at\":", "\"fetched\":0,\"x\":") << false;
    QTest::newRow("not JSON") << QByteArray("USD 30,5  EUR 33,1\n") << false;
  }

  void aFetchersRecordReadsBackOrNotAtAll() {
    QFETCH(QByteArray, line);
    QFETCH(bool, read);
    const std::optional<WatchMessage> message =
        RecordFrom(line, QStringLiteral("127.0.0.1:8080"), fetchedAt.addSecs(61), 3600s,
                   RefreshSchedule(60s).LongestWait());
    QCOMPARE(message.has_value(), read);
    if (!read)
      return;
    QCOMPARE(message->record.error, QStringLiteral("HTTP/1.1 503 Busy."));
    QCOMPARE(message->record.lastGood->usd, QStringLiteral("30,5"));
    QCOMPARE(message->record.at, fetchedAt.addSecs(60));
    QCOMPARE(message->state.counts.failures, 2);
    QCOMPARE(message->state.counts.quickRetries, 1);
    QCOMPARE(message->state.nextDue, std::optional(3630s));
  }

  void retryAfterIsHeldToWithinTheCap() {
    RefreshSchedule schedule(10s);
    QCOMPARE(schedule.After(protocolError(120s), false, 0), 120s);
    QCOMPARE(schedule.After(protocolError(3s), false, 0), 20s); // never less than the backoff
    QCOMPARE(schedule.After(protocolError(24h), false, 0), 15min);
  }

  // The watch as a whole on a clock of the test's: it asks the portal less and less often
  // while it fails, as the schedule says, and at the interval again once it answers.
  void aWatchBacksOffFromAFailingPortalAndRecovers() {
    ClockedWatch watch(1s);
    watch.peer.Enqueue(PeerReply::Page(QuotePage("30,5")));
    watch.peer.Enqueue(PeerReply::Page(QuotePage("33,1")));
    for (int i = 0; i < 5; ++i)
      watch.peer.Enqueue(PeerReply::Status("HTTP/1.1 500 Oops"));
    QCOMPARE(watch.NextWait(), std::optional(1000ms));
    for (const auto expected : {1s, 2s, 4s, 8s, 10s}) {
      const auto wait = watch.PassAndNextWait();
      QVERIFY2(isAbout(wait, expected), qPrintable(QString::number(wait.value_or(0ms).count())));
    }
    watch.peer.Enqueue(PeerReply::Page(QuotePage("30,6")));
    watch.peer.Enqueue(PeerReply::Page(QuotePage("33,2")));
    QCOMPARE(watch.PassAndNextWait(), std::optional(1000ms));
    QCOMPARE(watch.peer.Requests().size(), 9);
    const QList<QByteArray> records = watch.Records();
    QCOMPARE(records.size(), 7);
    QCOMPARE(objectOf(records[5]).value(u"stale").toBool(), true);
    QCOMPARE(objectOf(records[5]).value(u"usd").toString(), QStringLiteral("30,5"));
    QCOMPARE(objectOf(records[6]).value(u"usd").toString(), QStringLiteral("30,6"));
  }

  // While a bar shows stale quotes, its record is written again each time the age it shows
  // changes, between attempts that a portal's Retry-After holds ten minutes apart here, and
  // without asking the portal anything.
  void aStaleRecordAgesBetweenAttempts() {
    ClockedWatch watch(1s, QuotesFormat::Line);
    watch.peer.Enqueue(PeerReply::Page(QuotePage("30,5")));
    watch.peer.Enqueue(PeerReply::Page(QuotePage("33,1")));
    watch.peer.Enqueue(PeerReply::Status("HTTP/1.1 503 Busy", "Retry-After: 600\r\n"));
    QCOMPARE(watch.NextWait(), std::optional(1000ms));
    const auto retryAfter = watch.PassAndNextWait();
    QVERIFY2(retryAfter && *retryAfter >= 600s,
             qPrintable(QString::number(retryAfter.value_or(0ms).count())));
    const auto untilTheAgeChanges = watch.writerClock.Pending();
    QVERIFY2(untilTheAgeChanges == 59s,
             qPrintable(QString::number(untilTheAgeChanges.value_or(-1ms).count())));
    watch.writerClock.Pass();
    QVERIFY2(watch.writerClock.Pending() == 60s,
             qPrintable(QString::number(watch.writerClock.Pending().value_or(-1ms).count())));
    watch.writerClock.Pass();
    QList<QByteArray> records;
    QVERIFY(WaitUntil([&] { return (records = watch.Records()).size() == 4; }));
    for (const auto &[record, age] : {std::pair{1, "< 1 min"}, {2, "1 min"}, {3, "2 min"}})
      QVERIFY2(records[record] == "USD 30,5  EUR 33,1 (stale, " + QByteArray(age) + ')',
               records[record].constData());
    QCOMPARE(watch.peer.Requests().size(), 3);
  }

  // A stale record that another watch fetched a while ago shows its age as of when it is shown.
  void aRecordFromAnotherWatchShowsItsAgeAsOfNow() {
    ManualTime time{.now = fetchedAt.addSecs(45 * 60)};
    ManualClock clock(time);
    const std::unique_ptr<std::FILE, int (*)(std::FILE *)> out{std::tmpfile(), &std::fclose};
    RecordWriter writer(QuotesFormat::Line, out.get(), &clock);
    writer.Show(failure(QStringLiteral("refused."),
                        FetchedQuotes{QStringLiteral("30,5"), QStringLiteral("33,1"), fetchedAt}));
    QByteArray written;
    QVERIFY(WaitUntil([&] {
      written = QByteArray(64, '\0');
      written.truncate(qsizetype(pread(fileno(out.get()), written.data(), 64, 0)));
      return written.endsWith('\n');
    }));
    QCOMPARE(written, QByteArray("USD 30,5  EUR 33,1 (stale, 45 min)\n"));
  }

  // Retry-After means "come back later" on 429 and 503 only; on another error the watch backs
  // off as it would without it.
  void retryAfterCountsOn429And503Only_data() {
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<int>("wait");
    QTest::newRow("429") << QByteArray("HTTP/1.1 429 Too Many Requests") << 30;
    QTest::newRow("503") << QByteArray("HTTP/1.1 503 Busy") << 30;
    QTest::newRow("500") << QByteArray("HTTP/1.1 500 Oops") << 1;
  }

  void retryAfterCountsOn429And503Only() {
    QFETCH(QByteArray, status);
    QFETCH(int, wait);
    ClockedWatch watch(1s);
    watch.peer.Enqueue(PeerReply::Status(status, "Retry-After: 30\r\n"));
    const auto waited = watch.NextWait();
    QVERIFY2(isAbout(waited, std::chrono::seconds(wait)),
             qPrintable(QString::number(waited.value_or(0ms).count())));
  }

  // A portal that asks to be left alone is, in seconds or until a date; the date is read
  // against the real time, so it lies a minute ahead.
  void aWatchHoldsToRetryAfter_data() {
    QTest::addColumn<QByteArray>("retryAfter");
    QTest::addColumn<int>("atLeast");
    QTest::addColumn<int>("atMost");
    QTest::newRow("seconds") << QByteArray("30") << 30 << 30;
    QTest::newRow("a date") << QLocale::c()
                                   .toString(QDateTime::currentDateTimeUtc().addSecs(60),
                                             QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"))
                                   .toLatin1()
                            << 40 << 60;
  }

  void aWatchHoldsToRetryAfter() {
    QFETCH(QByteArray, retryAfter);
    QFETCH(int, atLeast);
    QFETCH(int, atMost);
    ClockedWatch watch(1s);
    watch.peer.Enqueue(PeerReply::Page(QuotePage("30,5")));
    watch.peer.Enqueue(PeerReply::Page(QuotePage("33,1")));
    watch.peer.Enqueue(
        PeerReply::Status("HTTP/1.1 503 Busy", "Retry-After: " + retryAfter + "\r\n"));
    QCOMPARE(watch.NextWait(), std::optional(1000ms));
    const auto wait = watch.PassAndNextWait();
    QVERIFY2(wait && *wait >= std::chrono::seconds(atLeast) &&
                 *wait <= std::chrono::seconds(atMost),
             qPrintable(QString::number(wait.value_or(0ms).count())));
  }

  // The ports a confined refresh may connect to: the portal's, the proxy's, and 53 for a
  // resolver that falls back to TCP.
  void aRefreshMayReachThePortalTheProxyAndDns_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("proxy");
    QTest::addColumn<QList<quint16>>("ports");
    QTest::newRow("plain HTTP") << QStringLiteral("127.0.0.1") << QString()
                                << QList<quint16>{80, 53};
    QTest::newRow("HTTPS") << QStringLiteral("https://127.0.0.1") << QString()
                           << QList<quint16>{443, 53};
    QTest::newRow("a port of its own")
        << QStringLiteral("127.0.0.1:8080") << QString() << QList<quint16>{8080, 53};
    QTest::newRow("through a proxy")
        << QStringLiteral("https://127.0.0.1") << QStringLiteral("http://127.0.0.2:3128")
        << QList<quint16>{443, 53, 3128};
  }

  void aRefreshMayReachThePortalTheProxyAndDns() {
    QFETCH(QString, host);
    QFETCH(QString, proxy);
    QFETCH(QList<quint16>, ports);
    HttpTransport transport;
    transport.Proxy = proxy.toStdString();
    QCOMPARE(TcpPortsToReach(host, transport), ports);
  }

  // What watches share is what they read, how, and the language they write: a watch of another
  // interval, portal, CA, proxy or language keeps a schedule of its own.
  void watchesShareOnlyWhatTheyReadAlike_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("proxy");
    QTest::addColumn<QString>("cacert");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("shared");
    const QString host = QStringLiteral("127.0.0.1");
    QTest::newRow("alike") << host << QString() << QString() << 300 << QString() << true;
    QTest::newRow("another interval") << host << QString() << QString() << 5 << QString() << false;
    QTest::newRow("another portal")
        << QStringLiteral("127.0.0.1:8080") << QString() << QString() << 300 << QString() << false;
    QTest::newRow("through a proxy") << host << QStringLiteral("http://127.0.0.2:3128") << QString()
                                     << 300 << QString() << false;
    QTest::newRow("another CA") << host << QString() << QStringLiteral("/ca.pem") << 300
                                << QString() << false;
    QTest::newRow("another language")
        << host << QString() << QString() << 300 << QStringLiteral("ru") << false;
  }

  void watchesShareOnlyWhatTheyReadAlike() {
    QFETCH(QString, host);
    QFETCH(QString, proxy);
    QFETCH(QString, cacert);
    QFETCH(int, seconds);
    QFETCH(QString, language);
    QFETCH(bool, shared);
    HttpTransport transport;
    transport.Proxy = proxy.toStdString();
    transport.CaCertificates = cacert.toStdString();
    const QByteArray key = WatchKey(QStringLiteral("127.0.0.1"), {}, 300s, {});
    QCOMPARE(WatchKey(host, transport, std::chrono::seconds(seconds), language) == key, shared);
  }

  // The meeting place is a folder of the user's alone: one that its group or others may read or
  // enter is not used, and the watch fetches on its own.
  void theMeetingPlaceIsAFolderOfTheUsersAlone_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("used");
    QTest::newRow("0700") << 0700 << true;
    QTest::newRow("0750, its group may read it") << 0750 << false;
    QTest::newRow("0710, its group may enter it") << 0710 << false;
    QTest::newRow("0705, others may read it") << 0705 << false;
  }

  void theMeetingPlaceIsAFolderOfTheUsersAlone() {
    QFETCH(int, mode);
    QFETCH(bool, used);
    const QTemporaryDir runtime;
    const QString folder = QDir(runtime.path()).filePath(QStringLiteral("quotes"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(chmod(QFile::encodeName(runtime.path()).constData(), 0700) == 0);
    QVERIFY(chmod(QFile::encodeName(folder).constData(), mode_t(mode)) == 0);
    const QByteArray runtimeDir = qgetenv("XDG_RUNTIME_DIR");
    const auto restore = qScopeGuard([&runtimeDir] { qputenv("XDG_RUNTIME_DIR", runtimeDir); });
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    const MeetingPlace place = FindMeetingPlace();
    QCOMPARE(place.folder, used ? folder : QString());
    QCOMPARE(place.why.isEmpty(), used);
  }

  // The writer says that it is done, with its exit code, and ends nothing itself: one refresh
  // once its record is written, whether the quotes came, and in which format.
  void aPrintedRefreshIsDoneWithItsExitCode_data() {
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<QuotesFormat>("format");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("quotes") << true << QuotesFormat::Plain << 0;
    QTest::newRow("an error") << false << QuotesFormat::Plain << 1;
    QTest::newRow("an error, i3blocks") << false << QuotesFormat::I3blocks << 33;
  }

  void aPrintedRefreshIsDoneWithItsExitCode() {
    QFETCH(bool, reachable);
    QFETCH(QuotesFormat, format);
    QFETCH(int, exitCode);
    ScriptedPeer portal;
    portal.Enqueue(PeerReply::Page(QuotePage("30,5")));
    portal.Enqueue(PeerReply::Page(QuotePage("33,1")));
    const std::unique_ptr<std::FILE, int (*)(std::FILE *)> records{std::tmpfile(), &std::fclose};
    Refresher refresher(reachable ? portal.HostAndPort() : RefusedHostAndPort());
    RecordWriter writer(format, records.get());
    connect(&refresher, &Refresher::Refreshed, &writer,
            [&writer](const QuotesOutcome &, const RefreshRecord &record, const WatchState &) {
              writer.ShowLast(record);
            });
    QSignalSpy done(&writer, &RecordWriter::Done);
    refresher.RefreshOnce();
    QVERIFY(done.wait(30'000));
    QCOMPARE(done.takeFirst().value(0).toInt(), exitCode);
    QCOMPARE(writer.Unwritten(), 0);
  }

  // A watch is done when nobody can read it any more: its stream cannot be written (1), or the
  // reader of its pipe has gone (0), which it sees while it waits for the portal.
  void aWatchIsDoneWhenNobodyCanReadIt_data() {
    QTest::addColumn<bool>("readerGone");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("a full disk") << false << 1;
    QTest::newRow("the reader gone") << true << 0;
  }

  void aWatchIsDoneWhenNobodyCanReadIt() {
    QFETCH(bool, readerGone);
    QFETCH(int, exitCode);
    // The portal is asked and, for the pipe, never answers: nothing is written to it.
    ScriptedPeer portal;
    if (!readerGone) {
      portal.Enqueue(PeerReply::Page(QuotePage("30,5")));
      portal.Enqueue(PeerReply::Page(QuotePage("33,1")));
    }
    int ends[2] = {-1, -1};
    QVERIFY(pipe2(ends, O_CLOEXEC) == 0);
    close(ends[0]);
    if (!readerGone)
      close(ends[1]);
    const std::unique_ptr<std::FILE, int (*)(std::FILE *)> stream{
        readerGone ? fdopen(ends[1], "w") : std::fopen("/dev/full", "w"), &std::fclose};
    QVERIFY(stream);
    Refresher refresher(portal.HostAndPort());
    RecordWriter writer(QuotesFormat::Line, stream.get());
    connect(&refresher, &Refresher::Refreshed, &writer,
            [&writer](const QuotesOutcome &, const RefreshRecord &record, const WatchState &) {
              writer.Show(record);
            });
    QSignalSpy done(&writer, &RecordWriter::Done);
    refresher.Watch(600s);
    QVERIFY(done.wait(30'000));
    QCOMPARE(done.takeFirst().value(0).toInt(), exitCode);
  }
};

QTEST_GUILESS_MAIN(TestConsole)
#include "tst_console.moc"
