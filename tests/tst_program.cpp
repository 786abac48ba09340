/*
 * Runs the built quotes program and its demo portal as child processes and judges them by exit
 * code, output and the bytes they exchange. Short runs go through run() and lasting ones through
 * Watch. Where a reply must be exact or broken, a ScriptedPeer inside the test process answers
 * from a queue, so the number and order of queued replies must fit the requests, two pages to a
 * successful refresh. That peer needs the test's event loop, which is why run() waits with the
 * loop turning. The TLS tests share one set of certificates, and the settings tests point
 * XDG_CONFIG_HOME at a temporary directory.
 */
#include "ScriptedPeer.h"
#include "TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace {
// A program run to its end without blocking the event loop, which a test's peer may need.
struct Run {
  // Stays -1 for a run that crashed or had to be killed. A process that exits by itself reports 0
  // to 255, so -1 cannot be mistaken for a real code.
  int exitCode = -1;
  QByteArray out;
  QByteArray err;
};
Run run(const QString &program, const QStringList &arguments,
        const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment()) {
  QProcess process;
  process.setProcessEnvironment(environment);
  process.start(program, arguments);
  // qWaitFor handles events between its checks, where QProcess::waitForFinished would not: a
  // ScriptedPeer could then not answer, and program and test would wait for each other. A run
  // still going after 30 s is killed.
  if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 30'000))
    process.kill();
  process.waitForFinished();
  // The exit code means something only after a normal exit, so a killed program gives -1. What it
  // had written by then is still returned, which helps to explain the failure.
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          process.readAllStandardOutput(), process.readAllStandardError()};
}

// The demo portal in a process of its own, for as long as the object lives.
class DemoPortal {
public:
  // Port 0 lets the system pick a free port, so tests do not collide. The first output line tells
  // both that the portal is up and where it listens; host stays empty when nothing came within 10
  // s. The options follow --port on the command line.
  explicit DemoPortal(quint16 port = 0, const QStringList &options = {}) {
    process.start(QStringLiteral(QUOTES_DEMO_PORTAL_BINARY),
                  QStringList{QStringLiteral("--port"), QString::number(port)} + options);
    if (process.waitForReadyRead(10'000))
      host = QString::fromLatin1(process.readLine().trimmed());
  }
  ~DemoPortal() {
    // The wait after the kill makes sure that the process is gone and its port released, which a
    // test that starts another portal on the same port depends on.
    process.kill();
    process.waitForFinished();
  }
  QString host; // HOST:PORT, from the first line of its output
  qint64 ResidentBytes() const {
    // The second field of statm is the resident size in pages. With 5000 pages of 4096 bytes the
    // result is 20,480,000. A process whose file cannot be opened gives -1.
    QFile statm(QStringLiteral("/proc/%1/statm").arg(process.processId()));
    return statm.open(QIODevice::ReadOnly)
               ? statm.readAll().split(' ').value(1).toLongLong() * sysconf(_SC_PAGESIZE)
               : -1;
  }
  // What it has logged on stderr so far.
  QByteArray Log() {
    // Gives the portal up to 100 ms to get its output through the pipe. Reading takes the text
    // away, so another call returns only what was logged since.
    process.waitForReadyRead(100);
    return process.readAllStandardError();
  }

private:
  QProcess process;
};

// A program that keeps running, read line by line as it writes.
class Watch {
public:
  explicit Watch(const QStringList &arguments) {
    process.start(QStringLiteral(QUOTES_BINARY), arguments);
  }
  ~Watch() {
    process.kill();
    process.waitForFinished();
  }
  // The next line it writes to stdout, waiting for it; empty when none came in time.
  QByteArray NextLine(int timeoutMs = 10'000) {
    // The wait also ends when the process does, so a watch that died costs no full timeout. Lines
    // it wrote before its end can still be read afterwards.
    WaitUntil([&] { return process.canReadLine() || process.state() == QProcess::NotRunning; },
              timeoutMs);
    return process.readLine().trimmed();
  }
  // The process must be running, so call this after NextLine() has given a line. For an ended
  // process processId() is 0, and kill() with 0 addresses the caller's own process group.
  void Signal(int signal) { ::kill(pid_t(process.processId()), signal); }
  // Sends SIGTERM and gives the exit code, -1 for a crash or a hang.
  int Terminate() {
    // A process that SIGTERM ends by default counts as crashed in QProcess and gives -1. A result
    // of 0 therefore shows that the program caught the signal and left in good order.
    process.terminate();
    WaitUntil([&] { return process.state() == QProcess::NotRunning; }, 10'000);
    return process.state() == QProcess::NotRunning && process.exitStatus() == QProcess::NormalExit
               ? process.exitCode()
               : -1;
  }
  // Takes all that has been read from stderr so far. Call it after Terminate() to have the whole
  // of it.
  QByteArray Errors() { return process.readAllStandardError(); }

private:
  QProcess process;
};

// Gives an empty object for a line that is no single JSON document, or whose top level is not an
// object. Callers can then ask for a key straight away, and the check on its value fails instead
// of the test crashing.
QJsonObject recordOf(const QByteArray &line) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(line, &error);
  return error.error == QJsonParseError::NoError ? document.object() : QJsonObject();
}

// One request on a connection of its own; the raw reply, head and sized body (no body for
// HEAD).
QByteArray rawRequest(const QString &hostAndPort, const QByteArray &method, const QByteArray &path,
                      const QByteArray &headers = {}) {
  QTcpSocket socket;
  socket.connectToHost(hostAndPort.section(u':', 0, 0), hostAndPort.section(u':', 1).toUShort());
  if (!socket.waitForConnected(5000))
    return {};
  // The headers passed in must each end in CRLF. Nothing asks the server to close, so the end of
  // the reply has to be worked out from its length below.
  socket.write(method + ' ' + path + " HTTP/1.1\r\nHost: " + hostAndPort.toLatin1() + "\r\n" +
               headers + "\r\n");
  static const QRegularExpression length(QStringLiteral("\r\nContent-Length: (\\d+)\r\n"),
                                         QRegularExpression::CaseInsensitiveOption);
  QByteArray reply;
  // Blocking waits are fine here, as the server is another process. The loop ends with a complete
  // reply, a closed connection or 5 s of silence, and in the last two cases the caller gets what
  // came so far.
  while (socket.waitForReadyRead(5000)) {
    reply += socket.readAll();
    const qsizetype headEnd = reply.indexOf("\r\n\r\n");
    if (headEnd < 0)
      continue;
    // The two extra bytes keep the CRLF of the last header line. The pattern wants a CRLF on both
    // sides, so without them a Content-Length in last place would not be found.
    const QRegularExpressionMatch match =
        length.match(QString::fromLatin1(reply.left(headEnd + 2)));
    // A reply to HEAD states the length that GET would send but has no body, so waiting for it
    // would take the full timeout. For GET, a head that ends at 100 with a length of 50 is
    // complete at 154 bytes.
    const qint64 bodySize = method == "HEAD" ? 0 : match.captured(1).toLongLong();
    if (match.hasMatch() && reply.size() >= headEnd + 4 + bodySize)
      break;
  }
  return reply;
}

QByteArray rawGet(const QString &hostAndPort, const QByteArray &path,
                  const QByteArray &headers = {}) {
  return rawRequest(hostAndPort, "GET", path, headers);
}

// A throwaway CA and certificates for 127.0.0.1 and localhost, made with openssl for the run:
// no key or certificate is kept in the tree.
class TestCertificates {
public:
  TestCertificates() {
    // The two CAs come first because the leaves are signed with their files, and the chain stops
    // at the first step that fails. Only "server" is good: "elsewhere" names another host,
    // "expired" has -1 days to live, and "stranger" is signed by the CA that the program is not
    // told about.
    ok = makeCa(QStringLiteral("ca")) && makeCa(QStringLiteral("other-ca")) &&
         makeLeaf(QStringLiteral("server"), QStringLiteral("ca"),
                  QStringLiteral("IP:127.0.0.1,DNS:localhost"), 2) &&
         makeLeaf(QStringLiteral("elsewhere"), QStringLiteral("ca"),
                  QStringLiteral("DNS:quotes-elsewhere"), 2) &&
         makeLeaf(QStringLiteral("expired"), QStringLiteral("ca"),
                  QStringLiteral("IP:127.0.0.1,DNS:localhost"), -1) &&
         makeLeaf(QStringLiteral("stranger"), QStringLiteral("other-ca"),
                  QStringLiteral("IP:127.0.0.1,DNS:localhost"), 2);
  }
  // Tests check this before they use a file: it stays false when openssl cannot be run or one of
  // its steps fails.
  bool ok = false;
  QString File(const QString &name) const { return dir.filePath(name); }
  // The TLS configuration of a server with that certificate.
  QSslConfiguration Server(const QString &name) const {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    QFile certificate(File(name + QStringLiteral(".pem")));
    QFile key(File(name + QStringLiteral(".key")));
    // If either file cannot be opened, the configuration comes back without a certificate or key,
    // so a handshake with it would fail.
    if (certificate.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly)) {
      tls.setLocalCertificateChain(QSslCertificate::fromDevice(&certificate));
      // The algorithm has to be named to read the key and matches the rsa:2048 that makeLeaf()
      // asks for. Changing one means changing the other.
      tls.setPrivateKey(QSslKey(&key, QSsl::Rsa));
    }
    // The server asks its client for no certificate. The checking under test is that of the
    // client, the quotes program.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    return tls;
  }

private:
  bool openssl(const QStringList &arguments) {
    QProcess process;
    // The other helpers pass bare file names, which resolve inside the temporary directory only
    // because openssl runs there.
    process.setWorkingDirectory(dir.path());
    process.start(QStringLiteral("openssl"), arguments);
    // False when openssl cannot be started, takes more than 30 s or reports an error. Blocking is
    // harmless, as no peer has to answer meanwhile.
    return process.waitForFinished(30'000) && process.exitCode() == 0;
  }
  bool makeCa(const QString &name) {
    // One call makes both the key and the self-signed certificate. -nodes leaves the key
    // unencrypted, since a question for a passphrase would stall a run that nobody watches.
    return openssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                    QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                    name + QStringLiteral(".key"), QStringLiteral("-out"),
                    name + QStringLiteral(".pem"), QStringLiteral("-days"), QStringLiteral("2"),
                    QStringLiteral("-subj"), QStringLiteral("/CN=quotes test ") + name});
  }
  // Works in two steps: openssl makes a key and a signing request, then the CA signs it and adds
  // the names from the .ext file. The subject is CN=localhost for each leaf, so it is the
  // subjectAltName that tells a matching certificate from one for another host.
  bool makeLeaf(const QString &name, const QString &ca, const QString &names, int days) {
    QFile extensions(File(name + QStringLiteral(".ext")));
    if (!extensions.open(QIODevice::WriteOnly))
      return false;
    extensions.write("subjectAltName=" + names.toLatin1() + '\n');
    // Closing writes out what QFile still holds in its buffer. Without it openssl could read an
    // empty file and sign a certificate with no names.
    extensions.close();
    return openssl({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                    QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                    name + QStringLiteral(".key"), QStringLiteral("-out"),
                    name + QStringLiteral(".csr"), QStringLiteral("-subj"),
                    QStringLiteral("/CN=localhost")}) &&
           openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                    name + QStringLiteral(".csr"), QStringLiteral("-CA"),
                    ca + QStringLiteral(".pem"), QStringLiteral("-CAkey"),
                    ca + QStringLiteral(".key"), QStringLiteral("-CAcreateserial"),
                    QStringLiteral("-out"), name + QStringLiteral(".pem"), QStringLiteral("-days"),
                    QString::number(days), QStringLiteral("-extfile"),
                    name + QStringLiteral(".ext")});
  }

  // Removed with the object, keys included. Paths from File() are valid only as long as the object
  // lives.
  QTemporaryDir dir;
};

