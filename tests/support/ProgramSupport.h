#pragma once

// The program and its demo portal as a user or a script runs them: runs to their end, watches
// read line by line, the demo portal in a process of its own, raw requests and throwaway
// certificates.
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

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

// A program run to its end without blocking the event loop, which a test's peer may need.
struct Run {
  int exitCode = -1;
  QByteArray out;
  QByteArray err;
};
inline Run run(const QString &program, const QStringList &arguments,
               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment()) {
  QProcess process;
  process.setProcessEnvironment(environment);
  process.start(program, arguments);
  if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 60'000))
    process.kill();
  process.waitForFinished();
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          process.readAllStandardOutput(), process.readAllStandardError()};
}

// The program's environment with only the locale variables given, so that the tester's own
// locale cannot choose for it.
inline QProcessEnvironment withLocale(const QStringList &variables) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char *name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
    environment.remove(QString::fromLatin1(name));
  for (const QString &variable : variables)
    environment.insert(variable.section(u'=', 0, 0), variable.section(u'=', 1));
  return environment;
}

// Where a program's stdout leads when nobody can read what it writes.
enum class NowhereToWrite { Closed, FullDisk, ReaderGone };

// A program run to its end, as run() runs it, with its stdout closed, on /dev/full or on a pipe
// whose reader has gone; SIGPIPE as a shell leaves it (its default).
inline Run runWritingNowhere(
    NowhereToWrite nowhere, const QStringList &arguments,
    const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment()) {
  int ends[2] = {-1, -1};
  if (pipe2(ends, O_CLOEXEC) != 0)
    return {};
  close(ends[0]);
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  QProcess process;
  process.setProcessEnvironment(environment);
  process.setChildProcessModifier([nowhere, ends, full] {
    std::signal(SIGPIPE, SIG_DFL);
    if (nowhere == NowhereToWrite::Closed)
      close(STDOUT_FILENO);
    else
      dup2(nowhere == NowhereToWrite::FullDisk ? full : ends[1], STDOUT_FILENO);
  });
  process.start(QStringLiteral(QUOTES_BINARY), arguments);
  if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 60'000))
    process.kill();
  process.waitForFinished();
  close(ends[1]);
  if (full >= 0)
    close(full);
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          {},
          process.readAllStandardError()};
}

