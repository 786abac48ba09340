#include "RecordWriter.h"

#include "ErrorReport.h"
#include "Messages.h"
#include "Translations.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include <poll.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <unistd.h>

using Translations::translate;

namespace {
// i3blocks marks a block urgent when its command exits with this code.
constexpr int I3blocksUrgent = 33;
} // namespace

RecordWriter::RecordWriter(QuotesFormat format, std::FILE *out, WatchClock *clock, QObject *parent)
    : QObject(parent), format(format), out(fileno(out)),
      writable(this->out, QSocketNotifier::Write), clock(clock ? clock : new SystemClock(this)) {
  writable.setEnabled(false);
  connect(&writable, &QSocketNotifier::activated, this, &RecordWriter::writeSome);
  connect(this->clock, &WatchClock::Woke, this, &RecordWriter::showStaleAgain);
  // What wakes the loop when the reader has gone: an epoll set that holds stdout for no event
  // at all, which epoll reports only when poll would report an error (a pipe's reader gone) or
  // a hang-up (a socket's, tmux's #()). It ends a watch whose bar has closed at once, not at its
  // next record, and a socket whose reader only shut down its writing (tmux does, for stdin)
  // does not wake it.
  struct stat status {};
  if (fstat(this->out, &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode))) {
    hangUpWatch.Reset(epoll_create1(EPOLL_CLOEXEC));
    epoll_event stdoutGone{.events = 0, .data = {}};
    if (hangUpWatch.Valid() &&
        epoll_ctl(hangUpWatch.get(), EPOLL_CTL_ADD, this->out, &stdoutGone) == 0) {
      hangUp.emplace(hangUpWatch.get(), QSocketNotifier::Read);
      connect(&*hangUp, &QSocketNotifier::activated, this, &RecordWriter::onHangUp);
    }
  }
}

void RecordWriter::Show(const RefreshRecord &record) {
  show(record);
}

void RecordWriter::ShowLast(const RefreshRecord &record) {
  if (show(record))
    doneOnceWritten(record.quotes ? 0 : format == QuotesFormat::I3blocks ? I3blocksUrgent : 1);
}

void RecordWriter::showStaleAgain() {
  if (stale) {
    const RefreshRecord again = *stale; // show() makes the record it shows the stale one anew
    show(again, true);
  }
}

// Plain and line say why on stderr: stdout holds quotes only, or a short line for a bar.
bool RecordWriter::show(const RefreshRecord &record, bool again) {
  // Its ages count to now: a record another watch fetched a while ago included.
  const QDateTime now = clock->Now();
  stale.reset();
  clock->Cancel();
  if (!record.quotes && record.lastGood &&
      (format == QuotesFormat::Line || format == QuotesFormat::Waybar ||
       format == QuotesFormat::I3blocks)) {
    stale = record;
    clock->WakeAfter(UntilTheAgeChanges(record.lastGood->fetchedAt, now));
  }
  if (!again && !record.quotes && (format == QuotesFormat::Plain || format == QuotesFormat::Line))
    WriteErrorLine(record.error);
  if (StandardOutputWasClosed() && out == STDOUT_FILENO)
    return cannotWrite(translate("PrintQuotes", "standard output is closed"));
  return write(RecordOf(format, record, now));
}

// Each record goes out whole, as soon as the stream takes it, so that a status bar shows it
// now; a record not yet taken waits for the stream to become writable, with the loop running.
// A full disk or a closed stdout ends the run: there is nowhere left to say anything. (A pipe
// whose reader has gone ends it with SIGPIPE, as it ends other Unix tools.)
// A record not yet begun is old news once a newer one comes: a bar that reads slowly gets the
// latest, and what waits for it stays one record.
bool RecordWriter::write(const QByteArray &record) {
  next = record;
  return writeSome();
}

// At most PIPE_BUF bytes at a time, and only once the descriptor is writable: a pipe takes
// that many then without blocking.
bool RecordWriter::writeSome() {
  while (!inFlight.isEmpty() || !next.isEmpty()) {
    if (inFlight.isEmpty())
      inFlight = std::exchange(next, {});
    pollfd ready{.fd = out, .events = POLLOUT, .revents = 0};
    if (poll(&ready, 1, 0) == 0) {
      writable.setEnabled(true);
      return true;
    }
    const ssize_t wrote = ::write(out, inFlight.constData(),
                                  std::size_t(std::min<qsizetype>(inFlight.size(), PIPE_BUF)));
    if (wrote >= 0)
      inFlight.remove(0, wrote);
    else if (errno == EAGAIN)
      break;
    else if (errno != EINTR)
      return cannotWrite(QString::fromLocal8Bit(std::strerror(errno)));
  }
  writable.setEnabled(Unwritten() > 0);
  if (Unwritten() == 0 && exitCode)
    done(*exitCode);
  return true;
}

// Nobody reads the records any more: the watch is over, as quietly as SIGPIPE would end it.
void RecordWriter::onHangUp() {
  epoll_event event{};
  if (epoll_wait(hangUpWatch.get(), &event, 1, 0) > 0 && (event.events & (EPOLLERR | EPOLLHUP))) {
    hangUp->setEnabled(false);
    clock->Cancel();
    stale.reset();
    done(0);
  }
}

void RecordWriter::doneOnceWritten(int code) {
  exitCode = code;
  if (Unwritten() == 0)
    done(code);
}

void RecordWriter::done(int code) {
  if (!std::exchange(saidDone, true))
    Q_EMIT Done(code);
}

// There is nowhere left to say anything: the run ends, watch or not.
bool RecordWriter::cannotWrite(const QString &why) {
  WriteErrorLine(ErrorReportText(translate("PrintQuotes", "cannot write the quotes: %1").arg(why)));
  clock->Cancel();
  stale.reset();
  writable.setEnabled(false);
  inFlight.clear();
  next.clear();
  exitCode = 1;
  done(1);
  return false;
}
