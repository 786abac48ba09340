#include "QuotesPrinter.h"

#include "Translations.h"

#include "ErrorReport.h"
#include "Messages.h"
#include "SystemReason.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

#include <poll.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

using Translations::translate;

namespace {
// i3blocks marks a block urgent when its command exits with this code.
constexpr int I3blocksUrgent = 33;
} // namespace

QuotesPrinter::QuotesPrinter(const PortalToRead &portal, QuotesFormat format, std::FILE *out,
                             const HttpTransport &transport, WatchClock *clock, QObject *parent)
    : QObject(parent), portal(portal), pages(QuotesPagesOn(portal.host)), format(format),
      out(fileno(out)), writable(this->out, QSocketNotifier::Write),
      clock(clock ? clock : new SystemClock(this)) {
  SetQuotesRequestProfile(client);
  client.Transport = transport;
  writable.setEnabled(false);
  connect(&writable, &QSocketNotifier::activated, this, &QuotesPrinter::writeSome);
  connect(this->clock, &WatchClock::Woke, this, &QuotesPrinter::onWoke);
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
      connect(&*hangUp, &QSocketNotifier::activated, this, &QuotesPrinter::onHangUp);
    }
  }
}

// A reader that goes away before the one record is written is told by the write that fails:
// the run ends as a failure then, never with 0 for quotes that went nowhere.
void QuotesPrinter::PrintOnce() {
  printingOnce = true;
  if (hangUp)
    hangUp->setEnabled(false);
  refresh();
}

void QuotesPrinter::Watch(std::chrono::milliseconds interval, const WatchState &from) {
  watching = true;
  schedule.emplace(interval, from.counts);
  lastGood = from.lastGood;
  if (refreshing)
    return; // the refresh under way schedules the next
  // A due time from another watch is data: never further ahead than this schedule could wait.
  const auto due =
      from.nextDue ? std::min(*from.nextDue - clock->SinceBoot(), schedule->LongestWait()) : 0ms;
  if (due <= 0ms)
    return refresh();
  nextDue = clock->SinceBoot() + due;
  wakeWhenNext();
}

void QuotesPrinter::StopWatching() {
  watching = false;
  wakeWhenNext();
}

// The clock wakes the watch for its next refresh or for its stale record's next age, whichever
// comes first.
void QuotesPrinter::onWoke() {
  const std::chrono::milliseconds now = clock->SinceBoot();
  if (watching && !refreshing && nextDue && *nextDue <= now)
    return refresh();
  if (staleAgain && *staleAgain <= now)
    showStaleAgain();
  wakeWhenNext();
}

void QuotesPrinter::wakeWhenNext() {
  std::optional<std::chrono::milliseconds> next;
  if (watching && !refreshing)
    next = nextDue;
  if (staleAgain && (!next || *staleAgain < *next))
    next = staleAgain;
  if (next)
    clock->WakeAfter(std::max(*next - clock->SinceBoot(), 0ms));
  else
    clock->Cancel();
}

void QuotesPrinter::showStaleAgain() {
  if (stale) {
    const RefreshRecord again = *stale; // show() makes the record it shows the stale one anew
    show(again, true);
  }
}

void QuotesPrinter::Show(const RefreshRecord &record) {
  ++refreshes;
  if (show(record))
    wakeWhenNext();
}

bool QuotesPrinter::RefreshNow() {
  if (refreshing || !watching || schedule->Counted().failures > 0)
    return false;
  refresh();
  return true;
}

void QuotesPrinter::refresh() {
  clock->Cancel();
  refreshing = true;
  RefreshQuotes(client, pages, {.usdFound = {}, .done = [this](const QuotesOutcome &outcome) {
                                  refreshed(outcome);
                                }});
}

// A page without its quote is an error here, unlike in the window: a script or a bar must not
// take an empty box for a quote.
void QuotesPrinter::refreshed(const QuotesOutcome &outcome) {
  refreshing = false;
  ++refreshes;
  const std::optional<QString> missing = outcome.MissingQuote();
  RefreshRecord record{
      .host = portal.host, .at = clock->Now(), .quotes = {}, .error = {}, .lastGood = {}};
  if (outcome.error || missing) {
    record.error = outcome.error ? errorText(*outcome.error, outcome.usd.has_value())
                                 : ErrorReportText(*missing);
    record.lastGood = lastGood;
  } else {
    lastGood = FetchedQuotes{outcome.usd->text, outcome.eur->text, record.at};
    record.quotes = lastGood;
  }
  if (!show(record) || (schedule && !watching))
    return;
  if (!schedule) {
    doneOnceWritten(record.quotes ? 0 : format == QuotesFormat::I3blocks ? I3blocksUrgent : 1);
    return;
  }
  const double jitter = QRandomGenerator::global()->generateDouble() * 2 - 1;
  const std::chrono::milliseconds wait =
      schedule->After(outcome.error, missing.has_value(), jitter);
  nextDue = clock->SinceBoot() + wait;
  wakeWhenNext();
  Q_EMIT Refreshed(record, {schedule->Counted(), lastGood, nextDue});
}

