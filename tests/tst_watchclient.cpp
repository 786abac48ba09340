#include "TestSupport.h"
#include "WatchClient.h"
#include "WatchMessages.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

#include <unistd.h>

using namespace std::chrono_literals;

namespace {
// A fetcher scripted in the test: what each watch that attaches is greeted with, and what the
// watch sends it.
class ScriptedFetcher : public QObject {
public:
  ScriptedFetcher(const QString &path, QByteArray greeting) : greeting(std::move(greeting)) {
    server.setSocketOptions(QLocalServer::UserAccessOption);
    listening = server.listen(path);
    connect(&server, &QLocalServer::newConnection, this, [this] {
      while (QLocalSocket *next = server.nextPendingConnection()) {
        watch = next;
        watch->write(this->greeting);
        connect(watch, &QLocalSocket::readyRead, this, [this] { received += watch->readAll(); });
      }
    });
  }
  bool listening = false;
  QLocalSocket *watch = nullptr; // the server's child
  QByteArray received;

private:
  QLocalServer server;
  QByteArray greeting;
};
} // namespace

// The attached side of a shared watch alone, against a fetcher scripted in the test.
class TestWatchClient : public QObject {
  Q_OBJECT

private Q_SLOTS:
  void init() {
    folder = std::make_unique<QTemporaryDir>();
    client = std::make_unique<WatchClient>(clock, QStringLiteral("127.0.0.1:8080"), 600s);
  }
  void cleanup() {
    client.reset();
    folder.reset();
  }

  // The answers to the refreshes it asked for come between the records, however many: none of
  // them is a record, nor a reason to leave.
  void answersAreNoRecords() {
    const QByteArray record = recordDueIn(1s);
    ScriptedFetcher fetcher(path(), RefreshTaken + HeldOffAnswer(clock.SinceBoot() + 1s) + record +
                                        HereIAm + RefreshTaken);
    QVERIFY(fetcher.listening);
    QSignalSpy records(client.get(), &WatchClient::Record);
    QSignalSpy busy(client.get(), &WatchClient::Busy);
    QSignalSpy refused(client.get(), &WatchClient::Refused);
    client->Connect(path());
    QVERIFY(WaitUntil([&] { return busy.size() == 1; }));
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().value(1).toByteArray(), record);
    QCOMPARE(refused.size(), 0);
    client->AskToRefresh();
    QVERIFY(WaitUntil([&] { return fetcher.received == RefreshRequest; }));
  }

  // What is no fetcher to wait for, nor to take over from.
  void whatIsNoFetcherIsRefused_data() {
    QTest::addColumn<QByteArray>("greeting");
    QTest::addColumn<QString>("words");
    QTest::newRow("not JSON") << QByteArray("USD 7  EUR 7\n") << QStringLiteral("sends no records");
    QTest::newRow("a line longer than a message")
        << QByteArray(2 * 1024 * 1024, 'x') << QStringLiteral("sends no records");
    QTest::newRow("full") << PeersFull << QStringLiteral("serves as many watches as it can");
  }

  void whatIsNoFetcherIsRefused() {
    QFETCH(QByteArray, greeting);
    QFETCH(QString, words);
    ScriptedFetcher fetcher(path(), greeting);
    QVERIFY(fetcher.listening);
    QSignalSpy refused(client.get(), &WatchClient::Refused);
    client->Connect(path());
    QVERIFY(WaitUntil([&] { return !refused.isEmpty(); }, 30'000));
    QVERIFY2(refused.first().value(0).toString().contains(words),
             qPrintable(refused.first().value(0).toString()));
    QVERIFY(!client->Connected());
  }

  // A fetcher of another user is refused before anything of it is read.
  void aFetcherOfAnotherUserIsRefused() {
    ScriptedFetcher fetcher(path(), recordDueIn(1s));
    QVERIFY(fetcher.listening);
    client->ExpectUser(getuid() + 1);
    QSignalSpy refused(client.get(), &WatchClient::Refused);
    QSignalSpy records(client.get(), &WatchClient::Record);
    client->Connect(path());
    QVERIFY(WaitUntil([&] { return !refused.isEmpty(); }, 30'000));
    QVERIFY(refused.first().value(0).toString().contains(u"another user's"));
    QCOMPARE(records.size(), 0);
  }

  // A record overdue: the fetcher is asked whether it is there; one that answers is busy, one
  // that does not is silent.
  void anOverdueFetcherIsAsked_data() {
    QTest::addColumn<bool>("answers");
    QTest::newRow("it answers") << true;
    QTest::newRow("it does not") << false;
  }

  void anOverdueFetcherIsAsked() {
    QFETCH(bool, answers);
    ScriptedFetcher fetcher(path(), {});
    QVERIFY(fetcher.listening);
    QSignalSpy attached(client.get(), &WatchClient::Attached);
    QSignalSpy busy(client.get(), &WatchClient::Busy);
    QSignalSpy silent(client.get(), &WatchClient::Silent);
    client->Connect(path());
    QVERIFY(WaitUntil([&] { return !attached.isEmpty(); }, 30'000));
    client->ExpectRecord(0ms);
    QVERIFY(WaitUntil([&] { return fetcher.received == AreYouThere; }, 30'000));
    if (answers) {
      fetcher.watch->write(HereIAm);
      QVERIFY(WaitUntil([&] { return !busy.isEmpty(); }, 30'000));
    } else {
      QVERIFY(WaitUntil([&] { return !silent.isEmpty(); }, 30'000));
    }
    QCOMPARE(silent.size(), answers ? 0 : 1);
  }

  // Nobody there is unreachable; a fetcher that was there and goes is gone.
  void unreachableOrGone() {
    QSignalSpy unreachable(client.get(), &WatchClient::Unreachable);
    QSignalSpy gone(client.get(), &WatchClient::Gone);
    client->Connect(path());
    QVERIFY(WaitUntil([&] { return unreachable.size() == 1; }));
    ScriptedFetcher fetcher(path(), {});
    QVERIFY(fetcher.listening);
    QSignalSpy attached(client.get(), &WatchClient::Attached);
    client->Connect(path());
    QVERIFY(WaitUntil([&] { return !attached.isEmpty(); }, 30'000));
    QVERIFY(WaitUntil([&] { return fetcher.watch != nullptr; }));
    fetcher.watch->disconnectFromServer();
    QVERIFY(WaitUntil([&] { return !gone.isEmpty(); }, 30'000));
    QCOMPARE(unreachable.size(), 1);
  }

private:
  QString path() const { return folder->filePath(QStringLiteral("watch.sock")); }
  QByteArray recordDueIn(std::chrono::milliseconds next) const {
    const QDateTime at = QDateTime::currentDateTimeUtc();
    return RecordMessage({.host = QStringLiteral("127.0.0.1:8080"),
                          .at = at,
                          .quotes = FetchedQuotes{QStringLiteral("7"), QStringLiteral("7"), at},
                          .error = {},
                          .lastGood = {}},
                         {.counts = {}, .lastGood = {}, .nextDue = clock.SinceBoot() + next});
  }

  const SystemClock clock;
  std::unique_ptr<QTemporaryDir> folder;
  std::unique_ptr<WatchClient> client;
};

QTEST_GUILESS_MAIN(TestWatchClient)
#include "tst_watchclient.moc"
