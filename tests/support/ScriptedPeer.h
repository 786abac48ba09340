#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QSslConfiguration>
#include <QTcpServer>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>

class QTcpSocket;

// One answer of the peer, sent when a request head has arrived.
struct PeerReply {
  enum class Then { KeepOpen, Close, Reset };

  QByteArray bytes{}; // sent as they stand: status line, head and body
  std::chrono::milliseconds delay{0};
  std::chrono::milliseconds dripInterval{0}; // above zero: one byte of bytes at a time
  bool silent = false;                       // send nothing, keep the connection
  QByteArray endlessFill{}; // sent again and again after bytes, until the client goes away
  Then then = Then::KeepOpen;
  // HOST:PORT: after bytes, the connection is a tunnel to it, as a proxy's after CONNECT.
  QString tunnelTo{};

  // A 200 reply with a sized body.
  static PeerReply Page(const QByteArray &body, const QByteArray &headers = {},
                        const QByteArray &contentType = "text/html; charset=utf-8");
  // A reply with the given status line and an empty sized body.
  static PeerReply Status(const QByteArray &statusLine, const QByteArray &headers = {});
};
Q_DECLARE_METATYPE(PeerReply)

// A page with a quote between the program's markers, in a table cell as a portal has it;
// around goes before and after the table.
QByteArray QuotePage(const QByteArray &quote, const QByteArray &around = {});

// HOST:PORT of a loopback port where nothing listens, so that a connection there is refused.
QString RefusedHostAndPort();

// A host name that cannot be resolved: a URL takes it, but it is longer than DNS allows, so the
// resolver refuses it itself and no query leaves the machine.
QString UnresolvableHost();

struct PeerRequest {
  QByteArray head; // the request line and headers, up to and with the empty line
  int connection;  // which connection it came on, counting from 0
};

// A loopback HTTP peer for the tests, run by the test's own event loop: it records every
// request head and the connection it came on, and answers with the replies queued, in order.
// A request with no reply queued gets no answer; bytes that cannot begin a request get the next
// reply at once.
class ScriptedPeer : public QObject {
  Q_OBJECT

public:
  // With a TLS configuration it speaks HTTPS, the handshake done before a request is read.
  explicit ScriptedPeer(QObject *parent = nullptr,
                        const std::optional<QSslConfiguration> &tls = std::nullopt);

  QString HostAndPort() const;
  void Enqueue(const PeerReply &reply);

  const QList<PeerRequest> &Requests() const { return requests; }
  void ForgetRequests() { requests.clear(); }
  int Connections() const { return connections; }
  int OpenConnections() const { return openConnections; }

private:
  void accept();
  void read(QTcpSocket *socket, int connection);
  void answer(QTcpSocket *socket, const PeerReply &reply);
  void send(QTcpSocket *socket, const PeerReply &reply);
  void finish(QTcpSocket *socket, PeerReply::Then then);
  void tunnel(QTcpSocket *socket, const QString &hostAndPort);

  QHash<QTcpSocket *, QByteArray> unread;
  QHash<QTcpSocket *, QTcpSocket *> tunnels; // a client's connection, and where it goes
  std::deque<PeerReply> replies;
  QList<PeerRequest> requests;
  int connections = 0;
  int openConnections = 0;
  // Last: its sockets go first, while what they report to is still there.
  std::unique_ptr<QTcpServer> server;
};
