#include "TestSupport.h"

#include <QProcess>

#include <csignal>

#include <unistd.h>

namespace {
volatile std::sig_atomic_t signalsHere = 0;
extern "C" void countSignal(int) {
  signalsHere = signalsHere + 1;
}
} // namespace

// How every suite signals and reads the processes it starts: a signal reaches a process the
// test started, or no one, never the test itself, its process group or every process; what is
// read of a process that has ended is nothing, never the test's own.
class TestSupport : public QObject {
  Q_OBJECT

private Q_SLOTS:
  void initTestCase() {
    // A group of its own, so that a signal sent to the caller's group stays here.
    QVERIFY(getpgrp() == getpid() || setpgid(0, 0) == 0);
    struct sigaction action {};
    action.sa_handler = countSignal;
    QVERIFY(sigaction(SIGUSR2, &action, nullptr) == 0);
  }

  void anEndedChildIsNeitherSignalledNorRead_data() {
    QTest::addColumn<bool>("started");
    QTest::newRow("a child that has ended") << true;
    QTest::newRow("a child never started") << false;
  }
  void anEndedChildIsNeitherSignalledNorRead() {
    QFETCH(bool, started);
    QProcess child;
    child.setChildProcessModifier([] { setpgid(0, 0); });
    if (started) {
      child.start(QStringLiteral("/bin/true"));
      QVERIFY(child.waitForFinished(30'000));
    }
    signalsHere = 0;
    QVERIFY(!SignalOwnChild(child, SIGUSR2));
    QVERIFY(!SignalOwnChildsGroup(child, SIGUSR2));
    QCOMPARE(SignalChildrenOf(child, SIGUSR2), 0);
    // What an ended child maps is nothing, not what the test maps.
    QCOMPARE(MappedFilesOf(child.processId()), QByteArray());
    QCOMPARE(ResidentBytes(child.processId()), -1);
    QVERIFY(!MappedFilesOf().isEmpty() && ResidentBytes() > 0);
    // A signal a process sends itself has arrived by the time kill() returns.
    QCOMPARE(int(signalsHere), 0);
  }

  // A tracer's or a shell's child is reached through its parent while both run.
  void aChildsChildIsReachedThroughIt() {
    QProcess shell;
    // "; exit 3" keeps the shell from running sleep in its own place.
    shell.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"), QStringLiteral("sleep 60; exit 3")});
    QVERIFY(shell.waitForStarted(30'000));
    int signalled = 0;
    // Signalled once, as soon as the shell has started sleep.
    QVERIFY(WaitUntil(
        [&] { return signalled > 0 || (signalled = SignalChildrenOf(shell, SIGTERM)) > 0; },
        30'000));
    QCOMPARE(signalled, 1);
    QVERIFY(shell.waitForFinished(30'000));
    QCOMPARE(shell.exitCode(), 3);
    QVERIFY(!SignalOwnChild(shell, SIGTERM));
  }
};

QTEST_GUILESS_MAIN(TestSupport)
#include "tst_support.moc"
