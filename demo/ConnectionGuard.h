#pragma once

#include <QSslConfiguration>
#include <QTcpServer>

#include <chrono>
#include <optional>

class QTcpSocket;

// The demo portal's TCP server, which its HTTP server is bound to: Qt's HTTP server has no
// limits of its own, so this one watches every connection it hands over and keeps one client
// from taking the portal. It closes a connection whose request head is not complete within
// the head timeout, or that is idle longer than the idle timeout; answers a head larger than
// MaxHeadSize with 431 and a request line longer than MaxRequestLine with 414, then closes;
// closes after the reply when the request asks (Connection: close, or HTTP/1.0 without
// keep-alive); holds no more of a connection's input than a head, and drops a client that lets
// more than MaxUnsent bytes of replies pile up unread; and at MaxConnections closes the oldest
// connection to make room for a new one.
class ConnectionGuard : public QTcpServer {
  Q_OBJECT

public:
  static constexpr qint64 MaxHeadSize = 64 * 1024;
  static constexpr qint64 MaxRequestLine = 8 * 1024;
  static constexpr qint64 MaxUnsent = 1024 * 1024;
  static constexpr int MaxConnections = 256;

  // With a TLS configuration, every connection is served over TLS.
  ConnectionGuard(std::chrono::milliseconds headTimeout, std::chrono::milliseconds idleTimeout,
                  std::optional<QSslConfiguration> tls, QObject *parent = nullptr);

  QTcpSocket *nextPendingConnection() override;

private:
  class Watch;

  void incomingConnection(qintptr descriptor) override;

  const std::chrono::milliseconds headTimeout;
  const std::chrono::milliseconds idleTimeout;
  const std::optional<QSslConfiguration> tls;
  QList<QTcpSocket *> open; // oldest first
};
