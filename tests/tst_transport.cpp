#include "ProgramSupport.h"

namespace {
// tinyproxy on a loopback port of its own, in the foreground, with the lines given added to a
// plain configuration; error says why it cannot run here.
class Tinyproxy {
public:
  explicit Tinyproxy(const QByteArray &lines) {
    const QString tinyproxy = QStandardPaths::findExecutable(QStringLiteral("tinyproxy"));
    if (tinyproxy.isEmpty()) {
      error = QStringLiteral("tinyproxy is not installed (scripts/setup test installs it)");
      return;
    }
    QFile config(dir.filePath(QStringLiteral("tinyproxy.conf")));
    if (!config.open(QIODevice::WriteOnly)) {
      error = config.errorString();
      return;
    }
    config.write("Port " + port.toLatin1() +
                 "\nListen 127.0.0.1\nTimeout 30\nMaxClients 8\nAllow 127.0.0.1\n"
                 "LogLevel Critical\nDisableViaHeader Yes\n" +
                 lines);
    config.close();
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(tinyproxy, {QStringLiteral("-d"), QStringLiteral("-c"), config.fileName()});
  }
  ~Tinyproxy() {
    if (process.state() != QProcess::NotRunning) {
      process.kill();
      process.waitForFinished();
    }
  }

  QByteArray HostAndPort() const { return "127.0.0.1:" + port.toLatin1(); }
  bool WaitUntilListening() {
    return process.waitForStarted() && WaitUntil([&] {
             QTcpSocket probe;
             probe.connectToHost(QHostAddress::LocalHost, port.toUShort());
             return probe.waitForConnected(1000);
           });
  }

  QString error;

private:
  QTemporaryDir dir;
  const QString port = RefusedHostAndPort().section(u':', 1);
  QProcess process;
};
} // namespace

