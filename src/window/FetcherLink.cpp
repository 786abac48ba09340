/*
 * Asks the fetcher for quotes over a socket and turns the lines that come back into callbacks of
 * the refresh in progress. Refresh() sends the request and returns; onReadable() gathers bytes and
 * cuts them into lines, and take() judges each by the current state: it reports the dollar quote,
 * ends the refresh or gives up on the sender. A refresh ends through finish(), a failed one by way
 * of fail(). The channel's closing and the process's end are separate events, which closed() and
 * onFetcherEnded() bring together through gone and fetcherStatus.
 */
#include "FetcherLink.h"

#include "FetcherMessages.h"
#include "Translations.h"

#include <QTimer>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using Translations::translate;

namespace {
// How much one turn of the loop reads: a flood cannot keep the window from its other work.
constexpr qsizetype ReadPerTurn = 256 * 1024;

// A fetcher that has gone must not end the window with SIGPIPE.
ssize_t sendRequest(int channel, const QByteArray &request) {
  return ::send(channel, request.constData(), std::size_t(request.size()), MSG_NOSIGNAL);
}

QString signalName(int signal) {
  // For signal 9 this gives "KILL", so "SIGKILL"; a number without a name yields null and is shown
  // as digits.
  if (const char *abbreviation = sigabbrev_np(signal))
    return QStringLiteral("SIG") + QLatin1StringView(abbreviation);
  return QString::number(signal);
}

// How a process ended, in words for after "ended, ".
QString howItEnded(bool bySignal, int code) {
  return bySignal ? translate("FetcherLink", "killed by %1").arg(signalName(code))
                  : translate("FetcherLink", "with exit status %1").arg(code);
}
} // namespace

FetcherLink::FetcherLink(Descriptor channel, pid_t pid, Descriptor exit, QString startError,
                         QObject *parent)
    : QuotesFetch(parent), channel(std::move(channel)), pid(pid), exit(std::move(exit)),
      startError(std::move(startError)) {
  // The parameter of the same name has been moved from, so this-> is needed to reach the member.
  if (this->channel.Valid()) {
    readable.emplace(this->channel.get(), QSocketNotifier::Read);
    connect(&*readable, &QSocketNotifier::activated, this, &FetcherLink::onReadable);
  } else {
    gone = true;
  }
  if (this->exit.Valid()) {
    exited.emplace(this->exit.get(), QSocketNotifier::Read);
    connect(&*exited, &QSocketNotifier::activated, this, &FetcherLink::onFetcherEnded);
  }
}

void FetcherLink::Refresh(QuotesRefresh refresh) {
  if (state == State::Refreshing)
    return;
  state = State::Refreshing;
  steps = std::move(refresh);
  usdSeen = false;
  if (gone) {
    // Said from the loop, as any outcome is.
    QTimer::singleShot(0, this, [this] {
      if (!startError.isEmpty())
        fail(translate("FetcherLink", "cannot start the window's fetcher: %1; restart quotes to "
                                      "fetch the quotes")
                 .arg(startError));
      else
        fail(fetcherEnd());
    });
    return;
  }
  const ssize_t written = sendRequest(channel.get(), FetchRequest);
  // A short write counts as a refusal just as -1 does, since part of a request is no request.
  if (written != FetchRequest.size())
    QTimer::singleShot(0, this, [this] {
      fail(translate("FetcherLink", "the window's fetcher takes no request; restart quotes to "
                                    "fetch the quotes"));
    });
}

void FetcherLink::onReadable() {
  std::array<char, 64 * 1024> buffer{};
  // What is left unread after this budget makes the notifier fire again on the next turn.
  for (qsizetype taken = 0; taken < ReadPerTurn;) {
    const ssize_t got = ::read(channel.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0 && errno == EAGAIN)
      return;
    if (got <= 0) {
      closed();
      return;
    }
    taken += got;
    unread.append(buffer.data(), got);
    qsizetype start = 0;
    // With "a\nbc\nde" unread, this takes "a\n" and "bc\n" and leaves start at 5, so "de" waits
    // for its line end.
    for (qsizetype end; (end = unread.indexOf('\n', start)) >= 0; start = end + 1)
      take(unread.sliced(start, end + 1 - start));
    unread.remove(0, start);
    // Only an unfinished line is left here, so this bounds what is held in memory. The tail of a
    // dropped line is let go too, as awaitingEnd is then set.
    if (unread.size() > MaxFetcherMessage) {
      unread.clear();
      if (!awaitingEnd)
        disbelieve();
    }
  }
}

