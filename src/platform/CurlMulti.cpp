#include "platform/CurlMulti.h"

#include <QSocketNotifier>

#include <new>
#include <stdexcept>

namespace {
struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  ~CurlGlobal() { curl_global_cleanup(); }
};

CURLM *newMulti() {
  static const CurlGlobal global;
  CURLM *multi = curl_multi_init();
  if (!multi)
    throw std::bad_alloc();
  return multi;
}
} // namespace

CurlMulti::CurlMulti(QObject *parent) : QObject(parent), multi(newMulti()) {
  curl_multi_setopt(multi.get(), CURLMOPT_SOCKETFUNCTION, &CurlMulti::onSocket);
  curl_multi_setopt(multi.get(), CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi.get(), CURLMOPT_TIMERFUNCTION, &CurlMulti::onTimer);
  curl_multi_setopt(multi.get(), CURLMOPT_TIMERDATA, this);
  timer.setSingleShot(true);
  connect(&timer, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
}

CurlMulti::~CurlMulti() {
  // Closing the cached connections must not call back into a half-destroyed object.
  curl_multi_setopt(multi.get(), CURLMOPT_SOCKETFUNCTION, nullptr);
  curl_multi_setopt(multi.get(), CURLMOPT_TIMERFUNCTION, nullptr);
  multi.reset();
}

void CurlMulti::add(CURL *easy) {
  if (const CURLMcode code = curl_multi_add_handle(multi.get(), easy); code != CURLM_OK)
    throw std::runtime_error(curl_multi_strerror(code));
}

void CurlMulti::remove(CURL *easy) {
  curl_multi_remove_handle(multi.get(), easy);
}

int CurlMulti::onSocket(CURL *, curl_socket_t socket, int what, void *self, void *) {
  try {
    static_cast<CurlMulti *>(self)->watch(socket, what);
    return 0;
  } catch (...) {
    return -1; // curl fails the transfers on this socket, which reports it as their error
  }
}

int CurlMulti::onTimer(CURLM *, long timeoutMs, void *self) {
  auto &timer = static_cast<CurlMulti *>(self)->timer;
  if (timeoutMs < 0)
    timer.stop();
  else
    timer.start(int(timeoutMs)); // 0 too: curl must not be re-entered from its own callback
  return 0;
}

// A socket's notifiers stay once made: curl stops and starts watching a kept-alive connection
// with every transfer on it, and a disabled notifier costs nothing, whatever became of its
// descriptor meanwhile.
void CurlMulti::watch(curl_socket_t socket, int what) {
  SocketNotifiers &notifiers = sockets[socket];
  if (!notifiers.read) {
    notifiers.read = new QSocketNotifier(socket, QSocketNotifier::Read, this);
    notifiers.write = new QSocketNotifier(socket, QSocketNotifier::Write, this);
    connect(notifiers.read, &QSocketNotifier::activated, this,
            [this, socket] { act(socket, CURL_CSELECT_IN); });
    connect(notifiers.write, &QSocketNotifier::activated, this,
            [this, socket] { act(socket, CURL_CSELECT_OUT); });
  }
  const bool removed = what == CURL_POLL_REMOVE;
  notifiers.read->setEnabled(!removed && (what & CURL_POLL_IN));
  notifiers.write->setEnabled(!removed && (what & CURL_POLL_OUT));
}

void CurlMulti::act(curl_socket_t socket, int events) {
  int running = 0;
  curl_multi_socket_action(multi.get(), socket, events, &running);
  drainFinished();
}

void CurlMulti::drainFinished() {
  int queued = 0;
  while (CURLMsg *message = curl_multi_info_read(multi.get(), &queued)) {
    if (message->msg == CURLMSG_DONE)
      Q_EMIT finished(message->easy_handle, message->data.result);
  }
}
