#pragma once

#include "platform/CurlHandles.h"
#include "platform/CurlMulti.h"

#include <QObject>
#include <QUrl>

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

class QNetworkCookieJar;

// The client's errors; their messages are what the error report shows.
class EIdException : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A reply came, but its status is not a success (2xx); the message is its status line as sent.
class EIdHTTPProtocolException : public EIdException {
public:
  EIdHTTPProtocolException(long errorCode, const std::string &statusLine)
      : EIdException(statusLine), errorCode(errorCode) {}

  long ErrorCode() const { return errorCode; }

private:
  long errorCode;
};

// No reply to use: resolving, connecting, sending or receiving failed, a time limit ran out or
// the body grew past its cap. The message says which.
class EIdTransportError : public EIdException {
  using EIdException::EIdException;
};

// What one download ended with: the reply's body, or the error that Body() raises.
class TIdHTTPResponse {
public:
  explicit TIdHTTPResponse(std::string body) : body(std::move(body)) {}
  explicit TIdHTTPResponse(std::exception_ptr error) : error(std::move(error)) {}

  const std::string &Body() const {
    if (error)
      std::rethrow_exception(error);
    return body;
  }

private:
  std::string body;
  std::exception_ptr error;
};

// The header values every request carries.
struct TIdHTTPRequest {
  std::string Accept = "*/*";
  std::string UserAgent; // empty: no User-Agent header
};

// An HTTP/1.1 client for plain-HTTP GET downloads, one at a time, that never blocks: Get()
// returns at once and the continuation runs from the event loop when the reply is in. The
// request carries exactly the headers of Request (and the stored cookies); redirects are not
// followed and no proxy is used, whatever the environment says.
class TIdHTTP : public QObject {
  Q_OBJECT

public:
  using Continuation = std::function<void(const TIdHTTPResponse &)>;

  explicit TIdHTTP(QObject *parent = nullptr);
  ~TIdHTTP() override;

  bool AllowCookies = false;
  TIdHTTPRequest Request;

  // Limits that keep a silent, slow or endless portal from holding a download forever.
  std::chrono::milliseconds ConnectTimeout{10'000};
  std::chrono::seconds ReadTimeout{30}; // the longest time without a single byte received
  std::chrono::milliseconds RequestTimeout{60'000};
  std::size_t MaxBodySize = 64 * 1024 * 1024;

  // Starts a GET of url. The continuation gets the body, decoded from the charset that the
  // reply declares into UTF-8, or the error; it is not called if the client is destroyed first.
  void Get(const QUrl &url, Continuation continuation);

  // A download is under way, or its continuation has yet to run.
  bool Busy() const { return transfer != nullptr; }

private:
  struct Transfer;

  CurlEasy newEasyHandle(Transfer &transfer, const QUrl &url) const;
  CurlSlist requestHeaders(const QUrl &url) const;
  void onFinished(CURL *easy, CURLcode result);
  TIdHTTPResponse responseOf(const Transfer &transfer, CURLcode result) const;
  void storeCookies(const Transfer &transfer);
  void deliver();

  QNetworkCookieJar *cookieJar = nullptr; // created when the first cookie arrives
  CurlMulti multi;
  std::unique_ptr<Transfer> transfer; // destroyed before multi, which it is part of
};
