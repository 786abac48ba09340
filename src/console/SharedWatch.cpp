#include "SharedWatch.h"

#include "Translations.h"

#include "Confinement.h"
#include "ErrorReport.h"
#include "Messages.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

using Translations::translate;

namespace {
// How long an attached watch tries to reach a fetcher that is coming up or going, before it
// fetches on its own.
constexpr int AttachAttempts = 40;
constexpr auto AttachRetry = 50ms;
// A peer that leaves this much unread is dropped: no bar slows another.
constexpr qint64 MaxUnread = 4 * SharedWatch::MaxMessage;
constexpr qsizetype MaxPeers = 64;
constexpr qsizetype MaxRequest = 256;
const QByteArray RefreshRequest = QByteArrayLiteral("{\"refresh\":true}\n");
const QByteArray RefreshTaken = QByteArrayLiteral("{\"refreshing\":true}\n");
// Whether a fetcher is there, and its answer, which it gives at once whatever it is doing.
const QByteArray AreYouThere = QByteArrayLiteral("{\"ping\":true}\n");
const QByteArray HereIAm = QByteArrayLiteral("{\"pong\":true}\n");
// How late a record may be before the fetcher is asked, and how long it has to answer. A
// fetcher sends the latest record to every watch that attaches, at once.
constexpr auto RecordGrace = 5s;
constexpr auto AnswerWait = 3s;
// Said by a fetcher that serves as many watches as it may, before it lets a new one go.
const QByteArray PeersFull = QByteArrayLiteral("{\"full\":true}\n");
// How long --refresh waits for the watches' answers, all of them together.
constexpr auto RefreshDeadline = 5s;

// The answer to a refresh that the schedule holds off: when it refreshes instead, on the clock
// since boot, which every process of the machine shares.
QByteArray refreshHeldOff(std::optional<std::chrono::milliseconds> next) {
  return QJsonDocument(QJsonObject{{QStringLiteral("refreshing"), false},
                                   {QStringLiteral("next"), qint64(next.value_or(0ms).count())}})
             .toJson(QJsonDocument::Compact) +
         '\n';
}

// Whether what stands at path is a folder of this user's own that nobody else can enter.
std::optional<QString> ownPrivateFolder(const QString &path) {
  struct stat status {};
  if (lstat(QFile::encodeName(path).constData(), &status) != 0)
    return QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
  if (!S_ISDIR(status.st_mode) || status.st_uid != getuid() || (status.st_mode & 077) != 0)
    return translate("SharedWatch", "%1 is not a folder of yours alone (mode 0700)").arg(path);
  return std::nullopt;
}

} // namespace

