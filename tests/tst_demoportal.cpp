/*
 * Runs a DemoPortal and talks to it over TCP, checking the raw HTTP replies, the portal's log and
 * its memory use. The page tests go through rawGet and rawRequest, which hand back head and body
 * as bytes. The tests about connection lifetime drive QTcpSocket directly, because they must hold
 * a connection open, drip bytes into it or leave replies unread. Each test builds its own portal,
 * so none depends on what another one did.
 */
#include "ProgramSupport.h"

// The demo portal as a service: what it serves, and what a client cannot make it do.
class TestDemoPortal : public QObject {
  Q_OBJECT

private Q_SLOTS:
  void theDemoPortalListensOnLoopbackOnly() {
    DemoPortal portal;
    QVERIFY2(portal.host.startsWith(u"127.0.0.1:"), qPrintable(portal.host));
    // Its listening socket, as the kernel lists it: local address 127.0.0.1, state LISTEN.
    QFile table(QStringLiteral("/proc/net/tcp"));
    QVERIFY(table.open(QIODevice::ReadOnly));
    // The kernel prints address and port in hexadecimal, the port as four upper-case digits: port
    // 8080 gives "0100007F:1F90". The address reads backwards because it is printed as a
    // little-endian number.
    const QByteArray local =
        "0100007F:" + QByteArray::number(portal.host.section(u':', 1).toInt(), 16)
                          .toUpper()
                          .rightJustified(4, '0');
    QVERIFY(table.readAll().contains(local + " 00000000:0000 0A"));
    // Without IPv6 this table may not exist, and then there is nothing to check. Dropping the
    // first 8 characters of local leaves ":1F90", so a listener on that port is found whatever its
    // IPv6 address.
    QFile table6(QStringLiteral("/proc/net/tcp6"));
    if (table6.open(QIODevice::ReadOnly))
      QVERIFY(
          !table6.readAll().contains(local.mid(8) + " 00000000000000000000000000000000:0000 0A"));
  }

  void theDemoPortalServesBothPagesWithDriftingQuotes() {
    DemoPortal portal;
    for (const QByteArray path : {"/quotes/1.html", "/quotes/23.html"}) {
      const QByteArray first = rawGet(portal.host, path);
      const QByteArray second = rawGet(portal.host, path);
      QVERIFY2(first.startsWith("HTTP/1.1 200 OK\r\n"), first.constData());
      QVERIFY(first.contains("\r\nContent-Type: text/html; charset=windows-1251\r\n"));
      // Latin-1 maps every byte to one character, so the pattern can be matched without decoding
      // windows-1251 first.
      const QString firstQuote = quoteInPage.match(QString::fromLatin1(first)).captured(1);
      const QString secondQuote = quoteInPage.match(QString::fromLatin1(second)).captured(1);
      QVERIFY2(!firstQuote.isEmpty(), first.constData());
      QVERIFY(!secondQuote.isEmpty());
      QVERIFY(firstQuote != secondQuote);
    }
  }

  void theDemoPortalSetsItsSessionCookieOnce() {
    DemoPortal portal;
    const QByteArray first = rawGet(portal.host, "/quotes/1.html");
    // The capture stops before the semicolon: the cookie's name and value go back to the portal,
    // its attributes do not.
    const QRegularExpressionMatch cookie =
        QRegularExpression(QStringLiteral("\r\nSet-Cookie: (session=[0-9a-f]+);"))
            .match(QString::fromLatin1(first));
    QVERIFY2(cookie.hasMatch(), first.constData());
    const QByteArray again =
        rawGet(portal.host, "/quotes/23.html", "Cookie: " + cookie.captured(1).toLatin1() + "\r\n");
    QVERIFY(again.startsWith("HTTP/1.1 200 OK\r\n"));
    QVERIFY(!again.contains("Set-Cookie"));
  }

  void theDemoPortalRefusesOtherPaths_data() {
    QTest::addColumn<QByteArray>("path");
    // Near misses of the served paths: another number, a longer suffix, an extra segment. A portal
    // that matched by prefix would let some of them through.
    for (const char *path : {"/quotes/2.html", "/quotes/1.htmlx", "/quotes/1.html/x", "/x"})
      QTest::newRow(path) << QByteArray(path);
  }

