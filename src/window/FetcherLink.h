#pragma once

#include "Descriptor.h"
#include "QuotesFetch.h"

#include <QByteArray>
#include <QSocketNotifier>
#include <QString>

#include <optional>

#include <sys/types.h>

// The window's end of its fetcher's channel. Nothing that comes over it is trusted: it is read
// as the loop finds it readable, a bounded amount at a time, each line checked; a line that is
// no message the fetcher could have sent, one too long or one out of turn ends that refresh in
// an error and has the fetcher end the process that sent it. A fetch process that ends during
// a refresh ends it with how it ended; the next refresh has the fetcher start another. Where
// the fetcher itself has ended, a refresh says so and how, and that only a restart fetches
// again: the window starts no process of its own.
class FetcherLink : public QuotesFetch {
public:
  // The channel (non-blocking) and the fetcher's process id and pidfd, as split off at start;
  // or why it could not be, for each refresh to say.
  FetcherLink(Descriptor channel, pid_t pid, Descriptor exit, QString startError = {},
              QObject *parent = nullptr);

  void Refresh(QuotesRefresh refresh) override;

private:
  enum class State {
    Idle,       // no refresh asked
    Refreshing, // asked, the outcome yet to come
  };

  void onReadable();
  void onFetcherEnded();
  void take(const QByteArray &line);
  void disbelieve();
  void finish(QuotesOutcome outcome);
  void fail(const QString &message);
  void closed();
  QString fetcherEnd() const;

  Descriptor channel;
  const pid_t pid;
  Descriptor exit;
  const QString startError;
  std::optional<QSocketNotifier> readable;
  std::optional<QSocketNotifier> exited;
  QByteArray unread;
  State state = State::Idle;
  QuotesRefresh steps;
  bool usdSeen = false;
  // A process's words are no longer believed: what comes is let go until the fetcher says that
  // it has ended.
  bool awaitingEnd = false;
  bool gone = false;                // the channel has closed
  std::optional<int> fetcherStatus; // once the fetcher has ended, as waitpid gives it
};
