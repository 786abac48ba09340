#include "ProgramSupport.h"
#include "ScriptedFetcher.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

using namespace std::chrono_literals;

namespace {
// A portal whose every refresh has a quote of its own: refresh i shows USD i and EUR i.
void enqueueRefreshes(ScriptedPeer &peer, int count) {
  for (int i = 0; i < count; ++i) {
    peer.Enqueue(PeerReply::Page(QuotePage(QByteArray::number(i))));
    peer.Enqueue(PeerReply::Page(QuotePage(QByteArray::number(i))));
  }
}

// The dollar quote of a line record, or of a json or waybar one.
QString usdOf(const QByteArray &record) {
  if (record.startsWith("USD "))
    return QString::fromUtf8(record.split(' ').value(1));
  const QJsonObject object = recordOf(record);
  if (object.contains(u"usd"))
    return object.value(u"usd").toString();
  return object.value(u"text").toString().section(u' ', 1, 1);
}

// The dollar quotes of a watch's next records.
QList<int> nextRefreshes(Watch &watch, int count) {
  QList<int> shown;
  for (int i = 0; i < count; ++i) {
    const QString usd = usdOf(watch.NextLine());
    shown << (usd.isEmpty() ? -1 : usd.toInt());
  }
  return shown;
}

// Whether refreshes follow one another, none left out and none shown twice.
bool consecutive(const QList<int> &shown) {
  for (qsizetype i = 0; i < shown.size(); ++i)
    if (shown[i] < 0 || (i > 0 && shown[i] != shown[i - 1] + 1))
      return false;
  return true;
}

QString listed(const QList<int> &shown) {
  QStringList words;
  for (int refresh : shown)
    words << QString::number(refresh);
  return words.join(u' ');
}

QStringList watchArguments(const QString &format, int seconds, const ScriptedPeer &peer) {
  return {QStringLiteral("--print"), QStringLiteral("--format"), format,
          QStringLiteral("--watch"), QString::number(seconds),   QStringLiteral("--host"),
          peer.HostAndPort()};
}

// The same with an attached watch's waits short: a record late by a tenth of a second has the
// fetcher asked whether it is there, and one that has not answered within a second is stopped.
QStringList withShortWaits(QStringList arguments) {
  return arguments << QStringLiteral("--watch-waits") << QStringLiteral("100,1000");
}

// The README's waybar module, its exec and on-click as they stand.
QString readmeWaybar(const QString &key) {
  QFile readme(QStringLiteral(QUOTES_SOURCE_DIR "/README.md"));
  if (!readme.open(QIODevice::ReadOnly))
    return {};
  const QRegularExpression line(QStringLiteral("\"%1\": \"([^\"]*)\"").arg(key));
  return line.match(QString::fromUtf8(readme.readAll())).captured(1);
}

// The meeting of the watches of these arguments, held as a fetcher holds it: a first watch
// leaves its names behind when it is killed, and the test takes the lock.
class HeldMeeting {
public:
  HeldMeeting(const QStringList &arguments, const QString &runtimeDir) {
    {
      Watch first(arguments, runtimeDir);
      if (first.NextLine().isEmpty())
        return;
      first.Signal(SIGKILL);
    }
    const QDir folder(QDir(runtimeDir).filePath(QStringLiteral("quotes")));
    const QStringList locks = folder.entryList({QStringLiteral("*.lock")}, QDir::Files);
    if (locks.size() != 1)
      return;
    lockPath = folder.filePath(locks.first());
    socketPath = lockPath.chopped(5) + QStringLiteral(".sock");
    QFile::remove(socketPath);
    lock = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CLOEXEC);
    held = lock >= 0 && flock(lock, LOCK_EX | LOCK_NB) == 0;
  }
  ~HeldMeeting() {
    if (lock >= 0)
      close(lock);
  }
  bool held = false;
  QString lockPath;
  QString socketPath;

private:
  int lock = -1;
};

// A due time so long after now, as a fetcher's record gives it.
QJsonValue dueIn(std::chrono::milliseconds wait) {
  return qint64((SinceBoot() + wait).count());
}

QProcessEnvironment withRuntimeDir(const QString &runtimeDir) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
  return environment;
}
} // namespace

// The watches of one user share one fetch: what bars that run a module per monitor see, how a
// fetcher's end is lived through, and what is never trusted.
class TestSharedWatch : public QObject {
  Q_OBJECT

private Q_SLOTS:
  void init() {
    runtime = std::make_unique<QTemporaryDir>();
    peer = std::make_unique<ScriptedPeer>();
  }
  void cleanup() {
    peer.reset();
    runtime.reset();
  }

  // Three bars in three formats: one pair of GETs per refresh, and every bar shows each one.
  // A bar that attaches starts with the latest refresh, whenever it comes.
  void threeBarsShareOneFetch() {
    enqueueRefreshes(*peer, 30);
    Watch first(watchArguments(QStringLiteral("json"), 1, *peer), runtime->path());
    QCOMPARE(usdOf(first.NextLine()), QStringLiteral("0"));
    Watch second(watchArguments(QStringLiteral("line"), 1, *peer), runtime->path());
    Watch third(watchArguments(QStringLiteral("waybar"), 1, *peer), runtime->path());
    const QList<int> attached[] = {nextRefreshes(second, 4), nextRefreshes(third, 4)};
    for (const QList<int> &shown : attached)
      QVERIFY2(consecutive(shown), qPrintable(listed(shown)));
    const int latest = std::max(attached[0].last(), attached[1].last());
    QList<int> fetched;
    while (fetched.isEmpty() || fetched.last() < latest)
      fetched << nextRefreshes(first, 1);
    QVERIFY2(consecutive(QList<int>{0} + fetched), qPrintable(listed(fetched)));
    // Three fetchers would have asked for three times as many pages.
    QVERIFY2(peer->Requests().size() <= 2 * (latest + 2),
             qPrintable(QString::number(peer->Requests().size())));
    QCOMPARE(peer->Connections(), 1);
    for (Watch *watch : {&second, &third})
      QCOMPARE(watch->Errors(), QByteArray());
  }