  void theDemoPortalRefusesOtherPaths() {
    QFETCH(QByteArray, path);
    DemoPortal portal;
    const QByteArray reply = rawGet(portal.host, path);
    QVERIFY2(reply.startsWith("HTTP/1.1 404 "), reply.constData());
    QVERIFY(reply.contains("\r\n\r\nNot found."));
  }

  void theDemoPortalIndexLinksBothPages() {
    DemoPortal portal;
    const QByteArray index = rawGet(portal.host, "/");
    QVERIFY2(index.startsWith("HTTP/1.1 200 OK\r\n"), index.constData());
    QVERIFY(index.contains("\r\nContent-Type: text/html; charset=windows-1251\r\n"));
    QVERIFY(index.contains("href=\"/quotes/1.html\"") &&
            index.contains("href=\"/quotes/23.html\""));
    // The log is polled because its line may show up later than the reply it describes.
    QVERIFY(WaitUntil([&] { return portal.Log().contains("127.0.0.1 \"GET /\" 200 "); }));
  }

  void theDemoPortalAnswersHeadLikeGetWithoutTheBody() {
    DemoPortal portal;
    const QByteArray head = rawRequest(portal.host, "HEAD", "/");
    const QByteArray get = rawGet(portal.host, "/");
    QVERIFY2(head.startsWith("HTTP/1.1 200 OK\r\n"), head.constData());
    QVERIFY(head.endsWith("\r\n\r\n"));
    // Adding 4 keeps the blank line that ends the head. The comparison is byte for byte, so a
    // header whose value differed between the two requests would fail it.
    QCOMPARE(head, get.left(get.indexOf("\r\n\r\n") + 4));
  }

  void theDemoPortalRefusesOtherMethods() {
    DemoPortal portal;
    // The path is one that GET is served, so the refusal can come only from the method.
    const QByteArray reply = rawRequest(portal.host, "POST", "/quotes/1.html");
    QVERIFY2(reply.startsWith("HTTP/1.1 405 "), reply.constData());
    QVERIFY(reply.contains("\r\nAllow: GET, HEAD\r\n"));
  }

