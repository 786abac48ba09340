#include "platform/CurlMulti.h"

#include <new>
#include <string>

namespace {
// curl_global_init runs once, before the first multi handle; its result stays for every later
// one, so that a libcurl that cannot start fails each download with the same clear message.
struct CurlGlobal {
  CurlGlobal() : result(curl_global_init(CURL_GLOBAL_DEFAULT)) {}
  ~CurlGlobal() {
    if (result == CURLE_OK)
      curl_global_cleanup();
  }
  const CURLcode result;
};

CURLM *newMulti() {
  static const CurlGlobal global;
  if (global.result != CURLE_OK)
    throw EIdTransportError(std::string("libcurl could not be initialised: ") +
                            curl_easy_strerror(global.result));
  CURLM *multi = curl_multi_init();
  if (!multi)
    throw std::bad_alloc();
  return multi;
}

template <typename Value> void setMultiOption(CURLM *multi, CURLMoption option, Value value) {
  if (const CURLMcode code = curl_multi_setopt(multi, option, value); code != CURLM_OK)
    throw EIdTransportError(std::string("libcurl refused an option: ") + curl_multi_strerror(code));
}
} // namespace

TCurlMulti::TCurlMulti(QObject *parent) : QObject(parent), multi(newMulti()) {
  setMultiOption(multi.get(), CURLMOPT_SOCKETFUNCTION, &TCurlMulti::onSocket);
  setMultiOption(multi.get(), CURLMOPT_SOCKETDATA, this);
  setMultiOption(multi.get(), CURLMOPT_TIMERFUNCTION, &TCurlMulti::onTimer);
  setMultiOption(multi.get(), CURLMOPT_TIMERDATA, this);
  timer.setSingleShot(true);
  connect(&timer, &QTimer::timeout, this, &TCurlMulti::onTimeout);
}

TCurlMulti::~TCurlMulti() {
  // Closing the cached connections must not call back into a half-destroyed object. Setting a
  // callback to none cannot fail.
  curl_multi_setopt(multi.get(), CURLMOPT_SOCKETFUNCTION, nullptr);
  curl_multi_setopt(multi.get(), CURLMOPT_TIMERFUNCTION, nullptr);
  multi.reset();
}

void TCurlMulti::Add(CURL *easy) {
  if (const CURLMcode code = curl_multi_add_handle(multi.get(), easy); code != CURLM_OK)
    throw EIdTransportError(std::string("libcurl could not start the download: ") +
                            curl_multi_strerror(code));
  // curl has asked to be woken at once for the new transfer: it is, here, outside its
  // callbacks, rather than a turn of the event loop later. The transfer may end in it.
  act(CURL_SOCKET_TIMEOUT, 0);
}

void TCurlMulti::Remove(CURL *easy) {
  // Fails only for a handle that is not ours, which nothing here passes.
  if (const CURLMcode code = curl_multi_remove_handle(multi.get(), easy); code != CURLM_OK)
    qWarning("curl_multi_remove_handle: %s", curl_multi_strerror(code));
}

int TCurlMulti::onSocket(CURL *, curl_socket_t socket, int what, void *self, void *) {
  try {
    static_cast<TCurlMulti *>(self)->watch(socket, what);
    return 0;
  } catch (...) {
    return -1; // curl fails the transfers on this socket, which reports it as their error
  }
}

int TCurlMulti::onTimer(CURLM *, long timeoutMs, void *self) {
  auto &timer = static_cast<TCurlMulti *>(self)->timer;
  if (timeoutMs < 0)
    timer.stop();
  else
    timer.start(int(timeoutMs)); // 0 too: curl must not be re-entered from its own callback
  return 0;
}

// A socket's notifiers stay once made: curl stops and starts watching a kept-alive connection
// with every transfer on it, and a disabled notifier costs nothing, whatever became of its
// descriptor meanwhile.
void TCurlMulti::watch(curl_socket_t socket, int what) {
  SocketNotifiers &notifiers = sockets[socket];
  if (!notifiers.read) {
    notifiers.read = new QSocketNotifier(socket, QSocketNotifier::Read, this);
    notifiers.write = new QSocketNotifier(socket, QSocketNotifier::Write, this);
    connect(notifiers.read, &QSocketNotifier::activated, this, &TCurlMulti::onSocketActivated);
    connect(notifiers.write, &QSocketNotifier::activated, this, &TCurlMulti::onSocketActivated);
  }
  const bool removed = what == CURL_POLL_REMOVE;
  notifiers.read->setEnabled(!removed && (what & CURL_POLL_IN));
  notifiers.write->setEnabled(!removed && (what & CURL_POLL_OUT));
}

void TCurlMulti::onSocketActivated(QSocketDescriptor socket, QSocketNotifier::Type type) {
  if (type == QSocketNotifier::Read)
    Q_EMIT DataArrived();
  act(curl_socket_t(socket), type == QSocketNotifier::Read ? CURL_CSELECT_IN : CURL_CSELECT_OUT);
}

void TCurlMulti::onTimeout() {
  act(CURL_SOCKET_TIMEOUT, 0);
}

void TCurlMulti::act(curl_socket_t socket, int events) {
  int running = 0;
  if (const CURLMcode code = curl_multi_socket_action(multi.get(), socket, events, &running);
      code != CURLM_OK) {
    Q_EMIT Failed(curl_multi_strerror(code));
    return;
  }
  drainFinished();
}

void TCurlMulti::drainFinished() {
  int queued = 0;
  while (CURLMsg *message = curl_multi_info_read(multi.get(), &queued)) {
    if (message->msg == CURLMSG_DONE)
      Q_EMIT TransferDone(message->easy_handle, message->data.result);
  }
}
