#include "CurlDownloader.h"

#include "CookieJar.h"
#include "CurlEasyOptions.h"
#include "CurlFailure.h"
#include "CurlMulti.h"
#include "ReplyReader.h"

#include "IdHTTP.h"

#include "Translations.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <tuple>

using Translations::translate;

// The multi handle comes first: the easy handle is cleaned up before it.
struct CurlDownloader::CurlState {
  CurlMulti multi;
  CurlEasy easy;
  std::optional<CurlEasyOptions> options;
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
    std::optional<HttpError> replyError = reader.Failure();
    if (result == CURLE_OK && !replyError) {
      HttpResponse response = reader.TakeResponse();
      if (response.ok())
        return response;
      replyError = response.error();
    }
    if (replyError && replyError->kind == HttpError::Kind::Protocol)
      replyError->location = location();
    return failure(result, std::move(replyError), settings).Error();
  }

  // Where the final reply points, as sent: curl keeps a tunnel's and interim heads' headers
  // apart from it.
  QString location() const {
    curl_header *header = nullptr;
    if (curl_easy_header(easy, "Location", 0, CURLH_HEADER, -1, &header) != CURLHE_OK)
      return {};
    const QByteArrayView value(header->value);
    return QString::fromUtf8(value.first(std::min(value.size(), HttpError::MaxLocation)));
  }

  // What curl and the reader know of a transfer that gave no page.
  CurlFailure failure(CURLcode result, std::optional<HttpError> replyError,
                      const DownloadSettings &settings) const {
    const HttpTransport &transport = settings.Transport;
    CurlFailure failure{
        .result = result,
        .curlSentence =
            QString::fromUtf8(errorBuffer[0] ? errorBuffer : curl_easy_strerror(result)),
        .curlSaidWhy = errorBuffer[0] != 0,
        .portal = uri.Url(),
        .proxy = transport.Proxy,
        .proxyUserGiven = !transport.ProxyUserName.empty(),
        .caCertificates = transport.CaCertificates,
        .replyError = std::move(replyError),
        .statusLine = reader.StatusLine(),
        .connectTimeout = settings.ConnectTimeout,
        .requestTimeout = settings.RequestTimeout,
    };
    // A fact curl cannot give stays at its "none".
    const auto info = [this](CURLINFO name, auto &value) {
      if (curl_easy_getinfo(easy, name, &value) != CURLE_OK)
        value = {};
    };
    info(CURLINFO_OS_ERRNO, failure.osError);
    info(CURLINFO_HTTP_CONNECTCODE, failure.connectCode);
    info(CURLINFO_NUM_CONNECTS, failure.newConnections);
    if (curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &failure.verifyResult) != CURLE_OK)
      failure.verifyResult = -1;
    if (curl_easy_getinfo(easy, CURLINFO_PROXY_SSL_VERIFYRESULT, &failure.proxyVerifyResult) !=
        CURLE_OK)
      failure.proxyVerifyResult = -1;
    curl_off_t connectTime = 0;
    info(CURLINFO_CONNECT_TIME_T, connectTime);
    failure.connected = connectTime > 0;
    // curl reads Retry-After itself, a date as well as seconds; a date past is none.
    curl_off_t retryAfter = 0;
    info(CURLINFO_RETRY_AFTER, retryAfter);
    failure.retryAfter = std::chrono::seconds(std::max<curl_off_t>(retryAfter, 0));
    return failure;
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

// The client starts none while one is under way (Busy()).
void CurlDownloader::Get(const PageUrl &uri, DownloadSettings settings, Continuation continuation) {
  Q_ASSERT(!Busy());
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
  auto state = std::make_unique<CurlState>();
  if (const std::optional<QString> &failed = state->multi.SetupError())
    return HttpError::Transport(*failed);
  Result<CurlEasy> easy = CurlEasyOptions::NewHandle();
  if (!easy.ok())
    return easy.error();
  state->easy = std::move(easy.value());
  if (const CURLcode code = CurlOptions(state->easy.get())
                                .Set(CURLOPT_HEADERFUNCTION, &Transfer::onHeader)
                                .Set(CURLOPT_WRITEFUNCTION, &Transfer::onBody)
                                .Result();
      code != CURLE_OK)
    return CurlRefused(code);
  state->options.emplace(state->easy.get());
  curl = std::move(state);
  connect(&curl->multi, &CurlMulti::TransferDone, this, &CurlDownloader::onTransferDone);
  connect(&curl->multi, &CurlMulti::Failed, this, &CurlDownloader::onMultiFailed);
  connect(&curl->multi, &CurlMulti::DataArrived, this, &CurlDownloader::onDataArrived);
  return std::nullopt;
}

std::optional<HttpError> CurlDownloader::start() {
  if (std::optional<HttpError> failed = makeHandles())
    return failed;
  if (const CURLcode code = curl->options->Apply(CurlEasyOptions::Settings{
          settings.Transport, settings.ConnectTimeout, settings.RequestTimeout});
      code != CURLE_OK)
    return CurlRefused(code);
  if (curl->options->Apply(CurlEasyOptions::Head{settings.Request,
                                                 cookieHeaderFor(transfer->uri.Url())}) != CURLE_OK)
    return HttpError::Transport(translate("Client", "libcurl could not hold the request headers"));
  if (const CURLcode code = transfer->attach(curl->easy.get()); code != CURLE_OK)
    return CurlRefused(code);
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
  end(ReadLimitRanOut(transfer->uri.Url(), readTimeout));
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
