#include "ConsoleApplication.h"

#include "Messages.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/signalfd.h>
#include <unistd.h>

namespace {
// Owns the signalfd; the notifier that reads it is its child.
class TerminationSignals : public QObject {
public:
  TerminationSignals(int fd, QObject *parent) : QObject(parent), fd(fd) {
    auto *notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &TerminationSignals::onSignal);
  }
  ~TerminationSignals() override { close(fd); }

private:
  void onSignal() {
    signalfd_siginfo info{};
    if (read(fd, &info, sizeof info) == ssize_t(sizeof info))
      QCoreApplication::exit(0);
  }

  const int fd;
};
} // namespace

void TConsoleApplication::ShowException(const QString &message) {
  WriteErrorLine(ErrorReportText(message));
  QCoreApplication::exit(1);
}

void TConsoleApplication::QuitOnTerminationSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  if (sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) {
    qWarning("sigprocmask: %s", std::strerror(errno));
    return;
  }
  const int fd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd < 0) {
    qWarning("signalfd: %s", std::strerror(errno));
    sigprocmask(SIG_UNBLOCK, &signals, nullptr);
    return;
  }
  new TerminationSignals(fd, QCoreApplication::instance());
}
