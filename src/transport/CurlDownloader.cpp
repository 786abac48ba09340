#include "CurlDownloader.h"

#include "CookieJar.h"
#include "CurlHandles.h"
#include "CurlMulti.h"
#include "ReplyReader.h"

#include "IdHTTP.h"

#include "Translations.h"

#include <QLocale>
#include <QtGlobal>

#include <openssl/x509_vfy.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>

#include <locale.h>

using Translations::translate;

namespace {
HttpError curlRefused(CURLcode code) {
  return HttpError::Transport(translate("Client", "libcurl refused an option: %1")
                                  .arg(QString::fromUtf8(curl_easy_strerror(code))));
}

// One handle serves every download, so that curl's buffers and state are made once; what
// does not change between downloads is set here.
Result<CurlEasy> newEasyHandle() {
  CurlEasy handle(curl_easy_init());
  if (!handle)
    return HttpError::Transport(translate("Client", "libcurl could not make a transfer handle"));
  const CURLcode result = CurlOptions(handle.get())
                              .Set(CURLOPT_PROTOCOLS_STR, "http,https")
                              .Set(CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1))
                              .Set(CURLOPT_FOLLOWLOCATION, 0L)
                              .Set(CURLOPT_NOSIGNAL, 1L)
                              .Set(CURLOPT_SSL_VERIFYPEER, 1L)
                              .Set(CURLOPT_SSL_VERIFYHOST, 2L)
                              .Set(CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2))
                              .Set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L)
                              .Set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L)
                              .Set(CURLOPT_PROXY_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2))
                              .Result();
  if (result != CURLE_OK)
    return curlRefused(result);
  return handle;
}

// Empty when curl cannot hold the lines.
CurlSlist curlList(const std::vector<std::string> &lines) {
  CurlSlist list;
  for (const std::string &line : lines) {
    curl_slist *head = curl_slist_append(list.get(), line.c_str());
    if (!head)
      return {};
    if (!list)
      list.reset(head);
  }
  return list;
}

// The C library's reason for an errno value, as a part after a colon. glibc words it in the
// user's language (its catalogs are Debian's libc-l10n) where the program speaks a translation
// of its own, and in its English otherwise, so that no message mixes two languages.
QString systemReason(int error, bool translated) {
  using Locale = std::unique_ptr<std::remove_pointer_t<locale_t>, decltype(&freelocale)>;
  static const Locale english(newlocale(LC_ALL_MASK, "C", locale_t(nullptr)), &freelocale);
  const char *text = translated || !english ? strerror(error) : strerror_l(error, english.get());
  QString reason = QString::fromLocal8Bit(text);
  // A first word with more capitals than its first ("I/O error") is a name and keeps them.
  const QStringView firstWord = QStringView(reason).left(reason.indexOf(u' '));
  if (!reason.isEmpty() &&
      std::none_of(firstWord.begin() + 1, firstWord.end(), [](QChar c) { return c.isUpper(); }))
    reason[0] = reason.at(0).toLower();
  return reason;
}

// OpenSSL's verdict on a certificate, in words; none for one that has no words of ours. curl
// checks the name itself once OpenSSL has passed the certificate, and then leaves the verdict
// as it set it before the handshake (X509_V_ERR_UNSPECIFIED): a failed verification with no
// verdict of OpenSSL's is a certificate for another name.
const char *certificateProblem(long verifyResult) {
  switch (verifyResult) {
  case X509_V_OK:
  case X509_V_ERR_UNSPECIFIED:
  case X509_V_ERR_HOSTNAME_MISMATCH:
  case X509_V_ERR_IP_ADDRESS_MISMATCH:
    return QT_TRANSLATE_NOOP("CurlFailure", "it was issued for another name");
  case X509_V_ERR_CERT_HAS_EXPIRED:
    return QT_TRANSLATE_NOOP("CurlFailure", "it has expired");
  case X509_V_ERR_CERT_NOT_YET_VALID:
    return QT_TRANSLATE_NOOP("CurlFailure", "it is not valid yet");
  case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    return QT_TRANSLATE_NOOP("CurlFailure", "it is self-signed");
  case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    return QT_TRANSLATE_NOOP("CurlFailure",
                             "its chain ends in a self-signed CA that is not trusted");
  case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
  case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
  case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    return QT_TRANSLATE_NOOP("CurlFailure", "its issuer is unknown");
  case X509_V_ERR_CERT_REVOKED:
    return QT_TRANSLATE_NOOP("CurlFailure", "it has been revoked");
  default:
    return nullptr;
  }
}

