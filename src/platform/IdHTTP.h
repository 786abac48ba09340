#pragma once

#include "platform/IdHTTPResponse.h"

#include <QObject>
#include <QUrl>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TIdCookieJar;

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
  std::chrono::seconds ReadTimeout{30}; // how long a reply may come at under a byte a second
  std::chrono::milliseconds RequestTimeout{60'000};
  std::size_t MaxBodySize = 64 * 1024 * 1024;

  // Starts a GET of url. The continuation gets the body, decoded from the charset that the
  // reply declares into UTF-8, or the error; it is not called if the client is destroyed first.
  void Get(const QUrl &url, Continuation continuation);

  // A download is under way, or its continuation has yet to run.
  bool Busy() const { return transfer != nullptr; }

private:
  struct Connection; // curl's handles, made on the first download
  struct Transfer;

  std::vector<std::string> requestHeaderLines(const QUrl &url) const;
  void onFinished();
  void deliver();

  TIdCookieJar *cookieJar = nullptr; // created on the first reply
  std::unique_ptr<Connection> connection;
  std::unique_ptr<Transfer> transfer;
};
