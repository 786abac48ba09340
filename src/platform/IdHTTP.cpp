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
    curl_easy_getinfo(transfer.easy.get(), CURLINFO_RESPONSE_CODE, &status);
    return transfer.reply.AddBody({data, size * count}, status) ? size * count : 0;
  }

  Continuation continuation;
  QUrl url;
  TIdHTTPReply reply;
  // The handle goes first when the transfer is destroyed: it points into the two before it.
  char errorBuffer[CURL_ERROR_SIZE] = {};
  CurlSlist headers;
  CurlEasy easy;
  std::optional<TIdHTTPResponse> response; // once the transfer has ended
};

TIdHTTP::TIdHTTP(QObject *parent) : QObject(parent) {
  connect(&multi, &CurlMulti::finished, this, &TIdHTTP::onFinished);
}

TIdHTTP::~TIdHTTP() {
  if (transfer)
    multi.remove(transfer->easy.get());
}

void TIdHTTP::Get(const QUrl &url, Continuation continuation) {
  if (Busy())
    throw std::logic_error("TIdHTTP::Get: a download is already under way");
  auto next = std::make_unique<Transfer>(std::move(continuation), url, MaxBodySize);
  next->headers = requestHeaders(url);
  next->easy = newEasyHandle(*next, url);
  multi.add(next->easy.get());
  transfer = std::move(next);
}

CurlEasy TIdHTTP::newEasyHandle(Transfer &transfer, const QUrl &url) const {
  CurlEasy easy(curl_easy_init());
  if (!easy)
    throw std::bad_alloc();
  CURL *handle = easy.get();
  curl_easy_setopt(handle, CURLOPT_URL, url.toEncoded().constData());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_PROXY, ""); // no proxy, even when the environment names one
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, transfer.headers.get());
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, long(ConnectTimeout.count()));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, long(RequestTimeout.count()));
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, long(ReadTimeout.count()));
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, transfer.errorBuffer);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  return easy;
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

void TIdHTTP::onFinished(CURL *easy, CURLcode result) {
  if (!transfer || transfer->easy.get() != easy)
    return;
  multi.remove(easy);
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

TIdHTTPResponse TIdHTTP::responseOf(const Transfer &done, CURLcode result) const {
  if (const std::exception_ptr failure = done.reply.Failure())
    return TIdHTTPResponse(failure);
  if (result != CURLE_OK)
    return TIdHTTPResponse(
        std::make_exception_ptr(EIdTransportError(transportMessage(done.errorBuffer, result))));
  long status = 0;
  const char *contentType = nullptr;
  curl_easy_getinfo(done.easy.get(), CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(done.easy.get(), CURLINFO_CONTENT_TYPE, &contentType);
  return done.reply.Response(status, contentType ? contentType : "");
}

void TIdHTTP::deliver() {
  const std::unique_ptr<Transfer> done = std::move(transfer);
  done->continuation(*done->response);
}