// Which of curl's failures a hint can lead the user out of: a certificate whose CA the store
// lacks, not one for a wrong name or date.
HttpError::Cause causeOf(CURLcode result, std::string_view message, long verifyResult) {
  switch (result) {
  case CURLE_COULDNT_RESOLVE_HOST:
  case CURLE_COULDNT_CONNECT:
    return HttpError::Cause::Unreachable;
  case CURLE_PEER_FAILED_VERIFICATION:
    switch (verifyResult) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return HttpError::Cause::Certificate;
    default:
      return HttpError::Cause::Other;
    }
  case CURLE_SSL_CONNECT_ERROR:
    return message.find("wrong version number") != std::string_view::npos ? HttpError::Cause::NotTls
                                                                          : HttpError::Cause::Other;
  default:
    return HttpError::Cause::Other;
  }
}

// The kind of a failure of curl's, for where nothing more than its sentence is known.
const char *failureKind(CURLcode result) {
  switch (result) {
  case CURLE_COULDNT_RESOLVE_HOST:
    return QT_TRANSLATE_NOOP("CurlFailure", "the portal's name cannot be resolved");
  case CURLE_COULDNT_CONNECT:
    return QT_TRANSLATE_NOOP("CurlFailure", "the portal cannot be reached");
  case CURLE_OPERATION_TIMEDOUT:
    return QT_TRANSLATE_NOOP("CurlFailure", "the portal did not answer in time");
  case CURLE_PEER_FAILED_VERIFICATION:
    return QT_TRANSLATE_NOOP("CurlFailure", "the portal's certificate could not be verified");
  case CURLE_SSL_CONNECT_ERROR:
    return QT_TRANSLATE_NOOP("CurlFailure", "no secure (TLS) connection could be made");
  case CURLE_SSL_CACERT_BADFILE:
    return QT_TRANSLATE_NOOP("CurlFailure", "the CA certificates could not be read");
  case CURLE_SEND_ERROR:
  case CURLE_RECV_ERROR:
    return QT_TRANSLATE_NOOP("CurlFailure", "the connection to the portal broke");
  case CURLE_GOT_NOTHING:
    return QT_TRANSLATE_NOOP("CurlFailure", "the portal closed the connection without an answer");
  default:
    return QT_TRANSLATE_NOOP("CurlFailure", "the download failed");
  }
}

// The seconds of a limit as a person reads them in their language: "10", "1.5" or "1,5".
QString secondsOf(std::chrono::milliseconds limit) {
  return QLocale().toString(double(limit.count()) / 1000.0, 'g', 6);
}

// The portal as the user named it, for a message: its host (an IPv6 address in brackets) and
// port. Through a proxy, curl's own idea of the address is the proxy's.
struct PortalAddress {
  QString host;
  QString port;

  explicit PortalAddress(const QUrl &url)
      : host(url.host().contains(u':') ? u'[' + url.host() + u']' : url.host()),
        port(QString::number(url.port(url.scheme() == u"https" ? 443 : 80))) {}
};

// What the transfer knows of a failure below HTTP, for words of the user's language that say
// more than curl's English sentence.
struct FailureFacts {
  CURLcode result = CURLE_OK;
  QString curlSentence;
  PortalAddress portal;
  long osError = 0;    // errno of the failed call, 0 when none
  long verifyResult{}; // OpenSSL's verdict on the portal's certificate
  bool connected = false;
  std::chrono::milliseconds limit{}; // the time limit that ran out, for a timeout
};

