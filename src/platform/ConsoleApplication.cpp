/*
 * Reports errors and handles termination for a run without a window. An exception that leaves an
 * event handler is caught in notify() and, unless a report scope takes it, becomes one escaped
 * line on stderr and exit code 1. SIGINT and SIGTERM arrive as data on a descriptor that the event
 * loop watches, and end the loop with exit code 0.
 */
#include "platform/ConsoleApplication.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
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
    // The descriptor is non-blocking, so a wake-up with nothing to read fails here and the loop
    // goes on.
    if (read(fd, &info, sizeof info) == ssize_t(sizeof info))
      QCoreApplication::exit(0);
  }

  const int fd;
};
} // namespace

QByteArray TerminalSafeText(QStringView text) {
  QByteArray safe;
  safe.reserve(text.size());
  qsizetype plainFrom = 0;
  // Converts each run between control characters whole, so a surrogate pair is never split: "a",
  // newline, "b" gives a\x0ab.
  const auto flushPlain = [&](qsizetype to) {
    safe += text.sliced(plainFrom, to - plainFrom).toUtf8();
  };
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (c >= 0x20 && c != 0x7f && (c < 0x80 || c > 0x9f))
      continue;
    flushPlain(i);
    safe += "\\x" + QByteArray::number(c, 16).rightJustified(2, '0');
    plainFrom = i + 1;
  }
  flushPlain(text.size());
  return safe;
}

bool TConsoleApplication::notify(QObject *receiver, QEvent *event) {
  try {
    return QCoreApplication::notify(receiver, event);
  } catch (...) {
    ReportException(std::current_exception());
  }
  return false;
}

void WriteErrorLine(const QString &message) {
  std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()),
               TerminalSafeText(ErrorReportText(message)).constData());
}

void TConsoleApplication::ShowException(const QString &message) {
  WriteErrorLine(message);
  QCoreApplication::exit(1);
}

void TConsoleApplication::QuitOnTerminationSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocking comes first: an unblocked signal would still take its default action and kill the
  // process instead of waiting in the descriptor.
  if (sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) {
    qWarning("sigprocmask: %s", std::strerror(errno));
    return;
  }
  const int fd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd < 0) {
    qWarning("signalfd: %s", std::strerror(errno));
    // Without a descriptor to read them, blocked signals would leave Ctrl+C without effect.
    sigprocmask(SIG_UNBLOCK, &signals, nullptr);
    return;
  }
  new TerminationSignals(fd, QCoreApplication::instance());
}
