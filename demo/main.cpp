/*
 * Turns command-line options into a running local portal and reports its address on stdout.
 * Options are read and checked first, with exit code 2 for a bad one; then the TLS files, when
 * given, become a configuration, and the server is built and told to listen. A failure to listen
 * gives exit code 1. The address is printed before the event loop starts, so a script can read
 * that line to learn where to connect.
 */
#include "DemoPortalServer.h"
#include "Translations.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSslCertificate>
#include <QSslKey>

#include <cstdio>
#include <cstdlib>

namespace {
// Messages go to stderr in the user's language, as UTF-8.
void say(const QString &text) {
  std::fprintf(stderr, "quotes-demo-portal: %s\n", text.toUtf8().constData());
}
} // namespace

int main(int argc, char *argv[]) {
  QCoreApplication application(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("quotes-demo-portal"));
  // Must come before the translate() calls below: they look their text up at once, and the options
  // keep the resulting strings.
  Translations::InstallCatalog(QStringLiteral("quotes-demo-portal"),
                               QStringLiteral(QUOTES_DEMO_TRANSLATIONS));

  QCommandLineParser parser;
  parser.setApplicationDescription(QCoreApplication::translate(
      "DemoPortal", "A demo quotes portal on 127.0.0.1. Its first line of output "
                    "is the HOST:PORT it listens on, for quotes --host."));
  parser.addHelpOption();
  const QCommandLineOption portOption(
      QStringLiteral("port"),
      QCoreApplication::translate("DemoPortal", "The port to listen on (default: a free one)."),
      QCoreApplication::translate("DemoPortal", "port"), QStringLiteral("0"));
  const QCommandLineOption headTimeoutOption(
      QStringLiteral("head-timeout"),
      QCoreApplication::translate(
          "DemoPortal", "Seconds a client has to send a whole request head (default: 10)."),
      QCoreApplication::translate("DemoPortal", "seconds"), QStringLiteral("10"));
  const QCommandLineOption idleTimeoutOption(
      QStringLiteral("idle-timeout"),
      QCoreApplication::translate(
          "DemoPortal", "Seconds a connection may stay idle between requests (default: 30)."),
      QCoreApplication::translate("DemoPortal", "seconds"), QStringLiteral("30"));
  const QCommandLineOption tlsCertOption(
      QStringLiteral("tls-cert"),
      QCoreApplication::translate("DemoPortal",
                                  "Serve HTTPS with this PEM certificate (chain), with --tls-key."),
      QCoreApplication::translate("DemoPortal", "file"));
  const QCommandLineOption tlsKeyOption(
      QStringLiteral("tls-key"),
      QCoreApplication::translate("DemoPortal", "The PEM private key of --tls-cert."),
      QCoreApplication::translate("DemoPortal", "file"));
  parser.addOptions(
      {portOption, headTimeoutOption, idleTimeoutOption, tlsCertOption, tlsKeyOption});
  parser.process(application);

  bool isNumber = false;
  // toUInt() fails on text such as "-1" or "80a", and the upper limit keeps the later cast to
  // quint16 from wrapping: 65536 would become 0, which asks for a free port.
  const uint port = parser.value(portOption).toUInt(&isNumber);
  if (!isNumber || port > 65535) {
    say(QCoreApplication::translate("DemoPortal", "--port takes a number from 0 to 65535"));
    return 2;
  }
  // Shared by both timeouts. Fractions are allowed, up to a day: "0.5" becomes 500 ms, while "0"
  // and "86401" end the process with code 2.
  const auto seconds = [&parser](const QCommandLineOption &option) {
    bool isNumber = false;
    const double value = parser.value(option).toDouble(&isNumber);
    if (!isNumber || value <= 0 || value > 86400) {
      say(QCoreApplication::translate("DemoPortal", "--%1 takes a number of seconds above 0")
              .arg(option.names().first()));
      std::exit(2);
    }
    return std::chrono::milliseconds(qint64(value * 1000));
  };
  // Stays empty without the TLS options, which also decides the scheme printed at the end.
  std::optional<QSslConfiguration> tls;
  if (parser.isSet(tlsCertOption) || parser.isSet(tlsKeyOption)) {
    const auto fail = [](const QString &why) {
      say(why);
      std::exit(2);
    };
    QFile certificateFile(parser.value(tlsCertOption));
    QFile keyFile(parser.value(tlsKeyOption));
    // Checked before the files are opened, so that a forgotten option is reported as such and not
    // as an unreadable file.
    if (!parser.isSet(tlsCertOption) || !parser.isSet(tlsKeyOption))
      fail(QCoreApplication::translate("DemoPortal", "--tls-cert and --tls-key go together"));
    if (!certificateFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
      fail(QCoreApplication::translate("DemoPortal", "cannot read --tls-cert or --tls-key"));
    const QList<QSslCertificate> chain = QSslCertificate::fromDevice(&certificateFile);
    const QByteArray keyPem = keyFile.readAll();
    // The constructor has to be told the key's algorithm and leaves the key null when the PEM
    // doesn't fit, so RSA is tried first and EC second. Both tries use keyPem, because readAll()
    // has left the file at its end.
    QSslKey key(keyPem, QSsl::Rsa);
    if (key.isNull())
      key = QSslKey(keyPem, QSsl::Ec);
    if (chain.isEmpty() || key.isNull())
      fail(QCoreApplication::translate("DemoPortal",
                                       "--tls-cert or --tls-key holds no PEM certificate or key"));
    tls = QSslConfiguration::defaultConfiguration();
    tls->setLocalCertificateChain(chain);
    tls->setPrivateKey(key);
    tls->setPeerVerifyMode(QSslSocket::VerifyNone); // clients are not asked for certificates
  }
  DemoPortalServer portal(seconds(headTimeoutOption), seconds(idleTimeoutOption), tls);
  const quint16 listening = portal.Listen(quint16(port));
  // 0 means failure here, although 0 passed to Listen() is a valid request for a free port.
  if (!listening) {
    say(QCoreApplication::translate("DemoPortal", "cannot listen on 127.0.0.1:%1").arg(port));
    return 1;
  }
  // What quotes --host takes.
  std::printf("%s127.0.0.1:%u\n", tls ? "https://" : "", listening);
  // stdout is normally block-buffered when piped, and exec() doesn't return while the portal runs;
  // without the flush a waiting script would not see the address.
  std::fflush(stdout);
  return application.exec();
}
