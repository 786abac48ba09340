#include "CurlMulti.h"

#include "Translations.h"

#include <new>

using Translations::translate;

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
} // namespace

// The notifiers of one socket, made as curl first asks for each direction.
class CurlMulti::SocketWatch : public QObject {
public:
  SocketWatch(curl_socket_t socket, CurlMulti *multi) : QObject(multi), socket(socket) {}

  void Watch(int what) {
    enable(read, QSocketNotifier::Read, what & CURL_POLL_IN);
    enable(write, QSocketNotifier::Write, what & CURL_POLL_OUT);
  }

private:
  void enable(QSocketNotifier *&notifier, QSocketNotifier::Type type, bool on) {
    if (!notifier && on) {
      notifier = new QSocketNotifier(socket, type, this);
      connect(notifier, &QSocketNotifier::activated, this, [this](QSocketDescriptor, auto type) {
        auto *multi = static_cast<CurlMulti *>(parent());
        if (type == QSocketNotifier::Read)
          Q_EMIT multi->DataArrived();
        multi->act(socket, type == QSocketNotifier::Read ? CURL_CSELECT_IN : CURL_CSELECT_OUT);
      });
    } else if (notifier) {
      notifier->setEnabled(on);
    }
  }

  const curl_socket_t socket;
  QSocketNotifier *read = nullptr;
  QSocketNotifier *write = nullptr;
};

CurlMulti::CurlMulti(QObject *parent) : QObject(parent) {
  static const CurlGlobal global;
  if (global.result != CURLE_OK) {
    setupError = translate("Client", "libcurl could not be initialised: %1")
                     .arg(QString::fromUtf8(curl_easy_strerror(global.result)));
    return;
  }
  multi.reset(curl_multi_init());
  if (!multi) {
    setupError = translate("Client", "libcurl could not make its multi handle");
    return;
  }
  for (const CURLMcode code :
       {curl_multi_setopt(multi.get(), CURLMOPT_SOCKETFUNCTION, &CurlMulti::onSocket),
        curl_multi_setopt(multi.get(), CURLMOPT_SOCKETDATA, this),
        curl_multi_setopt(multi.get(), CURLMOPT_TIMERFUNCTION, &CurlMulti::onTimer),
        curl_multi_setopt(multi.get(), CURLMOPT_TIMERDATA, this)})
    if (code != CURLM_OK && !setupError)
      setupError = translate("Client", "libcurl refused an option: %1")
                       .arg(QString::fromUtf8(curl_multi_strerror(code)));
  timer.setSingleShot(true);
  connect(&timer, &QTimer::timeout, this, &CurlMulti::onTimeout);
}

CurlMulti::~CurlMulti() {
  if (!multi)
    return;
  // Closing the cached connections must not call back into a half-destroyed object. Setting a
  // callback to none cannot fail.
  curl_multi_setopt(multi.get(), CURLMOPT_SOCKETFUNCTION, nullptr);
  curl_multi_setopt(multi.get(), CURLMOPT_TIMERFUNCTION, nullptr);
  multi.reset();
}

std::optional<QString> CurlMulti::Add(CURL *easy) {
  if (setupError)
    return setupError;
  if (const CURLMcode code = curl_multi_add_handle(multi.get(), easy); code != CURLM_OK)
    return translate("Client", "libcurl could not start the download: %1")
        .arg(QString::fromUtf8(curl_multi_strerror(code)));
  // curl has asked to be woken at once for the new transfer: it is, here, outside its
  // callbacks, rather than a turn of the event loop later. The transfer may end in it.
  act(CURL_SOCKET_TIMEOUT, 0);
  return std::nullopt;
}

void CurlMulti::Remove(CURL *easy) {
  // Fails only for a handle that is not ours, which nothing here passes.
  if (const CURLMcode code = curl_multi_remove_handle(multi.get(), easy); code != CURLM_OK)
    qWarning("%s", qUtf8Printable(translate("Client", "libcurl could not let a transfer go: %1")
                                      .arg(QString::fromUtf8(curl_multi_strerror(code)))));
}

int CurlMulti::onSocket(CURL *, curl_socket_t socket, int what, void *self, void *watch) {
  // -1 makes curl fail the transfers on this socket, which reports it as their error.
  try {
    return static_cast<CurlMulti *>(self)->watch(socket, what, static_cast<SocketWatch *>(watch))
               ? 0
               : -1;
  } catch (const std::bad_alloc &) {
    return -1;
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

// A removed socket's watch is switched off at once and deleted on the next turn of the loop:
// this may run inside one of its own notifiers' signals, and curl may close the descriptor
// and hand its number to a new socket before the turn is over.
bool CurlMulti::watch(curl_socket_t socket, int what, SocketWatch *watch) {
  if (what == CURL_POLL_REMOVE) {
    if (watch) {
      watch->Watch(0);
      watch->deleteLater();
    }
    return true;
  }
  if (!watch) {
    watch = new SocketWatch(socket, this);
    // Fails only for a socket curl does not know, which it has just named.
    if (curl_multi_assign(multi.get(), socket, watch) != CURLM_OK) {
      watch->deleteLater();
      return false;
    }
  }
  watch->Watch(what);
  return true;
}

void CurlMulti::onTimeout() {
  act(CURL_SOCKET_TIMEOUT, 0);
}

void CurlMulti::act(curl_socket_t socket, int events) {
  int running = 0;
  if (const CURLMcode code = curl_multi_socket_action(multi.get(), socket, events, &running);
      code != CURLM_OK) {
    Q_EMIT Failed(QString::fromUtf8(curl_multi_strerror(code)));
    return;
  }
  drainFinished();
}

void CurlMulti::drainFinished() {
  int queued = 0;
  while (CURLMsg *message = curl_multi_info_read(multi.get(), &queued)) {
    if (message->msg == CURLMSG_DONE)
      Q_EMIT TransferDone(message->easy_handle, message->data.result);
  }
}
