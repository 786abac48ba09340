#include "WatchServer.h"

#include "MeetingPlace.h"
#include "Translations.h"
#include "WatchMessages.h"

#include <QFile>
#include <QLocalSocket>

#include <unistd.h>

using Translations::translate;

namespace {
// A peer that leaves this much unread is dropped: no bar slows another.
constexpr qint64 MaxUnread = 4 * MaxWatchMessage;
} // namespace

WatchServer::WatchServer(RefreshAsked refreshAsked, QObject *parent)
    : QObject(parent), refreshAsked(std::move(refreshAsked)) {
  connect(&server, &QLocalServer::newConnection, this, &WatchServer::onPeer);
}

// The peers go first, while what their signals reach is still here; the socket goes with the
// server that made it.
WatchServer::~WatchServer() {
  for (QLocalSocket *peer : std::exchange(peers, {})) {
    peer->disconnect(this);
    delete peer;
  }
  server.close();
}

bool WatchServer::Listen(const QString &at) {
  path = at;
  unlink(QFile::encodeName(path).constData());
  server.setSocketOptions(QLocalServer::UserAccessOption);
  return server.listen(path);
}

bool WatchServer::KeepListening() {
  return server.isListening() || Listen(path);
}

void WatchServer::onPeer() {
  while (QLocalSocket *peer = server.nextPendingConnection()) {
    if (!SameUser(*peer, user)) {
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
    if (const QByteArray &message = latestMessage(); !message.isEmpty())
      peer->write(message);
  }
}

// Whatever is queued for a peer counts against its cap, records and answers alike.
void WatchServer::sendTo(QLocalSocket *peer, const QByteArray &bytes) {
  peer->write(bytes);
  if (peer->bytesToWrite() > MaxUnread)
    drop(peer);
}

void WatchServer::onPeerMessage(QLocalSocket *peer) {
  while (peers.contains(peer) && peer->canReadLine()) {
    const QByteArray request = peer->readLine(MaxRequest + 1);
    if (request == AreYouThere)
      sendTo(peer, HereIAm);
    else if (request == RefreshRequest)
      sendTo(peer, refreshAsked());
    else
      return drop(peer);
  }
  if (peers.contains(peer) && peer->bytesAvailable() > MaxRequest)
    drop(peer);
}

void WatchServer::drop(QLocalSocket *peer) {
  if (!peers.removeOne(peer))
    return;
  peer->disconnect(this);
  peer->abort();
  peer->deleteLater();
}

// The message is made when a watch is there to take it: most refreshes of most watches have
// none, and the JSON and times of a message cost more than the rest of the refresh around it.
void WatchServer::Send(const RefreshRecord &record, const WatchState &state) {
  unsent.emplace(record, state);
  latest.clear();
  if (peers.isEmpty())
    return;
  const QByteArray &message = latestMessage();
  for (QLocalSocket *peer : QList(peers))
    sendTo(peer, message);
}

void WatchServer::Keep(const QByteArray &message) {
  unsent.reset();
  latest = message;
}

const QByteArray &WatchServer::latestMessage() {
  if (!unsent)
    return latest;
  const auto &[record, state] = *unsent;
  latest = RecordMessage(record, state);
  if (latest.size() > MaxWatchMessage) {
    RefreshRecord tooLong = record;
    tooLong.quotes.reset();
    tooLong.lastGood.reset();
    tooLong.error =
        translate("SharedWatch", "the quotes are too long to share with the other watches");
    latest = RecordMessage(tooLong, {state.counts, std::nullopt, state.nextDue});
  }
  unsent.reset();
  return latest;
}
