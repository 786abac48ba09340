/*
 * Plays faulty HTTP replies from a ScriptedPeer to a TIdHTTP client and checks how a refresh of
 * the two quotes ends. The peer answers requests from a queue, and a refresh asks for the dollar
 * page first and the euro page second, so a reply's place in the queue decides which request it
 * hits. Replies are put together as raw bytes where the framing itself is at fault, and by
 * PeerReply::Page where it should be right. The expected result stands in the table beside each
 * fault, and the replies must be queued before the refresh starts.
 */
#include "CookieJar.h"
#include "ScriptedPeer.h"
#include "TestSupport.h"

namespace {
// Each header passed in must bring its own line end, since the last "\r\n" here is the blank line
// that closes the head: head("FOO") gives "FOO\r\n\r\n".
QByteArray head(const QByteArray &statusLine, const QByteArray &headers = {}) {
  return statusLine + "\r\n" + headers + "\r\n";
}

// The length is stated apart from the body so that a row can make the two disagree.
QByteArray sized(const QByteArray &body, qsizetype length) {
  return head("HTTP/1.1 200 OK",
              "Content-Type: text/html\r\nContent-Length: " + QByteArray::number(length) + "\r\n") +
         body;
}

const QByteArray page = QuotePage("30,5412");
// The quote differs from the one in page, so a later refresh that shows 9,9999 cannot be repeating
// an old result.
const PeerReply healthy = PeerReply::Page(QuotePage("9,9999"));
// "руб. 30,5412" in windows-1251: a quote that shows whether the charset was read.
const QByteArray roubles = QuotePage("\xf0\xf3\xe1. 30,5412");
} // namespace

