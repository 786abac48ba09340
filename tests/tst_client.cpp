/*
 * Runs TIdHTTP against peers on the loopback interface and compares what it hands back, and what
 * it sent, with a script. A test usually queues replies on a ScriptedPeer, lets fetch() carry one
 * download to its end, then reads the body, the error's kind and words, or the requests and
 * connections the peer counted. Replies are taken in the order they were queued, so the queue has
 * to match the order of the downloads. Limits, the proxy and the use of cookies are plain fields,
 * set on the client before the download they are to govern. Two cases do without a scripted peer:
 * header lines fed straight to ReplyReader, and a full listener made of raw sockets.
 */
#include "IdHTTP.h"
#include "PageText.h"
#include "Quotes.h"
#include "ReplyReader.h"
#include "ScriptedPeer.h"
#include "TestSupport.h"

#include <QStringEncoder>

#include <optional>
#include <stdexcept>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
QUrl pageUrl(const ScriptedPeer &peer, const char *path = "/quotes/1.html") {
  return QUrl(QStringLiteral("http://%1%2").arg(peer.HostAndPort(), QString::fromLatin1(path)));
}

HttpResponse fetch(TIdHTTP &client, const QUrl &url) {
  return Fetch(client, url);
}

using Kind = HttpError::Kind;

// The message of a response's error, or "" when it has a body; of any kind but the one asked
// for, a word that says so.
std::string errorOf(const HttpResponse &response, std::optional<Kind> kind = std::nullopt) {
  // A success gives "" even when a kind was asked for, so a test that expects a message, or merely
  // one that is not empty, still fails when the download unexpectedly works.
  if (response.ok())
    return {};
  // Checked before the words are handed back, so an exact comparison pins the kind along with the
  // text: with Protocol asked for, a Limit error gets the prefix and cannot equal a bare status
  // line.
  if (kind && response.error().kind != *kind)
    return "another kind of error: " + response.error().message.toStdString();
  return response.error().message.toStdString();
}

// The head is split at LF, so each line keeps its CR and chopped(1) takes it off: for "Cookie:
// sid=abc\r", mid(6 + 2) gives "sid=abc\r" and the result is "sid=abc". The name is matched with
// its case, and the first such line counts. A header that is absent and one with an empty value
// both give an empty array.
QByteArray headerOf(const PeerRequest &request, const QByteArray &name) {
  for (const QByteArray &line : request.head.split('\n'))
    if (line.startsWith(name + ": "))
      return line.mid(name.size() + 2).chopped(1);
  return {};
}
} // namespace

// Each slot makes its own peer and client, so no cookie, kept connection or queued reply passes
// from one test to the next. Where a test has both, the peer is declared first and so outlives the
// client. A slot whose name ends in _data supplies the rows for the slot without that ending,
// which Qt Test runs once for each row.
class TestClient : public QObject {
  Q_OBJECT

private Q_SLOTS:
  // One reply sets five cookies and the second request shows which of them apply. far names a
  // domain the peer is not in, gone expired in 1970, and other is bound to /elsewhere, so sid and
  // lang are left.
  void cookiesGoBackWhereTheyApply() {
    ScriptedPeer peer;
    TIdHTTP client;
    client.AllowCookies = true;
    peer.Enqueue(PeerReply::Page("one",
                                 "Set-Cookie: sid=abc; Path=/\r\n"
                                 "Set-Cookie: lang=ru\r\n"
                                 "Set-Cookie: far=1; Domain=example.com\r\n"
                                 "Set-Cookie: gone=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT\r\n"
                                 "Set-Cookie: other=1; Path=/elsewhere\r\n"));
    peer.Enqueue(PeerReply::Page("two"));
    QCOMPARE(fetch(client, pageUrl(peer)).Bytes(), std::string("one"));
    QCOMPARE(fetch(client, pageUrl(peer, "/quotes/23.html")).Bytes(), std::string("two"));

    QCOMPARE(peer.Requests().size(), 2);
    // The first request went out before any cookie had come in.
    QCOMPARE(headerOf(peer.Requests()[0], "Cookie"), QByteArray());
    // lang's default path is /quotes, longer than sid's: the more specific cookie goes first.
    QCOMPARE(headerOf(peer.Requests()[1], "Cookie"), QByteArray("lang=ru; sid=abc"));
  }