// The failure in words: the address and port, the system's reason, the seconds waited or the
// certificate's problem. curl's sentence stands where nothing better is known: alone in
// English, as it always has, after the kind in another language.
QString describedFailure(const FailureFacts &facts) {
  const char *kind = failureKind(facts.result);
  const bool translated = Translations::translation("CurlFailure", kind).has_value();
  const QString &host = facts.portal.host;
  const QString &port = facts.portal.port;
  switch (facts.result) {
  case CURLE_COULDNT_RESOLVE_HOST:
    return translate("CurlFailure", "the portal's name %1 cannot be resolved").arg(host);
  case CURLE_COULDNT_CONNECT:
    if (facts.osError != 0)
      return translate("CurlFailure", "cannot connect to the portal %1 port %2: %3")
          .arg(host, port, systemReason(int(facts.osError), translated));
    break;
  case CURLE_SEND_ERROR:
  case CURLE_RECV_ERROR:
    if (facts.osError != 0)
      return translate("CurlFailure", "the connection to the portal %1 port %2 broke: %3")
          .arg(host, port, systemReason(int(facts.osError), translated));
    break;
  case CURLE_GOT_NOTHING:
    return translate("CurlFailure", "the portal %1 port %2 closed the connection without an answer")
        .arg(host, port);
  case CURLE_OPERATION_TIMEDOUT:
    return (facts.connected
                ? translate("CurlFailure",
                            "the portal %1 port %2 did not answer in full within %3 s")
                : translate("CurlFailure",
                            "the portal %1 port %2 did not take the connection within %3 s"))
        .arg(host, port, secondsOf(facts.limit));
  case CURLE_PEER_FAILED_VERIFICATION:
    if (const char *problem = certificateProblem(facts.verifyResult))
      return translate("CurlFailure",
                       "the certificate of the portal %1 port %2 cannot be trusted: %3")
          .arg(host, port, translate("CurlFailure", problem));
    break;
  default:
    break;
  }
  return translated
             ? QStringLiteral("%1: %2").arg(translate("CurlFailure", kind), facts.curlSentence)
             : facts.curlSentence;
}

HttpError transportError(const FailureFacts &facts) {
  const QString described = describedFailure(facts);
  if (facts.result == CURLE_OPERATION_TIMEDOUT)
    return HttpError::Limit(described);
  return HttpError::Transport(
      described, causeOf(facts.result, facts.curlSentence.toStdString(), facts.verifyResult));
}

// HOST:PORT of a proxy URL, to name it in a message.
QString proxyName(const std::string &proxy) {
  const std::string_view url(proxy);
  const std::size_t scheme = url.find("://");
  const std::string_view name = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
  return QString::fromUtf8(name.data(), qsizetype(name.size()));
}
} // namespace

// The multi handle comes first: the easy handle is cleaned up before it.
struct CurlDownloader::CurlHandles {
  // The settings as the easy handle was given them. The handle keeps its options from
  // one download to the next, so that they are given again only when the client's change: a
  // watch's downloads would otherwise set a dozen of them, each copied by curl, every time.
  struct Settings {
    HttpTransport transport;
    std::chrono::milliseconds connectTimeout{};
    std::chrono::milliseconds requestTimeout{};
    bool operator==(const Settings &) const = default;
  };
  // The request head as the easy handle was given it: the whole head but for the request line
  // and Host, which curl writes from the URL; our Accept replaces curl's own, and curl adds
  // nothing else to a GET.
  struct Head {
    HttpRequest request;
    QByteArray cookies; // the Cookie header's value; empty for none
    bool operator==(const Head &) const = default;

    std::vector<std::string> lines() const {
      std::vector<std::string> lines = request.HeaderLines();
      if (!cookies.isEmpty())
        lines.push_back("Cookie: " + cookies.toStdString());
      return lines;
    }
  };

