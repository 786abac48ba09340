#include "ProgramSupport.h"

#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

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

// The README's waybar module, its exec and on-click as they stand.
QString readmeWaybar(const QString &key) {
  QFile readme(QStringLiteral(QUOTES_SOURCE_DIR "/README.md"));
  if (!readme.open(QIODevice::ReadOnly))
    return {};
  const QRegularExpression line(QStringLiteral("\"%1\": \"([^\"]*)\"").arg(key));
  return line.match(QString::fromUtf8(readme.readAll())).captured(1);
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
  void aKilledFetcherIsTakenOver_data() {
    QTest::addColumn<bool>("landlock");
    QTest::newRow("confined") << true;
    QTest::newRow("without Landlock") << false;
  }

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
    fetcher.Signal(SIGKILL);
    const QList<int> shown[] = {nextRefreshes(second, 4), nextRefreshes(third, 4)};
    for (const QList<int> &refreshes : shown)
      QVERIFY2(consecutive(refreshes) && refreshes.last() > attachedAt + 1,
               qPrintable(listed(refreshes)));
    QCOMPARE(shown[0].last(), shown[1].last());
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
    const Run click =
        run(QStringLiteral(QUOTES_BINARY), {QStringLiteral("--refresh")}, environment);
    QCOMPARE(click.err, QByteArray());
    QCOMPARE(click.exitCode, 0);
    for (Watch *watch : {&first, &second})
      QCOMPARE(usdOf(watch->NextLine()), QStringLiteral("1"));
    // SIGUSR1 to an attached watch is passed on.
    second.Signal(SIGUSR1);
    for (Watch *watch : {&first, &second})
      QCOMPARE(usdOf(watch->NextLine()), QStringLiteral("2"));
    QCOMPARE(peer->Requests().size(), 6);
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
    // A first watch leaves the meeting's names behind when it is killed.
    {
      Watch first(watchArguments(QStringLiteral("line"), 1, *peer), runtime->path());
      QVERIFY(!first.NextLine().isEmpty());
      first.Signal(SIGKILL);
    }
    const QStringList locks = QDir(folder).entryList({QStringLiteral("*.lock")}, QDir::Files);
    QCOMPARE(locks.size(), 1);
    const QString lockPath = QDir(folder).filePath(locks.first());
    const QString socketPath = lockPath.chopped(5) + QStringLiteral(".sock");
    QFile::remove(socketPath);
    // The lock held, as by a fetcher, so that the watch must look at what stands at the socket.
    const int lock = ::open(QFile::encodeName(lockPath).constData(), O_RDWR);
    QVERIFY(lock >= 0 && flock(lock, LOCK_EX | LOCK_NB) == 0);
    const auto unlock = qScopeGuard([lock] { close(lock); });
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

QTEST_GUILESS_MAIN(TestSharedWatch)
#include "tst_sharedwatch.moc"