  // The fetcher killed: another takes over and keeps the schedule; no refresh is fetched
  // twice and none is lost (but for one the fetcher may have had under way when it died).
  // Confined or on a kernel without Landlock, the same.
  void aKilledFetcherIsTakenOver_data() { LandlockRows(); }

  void aKilledFetcherIsTakenOver() {
    QFETCH(bool, landlock);
    enqueueRefreshes(*peer, 30);
    Watch fetcher(watchArguments(QStringLiteral("line"), 1, *peer), runtime->path(), landlock);
    QCOMPARE(usdOf(fetcher.NextLine()), QStringLiteral("0"));
    Watch second(watchArguments(QStringLiteral("line"), 1, *peer), runtime->path(), landlock);
    Watch third(watchArguments(QStringLiteral("json"), 1, *peer), runtime->path(), landlock);
    const int attachedAt =
        std::max(nextRefreshes(second, 1).value(0), nextRefreshes(third, 1).value(0));
    QVERIFY(attachedAt >= 0);
    // Only the fetcher maps the transport; the watch that takes over loads it then.
    QVERIFY(TransportLibrariesIn(MappedFilesOf(fetcher.Pid())).contains("libcurl"));
    for (Watch *attached : {&second, &third})
      QCOMPARE(TransportLibrariesIn(MappedFilesOf(attached->Pid())), QByteArrayList());
    fetcher.Signal(SIGKILL);
    const QList<int> shown[] = {nextRefreshes(second, 4), nextRefreshes(third, 4)};
    for (const QList<int> &refreshes : shown)
      QVERIFY2(consecutive(refreshes) && refreshes.last() > attachedAt + 1,
               qPrintable(listed(refreshes)));
    QCOMPARE(shown[0].last(), shown[1].last());
    QCOMPARE(int(TransportLibrariesIn(MappedFilesOf(second.Pid())).contains("quotes-transport")) +
                 int(TransportLibrariesIn(MappedFilesOf(third.Pid())).contains("quotes-transport")),
             1);
    QVERIFY2(peer->Requests().size() <= 2 * (shown[0].last() + 3),
             qPrintable(QString::number(peer->Requests().size())));
    for (Watch *watch : {&second, &third})
      QCOMPARE(watch->Errors(), QByteArray());
  }

  // Two bars started at the same instant elect one fetcher.
  void twoStartedAtOnceElectOne() {
    enqueueRefreshes(*peer, 30);
    Watch one(watchArguments(QStringLiteral("line"), 1, *peer), runtime->path());
    Watch other(watchArguments(QStringLiteral("line"), 1, *peer), runtime->path());
    const QList<int> shown[] = {nextRefreshes(one, 3), nextRefreshes(other, 3)};
    for (const QList<int> &refreshes : shown)
      QVERIFY2(consecutive(refreshes), qPrintable(listed(refreshes)));
    // Two fetchers would have asked for twice as many pages.
    const int latest = std::max(shown[0].last(), shown[1].last());
    QVERIFY2(peer->Requests().size() <= 2 * (latest + 2),
             qPrintable(QString::number(peer->Requests().size())));
  }

