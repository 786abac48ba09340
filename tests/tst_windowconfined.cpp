#include "FetcherProcesses.h"
#include "HeadlessSway.h"
#include "InstalledCopy.h"
#include "ScriptedPeer.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <csignal>
#include <optional>

#include <sys/syscall.h>

namespace {
// The window of a program under Xvfb, driven as a user drives it with the mouse and the keys
// (xdotool), its boxes read back as a user copies them (the clipboard, read with xclip).
class DrivenWindow {
public:
  DrivenWindow(const VirtualDisplay &display, const QString &program, const QStringList &arguments,
               const QProcessEnvironment &environment, bool landlock)
      : display(display) {
    xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    xclip = QStandardPaths::findExecutable(QStringLiteral("xclip"));
    process.setProcessEnvironment(display.Environment(environment));
    StartProgram(process, program, arguments, landlock);
    shown =
        WaitUntil([&] { return !(id = windowNamed(QStringLiteral("^Form1$"))).isEmpty(); }, 30'000);
  }
  ~DrivenWindow() {
    process.kill();
    process.waitForFinished();
  }

  QString windowNamed(const QString &pattern) const {
    const QByteArray found =
        display
            .Tool(xdotool, {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                            QStringLiteral("--name"), pattern})
            .out.trimmed();
    return QString::fromLatin1(found.split('\n').first());
  }
  bool Click(int x, int y) const {
    return xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), id, QString::number(x),
                QString::number(y), QStringLiteral("click"), QStringLiteral("1")});
  }
  bool Key(const QString &keys) const { return xdo({QStringLiteral("key"), keys}); }
  bool Focus(const QString &window) const { return xdo({QStringLiteral("windowfocus"), window}); }
  bool ClickButton() const { return Click(84, 60); }
  // The text of a box as copying it gives it: clicked, all of it selected and copied.
  QString CopiedBox(int x) const {
    if (!Click(x, 34) || !Key(QStringLiteral("ctrl+a")))
      return {};
    return CopiedText();
  }
  // What Ctrl+C copies from the window that has the focus.
  QString CopiedText() const {
    if (!Key(QStringLiteral("ctrl+c")))
      return {};
    return QString::fromUtf8(display
                                 .Tool(xclip, {QStringLiteral("-o"), QStringLiteral("-selection"),
                                               QStringLiteral("clipboard")})
                                 .out);
  }
  // Waits until a box's copied text matches.
  bool BoxMatches(int x, const QRegularExpression &pattern, QString &copied) const {
    return WaitUntil(
        [&] {
          copied = CopiedBox(x);
          return pattern.match(copied).hasMatch();
        },
        30'000);
  }

  // Waits for the error box, gives it the focus (there is no window manager to give it, as a
  // desktop's would) and waits until its text, as Ctrl+C copies it, contains text.
  bool ErrorBoxSays(QStringView text, QString &copied) const {
    QString box;
    return WaitUntil([&] { return !(box = windowNamed(ErrorBox)).isEmpty(); }, 30'000) &&
           Focus(box) &&
           WaitUntil(
               [&] {
                 copied = CopiedText();
                 return copied.contains(text);
               },
               30'000);
  }
  // Closes the error box with Return, and waits until it is gone.
  bool CloseErrorBox() const {
    return Key(QStringLiteral("Return")) &&
           WaitUntil([&] { return windowNamed(ErrorBox).isEmpty(); }, 30'000);
  }

  bool usable() const { return !xdotool.isEmpty() && !xclip.isEmpty(); }
  bool shown = false;
  QProcess process;

private:
  static inline const QString ErrorBox = QStringLiteral("^Quotes$");

  bool xdo(const QStringList &arguments) const {
    return display.Tool(xdotool, arguments).exitCode == 0;
  }

  const VirtualDisplay &display;
  QString xdotool;
  QString xclip;
  QString id;
};

// The program's window on a display of its own (reached over TCP where asked), with a runtime
// folder of its own, started with the arguments given.
class WindowOnXvfb {
public:
  explicit WindowOnXvfb(const QStringList &arguments, bool overTcp = false) : display(overTcp) {
    if (display.display.isEmpty() || !runtime.isValid())
      return;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    window.emplace(display, QStringLiteral(QUOTES_BINARY), arguments, environment, true);
  }
  // What the test needs that is not here, or null: Xvfb, and to drive the window, xdotool and
  // xclip.
  const char *Missing(bool driven = true) const {
    if (display.display.isEmpty())
      return "needs Xvfb";
    if (driven && window && !window->usable())
      return "needs xdotool and xclip";
    return nullptr;
  }

  const VirtualDisplay display;
  const QTemporaryDir runtime;
  std::optional<DrivenWindow> window;
};

// What the probe finds in the fetch process for a download (0: the one it makes without a
// click): with Landlock, or with the seccomp wall alone, which leaves the ports to Landlock;
// a fetch process has no thread but its own.
QRegularExpression probedAs(bool landlock, int download, int connect = EACCES) {
  return QRegularExpression(
      QStringLiteral("^file=%1 exec=%1 connect=%2 bind=%1 local=%1 threads=0/0 download=%3$")
          .arg(EACCES)
          .arg(landlock ? connect : 0)
          .arg(download));
}

// What the probe preloaded into the window finds once the window's first frame is drawn: no
// internet socket, no file, no program, in every thread.
QRegularExpression windowProbed() {
  return QRegularExpression(
      QStringLiteral("window inet=%1 file=%1 exec=%1 threads=([1-9]\\d*)/\\1\n").arg(EACCES));
}

// Whether every thread of a process is held by a seccomp filter of its own, beyond those it
// was started under.
bool everyThreadWalled(qint64 pid, int startedUnder) {
  const QStringList threads =
      QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString &thread : threads)
    if (StatusField(QStringLiteral("/proc/%1/task/%2/status").arg(pid).arg(thread),
                    "Seccomp_filters")
            .toInt() <= startedUnder)
      return false;
  return !threads.isEmpty();
}

// The window's fetcher and its fetch process, once both are there.
struct Fetchers {
  qint64 fetcher = 0;
  qint64 fetchProcess = 0;
};
Fetchers fetchersOf(qint64 window) {
  Fetchers found;
  WaitUntil(
      [&] {
        found.fetcher = OnlyChildOf(window);
        found.fetchProcess = found.fetcher ? OnlyChildOf(found.fetcher) : 0;
        return found.fetchProcess != 0;
      },
      30'000);
  return found;
}

constexpr int UsdBox = 44;
constexpr int EurBox = 124;
} // namespace

// The window as it runs once its first frame is drawn: confined as the console is, in every
// thread of the process, while everything a user does still works. Under Xvfb, where it and
// xdotool and xclip are installed.
class TestWindowConfined : public QObject {
  Q_OBJECT

private Q_SLOTS:
  // A transport of this build that probes instead of downloading stands in for a parser gone
  // wrong on the portal's first byte: in its thread and in every other one it can make no file,
  // run nothing, connect to no other port and bind none. Without Landlock it could, which shows
  // that the probe would notice. A second click refreshes again.
  void aProbeAtTheFirstByteCanOnlyRead_data() {
    QTest::addColumn<bool>("landlock");
    QTest::addColumn<bool>("proxy"); // a proxy named on the other port, which it may then reach
    QTest::newRow("confined") << true << false;
    QTest::newRow("confined, through a proxy") << true << true;
    QTest::newRow("without Landlock: the seccomp wall") << false << false;
  }
  void aProbeAtTheFirstByteCanOnlyRead() {
    QFETCH(bool, landlock);
    QFETCH(bool, proxy);
    // The fetcher has one thread: Landlock holds it from ABI 1, its ports from ABI 4.
    if (landlock && KernelLandlockAbi() < 4)
      QSKIP("the running kernel's Landlock ABI is below 4: it rules no port");
    const VirtualDisplay display;
    if (display.display.isEmpty())
      QSKIP("needs Xvfb");
    const Installed installed;
    const QTemporaryDir home;
    const QTemporaryDir runtime;
    QTcpServer other;
    QVERIFY(installed.ok && home.isValid() && runtime.isValid() &&
            other.listen(QHostAddress::LocalHost));
    const QString transport = installed.Module("quotes-transport.so");
    QVERIFY(QFile::remove(transport) && QFile::copy(QStringLiteral(QUOTES_PROBE), transport));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    environment.insert(QStringLiteral("QUOTES_PROBE_FOLDER"), home.path());
    environment.insert(QStringLiteral("QUOTES_PROBE_OTHER_PORT"),
                       QString::number(other.serverPort()));
    QStringList arguments{QStringLiteral("--host"), RefusedHostAndPort()};
    if (proxy)
      arguments << QStringLiteral("--proxy")
                << QStringLiteral("http://127.0.0.1:%1").arg(other.serverPort());
    const DrivenWindow window(display, installed.Program(), arguments, environment, landlock);
    if (!window.usable())
      QSKIP("needs xdotool and xclip");
    QVERIFY(window.shown);

    QString copied;
    QVERIFY(window.ClickButton());
    QVERIFY2(window.BoxMatches(UsdBox, probedAs(landlock, 1, proxy ? 0 : EACCES), copied),
             qPrintable(copied));
    QVERIFY(window.ClickButton());
    QVERIFY2(window.BoxMatches(EurBox, QRegularExpression(QStringLiteral("download=4$")), copied),
             qPrintable(copied));
    QVERIFY(!QFileInfo::exists(home.filePath(QStringLiteral("made"))));
  }

  // On Wayland, under sway's headless backend, which gives a test no pointer to click with: the
  // probe, made as the window loads its transport after its first frame, tries a moment later
  // and reports to the portal's port, the one a confined window may reach.
  void aProbeOnWaylandCanOnlyRead() {
    if (KernelLandlockAbi() < 4)
      QSKIP("the running kernel's Landlock ABI is below 4: it rules no port");
    const HeadlessSway sway;
    if (!sway.started)
      QSKIP("sway cannot run here (not installed?)");
    const Installed installed;
    const QTemporaryDir home;
    QTcpServer portal;
    QTcpServer other;
    QVERIFY(installed.ok && home.isValid() && portal.listen(QHostAddress::LocalHost) &&
            other.listen(QHostAddress::LocalHost));
    const QString transport = installed.Module("quotes-transport.so");
    QVERIFY(QFile::remove(transport) && QFile::copy(QStringLiteral(QUOTES_PROBE), transport));
    QProcessEnvironment environment = sway.ClientEnvironment();
    environment.insert(QStringLiteral("QUOTES_PROBE_FOLDER"), home.path());
    environment.insert(QStringLiteral("QUOTES_PROBE_OTHER_PORT"),
                       QString::number(other.serverPort()));
    environment.insert(QStringLiteral("QUOTES_PROBE_REPORT_PORT"),
                       QString::number(portal.serverPort()));
    QProcess window;
    window.setProcessEnvironment(environment);
    window.start(installed.Program(), {QStringLiteral("--host"),
                                       QStringLiteral("127.0.0.1:%1").arg(portal.serverPort())});
    QVERIFY2(portal.waitForNewConnection(30'000), window.readAllStandardError().constData());
    QTcpSocket *report = portal.nextPendingConnection();
    QVERIFY(WaitUntil([&] { return report->canReadLine(); }, 30'000));
    const QString said = QString::fromLatin1(report->readLine().trimmed());
    QVERIFY2(probedAs(true, 0).match(said).hasMatch(), qPrintable(said));
    QVERIFY(!QFileInfo::exists(home.filePath(QStringLiteral("made"))));
    window.kill();
    window.waitForFinished();
  }

  // The window once its first frame is drawn, probed from inside (a preloaded probe, on
  // SIGUSR1): in every thread, no internet socket, no file made (in the user's home), no program
  // run. The seccomp wall holds it on any kernel, without Landlock too. On X11 and on Wayland.
  void theWindowAfterItsFirstFrameCanOnlyShow_data() {
    QTest::addColumn<bool>("wayland");
    QTest::addColumn<bool>("landlock");
    QTest::newRow("X11") << false << true;
    QTest::newRow("X11, without Landlock") << false << false;
    QTest::newRow("Wayland") << true << true;
  }
  void theWindowAfterItsFirstFrameCanOnlyShow() {
    QFETCH(bool, wayland);
    QFETCH(bool, landlock);
    if (QUOTES_SANITIZED)
      QSKIP("a sanitized program takes no preloaded library before its runtime");
    std::optional<VirtualDisplay> display;
    std::optional<HeadlessSway> sway;
    if (wayland)
      sway.emplace();
    else
      display.emplace();
    if (wayland ? !sway->started : display->display.isEmpty())
      QSKIP("needs Xvfb or sway");
    const QTemporaryDir home;
    const QTemporaryDir runtime;
    QVERIFY(home.isValid() && runtime.isValid());
    QProcessEnvironment environment =
        wayland ? sway->ClientEnvironment()
                : display->Environment(QProcessEnvironment::systemEnvironment());
    if (!wayland)
      environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("QUOTES_PROBE_FOLDER"), home.path());
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(QUOTES_WINDOW_PROBE));
    QProcess window;
    window.setProcessEnvironment(environment);
    const QStringList arguments{QStringLiteral("--host"), RefusedHostAndPort()};
    if (landlock)
      window.start(QStringLiteral(QUOTES_BINARY), arguments);
    else
      window.start(QStringLiteral(QUOTES_WITHOUT_LANDLOCK),
                   QStringList{QStringLiteral(QUOTES_BINARY)} + arguments);
    QVERIFY(window.waitForStarted());
    QVERIFY2(
        WaitUntil([&] { return everyThreadWalled(window.processId(), landlock ? 0 : 1); }, 30'000),
        window.readAllStandardError().constData());
    QVERIFY(::kill(pid_t(window.processId()), SIGUSR1) == 0);
    QByteArray said;
    QVERIFY(WaitUntil(
        [&] {
          said += window.readAllStandardError();
          return said.contains("window ") && said.endsWith('\n');
        },
        30'000));
    const QByteArray line = said.mid(said.indexOf("window "));
    QVERIFY2(windowProbed().match(QString::fromLatin1(line)).hasMatch(), line.constData());
    QVERIFY(!QFileInfo::exists(home.filePath(QStringLiteral("made-by-the-window"))));
    QCOMPARE(window.state(), QProcess::Running);
    window.kill();
    window.waitForFinished();
  }

  // The wall comes after the window's first frame, not before: a display reached over TCP (as
  // ssh -X gives one) is opened, and the window is shown on it, walled.
  void aDisplayOverTcpOpensBeforeTheWall() {
    WindowOnXvfb on({QStringLiteral("--host"), RefusedHostAndPort()}, true);
    if (const char *missing = on.Missing())
      QSKIP(missing);
    QVERIFY(on.runtime.isValid());
    DrivenWindow &window = *on.window;
    QVERIFY2(window.shown, window.process.readAllStandardError().constData());
    QVERIFY(WaitUntil([&] { return everyThreadWalled(window.process.processId(), 0); }, 30'000));
  }

  // The window maps no transport and holds one socket of its fetcher's: the channel. The
  // fetcher and its fetch process map no GUI library and hold no socket of the window's, the
  // fetch process not even the channel; each has one thread. The fetch process maps the
  // transport.
  void theFetcherHoldsNothingOfTheWindows() {
    WindowOnXvfb on({QStringLiteral("--host"), RefusedHostAndPort()});
    if (const char *missing = on.Missing(false))
      QSKIP(missing);
    QVERIFY(on.runtime.isValid());
    const DrivenWindow &window = *on.window;
    QVERIFY(window.shown);
    const qint64 windowId = window.process.processId();
    const Fetchers fetchers = fetchersOf(windowId);
    QVERIFY(fetchers.fetchProcess != 0);
    QVERIFY(WaitUntil(
        [&] { return MappedFilesOf(fetchers.fetchProcess).contains("quotes-transport"); }, 30'000));
    QCOMPARE(TransportLibrariesIn(MappedFilesOf(windowId)), QByteArrayList());
    const QList<QByteArray> windowSockets = SocketsOf(windowId);
    for (const qint64 pid : {fetchers.fetcher, fetchers.fetchProcess}) {
      const QByteArray mapped = MappedFilesOf(pid);
      for (const char *library : {"libQt6Gui", "libQt6Widgets", "libxcb", "libwayland", "libdbus"})
        QVERIFY2(!mapped.contains(library), library);
      QCOMPARE(StatusField(QStringLiteral("/proc/%1/status").arg(pid), "Threads"), "1");
      QCOMPARE(StatusField(QStringLiteral("/proc/%1/status").arg(pid), "Seccomp"), "2");
      qsizetype shared = 0;
      for (const QByteArray &socket : SocketsOf(pid))
        shared += windowSockets.count(socket);
      // A pair's ends are two inodes: what the two share is none; the channel is the fetcher's
      // end and the window's.
      QCOMPARE(shared, 0);
    }
    // The window's channel and the fetch process's; the fetch process's others are its own
    // (libcurl's wake-up pair).
    QCOMPARE(SocketsOf(fetchers.fetcher).size(), 2);
  }

  // The fetch process holds the cookies for the window's life: the one set at the first click
  // is sent at the second, as the portal receives it. One killed between two clicks or during one
  // costs that click alone: its box says how it ended, and the next click fetches with another.
  void theFetchProcessKeepsCookiesAndIsReplaced() {
    ScriptedPeer portal;
    WindowOnXvfb on({QStringLiteral("--host"), portal.HostAndPort()});
    if (const char *missing = on.Missing())
      QSKIP(missing);
    QVERIFY(on.runtime.isValid());
    DrivenWindow &window = *on.window;
    QVERIFY(window.shown);
    const auto clickFor = [&](const char *usd, const char *eur, const char *cookie) {
      portal.Enqueue(PeerReply::Page(QuotePage(usd), cookie));
      portal.Enqueue(PeerReply::Page(QuotePage(eur)));
      QString copied;
      return window.ClickButton() &&
             window.BoxMatches(EurBox, QRegularExpression(QLatin1StringView(eur)), copied) &&
             window.BoxMatches(UsdBox, QRegularExpression(QLatin1StringView(usd)), copied);
    };
    QVERIFY(clickFor("30,1", "33,1", "Set-Cookie: sid=abc; Path=/\r\n"));
    QVERIFY(clickFor("30,2", "33,2", ""));
    QCOMPARE(portal.Requests().size(), 4);
    QVERIFY2(portal.Requests()[2].head.contains("\r\nCookie: sid=abc\r\n"),
             portal.Requests()[2].head.constData());

    // Killed between clicks.
    const qint64 windowId = window.process.processId();
    Fetchers fetchers = fetchersOf(windowId);
    QVERIFY(fetchers.fetchProcess != 0 && ParentOf(fetchers.fetchProcess) == fetchers.fetcher &&
            ParentOf(fetchers.fetcher) == windowId);
    QVERIFY(::kill(pid_t(fetchers.fetchProcess), SIGKILL) == 0);
    QVERIFY(WaitUntil([&] { return OnlyChildOf(fetchers.fetcher) == 0; }, 30'000));
    QVERIFY(clickFor("30,3", "33,3", ""));

    // Killed during a click.
    portal.Enqueue({.silent = true});
    QVERIFY(window.ClickButton());
    QVERIFY(WaitUntil([&] { return portal.Requests().size() == 7; }, 30'000));
    fetchers = fetchersOf(windowId);
    QVERIFY(fetchers.fetchProcess != 0 && ParentOf(fetchers.fetchProcess) == fetchers.fetcher);
    QVERIFY(::kill(pid_t(fetchers.fetchProcess), SIGKILL) == 0);
    QString copied;
    QVERIFY2(window.ErrorBoxSays(u"The fetch process ended, killed by SIGKILL; the next click "
                                 u"starts another",
                                 copied),
             qPrintable(copied));
    QVERIFY(window.CloseErrorBox());
    QVERIFY(clickFor("30,4", "33,4", ""));
  }

  // A window that ends, even by a signal that leaves it no time to close its channel, takes its
  // fetcher and the fetch process with it: nothing is left running.
  void nothingIsLeftRunningOnceTheWindowEnds() {
    WindowOnXvfb on({QStringLiteral("--host"), RefusedHostAndPort()});
    if (const char *missing = on.Missing())
      QSKIP(missing);
    QVERIFY(on.runtime.isValid());
    DrivenWindow &window = *on.window;
    QVERIFY(window.shown);
    const Fetchers fetchers = fetchersOf(window.process.processId());
    QVERIFY(fetchers.fetchProcess != 0);
    window.process.terminate();
    QVERIFY(WaitUntil([&] { return window.process.state() == QProcess::NotRunning; }, 30'000));
    QVERIFY(WaitUntil([&] { return HasEnded(fetchers.fetcher) && HasEnded(fetchers.fetchProcess); },
                      30'000));
  }

  // A failure's error box, confined as the window is, gives the hint for its cause, copied as
  // a user copies a box's text (Ctrl+C), and Return closes it; the window goes on.
  void theErrorBoxGivesItsCausesHint_data() {
    QTest::addColumn<bool>("hostGiven"); // --host, the portal's; else none
    QTest::addColumn<bool>("tls");       // whether the portal speaks TLS
    QTest::addColumn<QString>("hint");
    QTest::newRow("no portal set, and nothing at the default")
        << false << false << QStringLiteral("no portal is set: --host, or host= in ~/");
    QTest::newRow("a certificate no CA of the system vouches for")
        << true << true
        << QStringLiteral("a private CA? --cacert FILE or cacert= in the settings file");
  }
  void theErrorBoxGivesItsCausesHint() {
    QFETCH(bool, hostGiven);
    QFETCH(bool, tls);
    QFETCH(QString, hint);
    const VirtualDisplay display;
    if (display.display.isEmpty())
      QSKIP("needs Xvfb");
    const QTemporaryDir runtime;
    const QTemporaryDir home;
    const DemoPortal portal(0, tls ? TlsPortalOptions(certificates()) : QStringList());
    QVERIFY(runtime.isValid() && home.isValid() && !portal.host.isEmpty());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
    const QStringList arguments =
        hostGiven ? QStringList{QStringLiteral("--host"), portal.host} : QStringList();
    DrivenWindow window(display, QStringLiteral(QUOTES_BINARY), arguments, environment, true);
    if (!window.usable())
      QSKIP("needs xdotool and xclip");
    QVERIFY2(window.shown, window.process.readAllStandardError().constData());
    QVERIFY(window.ClickButton());
    QString copied;
    QVERIFY2(window.ErrorBoxSays(hint, copied), qPrintable(copied));
    for (const QString &other :
         {QStringLiteral("no portal is set"), QStringLiteral("a private CA?")})
      QVERIFY2(hint.startsWith(other) || !copied.contains(other), qPrintable(copied));
    QVERIFY(window.CloseErrorBox());
    QCOMPARE(window.process.state(), QProcess::Running);
    const QByteArray err = window.process.readAllStandardError();
    QVERIFY2(!err.contains("confine"), err.constData());
  }
};

QTEST_GUILESS_MAIN(TestWindowConfined)
#include "tst_windowconfined.moc"
