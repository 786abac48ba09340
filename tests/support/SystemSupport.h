#pragma once

// What the suites ask the kernel: its Landlock ABI, a process's resident memory, the clock
// since boot, and signals that reach only the processes a test started.
#include <QCoreApplication>
#include <QProcess>

#include <chrono>

// The running kernel's Landlock ABI, as the program asks it; 0 without Landlock.
int KernelLandlockAbi();

// The resident memory of a process, this one unless another is named; -1 when it cannot be read
// (a process that has ended, or no process at all).
qint64 ResidentBytes(qint64 pid = QCoreApplication::applicationPid());

// The clock that counts the machine's sleep, which the program's due times are on.
std::chrono::milliseconds SinceBoot();

// A signal to a process the test started and has not yet reaped, so that its id is still its
// own: never to 0 or to a negative id, which would reach the test's process group or every
// process it may signal. Whether it was sent.
bool SignalOwnChild(const QProcess &child, int signal);
// The same signal to every process of the group that such a child leads.
bool SignalOwnChildsGroup(const QProcess &leader, int signal);
// A signal to each process that such a child has started (a tracer's program, a shell's
// command), checked through a pidfd to be that child's own before it is sent. How many got it.
int SignalChildrenOf(const QProcess &parent, int signal);
