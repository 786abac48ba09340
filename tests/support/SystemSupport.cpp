#include "SystemSupport.h"

#include <QFile>

#include <csignal>
#include <ctime>

#include <sys/syscall.h>
#include <unistd.h>

int KernelLandlockAbi() {
  const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, 1U);
  return abi < 0 ? 0 : int(abi);
}

qint64 ResidentBytes(qint64 pid) {
  if (pid <= 0)
    return -1;
  QFile statm(QStringLiteral("/proc/%1/statm").arg(pid));
  if (!statm.open(QIODevice::ReadOnly))
    return -1;
  bool read = false;
  const qint64 pages = statm.readAll().split(' ').value(1).toLongLong(&read);
  return read ? pages * sysconf(_SC_PAGESIZE) : -1;
}

std::chrono::milliseconds SinceBoot() {
  timespec now{};
  if (clock_gettime(CLOCK_BOOTTIME, &now) != 0)
    qFatal("the kernel has no clock since boot");
  return std::chrono::seconds(now.tv_sec) + std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::nanoseconds(now.tv_nsec));
}

namespace {
// The id of a process the test started, while it is the test's: QProcess reaps it only when it
// leaves the running state, so until then no other process can be given that id.
pid_t ownChild(const QProcess &child) {
  const qint64 pid = child.processId();
  return child.state() == QProcess::Running && pid > 0 ? pid_t(pid) : 0;
}

// The parent the kernel gives a process id now; 0 when there is none.
pid_t parentOf(pid_t pid) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly))
    return 0;
  for (const QByteArray &line : status.readAll().split('\n'))
    if (line.startsWith("PPid:"))
      return pid_t(line.mid(5).trimmed().toInt());
  return 0;
}
} // namespace

bool SignalOwnChild(const QProcess &child, int signal) {
  const pid_t pid = ownChild(child);
  return pid > 0 && ::kill(pid, signal) == 0;
}

bool SignalOwnChildsGroup(const QProcess &leader, int signal) {
  const pid_t pid = ownChild(leader);
  return pid > 0 && getpgid(pid) == pid && ::kill(-pid, signal) == 0;
}

int SignalChildrenOf(const QProcess &parent, int signal) {
  const pid_t parentId = ownChild(parent);
  if (parentId <= 0)
    return 0;
  QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(parentId));
  if (!children.open(QIODevice::ReadOnly))
    return 0;
  int signalled = 0;
  for (const QByteArray &word : children.readAll().split(' ')) {
    bool number = false;
    const int pid = word.trimmed().toInt(&number);
    if (!number || pid <= 0)
      continue;
    // The descriptor holds the process that has this id now. If that is the parent's child, the
    // signal reaches it; if the child ends and its id passes to another process meanwhile, the
    // signal reaches no one.
    // Through syscall(): glibc 2.36's <sys/pidfd.h> declares its wrappers without C linkage.
    const int process = int(syscall(SYS_pidfd_open, pid, 0U));
    if (process < 0)
      continue;
    if (parentOf(pid) == parentId && ownChild(parent) == parentId &&
        syscall(SYS_pidfd_send_signal, process, signal, nullptr, 0U) == 0)
      ++signalled;
    close(process);
  }
  return signalled;
}