  CURLcode apply(const Settings &wanted) {
    if (settings == wanted)
      return CURLE_OK;
    const HttpTransport &transport = wanted.transport;
    // An empty proxy is none, and no proxy is taken from the environment either way: the
    // environment's NO_PROXY included.
    // A private bundle stands alone: the system's CA directory would let every CA it holds
    // vouch for the portal as well.
    const bool privateCa = !transport.CaCertificates.empty();
    const char *caCertificates =
        privateCa ? transport.CaCertificates.c_str() : defaultCaCertificates.c_str();
    const char *caDirectory =
        privateCa || defaultCaDirectory.empty() ? nullptr : defaultCaDirectory.c_str();
    const auto orNone = [](const std::string &value) {
      return value.empty() ? nullptr : value.c_str();
    };
    const CURLcode result = CurlOptions(easy.get())
                                .Set(CURLOPT_PROXY, transport.Proxy.c_str())
                                .Set(CURLOPT_NOPROXY, "")
                                .Set(CURLOPT_PROXYUSERNAME, orNone(transport.ProxyUserName))
                                .Set(CURLOPT_PROXYPASSWORD, orNone(transport.ProxyPassword))
                                .Set(CURLOPT_PROXYAUTH, long(CURLAUTH_BASIC))
                                .Set(CURLOPT_CAINFO, caCertificates)
                                .Set(CURLOPT_PROXY_CAINFO, caCertificates)
                                .Set(CURLOPT_CAPATH, caDirectory)
                                .Set(CURLOPT_PROXY_CAPATH, caDirectory)
                                .Set(CURLOPT_CONNECTTIMEOUT_MS, long(wanted.connectTimeout.count()))
                                .Set(CURLOPT_TIMEOUT_MS, long(wanted.requestTimeout.count()))
                                .Result();
    if (result == CURLE_OK)
      settings = wanted;
    else
      settings.reset();
    return result;
  }

  CURLcode apply(Head wanted) {
    if (head == wanted)
      return CURLE_OK;
    head.reset();
    headers = curlList(wanted.lines());
    if (!headers)
      return CURLE_OUT_OF_MEMORY;
    const CURLcode result = curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers.get());
    if (result == CURLE_OK)
      head = std::move(wanted);
    return result;
  }

  CurlMulti multi;
  CurlEasy easy;
  // The system's store, as libcurl was built to find it: a bundle and a directory.
  std::string defaultCaCertificates;
  std::string defaultCaDirectory;
  std::optional<Settings> settings;
  std::optional<Head> head;
  CurlSlist headers; // the head's, which curl reads while it runs
};

struct CurlDownloader::Transfer {
  Transfer(Continuation continuation, const PageUrl &uri, const DownloadSettings &settings)
      : continuation(std::move(continuation)), uri(uri),
        reader(settings.MaxBodySize, settings.MaxTextSize) {}

  // Points the client's easy handle at this transfer, which it writes into while it runs;
  // curl hands it back with each finished transfer (CURLOPT_PRIVATE).
  CURLcode attach(CURL *handle) {
    easy = handle;
    return CurlOptions(easy)
        .Set(CURLOPT_PRIVATE, this)
        .Set(CURLOPT_URL, uri.Encoded().constData())
        .Set(CURLOPT_ERRORBUFFER, errorBuffer)
        .Set(CURLOPT_HEADERDATA, this)
        .Set(CURLOPT_WRITEDATA, this)
        .Result();
  }

  // The reader keeps why it stopped for responseTo(); nothing it does can throw out of curl.
  static size_t onHeader(char *data, size_t size, size_t count, void *self) {
    auto &transfer = *static_cast<Transfer *>(self);
    return transfer.reader.AddHeaderLine({data, size * count}) ? size * count : 0;
  }
  static size_t onBody(char *data, size_t size, size_t count, void *self) {
    auto &transfer = *static_cast<Transfer *>(self);
    return transfer.reader.AddBody({data, size * count}) ? size * count : 0;
  }

  HttpResponse responseTo(CURLcode result, const DownloadSettings &settings) {
    const HttpTransport &transport = settings.Transport;
    if (std::optional<HttpError> failed = proxyFailure(result, transport))
      return *failed;
    if (const std::optional<HttpError> &failure = reader.Failure())
      return withRetryAfter(throughProxy(*failure, transport));
    if (result != CURLE_OK)
      return failureBelowHttp(result, settings);
    HttpResponse response = reader.TakeResponse();
    return response.ok() ? std::move(response)
                         : withRetryAfter(throughProxy(response.error(), transport));
  }

