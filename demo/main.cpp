#include "QuotesPortal.h"

#include <QCommandLineParser>
#include <QCoreApplication>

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
  parser.addOptions({portOption, headTimeoutOption, idleTimeoutOption});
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
  QuotesPortal portal(seconds(headTimeoutOption), seconds(idleTimeoutOption));
  const quint16 listening = portal.Listen(quint16(port));
  if (!listening) {
    std::fprintf(stderr, "quotes-demo-portal: cannot listen on 127.0.0.1:%u\n", port);
    return 1;
  }
  std::printf("127.0.0.1:%u\n", listening);
  std::fflush(stdout);
  return application.exec();
}
