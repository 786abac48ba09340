#pragma once

#include "WatchClock.h"
#include "WatchMessages.h"

#include <QByteArray>
#include <QLocalSocket>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

#include <unistd.h>

// The attached side of a shared watch: one connection to a fetcher, and what it reads there. A
// line from the fetcher is one of these, and anything else is no fetcher to wait for:
//
//   the fetcher sends                   | the client
//   ------------------------------------+------------------------------------------------
//   a record that passes its checks     | Record(): the election shows it, expects the next
//   an answer to a refresh it asked     | nothing: an answer is no record, however many
//   {"pong":true}                       | Busy(): there, its record comes later
//   {"full":true}                       | Refused(), and the connection is closed
//   anything else, or over a message    | Refused(), and the connection is closed
//
// A record is expected within a wait: past it, and a grace, the fetcher is asked whether it is
// there; no answer in time, and the client says it is silent, once a wait. A fetcher of another
// user is refused before anything is read from it.
class WatchClient : public QObject {
  Q_OBJECT

public:
  // The records read against the watch's clock, for the portal and interval of the watch.
  WatchClient(const WatchClock &clock, QString host, std::chrono::milliseconds interval,
              QObject *parent = nullptr);
  ~WatchClient() override;

  // Connects to the fetcher at path, dropping any connection before.
  void Connect(const QString &path);
  bool Connected() const { return socket && socket->state() == QLocalSocket::ConnectedState; }
  void AskToRefresh();
  // A record is due within the wait; the record overdue, the fetcher is asked.
  void ExpectRecord(std::chrono::milliseconds within);
  void StopExpecting() { overdue.stop(); }
  // The user its fetcher must be: this process's own, unless a test names another.
  void ExpectUser(uid_t expected) { user = expected; }

Q_SIGNALS:
  void Attached();
  // Not there yet, or just gone, when it connects.
  void Unreachable();
  void Record(const WatchMessage &message, const QByteArray &line);
  void Busy();
  // Asked whether it is there, the fetcher did not answer in time.
  void Silent();
  // No fetcher to wait for, nor to take over from; the connection is closed.
  void Refused(const QString &why);
  // The fetcher has gone.
  void Gone();

private:
  void onConnected();
  void onError();
  void onMessage();
  void onOverdue();
  void refuse(const QString &why);
  void drop();

  const WatchClock &clock;
  const QString host;
  const std::chrono::milliseconds interval;
  QString path;
  QLocalSocket *socket = nullptr;
  QTimer overdue;     // a record, or the answer to whether the fetcher is there, is late
  bool asked = false; // whether it is there; no answer yet
  // Where each line is read, up to the longest a message may be: allocated once, as a line
  // read into a new array of that size would allocate it (and map it anew) for every record.
  QByteArray lineBuffer;
  bool attached = false; // on this connection
  uid_t user = getuid();
};
