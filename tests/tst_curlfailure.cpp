/*
 * Feeds hand-built CurlFailure records to Error() and compares the HttpError that comes back:
 * message, kind, cause and retry delay. No transfer is run. Facts starts each record as a
 * connection that was made, and chained calls change what one row needs. The methods ending in
 * _data fill tables, which Qt Test hands row by row to the test of the same name. The language is
 * shared state set through Translations, so it has to be switched before Error() is called, and
 * cleanup() puts English back.
 */
#include "CurlFailure.h"
#include "Translations.h"

#include <QLocale>
#include <QTest>

#include <openssl/x509_vfy.h>

#include <cerrno>

// Lets QTest::addColumn and QFETCH carry a CurlFailure, since they store values by metatype. The
// macro has to stand at global scope, outside the unnamed namespace, and before the first use.
Q_DECLARE_METATYPE(CurlFailure)

namespace {
using namespace std::chrono_literals;
using Kind = HttpError::Kind;
using Cause = HttpError::Cause;

// The expected messages below spell out this host and port, so a change here has to be made in the
// rows too.
const char *const HttpPortal = "http://127.0.0.1:8080/quotes/1.html";
const char *const HttpsPortal = "https://127.0.0.1:8443/quotes/1.html";
const char *const Proxy = "http://127.0.0.1:3128";

// A failed transfer's facts as curl gives them for a new connection that was made, with only
// what a row says otherwise.
class Facts {
public:
  explicit Facts(CURLcode result, const char *portal = HttpPortal) {
    failure.result = result;
    // curl's general text for the code stands in until Said() puts a more exact sentence in its
    // place.
    failure.curlSentence = QString::fromUtf8(curl_easy_strerror(result));
    failure.portal = QUrl(QString::fromLatin1(portal));
    // A row for a connection that was never made has to call Unconnected(), or the failure counts
    // as one that came after connecting.
    failure.connected = true;
    failure.newConnections = 1;
    // The two limits differ so that a message shows which one was used: 10 s for making the
    // connection, 60 s for the whole answer.
    failure.connectTimeout = 10s;
    failure.requestTimeout = 60s;
  }
  // This and the other setters return the object itself, so a row can be written as one chain on a
  // temporary, which lives until the full expression ends.
  Facts &Said(const char *sentence) {
    failure.curlSentence = QString::fromUtf8(sentence);
    return *this;
  }
  // Only the flag is cleared; the general text from the constructor stays in curlSentence. The
  // flag, not an empty sentence, tells that curl gave no reason.
  Facts &SaidNothing() {
    failure.curlSaidWhy = false;
    return *this;
  }
  Facts &Errno(long error) {
    failure.osError = error;
    return *this;
  }
  // An OpenSSL X509_V_ code about the portal's certificate. The proxy's certificate has its own
  // field, set by ProxyVerdict().
  Facts &Verdict(long verifyResult) {
    failure.verifyResult = verifyResult;
    return *this;
  }
  Facts &ProxyVerdict(long verifyResult) {
    failure.proxyVerifyResult = verifyResult;
    return *this;
  }
  Facts &PrivateCa() {
    failure.caCertificates = "/home/me/ca.pem";
    return *this;
  }
  // Each call sets both fields, so a second call replaces the first: tunnel(...).Through(Proxy,
  // true) keeps the proxy and turns the user flag on.
  Facts &Through(const char *proxy, bool withUser = false) {
    failure.proxy = proxy;
    failure.proxyUserGiven = withUser;
    return *this;
  }
  // The proxy's answer to CONNECT: its status code (0 for none) and line.
  Facts &Connect(long code, const char *statusLine = "") {
    failure.connectCode = code;
    failure.statusLine = statusLine;
    return *this;
  }
  // An error already worked out from the reply. Rows pair it with CURLE_OK when the transfer
  // itself went well but its status is an error, and with CURLE_WRITE_ERROR when the reading was
  // stopped.
  Facts &Reply(HttpError error) {
    failure.replyError = std::move(error);
    return *this;
  }
  // The connection still counts as made, but as one left from an earlier transfer, so this
  // transfer opened none.
  Facts &OnAKeptConnection() {
    failure.newConnections = 0;
    return *this;
  }
  Facts &Unconnected() {
    failure.connected = false;
    return *this;
  }
  Facts &RetryAfter(std::chrono::seconds seconds) {
    failure.retryAfter = seconds;
    return *this;
  }
  // Implicit, so that a chain can be passed straight to row(). It returns a copy, which outlives
  // the temporary Facts.
  operator CurlFailure() const { return failure; }

private:
  CurlFailure failure;
};

// The values go in by position, so they have to follow the order HttpError expects. The status
// line itself becomes the message, and the kind starts as Protocol; the 407 rows show Error()
// turning that into Transport.
HttpError status(long code, const char *statusLine) {
  return {Kind::Protocol, QString::fromLatin1(statusLine), code, {}, {}, Cause::Other};
}
} // namespace

