#include "WatchClient.h"

#include "MeetingPlace.h"
#include "Translations.h"
#include "WatchServer.h"

#include <algorithm>

using namespace std::chrono_literals;

using Translations::translate;

namespace {
// How late a record may be before the fetcher is asked whether it is there, and how long it
// has to answer. A fetcher sends the latest record to every watch that attaches, at once.
constexpr auto RecordGrace = 5s;
constexpr auto AnswerWait = 3s;
} // namespace

WatchClient::WatchClient(const WatchClock &clock, QString host, std::chrono::milliseconds interval,
                         QObject *parent)
    : QObject(parent), clock(clock), host(std::move(host)), interval(interval) {
  overdue.setSingleShot(true);
  connect(&overdue, &QTimer::timeout, this, &WatchClient::onOverdue);
}

WatchClient::~WatchClient() {
  if (socket)
    socket->disconnect(this);
}

void WatchClient::Connect(const QString &at) {
  path = at;
  overdue.stop();
  drop();
  attached = false;
  socket = new QLocalSocket(this);
  connect(socket, &QLocalSocket::connected, this, &WatchClient::onConnected);
  connect(socket, &QLocalSocket::errorOccurred, this, &WatchClient::onError);
  socket->connectToServer(path);
}

void WatchClient::AskToRefresh() {
  if (Connected())
    socket->write(RefreshRequest);
}

void WatchClient::ExpectRecord(std::chrono::milliseconds within) {
  asked = false;
  overdue.start(std::min(within, RefreshSchedule(interval).LongestWait()) + RecordGrace);
}

void WatchClient::onConnected() {
  if (!SameUser(*socket, user))
    return refuse(translate("SharedWatch", "%1 is another user's").arg(path));
  attached = true;
  connect(socket, &QLocalSocket::readyRead, this, &WatchClient::onMessage);
  connect(socket, &QLocalSocket::disconnected, this, [this] {
    overdue.stop();
    drop();
    Q_EMIT Gone();
  });
  Q_EMIT Attached();
}

// Only a connection under way is unreachable; one that was there ends as gone.
void WatchClient::onError() {
  if (!attached)
    Q_EMIT Unreachable();
}

void WatchClient::onMessage() {
  if (lineBuffer.isEmpty())
    lineBuffer = QByteArray(MaxWatchMessage + 2, Qt::Uninitialized);
  while (socket && socket->canReadLine()) {
    const qint64 read = socket->readLine(lineBuffer.data(), lineBuffer.size());
    const QByteArray line(lineBuffer.constData(), qsizetype(std::max<qint64>(read, 0)));
    if (line == PeersFull)
      return refuse(
          translate("SharedWatch", "the fetcher at %1 serves as many watches as it can (%2)")
              .arg(path, QString::number(WatchServer::MaxPeers)));
    // The answer to a refresh asked, one for each however many came in a row.
    if (IsRefreshAnswer(line, clock.SinceBoot() + RefreshSchedule(interval).LongestWait()))
      continue;
    if (line == HereIAm) { // answered: what is expected next is the election's to say
      overdue.stop();
      asked = false;
      Q_EMIT Busy();
      continue;
    }
    const std::optional<WatchMessage> message = RecordFrom(
        line, host, clock.Now(), clock.SinceBoot(), RefreshSchedule(interval).LongestWait());
    if (!message)
      return refuse(translate("SharedWatch", "what answers at %1 sends no records").arg(path));
    Q_EMIT Record(*message, line);
  }
  if (socket && socket->bytesAvailable() > MaxWatchMessage)
    refuse(translate("SharedWatch", "what answers at %1 sends no records").arg(path));
}

// No record in time: the fetcher is asked whether it is there; no answer in time, and it is
// silent. Then the client waits for it as long as it takes.
void WatchClient::onOverdue() {
  if (!Connected())
    return;
  if (!std::exchange(asked, true)) {
    socket->write(AreYouThere);
    overdue.start(AnswerWait);
    return;
  }
  Q_EMIT Silent();
}

void WatchClient::refuse(const QString &why) {
  overdue.stop();
  drop();
  Q_EMIT Refused(why);
}

void WatchClient::drop() {
  if (!socket)
    return;
  socket->disconnect(this);
  socket->abort();
  socket->deleteLater();
  socket = nullptr;
}
