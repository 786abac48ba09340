#pragma once

#include "platform/CurlHandles.h"

#include <QObject>
#include <QTimer>

#include <map>

class QSocketNotifier;

// Drives curl's multi interface from Qt's event loop, as curl's event-loop examples do: curl
// says which sockets to watch and when to wake it, Qt watches and wakes, and finished transfers
// are reported with finished(). Nothing here blocks.
class CurlMulti : public QObject {
  Q_OBJECT

public:
  explicit CurlMulti(QObject *parent = nullptr);
  ~CurlMulti() override;

  void add(CURL *easy);
  // Stops a transfer, whether it has finished or not; none of its callbacks runs afterwards.
  void remove(CURL *easy);

Q_SIGNALS:
  void finished(CURL *easy, CURLcode result);

private:
  struct SocketNotifiers {
    QSocketNotifier *read = nullptr;
    QSocketNotifier *write = nullptr;
  };

  static int onSocket(CURL *easy, curl_socket_t socket, int what, void *self, void *);
  static int onTimer(CURLM *multi, long timeoutMs, void *self);

  void watch(curl_socket_t socket, int what);
  void act(curl_socket_t socket, int events);
  void drainFinished();

  CurlMultiHandle multi;
  QTimer timer;
  std::map<curl_socket_t, SocketNotifiers> sockets;
};
