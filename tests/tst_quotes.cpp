/*
 * Checks how a quote is cut out of a portal page and which host values are accepted. Byte
 * extraction is tested on small tables of markers and text; whole responses then go through
 * QuoteIn, and the result is compared with a plain reference that decodes the full page before it
 * searches. Random pages, mixed charsets and replies fed in pieces show that the shortcut of
 * searching bytes changes nothing. The free functions build pages and run one path each, while the
 * test methods take their cases from the matching _data tables.
 */
#include "PageText.h"
#include "Quotes.h"
#include "ReplyReader.h"
#include "TestSupport.h"

#include <QRandomGenerator>
#include <QStringEncoder>

namespace {
// One mebibyte, passed as the limit to the responses and to the reader. A random page has at most
// 39 short parts, so it stays far below it.
constexpr std::size_t Cap = 1024 * 1024;

// A random page: bytes of every value, pieces of the markers, UTF-8 sequences whole, cut and
// broken, byte-order marks, with the markers somewhere in it.
std::string randomPage(QRandomGenerator &random) {
  // Built once and shared by the calls. The UTF-8 pieces include a whole euro sign and its first
  // two bytes alone, so a broken sequence can land right beside a marker, where a byte search and
  // a decoder might disagree.
  static const std::vector<std::string> pieces = {std::string(QuoteStartMarker),
                                                  std::string(QuoteEndMarker),
                                                  "<span",
                                                  "</",
                                                  "<",
                                                  ">",
                                                  "\xe2\x82",
                                                  "\xe2\x82\xac",
                                                  "\xd1\x80",
                                                  "\xf0\x9f\x98",
                                                  "\xef\xbb\xbf",
                                                  "\xff\xfe",
                                                  "\xc0",
                                                  "30,5412"};
  std::string page;
  // The upper bound is exclusive: 1 to 39 parts. As no part is empty, neither is the page.
  const int parts = int(random.bounded(1, 40));
  for (int i = 0; i < parts; ++i) {
    // One part in three is a random byte. Of the rest, each of the 14 pieces has an equal chance,
    // so a given marker turns up about once in 21 parts, and pages with both markers, one or none
    // all come up over many rounds.
    if (random.bounded(3) == 0)
      page += char(random.bounded(256));
    else
      page += pieces[random.bounded(qsizetype(pieces.size()))];
  }
  return page;
}

// The quote of a page that has one; the error's message in its place otherwise.
QString quoteOf(const HttpResponse &page) {
  // The prefix keeps an error from passing for a quote. Against decodeThenSearch, which adds no
  // prefix, a page without markers must come back as a success too.
  const Result<PageQuote> quote = QuoteIn(page);
  return quote.ok() ? quote.value().text : QStringLiteral("error: ") + quote.error().message;
}

QString decodeThenSearch(const HttpResponse &page) {
  // The result is copied with toString within the same expression, because the view may point into
  // text that belongs to the temporary PageText.
  return ViewBetween(QString::fromLatin1(QuoteStartMarker), PageText(page).Whole().value(),
                     QString::fromLatin1(QuoteEndMarker))
      .toString();
}

QString quoteOfReplyFedIn(const std::string &body, std::size_t pieceSize) {
  ReplyReader reader(Cap, Cap);
  for (const char *line :
       {"HTTP/1.1 200 OK\r\n", "Content-Type: text/html; charset=utf-8\r\n", "\r\n"})
    reader.AddHeaderLine(line);
  // substr shortens the last piece to what is left, so a size that does not divide the body is
  // fine. A size of zero would never end the loop.
  for (std::size_t at = 0; at < body.size(); at += pieceSize)
    reader.AddBody(std::string_view(body).substr(at, pieceSize));
  return quoteOf(reader.TakeResponse());
}
} // namespace

