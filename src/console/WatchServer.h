#pragma once

#include "QuotesRecords.h"
#include "RefreshSchedule.h"

#include <QByteArray>
#include <QList>
#include <QLocalServer>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

#include <unistd.h>

class QLocalSocket;

// The fetcher's side of a shared watch: the server at the meeting place, the watches attached to
// it and what it answers them. Each watch that attaches gets the latest record at once, then
// every record as it comes; each line it sends is one of these, and anything else lets it go:
//
//   a watch sends                     | the server
//   ----------------------------------+----------------------------------------------------
//   {"ping":true}                     | answers {"pong":true} at once, whatever it is doing
//   {"refresh":true}                  | answers what the refresh it asks for comes to
//   anything else, or over MaxRequest | lets that watch go
//   (it leaves over MaxUnread unread) | lets that watch go: no bar slows another
//
// and a watch past MaxPeers is told {"full":true} and let go. A watch of another user is let go
// before it is told anything.
class WatchServer : public QObject {
  Q_OBJECT

public:
  static constexpr qsizetype MaxPeers = 64;
  static constexpr qsizetype MaxRequest = 256;

  // What a refresh asked for comes to: taken (under way already, or started), or held off
  // with when it comes instead; the line to answer with.
  using RefreshAsked = std::function<QByteArray()>;

  explicit WatchServer(RefreshAsked refreshAsked, QObject *parent = nullptr);
  ~WatchServer() override;

  // Listens at path, where only the meeting's lock holder may remove what stands.
  bool Listen(const QString &path);
  QString ErrorString() const { return server.errorString(); }
  // Qt's server closes itself when an accept fails (out of descriptors, say): it listens again.
  // False when it cannot, with ErrorString().
  bool KeepListening();

  // A refresh's record, sent to every watch attached and kept for those that attach later.
  void Send(const RefreshRecord &record, const WatchState &state);
  // A record as another fetcher sent it, kept for the watches that attach here should this one
  // take over.
  void Keep(const QByteArray &message);

  // The user its watches must be: this process's own, unless a test, which cannot be another
  // user, names another to see the check refuse.
  void ExpectUser(uid_t expected) { user = expected; }

private:
  void onPeer();
  void onPeerMessage(QLocalSocket *peer);
  void sendTo(QLocalSocket *peer, const QByteArray &bytes);
  void drop(QLocalSocket *peer);
  const QByteArray &latestMessage();

  const RefreshAsked refreshAsked;
  QLocalServer server;
  QString path;
  QList<QLocalSocket *> peers;
  uid_t user = getuid();
  QByteArray latest; // the latest message, for a watch that attaches after it
  std::optional<std::pair<RefreshRecord, WatchState>> unsent; // a refresh not made one yet
};