// Plain and line say why on stderr: stdout holds quotes only, or a short line for a bar.
bool QuotesPrinter::show(const RefreshRecord &record, bool again) {
  // Its ages count to now: a record another watch fetched a while ago included.
  const QDateTime now = clock->Now();
  stale.reset();
  staleAgain.reset();
  if (!record.quotes && record.lastGood &&
      (format == QuotesFormat::Line || format == QuotesFormat::Waybar ||
       format == QuotesFormat::I3blocks)) {
    stale = record;
    staleAgain = clock->SinceBoot() + UntilTheAgeChanges(record.lastGood->fetchedAt, now);
  }
  if (!again && !record.quotes && (format == QuotesFormat::Plain || format == QuotesFormat::Line))
    WriteErrorLine(record.error);
  const bool written = StandardOutputWasClosed() && out == STDOUT_FILENO
                           ? cannotWrite(translate("PrintQuotes", "standard output is closed"))
                           : write(RecordOf(format, record, now));
  // The refresh's own failure outlives the reader that left: it is said where it can be read.
  if (!written && printingOnce && !record.quotes && format != QuotesFormat::Plain &&
      format != QuotesFormat::Line)
    WriteErrorLine(record.error);
  return written;
}

// Which page failed, and why, with a hint where one leads the user out. A redirect is not
// followed, but a script is told where it points, and, for a portal that has moved to HTTPS on
// the same host, what to give --host.
QString QuotesPrinter::errorText(const HttpError &error, bool euroPage) const {
  // A status line is shown as the portal sent it, whatever its first letter.
  const QString told = ErrorMessage(error, portal.hints);
  const QString why = error.kind == HttpError::Kind::Protocol ? told : PartAfterColon(told);
  const QString message =
      ErrorReportText(euroPage ? translate("PrintQuotes", "the euro page: %1").arg(why)
                               : translate("PrintQuotes", "the dollar page: %1").arg(why));
  if (error.location.isEmpty())
    return message;
  const QUrl usdPage = pages.usd.Url();
  const QUrl target = usdPage.resolved(QUrl(error.location));
  if (usdPage.scheme() == u"http" && target.scheme() == u"https" &&
      target.host() == usdPage.host()) {
    QUrl portal;
    portal.setScheme(QStringLiteral("https"));
    portal.setHost(target.host());
    portal.setPort(target.port());
    return ErrorReportText(translate("PrintQuotes", "%1 It points to %2; use --host %3")
                               .arg(message, error.location, portal.toString()));
  }
  return ErrorReportText(
      translate("PrintQuotes", "%1 It points to %2").arg(message, error.location));
}

// Each record goes out whole, as soon as the stream takes it, so that a status bar shows it
// now; a record not yet taken waits for the stream to become writable, with the loop running.
// A full disk or a closed stdout ends the run: there is nowhere left to say anything. A pipe
// whose reader has gone (EPIPE: the console run takes no SIGPIPE) ends a watch as its hang-up
// does, and fails a one-shot run, whose record went nowhere.
// A record not yet begun is old news once a newer one comes: a bar that reads slowly gets the
// latest, and what waits for it stays one record.
bool QuotesPrinter::write(const QByteArray &record) {
  next = record;
  return writeSome();
}

// At most PIPE_BUF bytes at a time, and only once the descriptor is writable: a pipe takes
// that many then without blocking.
bool QuotesPrinter::writeSome() {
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
    else if (errno == EPIPE && !printingOnce)
      return readerGone();
    else if (errno != EINTR)
      return cannotWrite(SystemReason(errno));
  }
  writable.setEnabled(Unwritten() > 0);
  if (Unwritten() == 0 && exitCode)
    done(*exitCode);
  return true;
}

// Nobody reads the records any more: the watch is over, as quietly as SIGPIPE would end it.
void QuotesPrinter::onHangUp() {
  epoll_event event{};
  if (epoll_wait(hangUpWatch.get(), &event, 1, 0) > 0 && (event.events & (EPOLLERR | EPOLLHUP)))
    readerGone();
}

bool QuotesPrinter::readerGone() {
  if (hangUp)
    hangUp->setEnabled(false);
  writable.setEnabled(false);
  clock->Cancel();
  schedule.reset();
  done(0);
  return false;
}

void QuotesPrinter::doneOnceWritten(int code) {
  exitCode = code;
  if (Unwritten() == 0)
    done(code);
}

void QuotesPrinter::done(int code) {
  if (!std::exchange(saidDone, true))
    Q_EMIT Done(code);
}

// There is nowhere left to say anything: the run ends, watch or not.
bool QuotesPrinter::cannotWrite(const QString &why) {
  WriteErrorLine(ErrorReportText(translate("PrintQuotes", "cannot write the quotes: %1").arg(why)));
  clock->Cancel();
  schedule.reset();
  writable.setEnabled(false);
  inFlight.clear();
  next.clear();
  exitCode = 1;
  done(1);
  return false;
}
