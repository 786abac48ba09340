/*
 * Turns POSIX signals into Qt signals through a socket pair, and ends the event loop with code 1
 * after an error report. The handler only sets an atomic flag and writes one byte; the notifier
 * then wakes the loop, where onSignal drains the bytes and emits Terminate or RefreshNow. The pair
 * and the flag belong to the whole process, so one WatchSignals at a time can use them.
 */
#include "ConsoleApplication.h"

#include "Messages.h"
#include "SystemReason.h"
#include "Translations.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

namespace {
// The socket pair's ends: the handler writes to the first, the loop reads the second.
int signalSockets[2] = {-1, -1};
// Kept beside the bytes because a full socket drops a SIGTERM's byte; once set it is never
// cleared.
std::atomic<bool> terminationRequested{false};
constexpr int Signals[] = {SIGINT, SIGTERM, SIGUSR1};

extern "C" void noteSignal(int signal) {
  // The interrupted code may be about to read errno, which write can change.
  const int saved = errno;
  if (signal != SIGUSR1)
    terminationRequested = true;
  const char byte = char(signal);
  // A full socket already holds a byte that wakes the loop.
  [[maybe_unused]] const ssize_t written = ::write(signalSockets[0], &byte, 1);
  errno = saved;
}
} // namespace

void ConsoleApplication::ShowException(const QString &message) {
  WriteErrorLine(ErrorReportText(message));
  QCoreApplication::exit(1);
}

WatchSignals::WatchSignals(QObject *parent) : QObject(parent) {
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, signalSockets) != 0) {
    WriteErrorLine(
        Translations::translate("ConsoleApplication", "cannot watch for signals: socketpair: %1")
            .arg(SystemReason(errno)));
    return;
  }
  auto *notifier = new QSocketNotifier(signalSockets[1], QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, &WatchSignals::onSignal);
  struct sigaction action {};
  action.sa_handler = noteSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : Signals)
    if (sigaction(signal, &action, nullptr) != 0)
      WriteErrorLine(Translations::translate("ConsoleApplication", "cannot watch for %1: %2")
                         .arg(QStringLiteral("SIG") + QString::fromLatin1(sigabbrev_np(signal)),
                              SystemReason(errno)));
}

WatchSignals::~WatchSignals() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  // The handlers go before the sockets, so that none writes to a closed descriptor.
  for (const int signal : Signals)
    sigaction(signal, &action, nullptr); // cannot fail for these signals and this action
  for (int &fd : signalSockets) {
    if (fd >= 0)
      close(fd);
    fd = -1;
  }
}

void WatchSignals::onSignal() {
  char byte = 0;
  bool refresh = false;
  // Emptying the socket merges signals: two SIGUSR1 and a SIGTERM read together emit one Terminate
  // and no RefreshNow.
  while (::read(signalSockets[1], &byte, 1) == 1)
    refresh |= byte == SIGUSR1;
  if (terminationRequested)
    Q_EMIT Terminate();
  else if (refresh)
    Q_EMIT RefreshNow();
}