  // The demo portal is installed as a service: what a client sends cannot make it hang a
  // client, nor grow without bound.
  void theDemoPortalAnswersLikeAService_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<bool>("closes");
    QTest::newRow("unknown method")
        << QByteArray("FROB / HTTP/1.1\r\nHost: x\r\n\r\n") << QByteArray("HTTP/1.1 501 ") << false;
    QTest::newRow("Connection: close")
        << QByteArray("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        << QByteArray("HTTP/1.1 200 ") << true;
    QTest::newRow("HTTP/1.0") << QByteArray("GET / HTTP/1.0\r\n\r\n") << QByteArray("HTTP/1.1 200 ")
                              << true;
    // Neither this request nor the next one has the blank line that ends a head, so the portal has
    // to answer on size alone instead of waiting for the rest.
    QTest::newRow("a request line too long") << "GET /" + QByteArray(9000, 'a') + " HTTP/1.1\r\n"
                                             << QByteArray("HTTP/1.1 414 ") << true;
    QTest::newRow("a head too large")
        << "GET / HTTP/1.1\r\nX-Big: " + QByteArray(70'000, 'a') + "\r\n"
        << QByteArray("HTTP/1.1 431 ") << true;
  }

  void theDemoPortalAnswersLikeAService() {
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, status);
    QFETCH(bool, closes);
    DemoPortal portal;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, portal.host.section(u':', 1).toUShort());
    QVERIFY(socket.waitForConnected(30'000));
    socket.write(request);
    // The result is ignored on purpose: a connection dropped without a reply is judged by the
    // check below.
    socket.waitForReadyRead(30'000);
    const QByteArray reply = socket.readAll();
    // A head too large to hold is cut off with the connection: the 431 may be lost with it.
    QVERIFY2(reply.startsWith(status) || (status.endsWith(" 431 ") && reply.isEmpty()),
             reply.left(200).constData());
    // The state is looked at first because waitForDisconnected returns false on a socket that is
    // already unconnected. A connection that should persist is watched for 300 ms.
    if (closes)
      QVERIFY(socket.state() == QAbstractSocket::UnconnectedState ||
              socket.waitForDisconnected(30'000));
    else
      QVERIFY(!socket.waitForDisconnected(300));
  }

  void theDemoPortalClosesSlowAndIdleConnections() {
    DemoPortal portal(0, {QStringLiteral("--head-timeout"), QStringLiteral("1"),
                          QStringLiteral("--idle-timeout"), QStringLiteral("1")});
    const quint16 port = portal.host.section(u':', 1).toUShort();
    QTcpSocket dripping;
    dripping.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(dripping.waitForConnected(30'000));
    QTcpSocket idle;
    idle.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(idle.waitForConnected(30'000));
    // This client sends a whole request and gets its answer before going quiet, so the idle
    // timeout applies to it and not the head timeout.
    idle.write("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    QVERIFY(idle.waitForReadyRead(30'000));
    // A byte of a head every 200 ms never makes a whole head within the second it has.
    QElapsedTimer sinceByte;
    sinceByte.start();
    QVERIFY(WaitUntil(
        [&] {
          // The bytes contain no line end, so the head stays unfinished however many arrive. The
          // state check avoids writing to a socket the portal has already closed.
          if (dripping.state() == QAbstractSocket::ConnectedState && sinceByte.elapsed() >= 200) {
            dripping.write("G");
            dripping.flush();
            sinceByte.restart();
          }
          return dripping.state() == QAbstractSocket::UnconnectedState &&
                 idle.state() == QAbstractSocket::UnconnectedState;
        },
        30'000));
  }

  void theDemoPortalDropsAClientThatNeverReads() {
    DemoPortal portal;
    const quint16 port = portal.host.section(u':', 1).toUShort();
    QTcpSocket greedy;
    greedy.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(greedy.waitForConnected(30'000));
    // With a buffer of one byte Qt stops taking data from the kernel, whose buffers then fill
    // until the portal can send no more.
    greedy.setReadBufferSize(1); // it never reads
    // One request is 40 bytes, so a batch is 80,000 bytes and the 64 MB limit below is reached
    // after at most 839 full batches.
    const QByteArray requests =
        QByteArray("GET /quotes/1.html HTTP/1.1\r\nHost: x\r\n\r\n").repeated(2000);
    // It notices that the portal has dropped it when it next writes; 64 MB of requests would
    // take many times that in replies.
    qint64 sent = 0;
    QVERIFY(WaitUntil(
        [&] {
          if (sent < 64 * 1024 * 1024) {
            sent += greedy.write(requests);
            // The short wait gives the loop a chance to look at the state again even when the
            // portal has stopped reading.
            greedy.waitForBytesWritten(20);
          }
          return greedy.state() == QAbstractSocket::UnconnectedState;
        },
        60'000));
    // (AddressSanitizer keeps what is freed for a while, which this bound is not about.)
    const qint64 resident = portal.ResidentBytes();
    // A reading of zero would pass the upper bound without proving anything.
    QVERIFY(resident > 0);
    if (!QUOTES_SANITIZED)
      QVERIFY2(resident < 200 * 1024 * 1024, qPrintable(QString::number(resident)));
    QVERIFY(rawGet(portal.host, "/").startsWith("HTTP/1.1 200 OK\r\n"));
  }

  // Past its cap on connections the oldest goes, so that a client still gets an answer.
  void theDemoPortalServesPastItsConnectionCap() {
    DemoPortal portal;
    // The vector keeps every socket alive, and so connected, until the test ends. Were the
    // portal's cap raised to 300 or more, this loop would no longer reach it.
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < 300; ++i) {
      idle.push_back(std::make_unique<QTcpSocket>());
      idle.back()->connectToHost(QHostAddress::LocalHost, portal.host.section(u':', 1).toUShort());
      QVERIFY(idle.back()->waitForConnected(30'000));
    }
    QVERIFY(rawGet(portal.host, "/").startsWith("HTTP/1.1 200 OK\r\n"));
  }
};

// Runs the tests under QCoreApplication, so no display is needed. The moc file has to be included
// after the class because Q_OBJECT is used in a .cpp file.
QTEST_GUILESS_MAIN(TestDemoPortal)
#include "tst_demoportal.moc"
