#include "ProgramSupport.h"

// HTTPS portals, proxies and redirects, as the program meets them.
class TestTransport : public QObject {
  Q_OBJECT

private Q_SLOTS:
  void anHttpsPortalIsReadVerified() {
    const TestCertificates &certificates = ::certificates();
    QVERIFY(certificates.ok);
    DemoPortal portal(
        0, {QStringLiteral("--tls-cert"), certificates.File(QStringLiteral("server.pem")),
            QStringLiteral("--tls-key"), certificates.File(QStringLiteral("server.key"))});
    QVERIFY2(portal.host.startsWith(u"https://127.0.0.1:"), qPrintable(portal.host));
    for (const QString &host :
         {portal.host, QStringLiteral("https://localhost:") + portal.host.section(u':', 2)}) {
      const Run print =
          run(QStringLiteral(QUOTES_BINARY),
              {QStringLiteral("--print"), QStringLiteral("--host"), host,
               QStringLiteral("--cacert"), certificates.File(QStringLiteral("ca.pem"))});
      QCOMPARE(print.err, QByteArray());
      QVERIFY2(QRegularExpression(QStringLiteral("^USD: \\d+,\\d{4}\nEUR: \\d+,\\d{4}\n$"))
                   .match(QString::fromLatin1(print.out))
                   .hasMatch(),
               print.out.constData());
    }
  }

  // Over TLS the request bytes are the profile's, both pages on one connection.
  void theRequestsOverTlsAreTheProfile() {
    const TestCertificates &certificates = ::certificates();
    QVERIFY(certificates.ok);
    ScriptedPeer peer(nullptr, certificates.Server(QStringLiteral("server")));
    peer.Enqueue(PeerReply::Page(QuotePage("30,5")));
    peer.Enqueue(PeerReply::Page(QuotePage("33,1")));
    const Run print =
        run(QStringLiteral(QUOTES_BINARY),
            {QStringLiteral("--print"), QStringLiteral("--host"),
             QStringLiteral("https://") + peer.HostAndPort(), QStringLiteral("--cacert"),
             certificates.File(QStringLiteral("ca.pem"))});
    QCOMPARE(print.out, QByteArray("USD: 30,5\nEUR: 33,1\n"));
    QCOMPARE(peer.Requests().size(), 2);
    QCOMPARE(peer.Connections(), 1);
    const QByteArray profile = "Host: " + peer.HostAndPort().toLatin1() +
                               "\r\nAccept: text/html,application/xhtml+xml,application/xml;q=0.9,"
                               "*/*;q=0.8\r\nAccept-Encoding: identity\r\nUser-Agent: Mozilla/3.0 "
                               "(compatible; Indy Library)\r\n\r\n";
    QCOMPARE(peer.Requests()[0].head, "GET /quotes/1.html HTTP/1.1\r\n" + profile);
    QCOMPARE(peer.Requests()[1].head, "GET /quotes/23.html HTTP/1.1\r\n" + profile);
  }

  // A watch keeps its one TLS connection from refresh to refresh.
  void aWatchOverTlsKeepsItsConnection() {
    const TestCertificates &certificates = ::certificates();
    QVERIFY(certificates.ok);
    ScriptedPeer peer(nullptr, certificates.Server(QStringLiteral("server")));
    for (int i = 0; i < 8; ++i)
      peer.Enqueue(PeerReply::Page(QuotePage("30,5")));
    Watch watch({QStringLiteral("--print"), QStringLiteral("--format"), QStringLiteral("line"),
                 QStringLiteral("--watch"), QStringLiteral("1"), QStringLiteral("--host"),
                 QStringLiteral("https://") + peer.HostAndPort(), QStringLiteral("--cacert"),
                 certificates.File(QStringLiteral("ca.pem"))});
    for (int i = 0; i < 3; ++i)
      QCOMPARE(watch.NextLine(), QByteArray("USD 30,5  EUR 30,5"));
    QCOMPARE(watch.Terminate(), 0);
    QCOMPARE(peer.Connections(), 1);
  }

  // Each is an error like any other, and never a plain-HTTP retry.
  void aCertificateOrTlsFailureIsAnError_data() {
    QTest::addColumn<QString>("certificate"); // empty: a plain-HTTP peer on the port
    QTest::addColumn<bool>("withCaBundle");
    QTest::addColumn<QByteArray>("words");
    QTest::newRow("not in the system's store") << "server" << false << QByteArray("certificate");
    QTest::newRow("from another CA") << "stranger" << true << QByteArray("certificate");
    QTest::newRow("for another name") << "elsewhere" << true << QByteArray("certificate");
    QTest::newRow("expired") << "expired" << true << QByteArray("expired");
    QTest::newRow("plain HTTP on the TLS port") << "" << true << QByteArray("");
  }

  void aCertificateOrTlsFailureIsAnError() {
    QFETCH(QString, certificate);
    QFETCH(bool, withCaBundle);
    QFETCH(QByteArray, words);
    const TestCertificates &certificates = ::certificates();
    QVERIFY(certificates.ok);
    const std::optional<QSslConfiguration> tls =
        certificate.isEmpty() ? std::nullopt : std::optional(certificates.Server(certificate));
    ScriptedPeer peer(nullptr, tls);
    for (int i = 0; i < 2; ++i)
      peer.Enqueue(PeerReply::Page(QuotePage("30,5")));
    QStringList arguments = {QStringLiteral("--print"), QStringLiteral("--host"),
                             QStringLiteral("https://") + peer.HostAndPort()};
    if (withCaBundle)
      arguments << QStringLiteral("--cacert") << certificates.File(QStringLiteral("ca.pem"));
    const Run print = run(QStringLiteral(QUOTES_BINARY), arguments);
    QCOMPARE(print.exitCode, 1);
    QCOMPARE(print.out, QByteArray());
    QVERIFY2(print.err.startsWith("quotes: ") && print.err.contains(words), print.err.constData());
    for (const PeerRequest &request : peer.Requests())
      QVERIFY2(!request.head.startsWith("GET "), "a plain-HTTP request followed");
  }