// What a broken, lying or hostile portal can send, and that each of its replies ends in the
// right quote or a clear error report, after which the next refresh works.
class TestFaults : public QObject {
  Q_OBJECT

private Q_SLOTS:
  void aFaultyReplyEndsTheRefreshCleanly_data() {
    QTest::addColumn<PeerReply>("fault");
    // A failing row must give an error and no dollar quote, and its quote column is not compared.
    // Other rows must give exactly the text in quote.
    QTest::addColumn<bool>("failing");
    QTest::addColumn<QString>("quote");
    using Then = PeerReply::Then;
    const QString found = QStringLiteral("30,5412");

    QTest::newRow("reset mid-body")
        << PeerReply{.bytes = sized(page.left(20), page.size()), .then = Then::Reset} << true
        << QString();
    QTest::newRow("close before the status line")
        << PeerReply{.then = Then::Close} << true << QString();
    QTest::newRow("close after the head of a sized body")
        << PeerReply{.bytes = sized({}, 100), .then = Then::Close} << true << QString();
    QTest::newRow("Content-Length larger than the body")
        << PeerReply{.bytes = sized(page, page.size() + 50), .then = Then::Close} << true
        << QString();
    // The stated length ends the body, so what follows it must neither spoil the quote nor be
    // taken for the next reply.
    QTest::newRow("Content-Length smaller than the body")
        << PeerReply{.bytes = sized(page + "trailing garbage\r\n\r\n", page.size())} << false
        << found;
    QTest::newRow("status line with a word for a code")
        << PeerReply{.bytes = head("HTTP/1.1 abc") + page, .then = Then::Close} << true
        << QString();
    QTest::newRow("status line FOO")
        << PeerReply{.bytes = head("FOO") + page, .then = Then::Close} << true << QString();
    QTest::newRow("empty status line")
        << PeerReply{.bytes = head("") + page, .then = Then::Close} << true << QString();
    // The explicit length of 15 is needed: without it the array would end at the NUL, after 7
    // bytes.
    QTest::newRow("NUL bytes in the status line")
        << PeerReply{.bytes = head(QByteArray("HTTP/1.\0 200 OK", 15)) + page, .then = Then::Close}
        << true << QString();
    // Besides being refused, this row exercises the limit on message size checked below, as the
    // long line could otherwise end up in the error text.
    QTest::newRow("100 KB status line")
        << PeerReply{.bytes = head("HTTP/1.1 500 " + QByteArray(100 * 1024, 'x')) + page,
                     .then = Then::Close}
        << true << QString();
    QTest::newRow("1 MB header block")
        << PeerReply{.bytes =
                         head("HTTP/1.1 200 OK", "X-Block: " + QByteArray(1 << 20, 'x') + "\r\n") +
                         page,
                     .then = Then::Close}
        << true << QString();
    // Each line is only 11 bytes, but together they make 1,100,000. The row before has one huge
    // line, so between them they test both the size of a line and the size of the whole head.
    QTest::newRow("100,000 header lines")
        << PeerReply{.bytes =
                         head("HTTP/1.1 200 OK", QByteArray("X-Line: 1\r\n").repeated(100'000)) +
                         page,
                     .then = Then::Close}
        << true << QString();
    QTest::newRow("1 MB cookie") << PeerReply{.bytes = head("HTTP/1.1 200 OK",
                                                            "Set-Cookie: big=" +
                                                                QByteArray(1 << 20, 'x') + "\r\n") +
                                                       page,
                                              .then = Then::Close}
                                 << true << QString();
    // A chunk starts with its size in hexadecimal, which "zz" is not.
    QTest::newRow("invalid chunked encoding")
        << PeerReply{.bytes = head("HTTP/1.1 200 OK", "Transfer-Encoding: chunked\r\n") + "zz\r\n" +
                              page + "\r\n0\r\n\r\n",
                     .then = Then::Close}
        << true << QString();
    QTest::newRow("NUL bytes in the body")
        << PeerReply::Page(QuotePage("30,5412", QByteArray("\0\0x\0", 4))) << false << found;
    // 0xff and 0xfe do not occur in UTF-8, and 0xc3 opens a two-byte sequence that "(" cannot
    // complete. Decoding has to get past them to the quote.
    QTest::newRow("invalid UTF-8 under charset=utf-8")
        << PeerReply::Page(QuotePage("30,5412", "\xff\xfe\xc3("), {}, "text/html; charset=utf-8")
        << false << found;
    QTest::newRow("unknown charset")
        << PeerReply::Page(page, {}, "text/html; charset=x-martian") << false << found;
    // Interim replies have a head but no body, and the real reply follows on the same connection.
    // The client must skip both and read the 200.
    QTest::newRow("1xx interim replies first")
        << PeerReply{.bytes = head("HTTP/1.1 100 Continue") + head("HTTP/1.1 102 Processing") +
                              PeerReply::Page(page).bytes}
        << false << found;
    // With no Content-Length the close is the proper end of the body, unlike in the rows above
    // where a stated length is not reached.
    QTest::newRow("HTTP/1.0 reply that closes")
        << PeerReply{.bytes = head("HTTP/1.0 200 OK", "Content-Type: text/html\r\n") + page,
                     .then = Then::Close}
        << false << found;
    QTest::newRow("no head at all")
        << PeerReply{.bytes = page, .then = Then::Close} << true << QString();
    // An empty page is still a successful reply: usd is set and its text is empty, which compares
    // equal to QString().
    QTest::newRow("200 with an empty body") << PeerReply::Page({}) << false << QString();

    // A status line is ours to read: only HTTP/d.d and a code in 200-299 is a success.
    for (const char *statusLine : {"http/1.1 404 Not Found", "Http/1.1 500 Oops", "HTTP/x 404 No",
                                   "HTTP/1.1 2000 OK", "HTTP/1.1 200OK"})
      QTest::newRow(statusLine)
          << PeerReply{.bytes = sized(page, page.size()).replace("HTTP/1.1 200 OK", statusLine)}
          << true << QString();
    // A line inside the head that looks like a status line must not start a new reply. The roubles
    // show that the charset given before it still counts.
    QTest::newRow("a header line that starts with HTTP/")
        << PeerReply{.bytes =
                         head("HTTP/1.1 200 OK", "Content-Type: text/html; charset=windows-1251\r\n"
                                                 "HTTP/1.1 404 Not Found: x\r\nContent-Length: " +
                                                     QByteArray::number(roubles.size()) + "\r\n") +
                         roubles}
        << false << QStringLiteral("руб. 30,5412");
    // An error reply is not read to its end: its status line is the error at once, before
    // any time limit.
    QTest::newRow("404 with an endless body")
        << PeerReply{.bytes = head("HTTP/1.1 404 Not Found", "Transfer-Encoding: chunked\r\n"),
                     .endlessFill = "4000\r\n" + QByteArray(0x4000, 'x') + "\r\n"}
        << true << QString();
    // With neither a length nor chunks, this body would end only when the connection closes, so
    // the error has to come from the status line.
    QTest::newRow("404 whose body never ends")
        << PeerReply{.bytes = head("HTTP/1.1 404 Not Found") + "<html>", .silent = false} << true
        << QString();
    // Though its code is in the 1xx range, 101 is not an interim reply that a 200 will follow, so
    // waiting for one would run into the time limit.
    QTest::newRow("101 that keeps the connection")
        << PeerReply{.bytes = head("HTTP/1.1 101 Switching Protocols", "Upgrade: x\r\n")} << true
        << QString();
    // The padding adds 129 bytes, about 2.6 seconds at one byte every 20 ms. That is longer than
    // the 2 second ReadTimeout set below, so the row passes only if that limit does not cover the
    // head as a whole.
    QTest::newRow("a head dripped at 50 bytes a second")
        << PeerReply{.bytes = sized(page, page.size())
                                  .replace("\r\n\r\n",
                                           "\r\nX-Pad: " + QByteArray(120, 'x') + "\r\n\r\n"),
                     .dripInterval = std::chrono::milliseconds(20)}
        << false << found;
    // Two lengths leave it open where the body ends, so the reply is refused. In the next row they
    // agree and the quote is read.
    QTest::newRow("two different Content-Length values")
        << PeerReply{.bytes = head("HTTP/1.1 200 OK",
                                   "Content-Length: " + QByteArray::number(page.size()) +
                                       "\r\nContent-Length: 5\r\n") +
                              page}
        << true << QString();
    QTest::newRow("the same Content-Length twice")
        << PeerReply{.bytes = head("HTTP/1.1 200 OK",
                                   "Content-Length: " + QByteArray::number(page.size()) +
                                       "\r\nContent-Length: " + QByteArray::number(page.size()) +
                                       "\r\n") +
                              page}
        << false << found;
    // A line that starts with a space continues the header before it. If the charset there were
    // missed, the roubles would come out garbled.
    QTest::newRow("charset on a folded line")
        << PeerReply{.bytes = head("HTTP/1.1 200 OK",
                                   "Content-Type: text/html;\r\n charset=windows-1251\r\n"
                                   "Content-Length: " +
                                       QByteArray::number(roubles.size()) + "\r\n") +
                              roubles}
        << false << QStringLiteral("руб. 30,5412");
  }

  void aFaultyReplyEndsTheRefreshCleanly() {
    QFETCH(PeerReply, fault);
    QFETCH(bool, failing);
    QFETCH(QString, quote);
    ScriptedPeer peer;
    TIdHTTP client;
    SetQuotesRequestProfile(client);
    // Set after the profile so that these limits are the ones that hold.
    client.ReadTimeout = std::chrono::seconds(2);
    // Lower than the time an error body that is read to its end would take.
    client.RequestTimeout = std::chrono::seconds(15);

    // The fault answers the dollar request; every request after it gets a healthy reply.
    peer.Enqueue(fault);
    // A full refresh uses two replies, so the fault and three healthy ones are enough for both
    // refreshes below.
    for (int i = 0; i < 3; ++i)
      peer.Enqueue(healthy);
    const QuotesOutcome outcome = RefreshAndWait(client, peer.HostAndPort());
    const QString error = MessageOf(outcome);
    if (failing) {
      QVERIFY(!outcome.ok());
      QVERIFY(!error.isEmpty());
      // The fault must be recognised from what the peer sent. A refresh that merely waited until a
      // time limit ran out does not count as a clear report.
      QVERIFY2(!error.contains(u"timed out") && !error.contains(u"No data"), qPrintable(error));
      QVERIFY2(error.size() < 2000, "the message is not cut to a readable size");
      // No quote may come from an incomplete page. In the row whose Content-Length is 50 too
      // large, the whole page with its quote has arrived, and still it must not be shown.
      QVERIFY(!outcome.usd);
    } else {
      QCOMPARE(error, QString());
      QVERIFY(outcome.usd);
      QCOMPARE(outcome.usd->text, quote);
    }

    // The same client is used again, so a connection or other state left over from the fault would
    // show up here.
    const QuotesOutcome next = RefreshAndWait(client, peer.HostAndPort());
    QCOMPARE(MessageOf(next), QString());
    QVERIFY(next.usd && next.eur);
    QCOMPARE(next.usd->text, QStringLiteral("9,9999"));
    QCOMPARE(next.eur->text, QStringLiteral("9,9999"));
  }

  // A peer that answers what is not HTTP, or nothing, is told so, with its address, in place of
  // curl's sentence.
  void aPeerThatSpeaksNoHttpIsToldSo_data() {
    QTest::addColumn<PeerReply>("fault");
    QTest::addColumn<QString>("error"); // %1: the peer's port
    using Then = PeerReply::Then;
    const QString notHttp =
        QStringLiteral("the portal 127.0.0.1 port %1 answered what is not HTTP");
    QTest::newRow("no head at all") << PeerReply{.bytes = page, .then = Then::Close} << notHttp;
    QTest::newRow("an SSH banner")
        << PeerReply{.bytes = "SSH-2.0-OpenSSH_9.2\r\n", .then = Then::Close} << notHttp;
    // The length is given because the first byte is a NUL, which would otherwise make the array
    // empty.
    QTest::newRow("binary bytes") << PeerReply{.bytes = QByteArray("\0\x01\x02\xff\r\n\r\n", 8),
                                               .then = Then::Close}
                                  << notHttp;
    QTest::newRow("closed before the status line")
        << PeerReply{.then = Then::Close}
        << QStringLiteral("the portal 127.0.0.1 port %1 closed the connection without an answer");
  }

  void aPeerThatSpeaksNoHttpIsToldSo() {
    QFETCH(PeerReply, fault);
    QFETCH(QString, error);
    ScriptedPeer peer;
    peer.Enqueue(fault);
    TIdHTTP client;
    SetQuotesRequestProfile(client);
    const QuotesOutcome outcome = RefreshAndWait(client, peer.HostAndPort());
    // The whole message is compared, with the peer's port put in for %1.
    QCOMPARE(MessageOf(outcome), error.arg(peer.HostAndPort().section(u':', 1)));
  }

  void tenThousandCookiesKeepTheStoreBounded() {
    ScriptedPeer peer;
    TIdHTTP client;
    SetQuotesRequestProfile(client);
    QByteArray cookies;
    for (int i = 0; i < 10'000; ++i)
      cookies += "Set-Cookie: c" + QByteArray::number(i) + "=v\r\n";
    // The cookies come with the dollar page, so the euro request of the same refresh already shows
    // which of them were kept.
    peer.Enqueue(PeerReply::Page(page, cookies));
    peer.Enqueue(healthy);
    QCOMPARE(RefreshAndWait(client, peer.HostAndPort()).usd->text, QStringLiteral("30,5412"));

    const QByteArray euroRequest = peer.Requests().at(1).head;
    const qsizetype start = euroRequest.indexOf("\r\nCookie: ");
    // indexOf gives -1 when the request has no Cookie header at all.
    QVERIFY(start > 0);
    // The prefix "\r\nCookie: " is 10 characters long, and the search for the line's end starts 2
    // further on to pass the prefix's own "\r". With start at 100 and the next "\r" at 120, the
    // value is the 10 characters from 110, such as "c1=v; c2=v".
    const QByteArray cookieLine =
        euroRequest.mid(start + 10, euroRequest.indexOf('\r', start + 2) - start - 10);
    // Pairs are parted by "; ", so one separator means two cookies. Equality also catches a store
    // that drops more than it has to.
    QCOMPARE(cookieLine.count("; ") + 1, CookieJar::MaxCookiesPerHost);
  }
};

QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
