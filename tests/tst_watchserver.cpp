#include "TestSupport.h"
#include "WatchMessages.h"
#include "WatchServer.h"

#include <QLocalSocket>
#include <QTemporaryDir>

#include <memory>
#include <vector>

#include <unistd.h>

using namespace std::chrono_literals;

namespace {
RefreshRecord quotes(const QString &usd) {
  const QDateTime at = QDateTime::currentDateTimeUtc();
  return {.host = QStringLiteral("127.0.0.1:8080"),
          .at = at,
          .quotes = FetchedQuotes{usd, usd, at},
          .error = {},
          .lastGood = {}};
}

const WatchState due{.counts = {}, .lastGood = {}, .nextDue = 90s};

// A watch attached to the server, as a scripted peer: what it reads, line by line.
class AttachedWatch {
public:
  explicit AttachedWatch(const QString &path) {
    socket.connectToServer(path);
    connected = socket.waitForConnected(5000);
  }
  // The next line the server sends, waiting for it; empty when none came.
  QByteArray NextLine() {
    WaitUntil(
        [&] { return socket.canReadLine() || socket.state() == QLocalSocket::UnconnectedState; });
    return socket.readLine();
  }
  bool LetGo() {
    return WaitUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; });
  }

  QLocalSocket socket;
  bool connected = false;
};
} // namespace

// The serving side of a shared watch alone, against watches scripted in the test.
class TestWatchServer : public QObject {
  Q_OBJECT

private Q_SLOTS:
  void init() {
    folder = std::make_unique<QTemporaryDir>();
    asked = 0;
    server = std::make_unique<WatchServer>([this] {
      ++asked;
      return RefreshTaken;
    });
    QVERIFY(server->Listen(path()));
  }
  void cleanup() {
    server.reset();
    folder.reset();
  }

  // Every watch gets every record; one that attaches later starts with the latest, made here or
  // kept from the fetcher before.
  void eachWatchGetsTheLatestRecordAndEveryOneAfter() {
    const RefreshRecord before = quotes(QStringLiteral("0"));
    server->Send(before, due);
    AttachedWatch first(path());
    AttachedWatch second(path());
    QVERIFY(first.connected && second.connected);
    for (AttachedWatch *watch : {&first, &second})
      QCOMPARE(watch->NextLine(), RecordMessage(before, due));
    const RefreshRecord refreshed = quotes(QStringLiteral("1"));
    server->Send(refreshed, due);
    const QByteArray record = RecordMessage(refreshed, due);
    QCOMPARE(first.NextLine(), record);
    QCOMPARE(second.NextLine(), record);
    AttachedWatch late(path());
    QCOMPARE(late.NextLine(), record);
    const QByteArray kept = RecordMessage(quotes(QStringLiteral("2")), due);
    server->Keep(kept);
    AttachedWatch later(path());
    QCOMPARE(later.NextLine(), kept);
  }

  // What a watch may send, and what comes of the rest.
  void aWatchMayAskWhetherItIsThereAndForARefresh_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer"); // empty: the watch is let go
    QTest::addColumn<int>("refreshes");
    QTest::newRow("whether it is there") << AreYouThere << HereIAm << 0;
    QTest::newRow("a refresh") << RefreshRequest << RefreshTaken << 1;
    QTest::newRow("not a request") << QByteArray("{\"refresh\":1}\n") << QByteArray() << 0;
    QTest::newRow("a line of 300 bytes, no end") << QByteArray(300, 'x') << QByteArray() << 0;
  }

  void aWatchMayAskWhetherItIsThereAndForARefresh() {
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);
    QFETCH(int, refreshes);
    AttachedWatch watch(path());
    QVERIFY(watch.connected);
    watch.socket.write(request);
    if (answer.isEmpty()) {
      QVERIFY(watch.LetGo());
    } else {
      QCOMPARE(watch.NextLine(), answer);
    }
    QCOMPARE(asked, refreshes);
  }

  // A watch that asks and never reads is let go at its cap: answers count as records do.
  void aWatchThatNeverReadsIsLetGo() {
    AttachedWatch flood(path());
    QVERIFY(flood.connected);
    flood.socket.setReadBufferSize(1);
    flood.socket.write(AreYouThere.repeated(400'000));
    QVERIFY(
        WaitUntil([&] { return flood.socket.state() == QLocalSocket::UnconnectedState; }, 60'000));
  }

  // Past its limit, the next watch is told so and let go; those within it are served on.
  void theWatchPastTheLimitIsToldSo() {
    const RefreshRecord before = quotes(QStringLiteral("0"));
    server->Send(before, due);
    std::vector<std::unique_ptr<AttachedWatch>> attached;
    for (qsizetype i = 0; i < WatchServer::MaxPeers; ++i) {
      attached.push_back(std::make_unique<AttachedWatch>(path()));
      QVERIFY(attached.back()->connected);
      QCOMPARE(attached.back()->NextLine(), RecordMessage(before, due));
    }
    AttachedWatch late(path());
    QCOMPARE(late.NextLine(), PeersFull);
    QVERIFY(late.LetGo());
    const RefreshRecord refreshed = quotes(QStringLiteral("1"));
    server->Send(refreshed, due);
    for (const auto &watch : attached)
      QCOMPARE(watch->NextLine(), RecordMessage(refreshed, due));
  }

  // A watch of another user is let go before it is told anything.
  void aWatchOfAnotherUserIsLetGo() {
    server->Send(quotes(QStringLiteral("1")), due);
    server->ExpectUser(getuid() + 1);
    AttachedWatch other(path());
    QVERIFY(other.LetGo());
    QCOMPARE(other.socket.readAll(), QByteArray());
  }

private:
  QString path() const { return folder->filePath(QStringLiteral("watch.sock")); }

  std::unique_ptr<QTemporaryDir> folder;
  std::unique_ptr<WatchServer> server;
  int asked = 0;
};

QTEST_GUILESS_MAIN(TestWatchServer)
#include "tst_watchserver.moc"
