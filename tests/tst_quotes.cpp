#include "CommandLine.h"
#include "Quotes.h"
#include "TestSupport.h"

// The quote rules: extraction and the values --host takes.
class TestQuotes : public QObject {
  Q_OBJECT

private Q_SLOTS:
  void extractBetween_data() {
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QByteArray>("end");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("between the markers")
        << QByteArray("A") << QByteArray("xAyzBw") << QByteArray("B") << QByteArray("yz");
    QTest::newRow("no start marker")
        << QByteArray("A") << QByteArray("xyz") << QByteArray("B") << QByteArray();
    QTest::newRow("end marker only before")
        << QByteArray("A") << QByteArray("xBAy") << QByteArray("B") << QByteArray();
    QTest::newRow("start marker ends the text")
        << QByteArray("A") << QByteArray("xyA") << QByteArray("B") << QByteArray();
    QTest::newRow("markers side by side")
        << QByteArray("A") << QByteArray("AB") << QByteArray("B") << QByteArray();
    QTest::newRow("first occurrence counts")
        << QByteArray("A") << QByteArray("A1BA2B") << QByteArray("B") << QByteArray("1");
    QTest::newRow("second start marker is content")
        << QByteArray("A") << QByteArray("A1A2B") << QByteArray("B") << QByteArray("1A2");
    QTest::newRow("case must match")
        << QByteArray("A") << QByteArray("a1b") << QByteArray("B") << QByteArray();
    QTest::newRow("empty start marker")
        << QByteArray() << QByteArray("xAyzBw") << QByteArray("B") << QByteArray();
    QTest::newRow("empty end marker")
        << QByteArray("A") << QByteArray("xAyzBw") << QByteArray() << QByteArray();
    QTest::newRow("empty text") << QByteArray("A") << QByteArray() << QByteArray("B")
                                << QByteArray();
    QTest::newRow("end marker overlapping the start marker")
        << QByteArray("AB") << QByteArray("ABC") << QByteArray("BC") << QByteArray();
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
    std::string source(8 * 1024 * 1024, 'x');
    source += "A30,5412B";
    QCOMPARE(ExtractBetween("A", source, "B"), std::string("30,5412"));
  }

  void quotesHost_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("valid");
    QTest::newRow("name") << "quotes.example.com" << true;
    QTest::newRow("name and port") << "localhost:8080" << true;
    QTest::newRow("IPv4 and port") << "127.0.0.1:1" << true;
    QTest::newRow("IPv6 and port") << "[::1]:65535" << true;
    QTest::newRow("scheme") << "http://x" << false;
    QTest::newRow("path") << "x/y" << false;
    QTest::newRow("space") << "a b" << false;
    QTest::newRow("port too large") << "x:99999" << false;
    QTest::newRow("port zero") << "x:0" << false;
    QTest::newRow("empty port") << "x:" << false;
    QTest::newRow("CR LF") << "x\r\nInjected: 1" << false;
    QTest::newRow("trailing line feed") << "x\n" << false;
    QTest::newRow("user info") << "user@x" << false;
    QTest::newRow("query") << "x?a" << false;
    QTest::newRow("bare IPv6") << "::1" << false;
    QTest::newRow("bracketed name") << "[x]" << false;
    QTest::newRow("empty label") << "a..b" << false;
    QTest::newRow("label ends in a hyphen") << "a-.b" << false;
    QTest::newRow("empty") << "" << false;
  }

  void quotesHost() {
    QFETCH(QString, value);
    QFETCH(bool, valid);
    QCOMPARE(IsValidQuotesHost(value), valid);
  }
};

QUOTES_TEST_MAIN(TestQuotes)
#include "tst_quotes.moc"
