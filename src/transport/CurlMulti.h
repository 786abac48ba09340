#pragma once

#include "CurlHandles.h"

#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <optional>

// Drives curl's multi interface from Qt's event loop, as curl's event-loop examples do: curl
// says which sockets to watch and when to wake it, Qt watches and wakes, and each finished
// transfer is reported with TransferDone(). Each socket's watch is curl's own per-socket data
// (curl_multi_assign), made when curl first asks for the socket and let go when curl removes
// it; a transfer's owner finds itself through CURLOPT_PRIVATE. Nothing here blocks, and every
// curl call's result is checked.
class CurlMulti : public QObject {
  Q_OBJECT

public:
  explicit CurlMulti(QObject *parent = nullptr);
  ~CurlMulti() override;

  // Why libcurl could not be set up, if it could not; then no transfer can be added.
  const std::optional<QString> &SetupError() const { return setupError; }

  // Starts the transfer at once: it may even end, with TransferDone(), before Add returns.
  // Gives the reason when curl would not take it.
  std::optional<QString> Add(CURL *easy);
  // Stops a transfer, whether it has finished or not; none of its callbacks runs afterwards.
  void Remove(CURL *easy);

Q_SIGNALS:
  void TransferDone(CURL *easy, CURLcode result);
  // Bytes (or the end) have come on one of the sockets, before curl reads them.
  void DataArrived();
  // The multi handle itself failed: no transfer on it will finish.
  void Failed(const QString &message);

private:
  class SocketWatch;

  static int onSocket(CURL *easy, curl_socket_t socket, int what, void *self, void *watch);
  static int onTimer(CURLM *multi, long timeoutMs, void *self);

  bool watch(curl_socket_t socket, int what, SocketWatch *watch);
  void onTimeout();
  void act(curl_socket_t socket, int events);
  void drainFinished();

  CurlMultiHandle multi;
  std::optional<QString> setupError;
  QTimer timer;
};
