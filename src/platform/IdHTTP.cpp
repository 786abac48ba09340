#include "platform/IdHTTP.h"

#include "platform/CookieJar.h"
#include "platform/CurlHandles.h"
#include "platform/CurlMulti.h"
#include "platform/IdHTTPReply.h"

#include <new>
#include <optional>
#include <stdexcept>

namespace {
// One handle serves every download, so that curl's buffers and state are made once; what
// does not change between downloads is set here.
CurlEasy newEasyHandle() {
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
  return handle;
}

CurlSlist curlList(const std::vector<std::string> &lines) {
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

std::string transportMessage(const char *errorBuffer, CURLcode result) {
  if (errorBuffer[0])
    return errorBuffer;
  // curl fails a header line over its 100 KiB limit as if memory had run out, and says no more.
  if (result == CURLE_OUT_OF_MEMORY)
    return "The reply has a header line longer than 100 KiB, or memory ran out";
  return curl_easy_strerror(result);
}
} // namespace

// The multi handle comes first: the easy handle is cleaned up before it.
struct TIdHTTP::Connection {
  CurlMulti multi;
  CurlEasy easy = newEasyHandle();
};

struct TIdHTTP::Transfer {
  Transfer(Continuation continuation, const QUrl &url, std::size_t maxBodySize)
      : continuation(std::move(continuation)), url(url), reply(maxBodySize) {}

  // Points the client's easy handle at this transfer, which it writes into while it runs.
  void attach(CURL *handle, const TIdHTTP &client) {
    easy = handle;
    curl_easy_setopt(easy, CURLOPT_URL, url.toEncoded().constData());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(client.ConnectTimeout.count()));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, long(client.RequestTimeout.count()));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, long(client.ReadTimeout.count()));
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  }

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

  TIdHTTPResponse responseTo(CURLcode result) {
    if (const std::exception_ptr failure = reply.Failure())
      return TIdHTTPResponse(failure);
    if (result != CURLE_OK)
      return TIdHTTPResponse(
          std::make_exception_ptr(EIdTransportError(transportMessage(errorBuffer, result))));
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return reply.TakeResponse(status);
  }

  Continuation continuation;
  QUrl url;
  TIdHTTPReply reply;
  CurlSlist headers;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  CURL *easy = nullptr;
  std::optional<TIdHTTPResponse> response; // once the transfer has ended
};

TIdHTTP::TIdHTTP(QObject *parent) : QObject(parent) {}

TIdHTTP::~TIdHTTP() {
  if (transfer)
    connection->multi.remove(connection->easy.get());
}

void TIdHTTP::Get(const QUrl &url, Continuation continuation) {
  if (Busy())
    throw std::logic_error("TIdHTTP::Get: a download is already under way");
  if (!connection) {
    // Made on the first download, not with the window: curl's start-up (its TLS library's
    // included) is no part of the program's.
    connection = std::make_unique<Connection>();
    connect(&connection->multi, &CurlMulti::finished, this,
            [this](CURL *finished, CURLcode result) {
              if (!transfer || finished != connection->easy.get())
                return;
              connection->multi.remove(finished);
              transfer->response = transfer->responseTo(result);
              onFinished();
            });
  }
  auto next = std::make_unique<Transfer>(std::move(continuation), url, MaxBodySize);
  next->headers = curlList(requestHeaderLines(url));
  next->attach(connection->easy.get(), *this);
  connection->multi.add(connection->easy.get());
  transfer = std::move(next);
}

// The whole request head but for the request line and Host, which curl writes from the URL; our
// Accept replaces curl's own, and curl adds nothing else to a GET.
std::vector<std::string> TIdHTTP::requestHeaderLines(const QUrl &url) const {
  std::vector<std::string> lines = {"Accept: " + Request.Accept, "Accept-Encoding: identity"};
  if (!Request.UserAgent.empty())
    lines.push_back("User-Agent: " + Request.UserAgent);
  if (cookieJar) {
    if (const QByteArray cookies = cookieJar->CookieHeaderFor(url); !cookies.isEmpty())
      lines.push_back("Cookie: " + cookies.toStdString());
  }
  return lines;
}

void TIdHTTP::onFinished() {
  if (AllowCookies) {
    if (!cookieJar)
      cookieJar = new TIdCookieJar(this);
    cookieJar->StoreFromReply(transfer->reply.SetCookies(), transfer->url);
  }
  // The continuation may raise the download's error, so it runs from the event loop, where
  // the application object reports it, and never from inside curl.
  QMetaObject::invokeMethod(this, &TIdHTTP::deliver, Qt::QueuedConnection);
}

void TIdHTTP::deliver() {
  const std::unique_ptr<Transfer> done = std::move(transfer);
  done->continuation(*done->response);
}