// The quote rules: extraction and the values --host takes.
class TestQuotes : public QObject {
  Q_OBJECT

private Q_SLOTS:
  void extractBetween_data() {
    // Qt Test runs extractBetween once for each row of this table; the column names and types must
    // match its QFETCH lines.
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QByteArray>("end");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("between the markers")
        << QByteArray("A") << QByteArray("xAyzBw") << QByteArray("B") << QByteArray("yz");
    QTest::newRow("no start marker")
        << QByteArray("A") << QByteArray("xyz") << QByteArray("B") << QByteArray();
    // The end marker is looked for only after the start marker: in xBAy the B stands at 1 and the
    // A at 2, so nothing matches.
    QTest::newRow("end marker only before")
        << QByteArray("A") << QByteArray("xBAy") << QByteArray("B") << QByteArray();
    QTest::newRow("start marker ends the text")
        << QByteArray("A") << QByteArray("xyA") << QByteArray("B") << QByteArray();
    // An empty quote and a missing one give the same empty result at this level.
    QTest::newRow("markers side by side")
        << QByteArray("A") << QByteArray("AB") << QByteArray("B") << QByteArray();
    QTest::newRow("first occurrence counts")
        << QByteArray("A") << QByteArray("A1BA2B") << QByteArray("B") << QByteArray("1");
    QTest::newRow("second start marker is content")
        << QByteArray("A") << QByteArray("A1A2B") << QByteArray("B") << QByteArray("1A2");
    QTest::newRow("case must match")
        << QByteArray("A") << QByteArray("a1b") << QByteArray("B") << QByteArray();
    // A plain search finds an empty string at position 0, which would give xAyz here; an empty
    // marker must give nothing instead.
    QTest::newRow("empty start marker")
        << QByteArray() << QByteArray("xAyzBw") << QByteArray("B") << QByteArray();
    QTest::newRow("empty end marker")
        << QByteArray("A") << QByteArray("xAyzBw") << QByteArray() << QByteArray();
    QTest::newRow("empty text") << QByteArray("A") << QByteArray() << QByteArray("B")
                                << QByteArray();
    // AB takes positions 0 and 1, so the search for BC starts at 2, where only C is left.
    QTest::newRow("end marker overlapping the start marker")
        << QByteArray("AB") << QByteArray("ABC") << QByteArray("BC") << QByteArray();
    // The space, the line feed and the inner tags come through: extraction neither trims nor
    // strips.
    QTest::newRow("quote as found")
        << QByteArray(QuoteStartMarker.data())
        << QByteArray("<td><span class=\"b-quote__sgn\"></span> 30,5412"
                      "\n<b>x</b></td>")
        << QByteArray(QuoteEndMarker.data()) << QByteArray(" 30,5412\n<b>x</b>");
  }

  void extractBetween() {
    QFETCH(QByteArray, start);
    QFETCH(QByteArray, source);
    QFETCH(QByteArray, end);
    QFETCH(QByteArray, expected);
    QCOMPARE(QByteArray::fromStdString(
                 ExtractBetween(start.toStdString(), source.toStdString(), end.toStdString())),
             expected);
  }

  void extractBetweenFindsMarkersAtTheEndOfALargeSource() {
    // No x can start a marker, so the search has to cross all 8,388,608 filler bytes first.
    std::string source(8 * 1024 * 1024, 'x');
    source += "A30,5412B";
    QCOMPARE(ExtractBetween("A", source, "B"), std::string("30,5412"));
  }

  // Searching the bytes and decoding only the quote gives what decoding the whole page and
  // searching its text gives, for every charset that takes that path.
  void theFastPathFindsTheQuoteThatDecodingFirstFinds_data() {
    QTest::addColumn<QByteArray>("charset");
    // unicode-1-1-utf-8 is a name only ICU knows, so it gets ICU's UTF-8 decoder, not Qt's.
    for (const char *charset :
         {"utf-8", "UTF8", "unicode-1-1-utf-8", "windows-1251", "windows-1252", "iso-8859-1",
          "iso-8859-5", "iso-8859-15", "koi8-r", "koi8-u", "ibm866", "macintosh", "windows-874",
          "us-ascii", "", "x-unheard-of"})
      QTest::newRow(*charset ? charset : "none declared") << QByteArray(charset);
  }