  // --refresh, as a bar's click runs it, and SIGUSR1 to any watch: one more fetch each, seen
  // by every bar; with no watch running, --refresh says so.
  void refreshAsksTheFetcher() {
    enqueueRefreshes(*peer, 4);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime->path());
    const Run none = run(QStringLiteral(QUOTES_BINARY), {QStringLiteral("--refresh")}, environment);
    QCOMPARE(none.exitCode, 1);
    QVERIFY2(none.err.startsWith("quotes: no watch of yours is running"), none.err.constData());
    Watch first(watchArguments(QStringLiteral("line"), 600, *peer), runtime->path());
    QCOMPARE(usdOf(first.NextLine()), QStringLiteral("0"));
    Watch second(watchArguments(QStringLiteral("json"), 600, *peer), runtime->path());
    QCOMPARE(usdOf(second.NextLine()), QStringLiteral("0"));
    // The dynamic linker's list of what the click loaded: no transport.
    const QTemporaryDir loaded;
    QProcessEnvironment traced = environment;
    traced.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
    traced.insert(QStringLiteral("LD_DEBUG_OUTPUT"), loaded.filePath(QStringLiteral("ld")));
    const Run click = run(QStringLiteral(QUOTES_BINARY), {QStringLiteral("--refresh")}, traced);
    QCOMPARE(click.err, QByteArray());
    QCOMPARE(click.exitCode, 0);
    QByteArray loadedFiles;
    for (const QFileInfo &file : QDir(loaded.path()).entryInfoList(QDir::Files)) {
      QFile list(file.filePath());
      QVERIFY(list.open(QIODevice::ReadOnly));
      loadedFiles += list.readAll();
    }
    QVERIFY(loadedFiles.contains("libQt6Network"));
    QCOMPARE(TransportLibrariesIn(loadedFiles), QByteArrayList());
    for (Watch *watch : {&first, &second})
      QCOMPARE(usdOf(watch->NextLine()), QStringLiteral("1"));
    // SIGUSR1 to an attached watch is passed on.
    second.Signal(SIGUSR1);
    for (Watch *watch : {&first, &second})
      QCOMPARE(usdOf(watch->NextLine()), QStringLiteral("2"));
    QCOMPARE(peer->Requests().size(), 6);
  }

  // SIGUSR1 to an attached watch several times while the fetcher's refresh is under way, and a
  // click: the fetcher's answers to its asks are no records, the bar stays attached and the
  // portal sees one refresh for the burst.
  void aBurstOfRefreshAsksMakesOneRefresh() {
    enqueueRefreshes(*peer, 1);
    PeerReply slow = PeerReply::Page(QuotePage("1"));
    slow.delay = 2s;
    peer->Enqueue(slow);
    peer->Enqueue(PeerReply::Page(QuotePage("1")));
    for (const QByteArray quote : {"2", "2", "3", "3"})
      peer->Enqueue(PeerReply::Page(QuotePage(quote)));
    Watch fetcher(watchArguments(QStringLiteral("line"), 600, *peer), runtime->path());
    QCOMPARE(usdOf(fetcher.NextLine()), QStringLiteral("0"));
    Watch attached(watchArguments(QStringLiteral("json"), 600, *peer), runtime->path());
    QCOMPARE(usdOf(attached.NextLine()), QStringLiteral("0"));
    attached.Signal(SIGUSR1);
    QVERIFY(WaitUntil([&] { return peer->Requests().size() == 3; }));
    for (int i = 0; i < 3; ++i)
      attached.Signal(SIGUSR1);
    // A click meanwhile is taken by the refresh under way, not told of a hold there is not.
    const Run click = run(QStringLiteral(QUOTES_BINARY), {QStringLiteral("--refresh")},
                          withRuntimeDir(runtime->path()));
    QCOMPARE(click.err, QByteArray());
    QCOMPARE(click.exitCode, 0);
    for (Watch *watch : {&fetcher, &attached})
      QCOMPARE(usdOf(watch->NextLine()), QStringLiteral("1"));
    QCOMPARE(peer->Requests().size(), 4);
    // Still attached: the fetcher's next refresh reaches it, and it fetched nothing itself.
    fetcher.Signal(SIGUSR1);
    for (Watch *watch : {&fetcher, &attached})
      QCOMPARE(usdOf(watch->NextLine()), QStringLiteral("2"));
    QCOMPARE(peer->Requests().size(), 6);
    QCOMPARE(TransportLibrariesIn(MappedFilesOf(attached.Pid())), QByteArrayList());
    QCOMPARE(attached.Errors(), QByteArray());
  }

  // A fetcher whose bar stopped reading slows no other bar, and a bar that closes its pipe
  // takes its watch with it at once.
  void aBarThatStopsReadingSlowsNoOther() {
    const QByteArray big(128 * 1024, '7');
    for (int i = 0; i < 12; ++i) {
      peer->Enqueue(PeerReply::Page(QuotePage(big + QByteArray::number(i))));
      peer->Enqueue(PeerReply::Page(QuotePage(QByteArray::number(i))));
    }
    int stuck[2];
    // Close-on-exec, so that no other process holds the bar's end.
    QVERIFY(pipe2(stuck, O_CLOEXEC) == 0);
    QProcess fetcher;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime->path());
    fetcher.setProcessEnvironment(environment);
    fetcher.setChildProcessModifier([&stuck] { dup2(stuck[1], STDOUT_FILENO); });
    fetcher.start(QStringLiteral(QUOTES_BINARY), watchArguments(QStringLiteral("line"), 1, *peer));
    QVERIFY(fetcher.waitForStarted());
    close(stuck[1]);
    const auto stopFetcher = qScopeGuard([&fetcher] {
      fetcher.kill();
      fetcher.waitForFinished();
    });
    QVERIFY(WaitUntil([&] { return peer->Requests().size() >= 2; }));
    Watch reader(watchArguments(QStringLiteral("json"), 1, *peer), runtime->path());
    QString last;
    for (int i = 0; i < 3; ++i) {
      const QString usd = usdOf(reader.NextLine());
      QVERIFY2(usd.startsWith(QString::fromLatin1(big.left(8))) && usd != last,
               qPrintable(usd.right(8)));
      last = usd;
    }
    // Its bar closes the pipe: the fetcher is gone, and the reader's bar goes on.
    close(stuck[0]);
    QVERIFY(WaitUntil([&] { return fetcher.state() == QProcess::NotRunning; }, 30'000));
    QVERIFY(!usdOf(reader.NextLine()).isEmpty());
  }

  // A stopped fetcher (Ctrl-Z, a hidden bar) freezes no bar: an attached one, and one that
  // starts meanwhile, each say so once and stand in; once it goes on, they share its records
  // again.
  void aStoppedFetcherFreezesNoBar() {
    enqueueRefreshes(*peer, 400);
    Watch fetcher(watchArguments(QStringLiteral("line"), 1, *peer), runtime->path());
    QCOMPARE(usdOf(fetcher.NextLine()), QStringLiteral("0"));
    Watch attached(withShortWaits(watchArguments(QStringLiteral("json"), 1, *peer)),
                   runtime->path());
    QVERIFY(!attached.NextLine().isEmpty());
    fetcher.Signal(SIGSTOP);
    auto resume = qScopeGuard([&fetcher] { fetcher.Signal(SIGCONT); });
    Watch late(withShortWaits(watchArguments(QStringLiteral("line"), 1, *peer)), runtime->path());
    QByteArray said[2];
    Watch *const bars[] = {&attached, &late};
    QVERIFY(WaitUntil(
        [&] {
          for (int i = 0; i < 2; ++i)
            said[i] += bars[i]->Errors();
          return said[0].contains("does not answer") && said[1].contains("does not answer");
        },
        60'000));
    for (Watch *bar : bars) // each stands in, fetching on its own
      QVERIFY(!bar->NextLine().isEmpty());
    resume.dismiss();
    fetcher.Signal(SIGCONT);
    // Sharing again: the three show the same refreshes, two in a row.
    QList<QString> shown[3];
    Watch *const all[] = {&fetcher, &attached, &late};
    QVERIFY(WaitUntil(
        [&] {
          for (int i = 0; i < 3; ++i)
            for (QByteArray line = all[i]->LineIfWritten(); !line.isEmpty();
                 line = all[i]->LineIfWritten())
              shown[i] << usdOf(line);
          for (const QList<QString> &bar : shown)
            if (bar.size() < 2 || bar.mid(bar.size() - 2) != shown[0].mid(shown[0].size() - 2))
              return false;
          return true;
        },
        60'000));
    for (int i = 0; i < 2; ++i) {
      said[i] += bars[i]->Errors();
      QCOMPARE(said[i].count('\n'), 1);
    }
  }

  // A fetcher that waits on a slow portal is there, and says so when asked: no bar stands in,
  // though the portal's answer comes long after the bar would have taken a silent fetcher for
  // stopped.
  void aFetcherWaitingOnASlowPortalIsNotTakenForStopped() {
    enqueueRefreshes(*peer, 1);
    PeerReply slow = PeerReply::Page(QuotePage("1"));
    slow.delay = 4s;
    peer->Enqueue(slow);
    peer->Enqueue(PeerReply::Page(QuotePage("1")));
    enqueueRefreshes(*peer, 4);
    Watch fetcher(watchArguments(QStringLiteral("line"), 1, *peer), runtime->path());
    QCOMPARE(usdOf(fetcher.NextLine()), QStringLiteral("0"));
    Watch attached(withShortWaits(watchArguments(QStringLiteral("line"), 1, *peer)),
                   runtime->path());
    QCOMPARE(usdOf(attached.NextLine()), QStringLiteral("0"));
    QCOMPARE(usdOf(attached.NextLine()), QStringLiteral("1"));
    QCOMPARE(attached.Errors(), QByteArray());
  }

  // Everything from the socket is checked like outside input: a fetcher whose message is not
  // one the program could have sent is left, and the watch fetches on its own, saying so once.
  void aFetcherThatLiesIsLeft_data() {
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("sound");
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QTest::newRow("a sound record") << FetcherMessage(QStringLiteral("7"), now, dueIn(1s)) << true;
    // What a fetcher answers to a watch's asks, however many, comes between its records.
    QTest::newRow("a record among the answers to refresh asks")
        << QByteArray("{\"refreshing\":true}\n{\"next\":0,\"refreshing\":false}\n") +
               FetcherMessage(QStringLiteral("7"), now, dueIn(1s)) +
               QByteArray("{\"next\":1,\"refreshing\":false}\n{\"pong\":true}\n")
        << true;
    QTest::newRow("not JSON") << QByteArray("USD 7  EUR 7\n") << false;
    QTest::newRow("a failure count that would overflow")
        << FetcherMessage(QStringLiteral("7"), now, dueIn(1s), 2147483647) << false;
    QTest::newRow("more quick retries than failures")
        << FetcherMessage(QStringLiteral("7"), now, dueIn(1s), 1, 2) << false;
    QTest::newRow("due 25 days ahead")
        << FetcherMessage(QStringLiteral("7"), now, dueIn(25 * 24h)) << false;
    QTest::newRow("due on the wall clock")
        << FetcherMessage(QStringLiteral("7"), now, now.addSecs(1).toString(Qt::ISODateWithMs))
        << false;
    QTest::newRow("fetched tomorrow")
        << FetcherMessage(QStringLiteral("7"), now.addDays(1), dueIn(1s)) << false;
    QTest::newRow("a line longer than a message may be")
        << QByteArray(2 * 1024 * 1024, 'x') << false;
  }

  void aFetcherThatLiesIsLeft() {
    QFETCH(QByteArray, message);
    QFETCH(bool, sound);
    enqueueRefreshes(*peer, 8);
    const QStringList arguments = watchArguments(QStringLiteral("line"), 1, *peer);
    const HeldMeeting meeting(arguments, runtime->path());
    QVERIFY(meeting.held);
    ScriptedFetcher fetcher(meeting.socketPath, message);
    QVERIFY(fetcher.listening);
    peer->ForgetRequests();
    Watch watch(arguments, runtime->path());
    const QByteArray line = watch.NextLine();
    if (sound) {
      QCOMPARE(line, QByteArray("USD 7  EUR 7"));
      QCOMPARE(watch.Errors(), QByteArray());
      QVERIFY(peer->Requests().isEmpty());
      return;
    }
    QVERIFY2(line.startsWith("USD ") && line != "USD 7  EUR 7", line.constData());
    QVERIFY(!peer->Requests().isEmpty());
    const QByteArray err = watch.Errors();
    QVERIFY2(err.count('\n') == 1 && err.contains("sends no records"), err.constData());
  }

  // A fetcher that takes over keeps the latest record, so that a bar that attaches to it has
  // one at once, long before the next refresh is due.
  void aBarAttachedAfterATakeoverHasARecordAtOnce() {
    enqueueRefreshes(*peer, 4);
    Watch fetcher(watchArguments(QStringLiteral("line"), 600, *peer), runtime->path());
    QCOMPARE(usdOf(fetcher.NextLine()), QStringLiteral("0"));
    Watch second(watchArguments(QStringLiteral("line"), 600, *peer), runtime->path());
    QCOMPARE(usdOf(second.NextLine()), QStringLiteral("0"));
    fetcher.Signal(SIGKILL);
    // The second takes over when it sees the fetcher go, and holds the lock; a third attaches.
    QVERIFY(WaitUntil([&] { return !fetcher.Running(); }));
    const QDir folder(runtime->filePath(QStringLiteral("quotes")));
    const QByteArray lockPath = QFile::encodeName(
        folder.filePath(folder.entryList({QStringLiteral("*.lock")}, QDir::Files).value(0)));
    QVERIFY(WaitUntil([&] {
      const int lock = ::open(lockPath.constData(), O_RDWR | O_CLOEXEC);
      const bool held = lock >= 0 && flock(lock, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
      if (lock >= 0)
        close(lock);
      return held;
    }));
    Watch third(watchArguments(QStringLiteral("json"), 600, *peer), runtime->path());
    QCOMPARE(usdOf(third.NextLine(20'000)), QStringLiteral("0"));
    QCOMPARE(peer->Requests().size(), 2);
    QCOMPARE(second.Errors(), QByteArray());
    QCOMPARE(third.Errors(), QByteArray());
  }

  // One schedule for every request: inside a Retry-After hold, a flood of refreshes, asked by
  // a peer or by --refresh, starts no fetch; each is answered with when the next is due.
  void requestsFollowTheSchedule() {
    peer->Enqueue(PeerReply::Status("HTTP/1.1 503 Service Unavailable", "Retry-After: 600\r\n"));
    Watch fetcher(watchArguments(QStringLiteral("json"), 1, *peer), runtime->path());
    QVERIFY(recordOf(fetcher.NextLine()).contains(u"error"));
    const qsizetype asked = peer->Requests().size();
    const QString socketPath =
        QDir(runtime->filePath(QStringLiteral("quotes")))
            .filePath(QDir(runtime->filePath(QStringLiteral("quotes")))
                          .entryList({QStringLiteral("*.sock")}, QDir::System)
                          .value(0));
    QLocalSocket asker;
    asker.connectToServer(socketPath);
    QVERIFY(asker.waitForConnected(5000));
    for (int i = 0; i < 100; ++i)
      asker.write("{\"refresh\":true}\n");
    int heldOff = 0;
    QVERIFY(WaitUntil([&] {
      while (asker.canReadLine())
        heldOff += recordOf(asker.readLine()).value(u"refreshing") == QJsonValue(false);
      return heldOff == 100;
    }));
    const Run click = run(QStringLiteral(QUOTES_BINARY), {QStringLiteral("--refresh")},
                          withRuntimeDir(runtime->path()));
    QCOMPARE(click.exitCode, 0);
    QVERIFY2(click.err.startsWith("quotes: the watch holds off a failing portal"),
             click.err.constData());
    QCOMPARE(peer->Requests().size(), asked);
  }

  // A fetcher that lets each watch go as soon as it attaches, before any record, is tried again
  // later and later, never in a loop.
  void aWatchThatIsDroppedBacksOff() {
    enqueueRefreshes(*peer, 2);
    const QStringList arguments = watchArguments(QStringLiteral("line"), 600, *peer);
    const HeldMeeting meeting(arguments, runtime->path());
    QVERIFY(meeting.held);
    QLocalServer dropper;
    dropper.setSocketOptions(QLocalServer::UserAccessOption);
    QVERIFY(dropper.listen(meeting.socketPath));
    QElapsedTimer clock;
    clock.start();
    QList<qint64> attachedAt;
    connect(&dropper, &QLocalServer::newConnection, &dropper, [&] {
      while (QLocalSocket *watch = dropper.nextPendingConnection()) {
        attachedAt << clock.elapsed();
        watch->abort();
        watch->deleteLater();
      }
    });
    Watch watch(arguments, runtime->path());
    QVERIFY(WaitUntil([&] { return attachedAt.size() >= 7; }, 60'000));
    // The sixth wait is 32 times the first; without backoff it would be as short.
    const qint64 sixthWait = attachedAt[6] - attachedAt[5];
    QVERIFY2(sixthWait >= 1000, qPrintable(QString::number(sixthWait)));
  }

  // Qt's server closes itself when an accept fails (the fetcher out of descriptors): the fetcher
  // listens again, so that a watch that comes later attaches instead of fetching beside it.
  void aFetcherListensAgainAfterAFailedAccept() {
    enqueueRefreshes(*peer, 4);
    Watch fetcher(watchArguments(QStringLiteral("line"), 600, *peer), runtime->path());
    QCOMPARE(usdOf(fetcher.NextLine()), QStringLiteral("0"));
    const QDir folder(runtime->filePath(QStringLiteral("quotes")));
    const QString socketPath =
        folder.filePath(folder.entryList({QStringLiteral("*.sock")}, QDir::System).value(0));
    // Its lowest free descriptor becomes its limit: the next accept fails.
    const QDir descriptors(QStringLiteral("/proc/%1/fd").arg(fetcher.Pid()));
    rlim_t lowestFree = 0;
    while (descriptors.exists(QString::number(lowestFree)))
      ++lowestFree;
    rlimit limit{};
    QVERIFY(prlimit(pid_t(fetcher.Pid()), RLIMIT_NOFILE, nullptr, &limit) == 0);
    const rlimit tight{lowestFree, limit.rlim_max};
    QVERIFY(prlimit(pid_t(fetcher.Pid()), RLIMIT_NOFILE, &tight, nullptr) == 0);
    QVERIFY(WaitUntil([&] {
      QLocalSocket probe;
      probe.connectToServer(socketPath);
      return !probe.waitForConnected(1000) && probe.error() != QLocalSocket::SocketTimeoutError;
    }));
    QVERIFY(prlimit(pid_t(fetcher.Pid()), RLIMIT_NOFILE, &limit, nullptr) == 0);
    fetcher.Signal(SIGUSR1);
    QCOMPARE(usdOf(fetcher.NextLine()), QStringLiteral("1"));
    Watch late(watchArguments(QStringLiteral("json"), 600, *peer), runtime->path());
    QCOMPARE(usdOf(late.NextLine()), QStringLiteral("1"));
    QCOMPARE(late.Errors(), QByteArray());
    QCOMPARE(peer->Requests().size(), 4);
  }

  // A peer that asks and never reads is cut off at its cap: answers count as records do.
  void aPeerThatNeverReadsIsDropped() {
    enqueueRefreshes(*peer, 4);
    Watch fetcher(watchArguments(QStringLiteral("line"), 600, *peer), runtime->path());
    QCOMPARE(usdOf(fetcher.NextLine()), QStringLiteral("0"));
    const QDir folder(runtime->filePath(QStringLiteral("quotes")));
    QLocalSocket flood;
    flood.connectToServer(
        folder.filePath(folder.entryList({QStringLiteral("*.sock")}, QDir::System).value(0)));
    QVERIFY(flood.waitForConnected(5000));
    flood.setReadBufferSize(1);
    // Enough that even the shortest answer, "taken", comes to twice the cap of 4 MiB.
    const QByteArray requests = QByteArray("{\"refresh\":true}\n").repeated(420'000);
    flood.write(requests);
    QVERIFY(WaitUntil([&] { return flood.state() == QLocalSocket::UnconnectedState; }, 60'000));
    QVERIFY(fetcher.Running());
  }

  // At the peer limit a new watch is told so and fetches on its own, saying so once, instead of
  // attaching and being dropped again and again.
  void theWatchPastThePeerLimitFetchesOnItsOwn() {
    enqueueRefreshes(*peer, 8);
    Watch fetcher(watchArguments(QStringLiteral("line"), 600, *peer), runtime->path());
    QCOMPARE(usdOf(fetcher.NextLine()), QStringLiteral("0"));
    const QDir folder(runtime->filePath(QStringLiteral("quotes")));
    const QString socketPath =
        folder.filePath(folder.entryList({QStringLiteral("*.sock")}, QDir::System).value(0));
    std::vector<std::unique_ptr<QLocalSocket>> idle;
    for (int i = 0; i < 64; ++i) {
      idle.push_back(std::make_unique<QLocalSocket>());
      idle.back()->connectToServer(socketPath);
      QVERIFY(idle.back()->waitForConnected(5000));
    }
    QVERIFY(WaitUntil([&] { return idle.back()->bytesAvailable() > 0; }));
    Watch late(watchArguments(QStringLiteral("line"), 600, *peer), runtime->path());
    QVERIFY(late.NextLine().startsWith("USD "));
    const QByteArray err = late.Errors();
    QVERIFY2(err.count('\n') == 1 && err.contains("serves as many watches as it can"),
             err.constData());
  }

  // --refresh has a deadline: a fetcher that sends records and never answers is told apart
  // from none at all, and the bar's click ends.
  void refreshEndsAgainstAFetcherThatNeverAnswers() {
    enqueueRefreshes(*peer, 2);
    const HeldMeeting meeting(watchArguments(QStringLiteral("line"), 1, *peer), runtime->path());
    QVERIFY(meeting.held);
    ScriptedFetcher fetcher(meeting.socketPath, {});
    QVERIFY(fetcher.listening);
    QTimer records;
    connect(&records, &QTimer::timeout, &fetcher, [&fetcher] {
      const QDateTime now = QDateTime::currentDateTimeUtc();
      fetcher.Send(FetcherMessage(QStringLiteral("7"), now, dueIn(1s)));
    });
    records.start(100);
    const Run click = run(QStringLiteral(QUOTES_BINARY), {QStringLiteral("--refresh")},
                          withRuntimeDir(runtime->path()));
    QCOMPARE(click.exitCode, 1);
    QVERIFY2(click.err.startsWith("quotes: a watch of yours did not answer"),
             click.err.constData());
  }

  // A holder of the lock that cannot listen lets it go: the next watch does not wait on it,
  // and both say why they fetch on their own.
  void aFetcherThatCannotListenLetsTheLockGo() {
    enqueueRefreshes(*peer, 8);
    // A socket's path holds at most 107 bytes.
    QString deep = runtime->path();
    while (deep.size() < 120)
      deep += QStringLiteral("/deeper");
    QVERIFY(QDir().mkpath(deep));
    for (QString folder = deep; folder != runtime->path(); folder = QFileInfo(folder).path())
      QVERIFY(chmod(QFile::encodeName(folder).constData(), 0700) == 0);
    Watch first(watchArguments(QStringLiteral("line"), 600, *peer), deep);
    QVERIFY(first.NextLine().startsWith("USD "));
    Watch second(watchArguments(QStringLiteral("line"), 600, *peer), deep);
    QVERIFY(second.NextLine(10'000).startsWith("USD "));
    for (Watch *watch : {&first, &second}) {
      const QByteArray err = watch->Errors();
      QVERIFY2(err.count('\n') == 1 && err.contains("cannot serve the other watches"),
               err.constData());
    }
  }

  // A takeover keeps the schedule: killed inside a Retry-After hold, the fetcher's successor
  // asks the portal nothing before the hold is over, and its record still carries the last
  // good quotes, marked stale.
  void aTakeoverKeepsTheSchedule() {
    peer->Enqueue(PeerReply::Page(QuotePage("30,5")));
    peer->Enqueue(PeerReply::Page(QuotePage("33,1")));
    for (int i = 0; i < 4; ++i)
      peer->Enqueue(PeerReply::Status("HTTP/1.1 503 Service Unavailable", "Retry-After: 3\r\n"));
    Watch fetcher(watchArguments(QStringLiteral("json"), 1, *peer), runtime->path());
    QVERIFY(recordOf(fetcher.NextLine()).contains(u"fetched_at"));
    Watch second(watchArguments(QStringLiteral("json"), 1, *peer), runtime->path());
    QVERIFY(recordOf(second.NextLine()).contains(u"fetched_at"));
    const QJsonObject held = recordOf(second.NextLine());
    QCOMPARE(held.value(u"stale"), QJsonValue(true));
    fetcher.Signal(SIGKILL);
    const QJsonObject next = recordOf(second.NextLine());
    QCOMPARE(next.value(u"stale"), QJsonValue(true));
    QCOMPARE(next.value(u"usd").toString(), QStringLiteral("30,5"));
    const QDateTime heldAt = QDateTime::fromString(held.value(u"at").toString(), Qt::ISODate);
    const QDateTime nextAt = QDateTime::fromString(next.value(u"at").toString(), Qt::ISODate);
    QVERIFY2(heldAt.secsTo(nextAt) >= 2, qPrintable(nextAt.toString(Qt::ISODate)));
    QCOMPARE(peer->Requests().size(), 4);
  }

  // A peer may ask for a refresh, and ask whether the fetcher is there; anything else, or a
  // request longer than any, lets that peer go, and the fetcher serves on.
  void aPeerThatSendsWhatIsNoRequestIsLetGo_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::newRow("not a request") << QByteArray("{\"refresh\":1}\n");
    QTest::newRow("a line of 300 bytes, no end") << QByteArray(300, 'x');
  }

  void aPeerThatSendsWhatIsNoRequestIsLetGo() {
    QFETCH(QByteArray, request);
    enqueueRefreshes(*peer, 4);
    Watch fetcher(watchArguments(QStringLiteral("line"), 600, *peer), runtime->path());
    QCOMPARE(usdOf(fetcher.NextLine()), QStringLiteral("0"));
    const QDir folder(runtime->filePath(QStringLiteral("quotes")));
    QLocalSocket rogue;
    rogue.connectToServer(
        folder.filePath(folder.entryList({QStringLiteral("*.sock")}, QDir::System).value(0)));
    QVERIFY(rogue.waitForConnected(5000));
    rogue.write(request);
    QVERIFY(WaitUntil([&] { return rogue.state() == QLocalSocket::UnconnectedState; }));
    Watch other(watchArguments(QStringLiteral("line"), 600, *peer), runtime->path());
    QCOMPARE(usdOf(other.NextLine()), QStringLiteral("0"));
    QCOMPARE(other.Errors(), QByteArray());
  }

  // Quotes too long for a message reach the attached watches as an error record saying so.
  void quotesTooLongToShareAreAnErrorToTheAttached() {
    const QByteArray longQuote(1100 * 1024, '7');
    for (int i = 0; i < 4; ++i) {
      peer->Enqueue(PeerReply::Page(QuotePage(longQuote)));
      peer->Enqueue(PeerReply::Page(QuotePage("33,1")));
    }
    Watch fetcher(watchArguments(QStringLiteral("line"), 600, *peer), runtime->path());
    QVERIFY(fetcher.NextLine().startsWith("USD 7777"));
    Watch attached(watchArguments(QStringLiteral("json"), 600, *peer), runtime->path());
    QCOMPARE(recordOf(attached.NextLine()).value(u"error").toString(),
             QStringLiteral("the quotes are too long to share with the other watches"));
  }

  // A lock that is a symbolic link, or a folder that others may enter, is not the watch's own:
  // it fetches on its own and says so once.
  void aLockOrAFolderThatIsNotTheWatchsOwnIsRefused_data() {
    QTest::addColumn<bool>("symlinkedLock");
    QTest::addColumn<QByteArray>("words");
    QTest::newRow("the lock a symbolic link") << true << QByteArray("is not the watch's own lock");
    QTest::newRow("the folder open to others")
        << false << QByteArray("is not a folder of yours alone");
  }

  void aLockOrAFolderThatIsNotTheWatchsOwnIsRefused() {
    QFETCH(bool, symlinkedLock);
    QFETCH(QByteArray, words);
    enqueueRefreshes(*peer, 8);
    const QString folder = runtime->filePath(QStringLiteral("quotes"));
    {
      Watch first(watchArguments(QStringLiteral("line"), 1, *peer), runtime->path());
      QVERIFY(!first.NextLine().isEmpty());
      first.Signal(SIGKILL);
    }
    if (symlinkedLock) {
      // To a file of the user's own inside the folder, which the confinement lets it open: the
      // link alone is what is refused.
      const QString lock =
          QDir(folder).filePath(QDir(folder).entryList({QStringLiteral("*.lock")}).value(0));
      QVERIFY(QFile::remove(lock));
      QFile elsewhere(QDir(folder).filePath(QStringLiteral("elsewhere")));
      QVERIFY(elsewhere.open(QIODevice::WriteOnly));
      elsewhere.close();
      QVERIFY(QFile::link(elsewhere.fileName(), lock));
    } else {
      QVERIFY(chmod(QFile::encodeName(folder).constData(), 0755) == 0);
    }
    Watch watch(watchArguments(QStringLiteral("line"), 1, *peer), runtime->path());
    QVERIFY(watch.NextLine().startsWith("USD "));
    const QByteArray err = watch.Errors();
    QVERIFY2(err.count('\n') == 1 && err.contains(words), err.constData());
  }

  // What is not the watch's own is never trusted and never blocks it: it fetches on its own
  // and says so once.
  void whatIsNotTheWatchsOwnIsNeverTrusted_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("no XDG_RUNTIME_DIR") << QStringLiteral("unset");
    QTest::newRow("a folder of another user's") << QStringLiteral("foreign folder");
    QTest::newRow("a regular file for the socket") << QStringLiteral("file");
    QTest::newRow("another user's socket") << QStringLiteral("foreign socket");
  }

  void whatIsNotTheWatchsOwnIsNeverTrusted() {
    QFETCH(QString, kind);
    const bool asRoot = geteuid() == 0;
    if ((kind == u"foreign folder" || kind == u"foreign socket") && !asRoot)
      QSKIP("needs root, to make a folder or a socket another user's");
    enqueueRefreshes(*peer, 8);
    const QString folder = runtime->filePath(QStringLiteral("quotes"));
    // The lock held, as by a fetcher, so that the watch must look at what stands at the socket.
    const HeldMeeting meeting(watchArguments(QStringLiteral("line"), 1, *peer), runtime->path());
    QVERIFY(meeting.held);
    const QString &socketPath = meeting.socketPath;
    pid_t listener = 0;
    const auto stopListener = qScopeGuard([&listener] {
      if (listener > 0) {
        ::kill(listener, SIGKILL);
        waitpid(listener, nullptr, 0);
      }
    });
    QTemporaryDir writable;
    QString runtimeDir = runtime->path();
    if (kind == u"unset") {
      runtimeDir.clear();
    } else if (kind == u"foreign folder") {
      if (chown(QFile::encodeName(folder).constData(), 65534, 65534) != 0)
        QSKIP("cannot give a folder to another user here");
    } else if (kind == u"file") {
      QFile file(socketPath);
      QVERIFY(file.open(QIODevice::WriteOnly));
    } else {
      // A socket that another user listens on, made where that user may write, put in place.
      QVERIFY(chmod(QFile::encodeName(writable.path()).constData(), 0777) == 0);
      const QByteArray made = QFile::encodeName(writable.filePath(QStringLiteral("s")));
      listener = fork();
      if (listener == 0) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, made.constData(), sizeof address.sun_path - 1);
        const int server = socket(AF_UNIX, SOCK_STREAM, 0);
        if (setgid(65534) != 0 || setuid(65534) != 0 ||
            bind(server, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            listen(server, 8) != 0)
          _exit(1);
        for (;;)
          pause();
      }
      QVERIFY(listener > 0);
      if (!WaitUntil([&] { return QFile::exists(QString::fromLocal8Bit(made)); }, 5000))
        QSKIP("cannot listen as another user here");
      QVERIFY(::rename(made.constData(), QFile::encodeName(socketPath).constData()) == 0);
      // Nor does a click trust it: it asks no watch of another user's, and waits for none.
      const Run click = run(QStringLiteral(QUOTES_BINARY), {QStringLiteral("--refresh")},
                            withRuntimeDir(runtimeDir));
      QCOMPARE(click.exitCode, 1);
      QVERIFY2(click.err.startsWith("quotes: no watch of yours is running"), click.err.constData());
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    if (!runtimeDir.isEmpty())
      environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
    peer->ForgetRequests();
    QProcess watch;
    watch.setProcessEnvironment(environment);
    watch.start(QStringLiteral(QUOTES_BINARY), watchArguments(QStringLiteral("line"), 1, *peer));
    const auto stopWatch = qScopeGuard([&watch] {
      watch.kill();
      watch.waitForFinished();
    });
    QVERIFY(WaitUntil([&] { return watch.canReadLine(); }, 30'000));
    QVERIFY(watch.readLine().startsWith("USD "));
    QVERIFY(!peer->Requests().isEmpty());
    const QByteArray err = watch.readAllStandardError();
    QCOMPARE(err.count('\n'), 1);
    QVERIFY2(err.startsWith("quotes: this watch fetches on its own"), err.constData());
  }

  // The README's waybar module as waybar runs it, through sh -c: the click refreshes, and the
  // module's own process lives on.
  void theReadmesWaybarModuleAsWaybarRunsIt() {
    const QString exec = readmeWaybar(QStringLiteral("exec"));
    const QString click = readmeWaybar(QStringLiteral("on-click"));
    QVERIFY2(exec.startsWith(u"quotes ") && click.startsWith(u"quotes "),
             qPrintable(exec + u' ' + click));
    enqueueRefreshes(*peer, 4);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime->path());
    const QString binary = QStringLiteral(QUOTES_BINARY " ");
    QProcess module;
    module.setProcessEnvironment(environment);
    module.start(QStringLiteral("/bin/sh"),
                 {QStringLiteral("-c"), QString(exec).replace(0, 7, binary) +
                                            QStringLiteral(" --host ") + peer->HostAndPort()});
    const auto stopModule = qScopeGuard([&module] {
      module.kill();
      module.waitForFinished();
    });
    QVERIFY(WaitUntil([&] { return module.canReadLine(); }, 30'000));
    QCOMPARE(recordOf(module.readLine()).value(u"class").toString(), QStringLiteral("ok"));
    const Run clicked =
        run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString(click).replace(0, 7, binary)},
            environment);
    QCOMPARE(clicked.exitCode, 0);
    QVERIFY(WaitUntil([&] { return module.canReadLine(); }, 30'000));
    QVERIFY2(recordOf(module.readLine()).value(u"text").toString().startsWith(u"USD 1 "),
             "the click did not refresh");
    QCOMPARE(module.state(), QProcess::Running);
  }

private:
  std::unique_ptr<QTemporaryDir> runtime;
  std::unique_ptr<ScriptedPeer> peer;
};

QUOTES_SHARDED_TEST_MAIN(TestSharedWatch)
#include "tst_sharedwatch.moc"