void FetcherLink::take(const QByteArray &line) {
  std::optional<FetcherMessage> message = ParseFetcherMessage(line);
  if (awaitingEnd) {
    // The end notice is itself swallowed: the refresh it would fail was already ended by
    // disbelieve().
    if (message && std::holds_alternative<FetchEnded>(*message))
      awaitingEnd = false;
    return;
  }
  if (!message) {
    disbelieve();
    return;
  }
  if (const auto *ended = std::get_if<FetchEnded>(&*message)) {
    // Between refreshes, nothing is lost: the next one has the fetcher start another process.
    if (state == State::Refreshing)
      fail(translate("FetcherLink", "the fetch process ended, %1; the next click starts another")
               .arg(howItEnded(ended->bySignal, ended->code)));
    return;
  }
  if (state != State::Refreshing) {
    disbelieve();
    return;
  }
  if (auto *usd = std::get_if<UsdFound>(&*message)) {
    if (usdSeen) {
      disbelieve();
      return;
    }
    usdSeen = true;
    if (steps.usdFound)
      steps.usdFound(usd->usd);
    return;
  }
  finish(std::move(std::get<RefreshDone>(*message).outcome));
}

// The process has the fetcher end it; its words until then are let go.
void FetcherLink::disbelieve() {
  // The flag and the stop request come before fail(), whose callback may ask for a new refresh at
  // once: that request must follow the stop on the channel.
  awaitingEnd = true;
  if (sendRequest(channel.get(), StopRequest) != StopRequest.size())
    gone = true;
  if (state == State::Refreshing)
    fail(translate("FetcherLink", "the fetch process sent what no fetch process sends, and was "
                                  "ended; the next click starts another"));
}

void FetcherLink::finish(QuotesOutcome outcome) {
  // Back to idle, with the steps moved out, before the callback runs, so that it can start another
  // refresh without being turned away or having its steps overwritten.
  state = State::Idle;
  QuotesRefresh finished = std::exchange(steps, {});
  if (finished.done)
    finished.done(outcome);
}

void FetcherLink::fail(const QString &message) {
  finish({.usd = std::nullopt, .eur = std::nullopt, .error = HttpError::Transport(message)});
}

void FetcherLink::closed() {
  gone = true;
  // The notifier goes before the descriptor it watches is closed.
  readable.reset();
  channel.Reset();
  // How the fetcher ended is known once the kernel says it has; the channel closes a moment
  // before.
  if (state == State::Refreshing && (fetcherStatus || !exited))
    fail(fetcherEnd());
}

void FetcherLink::onFetcherEnded() {
  exited.reset();
  int status = 0;
  // WNOHANG keeps the loop from blocking; if the status cannot be had, fetcherEnd() falls back to
  // its general words.
  if (waitpid(pid, &status, WNOHANG) == pid)
    fetcherStatus = status;
  if (gone && state == State::Refreshing)
    fail(fetcherEnd());
}

QString FetcherLink::fetcherEnd() const {
  if (!fetcherStatus)
    return translate("FetcherLink", "the window's fetcher has ended; the window starts no "
                                    "program, so restart quotes to fetch the quotes");
  const bool bySignal = WIFSIGNALED(*fetcherStatus);
  return translate("FetcherLink", "the window's fetcher ended, %1; the window starts no program, "
                                  "so restart quotes to fetch the quotes")
      .arg(howItEnded(bySignal, bySignal ? WTERMSIG(*fetcherStatus) : WEXITSTATUS(*fetcherStatus)));
}
