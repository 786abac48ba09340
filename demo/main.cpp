#include "QuotesPortal.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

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
  parser.addOption(portOption);
  parser.process(application);

  bool isNumber = false;
  const uint port = parser.value(portOption).toUInt(&isNumber);
  if (!isNumber || port > 65535) {
    std::fprintf(stderr, "quotes-demo-portal: --port takes a number from 0 to 65535\n");
    return 2;
  }
  QuotesPortal portal;
  const quint16 listening = portal.Listen(quint16(port));
  if (!listening) {
    std::fprintf(stderr, "quotes-demo-portal: cannot listen on 127.0.0.1:%u\n", port);
    return 1;
  }
  std::printf("127.0.0.1:%u\n", listening);
  std::fflush(stdout);
  return application.exec();
}