  void theFastPathFindsTheQuoteThatDecodingFirstFinds() {
    QFETCH(QByteArray, charset);
    // Seeded from the charset's name, so a failing row makes the same pages again with the same Qt
    // on the same machine.
    QRandomGenerator random(quint32(qHash(charset)));
    for (int i = 0; i < 2000; ++i) {
      const HttpResponse page(randomPage(random), charset, Cap);
      // Without this check a page that was decoded first would be compared with its own method,
      // and the test would prove nothing.
      QVERIFY(PageText(page).KeepsAscii());
      QCOMPARE(quoteOf(page), decodeThenSearch(page));
    }
  }

  void otherCharsetsAreDecodedFirst_data() {
    QTest::addColumn<QByteArray>("charset");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("quote");
    const QString page = QString::fromLatin1(QuoteStartMarker) + QStringLiteral("30,5412") +
                         QString::fromLatin1(QuoteEndMarker);
    // In UTF-16 each of these characters takes two bytes, < being 3c 00, so a search for the
    // marker's ASCII bytes would miss it.
    QTest::newRow("utf-16le") << QByteArray("utf-16le")
                              << QByteArray(QStringEncoder(QStringEncoder::Utf16LE)(page))
                              << QStringLiteral("30,5412");
    // The encoder writes big-endian without a byte-order mark, and the bare name utf-32 must be
    // read that way.
    QTest::newRow("utf-32") << QByteArray("utf-32")
                            << QByteArray(QStringEncoder(QStringEncoder::Utf32BE)(page))
                            << QStringLiteral("30,5412");
    // The bytes here are plain ASCII, but in Shift_JIS a byte in the ASCII range can be the second
    // half of a character, so the charset as such must not take the byte search.
    QTest::newRow("shift_jis") << QByteArray("shift_jis") << page.toLatin1()
                               << QStringLiteral("30,5412");
  }

  void otherCharsetsAreDecodedFirst() {
    QFETCH(QByteArray, charset);
    QFETCH(QByteArray, body);
    QFETCH(QString, quote);
    const HttpResponse response(body.toStdString(), charset, Cap);
    QVERIFY(!PageText(response).KeepsAscii());
    QCOMPARE(quoteOf(response), quote);
  }

  // Charsets and their decoders are kept from one page to the next; pages that declare
  // different charsets, one after the other, are each read in their own.
  void eachPageIsReadInTheCharsetItDeclares() {
    // The same byte is a different letter in each Cyrillic charset and invalid in UTF-8, so the
    // quote shows which decoder read it.
    const std::string page = std::string(QuoteStartMarker) + "\xc0" + std::string(QuoteEndMarker);
    const QString cyrillicA = QStringLiteral("\u0410"), cyrillicYu = QStringLiteral("\u044e");
    // windows-1251 comes back after each other charset, which would expose a kept decoder that is
    // mixed up or left in a bad state.
    for (const auto &[charset, quote] :
         {std::pair{"windows-1251", cyrillicA}, std::pair{"koi8-r", cyrillicYu},
          std::pair{"windows-1251", cyrillicA}, std::pair{"x-unheard-of", QStringLiteral("\ufffd")},
          std::pair{"windows-1251", cyrillicA}})
      QCOMPARE(quoteOf(HttpResponse(page, charset, Cap)), quote);
  }

