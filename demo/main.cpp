#include "QuotesPortal.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSslCertificate>
#include <QSslKey>

#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[]) {
  QCoreApplication application(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("quotes-demo-portal"));

  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("A demo quotes portal on 127.0.0.1. Its first line of output is the "
                     "HOST:PORT it listens on, for quotes --host."));
  parser.addHelpOption();
  const QCommandLineOption portOption(
      QStringLiteral("port"), QStringLiteral("The port to listen on (default: a free one)."),
      QStringLiteral("port"), QStringLiteral("0"));
  const QCommandLineOption headTimeoutOption(
      QStringLiteral("head-timeout"),
      QStringLiteral("Seconds a client has to send a whole request head (default: 10)."),
      QStringLiteral("seconds"), QStringLiteral("10"));
  const QCommandLineOption idleTimeoutOption(
      QStringLiteral("idle-timeout"),
      QStringLiteral("Seconds a connection may stay idle between requests (default: 30)."),
      QStringLiteral("seconds"), QStringLiteral("30"));
  const QCommandLineOption tlsCertOption(
      QStringLiteral("tls-cert"),
      QStringLiteral("Serve HTTPS with this PEM certificate (chain), with --tls-key."),
      QStringLiteral("file"));
  const QCommandLineOption tlsKeyOption(QStringLiteral("tls-key"),
                                        QStringLiteral("The PEM private key of --tls-cert."),
                                        QStringLiteral("file"));
  parser.addOptions(
      {portOption, headTimeoutOption, idleTimeoutOption, tlsCertOption, tlsKeyOption});
  parser.process(application);

  bool isNumber = false;
  const uint port = parser.value(portOption).toUInt(&isNumber);
  if (!isNumber || port > 65535) {
    std::fprintf(stderr, "quotes-demo-portal: --port takes a number from 0 to 65535\n");
    return 2;
  }
  const auto seconds = [&parser](const QCommandLineOption &option) {
    bool isNumber = false;
    const double value = parser.value(option).toDouble(&isNumber);
    if (!isNumber || value <= 0 || value > 86400) {
      std::fprintf(stderr, "quotes-demo-portal: --%s takes a number of seconds above 0\n",
                   qPrintable(option.names().first()));
      std::exit(2);
    }
    return std::chrono::milliseconds(qint64(value * 1000));
  };
  std::optional<QSslConfiguration> tls;
  if (parser.isSet(tlsCertOption) || parser.isSet(tlsKeyOption)) {
    const auto fail = [](const char *why) {
      std::fprintf(stderr, "quotes-demo-portal: %s\n", why);
      std::exit(2);
    };
    QFile certificateFile(parser.value(tlsCertOption));
    QFile keyFile(parser.value(tlsKeyOption));
    if (!parser.isSet(tlsCertOption) || !parser.isSet(tlsKeyOption))
      fail("--tls-cert and --tls-key go together");
    if (!certificateFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
      fail("cannot read --tls-cert or --tls-key");
    const QList<QSslCertificate> chain = QSslCertificate::fromDevice(&certificateFile);
    const QByteArray keyPem = keyFile.readAll();
    QSslKey key(keyPem, QSsl::Rsa);
    if (key.isNull())
      key = QSslKey(keyPem, QSsl::Ec);
    if (chain.isEmpty() || key.isNull())
      fail("--tls-cert or --tls-key holds no PEM certificate or key");
    tls = QSslConfiguration::defaultConfiguration();
    tls->setLocalCertificateChain(chain);
    tls->setPrivateKey(key);
    tls->setPeerVerifyMode(QSslSocket::VerifyNone); // clients are not asked for certificates
  }
  QuotesPortal portal(seconds(headTimeoutOption), seconds(idleTimeoutOption), tls);
  const quint16 listening = portal.Listen(quint16(port));
  if (!listening) {
    std::fprintf(stderr, "quotes-demo-portal: cannot listen on 127.0.0.1:%u\n", port);
    return 1;
  }
  // What quotes --host takes.
  std::printf("%s127.0.0.1:%u\n", tls ? "https://" : "", listening);
  std::fflush(stdout);
  return application.exec();
}
