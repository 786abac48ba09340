#include "HeadlessSway.h"
#include "InstalledCopy.h"

#include <QTcpServer>
#include <QTcpSocket>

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

  bool usable() const { return !xdotool.isEmpty() && !xclip.isEmpty(); }
  bool shown = false;
  QProcess process;

private:
  bool xdo(const QStringList &arguments) const {
    return display.Tool(xdotool, arguments).exitCode == 0;
  }

  const VirtualDisplay &display;
  QString xdotool;
  QString xclip;
  QString id;
};

// What the probe finds confined, or not, for a download (0: the one it makes without a click).
QRegularExpression probedAs(bool confined, int download) {
  return QRegularExpression(
      (confined ? QStringLiteral("^file=%1 exec=%1 connect=%1 bind=%1 threads=([1-9]\\d*)/\\1 ")
                      .arg(EACCES)
                : QStringLiteral("^file=0 exec=0 connect=0 bind=0 threads=0/[1-9]\\d* ")) +
      QStringLiteral("download=%1$").arg(download));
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
  void aProbeAtTheFirstByteCanOnlyRead_data() { LandlockRows(); }
  void aProbeAtTheFirstByteCanOnlyRead() {
    QFETCH(bool, landlock);
    // Before ABI 8 a kernel cannot confine the threads a window has by its first frame, and the
    // window runs unconfined rather than half-confined; connections are ruled from ABI 4 on.
    if (landlock && KernelLandlockAbi() < 8)
      QSKIP("the running kernel's Landlock ABI is below 8: the window runs unconfined there");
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
    const DrivenWindow window(display, installed.Program(),
                              {QStringLiteral("--host"), RefusedHostAndPort()}, environment,
                              landlock);
    if (!window.usable())
      QSKIP("needs xdotool and xclip");
    QVERIFY(window.shown);

    QString copied;
    QVERIFY(window.ClickButton());
    QVERIFY2(window.BoxMatches(UsdBox, probedAs(landlock, 1), copied), qPrintable(copied));
    QVERIFY(window.ClickButton());
    QVERIFY2(window.BoxMatches(EurBox, QRegularExpression(QStringLiteral("download=4$")), copied),
             qPrintable(copied));
    QCOMPARE(QFileInfo::exists(home.filePath(QStringLiteral("made"))), !landlock);
  }

  // On Wayland, under sway's headless backend, which gives a test no pointer to click with: the
  // probe, made as the window loads its transport after its first frame, tries a moment later
  // and reports to the portal's port, the one a confined window may reach.
  void aProbeOnWaylandCanOnlyRead() {
    if (KernelLandlockAbi() < 8)
      QSKIP("the running kernel's Landlock ABI is below 8: the window runs unconfined there");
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
    if (KernelLandlockAbi() < 8)
      QSKIP("the running kernel's Landlock ABI is below 8: the window runs unconfined there");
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
    QString box;
    QVERIFY(WaitUntil(
        [&] { return !(box = window.windowNamed(QStringLiteral("^Quotes$"))).isEmpty(); }, 30'000));
    // There is no window manager to give the box the focus, as a desktop's would.
    QVERIFY(window.Focus(box));
    QString copied;
    QVERIFY2(WaitUntil(
                 [&] {
                   copied = window.CopiedText();
                   return copied.contains(hint);
                 },
                 30'000),
             qPrintable(copied));
    for (const QString &other :
         {QStringLiteral("no portal is set"), QStringLiteral("a private CA?")})
      QVERIFY2(hint.startsWith(other) || !copied.contains(other), qPrintable(copied));
    QVERIFY(window.Key(QStringLiteral("Return")));
    QVERIFY(WaitUntil([&] { return window.windowNamed(QStringLiteral("^Quotes$")).isEmpty(); },
                      30'000));
    QCOMPARE(window.process.state(), QProcess::Running);
    const QByteArray err = window.process.readAllStandardError();
    QVERIFY2(!err.contains("confine"), err.constData());
  }
};

QTEST_GUILESS_MAIN(TestWindowConfined)
#include "tst_windowconfined.moc"