// A failed transfer's facts in, the user's words out, in both languages: where it happened
// (the portal or the proxy), what kind of failure it was, and a cause only where a hint fits.
class TestCurlFailure : public QObject {
  Q_OBJECT

private Q_SLOTS:
  // Qt Test calls this after each data row, also when a failed QCOMPARE has left the test early.
  // Without it a failure in the Russian pass would leave Russian on for what runs next.
  void cleanup() { inRussian(false); }

  // Kind and cause travel as int, so the two enums need no metatype declaration. The columns have
  // to stay in the order in which row() streams its values.
  void eachFailureIsNamedWhereItHappened_data() {
    QTest::addColumn<CurlFailure>("failure");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("cause");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("russian");
    // Taking a CurlFailure by value makes a Facts chain convert at the call. The texts go through
    // fromUtf8 because the Russian ones are not ASCII.
    const auto row = [](const char *name, CurlFailure failure, Kind kind, Cause cause,
                        const char *english, const char *russian) {
      QTest::newRow(name) << failure << int(kind) << int(cause) << QString::fromUtf8(english)
                          << QString::fromUtf8(russian);
    };
    // The system's reason is the C library's, which speaks English here.
    row("refused", Facts(CURLE_COULDNT_CONNECT).Errno(ECONNREFUSED).Unconnected(), Kind::Transport,
        Cause::Unreachable, "cannot connect to the portal 127.0.0.1 port 8080: connection refused",
        "не удаётся соединиться с порталом 127.0.0.1 (порт 8080): в соединении отказано");
    // The message has no port, since the lookup of the name fails before any port is tried.
    row("not resolved", Facts(CURLE_COULDNT_RESOLVE_HOST).Unconnected(), Kind::Transport,
        Cause::Unreachable, "the portal's name 127.0.0.1 cannot be resolved",
        "не удаётся найти адрес портала 127.0.0.1 по имени");
    row("no connection in time", Facts(CURLE_OPERATION_TIMEDOUT).Unconnected(), Kind::Limit,
        Cause::Other, "the portal 127.0.0.1 port 8080 did not take the connection within 10 s",
        "портал 127.0.0.1 (порт 8080) не принял соединение за 10\u00a0с");
    row("no whole answer in time", Facts(CURLE_OPERATION_TIMEDOUT), Kind::Limit, Cause::Other,
        "the portal 127.0.0.1 port 8080 did not answer in full within 60 s",
        "портал 127.0.0.1 (порт 8080) не прислал ответ целиком за 60\u00a0с");
    row("closed without an answer", Facts(CURLE_GOT_NOTHING), Kind::Transport, Cause::Other,
        "the portal 127.0.0.1 port 8080 closed the connection without an answer",
        "портал 127.0.0.1 (порт 8080) закрыл соединение, ничего не ответив");
    // curl also returns this code for a URL scheme it does not support, so the row gives the
    // sentence that belongs to the HTTP/0.9 case.
    row("not HTTP", Facts(CURLE_UNSUPPORTED_PROTOCOL).Said("Received HTTP/0.9 when not allowed"),
        Kind::Transport, Cause::Other, "the portal 127.0.0.1 port 8080 answered what is not HTTP",
        "портал 127.0.0.1 (порт 8080) ответил не по протоколу HTTP");
    // curl reports an overlong header line as being out of memory. With no sentence to tell the
    // two apart, the message has to name both.
    row("a header line over curl's limit", Facts(CURLE_OUT_OF_MEMORY).SaidNothing(), Kind::Limit,
        Cause::Other, "the reply has a header line longer than 100 KiB, or memory ran out",
        "в ответе есть строка заголовка длиннее 100\u00a0КиБ, или закончилась память");
    // The kind in English as in Russian, and curl's sentence without its trailing space.
    row("TLS answered with plain text",
        Facts(CURLE_SSL_CONNECT_ERROR, HttpsPortal)
            .Said("OpenSSL/3.0.19: error:0A00010B:SSL routines::wrong version number"),
        Kind::Transport, Cause::NotTls,
        "the portal 127.0.0.1 port 8443 answered the secure (TLS) handshake with what is not TLS",
        "портал 127.0.0.1 (порт 8443) ответил на рукопожатие TLS не по протоколу TLS");
    // The rows before and after this one have the same code and portal, and only curl's sentence
    // differs. The wording and the cause therefore hang on the text: "wrong version number" and
    // SSL_ERROR_SYSCALL give NotTls, the handshake alert gives Other.
    row("TLS answered by closing",
        Facts(CURLE_SSL_CONNECT_ERROR, HttpsPortal)
            .Said("OpenSSL SSL_connect: SSL_ERROR_SYSCALL in connection to 127.0.0.1:8443 "),
        Kind::Transport, Cause::NotTls,
        "the portal 127.0.0.1 port 8443 closed the connection during the secure (TLS) handshake",
        "портал 127.0.0.1 (порт 8443) закрыл соединение во время рукопожатия TLS");
    // An alert is itself a TLS message, so the portal does speak TLS and NotTls would be wrong.
    // curl's sentence is quoted as the reason.
    row("TLS refused otherwise",
        Facts(CURLE_SSL_CONNECT_ERROR, HttpsPortal)
            .Said("OpenSSL/3.0.19: error:0A000410:SSL routines::sslv3 alert handshake failure "),
        Kind::Transport, Cause::Other,
        "no secure (TLS) connection could be made: OpenSSL/3.0.19: error:0A000410:SSL "
        "routines::sslv3 alert handshake failure",
        "не удалось установить защищённое соединение (TLS): OpenSSL/3.0.19: error:0A000410:SSL "
        "routines::sslv3 alert handshake failure");
    // A hint to give a private CA only where one could vouch for the certificate, and not to
    // one who gave a private CA already.
    const auto certificate = [](long verdict) {
      // The lambda's deduced return type drops the reference that Verdict() returns, so the caller
      // gets a copy. Returning a reference would leave it pointing at a dead temporary.
      return Facts(CURLE_PEER_FAILED_VERIFICATION, HttpsPortal).Verdict(verdict);
    };
    row("unknown issuer", certificate(X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY),
        Kind::Transport, Cause::Certificate,
        "the certificate of the portal 127.0.0.1 port 8443 cannot be trusted: its issuer is "
        "unknown",
        "сертификату портала 127.0.0.1 (порт 8443) нельзя доверять: его издатель неизвестен");
    row("self-signed", certificate(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT), Kind::Transport,
        Cause::Certificate,
        "the certificate of the portal 127.0.0.1 port 8443 cannot be trusted: it is self-signed",
        "сертификату портала 127.0.0.1 (порт 8443) нельзя доверять: он самоподписанный");
    // No CA can mend a date that has passed, so the cause is Other and no hint is due.
    row("expired", certificate(X509_V_ERR_CERT_HAS_EXPIRED), Kind::Transport, Cause::Other,
        "the certificate of the portal 127.0.0.1 port 8443 cannot be trusted: it has expired",
        "сертификату портала 127.0.0.1 (порт 8443) нельзя доверять: срок его действия истёк");
    // X509_V_OK beside CURLE_PEER_FAILED_VERIFICATION means that the chain was accepted and the
    // check of the host name failed.
    row("another name", certificate(X509_V_OK), Kind::Transport, Cause::Other,
        "the certificate of the portal 127.0.0.1 port 8443 cannot be trusted: it was issued for "
        "another name",
        "сертификату портала 127.0.0.1 (порт 8443) нельзя доверять: он выдан на другое имя");
    row("unknown issuer, a private CA given",
        certificate(X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY).PrivateCa(), Kind::Transport,
        Cause::Other,
        "the certificate of the portal 127.0.0.1 port 8443 cannot be trusted: no CA in "
        "/home/me/ca.pem vouches for it",
        "сертификату портала 127.0.0.1 (порт 8443) нельзя доверять: ни один ЦС из файла "
        "/home/me/ca.pem его не заверяет");
    // The private CA changes nothing here: the words are those of the "expired" row, and the file
    // is not named, unlike in the row above.
    row("expired, a private CA given", certificate(X509_V_ERR_CERT_HAS_EXPIRED).PrivateCa(),
        Kind::Transport, Cause::Other,
        "the certificate of the portal 127.0.0.1 port 8443 cannot be trusted: it has expired",
        "сертификату портала 127.0.0.1 (порт 8443) нельзя доверять: срок его действия истёк");

    // Through an HTTP proxy over plain HTTP, the proxy carries the whole exchange.
    row("proxy refused",
        Facts(CURLE_COULDNT_CONNECT).Through(Proxy).Errno(ECONNREFUSED).Unconnected(),
        Kind::Transport, Cause::Other, "cannot reach the proxy 127.0.0.1:3128: connection refused",
        "не удаётся связаться с прокси 127.0.0.1:3128: в соединении отказано");
    // The same facts as in the "not HTTP" row but for the proxy, and the blame moves from the
    // portal to the proxy.
    row("proxy not HTTP",
        Facts(CURLE_UNSUPPORTED_PROTOCOL).Through(Proxy).Said("Received HTTP/0.9 when not allowed"),
        Kind::Transport, Cause::Other, "the proxy 127.0.0.1:3128 answered what is not HTTP",
        "прокси 127.0.0.1:3128 ответил не по протоколу HTTP");
    row("proxy closed", Facts(CURLE_GOT_NOTHING).Through(Proxy), Kind::Transport, Cause::Other,
        "the proxy 127.0.0.1:3128 closed the connection without an answer",
        "прокси 127.0.0.1:3128 закрыл соединение, ничего не ответив");
    row("proxy reset", Facts(CURLE_RECV_ERROR).Through(Proxy).Errno(ECONNRESET), Kind::Transport,
        Cause::Other, "the connection to the proxy 127.0.0.1:3128 broke: connection reset by peer",
        "соединение с прокси 127.0.0.1:3128 прервалось: соединение разорвано другой "
        "стороной");
    row("proxy silent", Facts(CURLE_OPERATION_TIMEDOUT).Through(Proxy), Kind::Limit, Cause::Other,
        "the proxy 127.0.0.1:3128 did not answer in full within 60 s",
        "прокси 127.0.0.1:3128 не прислал ответ целиком за 60\u00a0с");
    // Over plain HTTP a 403 looks the same whether the portal or the proxy sent it, so the message
    // names both and the kind stays Protocol.
    row("proxy's or portal's 403",
        Facts(CURLE_OK).Through(Proxy).Reply(status(403, "HTTP/1.0 403 Filtered")), Kind::Protocol,
        Cause::Other, "HTTP/1.0 403 Filtered (from the portal or from the proxy 127.0.0.1:3128)",
        "HTTP/1.0 403 Filtered (от портала или от прокси 127.0.0.1:3128)");
    // A 407 is a proxy's status by definition, so here the proxy alone is blamed and the kind
    // becomes Transport.
    row("proxy's 407",
        Facts(CURLE_OK).Through(Proxy).Reply(
            status(407, "HTTP/1.1 407 Proxy Authentication Required")),
        Kind::Transport, Cause::Other,
        "the proxy 127.0.0.1:3128 refused the request: HTTP/1.1 407 Proxy Authentication "
        "Required; its user name and password go in proxy= in the settings file",
        "прокси 127.0.0.1:3128 отклонил запрос: HTTP/1.1 407 Proxy Authentication Required; имя "
        "пользователя и пароль для прокси указывают в строке proxy= файла настроек");
    // Differs from the row above only in that a user was given, which turns the advice from adding
    // a name and password to checking them.
    row("proxy's 407 to a password",
        Facts(CURLE_OK)
            .Through(Proxy, true)
            .Reply(status(407, "HTTP/1.1 407 Proxy Authentication Required")),
        Kind::Transport, Cause::Other,
        "the proxy 127.0.0.1:3128 refused the request: HTTP/1.1 407 Proxy Authentication "
        "Required; check the user name and password of proxy= in the settings file",
        "прокси 127.0.0.1:3128 отклонил запрос: HTTP/1.1 407 Proxy Authentication Required; "
        "проверьте имя пользователя и пароль в строке proxy= файла настроек");
    // The proxy is not named, though the transfer went through it: the limit is on the reply,
    // whoever sent it.
    row("a header line over curl's limit through a proxy",
        Facts(CURLE_OUT_OF_MEMORY).Through(Proxy).SaidNothing(), Kind::Limit, Cause::Other,
        "the reply has a header line longer than 100 KiB, or memory ran out",
        "в ответе есть строка заголовка длиннее 100\u00a0КиБ, или закончилась память");
    // CURLE_WRITE_ERROR is what curl returns when the receiving callback refuses data, so the
    // reason lies in the reply error. That has to come out untouched, neither blamed on the proxy
    // nor translated, hence the same text in both languages.
    row("the reader's own stop through a proxy",
        Facts(CURLE_WRITE_ERROR)
            .Through(Proxy)
            .Reply(HttpError::Limit(QStringLiteral("too large"))),
        Kind::Limit, Cause::Other, "too large", "too large");
    row("SOCKS refusal",
        Facts(CURLE_PROXY)
            .Through("socks5h://127.0.0.1:1080")
            .Said("Can't complete SOCKS5 connection to 127.0.0.1:8080. (4)"),
        Kind::Transport, Cause::Other,
        "the proxy 127.0.0.1:1080 failed: Can't complete SOCKS5 connection to 127.0.0.1:8080. (4)",
        "сбой прокси 127.0.0.1:1080: Can't complete SOCKS5 connection to 127.0.0.1:8080. (4)");

    // Through a tunnel, what comes before it is granted is the proxy's; after, the portal's.
    const auto tunnel = [](CURLcode result) { return Facts(result, HttpsPortal).Through(Proxy); };
    // The curl code says only that receiving failed; the 403 to CONNECT makes it a refusal. Unlike
    // the 403 over plain HTTP, this one can only be the proxy's, as no tunnel to the portal exists
    // yet.
    row("tunnel refused", tunnel(CURLE_RECV_ERROR).Connect(403, "HTTP/1.0 403 Filtered"),
        Kind::Transport, Cause::Other,
        "the proxy 127.0.0.1:3128 refused the tunnel: HTTP/1.0 403 Filtered",
        "прокси 127.0.0.1:3128 не открыл туннель: HTTP/1.0 403 Filtered");
    row("tunnel's 407",
        tunnel(CURLE_RECV_ERROR).Connect(407, "HTTP/1.0 407 Proxy Authentication Required"),
        Kind::Transport, Cause::Other,
        "the proxy 127.0.0.1:3128 refused the tunnel: HTTP/1.0 407 Proxy Authentication "
        "Required; its user name and password go in proxy= in the settings file",
        "прокси 127.0.0.1:3128 не открыл туннель: HTTP/1.0 407 Proxy Authentication Required; "
        "имя пользователя и пароль для прокси указывают в строке proxy= файла настроек");
    // With CONNECT a 401 gets the same advice as a 407, since it too comes from the proxy.
    row("tunnel's 401 to a password, as tinyproxy refuses a wrong one",
        tunnel(CURLE_RECV_ERROR).Through(Proxy, true).Connect(401, "HTTP/1.0 401 Unauthorized"),
        Kind::Transport, Cause::Other,
        "the proxy 127.0.0.1:3128 refused the tunnel: HTTP/1.0 401 Unauthorized; check the user "
        "name and password of proxy= in the settings file",
        "прокси 127.0.0.1:3128 не открыл туннель: HTTP/1.0 401 Unauthorized; проверьте имя "
        "пользователя и пароль в строке proxy= файла настроек");
    // Code 0 with a line that is not empty: the proxy did answer, but with no HTTP status. The
    // next row has no line at all, and its message says that the connection was closed.
    row("tunnel answered with what is not HTTP",
        tunnel(CURLE_RECV_ERROR)
            .Said("CONNECT tunnel failed, response 0")
            .Connect(0, "what is this"),
        Kind::Transport, Cause::Other, "the proxy 127.0.0.1:3128 answered what is not HTTP",
        "прокси 127.0.0.1:3128 ответил не по протоколу HTTP");
    row("tunnel closed unanswered", tunnel(CURLE_RECV_ERROR).Said("Proxy CONNECT aborted"),
        Kind::Transport, Cause::Other,
        "the proxy 127.0.0.1:3128 closed the connection without an answer",
        "прокси 127.0.0.1:3128 закрыл соединение, ничего не ответив");
    // The 200 shows that the tunnel was granted, so the failed check concerns the portal's
    // certificate and the proxy is not mentioned.
    row("the portal's certificate in a granted tunnel",
        tunnel(CURLE_PEER_FAILED_VERIFICATION)
            .Connect(200, "HTTP/1.1 200 Connection established")
            .Verdict(X509_V_ERR_CERT_HAS_EXPIRED),
        Kind::Transport, Cause::Other,
        "the certificate of the portal 127.0.0.1 port 8443 cannot be trusted: it has expired",
        "сертификату портала 127.0.0.1 (порт 8443) нельзя доверять: срок его действия истёк");
    // No CONNECT is sent again on a kept connection, so there is no 200 to show that the tunnel
    // was granted. The count of new connections being 0 has to show it instead.
    row("the portal's silence in a kept tunnel", tunnel(CURLE_GOT_NOTHING).OnAKeptConnection(),
        Kind::Transport, Cause::Other,
        "the portal 127.0.0.1 port 8443 closed the connection without an answer",
        "портал 127.0.0.1 (порт 8443) закрыл соединение, ничего не ответив");
    // The portal's address is plain HTTP here, so the only certificate in play is the proxy's, and
    // the verdict is set in the proxy's field.
    row("TLS proxy's certificate, no private CA",
        Facts(CURLE_PEER_FAILED_VERIFICATION)
            .Through("https://127.0.0.1:3129")
            .ProxyVerdict(X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY),
        Kind::Transport, Cause::Certificate,
        "the proxy 127.0.0.1:3129's certificate could not be verified: its issuer is unknown",
        "не удалось проверить сертификат прокси 127.0.0.1:3129: его издатель неизвестен");
    // The same rule as for the portal: once a private CA is given, the cause drops from
    // Certificate to Other and the message names the file.
    row("TLS proxy's certificate, a private CA given",
        Facts(CURLE_PEER_FAILED_VERIFICATION)
            .Through("https://127.0.0.1:3129")
            .ProxyVerdict(X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY)
            .PrivateCa(),
        Kind::Transport, Cause::Other,
        "the proxy 127.0.0.1:3129's certificate could not be verified: no CA in /home/me/ca.pem "
        "vouches for it",
        "не удалось проверить сертификат прокси 127.0.0.1:3129: ни один ЦС из файла "
        "/home/me/ca.pem его не заверяет");
  }