  void aNamedProxyCarriesThePlainRequests() {
    ScriptedPeer proxy;
    proxy.Enqueue(PeerReply::Page(QuotePage("30,5")));
    proxy.Enqueue(PeerReply::Page(QuotePage("33,1")));
    const Run print =
        run(QStringLiteral(QUOTES_BINARY),
            {QStringLiteral("--print"), QStringLiteral("--host"), QStringLiteral("127.0.0.1:1"),
             QStringLiteral("--proxy"), QStringLiteral("http://") + proxy.HostAndPort()});
    QCOMPARE(print.out, QByteArray("USD: 30,5\nEUR: 33,1\n"));
    QCOMPARE(proxy.Requests().size(), 2);
    QVERIFY2(
        proxy.Requests()[0].head.startsWith("GET http://127.0.0.1:1/quotes/1.html HTTP/1.1\r\n"),
        proxy.Requests()[0].head.constData());
  }

  // HTTPS goes through an HTTP proxy as a tunnel; a proxy that wants a password is an error.
  void httpsThroughAProxyAsksForATunnel() {
    ScriptedPeer proxy;
    proxy.Enqueue(PeerReply::Status("HTTP/1.1 407 Proxy Authentication Required"));
    const Run print = run(QStringLiteral(QUOTES_BINARY),
                          {QStringLiteral("--print"), QStringLiteral("--host"),
                           QStringLiteral("https://127.0.0.1:1"), QStringLiteral("--proxy"),
                           QStringLiteral("http://") + proxy.HostAndPort()});
    QCOMPARE(print.exitCode, 1);
    QCOMPARE(print.out, QByteArray());
    QVERIFY2(print.err.contains("407"), print.err.constData());
    QCOMPARE(proxy.Requests().size(), 1);
    QVERIFY2(proxy.Requests()[0].head.startsWith("CONNECT 127.0.0.1:1 HTTP/1.1\r\n"),
             proxy.Requests()[0].head.constData());
  }

  void aProxyIsUsedOnlyWhenNamed() {
    ScriptedPeer proxy;
    ScriptedPeer portal;
    portal.Enqueue(PeerReply::Page(QuotePage("30,5")));
    portal.Enqueue(PeerReply::Page(QuotePage("33,1")));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *variable :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "all_proxy", "ALL_PROXY"})
      environment.insert(QString::fromLatin1(variable),
                         QStringLiteral("http://") + proxy.HostAndPort());
    const Run print = run(
        QStringLiteral(QUOTES_BINARY),
        {QStringLiteral("--print"), QStringLiteral("--host"), portal.HostAndPort()}, environment);
    QCOMPARE(print.out, QByteArray("USD: 30,5\nEUR: 33,1\n"));
    QCOMPARE(proxy.Requests().size(), 0);
    QCOMPARE(proxy.Connections(), 0);
  }

  void aProxyThatCannotBeUsedIsAnError_data() {
    QTest::addColumn<QString>("proxy");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("refused") << QStringLiteral("http://") + RefusedHostAndPort() << 1;
    QTest::newRow("no scheme") << RefusedHostAndPort() << 2;
    QTest::newRow("a path") << QStringLiteral("http://127.0.0.1:3128/x") << 2;
  }

  void aProxyThatCannotBeUsedIsAnError() {
    QFETCH(QString, proxy);
    QFETCH(int, exitCode);
    const Run print = run(QStringLiteral(QUOTES_BINARY),
                          {QStringLiteral("--print"), QStringLiteral("--host"),
                           QStringLiteral("127.0.0.1:1"), QStringLiteral("--proxy"), proxy});
    QCOMPARE(print.exitCode, exitCode);
    QCOMPARE(print.out, QByteArray());
    QVERIFY2(print.err.startsWith("quotes: ") &&
                 (exitCode == 1 ? print.err.contains("onnect") : print.err.contains("--proxy")),
             print.err.constData());
  }

  // A redirect is not followed, but scripts are told where it points.
  void aRedirectSaysWhereItPoints_data() {
    QTest::addColumn<QByteArray>("status");
    QTest::newRow("301") << QByteArray("HTTP/1.1 301 Moved Permanently");
    QTest::newRow("302") << QByteArray("HTTP/1.1 302 Found");
  }

  void aRedirectSaysWhereItPoints() {
    QFETCH(QByteArray, status);
    ScriptedPeer peer;
    const QByteArray target = "https://" + peer.HostAndPort().toLatin1() + "/quotes/1.html";
    for (int i = 0; i < 2; ++i)
      peer.Enqueue(PeerReply::Status(status, "Location: " + target + "\r\n"));
    const Run plain =
        run(QStringLiteral(QUOTES_BINARY),
            {QStringLiteral("--print"), QStringLiteral("--host"), peer.HostAndPort()});
    QCOMPARE(plain.exitCode, 1);
    QCOMPARE(plain.err, "quotes: the dollar page: " + status + ". It points to " + target +
                            "; use --host https://" + peer.HostAndPort().toLatin1() + ".\n");
    const Run json = run(QStringLiteral(QUOTES_BINARY),
                         {QStringLiteral("--print"), QStringLiteral("--format"),
                          QStringLiteral("json"), QStringLiteral("--host"), peer.HostAndPort()});
    QVERIFY2(recordOf(json.out).value(u"error").toString().contains(QString::fromLatin1(target)),
             json.out.constData());
  }
};

QTEST_GUILESS_MAIN(TestTransport)
#include "tst_transport.moc"
