#include "FetcherProcesses.h"
#include "HeadlessSway.h"
#include "ProgramSupport.h"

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

  // Closing the window ends the program, and its fetcher, on Wayland as on X11, however often it
  // is done: Qt 6.4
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
      const qint64 fetcher = OnlyChildOf(window.processId());
      QVERIFY(fetcher != 0);
      QVERIFY(sway.Close(appId));
      // The window may have ended while the close was being asked for.
      QVERIFY2(WaitUntil([&] { return window.state() == QProcess::NotRunning; }, 30'000),
               qPrintable(QStringLiteral("close %1").arg(close)));
      QVERIFY2(window.exitStatus() == QProcess::NormalExit && window.exitCode() == 0,
               qPrintable(QStringLiteral("close %1 ended with %2 (%3): %4")
                              .arg(close)
                              .arg(window.exitCode())
                              .arg(window.exitStatus() == QProcess::NormalExit
                                       ? QStringLiteral("exit")
                                       : QStringLiteral("signal"))
                              .arg(QString::fromLocal8Bit(window.readAllStandardError()))));
      // Its fetcher, and the fetch process with it, ends with it.
      QVERIFY(WaitUntil([&] { return HasEnded(fetcher); }, 30'000));
    }
  }

  // A window on a kernel with neither Landlock nor seccomp runs as before and says so.
  void aWindowLeftUnconfinedSaysSoOnce() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    QProcess window;
    window.setProcessEnvironment(environment);
    window.start(QStringLiteral(QUOTES_WITHOUT_LANDLOCK),
                 {QStringLiteral("--no-seccomp"), QStringLiteral(QUOTES_BINARY),
                  QStringLiteral("-platform"), QStringLiteral("offscreen"),
                  QStringLiteral("--host"), RefusedHostAndPort()});
    QVERIFY(window.waitForStarted());
    QByteArray err;
    QVERIFY(WaitUntil(
        [&] {
          err += window.readAllStandardError();
          return err.contains("going on unconfined\n");
        },
        30'000));
    window.kill();
    window.waitForFinished();
    err += window.readAllStandardError();
    QCOMPARE(err.count("neither Landlock nor seccomp"), 1);
    QVERIFY2(!err.contains("cannot confine"), err.constData());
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