  // AllowCookies is left as the client was constructed, so this also pins its default to off.
  void cookiesAreNotKeptWhenNotAllowed() {
    ScriptedPeer peer;
    TIdHTTP client;
    peer.Enqueue(PeerReply::Page("one", "Set-Cookie: sid=abc\r\n"));
    peer.Enqueue(PeerReply::Page("two"));
    fetch(client, pageUrl(peer));
    fetch(client, pageUrl(peer));
    QCOMPARE(headerOf(peer.Requests()[1], "Cookie"), QByteArray());
  }

  // Here sid=abc arrives while cookies are allowed, and only then is the switch turned off. It has
  // to govern sending as well as storing, or a cookie taken earlier would still go out.
  void cookiesStoredBeforeAreNotSentWhenNoLongerAllowed() {
    ScriptedPeer peer;
    TIdHTTP client;
    client.AllowCookies = true;
    peer.Enqueue(PeerReply::Page("one", "Set-Cookie: sid=abc\r\n"));
    peer.Enqueue(PeerReply::Page("two"));
    fetch(client, pageUrl(peer));
    client.AllowCookies = false;
    fetch(client, pageUrl(peer));
    QCOMPARE(headerOf(peer.Requests()[1], "Cookie"), QByteArray());
  }

  // After the last chunk come trailer lines, one shaped like a cookie and one like a status line.
  // Neither may be taken for part of the head: the body is still "abc" with success in spite of
  // the 500, and head=1 alone goes back.
  void cookiesInAChunkedTrailerAreNotKept() {
    ScriptedPeer peer;
    TIdHTTP client;
    client.AllowCookies = true;
    peer.Enqueue({.bytes =
                      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: Set-Cookie\r\n"
                      "Set-Cookie: head=1\r\n\r\n3\r\nabc\r\n0\r\n"
                      "Set-Cookie: trailer=1\r\nHTTP/1.1 500 Trailing: x\r\n\r\n"});
    peer.Enqueue(PeerReply::Page("two"));
    QCOMPARE(fetch(client, pageUrl(peer)).Bytes(), std::string("abc"));
    fetch(client, pageUrl(peer));
    QCOMPARE(headerOf(peer.Requests()[1], "Cookie"), QByteArray("head=1"));
  }

  // The CR inside the first cookie has no LF after it, so it does not end the header line it came
  // in. Sent back as it is, it would begin a new line for a server that takes a bare CR as a
  // line's end.
  void aCookieCannotSplitTheRequestHead() {
    ScriptedPeer peer;
    TIdHTTP client;
    client.AllowCookies = true;
    peer.Enqueue(PeerReply::Page("one", "Set-Cookie: evil=1\rInjected: yes\r\n"
                                        "Set-Cookie: fine=2\r\n"));
    peer.Enqueue(PeerReply::Page("two"));
    fetch(client, pageUrl(peer));
    fetch(client, pageUrl(peer));
    const QByteArray head = peer.Requests()[1].head;
    QVERIFY2(!head.contains("Injected"), head.constData());
    // Each line of a proper head ends in CR LF, so the counts are equal; a CR carried over from a
    // cookie would make the first one larger.
    QCOMPARE(head.count('\r'), head.count('\n'));
    // The bad cookie is dropped whole, not cut at its CR to evil=1, and the good one from the same
    // reply is kept.
    QCOMPARE(headerOf(peer.Requests()[1], "Cookie"), QByteArray("fine=2"));
  }

  void downloadsShareOneConnection() {
    ScriptedPeer peer;
    TIdHTTP client;
    peer.Enqueue(PeerReply::Page("one"));
    peer.Enqueue(PeerReply::Page("two"));
    fetch(client, pageUrl(peer));
    fetch(client, pageUrl(peer));
    QCOMPARE(peer.Connections(), 1);
  }

