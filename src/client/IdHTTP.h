#pragma once

#include "HttpError.h"
#include "HttpResponse.h"

#include <QObject>
#include <QUrl>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class Downloader;

// The header values every request carries, in the order they go on the wire after Host.
struct HttpRequest {
  std::string Accept = "*/*";
  std::string AcceptEncoding = "identity";
  std::string UserAgent; // empty: no User-Agent header

  // "Name: value" for each of them that is set.
  std::vector<std::string> HeaderLines() const {
    std::vector<std::string> lines = {"Accept: " + Accept};
    if (!AcceptEncoding.empty())
      lines.push_back("Accept-Encoding: " + AcceptEncoding);
    if (!UserAgent.empty())
      lines.push_back("User-Agent: " + UserAgent);
    return lines;
  }

  bool operator==(const HttpRequest &) const = default;
};

// A URL to download, with the bytes curl is given for it encoded once when it is made: a
// portal's pages are fetched again and again, and encoding a URL costs more than reading a
// small page's head.
class PageUrl {
public:
  PageUrl(const QUrl &url) : url(url), encoded(url.toEncoded()) {}

  const QUrl &Url() const { return url; }
  const QByteArray &Encoded() const { return encoded; }

private:
  QUrl url;
  QByteArray encoded;
};

// How the client reaches a portal beyond its URL: a private CA bundle to verify HTTPS portals
// (and proxies) against, which then stands alone, with neither the system's bundle nor its CA
// directory; and a proxy (http://, https://, socks5://, socks5h:// with HOST:PORT), with the
// user name and password it asks for, percent-encoded as in its URL, which curl decodes (Basic
// authentication for an HTTP proxy). Empty: the system's store, no proxy.
struct HttpTransport {
  std::string CaCertificates;
  std::string Proxy;
  std::string ProxyUserName;
  std::string ProxyPassword;

  bool operator==(const HttpTransport &) const = default;
};

// What a download is made with, as a value the client hands its transport at each Get: the
// transport reads nothing of the client itself, so that no class's layout crosses the module's
// boundary.
struct DownloadSettings {
  bool AllowCookies = false;
  HttpRequest Request;
  HttpTransport Transport;
  std::chrono::milliseconds ConnectTimeout{};
  std::chrono::milliseconds ReadTimeout{};
  std::chrono::milliseconds RequestTimeout{};
  std::size_t MaxBodySize = 0;
  std::size_t MaxTextSize = 0;
};

// An HTTP/1.1 client for GET downloads over HTTP or HTTPS, one at a time, that never blocks:
// Get() returns at once and the continuation runs from the event loop when the reply is in,
// with the page or the error as a value. The request carries exactly the headers of Request
// (and the stored cookies), over either; certificates are always verified, host name
// included, on TLS 1.2 or newer; redirects are not followed; a proxy is used only when
// Transport names one, whatever the environment says.
//
// The downloads themselves are the transport's, a module of the package's own (libcurl with its
// TLS library and the rest of its tree), loaded by the first Get: a process that never fetches,
// as a watch that reads a shared fetch does not, never maps it.
class TIdHTTP : public QObject {
  Q_OBJECT

public:
  // Takes the response, to keep or to let go: one that starts the next download lets the page
  // go first, so that two pages are never held at once.
  using Continuation = std::function<void(HttpResponse)>;

  explicit TIdHTTP(QObject *parent = nullptr);
  ~TIdHTTP() override;

  bool AllowCookies = false;
  HttpRequest Request;
  HttpTransport Transport;

  // Limits that keep a silent, slow or endless portal from holding a download forever.
  std::chrono::milliseconds ConnectTimeout{10'000};
  std::chrono::milliseconds ReadTimeout{30'000}; // how long the portal may send no byte at all
  std::chrono::milliseconds RequestTimeout{60'000};
  std::size_t MaxBodySize = 64 * 1024 * 1024;
  std::size_t MaxTextSize = 64 * 1024 * 1024; // what a page's or a quote's text may take

  // Starts a GET of url. The continuation gets the body's bytes and the charset the reply
  // declares, or the error; it runs once, from the event loop, unless the client is destroyed
  // first. A Get while another download is under way fails at once, and leaves that one be; so
  // does every Get while the transport cannot be loaded.
  void Get(const PageUrl &uri, Continuation continuation);

  // A download is under way, or its continuation has yet to run.
  bool Busy() const;

  // Loads and readies the transport now instead of at the first Get, once: a window does so
  // once its first frame is drawn, so that its first click costs what any click costs. Why it
  // cannot be loaded, if it cannot; the next Get tries again, and says so again.
  std::optional<HttpError> LoadTransport();

private:
  std::unique_ptr<Downloader> downloader; // the transport's, made by the first Get
  bool failing = false; // a failure to load the transport is on its way to its continuation
};