// The demo portal in a process of its own, for as long as the object lives.
class DemoPortal {
public:
  explicit DemoPortal(quint16 port = 0, const QStringList &options = {}) {
    // Its log goes to a file: a pipe that the test does not read while it waits on a socket
    // of its own would fill, and the portal would stop, blocked on its next log line.
    process.setStandardErrorFile(logDir.filePath(QStringLiteral("log")));
    process.start(QStringLiteral(QUOTES_DEMO_PORTAL_BINARY),
                  QStringList{QStringLiteral("--port"), QString::number(port)} + options);
    if (process.waitForReadyRead(30'000))
      host = QString::fromLatin1(process.readLine().trimmed());
  }
  ~DemoPortal() {
    process.kill();
    process.waitForFinished();
  }
  QString host; // HOST:PORT, from the first line of its output
  // -1 once it has ended.
  qint64 ResidentBytes() const {
    return process.state() == QProcess::Running ? ::ResidentBytes(process.processId()) : -1;
  }
  // What it has logged on stderr so far.
  QByteArray Log() const {
    QFile log(logDir.filePath(QStringLiteral("log")));
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
  }

private:
  QTemporaryDir logDir;
  QProcess process;
};

// The program's arguments for a run as a kernel without Landlock would run it.
inline QStringList withoutLandlock(const QStringList &arguments) {
  return QStringList{QStringLiteral(QUOTES_BINARY)} + arguments;
}

// Starts a program confined as it confines itself or, without Landlock, as a kernel that has
// none would run it.
inline void StartProgram(QProcess &process, const QString &program, const QStringList &arguments,
                         bool landlock) {
  if (landlock)
    process.start(program, arguments);
  else
    process.start(QStringLiteral(QUOTES_WITHOUT_LANDLOCK), QStringList{program} + arguments);
}

// The rows of a test that runs the program both ways: the column "landlock".
inline void LandlockRows() {
  QTest::addColumn<bool>("landlock");
  QTest::newRow("confined") << true;
  QTest::newRow("without Landlock") << false;
}

// A program that keeps running, read line by line as it writes; a watch alone, with a meeting
// place for watches of its own, unless it is given the one it shares. Without Landlock, it
// runs as on a kernel that has none.
class Watch {
public:
  explicit Watch(const QStringList &arguments, const QString &runtimeDir = {},
                 bool landlock = true) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                       runtimeDir.isEmpty() ? ownRuntimeDir.path() : runtimeDir);
    process.setProcessEnvironment(environment);
    StartProgram(process, QStringLiteral(QUOTES_BINARY), arguments, landlock);
  }
  ~Watch() {
    process.kill();
    process.waitForFinished();
  }
  // The next line it writes to stdout, waiting for it; empty when none came in time.
  QByteArray NextLine(int timeoutMs = 30'000) {
    WaitUntil([&] { return process.canReadLine() || process.state() == QProcess::NotRunning; },
              timeoutMs);
    return process.readLine().trimmed();
  }
  // A line it has written, if there is one; empty otherwise.
  QByteArray LineIfWritten() { return process.canReadLine() ? process.readLine().trimmed() : ""; }
  // Whether the signal was sent: not once the watch has ended.
  bool Signal(int signal) { return SignalOwnChild(process, signal); }
  // Sends SIGTERM and gives the exit code, -1 for a crash or a hang.
  int Terminate() {
    process.terminate();
    WaitUntil([&] { return process.state() == QProcess::NotRunning; }, 30'000);
    return process.state() == QProcess::NotRunning && process.exitStatus() == QProcess::NormalExit
               ? process.exitCode()
               : -1;
  }
  QByteArray Errors() { return process.readAllStandardError(); }
  qint64 Pid() const { return process.processId(); }
  bool Running() const { return process.state() == QProcess::Running; }

private:
  QTemporaryDir ownRuntimeDir;
  QProcess process;
};

inline QJsonObject recordOf(const QByteArray &line) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(line, &error);
  return error.error == QJsonParseError::NoError ? document.object() : QJsonObject();
}

