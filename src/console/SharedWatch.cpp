#include "SharedWatch.h"

#include "Messages.h"
#include "Translations.h"
#include "WatchMessages.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

using Translations::translate;

namespace {
// How long an attached watch tries to reach a fetcher that is coming up or going, before it
// fetches on its own.
constexpr int AttachAttempts = 40;
constexpr auto AttachRetry = 50ms;
// How late a record may be before the fetcher is asked whether it is there, and how long it
// has to answer. A fetcher sends the latest record to every watch that attaches, at once.
constexpr auto RecordGrace = 5s;
constexpr auto AnswerWait = 3s;

// Said once, when a watch goes on without sharing.
void sayAlone(const QString &why) {
  WriteErrorLine(
      translate("SharedWatch", "this watch fetches on its own, shared with no other: %1").arg(why));
}
} // namespace

SharedWatch::SharedWatch(QuotesPrinter &printer, std::chrono::milliseconds interval,
                         const PortalToRead &portal, const HttpTransport &transport,
                         QObject *parent)
    : QObject(parent), printer(printer), interval(interval), portal(portal),
      key(WatchKey(portal.host, transport, interval)), server([this] { return answerRefresh(); }) {
  retry.setSingleShot(true);
  retry.setInterval(AttachRetry);
  connect(&retry, &QTimer::timeout, this, &SharedWatch::attach);
  overdue.setSingleShot(true);
  connect(&overdue, &QTimer::timeout, this, &SharedWatch::onRecordOverdue);
  connect(&printer, &QuotesPrinter::Refreshed, this, &SharedWatch::onRefreshed);
}

// The socket goes with the server that made it; the lock, with its descriptor.
SharedWatch::~SharedWatch() {
  if (fetcher)
    fetcher->disconnect(this);
}

