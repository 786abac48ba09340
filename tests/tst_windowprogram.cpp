#include "ProgramSupport.h"

#include <QStandardPaths>

#include <unistd.h>

namespace {
// sway on its headless backend, as a compositor a test can run: as nobody when the test runs as
// root (sway refuses to run as root), with a runtime folder of its own that holds its Wayland
// and IPC sockets.
class HeadlessSway {
public:
  HeadlessSway() {
    const QString sway = QStandardPaths::findExecutable(QStringLiteral("sway"));
    swaymsg = QStandardPaths::findExecutable(QStringLiteral("swaymsg"));
    if (sway.isEmpty() || swaymsg.isEmpty() || !runtime.isValid())
      return;
    const QByteArray folder = QFile::encodeName(runtime.path());
    if (geteuid() == 0 && chown(folder.constData(), 65534, 65534) != 0)
      return;
    QFile config(runtime.filePath(QStringLiteral("config")));
    if (!config.open(QIODevice::WriteOnly) ||
        config.write("output HEADLESS-1 resolution 800x600\n") < 0)
      return;
    config.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    environment.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
    environment.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
    environment.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
    compositor.setProcessEnvironment(environment);
    QStringList command = {sway, QStringLiteral("-c"), config.fileName()};
    if (geteuid() == 0)
      command = QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                            QStringLiteral("--clear-groups")} +
                command;
    compositor.start(geteuid() == 0 ? QStringLiteral("setpriv") : command.takeFirst(), command);
    started =
        compositor.waitForStarted() &&
        WaitUntil([this] { return QFile::exists(display()) && !ipcSocket().isEmpty(); }, 30'000);
  }
  ~HeadlessSway() {
    compositor.terminate();
    if (!compositor.waitForFinished(30'000))
      compositor.kill();
    compositor.waitForFinished();
  }

  bool started = false;

  // The environment of a program that opens its window on this compositor: the display by its
  // path, and a runtime folder of the program's own user.
  QProcessEnvironment ClientEnvironment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), clientRuntime.path());
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), display());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    environment.remove(QStringLiteral("DISPLAY"));
    return environment;
  }
  // How many windows of an application are open.
  int WindowsOf(const QString &appId) const {
    const Run tree = command({QStringLiteral("-t"), QStringLiteral("get_tree")});
    return int(tree.out.count("\"app_id\": \"" + appId.toUtf8() + '"'));
  }
  // Closes every window of an application, as a user does.
  bool Close(const QString &appId) const {
    return command({QStringLiteral("[app_id=\"%1\"] kill").arg(appId)}).exitCode == 0;
  }

private:
  QString display() const { return runtime.filePath(QStringLiteral("wayland-1")); }
  QString ipcSocket() const {
    const QStringList sockets =
        QDir(runtime.path()).entryList({QStringLiteral("sway-ipc.*.sock")}, QDir::System);
    return sockets.isEmpty() ? QString() : runtime.filePath(sockets.first());
  }
  Run command(const QStringList &arguments) const {
    return run(swaymsg, QStringList{QStringLiteral("-s"), ipcSocket()} + arguments,
               QProcessEnvironment::systemEnvironment());
  }

  QTemporaryDir runtime;
  QTemporaryDir clientRuntime;
  QString swaymsg;
  QProcess compositor;
};
} // namespace

// The window as the program opens it: where there is no display, and what it says on stderr.
class TestWindowProgram : public QObject {
  Q_OBJECT

private Q_SLOTS:
  void theWindowWithoutADisplaySaysSo() {
    const Run window = run(QStringLiteral(QUOTES_BINARY), {}, withoutDisplay());
    QCOMPARE(window.exitCode, 1);
    QVERIFY2(window.err.startsWith("quotes: there is no display") &&
                 window.err.contains("--print") && window.err.count('\n') == 1,
             window.err.constData());
    QCOMPARE(window.out, QByteArray());
  }

  // Closing the window ends the program on Wayland as on X11, however often it is done: Qt 6.4
  // tearing its Wayland display down could wait for good on its own event thread, now and then,
  // and more often on a busy machine. Under sway's headless backend, where sway is installed.
  void theWindowEndsWhenClosedOnWayland() {
    const HeadlessSway sway;
    if (!sway.started)
      QSKIP("sway cannot run here (not installed?)");
    const QString appId = QStringLiteral(QUOTES_APP_ID);
    for (int close = 0; close < 20; ++close) {
      QProcess window;
      window.setProcessEnvironment(sway.ClientEnvironment());
      window.start(QStringLiteral(QUOTES_BINARY), {QStringLiteral("--host"), RefusedHostAndPort()});
      QVERIFY(window.waitForStarted());
      QVERIFY2(WaitUntil([&] { return sway.WindowsOf(appId) == 1; }, 30'000),
               window.readAllStandardError().constData());
      QVERIFY(sway.Close(appId));
      // The window may have ended while the close was being asked for.
      QVERIFY2(WaitUntil([&] { return window.state() == QProcess::NotRunning; }, 30'000),
               qPrintable(QStringLiteral("close %1").arg(close)));
      QCOMPARE(window.exitStatus(), QProcess::NormalExit);
      QCOMPARE(window.exitCode(), 0);
    }
  }

  // Qt's own warnings come through the program's one stderr writer.
  void everyLineOnStderrStartsWithTheProgramsName() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR")); // Qt warns of it
    QProcess window;
    window.setProcessEnvironment(environment);
    window.start(QStringLiteral(QUOTES_BINARY),
                 {QStringLiteral("-platform"), QStringLiteral("offscreen"),
                  QStringLiteral("--host"), RefusedHostAndPort()});
    QVERIFY(window.waitForStarted());
    window.setReadChannel(QProcess::StandardError);
    QVERIFY(WaitUntil([&] { return window.canReadLine(); }, 30'000));
    window.kill();
    window.waitForFinished();
    const QByteArray err = window.readAllStandardError();
    QVERIFY2(err.contains("XDG_RUNTIME_DIR"), err.constData());
    for (const QByteArray &line : err.split('\n'))
      QVERIFY2(line.isEmpty() || line.startsWith("quotes: "), line.constData());
  }
};

QTEST_GUILESS_MAIN(TestWindowProgram)
#include "tst_windowprogram.moc"
