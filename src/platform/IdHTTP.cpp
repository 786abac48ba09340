#include "platform/IdHTTP.h"

#include "platform/CookieJar.h"
#include "platform/IdHTTPReply.h"

#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

struct TIdHTTP::Transfer {
  Transfer(Continuation continuation, const QUrl &url, std::size_t maxBodySize)
      : continuation(std::move(continuation)), url(url), reply(maxBodySize) {}

  static size_t onHeader(char *data, size_t size, size_t count, void *self) {
    auto &transfer = *static_cast<Transfer *>(self);
    return transfer.reply.AddHeaderLine({data, size * count}) ? size * count : 0;
  }
  static size_t onBody(char *data, size_t size, size_t count, void *self) {
    auto &transfer = *static_cast<Transfer *>(self);
    long status = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
    return transfer.reply.AddBody({data, size * count}, status) ? size * count : 0;
  }

  Continuation continuation;
  QUrl url;
  TIdHTTPReply reply;
  CURL *easy = nullptr; // the client's, which points into the two below while this runs
  char errorBuffer[CURL_ERROR_SIZE] = {};
  CurlSlist headers;
  std::optional<TIdHTTPResponse> response; // once the transfer has ended
};

TIdHTTP::TIdHTTP(QObject *parent) : QObject(parent) {}

TIdHTTP::~TIdHTTP() {
  if (transfer)
    multi->remove(easy.get());
}

void TIdHTTP::Get(const QUrl &url, Continuation continuation) {
  if (Busy())
    throw std::logic_error("TIdHTTP::Get: a download is already under way");
  if (!multi) {
    // Made on the first download, not with the window: curl's start-up (its TLS library's
    // included) is no part of the program's.
    multi = new CurlMulti(this);
    connect(multi, &CurlMulti::finished, this, &TIdHTTP::onFinished);
  }
  if (!easy)
    easy = newEasyHandle();
  auto next = std::make_unique<Transfer>(std::move(continuation), url, MaxBodySize);
  next->headers = requestHeaders(url);
  prepare(*next, url);
  multi->add(easy.get());
  transfer = std::move(next);
}

// One handle serves every download, so that curl's buffers and state are made once.
CurlEasy TIdHTTP::newEasyHandle() {
  CurlEasy handle(curl_easy_init());
  if (!handle)
    throw std::bad_alloc();
  CURL *h = handle.get();
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROXY, ""); // no proxy, even when the environment names one
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
  return handle;
}

void TIdHTTP::prepare(Transfer &next, const QUrl &url) {
  CURL *h = easy.get();
  next.easy = h;
  curl_easy_setopt(h, CURLOPT_URL, url.toEncoded().constData());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, next.headers.get());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(ConnectTimeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(RequestTimeout.count()));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, long(ReadTimeout.count()));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, next.errorBuffer);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &next);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &next);
}

// The whole request head but for the request line and Host, which curl writes from the URL; our
// Accept replaces curl's own, and curl adds nothing else to a GET.
CurlSlist TIdHTTP::requestHeaders(const QUrl &url) const {
  std::vector<std::string> lines = {"Accept: " + Request.Accept, "Accept-Encoding: identity"};
  if (!Request.UserAgent.empty())
    lines.push_back("User-Agent: " + Request.UserAgent);
  if (cookieJar) {
    if (const QByteArray cookies = cookieJar->CookieHeaderFor(url); !cookies.isEmpty())
      lines.push_back("Cookie: " + cookies.toStdString());
  }
  CurlSlist list;
  for (const std::string &line : lines) {
    curl_slist *head = curl_slist_append(list.get(), line.c_str());
    if (!head)
      throw std::bad_alloc();
    if (!list)
      list.reset(head);
  }
  return list;
}

void TIdHTTP::onFinished(CURL *finished, CURLcode result) {
  if (!transfer || finished != easy.get())
    return;
  multi->remove(finished);
  if (AllowCookies) {
    if (!cookieJar)
      cookieJar = new TIdCookieJar(this);
    cookieJar->StoreFromReply(transfer->reply.SetCookies(), transfer->url);
  }
  transfer->response = responseOf(*transfer, result);
  // The continuation may raise the download's error, so it runs from the event loop, where
  // the application object reports it, and never from inside curl.
  QMetaObject::invokeMethod(this, &TIdHTTP::deliver, Qt::QueuedConnection);
}

namespace {
std::string transportMessage(const char *errorBuffer, CURLcode result) {
  if (errorBuffer[0])
    return errorBuffer;
  // curl fails a header line over its 100 KiB limit as if memory had run out, and says no more.
  if (result == CURLE_OUT_OF_MEMORY)
    return "The reply has a header line longer than 100 KiB, or memory ran out";
  return curl_easy_strerror(result);
}
} // namespace

TIdHTTPResponse TIdHTTP::responseOf(Transfer &done, CURLcode result) const {
  if (const std::exception_ptr failure = done.reply.Failure())
    return TIdHTTPResponse(failure);
  if (result != CURLE_OK)
    return TIdHTTPResponse(
        std::make_exception_ptr(EIdTransportError(transportMessage(done.errorBuffer, result))));
  long status = 0;
  curl_easy_getinfo(done.easy, CURLINFO_RESPONSE_CODE, &status);
  return done.reply.TakeResponse(status);
}

void TIdHTTP::deliver() {
  const std::unique_ptr<Transfer> done = std::move(transfer);
  done->continuation(*done->response);
}