void SharedWatch::Start(const MeetingPlace &place) {
  if (place.folder.isEmpty())
    return fetchAlone(place.why);
  const QDir folder(place.folder);
  socketPath = folder.filePath(QString::fromLatin1(key + ".sock"));
  const QByteArray lockPath =
      QFile::encodeName(folder.filePath(QString::fromLatin1(key + ".lock")));
  lock.Reset(
      ::open(lockPath.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  struct stat status {};
  if (!lock.Valid() || fstat(lock.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_uid != getuid())
    return fetchAlone(translate("SharedWatch", "%1 is not the watch's own lock")
                          .arg(QString::fromLocal8Bit(lockPath)));
  if (!tryToFetch())
    attach();
}

// Between two fetchers, while it attaches, there is nothing to refresh yet.
void SharedWatch::RefreshNow() {
  if (role == Role::Attached)
    fetcher->write(RefreshRequest);
  else if (role != Role::Looking)
    printer.RefreshNow();
}

void SharedWatch::fetch() {
  printer.Watch(interval, fetcherState.value_or(WatchState{}));
}

// Fetches, without sharing: as before there was any.
void SharedWatch::fetchAlone(const QString &why) {
  role = Role::Alone;
  overdue.stop();
  sayAlone(why);
  fetch();
}

// The lock's holder fetches: a socket left by a fetcher that was killed is its to remove. Only
// EWOULDBLOCK means that another holds it; any other failure, and this one fetches alone. A
// holder that cannot serve lets the lock go, so that the next watch does not wait on it.
bool SharedWatch::tryToFetch() {
  if (flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EWOULDBLOCK)
      return false;
    fetchAlone(QStringLiteral("flock %1: %2")
                   .arg(socketPath.chopped(5) + QStringLiteral(".lock"),
                        QString::fromLocal8Bit(std::strerror(error))));
    return true;
  }
  if (!server.Listen(socketPath)) {
    const QString why = server.ErrorString();
    lock.Reset();
    fetchAlone(
        translate("SharedWatch", "cannot serve the other watches at %1: %2").arg(socketPath, why));
    return true;
  }
  // A watch that stood in for a stopped fetcher goes on with its own schedule.
  if (role != Role::StandingIn)
    fetch();
  role = Role::Serving;
  overdue.stop();
  return true;
}

void SharedWatch::attach() {
  if (tryToFetch())
    return;
  if (++attempts > AttachAttempts)
    return fetchAlone(translate("SharedWatch", "no fetcher answers at %1").arg(socketPath));
  delete fetcher;
  fetcher = new QLocalSocket(this);
  connect(fetcher, &QLocalSocket::connected, this, &SharedWatch::onAttached);
  connect(fetcher, &QLocalSocket::errorOccurred, this, &SharedWatch::onAttachFailed);
  fetcher->connectToServer(socketPath);
}

void SharedWatch::onAttached() {
  if (!SameUser(*fetcher, user)) {
    fetcher->abort();
    return fetchAlone(translate("SharedWatch", "%1 is another user's").arg(socketPath));
  }
  if (role != Role::StandingIn)
    role = Role::Attached;
  recordSinceAttached = false;
  connect(fetcher, &QLocalSocket::readyRead, this, &SharedWatch::onFetcherMessage);
  connect(fetcher, &QLocalSocket::disconnected, this, &SharedWatch::onFetcherGone);
  expectRecord(0ms);
}

// A record is due within the wait: past it, and a grace, the fetcher is asked.
void SharedWatch::expectRecord(std::chrono::milliseconds within) {
  asked = false;
  overdue.start(std::min(within, RefreshSchedule(interval).LongestWait()) + RecordGrace);
}

// No record in time: the fetcher is asked whether it is there; no answer, and this watch
// stands in for it. One that stands in already waits for the answer as long as it takes.
void SharedWatch::onRecordOverdue() {
  if (!asked) {
    asked = true;
    fetcher->write(AreYouThere);
    overdue.start(AnswerWait);
    return;
  }
  if (role != Role::Attached)
    return;
  role = Role::StandingIn;
  WriteErrorLine(translate("SharedWatch", "the fetcher at %1 does not answer; this watch fetches "
                                          "on its own until it does")
                     .arg(socketPath));
  fetch();
}

// Not there yet, or just gone: try again shortly.
void SharedWatch::onAttachFailed() {
  if ((role == Role::Looking || role == Role::StandingIn) && sender() == fetcher)
    retry.start();
}

void SharedWatch::onFetcherMessage() {
  while (fetcher->canReadLine()) {
    const QByteArray line = fetcher->readLine(MaxWatchMessage + 1);
    if (line == PeersFull)
      return leaveFetcher(
          translate("SharedWatch", "the fetcher at %1 serves as many watches as it can (%2)")
              .arg(socketPath, QString::number(WatchServer::MaxPeers)));
    // The answer to a SIGUSR1 passed on, one for each however many came in a row.
    if (IsRefreshAnswer(line, printer.SinceBoot() + RefreshSchedule(interval).LongestWait()))
      continue;
    if (line == HereIAm) { // there, and busy: its record comes later
      if (role == Role::Attached)
        expectRecord(interval);
      continue;
    }
    const std::optional<WatchMessage> message =
        RecordFrom(line, portal.host, printer.Now(), printer.SinceBoot(),
                   RefreshSchedule(interval).LongestWait());
    if (!message)
      return leaveFetcher(
          translate("SharedWatch", "what answers at %1 sends no records").arg(socketPath));
    // A reconnection counts as one only once a record came through it.
    attempts = 0;
    drops = 0;
    recordSinceAttached = true;
    fetcherState = message->state;
    // The fetcher answers again: its records are this watch's again.
    if (role == Role::StandingIn) {
      printer.StopWatching();
      role = Role::Attached;
    }
    expectRecord(
        std::chrono::milliseconds(std::max(*message->state.nextDue - printer.SinceBoot(), 0ms)));
    // Kept for the watches that attach here, should this one take over.
    server.Keep(line);
    // The latest record again, from a fetcher that took over and kept it: shown already.
    if (line == lastShown)
      continue;
    lastShown = line;
    printer.Show(message->record);
  }
  if (fetcher->bytesAvailable() > MaxWatchMessage)
    leaveFetcher(translate("SharedWatch", "what answers at %1 sends no records").arg(socketPath));
}

// A fetcher that sends what is not a record is no fetcher to wait for, nor to take over from.
void SharedWatch::leaveFetcher(const QString &why) {
  fetcher->disconnect(this);
  fetcher->abort();
  fetcher->deleteLater();
  fetcher = nullptr;
  fetchAlone(why);
}

// The fetcher has gone: one of the attached takes over where its schedule stood, the others
// attach to that one. One that let this watch go before a record came is tried again later and
// later, never in a loop.
void SharedWatch::onFetcherGone() {
  overdue.stop();
  if (role == Role::Attached)
    role = Role::Looking;
  fetcher->disconnect(this);
  fetcher->deleteLater();
  fetcher = nullptr;
  if (recordSinceAttached)
    return attach();
  retry.start(std::min<std::chrono::milliseconds>(AttachRetry * (1 << std::min(drops++, 6)), 2s));
}

// A refresh asked by a watch: one under way takes it in; the schedule decides whether another
// starts, and the answer says so, or when it will.
QByteArray SharedWatch::answerRefresh() {
  return printer.Refreshing() || printer.RefreshNow() ? RefreshTaken
                                                      : HeldOffAnswer(printer.NextDue());
}

// Each refresh of this watch's own is the others' too; a server that Qt closed on a failed
// accept listens again while this one holds the lock, since no other can serve, or lets the lock
// go to one that can.
void SharedWatch::onRefreshed(const RefreshRecord &record, const WatchState &state) {
  server.Send(record, state);
  if (role == Role::Serving && !server.KeepListening()) {
    lock.Reset();
    role = Role::Alone;
    sayAlone(translate("SharedWatch", "cannot serve the other watches at %1: %2")
                 .arg(socketPath, server.ErrorString()));
  }
}