MeetingPlace FindMeetingPlace() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (runtime.isEmpty() || !QDir::isAbsolutePath(runtime))
    return {{}, translate("SharedWatch", "XDG_RUNTIME_DIR is not set (outside a desktop session)")};
  if (const std::optional<QString> why = ownPrivateFolder(runtime))
    return {{}, *why};
  const QString folder = QDir(runtime).filePath(QStringLiteral("quotes"));
  if (mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
    return {{}, QStringLiteral("%1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno)))};
  if (const std::optional<QString> why = ownPrivateFolder(folder))
    return {{}, *why};
  return {folder, {}};
}

namespace {

// What the watches of one portal, read one way, have in common, as a name: nothing of it can
// be read back from the name, a proxy's password included.
QByteArray watchKey(const PortalToRead &portal, const HttpTransport &transport,
                    std::chrono::milliseconds interval) {
  QCryptographicHash hash(QCryptographicHash::Sha256);
  for (const QByteArray &part :
       {portal.host.toUtf8(), QByteArray::fromStdString(transport.CaCertificates),
        QByteArray::fromStdString(transport.Proxy),
        QByteArray::fromStdString(transport.ProxyUserName),
        QByteArray::fromStdString(transport.ProxyPassword), QByteArray::number(interval.count())})
    hash.addData(QByteArray::number(part.size()) + ':' + part);
  return "watch-" + hash.result().toHex().left(24);
}

bool sameUser(const QLocalSocket &socket, uid_t user = getuid()) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
         peer.uid == user;
}

QString isoTime(const QDateTime &time) {
  return time.toUTC().toString(Qt::ISODateWithMs);
}

std::optional<QDateTime> timeOf(const QJsonValue &value) {
  const QDateTime time = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
  return time.isValid() ? std::optional(time) : std::nullopt;
}

QJsonObject quotesObject(const FetchedQuotes &quotes) {
  return {{QStringLiteral("usd"), quotes.usd},
          {QStringLiteral("eur"), quotes.eur},
          {QStringLiteral("fetched_at"), isoTime(quotes.fetchedAt)}};
}

// A time on the clock since boot, from 0 to latest whole milliseconds.
std::optional<std::chrono::milliseconds> sinceBootOf(const QJsonValue &value,
                                                     std::chrono::milliseconds latest) {
  const double milliseconds = value.toDouble(-1);
  if (!value.isDouble() || milliseconds < 0 || milliseconds > double(latest.count()) ||
      milliseconds != double(qint64(milliseconds)))
    return std::nullopt;
  return std::chrono::milliseconds(qint64(milliseconds));
}

std::optional<FetchedQuotes> quotesOf(const QJsonValue &value) {
  const QJsonObject object = value.toObject();
  const std::optional<QDateTime> fetchedAt = timeOf(object.value(u"fetched_at"));
  if (!object.value(u"usd").isString() || !object.value(u"eur").isString() || !fetchedAt)
    return std::nullopt;
  return FetchedQuotes{object.value(u"usd").toString(), object.value(u"eur").toString(),
                       *fetchedAt};
}

QByteArray messageOf(const RefreshRecord &record, const WatchState &state) {
  QJsonObject message{{QStringLiteral("at"), isoTime(record.at)},
                      {QStringLiteral("next"), qint64(state.nextDue.value_or(0ms).count())},
                      {QStringLiteral("failures"), state.counts.failures},
                      {QStringLiteral("quick"), state.counts.quickRetries},
                      {QStringLiteral("fetched"), state.counts.fetched}};
  if (record.quotes)
    message.insert(QStringLiteral("quotes"), quotesObject(*record.quotes));
  else
    message.insert(QStringLiteral("error"), record.error);
  if (record.lastGood)
    message.insert(QStringLiteral("last"), quotesObject(*record.lastGood));
  return QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n';
}

struct Message {
  RefreshRecord record;
  WatchState state;
};

// How far the fetcher's clock and ours may differ, and a message take to arrive.
constexpr auto ClockSlack = 1min;

// A message from a fetcher, checked like any input: none when it is not one. Its counts must be
// ones the schedule can reach, its time no later than now and its next refresh no further
// ahead than the schedule ever waits.
std::optional<Message> messageFrom(const QByteArray &line, const QString &host,
                                   const QDateTime &now, std::chrono::milliseconds sinceBoot,
                                   std::chrono::milliseconds longestWait) {
  QJsonParseError error{};
  const QJsonObject object = QJsonDocument::fromJson(line, &error).object();
  const std::optional<QDateTime> at = timeOf(object.value(u"at"));
  const std::optional<std::chrono::milliseconds> next =
      sinceBootOf(object.value(u"next"), sinceBoot + ClockSlack + longestWait);
  const int failures = object.value(u"failures").toInt(-1);
  const int quick = object.value(u"quick").toInt(-1);
  const QDateTime latest = now.addMSecs(std::chrono::milliseconds(ClockSlack).count());
  if (error.error != QJsonParseError::NoError || !at || !next || failures < 0 ||
      failures > ScheduleCounts::MaxFailures || quick < 0 ||
      quick > std::min(failures, ScheduleCounts::MaxQuickRetries) ||
      !object.value(u"fetched").isBool() || *at > latest)
    return std::nullopt;
  Message message{.record = {.host = host, .at = *at, .quotes = {}, .error = {}, .lastGood = {}},
                  .state = {.counts = {.failures = failures,
                                       .quickRetries = quick,
                                       .fetched = object.value(u"fetched").toBool()},
                            .lastGood = {},
                            .nextDue = *next}};
  if (object.contains(u"quotes")) {
    message.record.quotes = quotesOf(object.value(u"quotes"));
    if (!message.record.quotes)
      return std::nullopt;
  } else if (object.value(u"error").isString()) {
    message.record.error = object.value(u"error").toString();
  } else {
    return std::nullopt;
  }
  if (object.contains(u"last")) {
    message.record.lastGood = quotesOf(object.value(u"last"));
    if (!message.record.lastGood)
      return std::nullopt;
  }
  message.state.lastGood = message.record.quotes ? message.record.quotes : message.record.lastGood;
  return message;
}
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
      key(watchKey(portal, transport, interval)) {
  retry.setSingleShot(true);
  retry.setInterval(AttachRetry);
  connect(&retry, &QTimer::timeout, this, &SharedWatch::attach);
  overdue.setSingleShot(true);
  connect(&overdue, &QTimer::timeout, this, &SharedWatch::onRecordOverdue);
  connect(&server, &QLocalServer::newConnection, this, &SharedWatch::onPeer);
  connect(&printer, &QuotesPrinter::Refreshed, this, &SharedWatch::send);
}

// The socket goes with the server that made it; the lock, with its descriptor. The peers go
// first, while what their signals reach is still here.
SharedWatch::~SharedWatch() {
  for (QLocalSocket *peer : std::exchange(peers, {})) {
    peer->disconnect(this);
    delete peer;
  }
  if (fetcher)
    fetcher->disconnect(this);
  server.close();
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
    if (errno == EWOULDBLOCK)
      return false;
    fetchAlone(QStringLiteral("flock %1: %2")
                   .arg(socketPath.chopped(5) + QStringLiteral(".lock"),
                        QString::fromLocal8Bit(std::strerror(errno))));
    return true;
  }
  if (!listen()) {
    const QString why = server.errorString();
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

bool SharedWatch::listen() {
  unlink(QFile::encodeName(socketPath).constData());
  server.setSocketOptions(QLocalServer::UserAccessOption);
  return server.listen(socketPath);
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
  if (!sameUser(*fetcher, user)) {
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
    const QByteArray line = fetcher->readLine(MaxMessage + 1);
    if (line == PeersFull)
      return leaveFetcher(
          translate("SharedWatch", "the fetcher at %1 serves as many watches as it can (%2)")
              .arg(socketPath, QString::number(MaxPeers)));
    if (line.startsWith("{\"refreshing\":")) // the answer to a SIGUSR1 passed on
      continue;
    if (line == HereIAm) { // there, and busy: its record comes later
      if (role == Role::Attached)
        expectRecord(interval);
      continue;
    }
    const std::optional<Message> message =
        messageFrom(line, portal.host, printer.Now(), printer.SinceBoot(),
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
    // The latest record again, from a fetcher that took over and kept it: shown already.
    if (line == latest)
      continue;
    // Kept for the watches that attach here, should this one take over.
    latest = line;
    printer.Show(message->record);
  }
  if (fetcher->bytesAvailable() > MaxMessage)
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

void SharedWatch::onPeer() {
  while (QLocalSocket *peer = server.nextPendingConnection()) {
    if (!sameUser(*peer, user)) {
      peer->abort();
      peer->deleteLater();
      continue;
    }
    if (peers.size() >= MaxPeers) {
      peer->write(PeersFull);
      connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
      peer->disconnectFromServer();
      continue;
    }
    peers.append(peer);
    connect(peer, &QLocalSocket::readyRead, this, [this, peer] { onPeerMessage(peer); });
    connect(peer, &QLocalSocket::disconnected, this, [this, peer] { drop(peer); });
    if (!latest.isEmpty())
      peer->write(latest);
  }
}

// Whatever is queued for a peer counts against its cap, records and answers alike.
void SharedWatch::sendTo(QLocalSocket *peer, const QByteArray &bytes) {
  peer->write(bytes);
  if (peer->bytesToWrite() > MaxUnread)
    drop(peer);
}

// A peer may only ask for a refresh; anything else, or too much of it, drops that peer. The
// schedule decides whether it refreshes: the answer says so, or when it will.
void SharedWatch::onPeerMessage(QLocalSocket *peer) {
  while (peers.contains(peer) && peer->canReadLine()) {
    const QByteArray request = peer->readLine(MaxRequest + 1);
    if (request == AreYouThere)
      sendTo(peer, HereIAm);
    else if (request == RefreshRequest)
      sendTo(peer, printer.RefreshNow() ? RefreshTaken : refreshHeldOff(printer.NextDue()));
    else
      return drop(peer);
  }
  if (peers.contains(peer) && peer->bytesAvailable() > MaxRequest)
    drop(peer);
}

void SharedWatch::drop(QLocalSocket *peer) {
  if (!peers.removeOne(peer))
    return;
  peer->disconnect(this);
  peer->abort();
  peer->deleteLater();
}

void SharedWatch::send(const RefreshRecord &record, const WatchState &state) {
  latest = messageOf(record, state);
  if (latest.size() > MaxMessage) {
    RefreshRecord tooLong = record;
    tooLong.quotes.reset();
    tooLong.lastGood.reset();
    tooLong.error =
        translate("SharedWatch", "the quotes are too long to share with the other watches");
    latest = messageOf(tooLong, {state.counts, std::nullopt, state.nextDue});
  }
  for (QLocalSocket *peer : QList(peers))
    sendTo(peer, latest);
  // Qt's server closes itself when accept fails (out of descriptors, say): while this one holds
  // the lock, no other can serve, so it listens again, or lets the lock go to one that can.
  if (role == Role::Serving && !server.isListening() && !listen()) {
    lock.Reset();
    role = Role::Alone;
    sayAlone(translate("SharedWatch", "cannot serve the other watches at %1: %2")
                 .arg(socketPath, server.errorString()));
  }
}

namespace {
enum class RefreshAnswer { None, Taken, HeldOff, Silent };

// Asks one fetcher, within what is left of the deadline. The latest record comes first, to
// every watch that attaches; then the answer, the held-off one with when the watch refreshes.
RefreshAnswer askToRefresh(const QString &socketPath, const QDeadlineTimer &deadline,
                           std::chrono::milliseconds &next) {
  QLocalSocket fetcher;
  fetcher.connectToServer(socketPath);
  if (!fetcher.waitForConnected(int(std::min<qint64>(deadline.remainingTime(), 1000))) ||
      !sameUser(fetcher))
    return RefreshAnswer::None;
  fetcher.write(RefreshRequest);
  while (!deadline.hasExpired() &&
         (fetcher.canReadLine() || fetcher.waitForReadyRead(int(deadline.remainingTime())))) {
    while (fetcher.canReadLine()) {
      const QByteArray line = fetcher.readLine(SharedWatch::MaxMessage + 1);
      if (line == RefreshTaken)
        return RefreshAnswer::Taken;
      const QJsonObject answer = QJsonDocument::fromJson(line).object();
      if (answer.value(u"refreshing") == QJsonValue(false)) {
        const std::optional<std::chrono::milliseconds> due =
            sinceBootOf(answer.value(u"next"), TimeSinceBoot() + ClockSlack +
                                                   RefreshSchedule(MaxWatchInterval).LongestWait());
        if (!due)
          return RefreshAnswer::Silent;
        next = *due;
        return RefreshAnswer::HeldOff;
      }
    }
    if (fetcher.bytesAvailable() > SharedWatch::MaxMessage)
      return RefreshAnswer::Silent;
  }
  return RefreshAnswer::Silent;
}
} // namespace

int RefreshSharedWatches() {
  const MeetingPlace place = FindMeetingPlace();
  if (place.folder.isEmpty()) {
    WriteErrorLine(translate("SharedWatch", "no watch to refresh: %1").arg(place.why));
    return 1;
  }
  // It only asks: it makes no file and connects to no TCP port.
  ConfineConsole({});
  const QDir folder(place.folder);
  // One deadline for all: a watch that never answers must not hang a bar's click.
  const QDeadlineTimer deadline(RefreshDeadline);
  int taken = 0;
  int silent = 0;
  std::optional<std::chrono::milliseconds> heldOffUntil;
  for (const QString &name :
       folder.entryList({QStringLiteral("watch-*.sock")}, QDir::System | QDir::NoSymLinks)) {
    std::chrono::milliseconds next{};
    switch (askToRefresh(folder.filePath(name), deadline, next)) {
    case RefreshAnswer::Taken:
      ++taken;
      break;
    case RefreshAnswer::HeldOff:
      heldOffUntil = heldOffUntil ? std::min(*heldOffUntil, next) : next;
      break;
    case RefreshAnswer::Silent:
      ++silent;
      break;
    case RefreshAnswer::None:
      break;
    }
  }
  if (taken > 0)
    return 0;
  if (heldOffUntil) {
    WriteErrorLine(
        translate("SharedWatch", "the watch holds off a failing portal and refreshes at %1")
            .arg(QLocale::system().toString(
                QDateTime::currentDateTime().addMSecs((*heldOffUntil - TimeSinceBoot()).count()),
                QLocale::ShortFormat)));
    return 0;
  }
  if (silent > 0) {
    constexpr int seconds = std::chrono::seconds(RefreshDeadline).count();
    WriteErrorLine(translate("SharedWatch",
                             "a watch of yours did not answer within %n seconds (is it stopped?)",
                             nullptr, seconds));
    return 1;
  }
  WriteErrorLine(translate("SharedWatch", "no watch of yours is running to refresh (quotes "
                                          "--print --watch SECONDS starts one)"));
  return 1;
}
