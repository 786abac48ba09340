#include "CookieJar.h"
#include "TestSupport.h"

#include <QNetworkCookie>

// The client's cookie store: what it keeps of what a portal sets, and what it sends back.
class TestCookieJar : public QObject {
  Q_OBJECT

private Q_SLOTS:
  // A portal that has filled the host's places: expired cookies give theirs up, and past the
  // bound the oldest goes, so that a new session cookie is still kept.
  void aNewCookieIsKeptWhenTheHostsPlacesAreFull_data() {
    QTest::addColumn<QByteArray>("attributes");
    QTest::addColumn<QByteArray>("kept"); // of the fillers, besides the session
    QTest::newRow("expired fillers") << QByteArray("; Max-Age=1") << QByteArray();
    QTest::newRow("live fillers, the oldest goes") << QByteArray() << QByteArray("f1=v");
  }

  void aNewCookieIsKeptWhenTheHostsPlacesAreFull() {
    QFETCH(QByteArray, attributes);
    QFETCH(QByteArray, kept);
    CookieJar jar;
    const QUrl url(QStringLiteral("http://127.0.0.1:8080/quotes/1.html"));
    std::vector<QByteArray> fillers;
    for (int i = 0; i < CookieJar::MaxCookiesPerHost; ++i)
      fillers.push_back("f" + QByteArray::number(i) + "=v; Path=/" + attributes);
    jar.StoreFromReply(fillers, url);
    if (!attributes.isEmpty())
      QTest::qWait(1100); // Max-Age counts in whole seconds
    jar.StoreFromReply({"session=new; Path=/quotes"}, url);
    const QByteArray header = jar.CookieHeaderFor(url);
    QVERIFY2(header.startsWith("session=new"), header.constData());
    QVERIFY2(!header.contains("f0=v"), header.constData());
    if (!kept.isEmpty())
      QVERIFY2(header.contains(kept), header.constData());
    QVERIFY(header.count("; ") + 1 <= CookieJar::MaxCookiesPerHost);
  }

  // RFC 6265bis: a Secure cookie goes only over HTTPS, and a plain-HTTP reply cannot set one.
  void aSecureCookieIsForHttpsOnly() {
    CookieJar jar;
    const QUrl https(QStringLiteral("https://127.0.0.1:8443/quotes/1.html"));
    const QUrl http(QStringLiteral("http://127.0.0.1:8443/quotes/1.html"));
    jar.StoreFromReply({"plain=1; Secure", "open=1"}, http);
    QCOMPARE(jar.CookieHeaderFor(http), QByteArray("open=1"));
    jar.StoreFromReply({"sid=2; Secure"}, https);
    QCOMPARE(jar.CookieHeaderFor(https), QByteArray("open=1; sid=2"));
    QCOMPARE(jar.CookieHeaderFor(http), QByteArray("open=1"));
  }

  // A control character in a cookie, DEL as much as those below space, is never sent back: it
  // could split or garble the request's Cookie line.
  void aCookieWithAControlCharacterIsNotKept_data() {
    QTest::addColumn<QByteArray>("setCookie");
    QTest::newRow("DEL in the value") << QByteArray("bad=a\x7f"
                                                    "b");
    QTest::newRow("DEL in the name") << QByteArray("b\x7f"
                                                   "ad=1");
    QTest::newRow("a control in the value") << QByteArray("bad=a\x01"
                                                          "b");
    QTest::newRow("a control in the name") << QByteArray("b\x1b"
                                                         "ad=1");
  }

  void aCookieWithAControlCharacterIsNotKept() {
    QFETCH(QByteArray, setCookie);
    CookieJar jar;
    const QUrl url(QStringLiteral("http://127.0.0.1:8080/quotes/1.html"));
    jar.StoreFromReply({setCookie, "good=1"}, url);
    QCOMPARE(jar.CookieHeaderFor(url), QByteArray("good=1"));
  }

  void aCookieTooLargeIsNotKept() {
    CookieJar jar;
    const QUrl url(QStringLiteral("http://quotes.example.com/quotes/1.html"));
    jar.StoreFromReply({"small=1", "large=" + QByteArray(CookieJar::MaxCookieSize, 'x')}, url);
    QCOMPARE(jar.CookieHeaderFor(url), QByteArray("small=1"));
  }

  void cookiesForAnotherDomainOrAPublicSuffixAreIgnored_data() {
    QTest::addColumn<QByteArray>("setCookie");
    QTest::newRow("another domain") << QByteArray("a=1; Domain=example.org");
    QTest::newRow("a sibling host") << QByteArray("a=1; Domain=other.example.co.uk");
    QTest::newRow("public suffix co.uk") << QByteArray("a=1; Domain=co.uk");
    QTest::newRow("public suffix uk") << QByteArray("a=1; Domain=.uk");
  }

  void cookiesForAnotherDomainOrAPublicSuffixAreIgnored() {
    QFETCH(QByteArray, setCookie);
    CookieJar jar;
    const QUrl url(QStringLiteral("http://quotes.example.co.uk/quotes/1.html"));
    jar.StoreFromReply({setCookie, "own=1; Domain=example.co.uk"}, url);
    QCOMPARE(jar.CookieHeaderFor(url), QByteArray("own=1"));
    QCOMPARE(jar.CookieHeaderFor(QUrl(QStringLiteral("http://other.co.uk/"))), QByteArray());
  }
  // RFC 6265, section 5.1.3: a domain attribute never matches an IP address but as itself.
  void onAnAddressHostOnlyHostCookiesAreKept_data() {
    QTest::addColumn<QByteArray>("setCookie");
    QTest::addColumn<QByteArray>("kept");
    QTest::newRow("no Domain") << QByteArray("a=1") << QByteArray("a=1");
    QTest::newRow("Domain the address itself")
        << QByteArray("a=1; Domain=127.0.0.1") << QByteArray("a=1");
    QTest::newRow("Domain .0.0.1") << QByteArray("a=1; Domain=.0.0.1") << QByteArray();
    QTest::newRow("Domain .1") << QByteArray("a=1; Domain=.1") << QByteArray();
    QTest::newRow("Domain 0.0.1") << QByteArray("a=1; Domain=0.0.1") << QByteArray();
  }

  void onAnAddressHostOnlyHostCookiesAreKept() {
    QFETCH(QByteArray, setCookie);
    QFETCH(QByteArray, kept);
    CookieJar jar;
    const QUrl url(QStringLiteral("http://127.0.0.1:8080/quotes/1.html"));
    jar.StoreFromReply({setCookie}, url);
    QCOMPARE(jar.CookieHeaderFor(url), kept);
    QCOMPARE(jar.CookieHeaderFor(QUrl(QStringLiteral("http://127.0.0.2/quotes/1.html"))),
             QByteArray());
  }
};

QTEST_GUILESS_MAIN(TestCookieJar)
#include "tst_cookiejar.moc"
