#include "ScriptedFetcher.h"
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
  // them is a record, nor a reason to leave, and each says what came of its ask.
  void answersAreNoRecords() {
    const QByteArray record = recordDueIn(1s);
    const std::chrono::milliseconds heldOffUntil = clock.SinceBoot() + 1s;
    ScriptedFetcher fetcher(path(), RefreshTaken + HeldOffAnswer(heldOffUntil) + record + HereIAm +
                                        RefreshTaken);
    QVERIFY(fetcher.listening);
    QSignalSpy records(client.get(), &WatchClient::Record);
    QSignalSpy answers(client.get(), &WatchClient::RefreshAnswered);
    QSignalSpy busy(client.get(), &WatchClient::Busy);
    QSignalSpy refused(client.get(), &WatchClient::Refused);
    client->Connect(path());
    QVERIFY(WaitUntil([&] { return busy.size() == 1 && answers.size() == 3; }));
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().value(1).toByteArray(), record);
    using Answer = std::optional<std::chrono::milliseconds>;
    QCOMPARE(answers[0].value(0).value<Answer>(), Answer());
    QCOMPARE(answers[1].value(0).value<Answer>(), Answer(heldOffUntil));
    QCOMPARE(answers[2].value(0).value<Answer>(), Answer());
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
    QTest::newRow("held off further ahead than any wait")
        << HeldOffAnswer(clock.SinceBoot() + 400 * 24h) << QStringLiteral("sends no records");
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
    // Late by a millisecond, the fetcher is asked at once; an answer that comes is waited for as
    // long as a user's watch waits, one that never will is not.
    client = std::make_unique<WatchClient>(
        clock, QStringLiteral("127.0.0.1:8080"), 600s,
        WatchWaits{.recordGrace = 1ms, .answerWait = answers ? WatchWaits().answerWait : 100ms});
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
      fetcher.watches.value(0)->write(HereIAm);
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
    QVERIFY(WaitUntil([&] { return !fetcher.watches.isEmpty(); }));
    fetcher.watches.first()->disconnectFromServer();
    QVERIFY(WaitUntil([&] { return !gone.isEmpty(); }, 30'000));
    QCOMPARE(unreachable.size(), 1);
  }

private:
  QString path() const { return folder->filePath(QStringLiteral("watch.sock")); }
  QByteArray recordDueIn(std::chrono::milliseconds next) const {
    return FetcherMessage(QStringLiteral("7"), QDateTime::currentDateTimeUtc(),
                          qint64((clock.SinceBoot() + next).count()));
  }

  const SystemClock clock;
  std::unique_ptr<QTemporaryDir> folder;
  std::unique_ptr<WatchClient> client;
};

QTEST_GUILESS_MAIN(TestWatchClient)
#include "tst_watchclient.moc"