  HttpError failureBelowHttp(CURLcode result, const DownloadSettings &settings) const {
    // curl fails a header line over its 100 KiB limit as if memory had run out, and says no
    // more.
    if (!errorBuffer[0] && result == CURLE_OUT_OF_MEMORY)
      return HttpError::Limit(translate(
          "Client", "the reply has a header line longer than 100 KiB, or memory ran out"));
    FailureFacts facts{result, curlSentence(result), PortalAddress(uri.Url())};
    if (curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &facts.osError) != CURLE_OK)
      facts.osError = 0;
    if (curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &facts.verifyResult) != CURLE_OK)
      facts.verifyResult = -1;
    curl_off_t connectTime = 0;
    facts.connected = curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connectTime) == CURLE_OK &&
                      connectTime > 0;
    facts.limit = facts.connected ? settings.RequestTimeout
                                  : std::min(settings.ConnectTimeout, settings.RequestTimeout);
    return transportError(facts);
  }

  QString curlSentence(CURLcode result) const {
    return QString::fromUtf8(errorBuffer[0] ? errorBuffer : curl_easy_strerror(result));
  }

  // Over plain HTTP an HTTP proxy answers in the portal's place: its 407 is its refusal, named
  // as the proxy's as a tunnel's is; a 401 may be either's (tinyproxy refuses a wrong password
  // with one), and says so after the status line.
  HttpError throughProxy(HttpError error, const HttpTransport &transport) const {
    const bool answersInPlace =
        uri.Url().scheme() == u"http" &&
        (transport.Proxy.starts_with("http://") || transport.Proxy.starts_with("https://"));
    if (error.kind != HttpError::Kind::Protocol || !answersInPlace)
      return error;
    const QString proxy = proxyName(transport.Proxy);
    if (error.errorCode == 407)
      return HttpError::Transport(
          translate("Client", "the proxy %1 refused the request: %2").arg(proxy, error.message));
    if (error.errorCode == 401)
      error.message = translate("Client", "%1 (from the portal or from the proxy %2)")
                          .arg(error.message, proxy);
    return error;
  }

  // A failure that was the proxy's, named as the proxy's: it could not be reached, it refused
  // the tunnel (its status line, which the reader read as the latest head), or what answered
  // was no HTTP proxy. Through a tunnel, curl hands the proxy's head over before the portal's.
  std::optional<HttpError> proxyFailure(CURLcode result, const HttpTransport &transport) const {
    if (transport.Proxy.empty() || result == CURLE_OK)
      return std::nullopt;
    const QString proxy = proxyName(transport.Proxy);
    const QString message = curlSentence(result);
    if (result == CURLE_COULDNT_CONNECT || result == CURLE_COULDNT_RESOLVE_PROXY) {
      const char *unreachable = QT_TRANSLATE_NOOP("Client", "cannot reach the proxy %1: %2");
      long osError = 0;
      const bool known = result == CURLE_COULDNT_CONNECT &&
                         curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osError) == CURLE_OK &&
                         osError != 0;
      const bool translated = Translations::translation("Client", unreachable).has_value();
      return HttpError::Transport(
          translate("Client", unreachable)
              .arg(proxy, known ? systemReason(int(osError), translated) : message));
    }
    if (result == CURLE_PROXY)
      return HttpError::Transport(
          translate("Client", "the proxy %1 failed: %2").arg(proxy, message));
    long connectCode = 0;
    if (curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connectCode) != CURLE_OK)
      connectCode = 0;
    // A TLS failure before any answer to CONNECT, or with a plain-HTTP portal behind the proxy,
    // was the TLS proxy's own handshake.
    const bool tlsFailure = result == CURLE_PEER_FAILED_VERIFICATION ||
                            result == CURLE_SSL_CONNECT_ERROR || result == CURLE_SSL_CACERT_BADFILE;
    if (tlsFailure && transport.Proxy.starts_with("https://") && connectCode == 0) {
      long verifyResult = -1;
      if (curl_easy_getinfo(easy, CURLINFO_PROXY_SSL_VERIFYRESULT, &verifyResult) != CURLE_OK)
        verifyResult = -1;
      const char *problem = certificateProblem(verifyResult);
      return HttpError::Transport(
          result == CURLE_PEER_FAILED_VERIFICATION
              ? translate("Client", "the proxy %1's certificate could not be verified: %2")
                    .arg(proxy, problem ? translate("CurlFailure", problem) : message)
              : translate("Client", "no secure (TLS) connection to the proxy %1: %2")
                    .arg(proxy, message),
          causeOf(result, message.toStdString(), verifyResult));
    }
    if (connectCode >= 300 || (connectCode > 0 && connectCode < 200))
      return HttpError::Transport(translate("Client", "the proxy %1 refused the tunnel: %2")
                                      .arg(proxy, QString::fromStdString(reader.StatusLine())));
    // A tunnel made for this transfer whose CONNECT got no status code: what answered was no
    // HTTP proxy. (A tunnel kept from an earlier transfer has no CONNECT.)
    long newConnections = 0;
    const bool tunnel = uri.Url().scheme() == u"https" && (transport.Proxy.starts_with("http://") ||
                                                           transport.Proxy.starts_with("https://"));
    if (tunnel && connectCode == 0 &&
        curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &newConnections) == CURLE_OK &&
        newConnections > 0)
      return HttpError::Transport(
          translate("Client", "the proxy %1 answered what is not HTTP").arg(proxy));
    return std::nullopt;
  }

  // curl reads Retry-After itself, a date as well as seconds; a date past is none. It counts
  // only where it means "come back later": 429 and 503.
  HttpError withRetryAfter(HttpError error) const {
    curl_off_t seconds = 0;
    if (error.kind == HttpError::Kind::Protocol &&
        (error.errorCode == 429 || error.errorCode == 503) &&
        curl_easy_getinfo(easy, CURLINFO_RETRY_AFTER, &seconds) == CURLE_OK && seconds > 0)
      error.retryAfter = std::chrono::seconds(seconds);
    return error;
  }

  Continuation continuation;
  PageUrl uri;
  ReplyReader reader;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  CURL *easy = nullptr;                 // while curl runs it
  std::optional<HttpResponse> response; // once the transfer has ended
};

