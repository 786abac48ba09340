/*
 * Plays a loopback HTTP or HTTPS server whose answers a test queues beforehand, with makers for
 * pages, replies and unreachable addresses. Bytes gather per socket in unread until read finds a
 * whole head, records it and takes the front reply; answer schedules it, send writes it, and
 * finish or tunnel settles what becomes of the connection. A reply must be queued before its
 * request arrives, since none is matched up later.
 */
#include "ScriptedPeer.h"

#include <QPointer>
#include <QSslServer>
#include <QTcpSocket>
#include <QTimer>

#include <cctype>
#include <utility>

#include <sys/socket.h>

QByteArray QuotePage(const QByteArray &quote, const QByteArray &around) {
  return "<html><body>" + around +
         "<table><tr><td>USD</td><td><span class=\"b-quote__sgn\"></span>" + quote +
         "</td></tr></table>" + around + "</body></html>";
}

QString RefusedHostAndPort() {
  QTcpServer closed;
  closed.listen(QHostAddress::LocalHost);
  // Read before close(), after which serverPort() gives 0.
  const QString hostAndPort = QStringLiteral("127.0.0.1:%1").arg(closed.serverPort());
  closed.close();
  return hostAndPort;
}

QString UnresolvableHost() {
  // Four 63-character labels, each at the DNS limit, make 263 characters with their dots and the
  // ending, over the 253 a name may have.
  const QString label(63, u'x');
  return QStringList{label, label, label, label, QStringLiteral("invalid")}.join(u'.');
}

PeerReply PeerReply::Page(const QByteArray &body, const QByteArray &headers,
                          const QByteArray &contentType) {
  // Each line in headers must bring its own CRLF, as the empty line follows directly.
  return {.bytes = "HTTP/1.1 200 OK\r\nContent-Type: " + contentType + "\r\nContent-Length: " +
                   QByteArray::number(body.size()) + "\r\n" + headers + "\r\n" + body};
}

PeerReply PeerReply::Status(const QByteArray &statusLine, const QByteArray &headers) {
  return {.bytes = statusLine + "\r\nContent-Length: 0\r\n" + headers + "\r\n"};
}

ScriptedPeer::ScriptedPeer(QObject *parent, const std::optional<QSslConfiguration> &tls)
    : QObject(parent) {
  if (tls) {
    auto tlsServer = std::make_unique<QSslServer>();
    tlsServer->setSslConfiguration(*tls);
    server = std::move(tlsServer);
  } else {
    server = std::make_unique<QTcpServer>();
  }
  // Not newConnection: QSslServer queues a socket only once its handshake is done, and accept
  // needs it queued.
  connect(server.get(), &QTcpServer::pendingConnectionAvailable, this, &ScriptedPeer::accept);
  server->listen(QHostAddress::LocalHost);
}

QString ScriptedPeer::HostAndPort() const {
  return QStringLiteral("127.0.0.1:%1").arg(server->serverPort());
}

void ScriptedPeer::Enqueue(const PeerReply &reply) {
  replies.push_back(reply);
}

void ScriptedPeer::accept() {
  while (QTcpSocket *socket = server->nextPendingConnection()) {
    const int connection = connections++;
    ++openConnections;
    connect(socket, &QTcpSocket::readyRead, this, [=, this] { read(socket, connection); });
    connect(socket, &QTcpSocket::disconnected, this, [=, this] {
      --openConnections;
      unread.remove(socket);
      tunnels.remove(socket);
      socket->deleteLater();
    });
  }
}

