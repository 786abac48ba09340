#include "ConnectionGuard.h"

#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

// What a connection has sent since its last complete request head, and when it must have sent
// more. Qt's HTTP server reads one request at a time and leaves the rest in the socket's
// buffer, so the watch notes what the server left after each read and looks at the bytes
// that came since, before the server does.
class ConnectionGuard::Watch : public QObject {
public:
  Watch(QTcpSocket *socket, const ConnectionGuard &guard)
      : QObject(socket), socket(socket), guard(guard) {
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, socket, &QTcpSocket::abort);
    connect(socket, &QTcpSocket::readyRead, this, &Watch::beforeServer);
    connect(socket, &QTcpSocket::bytesWritten, this, &Watch::onBytesWritten);
    // The socket holds little more than a request head: what a client sends beyond that
    // waits in the kernel, which makes it wait in turn.
    socket->setReadBufferSize(2 * MaxHeadSize);
    deadline.start(guard.headTimeout);
  }

private:
  void beforeServer() {
    if (!afterServerConnected) { // connected after the HTTP server's own slot
      afterServerConnected = true;
      connect(socket, &QTcpSocket::readyRead, this, &Watch::afterServer);
      QTimer::singleShot(0, this, &Watch::afterServer);
    }
    const qint64 available = socket->bytesAvailable();
    const QByteArray fresh = socket->peek(available).right(std::max<qint64>(0, available - left));
    for (const char c : fresh)
      if (!take(c))
        return;
  }

  void afterServer() {
    left = socket->bytesAvailable();
    if (socket->bytesToWrite() > MaxUnsent)
      socket->abort(); // it sends and never reads: its replies would pile up without end
  }

  // False once the connection is refused.
  bool take(char c) {
    if (waitingIdle) { // a new request begins: its head has a deadline
      waitingIdle = false;
      deadline.start(guard.headTimeout);
    }
    head.append(c);
    if (head.endsWith("\r\n\r\n")) {
      endOfHead();
      return true;
    }
    if (!lineDone && head.endsWith("\r\n"))
      lineDone = true;
    if (!lineDone && head.size() > MaxRequestLine)
      return refuse("414 URI Too Long");
    if (head.size() > MaxHeadSize)
      return refuse("431 Request Header Fields Too Large");
    return true;
  }

  void endOfHead() {
    const QByteArray lower = head.toLower();
    const bool http10 = lower.left(lower.indexOf("\r\n")).endsWith("http/1.0");
    if (lower.contains("\r\nconnection: close") ||
        (http10 && !lower.contains("\r\nconnection: keep-alive")))
      closeAfterReply = true;
    head.clear();
    lineDone = false;
  }

  // The HTTP server reads nothing more of this connection: it ends with the status alone.
  bool refuse(const QByteArray &status) {
    disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
    socket->readAll();
    socket->write("HTTP/1.1 " + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    socket->disconnectFromHost();
    return false;
  }

  void onBytesWritten() {
    if (socket->bytesToWrite() > 0 || !head.isEmpty())
      return;
    if (closeAfterReply) {
      socket->disconnectFromHost();
      return;
    }
    waitingIdle = true; // answered, and nothing more begun: idle until the next request
    deadline.start(guard.idleTimeout);
  }

  QTcpSocket *const socket;
  const ConnectionGuard &guard;
  QTimer deadline;
  QByteArray head; // of the request under way
  qint64 left = 0; // what the HTTP server left unread after its latest read
  bool afterServerConnected = false;
  bool lineDone = false;
  bool closeAfterReply = false;
  bool waitingIdle = false;
};

ConnectionGuard::ConnectionGuard(std::chrono::milliseconds headTimeout,
                                 std::chrono::milliseconds idleTimeout,
                                 std::optional<QSslConfiguration> tls, QObject *parent)
    : QTcpServer(parent), headTimeout(headTimeout), idleTimeout(idleTimeout), tls(std::move(tls)) {}

void ConnectionGuard::incomingConnection(qintptr descriptor) {
  if (open.size() >= MaxConnections)
    open.takeFirst()->abort(); // the oldest makes room: the one most likely to be stuck
  QTcpSocket *socket = tls ? new QSslSocket(this) : new QTcpSocket(this);
  if (!socket->setSocketDescriptor(descriptor)) {
    socket->deleteLater();
    return;
  }
  // The HTTP server reads the decrypted stream as it reads a plain one; a handshake that fails
  // closes the connection.
  if (auto *tlsSocket = qobject_cast<QSslSocket *>(socket)) {
    tlsSocket->setSslConfiguration(*tls);
    connect(tlsSocket, &QSslSocket::sslErrors, tlsSocket, &QSslSocket::abort);
    tlsSocket->startServerEncryption();
  }
  open.append(socket);
  connect(socket, &QTcpSocket::disconnected, this, [this, socket] { open.removeOne(socket); });
  connect(socket, &QObject::destroyed, this, [this, socket] { open.removeOne(socket); });
  addPendingConnection(socket);
}

QTcpSocket *ConnectionGuard::nextPendingConnection() {
  QTcpSocket *socket = QTcpServer::nextPendingConnection();
  if (socket)
    new Watch(socket, *this); // before the HTTP server connects, so it sees each read first
  return socket;
}
