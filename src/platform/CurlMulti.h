#pragma once

#include "platform/CurlHandles.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <map>

// Drives curl's multi interface from Qt's event loop, as curl's event-loop examples do: curl
// says which sockets to watch and when to wake it, Qt watches and wakes, and each finished
// transfer is reported with TransferDone(). Nothing here blocks, and every curl call's result
// is checked.
class TCurlMulti : public QObject {
  Q_OBJECT

public:
  // Throws EIdTransportError when libcurl cannot be set up.
  explicit TCurlMulti(QObject *parent = nullptr);
  ~TCurlMulti() override;

  // Starts the transfer at once: it may even end, with TransferDone(), before Add returns.
  void Add(CURL *easy);
  // Stops a transfer, whether it has finished or not; none of its callbacks runs afterwards.
  void Remove(CURL *easy);

Q_SIGNALS:
  void TransferDone(CURL *easy, CURLcode result);
  // Bytes (or the end) have come on one of the sockets, before curl reads them.
  void DataArrived();
  // The multi handle itself failed: no transfer on it will finish.
  void Failed(const char *message);

private:
  struct SocketNotifiers {
    QSocketNotifier *read = nullptr;
    QSocketNotifier *write = nullptr;
  };

  static int onSocket(CURL *easy, curl_socket_t socket, int what, void *self, void *);
  static int onTimer(CURLM *multi, long timeoutMs, void *self);

  void watch(curl_socket_t socket, int what);
  void onSocketActivated(QSocketDescriptor socket, QSocketNotifier::Type type);
  void onTimeout();
  void act(curl_socket_t socket, int events);
  void drainFinished();

  CurlMultiHandle multi;
  QTimer timer;
  std::map<curl_socket_t, SocketNotifiers> sockets;
};