// HTTPS portals, proxies and redirects, as the program meets them.
class TestTransport : public QObject {
  Q_OBJECT

private Q_SLOTS:
  void anHttpsPortalIsReadVerified() {
    const TestCertificates &certificates = ::certificates();
    QVERIFY(certificates.ok);
    DemoPortal portal(0, TlsPortalOptions(certificates));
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

  // Each is an error like any other, and never a plain-HTTP retry; where a hint can lead the
  // user out, the message gives it, and only there: not for a wrong name or date, nor to one who
  // gave a private CA already.
  void aCertificateOrTlsFailureIsAnError_data() {
    QTest::addColumn<QString>("certificate"); // empty: a plain-HTTP peer on the port
    QTest::addColumn<PeerReply>("plainReply");
    QTest::addColumn<bool>("withCaBundle");
    QTest::addColumn<QByteArray>("ending");
    const PeerReply page = PeerReply::Page(QuotePage("30,5"));
    QTest::newRow("not in the system's store")
        << "server" << page << false
        << QByteArray(": its issuer is unknown (a private CA? --cacert FILE or cacert= in the "
                      "settings file).\n");
    QTest::newRow("from another CA")
        << "stranger" << page << true
        << ": no CA in " + ::certificates().File(QStringLiteral("ca.pem")).toUtf8() +
               " vouches for it.\n";
    QTest::newRow("for another name")
        << "elsewhere" << page << true << QByteArray(": it was issued for another name.\n");
    QTest::newRow("expired") << "expired" << page << true << QByteArray(": it has expired.\n");
    QTest::newRow("plain HTTP on the TLS port")
        << "" << page << true
        << QByteArray(" answered the secure (TLS) handshake with what is not TLS (does the portal "
                      "speak HTTPS on that port?).\n");
    QTest::newRow("a peer that closes on the TLS port")
        << "" << PeerReply{.then = PeerReply::Then::Close} << true
        << QByteArray(" closed the connection during the secure (TLS) handshake (does the portal "
                      "speak HTTPS on that port?).\n");
  }

  void aCertificateOrTlsFailureIsAnError() {
    QFETCH(QString, certificate);
    QFETCH(PeerReply, plainReply);
    QFETCH(bool, withCaBundle);
    QFETCH(QByteArray, ending);
    const TestCertificates &certificates = ::certificates();
    QVERIFY(certificates.ok);
    const std::optional<QSslConfiguration> tls =
        certificate.isEmpty() ? std::nullopt : std::optional(certificates.Server(certificate));
    ScriptedPeer peer(nullptr, tls);
    for (int i = 0; i < 2; ++i)
      peer.Enqueue(tls ? PeerReply::Page(QuotePage("30,5")) : plainReply);
    QStringList arguments = {QStringLiteral("--print"), QStringLiteral("--host"),
                             QStringLiteral("https://") + peer.HostAndPort()};
    if (withCaBundle)
      arguments << QStringLiteral("--cacert") << certificates.File(QStringLiteral("ca.pem"));
    const Run print = run(QStringLiteral(QUOTES_BINARY), arguments);
    QCOMPARE(print.exitCode, 1);
    QCOMPARE(print.out, QByteArray());
    QVERIFY2(print.err.startsWith("quotes: the dollar page: ") &&
                 print.err.contains(" 127.0.0.1 port " +
                                    peer.HostAndPort().section(u':', 1).toLatin1()) &&
                 print.err.endsWith(ending),
             print.err.constData());
    for (const PeerRequest &request : peer.Requests())
      QVERIFY2(!request.head.startsWith("GET "), "a plain-HTTP request followed");
  }

  // With a private CA, the system's store is out of it whole: its bundle and its CA directory,
  // where the portal's CA is put for the test (which needs root for that).
  void aPrivateCaReplacesTheWholeStore() {
    if (geteuid() != 0)
      QSKIP("puts a CA into the system's CA directory, which needs root");
    const TestCertificates &certificates = ::certificates();
    QVERIFY(certificates.ok);
    QProcess hash;
    hash.start(QStringLiteral("openssl"),
               {QStringLiteral("x509"), QStringLiteral("-hash"), QStringLiteral("-noout"),
                QStringLiteral("-in"), certificates.File(QStringLiteral("ca.pem"))});
    QVERIFY(hash.waitForFinished(30'000) && hash.exitCode() == 0);
    const QString name = QString::fromLatin1(hash.readAllStandardOutput().trimmed());
    QString placed;
    for (int i = 0; placed.isEmpty() || QFile::exists(placed); ++i)
      placed = QStringLiteral("/etc/ssl/certs/%1.%2").arg(name, QString::number(i));
    if (!QFile::copy(certificates.File(QStringLiteral("ca.pem")), placed))
      QSKIP("cannot put a CA into the system's CA directory here");
    const auto unplace = qScopeGuard([&placed] { QFile::remove(placed); });
    DemoPortal portal(0, TlsPortalOptions(certificates));
    const QStringList print = {QStringLiteral("--print"), QStringLiteral("--host"), portal.host};
    // The system's store, directory and all, vouches for the portal...
    QCOMPARE(run(QStringLiteral(QUOTES_BINARY), print).exitCode, 0);
    // ...and a private CA that does not is the whole store.
    const Run refused = run(QStringLiteral(QUOTES_BINARY),
                            print + QStringList{QStringLiteral("--cacert"),
                                                certificates.File(QStringLiteral("other-ca.pem"))});
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.err.contains("certificate"), refused.err.constData());
  }

  // cacert= is found where the settings file says, whatever folder the program starts in.
  void aCaFileInTheSettingsFileIsFoundFromThere_data() {
    QTest::addColumn<QString>("value");
    QTest::newRow("relative to the settings file's folder") << QStringLiteral("ca.pem");
    QTest::newRow("under the home folder") << QStringLiteral("~/ca.pem");
  }

  void aCaFileInTheSettingsFileIsFoundFromThere() {
    QFETCH(QString, value);
    const TestCertificates &certificates = ::certificates();
    QVERIFY(certificates.ok);
    DemoPortal portal(0, TlsPortalOptions(certificates));
    QTemporaryDir config;
    QTemporaryDir home;
    QTemporaryDir elsewhere;
    QProcessEnvironment environment = withSettingsLine(config, "cacert=" + value.toUtf8());
    environment.insert(QStringLiteral("HOME"), home.path());
    const QString ca = value.startsWith(u'~') ? home.filePath(QStringLiteral("ca.pem"))
                                              : config.filePath(QStringLiteral("quotes/ca.pem"));
    QVERIFY(QFile::copy(certificates.File(QStringLiteral("ca.pem")), ca));
    QProcess print;
    print.setProcessEnvironment(environment);
    print.setWorkingDirectory(elsewhere.path());
    print.start(QStringLiteral(QUOTES_BINARY),
                {QStringLiteral("--print"), QStringLiteral("--host"), portal.host});
    QVERIFY(print.waitForFinished(60'000));
    QCOMPARE(print.readAllStandardError(), QByteArray());
    QVERIFY(print.readAllStandardOutput().startsWith("USD: "));
  }

  // A file that holds no certificate is refused at start, like a missing one.
  void aCaFileWithoutACertificateIsRefused_data() {
    QTest::addColumn<QString>("file");
    QTest::newRow("missing") << QStringLiteral("missing.pem");
    QTest::newRow("empty") << QStringLiteral("empty.pem");
    QTest::newRow("a key") << QStringLiteral("server.key");
    QTest::newRow("garbage") << QStringLiteral("server.csr");
  }

  void aCaFileWithoutACertificateIsRefused() {
    QFETCH(QString, file);
    const TestCertificates &certificates = ::certificates();
    QVERIFY(certificates.ok);
    QFile empty(certificates.File(QStringLiteral("empty.pem")));
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();
    const Run print =
        run(QStringLiteral(QUOTES_BINARY), {QStringLiteral("--print"), QStringLiteral("--host"),
                                            QStringLiteral("https://127.0.0.1:1"),
                                            QStringLiteral("--cacert"), certificates.File(file)});
    QCOMPARE(print.exitCode, 2);
    QVERIFY2(print.err.startsWith("quotes: \"") && print.err.contains("CA certificates"),
             print.err.constData());
  }

  // Through an HTTP proxy, HTTPS goes in a tunnel, and the head the proxy answers CONNECT with
  // is the proxy's, never the portal's: the portal's status, cookies, charset and Location are
  // read as without a proxy, and nothing of the proxy's is kept.
  void throughATunnelThePortalsReplyIsThePortals_data() {
    QTest::addColumn<PeerReply>("dollarReply");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::newRow("the portal's page and cookie")
        << PeerReply::Page(QuotePage("30,5"), "Set-Cookie: portal=1\r\n")
        << QByteArray("USD: 30,5\nEUR: 33,1\n") << QByteArray();
    QTest::newRow("the portal's 503")
        << PeerReply::Status("HTTP/1.1 503 Busy") << QByteArray()
        << QByteArray("quotes: the dollar page: HTTP/1.1 503 Busy.\n");
    QTest::newRow("the portal's 301")
        << PeerReply::Status("HTTP/1.1 301 Moved Permanently",
                             "Location: https://127.0.0.1:9/elsewhere\r\n")
        << QByteArray()
        << QByteArray("quotes: the dollar page: HTTP/1.1 301 Moved Permanently. It points to "
                      "https://127.0.0.1:9/elsewhere.\n");
  }

  void throughATunnelThePortalsReplyIsThePortals() {
    QFETCH(PeerReply, dollarReply);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    const TestCertificates &certificates = ::certificates();
    QVERIFY(certificates.ok);
    ScriptedPeer portal(nullptr, certificates.Server(QStringLiteral("server")));
    portal.Enqueue(dollarReply);
    portal.Enqueue(PeerReply::Page(QuotePage("33,1")));
    ScriptedPeer proxy;
    proxy.Enqueue({.bytes = "HTTP/1.1 200 Connection established\r\nSet-Cookie: proxy=1\r\n"
                            "Content-Type: text/html; charset=utf-16\r\nLocation: "
                            "http://127.0.0.1:9/proxy\r\nRetry-After: 600\r\n\r\n",
                   .tunnelTo = portal.HostAndPort()});
    const Run print =
        run(QStringLiteral(QUOTES_BINARY),
            {QStringLiteral("--print"), QStringLiteral("--host"),
             QStringLiteral("https://") + portal.HostAndPort(), QStringLiteral("--cacert"),
             certificates.File(QStringLiteral("ca.pem")), QStringLiteral("--proxy"),
             QStringLiteral("http://") + proxy.HostAndPort()});
    QCOMPARE(print.err, err);
    QCOMPARE(print.out, out);
    QVERIFY2(proxy.Requests().value(0).head.startsWith(
                 "CONNECT " + portal.HostAndPort().toLatin1() + " HTTP/1.1\r\n"),
             proxy.Requests().value(0).head.constData());
    if (!out.isEmpty()) {
      QCOMPARE(portal.Requests().size(), 2);
      QVERIFY2(portal.Requests()[1].head.contains("\r\nCookie: portal=1\r\n"),
               portal.Requests()[1].head.constData());
    }
  }

  // A failure at the proxy is named as the proxy's.
  void aProxyThatCannotBeUsedIsNamed_data() {
    QTest::addColumn<QString>("proxy"); // empty: the scripted proxy, answering reply
    QTest::addColumn<PeerReply>("reply");
    QTest::addColumn<QString>("words");
    QTest::newRow("refused") << QStringLiteral("http://") + RefusedHostAndPort() << PeerReply()
                             << QStringLiteral("cannot reach the proxy %1: ");
    QTest::newRow("407") << QString()
                         << PeerReply::Status("HTTP/1.1 407 Proxy Authentication Required",
                                              "Proxy-Authenticate: Basic realm=\"x\"\r\n")
                         << QStringLiteral("the proxy %1 refused the tunnel: HTTP/1.1 407 Proxy "
                                           "Authentication Required; its user name and password "
                                           "go in proxy= in the settings file.\n");
    QTest::newRow("its own refusal") << QString() << PeerReply::Status("HTTP/1.0 403 Filtered")
                                     << QStringLiteral("the proxy %1 refused the tunnel: HTTP/1.0 "
                                                       "403 Filtered.\n");
    QTest::newRow("not HTTP") << QString()
                              << PeerReply{.bytes = "\x16\x03\x01 what is this\r\n\r\n"}
                              << QStringLiteral("the proxy %1 answered what is not HTTP.\n");
    QTest::newRow("closed unanswered")
        << QString() << PeerReply{.then = PeerReply::Then::Close}
        << QStringLiteral("the proxy %1 closed the connection without an answer.\n");
  }

  void aProxyThatCannotBeUsedIsNamed() {
    QFETCH(QString, proxy);
    QFETCH(PeerReply, reply);
    QFETCH(QString, words);
    ScriptedPeer scripted;
    scripted.Enqueue(reply);
    if (proxy.isEmpty())
      proxy = QStringLiteral("http://") + scripted.HostAndPort();
    const Run print =
        run(QStringLiteral(QUOTES_BINARY),
            {QStringLiteral("--print"), QStringLiteral("--host"),
             QStringLiteral("https://127.0.0.1:1"), QStringLiteral("--proxy"), proxy});
    QCOMPARE(print.exitCode, 1);
    QCOMPARE(print.out, QByteArray());
    const QByteArray expected = "quotes: the dollar page: " + words.arg(proxy.sliced(7)).toUtf8();
    QVERIFY2(words.endsWith(u'\n') ? print.err == expected : print.err.startsWith(expected),
             print.err.constData());
  }

  // A real proxy that asks for a password: given in the settings file, it carries the HTTPS
  // portal; without it, or with a wrong one, it refuses the tunnel, and the refusal points at
  // the settings file. The password shows in no output of any.
  void aRealProxyWithAPassword() {
    const TestCertificates &certificates = ::certificates();
    QVERIFY(certificates.ok);
    DemoPortal portal(0, TlsPortalOptions(certificates));
    Tinyproxy proxy("BasicAuth quotes passw0rd\n");
    if (!proxy.error.isEmpty())
      QSKIP(qPrintable(proxy.error));
    QVERIFY(proxy.WaitUntilListening());
    QList<QByteArray> outputs;
    struct Attempt {
      QByteArray userInfo; // the password percent-encoded, as a URL has it, and decoded once
      QByteArray refusal;  // empty: carried
    };
    for (const auto &[userInfo, refusal] :
         {Attempt{"quotes:pa%73sw0rd@", {}},
          Attempt{{}, "; its user name and password go in proxy= in the settings file.\n"},
          Attempt{"quotes:passw1rd@",
                  "; check the user name and password of proxy= in the settings file.\n"}}) {
      QTemporaryDir settings;
      QProcessEnvironment environment = withSettingsLine(
          settings, "proxy=http://" + userInfo + proxy.HostAndPort() +
                        "\ncacert=" + certificates.File(QStringLiteral("ca.pem")).toUtf8());
      QFile::setPermissions(settings.filePath(QStringLiteral("quotes/quotes.conf")),
                            QFile::ReadOwner | QFile::WriteOwner);
      const Run print =
          run(QStringLiteral(QUOTES_BINARY),
              {QStringLiteral("--print"), QStringLiteral("--host"), portal.host}, environment);
      outputs << print.out << print.err;
      if (refusal.isEmpty()) {
        QCOMPARE(print.err, QByteArray());
        QVERIFY2(print.out.startsWith("USD: "), print.out.constData());
      } else {
        QCOMPARE(print.exitCode, 1);
        QVERIFY2(print.err.contains("the proxy " + proxy.HostAndPort() +
                                    " refused the tunnel: HTTP/1.0 40") &&
                     print.err.endsWith(refusal),
                 print.err.constData());
      }
    }
    for (const QByteArray &output : outputs)
      QVERIFY2(!output.contains("sw0rd") && !output.contains("sw1rd"), output.constData());
  }

  // A real proxy's own refusal, a filtered page: through a tunnel it is the proxy's; over plain
  // HTTP it stands where the portal's reply would, and the message says it may be the proxy's.
  void aRealProxysRefusalIsNamedAsItsOwn_data() {
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("error"); // %1: the proxy's HOST:PORT
    QTest::newRow("HTTPS, through a tunnel")
        << QStringLiteral("https://")
        << QStringLiteral("the proxy %1 refused the tunnel: HTTP/1.1 403 Filtered.");
    QTest::newRow("plain HTTP")
        << QStringLiteral("http://")
        << QStringLiteral("HTTP/1.1 403 Filtered (from the portal or from the proxy %1).");
  }

  void aRealProxysRefusalIsNamedAsItsOwn() {
    QFETCH(QString, scheme);
    QFETCH(QString, error);
    QTemporaryDir dir;
    QFile filter(dir.filePath(QStringLiteral("filter")));
    QVERIFY(filter.open(QIODevice::WriteOnly));
    filter.close();
    Tinyproxy proxy("Filter \"" + filter.fileName().toUtf8() + "\"\nFilterDefaultDeny Yes\n");
    if (!proxy.error.isEmpty())
      QSKIP(qPrintable(proxy.error));
    QVERIFY(proxy.WaitUntilListening());
    const Run print = run(QStringLiteral(QUOTES_BINARY),
                          {QStringLiteral("--print"), QStringLiteral("--host"),
                           scheme + RefusedHostAndPort(), QStringLiteral("--proxy"),
                           QStringLiteral("http://") + QString::fromLatin1(proxy.HostAndPort())});
    QCOMPARE(print.exitCode, 1);
    QCOMPARE(QString::fromUtf8(print.err), QStringLiteral("quotes: the dollar page: ") +
                                               error.arg(QString::fromLatin1(proxy.HostAndPort())) +
                                               u'\n');
  }

  // A proxy password is decoded once, as any URL's: one holding %, : and @ reaches the proxy
  // as it was before it was percent-encoded, and appears in no output.
  void aProxyPasswordIsDecodedOnce() {
    ScriptedPeer proxy;
    proxy.Enqueue(PeerReply::Page(QuotePage("30,5")));
    proxy.Enqueue(PeerReply::Page(QuotePage("33,1")));
    QTemporaryDir settings;
    const QProcessEnvironment environment = withSettingsLine(
        settings, "proxy=http://quotes:Pa%3As%2540w@" + proxy.HostAndPort().toLatin1());
    QFile::setPermissions(settings.filePath(QStringLiteral("quotes/quotes.conf")),
                          QFile::ReadOwner | QFile::WriteOwner);
    const Run print = run(
        QStringLiteral(QUOTES_BINARY),
        {QStringLiteral("--print"), QStringLiteral("--host"), RefusedHostAndPort()}, environment);
    QCOMPARE(print.err, QByteArray());
    QCOMPARE(print.exitCode, 0);
    QVERIFY(!proxy.Requests().isEmpty());
    const QByteArray head = proxy.Requests().first().head;
    const QRegularExpressionMatch basic =
        QRegularExpression(
            QStringLiteral("\\r\\nProxy-Authorization: Basic ([A-Za-z0-9+/=]+)\\r\\n"),
            QRegularExpression::CaseInsensitiveOption)
            .match(QString::fromLatin1(head));
    QVERIFY2(basic.hasMatch(), head.constData());
    QCOMPARE(QByteArray::fromBase64(basic.captured(1).toLatin1()), QByteArray("quotes:Pa:s%40w"));
    for (const QByteArray &output : {print.out, print.err})
      QVERIFY(!output.contains("Pa:s") && !output.contains("Pa%3A"));
  }

  // Over plain HTTP the proxy carries the whole exchange: its refusal is named as the proxy's,
  // as a tunnel's is, an error status that may be its own says so, and what it sends that is
  // no HTTP is its own.
  void aPlainHttpProxysFailureIsNamedAsItsOwn_data() {
    QTest::addColumn<PeerReply>("reply");
    QTest::addColumn<QString>("error"); // %1: the proxy's HOST:PORT
    QTest::newRow("407") << PeerReply::Status("HTTP/1.1 407 Proxy Authentication Required")
                         << QStringLiteral("the proxy %1 refused the request: HTTP/1.1 407 Proxy "
                                           "Authentication Required; its user name and password "
                                           "go in proxy= in the settings file.");
    QTest::newRow("401, as tinyproxy refuses a wrong password")
        << PeerReply::Status("HTTP/1.0 401 Unauthorized")
        << QStringLiteral("HTTP/1.0 401 Unauthorized (from the portal or from the proxy %1).");
    QTest::newRow("403, as tinyproxy filters") << PeerReply::Status("HTTP/1.0 403 Filtered")
                                               << QStringLiteral("HTTP/1.0 403 Filtered (from the "
                                                                 "portal or from the proxy %1).");
    QTest::newRow("not HTTP") << PeerReply{.bytes = "SSH-2.0-OpenSSH_9.2\r\n\r\n",
                                           .then = PeerReply::Then::Close}
                              << QStringLiteral("the proxy %1 answered what is not HTTP.");
    QTest::newRow("closed unanswered")
        << PeerReply{.then = PeerReply::Then::Close}
        << QStringLiteral("the proxy %1 closed the connection without an answer.");
  }

  void aPlainHttpProxysFailureIsNamedAsItsOwn() {
    QFETCH(PeerReply, reply);
    QFETCH(QString, error);
    ScriptedPeer proxy;
    proxy.Enqueue(reply);
    const Run print =
        run(QStringLiteral(QUOTES_BINARY),
            {QStringLiteral("--print"), QStringLiteral("--host"), RefusedHostAndPort(),
             QStringLiteral("--proxy"), QStringLiteral("http://") + proxy.HostAndPort()});
    QCOMPARE(print.exitCode, 1);
    QCOMPARE(QString::fromUtf8(print.err),
             QStringLiteral("quotes: the dollar page: ") + error.arg(proxy.HostAndPort()) + u'\n');
  }

  // A TLS proxy whose certificate fails verification is named as the proxy's, with the hint
  // that leads out of it, whatever the portal speaks.
  void aTlsProxysCertificateIsNamedAsTheProxys_data() {
    QTest::addColumn<QString>("scheme");
    QTest::newRow("plain HTTP portal") << QStringLiteral("http://");
    QTest::newRow("HTTPS portal, through a tunnel") << QStringLiteral("https://");
  }

  void aTlsProxysCertificateIsNamedAsTheProxys() {
    QFETCH(QString, scheme);
    const TestCertificates &certificates = ::certificates();
    QVERIFY(certificates.ok);
    ScriptedPeer proxy(nullptr, certificates.Server(QStringLiteral("server")));
    const Run print =
        run(QStringLiteral(QUOTES_BINARY),
            {QStringLiteral("--print"), QStringLiteral("--host"), scheme + RefusedHostAndPort(),
             QStringLiteral("--proxy"), QStringLiteral("https://") + proxy.HostAndPort()});
    QCOMPARE(print.exitCode, 1);
    QVERIFY2(print.err.startsWith("quotes: the dollar page: the proxy " +
                                  proxy.HostAndPort().toLatin1() +
                                  "'s certificate could not be verified: ") &&
                 print.err.contains("--cacert"),
             print.err.constData());
  }

  // The settings file is the one place for a proxy's password: a command line is visible to
  // every user of the machine. Whatever refuses a proxy URL never repeats it.
  void aProxyPasswordIsKeptOutOfSight_data() {
    QTest::addColumn<QString>("option");      // empty: none
    QTest::addColumn<QByteArray>("settings"); // the settings file's line
    QTest::addColumn<bool>("readableByOthers");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("words");
    QTest::addColumn<QString>("host"); // --host's; empty: none
    QTest::newRow("--proxy with a password")
        << QStringLiteral("http://me:s3cret@127.0.0.1:3128") << QByteArray() << false << 2
        << QByteArray("a command line is visible to every user") << QStringLiteral("127.0.0.1:1");
    QTest::newRow("no port") << QString() << QByteArray("proxy=http://me:s3cret@127.0.0.1") << false
                             << 2 << QByteArray("needs its port") << QStringLiteral("127.0.0.1:1");
    QTest::newRow("a path") << QString() << QByteArray("proxy=http://me:s3cret@127.0.0.1:1/x")
                            << false << 2 << QByteArray("is not a proxy URL")
                            << QStringLiteral("127.0.0.1:1");
    QTest::newRow("a settings file others can read")
        << QString() << QByteArray("proxy=socks5h://me:s3cret@" + RefusedHostAndPort().toLatin1())
        << true << 1 << QByteArray("chmod 600") << QStringLiteral("127.0.0.1:1");
    // The portal's URL is no place for them either, and its refusal does not repeat them.
    QTest::newRow("--host with a password") << QString() << QByteArray() << false << 2
                                            << QByteArray("--host takes no user name or password")
                                            << QStringLiteral("https://me:s3cret@127.0.0.1");
    QTest::newRow("host= with a password")
        << QString() << QByteArray("host=http://me:s3cret@127.0.0.1:1/") << false << 2
        << QByteArray("takes no user name or password") << QString();
  }

  void aProxyPasswordIsKeptOutOfSight() {
    QFETCH(QString, option);
    QFETCH(QByteArray, settings);
    QFETCH(bool, readableByOthers);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, words);
    QFETCH(QString, host);
    QTemporaryDir config;
    const QProcessEnvironment environment = withSettingsLine(config, settings);
    QFile::setPermissions(config.filePath(QStringLiteral("quotes/quotes.conf")),
                          QFile::ReadOwner | QFile::WriteOwner |
                              (readableByOthers ? QFile::ReadOther : QFile::Permissions()));
    QStringList arguments = {QStringLiteral("--print")};
    if (!host.isEmpty())
      arguments << QStringLiteral("--host") << host;
    if (!option.isEmpty())
      arguments << QStringLiteral("--proxy") << option;
    const Run print = run(QStringLiteral(QUOTES_BINARY), arguments, environment);
    QCOMPARE(print.exitCode, exitCode);
    QVERIFY2(print.err.contains(words), print.err.constData());
    QVERIFY2(!print.err.contains("s3cret") && !print.out.contains("s3cret"), print.err.constData());
  }

  // The settings file's mode matters only for a password: readable by the group with one,
  // the program says to chmod it; readable by all without one, it says nothing of it.
  void theSettingsFilesModeWarnsOnlyOfAPassword_data() {
    QTest::addColumn<QByteArray>("userInfo");
    QTest::addColumn<int>("othersMayRead"); // QFile::Permissions
    QTest::addColumn<bool>("warns");
    QTest::newRow("a password, group-readable")
        << QByteArray("me:s3cret@") << int(QFile::ReadGroup) << true;
    QTest::newRow("no password, world-readable")
        << QByteArray() << int(QFile::ReadGroup | QFile::ReadOther) << false;
    QTest::newRow("a password, the owner's alone") << QByteArray("me:s3cret@") << 0 << false;
  }

  void theSettingsFilesModeWarnsOnlyOfAPassword() {
    QFETCH(QByteArray, userInfo);
    QFETCH(int, othersMayRead);
    QFETCH(bool, warns);
    QTemporaryDir config;
    const QProcessEnvironment environment =
        withSettingsLine(config, "proxy=http://" + userInfo + RefusedHostAndPort().toLatin1());
    QFile::setPermissions(config.filePath(QStringLiteral("quotes/quotes.conf")),
                          QFile::ReadOwner | QFile::WriteOwner |
                              QFile::Permissions::fromInt(othersMayRead));
    const Run print = run(
        QStringLiteral(QUOTES_BINARY),
        {QStringLiteral("--print"), QStringLiteral("--host"), RefusedHostAndPort()}, environment);
    QCOMPARE(print.exitCode, 1);
    QCOMPARE(print.err.contains("chmod 600"), warns);
    QVERIFY2(print.err.count('\n') == (warns ? 2 : 1), print.err.constData());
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

  void aProxyThatIsNoUrlIsRefused_data() {
    QTest::addColumn<QString>("proxy");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("no scheme") << RefusedHostAndPort() << 2;
    QTest::newRow("a path") << QStringLiteral("http://127.0.0.1:3128/x") << 2;
  }

  void aProxyThatIsNoUrlIsRefused() {
    QFETCH(QString, proxy);
    QFETCH(int, exitCode);
    const Run print = run(QStringLiteral(QUOTES_BINARY),
                          {QStringLiteral("--print"), QStringLiteral("--host"),
                           QStringLiteral("127.0.0.1:1"), QStringLiteral("--proxy"), proxy});
    QCOMPARE(print.exitCode, exitCode);
    QCOMPARE(print.out, QByteArray());
    QVERIFY2(print.err.startsWith("quotes: ") && print.err.contains("--proxy"),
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

  // Confined as it runs, or on a kernel without Landlock: the same bytes, the same silence.
  void aKernelWithoutLandlockChangesNothing_data() {
    QTest::addColumn<bool>("tls");
    QTest::addColumn<bool>("proxied");
    QTest::newRow("HTTP") << false << false;
    QTest::newRow("HTTPS") << true << false;
    QTest::newRow("HTTP through a proxy") << false << true;
    QTest::newRow("HTTPS through a tunnel") << true << true;
  }

  void aKernelWithoutLandlockChangesNothing() {
    QFETCH(bool, tls);
    QFETCH(bool, proxied);
    const TestCertificates &certificates = ::certificates();
    QVERIFY(certificates.ok);
    const auto print = [&](bool landlock) {
      ScriptedPeer portal(nullptr,
                          tls ? std::optional(certificates.Server(QStringLiteral("server")))
                              : std::nullopt);
      ScriptedPeer proxy;
      // An HTTP proxy answers a plain GET itself.
      ScriptedPeer &pages = proxied && !tls ? proxy : portal;
      if (proxied && tls)
        proxy.Enqueue({.bytes = "HTTP/1.1 200 Connection established\r\n\r\n",
                       .tunnelTo = portal.HostAndPort()});
      pages.Enqueue(PeerReply::Page(QuotePage("30,5")));
      pages.Enqueue(PeerReply::Status("HTTP/1.1 503 Busy"));
      QStringList arguments{QStringLiteral("--print"), QStringLiteral("--host"),
                            (tls ? QStringLiteral("https://") : QString()) + portal.HostAndPort(),
                            QStringLiteral("--cacert"),
                            certificates.File(QStringLiteral("ca.pem"))};
      if (proxied)
        arguments << QStringLiteral("--proxy") << QStringLiteral("http://") + proxy.HostAndPort();
      Run ran = landlock ? run(QStringLiteral(QUOTES_BINARY), arguments)
                         : run(QStringLiteral(QUOTES_WITHOUT_LANDLOCK), withoutLandlock(arguments));
      // Each run has a proxy of its own.
      ran.err.replace(proxy.HostAndPort().toLatin1(), "PROXY");
      return ran;
    };
    const Run confined = print(true);
    QVERIFY2(confined.err.startsWith("quotes: the euro page: HTTP/1.1 503 Busy"),
             confined.err.constData());
    QCOMPARE(confined.exitCode, 1);
    const Run unconfined = print(false);
    QCOMPARE(unconfined.err, confined.err);
    QCOMPARE(unconfined.out, confined.out);
    QCOMPARE(unconfined.exitCode, confined.exitCode);
  }
};

QTEST_GUILESS_MAIN(TestTransport)
#include "tst_transport.moc"