  // Nothing in the environment changes where a download goes: a proxy variable leads nowhere,
  // and NO_PROXY takes no host past the proxy the user named.
  void theEnvironmentsProxiesAreIgnored_data() {
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<bool>("proxyNamed");
    QTest::newRow("http_proxy") << QByteArray("http_proxy") << false;
    QTest::newRow("all_proxy") << QByteArray("all_proxy") << false;
    QTest::newRow("ALL_PROXY") << QByteArray("ALL_PROXY") << false;
    QTest::newRow("NO_PROXY past a named proxy") << QByteArray("NO_PROXY") << true;
    QTest::newRow("no_proxy past a named proxy") << QByteArray("no_proxy") << true;
  }

  // The two peers answer with different bodies, so the body tells which one was asked. With no
  // proxy named, the variable points at the second peer and the portal must still answer. With one
  // named, the variable is "*", which exempts every host from proxies, and the proxy must still be
  // used.
  void theEnvironmentsProxiesAreIgnored() {
    QFETCH(QByteArray, variable);
    QFETCH(bool, proxyNamed);
    ScriptedPeer portal;
    ScriptedPeer proxy;
    portal.Enqueue(PeerReply::Page("direct"));
    proxy.Enqueue(PeerReply::Page("through the proxy"));
    TIdHTTP client;
    if (proxyNamed)
      client.Transport.Proxy = "http://" + proxy.HostAndPort().toStdString();
    const QByteArray elsewhere = "http://" + proxy.HostAndPort().toLatin1();
    qputenv(variable.constData(), proxyNamed ? QByteArray("*") : elsewhere);
    // Set up as soon as the variable exists, because a failing QCOMPARE returns from the function
    // at once and would otherwise leave the variable to the later tests in this process.
    const auto unset = qScopeGuard([&variable] { qunsetenv(variable.constData()); });
    const HttpResponse response = fetch(client, pageUrl(portal));
    QCOMPARE(errorOf(response), std::string());
    QCOMPARE(response.Bytes(), std::string(proxyNamed ? "through the proxy" : "direct"));
  }

  // The chunk sizes 3 and 4 frame "abc" and "defg", and the chunk of size 0 ends the body. Just
  // the seven bytes may remain, with no size line or CR LF among them.
  void chunkedBodyIsJoined() {
    ScriptedPeer peer;
    TIdHTTP client;
    peer.Enqueue({.bytes = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                           "3\r\nabc\r\n4\r\ndefg\r\n0\r\n\r\n"});
    QCOMPARE(fetch(client, pageUrl(peer)).Bytes(), std::string("abcdefg"));
  }

  // Most rows hold the same text in different bytes, so only the Content-Type can lead to the
  // right decoding: Д is c4 in windows-1251 and e4 in KOI8-R. The spelling of the header varies
  // too, with a quoted name, upper case, and no space after the semicolon.
  void bodyIsDecodedFromItsCharset_data() {
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("text");
    const QString dollar = QStringLiteral("Доллар 30,5412");
    QTest::newRow("utf-8") << QByteArray("text/html; charset=utf-8") << dollar.toUtf8() << dollar;
    QTest::newRow("windows-1251") << QByteArray("text/html; charset=windows-1251")
                                  << QByteArray("\xc4\xee\xeb\xeb\xe0\xf0 30,5412") << dollar;
    QTest::newRow("koi8-r, quoted") << QByteArray("text/html; charset=\"KOI8-R\"")
                                    << QByteArray("\xe4\xcf\xcc\xcc\xc1\xd2 30,5412") << dollar;
    QTest::newRow("iso-8859-1") << QByteArray("text/html;charset=ISO-8859-1")
                                << QByteArray("\xe9t\xe9 30,5412") << QStringLiteral("été 30,5412");
    QTest::newRow("utf-16 without a byte-order mark is big-endian")
        << QByteArray("text/html; charset=utf-16")
        << QByteArray(QStringEncoder(QStringEncoder::Utf16BE)(dollar)) << dollar;
    // The two bytes ff fe have to choose the byte order and then vanish: a mark left in place
    // would be one character too many in the text.
    QTest::newRow("utf-16 with a little-endian mark")
        << QByteArray("text/html; charset=utf-16")
        << "\xff\xfe" + QByteArray(QStringEncoder(QStringEncoder::Utf16LE)(dollar)) << dollar;
    // "As sent" means read as UTF-8: the expected text is the Cyrillic one these bytes encode. The
    // next row wants the same when the charset's name is not known.
    QTest::newRow("no charset: bytes as sent")
        << QByteArray("text/html") << dollar.toUtf8() << dollar;
    QTest::newRow("unknown charset: bytes as sent")
        << QByteArray("text/html; charset=x-unheard-of") << dollar.toUtf8() << dollar;
  }