  // Qt's UTF-8 decoder reads an invalid sequence cut between two calls differently from one
  // it sees whole; the quote must not depend on how curl's writes cut the page.
  void theQuoteDoesNotDependOnHowThePageArrives() {
    const std::string page = "<td>\xe2\x82" + std::string(QuoteStartMarker) + "\xe2\x82" +
                             "30,5412" + "\xe2\x82" + std::string(QuoteEndMarker);
    const QString whole = quoteOfReplyFedIn(page, page.size());
    // Each cut euro sign gives two replacement characters, one a byte. The pair before the start
    // marker is outside the quote, so two pairs remain.
    QCOMPARE(whole, QStringLiteral("\ufffd\ufffd30,5412\ufffd\ufffd"));
    // One byte at a time splits every broken pair; the larger sizes move the cuts elsewhere.
    for (std::size_t pieceSize : {1, 2, 3, 7})
      QCOMPARE(quoteOfReplyFedIn(page, pieceSize), whole);
  }

  void quotesHost_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("valid");
    QTest::newRow("name") << "quotes.example.com" << true;
    QTest::newRow("name and port") << "localhost:8080" << true;
    QTest::newRow("absolute name") << "localhost." << true;
    QTest::newRow("absolute name and port") << "quotes.example.com.:80" << true;
    QTest::newRow("two trailing dots") << "localhost.." << false;
    QTest::newRow("a dot alone") << "." << false;
    QTest::newRow("IPv4 and port") << "127.0.0.1:1" << true;
    QTest::newRow("IPv6 and port") << "[::1]:65535" << true;
    QTest::newRow("http://") << "http://x" << true;
    QTest::newRow("https:// and port") << "https://[::1]:8443" << true;
    QTest::newRow("another scheme") << "ftp://x" << false;
    QTest::newRow("upper-case scheme") << "HTTPS://x" << false;
    QTest::newRow("a path after https://") << "https://x/quotes" << false;
    QTest::newRow("user info") << "https://user@x" << false;
    QTest::newRow("a scheme alone") << "https://" << false;
    QTest::newRow("path") << "x/y" << false;
    QTest::newRow("space") << "a b" << false;
    QTest::newRow("port too large") << "x:99999" << false;
    QTest::newRow("port zero") << "x:0" << false;
    QTest::newRow("empty port") << "x:" << false;
    QTest::newRow("CR LF") << "x\r\nInjected: 1" << false;
    // Tested apart from CR LF because $ in a regular expression also matches before a final line
    // feed.
    QTest::newRow("trailing line feed") << "x\n" << false;
    QTest::newRow("user info") << "user@x" << false;
    QTest::newRow("query") << "x?a" << false;
    // Without brackets the last colon could as well begin a port.
    QTest::newRow("bare IPv6") << "::1" << false;
    QTest::newRow("bracketed name") << "[x]" << false;
    QTest::newRow("empty label") << "a..b" << false;
    QTest::newRow("label ends in a hyphen") << "a-.b" << false;
    QTest::newRow("unclosed bracket") << "[::1:80" << false;
    QTest::newRow("empty brackets") << "[]:80" << false;
    QTest::newRow("no colon after brackets") << "[::1]80" << false;
    QTest::newRow("two ports") << "x:1:2" << false;
    // Both this value and the next come to port 80; the limit is on the count of digits, five at
    // most, as in 65535.
    QTest::newRow("six digits of port") << "x:000080" << false;
    QTest::newRow("five digits of port") << "x:00080" << true;
    // Arabic-Indic digits, which Unicode-aware digit tests accept; a port takes ASCII digits only.
    QTest::newRow("non-ASCII digits of port") << QString::fromUtf16(u"x:\u0668\u0660") << false;
    QTest::newRow("non-ASCII letter") << QString::fromUtf16(u"\u00e9tudes") << false;
    QTest::newRow("empty") << "" << false;
  }

  void quotesHost() {
    QFETCH(QString, value);
    QFETCH(bool, valid);
    QCOMPARE(IsValidQuotesHost(value), valid);
  }
};

// Starts a QCoreApplication, so the tests need no display. The moc file is included below because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestQuotes)
#include "tst_quotes.moc"