// The one set of certificates of the run, made when a test first needs it.
const TestCertificates &certificates() {
  // A function-local static is built on the first call, so tests without TLS do not wait for key
  // generation. It lives until the process ends, so its files outlast the programs that read them.
  static const TestCertificates made;
  return made;
}

// The environment of a run whose settings file, in config, holds the line.
QProcessEnvironment withSettingsLine(const QTemporaryDir &config, const QByteArray &line) {
  // The directory must exist before the file can be opened for writing. The caller keeps config
  // alive until the program has run, or the file is gone before it is read. The line may itself
  // hold line feeds, which makes several settings.
  QDir(config.path()).mkpath(QStringLiteral("quotes"));
  QFile file(config.filePath(QStringLiteral("quotes/quotes.conf")));
  if (file.open(QIODevice::WriteOnly))
    file.write(line + '\n');
  // Starts from the real environment, so that only the place of the settings changes. The file is
  // closed when the function returns, which is before the caller starts a program with it.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
  return environment;
}

// The environment of a run on a machine with no display at all.
QProcessEnvironment withoutDisplay() {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // QT_QPA_PLATFORM has to go along with the two display variables: a value such as offscreen
  // would let a window open without any display and hide what these tests look for.
  for (const char *variable : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
    environment.remove(QString::fromLatin1(variable));
  return environment;
}

// The README's i3blocks blocks, as they stand in its ini code blocks.
QByteArray readmeI3blocksBlocks() {
  QFile readme(QStringLiteral(QUOTES_SOURCE_DIR "/README.md"));
  if (!readme.open(QIODevice::ReadOnly))
    return {};
  QByteArray blocks;
  // Splitting at backticks makes the content of a fenced block one piece, here "ini\n[quotes...".
  // Dropping its first 4 bytes removes the language tag and leaves the section header. A backtick
  // inside a block would cut it short.
  for (const QByteArray &block : readme.readAll().split('`'))
    if (block.startsWith("ini\n[quotes"))
      blocks += block.mid(4) + '\n';
  return blocks;
}

// Capture 1 is the bare quote: digits, a comma and exactly four decimals, as in 30,5412. The
// markup around it keeps other numbers on the page from matching.
const QRegularExpression
    quoteInPage(QStringLiteral(R"(<span class="b-quote__sgn"></span>(\d+,\d{4})</td>)"));
} // namespace

