#include "CurlFailure.h"

#include "SystemReason.h"
#include "Translations.h"

#include <QLocale>
#include <QtGlobal>

#include <openssl/x509_vfy.h>

#include <algorithm>
#include <string_view>

using Translations::translate;

namespace {
// OpenSSL's verdict on a certificate: its problem in words (none for one that has no words of
// ours), and whether it is that no CA of the store vouches for it, the one failure a private CA
// can lead the user out of, unlike a wrong name or date. curl checks the name itself once
// OpenSSL has passed the certificate, and then leaves the verdict as it set it before the
// handshake (X509_V_ERR_UNSPECIFIED): a failed verification with no verdict of OpenSSL's is a
// certificate for another name.
struct Verdict {
  const char *problem = nullptr;
  bool noCaVouches = false;
};

Verdict verdictOn(long verifyResult) {
  switch (verifyResult) {
  case X509_V_OK:
  case X509_V_ERR_UNSPECIFIED:
  case X509_V_ERR_HOSTNAME_MISMATCH:
  case X509_V_ERR_IP_ADDRESS_MISMATCH:
    return {QT_TRANSLATE_NOOP("CurlFailure", "it was issued for another name")};
  case X509_V_ERR_CERT_HAS_EXPIRED:
    return {QT_TRANSLATE_NOOP("CurlFailure", "it has expired")};
  case X509_V_ERR_CERT_NOT_YET_VALID:
    return {QT_TRANSLATE_NOOP("CurlFailure", "it is not valid yet")};
  case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    return {QT_TRANSLATE_NOOP("CurlFailure", "it is self-signed"), true};
  case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    return {
        QT_TRANSLATE_NOOP("CurlFailure", "its chain ends in a self-signed CA that is not trusted"),
        true};
  case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
  case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
  case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    return {QT_TRANSLATE_NOOP("CurlFailure", "its issuer is unknown"), true};
  case X509_V_ERR_CERT_REVOKED:
    return {QT_TRANSLATE_NOOP("CurlFailure", "it has been revoked")};
  default:
    return {};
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

// curl's sentence as a part of ours: without the space and the full stop it may end with.
QString asPart(const QString &sentence) {
  QString part = sentence.trimmed();
  if (part.endsWith(u'.'))
    part.chop(1);
  return part;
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
} // namespace

HttpError CurlFailure::Error() const {
  // curl fails a header line over its 100 KiB limit as if memory had run out, and says no
  // more.
  if (!curlSaidWhy && result == CURLE_OUT_OF_MEMORY)
    return HttpError::Limit(
        translate("Client", "the reply has a header line longer than 100 KiB, or memory ran out"));
  if (std::optional<HttpError> proxys = proxysOwn())
    return *proxys;
  HttpError error = replyError ? throughProxy(*replyError) : belowHttp();
  // It counts only where it means "come back later".
  if (error.kind == HttpError::Kind::Protocol &&
      (error.errorCode == 429 || error.errorCode == 503) && retryAfter.count() > 0)
    error.retryAfter = retryAfter;
  return error;
}

// A failure between the program and its proxy, named as the proxy's: it could not be reached,
// it refused, or what answered was no HTTP proxy. Over plain HTTP an HTTP proxy carries the
// whole exchange, so every failure below HTTP is on its connection; through a tunnel, what
// comes before the tunnel is granted. A SOCKS proxy's own refusals are curl's CURLE_PROXY.
std::optional<HttpError> CurlFailure::proxysOwn() const {
  if (proxy.empty() || result == CURLE_OK)
    return std::nullopt;
  const QString name = proxyName();
  if (result == CURLE_COULDNT_CONNECT || result == CURLE_COULDNT_RESOLVE_PROXY) {
    const bool known = result == CURLE_COULDNT_CONNECT && osError != 0;
    return HttpError::Transport(
        translate("Client", "cannot reach the proxy %1: %2")
            .arg(name, known ? SystemReason(int(osError)) : asPart(curlSentence)));
  }
  if (result == CURLE_PROXY)
    return HttpError::Transport(
        translate("Client", "the proxy %1 failed: %2").arg(name, asPart(curlSentence)));
  if (!proxy.starts_with("http://") && !proxy.starts_with("https://"))
    return std::nullopt;
  // A tunnel made for this transfer and not granted; one kept from an earlier transfer has no
  // CONNECT of its own.
  const bool tunnelGranted = connectCode >= 200 && connectCode <= 299;
  const bool beforeTunnel =
      portal.scheme() == u"https" && !tunnelGranted && (connectCode != 0 || newConnections > 0);
  if (!proxyAnswersInPlace() && !beforeTunnel && connected)
    return std::nullopt;
  const bool tlsFailure = result == CURLE_PEER_FAILED_VERIFICATION ||
                          result == CURLE_SSL_CONNECT_ERROR || result == CURLE_SSL_CACERT_BADFILE;
  if (tlsFailure && proxy.starts_with("https://")) {
    if (result != CURLE_PEER_FAILED_VERIFICATION)
      return HttpError::Transport(
          translate("Client", "no secure (TLS) connection to the proxy %1: %2")
              .arg(name, asPart(curlSentence)));
    const Verdict verdict = verdictOn(proxyVerifyResult);
    const bool privateCaLacks = !caCertificates.empty() && verdict.noCaVouches;
    return HttpError::Transport(
        translate("Client", "the proxy %1's certificate could not be verified: %2")
            .arg(name, privateCaLacks    ? noCaOfTheBundle()
                       : verdict.problem ? translate("CurlFailure", verdict.problem)
                                         : asPart(curlSentence)),
        verdict.noCaVouches && !privateCaLacks ? HttpError::Cause::Certificate
                                               : HttpError::Cause::Other);
  }
  if (connectCode >= 300 || (connectCode > 0 && connectCode < 200)) {
    const QString refusal = translate("Client", "the proxy %1 refused the tunnel: %2")
                                .arg(name, QString::fromStdString(statusLine));
    // tinyproxy refuses a wrong password with a 401.
    return HttpError::Transport(
        connectCode == 407 || connectCode == 401 ? withAccountPointer(refusal) : refusal);
  }
  // Why the reader stopped a reply is said in its own words, but before a tunnel, where what it
  // read was the proxy's answer to CONNECT.
  if (replyError && !beforeTunnel)
    return std::nullopt;
  switch (result) {
  case CURLE_OPERATION_TIMEDOUT:
    return HttpError::Limit(
        (connected
             ? translate("CurlFailure", "the proxy %1 did not answer in full within %2 s")
             : translate("CurlFailure", "the proxy %1 did not take the connection within %2 s"))
            .arg(name,
                 secondsOf(connected ? requestTimeout : std::min(connectTimeout, requestTimeout))));
  case CURLE_SEND_ERROR:
  case CURLE_RECV_ERROR:
    if (osError != 0)
      return HttpError::Transport(
          translate("CurlFailure", "the connection to the proxy %1 broke: %2")
              .arg(name, SystemReason(int(osError))));
    break;
  case CURLE_UNSUPPORTED_PROTOCOL:
  case CURLE_WEIRD_SERVER_REPLY:
    return HttpError::Transport(
        translate("Client", "the proxy %1 answered what is not HTTP").arg(name));
  default:
    break;
  }
  if (result == CURLE_GOT_NOTHING || (beforeTunnel && statusLine.empty()))
    return HttpError::Transport(
        translate("CurlFailure", "the proxy %1 closed the connection without an answer").arg(name));
  if (beforeTunnel)
    return HttpError::Transport(
        translate("Client", "the proxy %1 answered what is not HTTP").arg(name));
  return HttpError::Transport(
      translate("Client", "the proxy %1 failed: %2").arg(name, asPart(curlSentence)));
}

// The failure in words: the address and port, the system's reason, the seconds waited or the
// certificate's problem; curl's sentence after the kind where nothing better is known.
HttpError CurlFailure::belowHttp() const {
  const PortalAddress address(portal);
  const QString &host = address.host;
  const QString &port = address.port;
  switch (result) {
  case CURLE_COULDNT_RESOLVE_HOST:
    return HttpError::Transport(
        translate("CurlFailure", "the portal's name %1 cannot be resolved").arg(host),
        HttpError::Cause::Unreachable);
  case CURLE_COULDNT_CONNECT:
    return HttpError::Transport(
        osError != 0 ? translate("CurlFailure", "cannot connect to the portal %1 port %2: %3")
                           .arg(host, port, SystemReason(int(osError)))
                     : fallback(),
        HttpError::Cause::Unreachable);
  case CURLE_SEND_ERROR:
  case CURLE_RECV_ERROR:
    if (osError != 0)
      return HttpError::Transport(
          translate("CurlFailure", "the connection to the portal %1 port %2 broke: %3")
              .arg(host, port, SystemReason(int(osError))));
    break;
  case CURLE_GOT_NOTHING:
    return HttpError::Transport(
        translate("CurlFailure", "the portal %1 port %2 closed the connection without an answer")
            .arg(host, port));
  // curl's words for a reply with no status line, or a status line it cannot read.
  case CURLE_UNSUPPORTED_PROTOCOL:
  case CURLE_WEIRD_SERVER_REPLY:
    return HttpError::Transport(
        translate("CurlFailure", "the portal %1 port %2 answered what is not HTTP")
            .arg(host, port));
  case CURLE_OPERATION_TIMEDOUT:
    return HttpError::Limit(
        (connected
             ? translate("CurlFailure", "the portal %1 port %2 did not answer in full within %3 s")
             : translate("CurlFailure",
                         "the portal %1 port %2 did not take the connection within %3 s"))
            .arg(host, port,
                 secondsOf(connected ? requestTimeout : std::min(connectTimeout, requestTimeout))));
  case CURLE_PEER_FAILED_VERIFICATION: {
    const Verdict verdict = verdictOn(verifyResult);
    // The user's own bundle is what the certificate was tried against: a hint to give one
    // would lead nowhere.
    const bool privateCaLacks = !caCertificates.empty() && verdict.noCaVouches;
    if (!privateCaLacks && !verdict.problem)
      break;
    return HttpError::Transport(
        translate("CurlFailure", "the certificate of the portal %1 port %2 cannot be trusted: %3")
            .arg(host, port,
                 privateCaLacks ? noCaOfTheBundle() : translate("CurlFailure", verdict.problem)),
        verdict.noCaVouches && !privateCaLacks ? HttpError::Cause::Certificate
                                               : HttpError::Cause::Other);
  }
  // OpenSSL's words for the two ways a peer that speaks no TLS answers a handshake: with bytes
  // that are no TLS record, or by closing.
  case CURLE_SSL_CONNECT_ERROR:
    if (curlSentence.contains(u"wrong version number"))
      return HttpError::Transport(translate("CurlFailure", "the portal %1 port %2 answered the "
                                                           "secure (TLS) handshake with what is "
                                                           "not TLS")
                                      .arg(host, port),
                                  HttpError::Cause::NotTls);
    if (curlSentence.contains(u"SSL_ERROR_SYSCALL"))
      return HttpError::Transport(translate("CurlFailure", "the portal %1 port %2 closed the "
                                                           "connection during the secure (TLS) "
                                                           "handshake")
                                      .arg(host, port),
                                  HttpError::Cause::NotTls);
    break;
  default:
    break;
  }
  return HttpError::Transport(fallback());
}

// Over plain HTTP an HTTP proxy answers in the portal's place: its 407 is its refusal, named
// as the proxy's as a tunnel's is; any other error status may be either's (tinyproxy refuses a
// wrong password with a 401, a filtered page with a 403), and says so after the status line.
HttpError CurlFailure::throughProxy(HttpError error) const {
  if (error.kind != HttpError::Kind::Protocol || !proxyAnswersInPlace() || error.errorCode < 400)
    return error;
  const QString name = proxyName();
  if (error.errorCode == 407)
    return HttpError::Transport(withAccountPointer(
        translate("Client", "the proxy %1 refused the request: %2").arg(name, error.message)));
  error.message =
      translate("Client", "%1 (from the portal or from the proxy %2)").arg(error.message, name);
  return error;
}

bool CurlFailure::proxyAnswersInPlace() const {
  return portal.scheme() == u"http" &&
         (proxy.starts_with("http://") || proxy.starts_with("https://"));
}

// A proxy's refusal for want of a password points at the one place a password goes.
QString CurlFailure::withAccountPointer(const QString &refusal) const {
  return (proxyUserGiven
              ? translate("CurlFailure",
                          "%1; check the user name and password of proxy= in the settings file")
              : translate("CurlFailure",
                          "%1; its user name and password go in proxy= in the settings file"))
      .arg(refusal);
}

QString CurlFailure::noCaOfTheBundle() const {
  return translate("CurlFailure", "no CA in %1 vouches for it")
      .arg(QString::fromStdString(caCertificates));
}

// HOST:PORT of the proxy, to name it in a message.
QString CurlFailure::proxyName() const {
  const std::string_view url(proxy);
  const std::size_t scheme = url.find("://");
  const std::string_view name = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
  return QString::fromUtf8(name.data(), qsizetype(name.size()));
}

// The kind of failure in the user's words, and curl's sentence after it.
QString CurlFailure::fallback() const {
  return QStringLiteral("%1: %2").arg(translate("CurlFailure", failureKind(result)),
                                      asPart(curlSentence));
}

HttpError ReadLimitRanOut(const QUrl &portal, std::chrono::milliseconds limit) {
  const PortalAddress address(portal);
  return HttpError::Limit(translate("Client", "no data came from the portal %1 port %2 for %3 s")
                              .arg(address.host, address.port, secondsOf(limit)));
}