// One request on a connection of its own; the raw reply, head and sized body (no body for
// HEAD).
inline QByteArray rawRequest(const QString &hostAndPort, const QByteArray &method,
                             const QByteArray &path, const QByteArray &headers = {}) {
  QTcpSocket socket;
  socket.connectToHost(hostAndPort.section(u':', 0, 0), hostAndPort.section(u':', 1).toUShort());
  if (!socket.waitForConnected(30'000))
    return {};
  socket.write(method + ' ' + path + " HTTP/1.1\r\nHost: " + hostAndPort.toLatin1() + "\r\n" +
               headers + "\r\n");
  static const QRegularExpression length(QStringLiteral("\r\nContent-Length: (\\d+)\r\n"),
                                         QRegularExpression::CaseInsensitiveOption);
  QByteArray reply;
  while (socket.waitForReadyRead(30'000)) {
    reply += socket.readAll();
    const qsizetype headEnd = reply.indexOf("\r\n\r\n");
    if (headEnd < 0)
      continue;
    const QRegularExpressionMatch match =
        length.match(QString::fromLatin1(reply.left(headEnd + 2)));
    const qint64 bodySize = method == "HEAD" ? 0 : match.captured(1).toLongLong();
    if (match.hasMatch() && reply.size() >= headEnd + 4 + bodySize)
      break;
  }
  return reply;
}

inline QByteArray rawGet(const QString &hostAndPort, const QByteArray &path,
                         const QByteArray &headers = {}) {
  return rawRequest(hostAndPort, "GET", path, headers);
}

// A throwaway CA and certificates for 127.0.0.1 and localhost, made with openssl for the run:
// no key or certificate is kept in the tree.
class TestCertificates {
public:
  TestCertificates() {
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
  bool ok = false;
  QString File(const QString &name) const { return dir.filePath(name); }
  // The TLS configuration of a server with that certificate.
  QSslConfiguration Server(const QString &name) const {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    QFile certificate(File(name + QStringLiteral(".pem")));
    QFile key(File(name + QStringLiteral(".key")));
    if (certificate.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly)) {
      tls.setLocalCertificateChain(QSslCertificate::fromDevice(&certificate));
      tls.setPrivateKey(QSslKey(&key, QSsl::Ec));
    }
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    return tls;
  }

private:
  bool openssl(const QStringList &arguments) {
    QProcess process;
    process.setWorkingDirectory(dir.path());
    process.start(QStringLiteral("openssl"), arguments);
    return process.waitForFinished(30'000) && process.exitCode() == 0;
  }
  bool makeCa(const QString &name) {
    return openssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                    QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                    QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                    QStringLiteral("-keyout"), name + QStringLiteral(".key"),
                    QStringLiteral("-out"), name + QStringLiteral(".pem"), QStringLiteral("-days"),
                    QStringLiteral("2"), QStringLiteral("-subj"),
                    QStringLiteral("/CN=quotes test ") + name});
  }
  bool makeLeaf(const QString &name, const QString &ca, const QString &names, int days) {
    QFile extensions(File(name + QStringLiteral(".ext")));
    if (!extensions.open(QIODevice::WriteOnly))
      return false;
    extensions.write("subjectAltName=" + names.toLatin1() + '\n');
    extensions.close();
    return openssl({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                    QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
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

  QTemporaryDir dir;
};

// The demo portal's options for HTTPS with the run's certificate for 127.0.0.1 and localhost.
inline QStringList TlsPortalOptions(const TestCertificates &certificates) {
  return {QStringLiteral("--tls-cert"), certificates.File(QStringLiteral("server.pem")),
          QStringLiteral("--tls-key"), certificates.File(QStringLiteral("server.key"))};
}

// The one set of certificates of the run, made when a test first needs it.
inline const TestCertificates &certificates() {
  static const TestCertificates made;
  return made;
}

// The environment of a run whose settings file, in config, holds the line.
inline QProcessEnvironment withSettingsLine(const QTemporaryDir &config, const QByteArray &line) {
  QDir(config.path()).mkpath(QStringLiteral("quotes"));
  QFile file(config.filePath(QStringLiteral("quotes/quotes.conf")));
  if (file.open(QIODevice::WriteOnly))
    file.write(line + '\n');
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
  return environment;
}

// The environment of a run on a machine with no display at all.
inline QProcessEnvironment withoutDisplay() {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char *variable : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
    environment.remove(QString::fromLatin1(variable));
  return environment;
}

// The README's i3blocks blocks, as they stand in its ini code blocks.
inline QByteArray readmeI3blocksBlocks() {
  QFile readme(QStringLiteral(QUOTES_SOURCE_DIR "/README.md"));
  if (!readme.open(QIODevice::ReadOnly))
    return {};
  QByteArray blocks;
  for (const QByteArray &block : readme.readAll().split('`'))
    if (block.startsWith("ini\n[quotes"))
      blocks += block.mid(4) + '\n';
  return blocks;
}

// The first line of the README that starts so, as it stands.
inline QByteArray readmeLine(const QByteArray &start) {
  QFile readme(QStringLiteral(QUOTES_SOURCE_DIR "/README.md"));
  if (!readme.open(QIODevice::ReadOnly))
    return {};
  for (const QByteArray &line : readme.readAll().split('\n'))
    if (line.startsWith(start))
      return line;
  return {};
}

inline const QRegularExpression
    quoteInPage(QStringLiteral(R"(<span class="b-quote__sgn"></span>(\d+,\d{4})</td>)"));