  void eachFailureIsNamedWhereItHappened() {
    QFETCH(CurlFailure, failure);
    QFETCH(int, kind);
    QFETCH(int, cause);
    QFETCH(QString, english);
    QFETCH(QString, russian);
    for (const bool russianWords : {false, true}) {
      inRussian(russianWords);
      // Called anew in each pass, after the switch, because the message is put into words in the
      // language installed at that moment.
      const HttpError error = failure.Error();
      QCOMPARE(error.message, russianWords ? russian : english);
      // Checked in both passes, so that neither kind nor cause can come to depend on the language.
      QCOMPARE(int(error.kind), kind);
      QCOMPARE(int(error.cause), cause);
    }
  }

  // Retry-After counts only where it means "come back later".
  void retryAfterCountsOnlyWhereItMeansComeBack_data() {
    QTest::addColumn<CurlFailure>("failure");
    QTest::addColumn<int>("retryAfter"); // seconds; -1 for none
    // The cast is needed because the stream operator is a template: it would take a Facts as it
    // is, without converting it to the column's type.
    QTest::newRow("503")
        << CurlFailure(Facts(CURLE_OK).Reply(status(503, "HTTP/1.1 503 Busy")).RetryAfter(120s))
        << 120;
    QTest::newRow("429")
        << CurlFailure(Facts(CURLE_OK).Reply(status(429, "HTTP/1.1 429 Slow")).RetryAfter(5s)) << 5;
    // The 5 s given are dropped, and the row expects none.
    QTest::newRow("404")
        << CurlFailure(Facts(CURLE_OK).Reply(status(404, "HTTP/1.1 404 No")).RetryAfter(5s)) << -1;
    // Whether the portal or the proxy sent the 503 is open, yet the delay counts either way.
    QTest::newRow("503 through a plain-HTTP proxy")
        << CurlFailure(Facts(CURLE_OK)
                           .Through(Proxy)
                           .Reply(status(503, "HTTP/1.1 503 Busy"))
                           .RetryAfter(60s))
        << 60;
    QTest::newRow("503 without it")
        << CurlFailure(Facts(CURLE_OK).Reply(status(503, "HTTP/1.1 503 Busy"))) << -1;
  }

  void retryAfterCountsOnlyWhereItMeansComeBack() {
    QFETCH(CurlFailure, failure);
    QFETCH(int, retryAfter);
    // An empty optional becomes -1, which no real delay can be, so none stays distinct from a
    // delay of 0. A value of 120s compares as 120.
    QCOMPARE(failure.Error().retryAfter.value_or(-1s).count(), retryAfter);
  }

private:
  // The C locale stands for English. Load() picks the language and Install() puts it into use, so
  // the order matters. The directory macro has to be a string literal, because QStringLiteral
  // works on literals only.
  static void inRussian(bool russian) {
    Translations::Load(russian ? QLocale(QLocale::Russian, QLocale::Russia) : QLocale::c(),
                       QStringLiteral(QUOTES_TRANSLATIONS_BUILD_DIR));
    Translations::Install();
  }
};

// Runs the tests under a QCoreApplication, so no display is needed. The .moc file has to be
// included after the class, because Q_OBJECT stands in a .cpp file and moc's code needs the full
// definition.
QTEST_GUILESS_MAIN(TestCurlFailure)
#include "tst_curlfailure.moc"