void ScriptedPeer::read(QTcpSocket *socket, int connection) {
  if (QTcpSocket *upstream = tunnels.value(socket)) {
    upstream->write(socket->readAll());
    return;
  }
  QByteArray &buffer = unread[socket];
  buffer += socket->readAll();
  const auto answerNext = [&](QByteArray request) {
    requests.append({std::move(request), connection});
    if (!replies.empty()) {
      // The timer in answer keeps a copy, so the reply may be popped right after.
      answer(socket, replies.front());
      replies.pop_front();
    }
  };
  // Bytes that cannot begin a request (a TLS ClientHello, say) get the next reply at once, as
  // a plain-HTTP server answers them, and not after the client's time limit.
  if (!buffer.isEmpty() && !std::isupper(static_cast<unsigned char>(buffer.front()))) {
    answerNext(std::exchange(buffer, {}));
    return;
  }
  // One read may hold several heads or part of one; a part waits in the buffer. What follows the
  // empty line is taken as the next request, not as a body.
  for (qsizetype end; (end = buffer.indexOf("\r\n\r\n")) >= 0;) {
    answerNext(buffer.left(end + 4));
    buffer.remove(0, end + 4);
  }
}

void ScriptedPeer::answer(QTcpSocket *socket, const PeerReply &reply) {
  if (reply.silent)
    return;
  // Even with no delay, send runs after read has returned, so tunnel cannot take from unread the
  // buffer that read still refers to. With the socket as context, its deletion drops the reply.
  QTimer::singleShot(reply.delay, socket, [=, this] { send(socket, reply); });
}

void ScriptedPeer::send(QTcpSocket *socket, const PeerReply &reply) {
  if (reply.dripInterval.count() > 0) {
    auto *drip = new QTimer(socket);
    // Three bytes at 10 ms go out at about 10, 20 and 30 ms, and then is applied at 40. This path
    // skips tunnelTo and endlessFill.
    connect(drip, &QTimer::timeout, socket, [=, this, sent = qsizetype(0)]() mutable {
      if (sent < reply.bytes.size()) {
        socket->write(reply.bytes.mid(sent++, 1));
        return;
      }
      drip->stop();
      finish(socket, reply.then);
    });
    drip->start(reply.dripInterval);
    return;
  }
  socket->write(reply.bytes);
  if (!reply.tunnelTo.isEmpty()) {
    tunnel(socket, reply.tunnelTo);
    return;
  }
  if (!reply.endlessFill.isEmpty()) {
    // Keeps about a megabyte queued, so that the client always has more to read.
    auto *refill = new QTimer(socket);
    connect(refill, &QTimer::timeout, socket, [=] {
      // The state check ends the loop on a closed socket, where writes no longer raise
      // bytesToWrite.
      while (socket->state() == QAbstractSocket::ConnectedState &&
             socket->bytesToWrite() < 1024 * 1024)
        socket->write(reply.endlessFill);
    });
    refill->start(1);
    return;
  }
  finish(socket, reply.then);
}

void ScriptedPeer::finish(QTcpSocket *socket, PeerReply::Then then) {
  switch (then) {
  case PeerReply::Then::KeepOpen:
    break;
  case PeerReply::Then::Close:
    socket->disconnectFromHost(); // after what is queued has been sent
    break;
  case PeerReply::Then::Reset: {
    // abort() discards Qt's own write buffer, so what the system will take is handed over first.
    socket->flush();
    // A zero linger time makes the close a reset instead of an orderly end.
    const linger immediately{.l_onoff = 1, .l_linger = 0};
    setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &immediately,
               sizeof immediately);
    socket->abort();
    break;
  }
  }
}

// What comes on the connection from now on goes to hostAndPort and back, both ways, until
// either side closes.
void ScriptedPeer::tunnel(QTcpSocket *socket, const QString &hostAndPort) {
  auto *upstream = new QTcpSocket(socket);
  tunnels.insert(socket, upstream);
  connect(upstream, &QTcpSocket::readyRead, socket, [=] { socket->write(upstream->readAll()); });
  connect(upstream, &QTcpSocket::disconnected, socket, &QTcpSocket::disconnectFromHost);
  upstream->connectToHost(hostAndPort.section(u':', 0, 0), hostAndPort.section(u':', 1).toUShort());
  // Bytes that came behind the head, before the tunnel stood, would otherwise stay in unread. The
  // write must follow connectToHost, which opens the socket for queued writes.
  if (const QByteArray early = unread.take(socket); !early.isEmpty())
    upstream->write(early);
}