// The program and its demo portal as a user or a script runs them.
class TestProgram : public QObject {
  Q_OBJECT

private Q_SLOTS:
  void theDemoPortalListensOnLoopbackOnly() {
    DemoPortal portal;
    QVERIFY2(portal.host.startsWith(u"127.0.0.1:"), qPrintable(portal.host));
    // Its listening socket, as the kernel lists it: local address 127.0.0.1, state LISTEN.
    QFile table(QStringLiteral("/proc/net/tcp"));
    QVERIFY(table.open(QIODevice::ReadOnly));
    const QByteArray local =
        "0100007F:" + QByteArray::number(portal.host.section(u':', 1).toInt(), 16)
                          .toUpper()
                          .rightJustified(4, '0');
    QVERIFY(table.readAll().contains(local + " 00000000:0000 0A"));
    QFile table6(QStringLiteral("/proc/net/tcp6"));
    // A machine without IPv6 has no such table. Where there is one, mid(8) drops the address and
    // keeps the colon and port, so a listener on that port is found under any IPv6 address.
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
      // The page is in windows-1251, but Latin-1 maps each byte to one character without failing,
      // and the quote and its markup are plain ASCII. The Cyrillic comes out wrong, which does not
      // matter here.
      const QString firstQuote = quoteInPage.match(QString::fromLatin1(first)).captured(1);
      const QString secondQuote = quoteInPage.match(QString::fromLatin1(second)).captured(1);
      QVERIFY2(!firstQuote.isEmpty(), first.constData());
      QVERIFY(!secondQuote.isEmpty());
      // Two requests in a row must give different quotes, so that a refresh against the demo has
      // something new to show.
      QVERIFY(firstQuote != secondQuote);
    }
  }

  void theDemoPortalSetsItsSessionCookieOnce() {
    DemoPortal portal;
    const QByteArray first = rawGet(portal.host, "/quotes/1.html");
    // The capture stops before the semicolon, because a client sends back only the name and value
    // and not the attributes after them.
    const QRegularExpressionMatch cookie =
        QRegularExpression(QStringLiteral("\r\nSet-Cookie: (session=[0-9a-f]+);"))
            .match(QString::fromLatin1(first));
    QVERIFY2(cookie.hasMatch(), first.constData());
    // The cookie goes back on a new connection and for the other page, so the portal has to know
    // the client by the cookie and not by its connection or path.
    const QByteArray again =
        rawGet(portal.host, "/quotes/23.html", "Cookie: " + cookie.captured(1).toLatin1() + "\r\n");
    QVERIFY(again.startsWith("HTTP/1.1 200 OK\r\n"));
    QVERIFY(!again.contains("Set-Cookie"));
  }

  void theDemoPortalRefusesOtherPaths_data() {
    QTest::addColumn<QByteArray>("path");
    // Near misses on purpose: another number, a longer name and a path below a page. A portal that
    // compared only the start of the path would serve two of them.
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
    // The log line is written by another process and may arrive after the reply, which is why
    // Log() waits a moment before it reads.
    QVERIFY(portal.Log().contains("127.0.0.1 \"GET /\" 200 "));
  }

  void theDemoPortalAnswersHeadLikeGetWithoutTheBody() {
    DemoPortal portal;
    const QByteArray head = rawRequest(portal.host, "HEAD", "/");
    const QByteArray get = rawGet(portal.host, "/");
    QVERIFY2(head.startsWith("HTTP/1.1 200 OK\r\n"), head.constData());
    QVERIFY(head.endsWith("\r\n\r\n"));
    // HEAD must give the head of GET byte for byte, its Content-Length included. The 4 takes in
    // the blank line that ends the head.
    QCOMPARE(head, get.left(get.indexOf("\r\n\r\n") + 4));
  }

  void theDemoPortalRefusesOtherMethods() {
    DemoPortal portal;
    const QByteArray reply = rawRequest(portal.host, "POST", "/quotes/1.html");
    QVERIFY2(reply.startsWith("HTTP/1.1 405 "), reply.constData());
    // HTTP requires a 405 to list the methods that would be allowed. A method the portal does not
    // know at all gets a 501 instead, as the next test checks.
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
    // The head is left without its blank line in this row and the next, so the answer has to come
    // from a size limit. A portal that waited for the whole head would leave the client hanging.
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
    QVERIFY(socket.waitForConnected(5000));
    socket.write(request);
    // One wait is enough, as only the start of the status line is compared. The rest of the reply
    // may still be on its way.
    socket.waitForReadyRead(5000);
    const QByteArray reply = socket.readAll();
    // A head too large to hold is cut off with the connection: the 431 may be lost with it.
    QVERIFY2(reply.startsWith(status) || (status.endsWith(" 431 ") && reply.isEmpty()),
             reply.left(200).constData());
    // The close may have come with the reply, and waiting for a disconnect on a closed socket
    // reports failure, so the state is looked at first. Where the connection must stay, 300 ms
    // without a close counts as kept.
    if (closes)
      QVERIFY(socket.state() == QAbstractSocket::UnconnectedState ||
              socket.waitForDisconnected(5000));
    else
      QVERIFY(!socket.waitForDisconnected(300));
  }

  void theDemoPortalClosesSlowAndIdleConnections() {
    DemoPortal portal(0, {QStringLiteral("--head-timeout"), QStringLiteral("1"),
                          QStringLiteral("--idle-timeout"), QStringLiteral("1")});
    const quint16 port = portal.host.section(u':', 1).toUShort();
    QTcpSocket dripping;
    dripping.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(dripping.waitForConnected(5000));
    QTcpSocket idle;
    idle.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(idle.waitForConnected(5000));
    // This client sends one whole request and then nothing, so it falls under the idle limit,
    // while the dripping one falls under the limit for a head.
    idle.write("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    QVERIFY(idle.waitForReadyRead(5000));
    // A byte of a head every 200 ms never makes a whole head within the second it has.
    QVERIFY(WaitUntil(
        [&] {
          // The portal may close at any turn, and writing to a socket that is no longer connected
          // would only draw warnings from Qt.
          if (dripping.state() == QAbstractSocket::ConnectedState)
            dripping.write("G");
          dripping.waitForBytesWritten(50);
          // With the wait above this makes at most about 200 ms a turn. It also runs the event
          // loop, through which both sockets learn that they were closed.
          QTest::qWait(150);
          return dripping.state() == QAbstractSocket::UnconnectedState &&
                 idle.state() == QAbstractSocket::UnconnectedState;
        },
        8000));
  }

  void theDemoPortalDropsAClientThatNeverReads() {
    DemoPortal portal;
    const quint16 port = portal.host.section(u':', 1).toUShort();
    QTcpSocket greedy;
    greedy.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(greedy.waitForConnected(5000));
    // Qt stops taking data from the system once its own buffer holds this much. The TCP window
    // then fills up, and the replies pile up on the portal's side.
    greedy.setReadBufferSize(1); // it never reads
    // A request is 40 bytes, so a batch is 80,000. The 64 MB limit is reached after some 840
    // batches at most.
    const QByteArray requests =
        QByteArray("GET /quotes/1.html HTTP/1.1\r\nHost: x\r\n\r\n").repeated(2000);
    // It notices that the portal has dropped it when it next writes; 64 MB of requests would
    // take many times that in replies.
    qint64 sent = 0;
    QVERIFY(WaitUntil(
        [&] {
          // The limit is for the test's own sake: write() only queues, so without it the unsent
          // requests would grow in this process until the portal gave up.
          if (sent < 64 * 1024 * 1024) {
            sent += greedy.write(requests);
            greedy.waitForBytesWritten(20);
          }
          return greedy.state() == QAbstractSocket::UnconnectedState;
        },
        10'000));
    // (AddressSanitizer keeps what is freed for a while, which this bound is not about.)
    if (!QUOTES_SANITIZED)
      QVERIFY2(portal.ResidentBytes() < 200 * 1024 * 1024,
               qPrintable(QString::number(portal.ResidentBytes())));
    // Dropping the greedy client must not have cost the portal its service to others.
    QVERIFY(rawGet(portal.host, "/").startsWith("HTTP/1.1 200 OK\r\n"));
  }

  // Past its cap on connections the oldest goes, so that a client still gets an answer.
  void theDemoPortalServesPastItsConnectionCap() {
    DemoPortal portal;
    // The sockets are kept because destroying one closes its connection, and the portal would then
    // never have 300 open at once.
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < 300; ++i) {
      idle.push_back(std::make_unique<QTcpSocket>());
      idle.back()->connectToHost(QHostAddress::LocalHost, portal.host.section(u':', 1).toUShort());
      QVERIFY(idle.back()->waitForConnected(5000));
    }
    QVERIFY(rawGet(portal.host, "/").startsWith("HTTP/1.1 200 OK\r\n"));
  }

  void anHttpsPortalIsReadVerified() {
    // The local name hides the function of the same name, so the call needs the leading colons.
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
      // An empty stderr shows that the certificate was accepted without a complaint, not just that
      // quotes were printed in the end.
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
    // Both requests were answered over one connection, so the second page did not pay for another
    // TLS handshake.
    QCOMPARE(peer.Connections(), 1);
    const QByteArray profile = "Host: " + peer.HostAndPort().toLatin1() +
                               "\r\nAccept: text/html,application/xhtml+xml,application/xml;q=0.9,"
                               "*/*;q=0.8\r\nAccept-Encoding: identity\r\nUser-Agent: Mozilla/3.0 "
                               "(compatible; Indy Library)\r\n\r\n";
    // The whole head is compared, blank line included, so an extra header, a changed order or
    // different letter case fails as surely as a wrong path.
    QCOMPARE(peer.Requests()[0].head, "GET /quotes/1.html HTTP/1.1\r\n" + profile);
    QCOMPARE(peer.Requests()[1].head, "GET /quotes/23.html HTTP/1.1\r\n" + profile);
  }

  // A watch keeps its one TLS connection from refresh to refresh.
  void aWatchOverTlsKeepsItsConnection() {
    const TestCertificates &certificates = ::certificates();
    QVERIFY(certificates.ok);
    ScriptedPeer peer(nullptr, certificates.Server(QStringLiteral("server")));
    // Three refreshes take six replies. The two to spare serve a refresh that may start before the
    // watch is told to end.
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
    // The certificate itself is good, but its CA is made for the run and no --cacert names it, so
    // the system's store cannot know it.
    QTest::newRow("not in the system's store") << "server" << false << QByteArray("certificate");
    QTest::newRow("from another CA") << "stranger" << true << QByteArray("certificate");
    QTest::newRow("for another name") << "elsewhere" << true << QByteArray("certificate");
    QTest::newRow("expired") << "expired" << true << QByteArray("expired");
    // The words are empty because the text of a failed handshake depends on the TLS library. An
    // empty search is found in any message, so the row checks just the prefix, the exit code and
    // the absence of a plain request.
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
    // Good pages are queued although none may be read: if the program fell back to plain HTTP on
    // the plain peer, it would get its quotes and the exit code would give it away.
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
    // A plain peer may have been handed the bytes of a TLS handshake, so the check is for a
    // readable GET and not for an empty list.
    for (const PeerRequest &request : peer.Requests())
      QVERIFY2(!request.head.startsWith("GET "), "a plain-HTTP request followed");
  }

  void aNamedProxyCarriesThePlainRequests() {
    ScriptedPeer proxy;
    proxy.Enqueue(PeerReply::Page(QuotePage("30,5")));
    proxy.Enqueue(PeerReply::Page(QuotePage("33,1")));
    // The portal named is port 1 of this machine, where no server is expected, so the quotes can
    // have come only from the proxy.
    const Run print =
        run(QStringLiteral(QUOTES_BINARY),
            {QStringLiteral("--print"), QStringLiteral("--host"), QStringLiteral("127.0.0.1:1"),
             QStringLiteral("--proxy"), QStringLiteral("http://") + proxy.HostAndPort()});
    QCOMPARE(print.out, QByteArray("USD: 30,5\nEUR: 33,1\n"));
    QCOMPARE(proxy.Requests().size(), 2);
    // A proxy is sent the full URL in the request line, where a server gets only the path. That is
    // how it learns which host is meant.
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
    // The refused tunnel ends the refresh. The euro page is not tried, and no request without a
    // tunnel goes to the proxy.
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
    // These are the variables from which HTTP clients commonly take a proxy. With all of them set,
    // a library default that reads the environment would send the requests to the wrong peer.
    for (const char *variable :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "all_proxy", "ALL_PROXY"})
      environment.insert(QString::fromLatin1(variable),
                         QStringLiteral("http://") + proxy.HostAndPort());
    const Run print = run(
        QStringLiteral(QUOTES_BINARY),
        {QStringLiteral("--print"), QStringLiteral("--host"), portal.HostAndPort()}, environment);
    QCOMPARE(print.out, QByteArray("USD: 30,5\nEUR: 33,1\n"));
    QCOMPARE(proxy.Requests().size(), 0);
    // Stronger than the check on requests, as it also rules out a connection that was opened and
    // then left unused.
    QCOMPARE(proxy.Connections(), 0);
  }

  void aProxyThatCannotBeUsedIsAnError_data() {
    QTest::addColumn<QString>("proxy");
    QTest::addColumn<int>("exitCode");
    // Exit code 1 stands for a download that failed, 2 for an option that is refused before
    // anything is sent.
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
    // "onnect" fits both "connect" and "Connection", so the case of the first letter does not
    // matter. A refused value must name the option at fault.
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
    // One reply for each of the two runs: the redirect answers the dollar request and ends the
    // refresh, so a run makes no second one.
    for (int i = 0; i < 2; ++i)
      peer.Enqueue(PeerReply::Status(status, "Location: " + target + "\r\n"));
    const Run plain =
        run(QStringLiteral(QUOTES_BINARY),
            {QStringLiteral("--print"), QStringLiteral("--host"), peer.HostAndPort()});
    QCOMPARE(plain.exitCode, 1);
    QCOMPARE(plain.err, "quotes: " + status + ". It points to " + target + "; use --host https://" +
                            peer.HostAndPort().toLatin1() + ".\n");
    const Run json = run(QStringLiteral(QUOTES_BINARY),
                         {QStringLiteral("--print"), QStringLiteral("--format"),
                          QStringLiteral("json"), QStringLiteral("--host"), peer.HostAndPort()});
    QVERIFY2(recordOf(json.out).value(u"error").toString().contains(QString::fromLatin1(target)),
             json.out.constData());
  }

  void printShowsBothQuotesOfTheDemoPortal() {
    DemoPortal portal;
    const Run print = run(QStringLiteral(QUOTES_BINARY),
                          {QStringLiteral("--print"), QStringLiteral("--host"), portal.host});
    QCOMPARE(print.exitCode, 0);
    // The anchors admit nothing but the two lines, dollar first. Four decimals are what the demo
    // portal writes, so the quotes are shown as they stand on its pages.
    QVERIFY2(QRegularExpression(QStringLiteral("^USD: \\d+,\\d{4}\nEUR: \\d+,\\d{4}\n$"))
                 .match(QString::fromLatin1(print.out))
                 .hasMatch(),
             print.out.constData());
    QCOMPARE(print.err, QByteArray());
  }

  void printReportsAFailedDownloadOnStderrOnly_data() {
    QTest::addColumn<bool>("dollarFails");
    QTest::newRow("dollar page 404") << true;
    QTest::newRow("euro page 404") << false;
  }

  void printReportsAFailedDownloadOnStderrOnly() {
    QFETCH(bool, dollarFails);
    ScriptedPeer peer;
    // The 404 answers the dollar request if it is first in the queue, and the euro request if a
    // good dollar page goes before it.
    if (!dollarFails)
      peer.Enqueue(PeerReply::Page("<span class=\"b-quote__sgn\"></span>30,5412</td>"));
    peer.Enqueue(PeerReply::Status("HTTP/1.1 404 Not Found"));
    const Run print =
        run(QStringLiteral(QUOTES_BINARY),
            {QStringLiteral("--print"), QStringLiteral("--host"), peer.HostAndPort()});
    QCOMPARE(print.exitCode, 1);
    // A dollar quote that did arrive is not printed alone. A script gets both lines or none.
    QCOMPARE(print.out, QByteArray());
    QCOMPARE(print.err, QByteArray("quotes: HTTP/1.1 404 Not Found.\n"));
  }

  // Whatever the portal sends, two lines on success and one on error, and no control
  // character in them but the line feeds.
  void printWritesWhatThePortalSentAsText_data() {
    QTest::addColumn<QByteArray>("usdQuote");
    QTest::addColumn<QByteArray>("usdLine");
    // The size 5 keeps the NUL and what follows it, since a plain literal would end after "30".
    QTest::newRow("NUL") << QByteArray("30\0,5", 5) << QByteArray("USD: 30\\x00,5");
    // Without the escape the output would hold a second line that looks like a real EUR quote, and
    // a script reading by line would take the wrong one.
    QTest::newRow("a forged EUR line")
        << QByteArray("30\nEUR: 99") << QByteArray("USD: 30\\x0aEUR: 99");
    QTest::newRow("OSC title and bell")
        << QByteArray("\x1b]0;owned\x07") << QByteArray("USD: \\x1b]0;owned\\x07");
    QTest::newRow("CR overwriting the line") << QByteArray("1\r2") << QByteArray("USD: 1\\x0d2");
    // The literal is split because a hex escape takes in as many hex digits as follow, and "\x9b2"
    // would be read as one. The bytes C2 9B are UTF-8 for U+009B, which is written as the code
    // point \x9b and not as two bytes.
    QTest::newRow("DEL and C1 CSI") << QByteArray("\x7f\xc2\x9b"
                                                  "2J")
                                    << QByteArray("USD: \\x7f\\x9b2J");
    // Only control characters are escaped. Printable text beyond ASCII passes through as UTF-8.
    QTest::newRow("Cyrillic stays")
        << QByteArray("\xd1\x80\xd1\x83\xd0\xb1.") << QByteArray("USD: \xd1\x80\xd1\x83\xd0\xb1.");
  }

  void printWritesWhatThePortalSentAsText() {
    QFETCH(QByteArray, usdQuote);
    QFETCH(QByteArray, usdLine);
    ScriptedPeer peer;
    peer.Enqueue(PeerReply::Page(QuotePage(usdQuote)));
    peer.Enqueue(PeerReply::Page(QuotePage("33,1")));
    const Run print =
        run(QStringLiteral(QUOTES_BINARY),
            {QStringLiteral("--print"), QStringLiteral("--host"), peer.HostAndPort()});
    QCOMPARE(print.exitCode, 0);
    // The EUR line must follow untouched, which shows that nothing in the first quote broke the
    // layout.
    QCOMPARE(print.out, usdLine + "\nEUR: 33,1\n");
  }

  void printWritesAHostileStatusLineAsText() {
    ScriptedPeer peer;
    peer.Enqueue(PeerReply::Status("HTTP/1.1 500 \x1b[2J\rgone"));
    const Run print =
        run(QStringLiteral(QUOTES_BINARY),
            {QStringLiteral("--print"), QStringLiteral("--host"), peer.HostAndPort()});
    QCOMPARE(print.exitCode, 1);
    // Error text on stderr gets the same treatment as quotes on stdout: ESC becomes \x1b and CR
    // becomes \x0d, followed by the full stop that ends the message.
    QCOMPARE(print.err, QByteArray("quotes: HTTP/1.1 500 \\x1b[2J\\x0dgone.\n"));
  }

  void printFailsWhenItCannotWrite_data() {
    QTest::addColumn<QString>("redirection");
    // Writing to /dev/full fails with "no space left on device" while opening it works, so the
    // error comes only when the output is written.
    QTest::newRow("a full disk") << QStringLiteral(">/dev/full");
    QTest::newRow("stdout closed") << QStringLiteral(">&-");
  }

  void printFailsWhenItCannotWrite() {
    QFETCH(QString, redirection);
    ScriptedPeer peer;
    peer.Enqueue(PeerReply::Page(QuotePage("30,5")));
    peer.Enqueue(PeerReply::Page(QuotePage("33,1")));
    // With exec the shell is replaced by the program, so the exit code and stderr are the
    // program's own. The redirection is made before it starts.
    const Run print = run(QStringLiteral("/bin/sh"),
                          {QStringLiteral("-c"), QStringLiteral("exec %1 --print --host %2 %3")
                                                     .arg(QStringLiteral(QUOTES_BINARY),
                                                          peer.HostAndPort(), redirection)});
    // Both downloads succeeded, so exit code 1 can come only from the failed output. A script
    // would otherwise take an empty result for a good one.
    QCOMPARE(print.exitCode, 1);
    QVERIFY2(print.err.startsWith("quotes: cannot write the quotes: "), print.err.constData());
  }

  void printWritesJsonAndWaybarRecordsOfARealServer() {
    DemoPortal portal;
    const Run json = run(QStringLiteral(QUOTES_BINARY),
                         {QStringLiteral("--print"), QStringLiteral("--format"),
                          QStringLiteral("json"), QStringLiteral("--host"), portal.host});
    QCOMPARE(json.exitCode, 0);
    // A record is one line with its line feed, so that a reader can take the output line by line.
    QCOMPARE(json.out.count('\n'), 1);
    const QJsonObject quotes = recordOf(json.out);
    QVERIFY2(quotes.value(u"usd").toString().contains(u','), json.out.constData());
    QVERIFY(quotes.value(u"eur").toString().contains(u','));
    QCOMPARE(quotes.value(u"host").toString(), portal.host);
    QVERIFY(QDateTime::fromString(quotes.value(u"fetched_at").toString(), Qt::ISODate).isValid());
    // The trailing Z marks the time as UTC, so records from machines in different time zones can
    // be compared.
    QVERIFY(quotes.value(u"fetched_at").toString().endsWith(u'Z'));

    const Run waybar = run(QStringLiteral(QUOTES_BINARY),
                           {QStringLiteral("--print"), QStringLiteral("--format"),
                            QStringLiteral("waybar"), QStringLiteral("--host"), portal.host});
    QCOMPARE(waybar.exitCode, 0);
    const QJsonObject module = recordOf(waybar.out);
    QVERIFY2(module.value(u"text").toString().startsWith(u"USD "), waybar.out.constData());
    QVERIFY(module.value(u"tooltip").toString().contains(portal.host));
    // Waybar hands the class to its style sheet, so these names are part of what users build on:
    // ok here, error and stale in other tests.
    QCOMPARE(module.value(u"class").toString(), QStringLiteral("ok"));
  }

  void aFailureIsARecordInJsonAndWaybar_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("key");
    // Each format has its own key for the message, and the test reads the one given here.
    QTest::newRow("json") << QStringLiteral("json") << QStringLiteral("error");
    QTest::newRow("waybar") << QStringLiteral("waybar") << QStringLiteral("tooltip");
  }

  void aFailureIsARecordInJsonAndWaybar() {
    QFETCH(QString, format);
    QFETCH(QString, key);
    ScriptedPeer peer;
    peer.Enqueue(PeerReply::Status("HTTP/1.1 503 <i>Busy</i>\x1b[2J"));
    const Run print =
        run(QStringLiteral(QUOTES_BINARY), {QStringLiteral("--print"), QStringLiteral("--format"),
                                            format, QStringLiteral("--host"), peer.HostAndPort()});
    QCOMPARE(print.exitCode, 1);
    QCOMPARE(print.out.count('\n'), 1);
    // JSON writes ESC as an escape sequence, so the raw byte must not be in the output, although
    // the parsed string below holds it again.
    QVERIFY2(!print.out.contains('\x1b'), print.out.constData());
    const QString said = recordOf(print.out).value(key).toString();
    QVERIFY2(said.contains(u"503"), print.out.constData());
    if (format == u"waybar") { // Pango markup: the portal's tags come through as text
      QVERIFY(said.contains(u"&lt;i&gt;Busy&lt;/i&gt;"));
      QCOMPARE(recordOf(print.out).value(u"class").toString(), QStringLiteral("error"));
    } else {
      // In JSON the text is plain data, so the tags and the ESC come back just as the portal sent
      // them. Escaping them for markup is the reader's business.
      QVERIFY(said.contains(u"<i>Busy</i>\x1b[2J"));
    }
  }

  // One record a refresh, on one kept-alive connection that carries the first reply's cookie.
  void watchRefreshesOnOneConnectionWithItsCookies() {
    ScriptedPeer peer;
    peer.Enqueue(PeerReply::Page(QuotePage("1"), "Set-Cookie: sid=abc; Path=/\r\n"));
    // With the first reply this makes ten, enough for five refreshes. The test reads three, so the
    // queue does not run dry while the watch is being ended.
    for (int i = 0; i < 9; ++i)
      peer.Enqueue(PeerReply::Page(QuotePage(QByteArray::number(i))));
    Watch watch({QStringLiteral("--print"), QStringLiteral("--format"), QStringLiteral("json"),
                 QStringLiteral("--watch"), QStringLiteral("1"), QStringLiteral("--host"),
                 peer.HostAndPort()});
    for (int i = 0; i < 3; ++i)
      QVERIFY(recordOf(watch.NextLine()).contains(u"usd"));
    QCOMPARE(watch.Terminate(), 0);
    QCOMPARE(peer.Connections(), 1);
    // Three records stand for six requests. There may be more, as another refresh can have begun
    // before the watch ended.
    QVERIFY(peer.Requests().size() >= 6);
    // Starts at 1 because the first request was sent before any cookie was known. Only the first
    // reply set one, so the others show that it was kept from refresh to refresh.
    for (qsizetype i = 1; i < peer.Requests().size(); ++i)
      QVERIFY2(peer.Requests()[i].head.contains("\r\nCookie: sid=abc\r\n"),
               peer.Requests()[i].head.constData());
  }

  // A portal that goes away and comes back: error records while it is gone, quotes again
  // after, and the watch runs on throughout.
  void watchRunsThroughAPortalThatStopsAndStartsAgain() {
    // The port is fixed for the test, so that the second portal comes up at the address the watch
    // already has. It is taken from an address that refuses connections, and so is free.
    const quint16 port = RefusedHostAndPort().section(u':', 1).toUShort();
    auto portal = std::make_unique<DemoPortal>(port);
    QVERIFY(!portal->host.isEmpty());
    Watch watch({QStringLiteral("--print"), QStringLiteral("--format"), QStringLiteral("json"),
                 QStringLiteral("--watch"), QStringLiteral("1"), QStringLiteral("--host"),
                 portal->host});
    QVERIFY(recordOf(watch.NextLine()).contains(u"usd"));
    portal.reset();
    QByteArray line;
    // A refresh may have succeeded just before the portal went, so good records are passed over
    // until an error comes. An empty line also ends the loop: a watch that died then fails the
    // check below instead of keeping the test here.
    while (!(line = watch.NextLine()).isEmpty() && !recordOf(line).contains(u"error")) {
    }
    QVERIFY2(recordOf(line).value(u"error").toString().contains(u"connect"), line.constData());
    portal = std::make_unique<DemoPortal>(port);
    // The same search the other way round: errors already on their way are skipped until a record
    // with quotes arrives.
    while (!(line = watch.NextLine()).isEmpty() && !recordOf(line).contains(u"usd")) {
    }
    QVERIFY2(recordOf(line).contains(u"usd"), line.constData());
    QCOMPARE(watch.Terminate(), 0);
  }

  void watchInPlainWritesErrorsToStderrAndGoesOn() {
    ScriptedPeer peer;
    peer.Enqueue(PeerReply::Status("HTTP/1.1 500 Oops"));
    peer.Enqueue(PeerReply::Page(QuotePage("1")));
    peer.Enqueue(PeerReply::Page(QuotePage("2")));
    Watch watch({QStringLiteral("--print"), QStringLiteral("--watch"), QStringLiteral("1"),
                 QStringLiteral("--host"), peer.HostAndPort()});
    // The failed first refresh leaves nothing on stdout in the plain format, so the first line
    // read already belongs to the second refresh.
    QCOMPARE(watch.NextLine(), QByteArray("USD: 1"));
    QCOMPARE(watch.NextLine(), QByteArray("EUR: 2"));
    QCOMPARE(watch.Terminate(), 0);
    // Read after the watch has ended, so that the comparison covers its whole stderr: one line for
    // one failure.
    QCOMPARE(watch.Errors(), QByteArray("quotes: HTTP/1.1 500 Oops.\n"));
  }

  // The README's i3blocks blocks, run by i3blocks itself, which writes what a bar would show.
  void theReadmesI3blocksBlocksShowTheQuotes_data() {
    QTest::addColumn<bool>("failing");
    QTest::newRow("quotes") << false;
    QTest::newRow("an error") << true;
  }

  void theReadmesI3blocksBlocksShowTheQuotes() {
    QFETCH(bool, failing);
    const QString i3blocks = QStandardPaths::findExecutable(QStringLiteral("i3blocks"));
    if (i3blocks.isEmpty())
      QSKIP("i3blocks is not installed (scripts/setup test installs it)");
    // One refresh for each block, at the same time: every page is the same.
    ScriptedPeer peer;
    // Two blocks with two pages each need four replies. When the portal fails, each block stops
    // after its first request and two are left over.
    for (int i = 0; i < 4; ++i)
      peer.Enqueue(failing ? PeerReply::Status("HTTP/1.1 503 Busy")
                           : PeerReply::Page(QuotePage("30,5")));
    QTemporaryDir dir;
    QFile config(dir.filePath(QStringLiteral("config")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    const QByteArray blocks = readmeI3blocksBlocks();
    // Makes sure that the replacement below has something to work on. If the README changed its
    // commands, the blocks would otherwise run whatever "quotes" is on the PATH.
    QCOMPARE(blocks.count("\ncommand=quotes "), 2);
    // Puts the built program in place of the bare name and adds --host before the block's own
    // options, which stay as the README has them.
    config.write(QByteArray(blocks).replace("\ncommand=quotes ",
                                            "\ncommand=" + QByteArray(QUOTES_BINARY) + " --host " +
                                                peer.HostAndPort().toLatin1() + ' '));
    config.close();

    // In a process group of its own, so that the blocks' commands, which it starts and does
    // not stop, go with it.
    QProcess bar;
    // Runs in the child before i3blocks starts and makes its process ID the ID of a new group,
    // which is what lets the guard below signal the whole group with a negative number.
    bar.setChildProcessModifier([] { setpgid(0, 0); });
    bar.start(i3blocks, {QStringLiteral("-c"), config.fileName()});
    QVERIFY(bar.waitForStarted());
    // A failed check returns from the test at once, so stopping the bar is left to a guard that
    // runs on each way out.
    const auto stopBar = qScopeGuard([&bar] {
      ::kill(-pid_t(bar.processId()), SIGKILL);
      bar.waitForFinished();
    });
    QByteArray shown;
    const QByteArray expected = failing ? "HTTP/1.1 503 Busy." : "USD 30,5  EUR 30,5";
    // i3blocks writes a new line with all blocks whenever one of them changes, so the last line is
    // what the bar shows now. It may have come only in part, in which case the condition is tried
    // again.
    const auto last = [&shown] { return shown.trimmed().split('\n').last(); };
    QVERIFY2(WaitUntil(
                 [&] {
                   shown += bar.readAllStandardOutput();
                   // The text must be there twice in the same line, once for each block. A count
                   // over the whole output could be reached by one block that was written twice.
                   return last().count("\"full_text\":\"" + expected + '"') == 2;
                 },
                 15'000),
             shown.right(600).constData());
    // The error must stand out in the bar and the quotes must not, so the flag is compared in both
    // directions.
    QCOMPARE(last().contains("\"urgent\":true"), failing);
  }

  void aPageWithoutItsQuoteIsAnErrorInScripts_data() {
    QTest::addColumn<QByteArray>("usdPage");
    QTest::addColumn<QByteArray>("eurPage");
    QTest::addColumn<QByteArray>("message");
    const QByteArray good = QuotePage("33,1");
    QTest::newRow("dollar page, no start marker")
        << QByteArray("<html>maintenance</html>") << good
        << QByteArray("the dollar page has no quote: the start marker is missing.");
    QTest::newRow("dollar page, no end marker")
        << QByteArray("<span class=\"b-quote__sgn\"></span>30,5") << good
        << QByteArray("the dollar page has no quote: the end marker is missing.");
    // An empty page lacks both markers, and the one that is looked for first is reported. The good
    // dollar page before it shows that the message names the right page.
    QTest::newRow("euro page, no start marker")
        << good << QByteArray()
        << QByteArray("the euro page has no quote: the start marker is missing.");
  }

  void aPageWithoutItsQuoteIsAnErrorInScripts() {
    QFETCH(QByteArray, usdPage);
    QFETCH(QByteArray, eurPage);
    QFETCH(QByteArray, message);
    // A fresh peer for each format, because the first run uses up both replies.
    for (const char *format : {"plain", "json"}) {
      ScriptedPeer peer;
      peer.Enqueue(PeerReply::Page(usdPage));
      peer.Enqueue(PeerReply::Page(eurPage));
      const Run print =
          run(QStringLiteral(QUOTES_BINARY),
              {QStringLiteral("--print"), QStringLiteral("--format"), QString::fromLatin1(format),
               QStringLiteral("--host"), peer.HostAndPort()});
      QCOMPARE(print.exitCode, 1);
      if (QByteArray(format) == "plain") {
        QCOMPARE(print.out, QByteArray());
        // The download itself went well, so the message must say what is wrong with the page. In
        // plain format it goes to stderr, and in JSON the same words are the value of error.
        QCOMPARE(print.err, "quotes: " + message + '\n');
      } else {
        QCOMPARE(recordOf(print.out).value(u"error").toString(), QString::fromLatin1(message));
      }
    }
  }

  // ok, then stale while the portal fails, then ok again.
  void aWatchKeepsTheLastGoodQuotesMarkedStale() {
    ScriptedPeer peer;
    peer.Enqueue(PeerReply::Page(QuotePage("30,5")));
    peer.Enqueue(PeerReply::Page(QuotePage("33,1")));
    // One reply is enough for the failed refresh, which ends at the dollar page. A second one here
    // would shift the replies after it and spoil the third record.
    peer.Enqueue(PeerReply::Status("HTTP/1.1 500 Oops"));
    peer.Enqueue(PeerReply::Page(QuotePage("30,6")));
    peer.Enqueue(PeerReply::Page(QuotePage("33,2")));
    Watch watch({QStringLiteral("--print"), QStringLiteral("--format"), QStringLiteral("waybar"),
                 QStringLiteral("--watch"), QStringLiteral("1"), QStringLiteral("--host"),
                 peer.HostAndPort()});
    QStringList classes;
    QStringList texts;
    for (int i = 0; i < 3; ++i) {
      const QJsonObject record = recordOf(watch.NextLine());
      classes << record.value(u"class").toString();
      texts << record.value(u"text").toString();
    }
    QCOMPARE(classes,
             (QStringList{QStringLiteral("ok"), QStringLiteral("stale"), QStringLiteral("ok")}));
    // These are the quotes of the first refresh, kept through the failure and marked in the text
    // as well, for bars that do not style by class.
    QCOMPARE(texts[1], QStringLiteral("USD 30,5  EUR 33,1 (stale)"));
    QCOMPARE(texts[2], QStringLiteral("USD 30,6  EUR 33,2"));
    QCOMPARE(watch.Terminate(), 0);
  }

  // A portal that asks to be left alone is: the next request waits as long as it said, where
  // without it the next would come after the 1 s interval.
  void aWatchHoldsToRetryAfter_data() {
    QTest::addColumn<QByteArray>("retryAfter");
    QTest::newRow("seconds") << QByteArray("3");
    QTest::newRow("a date") << QByteArray(); // four seconds from the start of the test
  }

  void aWatchHoldsToRetryAfter() {
    QFETCH(QByteArray, retryAfter);
    // The date is worked out here and not in the data function, because Qt collects all rows
    // before it runs the first, and the row before this one would use up the time. The C locale
    // gives the English day and month names that an HTTP date requires.
    if (retryAfter.isEmpty())
      retryAfter = QLocale::c()
                       .toString(QDateTime::currentDateTimeUtc().addSecs(4),
                                 QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"))
                       .toLatin1();
    ScriptedPeer peer;
    peer.Enqueue(PeerReply::Page(QuotePage("30,5")));
    peer.Enqueue(PeerReply::Page(QuotePage("33,1")));
    peer.Enqueue(PeerReply::Status("HTTP/1.1 503 Busy", "Retry-After: " + retryAfter + "\r\n"));
    peer.Enqueue(PeerReply::Page(QuotePage("30,6")));
    peer.Enqueue(PeerReply::Page(QuotePage("33,2")));
    Watch watch({QStringLiteral("--print"), QStringLiteral("--format"), QStringLiteral("json"),
                 QStringLiteral("--watch"), QStringLiteral("1"), QStringLiteral("--host"),
                 peer.HostAndPort()});
    QVERIFY(recordOf(watch.NextLine()).contains(u"usd"));
    // The error record is marked stale because the first refresh left quotes to keep. Once it has
    // been read, the pause under test has begun.
    QVERIFY(recordOf(watch.NextLine()).value(u"stale").toBool());
    QElapsedTimer sinceTheError;
    sinceTheError.start();
    // Requests one and two brought the quotes and the third met the 503, so the fourth is the
    // first one after the pause.
    QVERIFY(WaitUntil([&] { return peer.Requests().size() >= 4; }, 10'000));
    // Two seconds lie between the 1 s interval, which would apply without the header, and the 3 s
    // asked for, so a slow machine does not blur the two.
    QVERIFY2(sinceTheError.elapsed() >= 2000, qPrintable(QString::number(sinceTheError.elapsed())));
    QVERIFY(recordOf(watch.NextLine()).contains(u"usd"));
    QCOMPARE(watch.Terminate(), 0);
  }

  // A portal that keeps failing is asked less and less often.
  void aWatchBacksOffFromAFailingPortal() {
    ScriptedPeer peer;
    peer.Enqueue(PeerReply::Page(QuotePage("30,5")));
    peer.Enqueue(PeerReply::Page(QuotePage("33,1")));
    for (int i = 0; i < 4; ++i)
      peer.Enqueue(PeerReply::Status("HTTP/1.1 500 Oops"));
    Watch watch({QStringLiteral("--print"), QStringLiteral("--format"), QStringLiteral("json"),
                 QStringLiteral("--watch"), QStringLiteral("1"), QStringLiteral("--host"),
                 peer.HostAndPort()});
    QElapsedTimer clock;
    clock.start();
    QList<qint64> errorsAt;
    // The first record has the quotes and the next four are errors. Each error is timed when its
    // line is read.
    for (int i = 0; i < 5; ++i) {
      const QJsonObject record = recordOf(watch.NextLine(15'000));
      if (i > 0) {
        QVERIFY2(record.contains(u"error"), qPrintable(QString::number(i)));
        errorsAt << clock.elapsed();
      }
    }
    // Waits of about 1, 2 and 4 s between the four errors, each within a tenth or so.
    const qint64 first = errorsAt[1] - errorsAt[0];
    const qint64 second = errorsAt[2] - errorsAt[1];
    const qint64 third = errorsAt[3] - errorsAt[2];
    // Doubling gives a ratio of 2. With a tenth of drift against it, 1.8 s after 1.1 s is still
    // above 1.6, so asking for 1.5 leaves some room, while a constant wait would give about 1.
    QVERIFY2(second > first * 3 / 2 && third > second * 3 / 2 && third < 6000,
             qPrintable(QStringLiteral("%1 %2 %3").arg(first).arg(second).arg(third)));
    // The portal is back: the next good record comes within one capped wait (10 s).
    peer.Enqueue(PeerReply::Page(QuotePage("30,6")));
    peer.Enqueue(PeerReply::Page(QuotePage("33,2")));
    // Doubling once more makes the wait after the fourth error about 8 s, which is why this line
    // gets more than the usual 10 s.
    QVERIFY(recordOf(watch.NextLine(12'000)).contains(u"usd"));
    QCOMPARE(watch.Terminate(), 0);
  }

  void sigusr1RefreshesAtOnce() {
    ScriptedPeer peer;
    for (int i = 0; i < 2; ++i) {
      peer.Enqueue(PeerReply::Page(QuotePage("30,5")));
      peer.Enqueue(PeerReply::Page(QuotePage("33,1")));
    }
    // With 600 s between refreshes a second line within NextLine()'s 10 s can come only from the
    // signal.
    Watch watch({QStringLiteral("--print"), QStringLiteral("--format"), QStringLiteral("line"),
                 QStringLiteral("--watch"), QStringLiteral("600"), QStringLiteral("--host"),
                 peer.HostAndPort()});
    QCOMPARE(watch.NextLine(), QByteArray("USD 30,5  EUR 33,1"));
    // Sent only after the first line has come, when the program is known to be running and past
    // its first refresh.
    watch.Signal(SIGUSR1);
    QCOMPARE(watch.NextLine(), QByteArray("USD 30,5  EUR 33,1"));
    QCOMPARE(watch.Terminate(), 0);
  }

  // A bar that stopped reading: the watch's stdout is a pipe left full, and SIGTERM still ends
  // it, with exit code 0.
  void sigtermEndsAWatchWhoseStdoutIsFull() {
    ScriptedPeer peer;
    // A Linux pipe holds 64 KiB by default, so a quote of 256 KiB cannot be written in one go
    // while nobody reads.
    const QByteArray big(256 * 1024, 'x');
    for (int i = 0; i < 8; ++i) {
      peer.Enqueue(PeerReply::Page(QuotePage(big)));
      peer.Enqueue(PeerReply::Page(QuotePage(big)));
    }
    int full[2];
    QVERIFY(pipe(full) == 0);
    QProcess watch;
    // Runs in the child after QProcess has set up its channels, so the test's own pipe takes the
    // place of stdout. With QProcess's pipe the test would drain the output and it would never
    // fill up.
    watch.setChildProcessModifier([&full] { dup2(full[1], STDOUT_FILENO); });
    watch.start(QStringLiteral(QUOTES_BINARY),
                {QStringLiteral("--print"), QStringLiteral("--watch"), QStringLiteral("1"),
                 QStringLiteral("--host"), peer.HostAndPort()});
    QVERIFY(watch.waitForStarted());
    // The parent gives up its copy of the write end and keeps the read end open without reading.
    // Closing that one too would make the write fail at once, which is another case than a full
    // pipe.
    close(full[1]);
    // The first record alone is larger than the pipe holds.
    QVERIFY(WaitUntil([&] { return peer.Requests().size() >= 2; }));
    // The second request has arrived, but its reply has still to be read and the record written.
    // The pause lets the program get as far as the blocked write before it is told to end.
    QTest::qWait(500);
    watch.terminate();
    QVERIFY(WaitUntil([&] { return watch.state() == QProcess::NotRunning; }, 10'000));
    // Closed only after the program has ended, so that the pipe stayed full throughout and SIGTERM
    // alone can have ended it.
    close(full[0]);
    QCOMPARE(watch.exitStatus(), QProcess::NormalExit);
    QCOMPARE(watch.exitCode(), 0);
  }

  void anI3blocksErrorExitsWith33() {
    const Run print =
        run(QStringLiteral(QUOTES_BINARY),
            {QStringLiteral("--print"), QStringLiteral("--format"), QStringLiteral("i3blocks"),
             QStringLiteral("--host"), RefusedHostAndPort()});
    // i3blocks takes 33 as the sign to mark a block urgent and still shows its output, where
    // another nonzero code would count as a failed command.
    QCOMPARE(print.exitCode, 33);
    // The i3blocks format is read by position: full text, short text and colour, each on a line of
    // its own.
    QCOMPARE(print.out.count('\n'), 3);
    QVERIFY2(print.out.contains("connect"), print.out.constData());
  }

  void formatAndWatchAreChecked_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("--watch without --print")
        << QStringList{QStringLiteral("--watch"), QStringLiteral("5")};
    QTest::newRow("--format without --print") << QStringList{QStringLiteral("--format=json")};
    QTest::newRow("--watch 0") << QStringList{QStringLiteral("--print"), QStringLiteral("--watch"),
                                              QStringLiteral("0")};
    QTest::newRow("--watch soon") << QStringList{QStringLiteral("--print"),
                                                 QStringLiteral("--watch"), QStringLiteral("soon")};
    QTest::newRow("--format xml") << QStringList{QStringLiteral("--print"),
                                                 QStringLiteral("--format"), QStringLiteral("xml")};
  }

  void formatAndWatchAreChecked() {
    QFETCH(QStringList, arguments);
    const Run refused = run(QStringLiteral(QUOTES_BINARY), arguments);
    // These are mistakes in the command line, so the code is 2 and nothing is printed to stdout.
    // The message starts with the option concerned.
    QCOMPARE(refused.exitCode, 2);
    QVERIFY2(refused.err.startsWith("quotes: --"), refused.err.constData());
    QCOMPARE(refused.out, QByteArray());
  }

  void printReportsARefusedConnection() {
    const Run print =
        run(QStringLiteral(QUOTES_BINARY),
            {QStringLiteral("--print"), QStringLiteral("--host"), RefusedHostAndPort()});
    QCOMPARE(print.exitCode, 1);
    QCOMPARE(print.out, QByteArray());
    QVERIFY2(print.err.contains("connect"), print.err.constData());
  }

  // host= in $XDG_CONFIG_HOME/quotes/quotes.conf names the portal; --host overrides it.
  void theSettingsFileNamesThePortal_data() {
    QTest::addColumn<bool>("fromSettings");
    QTest::addColumn<bool>("withHostOption");
    QTest::newRow("settings file") << true << false;
    QTest::newRow("--host over the settings file") << false << true;
  }

  void theSettingsFileNamesThePortal() {
    QFETCH(bool, fromSettings);
    QFETCH(bool, withHostOption);
    ScriptedPeer peer;
    peer.Enqueue(PeerReply::Page(QuotePage("30,5")));
    peer.Enqueue(PeerReply::Page(QuotePage("33,1")));
    QTemporaryDir config;
    // The row that uses --host gets an address in the file that refuses connections, so the quotes
    // can arrive only if the option wins over the file.
    const QProcessEnvironment environment = withSettingsLine(
        config, "host=" + (fromSettings ? peer.HostAndPort() : RefusedHostAndPort()).toLatin1());
    QStringList arguments = {QStringLiteral("--print")};
    if (withHostOption)
      arguments << QStringLiteral("--host") << peer.HostAndPort();
    const Run print = run(QStringLiteral(QUOTES_BINARY), arguments, environment);
    QCOMPARE(print.err, QByteArray());
    QCOMPARE(print.out, QByteArray("USD: 30,5\nEUR: 33,1\n"));
  }

  void aBadHostInTheSettingsFileIsRefused() {
    QTemporaryDir config;
    const Run print = run(QStringLiteral(QUOTES_BINARY), {QStringLiteral("--print")},
                          withSettingsLine(config, "host=http://x/"));
    QCOMPARE(print.exitCode, 2);
    // The value did not come from the command line, so the message must name the file for the user
    // to know where to look.
    QVERIFY2(print.err.startsWith("quotes: ") &&
                 print.err.contains(config.filePath(QStringLiteral("quotes/quotes.conf")).toUtf8()),
             print.err.constData());
  }

  // What stands where the settings file should be: nothing of it may hang the program or send
  // it elsewhere in silence.
  void aSettingsFileThatCannotBeUsedIsRefused_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("why");
    // Opening a FIFO for reading blocks until someone writes to it, so a program that simply
    // opened its settings file would hang here.
    QTest::newRow("a FIFO") << "fifo" << QByteArray("not a regular file");
    QTest::newRow("a symlink loop") << "loop" << QByteArray("Too many levels of symbolic links");
    QTest::newRow("a directory") << "directory" << QByteArray("not a regular file");
    QTest::newRow("too large") << "large" << QByteArray("larger than 65536 bytes");
    // The value is described by its length instead of being quoted, which keeps the message
    // readable.
    QTest::newRow("a huge bad value") << "huge value" << QByteArray("(60000 characters)");
  }

  void aSettingsFileThatCannotBeUsedIsRefused() {
    QFETCH(QString, kind);
    QFETCH(QByteArray, why);
    QTemporaryDir config;
    // The file is written and removed again for the sake of what comes with it: the quotes
    // directory and the environment that points to it.
    QProcessEnvironment environment = withSettingsLine(config, "host=127.0.0.1:1");
    const QString file = config.filePath(QStringLiteral("quotes/quotes.conf"));
    QFile::remove(file);
    if (kind == u"fifo") {
      QVERIFY(mkfifo(QFile::encodeName(file).constData(), 0600) == 0);
    } else if (kind == u"loop") {
      // The link points to itself, so following it runs into the system's limit on symbolic links.
      QVERIFY(QFile::link(file, file));
    } else if (kind == u"directory") {
      QVERIFY(QDir().mkpath(file));
    } else {
      QFile big(file);
      QVERIFY(big.open(QIODevice::WriteOnly));
      // 70,000 bytes are over the limit of 65,536. The other file stays below it with 60,005 and a
      // line feed less, so its value is judged: the space at position 500 makes it no host, and
      // replacing one character keeps the length at 60,000.
      big.write(kind == u"large" ? QByteArray(70'000, '#')
                                 : "host=" + QByteArray(60'000, 'x').replace(500, 1, " "));
    }
    const Run print = run(QStringLiteral(QUOTES_BINARY), {QStringLiteral("--print")}, environment);
    QCOMPARE(print.exitCode, 2);
    // The size check covers both large files: neither their content nor the long value may be
    // poured out into the message.
    QVERIFY2(print.err.startsWith("quotes: ") && print.err.contains(file.toUtf8()) &&
                 print.err.contains(why) && print.err.size() < 1000,
             print.err.left(300).constData());
    QCOMPARE(print.out, QByteArray());
  }

  void aSettingsFileWarnsOfWhatItDoesNotKnow() {
    ScriptedPeer peer;
    peer.Enqueue(PeerReply::Page(QuotePage("30,5")));
    peer.Enqueue(PeerReply::Page(QuotePage("33,1")));
    QTemporaryDir config;
    const QProcessEnvironment environment = withSettingsLine(
        config, "host=127.0.0.1:1\nhots=a\nHost=b\nhots=again\nhost=" +
                    peer.HostAndPort().toLatin1() + "\n[other]\nhost=127.0.0.1:1\n");
    const Run print = run(QStringLiteral(QUOTES_BINARY), {QStringLiteral("--print")}, environment);
    QCOMPARE(print.out, QByteArray("USD: 30,5\nEUR: 33,1\n"));
    const QByteArray file = config.filePath(QStringLiteral("quotes/quotes.conf")).toUtf8();
    const QList<QByteArray> lines = print.err.trimmed().split('\n');
    QCOMPARE(lines.size(), 4); // hots once, Host, the second host=, host= under [other]
    QVERIFY2(lines[0].startsWith("quotes: " + file + ":2: ") && lines[0].contains("\"hots\""),
             print.err.constData());
    QVERIFY(lines[1].startsWith("quotes: " + file + ":3: ") && lines[1].contains("\"Host\""));
    QVERIFY(lines[2].startsWith("quotes: " + file + ":5: ") && lines[2].contains("again"));
    QVERIFY(lines[3].startsWith("quotes: " + file + ":7: ") && lines[3].contains("[other]"));
  }

  // The XDG base directory specification: a relative XDG_CONFIG_HOME is ignored, so that the
  // directory a program starts in cannot pick its portal.
  void aRelativeConfigHomeIsIgnored() {
    ScriptedPeer peer;
    QTemporaryDir workingDirectory;
    QTemporaryDir home;
    QDir(workingDirectory.path()).mkpath(QStringLiteral("relative/quotes"));
    QFile file(workingDirectory.filePath(QStringLiteral("relative/quotes/quotes.conf")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // If the relative path were followed, the program would find a settings file in which nothing
    // is wrong, and would name it in its help.
    file.write("host=" + peer.HostAndPort().toLatin1() + '\n');
    file.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral("relative"));
    // An empty home of its own makes the expected fallback path known and keeps the user's real
    // settings out.
    environment.insert(QStringLiteral("HOME"), home.path());
    QProcess print;
    print.setProcessEnvironment(environment);
    print.setWorkingDirectory(workingDirectory.path());
    print.start(QStringLiteral(QUOTES_BINARY),
                {QStringLiteral("--print"), QStringLiteral("--help")});
    QVERIFY(print.waitForFinished(10'000));
    // The help names the file it would read: under HOME, not the working directory.
    QVERIFY2(print.readAllStandardOutput().contains(
                 (home.path() + QStringLiteral("/.config/quotes/quotes.conf")).toUtf8()),
             "the relative XDG_CONFIG_HOME was used");
    // With --help the program only prints, even next to --print, so no request may have gone out.
    QCOMPARE(peer.Requests().size(), 0);
  }

  // Descriptors closed at start: curl's socket pair must not take stdout, and quotes written
  // to a stdout that was closed are an error.
  void closedStandardDescriptorsAtStartFailTheWrite_data() {
    QTest::addColumn<QString>("closing");
    // A new descriptor gets the lowest free number. With 0 and 1 closed at the start, a socket
    // pair could become 0 and 1, and quotes written to stdout would go into it unnoticed.
    QTest::newRow("stdin and stdout") << QStringLiteral("<&- >&-");
    QTest::newRow("stdin, stdout and stderr") << QStringLiteral("<&- >&- 2>&-");
  }

  void closedStandardDescriptorsAtStartFailTheWrite() {
    QFETCH(QString, closing);
    ScriptedPeer peer;
    peer.Enqueue(PeerReply::Page(QuotePage("30,5")));
    peer.Enqueue(PeerReply::Page(QuotePage("33,1")));
    const Run print = run(QStringLiteral("/bin/sh"),
                          {QStringLiteral("-c"),
                           QStringLiteral("exec %1 --print --host %2 %3")
                               .arg(QStringLiteral(QUOTES_BINARY), peer.HostAndPort(), closing)});
    QCOMPARE(print.exitCode, 1);
    // With stderr closed as well there is nowhere to put the message, and the exit code is all
    // that can be checked.
    if (!closing.contains(u"2>&-"))
      QCOMPARE(print.err,
               QByteArray("quotes: cannot write the quotes: standard output is closed.\n"));
  }

  void qtsOwnOptionsAreTaken() {
    // -style and -reverse are options of Qt's own. They must be accepted beside the program's, and
    // --help-all must list both kinds.
    const Run help = run(QStringLiteral(QUOTES_BINARY),
                         {QStringLiteral("-style"), QStringLiteral("fusion"),
                          QStringLiteral("-reverse"), QStringLiteral("--help-all")});
    QCOMPARE(help.exitCode, 0);
    QVERIFY2(help.out.contains("--platform") && help.out.contains("--host"), help.out.constData());
  }

  void helpVersionAndPrintNeedNoDisplay() {
    const QProcessEnvironment environment = withoutDisplay();
    const Run helpAll =
        run(QStringLiteral(QUOTES_BINARY), {QStringLiteral("--help-all")}, environment);
    QCOMPARE(helpAll.exitCode, 0);
    // The list must include Qt's GUI options although no GUI can be started here, so the help
    // cannot depend on a window system being present.
    QVERIFY2(helpAll.out.contains("--platform <") && helpAll.out.contains("--style <"),
             helpAll.out.constData());
    const Run help = run(QStringLiteral(QUOTES_BINARY), {QStringLiteral("--help")}, environment);
    QCOMPARE(help.exitCode, 0);
    QVERIFY(help.out.contains("--help-all"));
    const Run version =
        run(QStringLiteral(QUOTES_BINARY), {QStringLiteral("--version")}, environment);
    QCOMPARE(version.exitCode, 0);
    QVERIFY(version.out.startsWith("quotes "));
  }

  // One parse of the command line: Qt's options and single-dash forms of ours are taken in
  // both modes, and --print never needs a display.
  void oneParseTakesEveryFormOfTheOptions_data() {
    QTest::addColumn<QStringList>("arguments");
    // Each row ends in the host option without its value, because the peer's address is known only
    // when the test runs and is appended there.
    QTest::newRow("-print") << QStringList{QStringLiteral("-print"), QStringLiteral("-host")};
    QTest::newRow("-platform offscreen --print")
        << QStringList{QStringLiteral("-platform"), QStringLiteral("offscreen"),
                       QStringLiteral("--print"), QStringLiteral("--host")};
    QTest::newRow("--style=fusion -reverse --print")
        << QStringList{QStringLiteral("--style=fusion"), QStringLiteral("-reverse"),
                       QStringLiteral("--print"), QStringLiteral("--host")};
  }

  void oneParseTakesEveryFormOfTheOptions() {
    QFETCH(QStringList, arguments);
    ScriptedPeer peer;
    peer.Enqueue(PeerReply::Page(QuotePage("30,5")));
    peer.Enqueue(PeerReply::Page(QuotePage("33,1")));
    const Run print =
        run(QStringLiteral(QUOTES_BINARY), arguments << peer.HostAndPort(), withoutDisplay());
    // An empty stderr shows that the GUI options were taken in silence, without a word about the
    // display that is missing.
    QCOMPARE(print.err, QByteArray());
    QCOMPARE(print.exitCode, 0);
    QCOMPARE(print.out, QByteArray("USD: 30,5\nEUR: 33,1\n"));
  }

  void theWindowWithoutADisplaySaysSo() {
    // Without arguments the program opens its window. It must fail with one line that points to
    // --print, and not with an abort inside Qt.
    const Run window = run(QStringLiteral(QUOTES_BINARY), {}, withoutDisplay());
    QCOMPARE(window.exitCode, 1);
    QVERIFY2(window.err.startsWith("quotes: there is no display") &&
                 window.err.contains("--print") && window.err.count('\n') == 1,
             window.err.constData());
    QCOMPARE(window.out, QByteArray());
  }

  // Qt's own warnings come through the program's one stderr writer.
  void everyLineOnStderrStartsWithTheProgramsName() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR")); // Qt warns of it
    QProcess window;
    window.setProcessEnvironment(environment);
    window.start(QStringLiteral(QUOTES_BINARY),
                 {QStringLiteral("-platform"), QStringLiteral("offscreen"),
                  QStringLiteral("--host"), RefusedHostAndPort()});
    QVERIFY(window.waitForStarted());
    // canReadLine() looks at the current read channel, which is stdout unless it is changed.
    // Without this the wait below would see no warning.
    window.setReadChannel(QProcess::StandardError);
    QVERIFY(WaitUntil([&] { return window.canReadLine(); }, 10'000));
    // The window would go on running, so it is stopped once the first line is there. What was read
    // up to then is checked.
    window.kill();
    window.waitForFinished();
    const QByteArray err = window.readAllStandardError();
    QVERIFY2(err.contains("XDG_RUNTIME_DIR"), err.constData());
    // Splitting at line feeds leaves an empty piece after the last one, which is why empty lines
    // are let through.
    for (const QByteArray &line : err.split('\n'))
      QVERIFY2(line.isEmpty() || line.startsWith("quotes: "), line.constData());
  }

  // A --print run, once or watching, maps no GUI library: read from the process while the
  // portal holds its reply.
  void printMapsNoGuiLibrary_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("once") << QStringList{QStringLiteral("--print")};
    QTest::newRow("watch, json") << QStringList{QStringLiteral("--print"),
                                                QStringLiteral("--format"), QStringLiteral("json"),
                                                QStringLiteral("--watch"), QStringLiteral("60")};
  }

  void printMapsNoGuiLibrary() {
    QFETCH(QStringList, arguments);
    ScriptedPeer peer;
    peer.Enqueue({.silent = true});
    QProcess print;
    print.start(QStringLiteral(QUOTES_BINARY),
                arguments << QStringLiteral("--host") << peer.HostAndPort());
    QVERIFY(print.waitForStarted());
    // Once the request has arrived the program has loaded what it needs for the network and waits
    // for a reply, so the list of libraries is taken in the middle of a run.
    QVERIFY(WaitUntil([&] { return peer.Requests().size() == 1; }));
    QFile maps(QStringLiteral("/proc/%1/maps").arg(print.processId()));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    // Read before the kill, as the entry under /proc goes away with the process.
    const QByteArray mapped = maps.readAll();
    print.kill();
    print.waitForFinished();
    // Guards the checks below: a list that was empty, or that named libraries in another way,
    // would satisfy them all without proving anything.
    QVERIFY(mapped.contains("libQt6Network"));
    for (const char *library :
         {"libQt6Gui", "libQt6Widgets", "libQt6DBus", "libX11", "libxcb", "libGL", "libEGL",
          "libfontconfig", "libfreetype", "libharfbuzz", "quotes-window"})
      QVERIFY2(!mapped.contains(library), library);
  }

  void theProgramRefusesAHostThatIsNoHost_data() {
    QTest::addColumn<QString>("host");
    QTest::newRow("another scheme") << "ftp://x";
    QTest::newRow("a path after https://") << "https://x/";
    QTest::newRow("path") << "x/y";
    QTest::newRow("space") << "a b";
    // Ports end at 65535, so this one is made of digits and still no port.
    QTest::newRow("port out of range") << "x:99999";
    // The host goes into the Host header of a request, where a line break would start a header of
    // its own.
    QTest::newRow("CR LF") << "x\r\nInjected: 1";
  }

  void theProgramRefusesAHostThatIsNoHost() {
    QFETCH(QString, host);
    // No --print here, so this is the path to the window, and the bad value must end it with code
    // 2 instead of opening one.
    const Run refused = run(QStringLiteral(QUOTES_BINARY), {QStringLiteral("--host"), host});
    QCOMPARE(refused.exitCode, 2);
    // Qt may warn before it; our own message is one line of its own.
    QVERIFY2(refused.err.contains("\nquotes: \"") || refused.err.startsWith("quotes: \""),
             refused.err.constData());
    QVERIFY(refused.err.contains("for --host\n"));
    QCOMPARE(refused.out, QByteArray());
  }
};

// This main makes a QCoreApplication, so the tests themselves need no display. The moc file is
// included below because the class with Q_OBJECT is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
