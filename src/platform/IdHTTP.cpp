#include "platform/IdHTTP.h"

#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QStringDecoder>

#include <algorithm>
#include <cctype>
#include <new>
#include <optional>
#include <vector>

namespace {
bool isSuccess(long status) {
  return status >= 200 && status <= 299;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

std::string_view withoutLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.remove_suffix(1);
  return line;
}

// The charset parameter of a Content-Type value, without quotes; empty when there is none.
QByteArray charsetOf(const char *contentType) {
  if (!contentType)
    return {};
  const QList<QByteArray> parameters = QByteArray(contentType).split(';');
  for (qsizetype i = 1; i < parameters.size(); ++i) {
    const QByteArray parameter = parameters[i].trimmed();
    if (parameter.toLower().startsWith("charset="))
      return parameter.mid(8).trimmed().replace('"', QByteArray());
  }
  return {};
}

// The body in the program's text, UTF-8; bytes of an undeclared or unknown charset stay as sent.
std::string decodedBody(const std::string &body, const char *contentType) {
  const QByteArray charset = charsetOf(contentType);
  QStringDecoder decoder(charset.constData());
  if (charset.isEmpty() || !decoder.isValid())
    return body;
  const QString text = decoder(QByteArrayView(body.data(), qsizetype(body.size())));
  return text.toStdString();
}

// A cookie's name or value with a control character in it could split our Cookie line.
bool isSafeToSendBack(const QNetworkCookie &cookie) {
  const auto hasControl = [](const QByteArray &bytes) {
    return std::any_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
  };
  return !hasControl(cookie.name()) && !hasControl(cookie.value());
}
} // namespace

struct TIdHTTP::Transfer {
  explicit Transfer(Continuation continuation, const QUrl &url, std::size_t maxBodySize)
      : continuation(std::move(continuation)), url(url), maxBodySize(maxBodySize) {}

  static size_t onHeader(char *data, size_t size, size_t count, void *self);
  static size_t onBody(char *data, size_t size, size_t count, void *self);

  Continuation continuation;
  QUrl url;
  std::size_t maxBodySize;
  // The handle goes first when the transfer is destroyed: it points into the two before it.
  char errorBuffer[CURL_ERROR_SIZE] = {};
  CurlSlist headers;
  CurlEasy easy;

  // Of the latest reply head: interim (1xx) replies come first and are replaced by the final one.
  std::string statusLine;
  std::vector<QByteArray> setCookieLines;
  std::string body;
  std::exception_ptr failure; // raised in a callback, where it must not be thrown
  std::optional<TIdHTTPResponse> response;
};

size_t TIdHTTP::Transfer::onHeader(char *data, size_t size, size_t count, void *self) {
  auto &transfer = *static_cast<Transfer *>(self);
  const std::string_view line(data, size * count);
  try {
    if (line.starts_with("HTTP/")) {
      transfer.statusLine = withoutLineEnd(line);
      transfer.setCookieLines.clear();
    } else if (startsWithNoCase(line, "Set-Cookie:")) {
      const std::string_view value = withoutLineEnd(line.substr(11));
      transfer.setCookieLines.emplace_back(value.data(), qsizetype(value.size()));
    }
  } catch (...) {
    transfer.failure = std::current_exception();
    return 0;
  }
  return line.size();
}

size_t TIdHTTP::Transfer::onBody(char *data, size_t size, size_t count, void *self) {
  auto &transfer = *static_cast<Transfer *>(self);
  const size_t length = size * count;
  long status = 0;
  curl_easy_getinfo(transfer.easy.get(), CURLINFO_RESPONSE_CODE, &status);
  if (!isSuccess(status))
    return length; // an error reply's body is not wanted, and reading it keeps the connection
  if (length > transfer.maxBodySize - transfer.body.size()) {
    transfer.failure = std::make_exception_ptr(EIdTransportError(
        "The reply body is larger than " + std::to_string(transfer.maxBodySize) + " bytes"));
    return 0;
  }
  try {
    transfer.body.append(data, length);
  } catch (...) {
    transfer.failure = std::current_exception();
    return 0;
  }
  return length;
}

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
    QList<QByteArray> pairs;
    for (const QNetworkCookie &cookie : cookieJar->cookiesForUrl(url))
      pairs.append(cookie.toRawForm(QNetworkCookie::NameAndValueOnly));
    if (!pairs.isEmpty())
      lines.push_back("Cookie: " + pairs.join("; ").toStdString());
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
  if (AllowCookies)
    storeCookies(*transfer);
  transfer->response = responseOf(*transfer, result);
  // The continuation may raise the download's error, so it runs from the event loop, where
  // the application object reports it, and never from inside curl.
  QMetaObject::invokeMethod(this, &TIdHTTP::deliver, Qt::QueuedConnection);
}

TIdHTTPResponse TIdHTTP::responseOf(const Transfer &done, CURLcode result) const {
  if (done.failure)
    return TIdHTTPResponse(done.failure);
  if (result != CURLE_OK) {
    const std::string message = done.errorBuffer[0] ? done.errorBuffer : curl_easy_strerror(result);
    return TIdHTTPResponse(std::make_exception_ptr(EIdTransportError(message)));
  }
  long status = 0;
  curl_easy_getinfo(done.easy.get(), CURLINFO_RESPONSE_CODE, &status);
  if (!isSuccess(status))
    return TIdHTTPResponse(
        std::make_exception_ptr(EIdHTTPProtocolException(status, done.statusLine)));
  const char *contentType = nullptr;
  curl_easy_getinfo(done.easy.get(), CURLINFO_CONTENT_TYPE, &contentType);
  return TIdHTTPResponse(decodedBody(done.body, contentType));
}

void TIdHTTP::storeCookies(const Transfer &done) {
  if (done.setCookieLines.empty())
    return;
  if (!cookieJar)
    cookieJar = new QNetworkCookieJar(this);
  for (const QByteArray &line : done.setCookieLines) {
    QList<QNetworkCookie> cookies = QNetworkCookie::parseCookies(line);
    cookies.removeIf([](const QNetworkCookie &cookie) { return !isSafeToSendBack(cookie); });
    cookieJar->setCookiesFromUrl(cookies, done.url);
  }
}

void TIdHTTP::deliver() {
  const std::unique_ptr<Transfer> done = std::move(transfer);
  done->continuation(*done->response);
}