CurlDownloader::CurlDownloader() {
  readTimer.setSingleShot(true);
  connect(&readTimer, &QTimer::timeout, this, &CurlDownloader::onReadTimeout);
  deliveryTimer.setSingleShot(true);
  connect(&deliveryTimer, &QTimer::timeout, this, &CurlDownloader::deliver);
}

CurlDownloader::~CurlDownloader() {
  if (transfer && transfer->easy)
    curl->multi.Remove(transfer->easy);
}

void CurlDownloader::Get(const PageUrl &uri, DownloadSettings settings, Continuation continuation) {
  if (Busy()) {
    QTimer::singleShot(0, this, [continuation = std::move(continuation)] {
      Deliver(continuation,
              HttpError::Transport(translate("Client", "A download is already under way")));
    });
    return;
  }
  this->settings = std::move(settings);
  transfer = std::make_unique<Transfer>(std::move(continuation), uri, this->settings);
  if (std::optional<HttpError> failed = start())
    end(std::move(*failed));
}

void CurlDownloader::Prepare() {
  std::ignore = makeHandles(); // a failure is said by the download that needs them
}

// Made once, by the first download or before it: curl's start-up, its TLS library's included.
std::optional<HttpError> CurlDownloader::makeHandles() {
  if (curl)
    return std::nullopt;
  auto handles = std::make_unique<CurlHandles>();
  if (const std::optional<QString> &failed = handles->multi.SetupError())
    return HttpError::Transport(*failed);
  Result<CurlEasy> easy = newEasyHandle();
  if (!easy.ok())
    return easy.error();
  handles->easy = std::move(easy.value());
  if (const CURLcode code = CurlOptions(handles->easy.get())
                                .Set(CURLOPT_HEADERFUNCTION, &Transfer::onHeader)
                                .Set(CURLOPT_WRITEFUNCTION, &Transfer::onBody)
                                .Result();
      code != CURLE_OK)
    return curlRefused(code);
  char *defaultCa = nullptr;
  if (curl_easy_getinfo(handles->easy.get(), CURLINFO_CAINFO, &defaultCa) == CURLE_OK && defaultCa)
    handles->defaultCaCertificates = defaultCa;
  char *defaultCaDirectory = nullptr;
  if (curl_easy_getinfo(handles->easy.get(), CURLINFO_CAPATH, &defaultCaDirectory) == CURLE_OK &&
      defaultCaDirectory)
    handles->defaultCaDirectory = defaultCaDirectory;
  curl = std::move(handles);
  connect(&curl->multi, &CurlMulti::TransferDone, this, &CurlDownloader::onTransferDone);
  connect(&curl->multi, &CurlMulti::Failed, this, &CurlDownloader::onMultiFailed);
  connect(&curl->multi, &CurlMulti::DataArrived, this, &CurlDownloader::onDataArrived);
  return std::nullopt;
}

