#include "platform/IdHTTP.h"

#include "platform/CookieJar.h"
#include "platform/CurlHandles.h"
#include "platform/CurlMulti.h"
#include "platform/ErrorReport.h"
#include "platform/IdHTTPReplyReader.h"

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
  CURL *easy = handle.get();
  SetCurlOption(easy, CURLOPT_PROTOCOLS_STR, "http");
  SetCurlOption(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
  SetCurlOption(easy, CURLOPT_FOLLOWLOCATION, 0L);
  SetCurlOption(easy, CURLOPT_PROXY, ""); // no proxy, even when the environment names one
  SetCurlOption(easy, CURLOPT_NOSIGNAL, 1L);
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

std::vector<std::string> TIdHTTPRequest::HeaderLines() const {
  std::vector<std::string> lines = {"Accept: " + Accept};
  if (!AcceptEncoding.empty())
    lines.push_back("Accept-Encoding: " + AcceptEncoding);
  if (!UserAgent.empty())
    lines.push_back("User-Agent: " + UserAgent);
  return lines;
}

// The multi handle comes first: the easy handle is cleaned up before it.
struct TIdHTTP::CurlHandles {
  TCurlMulti multi;
  CurlEasy easy = newEasyHandle();
  // The request's header lines as curl holds them, made anew only when they change.
  std::vector<std::string> headerLines;
  CurlSlist headers;
};

struct TIdHTTP::Transfer {
  Transfer(Continuation continuation, const QUrl &url, std::size_t maxBodySize)
      : continuation(std::move(continuation)), url(url), reader(maxBodySize) {}

  // Points the client's easy handle at this transfer, which it writes into while it runs.
  void attach(CURL *handle, curl_slist *headers, const TIdHTTP &client) {
    easy = handle;
    SetCurlOption(easy, CURLOPT_URL, url.toEncoded().constData());
    SetCurlOption(easy, CURLOPT_HTTPHEADER, headers);
    SetCurlOption(easy, CURLOPT_CONNECTTIMEOUT_MS, long(client.ConnectTimeout.count()));
    SetCurlOption(easy, CURLOPT_TIMEOUT_MS, long(client.RequestTimeout.count()));
    SetCurlOption(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    SetCurlOption(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    SetCurlOption(easy, CURLOPT_HEADERDATA, this);
    SetCurlOption(easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    SetCurlOption(easy, CURLOPT_WRITEDATA, this);
  }

  // The reader catches what it raises itself and keeps it for responseTo().
  static size_t onHeader(char *data, size_t size, size_t count, void *self) {
    auto &transfer = *static_cast<Transfer *>(self);
    return transfer.reader.AddHeaderLine({data, size * count}) ? size * count : 0;
  }
  static size_t onBody(char *data, size_t size, size_t count, void *self) {
    auto &transfer = *static_cast<Transfer *>(self);
    return transfer.reader.AddBody({data, size * count}) ? size * count : 0;
  }

  TIdHTTPResponse responseTo(CURLcode result) {
    if (const std::exception_ptr failure = reader.Failure())
      return TIdHTTPResponse(failure);
    if (result != CURLE_OK)
      return TIdHTTPResponse(
          std::make_exception_ptr(EIdTransportError(transportMessage(errorBuffer, result))));
    long status = 0;
    if (const CURLcode code = curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        code != CURLE_OK)
      return TIdHTTPResponse(std::make_exception_ptr(EIdTransportError(curl_easy_strerror(code))));
    return reader.TakeResponse(status);
  }

  Continuation continuation;
  QUrl url;
  TIdHTTPReplyReader reader;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  CURL *easy = nullptr;
  std::optional<TIdHTTPResponse> response; // once the transfer has ended
};

TIdHTTP::TIdHTTP(QObject *parent) : QObject(parent) {
  readTimer.setSingleShot(true);
  connect(&readTimer, &QTimer::timeout, this, &TIdHTTP::onReadTimeout);
  deliveryTimer.setSingleShot(true);
  connect(&deliveryTimer, &QTimer::timeout, this, &TIdHTTP::deliver);
}

TIdHTTP::~TIdHTTP() {
  if (transfer && transfer->easy)
    curl->multi.Remove(transfer->easy);
}

void TIdHTTP::Get(const QUrl &url, Continuation continuation) {
  if (Busy())
    throw std::logic_error("TIdHTTP::Get: a download is already under way");
  transfer = std::make_unique<Transfer>(std::move(continuation), url, MaxBodySize);
  try {
    start();
  } catch (...) {
    end(TIdHTTPResponse(std::current_exception()));
  }
}

void TIdHTTP::start() {
  if (!curl) {
    // Made on the first download, not with the window: curl's start-up (its TLS library's
    // included) is no part of the program's.
    curl = std::make_unique<CurlHandles>();
    connect(&curl->multi, &TCurlMulti::TransferDone, this, &TIdHTTP::onTransferDone);
    connect(&curl->multi, &TCurlMulti::Failed, this, &TIdHTTP::onMultiFailed);
    connect(&curl->multi, &TCurlMulti::DataArrived, this, &TIdHTTP::onDataArrived);
  }
  if (std::vector<std::string> lines = requestHeaderLines(transfer->url);
      lines != curl->headerLines) {
    curl->headers = curlList(lines);
    curl->headerLines = std::move(lines);
  }
  transfer->attach(curl->easy.get(), curl->headers.get(), *this);
  lastData.start();
  readTimer.start(ReadTimeout);
  curl->multi.Add(curl->easy.get());
}

// The whole request head but for the request line and Host, which curl writes from the URL; our
// Accept replaces curl's own, and curl adds nothing else to a GET.
std::vector<std::string> TIdHTTP::requestHeaderLines(const QUrl &url) const {
  std::vector<std::string> lines = Request.HeaderLines();
  if (AllowCookies && cookieJar) {
    if (const QByteArray cookies = cookieJar->CookieHeaderFor(url); !cookies.isEmpty())
      lines.push_back("Cookie: " + cookies.toStdString());
  }
  return lines;
}

// curl's CURL * and CURLcode, which this class's header keeps out.
void TIdHTTP::onTransferDone(void *easy, int result) {
  if (!transfer || easy != transfer->easy)
    return;
  curl->multi.Remove(transfer->easy);
  end(transfer->responseTo(CURLcode(result)));
}

void TIdHTTP::onMultiFailed(const char *message) {
  if (!transfer || !transfer->easy)
    return;
  curl->multi.Remove(transfer->easy);
  end(TIdHTTPResponse(std::make_exception_ptr(EIdTransportError(message))));
}

// Notes the time only: re-arming a timer for every read would cost more than the read.
void TIdHTTP::onDataArrived() {
  lastData.start();
}

// The timer was set for the limit from the last byte it knew of; if more came since, it waits
// out the rest from there.
void TIdHTTP::onReadTimeout() {
  if (!transfer || !transfer->easy)
    return;
  const std::chrono::milliseconds quiet{lastData.elapsed()};
  if (quiet < ReadTimeout) {
    readTimer.start(ReadTimeout - quiet);
    return;
  }
  curl->multi.Remove(transfer->easy);
  const QString seconds = QString::number(double(ReadTimeout.count()) / 1000.0);
  end(TIdHTTPResponse(std::make_exception_ptr(EIdTransportError(
      QStringLiteral("No data came from the portal for %1 s").arg(seconds).toStdString()))));
}

// The transfer has ended: its cookies are kept, and the continuation runs from the event loop,
// never from inside curl.
void TIdHTTP::end(TIdHTTPResponse response) {
  readTimer.stop();
  transfer->easy = nullptr;
  transfer->response = std::move(response);
  try {
    if (AllowCookies) {
      if (!cookieJar)
        cookieJar = new TIdCookieJar(this);
      cookieJar->StoreFromReply(transfer->reader.SetCookies(), transfer->url);
    }
  } catch (...) {
    transfer->response = TIdHTTPResponse(std::current_exception());
  }
  deliveryTimer.start();
}

void TIdHTTP::deliver() {
  const std::unique_ptr<Transfer> done = std::move(transfer);
  try {
    done->continuation(std::move(*done->response));
  } catch (...) {
    ReportException(std::current_exception());
  }
}