  void bodyIsDecodedFromItsCharset() {
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QString, text);
    ScriptedPeer peer;
    TIdHTTP client;
    peer.Enqueue(PeerReply::Page(body, {}, contentType));
    const HttpResponse page = fetch(client, pageUrl(peer));
    QCOMPARE(PageText(page).Whole().value(), text);
  }

  // curl hands over every head it reads: a tunnel's through an HTTP proxy (where it is not
  // told to keep it back) and interim ones come before the portal's, and only the portal's
  // counts, its status, cookies and charset alike.
  void onlyTheLastHeadIsThePortals_data() {
    QTest::addColumn<QByteArray>("portalHead");
    QTest::addColumn<QString>("error"); // empty: the page
    QTest::newRow("the portal's 503")
        << QByteArray("HTTP/1.1 503 Busy\r\nSet-Cookie: portal=1\r\nContent-Length: 0\r\n")
        << QStringLiteral("HTTP/1.1 503 Busy");
    QTest::newRow("the portal's 200")
        << QByteArray("HTTP/1.1 200 OK\r\nSet-Cookie: portal=1\r\nContent-Type: text/html; "
                      "charset=windows-1251\r\n")
        << QString();
  }

  // Feeds the reader three heads in a row, a line at a time. The proxy's head carries a cookie, a
  // charset and a status of its own, and each of them would show in the checks below if it
  // outlasted the portal's head.
  void onlyTheLastHeadIsThePortals() {
    QFETCH(QByteArray, portalHead);
    QFETCH(QString, error);
    ReplyReader reader(1024, 1024);
    const QByteArray heads = "HTTP/1.1 200 Connection established\r\nSet-Cookie: proxy=1\r\n"
                             "Content-Type: text/html; charset=utf-16\r\n\r\n"
                             "HTTP/1.1 100 Continue\r\n\r\n" +
                             portalHead + "\r\n";
    // Splitting text that ends in LF leaves an empty piece at the end, and mid() drops it:
    // "a\nb\n" gives "a", "b" and "", and the count of LFs is 2. The LF is then put back, so that
    // each line goes in with its ending.
    for (const QByteArray &line : heads.split('\n').mid(0, heads.count('\n')))
      QVERIFY(reader.AddHeaderLine((line + '\n').toStdString()));
    // In windows-1251 the byte c0 is the letter U+0410, while in the proxy head's utf-16 it is
    // half a character. The 503 row is given it as well, and must end in an error all the same.
    QVERIFY(reader.AddBody("\xc0"));
    QCOMPARE(reader.SetCookies(), std::vector<QByteArray>{"portal=1"});
    const HttpResponse response = reader.TakeResponse();
    if (!error.isEmpty()) {
      QCOMPARE(errorOf(response, Kind::Protocol), error.toStdString());
      return;
    }
    QVERIFY(response.ok());
    QCOMPARE(response.Charset(), QByteArray("windows-1251"));
    QCOMPARE(PageText(response).Whole().value(), QStringLiteral("\u0410"));
  }

  // Nothing is thrown through the event loop: the client catches what a continuation throws,
  // says so, and goes on.
  void aContinuationThatThrowsIsCaught() {
    ScriptedPeer peer;
    peer.Enqueue(PeerReply::Page("one"));
    peer.Enqueue(PeerReply::Page("two"));
    TIdHTTP client;
    // Has to come before the message does. Qt Test also fails the test if an announced message
    // never appears, so this line demands the message as well as keeping it out of the log.
    QTest::ignoreMessage(QtCriticalMsg, "a download's continuation failed: thrown");
    client.Get(pageUrl(peer), [](HttpResponse) { throw std::runtime_error("thrown"); });
    // The client has to come to rest even though the continuation threw; were it still busy, the
    // fetch below would be refused.
    QVERIFY(WaitUntil([&] { return !client.Busy(); }));
    QCOMPARE(fetch(client, pageUrl(peer)).Bytes(), std::string("two"));
  }

  void aReplyThatIsNoSuccessRaisesItsStatusLine_data() {
    QTest::addColumn<QByteArray>("statusLine");
    QTest::addColumn<long>("code");
    QTest::newRow("301") << QByteArray("HTTP/1.1 301 Moved Permanently") << 301L;
    QTest::newRow("302") << QByteArray("HTTP/1.1 302 Found") << 302L;
    QTest::newRow("404") << QByteArray("HTTP/1.1 404 Not Found") << 404L;
    QTest::newRow("500 with markup") << QByteArray("HTTP/1.1 500 <b>x</b>") << 500L;
    QTest::newRow("no reason phrase") << QByteArray("HTTP/1.1 503") << 503L;
  }

  // The message has to be the status line byte for byte, so the markup of one row comes through
  // unescaped and a missing reason phrase is not filled in. Every row sends a Location, which the
  // error hands on whatever the code.
  void aReplyThatIsNoSuccessRaisesItsStatusLine() {
    QFETCH(QByteArray, statusLine);
    QFETCH(long, code);
    ScriptedPeer peer;
    TIdHTTP client;
    peer.Enqueue(PeerReply::Status(statusLine, "Location: /elsewhere\r\n"));
    peer.Enqueue(PeerReply::Page("after"));
    const HttpResponse response = fetch(client, pageUrl(peer));
    QCOMPARE(QByteArray::fromStdString(errorOf(response, Kind::Protocol)), statusLine);
    QCOMPARE(response.error().errorCode, code);
    QCOMPARE(response.error().location, QStringLiteral("/elsewhere"));
    // The redirect is not followed, and the connection is still good for the next download.
    QCOMPARE(fetch(client, pageUrl(peer)).Bytes(), std::string("after"));
    // A redirect that was followed would have asked for /elsewhere and used up the reply queued
    // for the second download.
    QCOMPARE(peer.Requests().size(), 2);
    QVERIFY(peer.Requests()[1].head.startsWith("GET /quotes/1.html "));
    QCOMPARE(peer.Connections(), 1);
  }

  // The interim head and the real one are queued as the bytes of a single reply, so one request
  // gets both, and the error has to quote the second.
  void interimRepliesAreSkipped() {
    ScriptedPeer peer;
    TIdHTTP client;
    peer.Enqueue(
        {.bytes = "HTTP/1.1 100 Continue\r\n\r\n" + PeerReply::Status("HTTP/1.1 404 Gone").bytes});
    QCOMPARE(errorOf(fetch(client, pageUrl(peer))), std::string("HTTP/1.1 404 Gone"));
  }

  void transportFailuresRaiseTheirDescription_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("words");
    QTest::newRow("host unknown")
        << QStringLiteral("http://%1/quotes/1.html").arg(UnresolvableHost()) << "resolve";
    QTest::newRow("connection refused")
        << QStringLiteral("http://%1/quotes/1.html").arg(RefusedHostAndPort()) << "connect";
  }

  // One word is looked for, in either case, and the whole message is shown when it is missing,
  // since the rest of the wording may differ.
  void transportFailuresRaiseTheirDescription() {
    QFETCH(QString, url);
    QFETCH(QString, words);
    TIdHTTP client;
    const QString message =
        QString::fromStdString(errorOf(fetch(client, QUrl(url)), Kind::Transport));
    QVERIFY2(message.contains(words, Qt::CaseInsensitive), qPrintable(message));
  }

  // The head promises 100 bytes and 5 arrive, so the end of the connection cannot pass for the end
  // of the body. The last row has no bytes at all: the peer closes without a status line.
  void aBrokenReplyRaises_data() {
    QTest::addColumn<PeerReply>("reply");
    QTest::newRow("close mid-body")
        << PeerReply{.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort",
                     .then = PeerReply::Then::Close};
    QTest::newRow("reset mid-body")
        << PeerReply{.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort",
                     .then = PeerReply::Then::Reset};
    QTest::newRow("close before the status line") << PeerReply{.then = PeerReply::Then::Close};
  }

  void aBrokenReplyRaises() {
    QFETCH(PeerReply, reply);
    ScriptedPeer peer;
    TIdHTTP client;
    peer.Enqueue(reply);
    QVERIFY(!errorOf(fetch(client, pageUrl(peer)), Kind::Transport).empty());
  }

  // The peer takes the request and stays silent, so nothing but a limit of the client's own can
  // end the download.
  void aSilentPortalRunsIntoTheReadLimit() {
    ScriptedPeer peer;
    TIdHTTP client;
    client.ReadTimeout = std::chrono::seconds(1);
    peer.Enqueue({.silent = true});
    QVERIFY(!errorOf(fetch(client, pageUrl(peer)), Kind::Limit).empty());
  }

  // Something arrives every 20 ms, so a limit on silence would not end this one; the limit on the
  // request as a whole has to, after about 75 such steps in its 1500 ms.
  void aDrippingPortalRunsIntoTheRequestLimit() {
    ScriptedPeer peer;
    TIdHTTP client;
    client.RequestTimeout = std::chrono::milliseconds(1500);
    peer.Enqueue(
        {.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + QByteArray(100000, 'x'),
         .dripInterval = std::chrono::milliseconds(20)});
    QVERIFY(!errorOf(fetch(client, pageUrl(peer)), Kind::Limit).empty());
  }

  // With no Content-Length and a body that lasts until the connection closes, its size is not
  // known beforehand, and the cap can only be applied as bytes come in. Sixteen fills of 64 KiB
  // make exactly 1 MiB, and the next one goes past it.
  void anEndlessBodyRunsIntoTheCap() {
    ScriptedPeer peer;
    TIdHTTP client;
    client.MaxBodySize = 1024 * 1024;
    peer.Enqueue({.bytes = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n",
                  .endlessFill = QByteArray(64 * 1024, 'x')});
    QCOMPARE(errorOf(fetch(client, pageUrl(peer)), Kind::Limit),
             std::string("the reply body is larger than 1 MiB"));
  }

  void decodedTextStaysWithinTheCap_data() {
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("fits");
    // The size is passed along, so the copy takes just the marker and does not look for a
    // terminating zero.
    const QByteArray start(QuoteStartMarker.data(), qsizetype(QuoteStartMarker.size()));
    const QByteArray end(QuoteEndMarker.data(), qsizetype(QuoteEndMarker.size()));
    // Each of these bytes is one character, two bytes in memory: 40 KiB of them take 80 KiB.
    const QByteArray quote(40 * 1024, '\xe0');
    QTest::newRow("a quote past the cap")
        << QByteArray("text/html; charset=windows-1251") << start + quote + end << false;
    QTest::newRow("a quote within it")
        << QByteArray("text/html; charset=windows-1251") << start + quote.left(1024) + end << true;
    QTest::newRow("a page past the cap, decoded whole")
        << QByteArray("text/html; charset=shift_jis") << start + QByteArray(40 * 1024, 'x') + end
        << false;
  }

  // Both caps are 64 KiB, and the bodies sent are about 40 KiB at most, so it is the decoded text
  // that decides: 40,960 characters take 81,920 bytes, over the 65,536 allowed, while 1024 take
  // 2048.
  void decodedTextStaysWithinTheCap() {
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(bool, fits);
    ScriptedPeer peer;
    TIdHTTP client;
    client.MaxBodySize = 64 * 1024;
    client.MaxTextSize = 64 * 1024;
    peer.Enqueue(PeerReply::Page(body, {}, contentType));
    const HttpResponse page = fetch(client, pageUrl(peer));
    const Result<PageQuote> quote = QuoteIn(page);
    QCOMPARE(quote.ok(), fits);
    if (fits) {
      QVERIFY(std::size_t(quote.value().text.size()) * 2 <= client.MaxTextSize);
    } else {
      QCOMPARE(quote.error().kind, Kind::Limit);
      QVERIFY2(quote.error().message.contains(u"larger than 64 KiB once decoded"),
               qPrintable(quote.error().message));
    }
  }

  // A listener whose accept queue is full and never accepted drops new connection attempts,
  // which then wait unanswered.
  void anUnansweredConnectionRunsIntoTheConnectLimit() {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The address was zeroed, so its port is 0 and bind() picks a free one. getsockname() then
    // writes that port back into the address, where both the fillers and the URL take it from.
    QVERIFY(bind(listener, reinterpret_cast<sockaddr *>(&address), length) == 0);
    // Linux still queues one finished connection for a backlog of 0, so there have to be fillers
    // to take that place before the client comes.
    QVERIFY(listen(listener, 0) == 0);
    QVERIFY(getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) == 0);
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i) {
      // Non-blocking, or the first connect() that finds the queue full would hold the test here.
      // What connect() returns is not looked at, because an attempt still in progress is what is
      // wanted.
      fillers.push_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
      ::connect(fillers.back(), reinterpret_cast<sockaddr *>(&address), length);
    }
    // Gives the fillers time to take up the queue before the client tries.
    QTest::qWait(100);

    TIdHTTP client;
    client.ConnectTimeout = std::chrono::milliseconds(500);
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/").arg(ntohs(address.sin_port)));
    const QString message = QString::fromStdString(errorOf(fetch(client, url)));
    for (int filler : fillers)
      close(filler);
    // All descriptors are closed ahead of the checks, since a QVERIFY2 that fails returns at once.
    close(listener);
    // Where the limit caught it, by the seconds of the limit; on a loaded machine curl may
    // report it as a connection that failed, in its own words ("Timeout was reached").
    QVERIFY2(message.contains(u"did not take the connection within 0.5 s") ||
                 message.contains(u"timeout", Qt::CaseInsensitive),
             qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("127.0.0.1 port %1").arg(url.port())),
             qPrintable(message));
  }

  // One download at a time: a Get while one is under way fails at once and leaves that one be,
  // and the next Get after it works.
  void aGetWhileOneIsUnderWayFailsAlone() {
    ScriptedPeer peer;
    // The delay holds the reply back, so the first download is still under way when the second Get
    // is made.
    peer.Enqueue({.bytes = PeerReply::Page("first").bytes, .delay = std::chrono::milliseconds(50)});
    peer.Enqueue(PeerReply::Page("third"));
    TIdHTTP client;
    std::optional<HttpResponse> first;
    std::optional<HttpResponse> second;
    client.Get(pageUrl(peer), [&](HttpResponse response) { first = std::move(response); });
    QVERIFY(client.Busy());
    client.Get(pageUrl(peer), [&](HttpResponse response) { second = std::move(response); });
    // Both continuations have to run: the refused Get is told of its error through its own and is
    // not just dropped.
    QVERIFY(WaitUntil([&] { return first && second; }));
    QCOMPARE(errorOf(*second, Kind::Transport), std::string("A download is already under way"));
    QCOMPARE(first->Bytes(), std::string("first"));
    QCOMPARE(fetch(client, pageUrl(peer)).Bytes(), std::string("third"));
    // Three Gets but two requests: the refused one never reached the portal.
    QCOMPARE(peer.Requests().size(), 2);
  }

  void destroyingTheClientDropsTheDownload() {
    ScriptedPeer peer;
    peer.Enqueue({.bytes = PeerReply::Page("late").bytes, .delay = std::chrono::milliseconds(200)});
    bool called = false;
    {
      TIdHTTP client;
      client.Get(pageUrl(peer), [&](const HttpResponse &) { called = true; });
      // Lets the event loop run until the peer has the request. Without this the client would be
      // gone before it had sent anything, and there would be no download to drop.
      QTRY_COMPARE(peer.Requests().size(), 1);
    }
    QTRY_COMPARE(peer.OpenConnections(), 0);
    // Outlasts the reply's delay of 200 ms, so that a continuation still held somewhere would have
    // been called by now. The flag it sets lives outside the client's scope for that reason.
    QTest::qWait(300);
    QVERIFY(!called);
  }
};

// Gives the tests an event loop without needing a display. The .moc is included because the class
// with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestClient)
#include "tst_client.moc"