std::optional<HttpError> CurlDownloader::start() {
  if (std::optional<HttpError> failed = makeHandles())
    return failed;
  if (const CURLcode code = curl->apply(CurlHandles::Settings{
          settings.Transport, settings.ConnectTimeout, settings.RequestTimeout});
      code != CURLE_OK)
    return curlRefused(code);
  if (curl->apply(CurlHandles::Head{settings.Request, cookieHeaderFor(transfer->uri.Url())}) !=
      CURLE_OK)
    return HttpError::Transport(translate("Client", "libcurl could not hold the request headers"));
  if (const CURLcode code = transfer->attach(curl->easy.get()); code != CURLE_OK)
    return curlRefused(code);
  lastData.start();
  readTimer.start(settings.ReadTimeout);
  if (std::optional<QString> refused = curl->multi.Add(curl->easy.get()))
    return HttpError::Transport(*refused);
  return std::nullopt;
}

// The Cookie header's value for a URL: every stored cookie that applies; empty for none.
QByteArray CurlDownloader::cookieHeaderFor(const QUrl &url) const {
  return settings.AllowCookies && cookieJar ? cookieJar->CookieHeaderFor(url) : QByteArray();
}

// curl's CURL * and CURLcode, which this class's header keeps out.
void CurlDownloader::onTransferDone(void *easy, int result) {
  void *owner = nullptr;
  if (curl_easy_getinfo(static_cast<CURL *>(easy), CURLINFO_PRIVATE, &owner) != CURLE_OK ||
      !transfer || owner != transfer.get() || !transfer->easy)
    return;
  curl->multi.Remove(transfer->easy);
  end(transfer->responseTo(CURLcode(result), settings));
}

void CurlDownloader::onMultiFailed(const QString &message) {
  if (!transfer || !transfer->easy)
    return;
  curl->multi.Remove(transfer->easy);
  end(HttpError::Transport(message));
}

// Notes the time only: re-arming a timer for every read would cost more than the read.
void CurlDownloader::onDataArrived() {
  lastData.start();
}

// The timer was set for the limit from the last byte it knew of; if more came since, it waits
// out the rest from there.
void CurlDownloader::onReadTimeout() {
  if (!transfer || !transfer->easy)
    return;
  const std::chrono::milliseconds readTimeout = settings.ReadTimeout;
  const std::chrono::milliseconds quiet{lastData.elapsed()};
  if (quiet < readTimeout) {
    readTimer.start(readTimeout - quiet);
    return;
  }
  curl->multi.Remove(transfer->easy);
  const PortalAddress portal(transfer->uri.Url());
  end(HttpError::Limit(translate("Client", "no data came from the portal %1 port %2 for %3 s")
                           .arg(portal.host, portal.port, secondsOf(readTimeout))));
}

// The transfer has ended: its cookies are kept, and the continuation runs from the event loop,
// never from inside curl.
void CurlDownloader::end(HttpResponse response) {
  readTimer.stop();
  transfer->easy = nullptr;
  transfer->response = std::move(response);
  if (settings.AllowCookies) {
    if (!cookieJar)
      cookieJar = new CookieJar(this);
    cookieJar->StoreFromReply(transfer->reader.SetCookies(), transfer->uri.Url());
  }
  deliveryTimer.start();
}

void CurlDownloader::deliver() {
  const std::unique_ptr<Transfer> done = std::move(transfer);
  Deliver(done->continuation, std::move(*done->response));
}
