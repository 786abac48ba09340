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

// Said once, when a watch goes on without sharing.
void sayAlone(const QString &why) {
  WriteErrorLine(
      translate("SharedWatch", "this watch fetches on its own, shared with no other: %1").arg(why));
}
} // namespace

SharedWatch::SharedWatch(Refresher &refresher, RecordWriter &writer,
                         std::chrono::milliseconds interval, const PortalToRead &portal,
                         const HttpTransport &transport, QObject *parent)
    : QObject(parent), refresher(refresher), writer(writer), interval(interval), portal(portal),
      key(WatchKey(portal.host, transport, interval, Translations::Language())),
      server([this] { return answerRefresh(); }), client(refresher.Clock(), portal.host, interval) {
  retry.setSingleShot(true);
  retry.setInterval(AttachRetry);
  connect(&retry, &QTimer::timeout, this, &SharedWatch::attach);
  connect(&client, &WatchClient::Attached, this, &SharedWatch::onAttached);
  connect(&client, &WatchClient::Unreachable, this, &SharedWatch::onUnreachable);
  connect(&client, &WatchClient::Record, this, &SharedWatch::onRecord);
  connect(&client, &WatchClient::Busy, this, &SharedWatch::onBusy);
  connect(&client, &WatchClient::Silent, this, &SharedWatch::onSilent);
  connect(&client, &WatchClient::Gone, this, &SharedWatch::onFetcherGone);
  // A fetcher that sends what is not a record is no fetcher to wait for, nor to take over from.
  connect(&client, &WatchClient::Refused, this, &SharedWatch::fetchAlone);
  connect(&refresher, &Refresher::Refreshed, this, &SharedWatch::onRefreshed);
}

// The socket goes with the server that made it; the lock, with its descriptor.
SharedWatch::~SharedWatch() {
  client.disconnect(this);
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
    client.AskToRefresh();
  else if (role != Role::Looking)
    refresher.RefreshNow();
}

void SharedWatch::fetch() {
  refresher.Watch(interval, fetcherState.value_or(WatchState{}));
}

// Fetches, without sharing: as before there was any.
void SharedWatch::fetchAlone(const QString &why) {
  role = Role::Alone;
  client.StopExpecting();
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
    fetchAlone(translate("SharedWatch", "cannot lock %1: %2")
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
  client.StopExpecting();
  return true;
}

void SharedWatch::attach() {
  if (tryToFetch())
    return;
  if (++attempts > AttachAttempts)
    return fetchAlone(translate("SharedWatch", "no fetcher answers at %1").arg(socketPath));
  client.Connect(socketPath);
}

void SharedWatch::onAttached() {
  if (role != Role::StandingIn)
    role = Role::Attached;
  recordSinceAttached = false;
  client.ExpectRecord(0ms);
}

// Not there yet, or just gone: try again shortly.
void SharedWatch::onUnreachable() {
  if (role == Role::Looking || role == Role::StandingIn)
    retry.start();
}

void SharedWatch::onRecord(const WatchMessage &message, const QByteArray &line) {
  // A reconnection counts as one only once a record came through it.
  attempts = 0;
  drops = 0;
  recordSinceAttached = true;
  fetcherState = message.state;
  // The fetcher answers again: its records are this watch's again.
  if (role == Role::StandingIn) {
    refresher.StopWatching();
    role = Role::Attached;
  }
  client.ExpectRecord(std::chrono::milliseconds(
      std::max(*message.state.nextDue - refresher.Clock().SinceBoot(), 0ms)));
  // Kept for the watches that attach here, should this one take over.
  server.Keep(line);
  // The latest record again, from a fetcher that took over and kept it: shown already.
  if (line == lastShown)
    return;
  lastShown = line;
  writer.Show(message.record);
}

// There, and busy: its record comes later. One that stands in already waits for it as long as
// it takes.
void SharedWatch::onBusy() {
  if (role == Role::Attached)
    client.ExpectRecord(interval);
}

// No answer: this watch stands in for the fetcher.
void SharedWatch::onSilent() {
  if (role != Role::Attached)
    return;
  role = Role::StandingIn;
  WriteErrorLine(translate("SharedWatch", "the fetcher at %1 does not answer; this watch fetches "
                                          "on its own until it does")
                     .arg(socketPath));
  fetch();
}

// The fetcher has gone: one of the attached takes over where its schedule stood, the others
// attach to that one. One that let this watch go before a record came is tried again later and
// later, never in a loop.
void SharedWatch::onFetcherGone() {
  if (role == Role::Attached)
    role = Role::Looking;
  if (recordSinceAttached)
    return attach();
  retry.start(std::min<std::chrono::milliseconds>(AttachRetry * (1 << std::min(drops++, 6)), 2s));
}

// A refresh asked by a watch: one under way takes it in; the schedule decides whether another
// starts, and the answer says so, or when it will.
QByteArray SharedWatch::answerRefresh() {
  const Refresher::Asked asked = refresher.RefreshNow();
  return asked.taken ? RefreshTaken : HeldOffAnswer(asked.nextDue);
}

// Each refresh of this watch's own is written, and is the others' too while it watches; a
// server that Qt closed on a failed accept listens again while this one holds the lock, since
// no other can serve, or lets the lock go to one that can.
void SharedWatch::onRefreshed(const QuotesOutcome &, const RefreshRecord &record,
                              const WatchState &state) {
  writer.Show(record);
  if (!refresher.Watching())
    return;
  server.Send(record, state);
  if (role == Role::Serving && !server.KeepListening()) {
    lock.Reset();
    role = Role::Alone;
    sayAlone(translate("SharedWatch", "cannot serve the other watches at %1: %2")
                 .arg(socketPath, server.ErrorString()));
  }
}
