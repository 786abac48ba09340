#include "CommandLine.h"

#include "Quotes.h"
#include "platform/ConsoleApplication.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {
// An absolute name's trailing dot is allowed, and sent as written.
bool isHostName(QString name) {
  if (name.endsWith(u'.'))
    name.chop(1);
  if (name.size() > 253)
    return false;
  const QStringList labels = name.split(u'.');
  return std::all_of(labels.begin(), labels.end(), [](const QString &label) {
    return !label.isEmpty() && label.size() <= 63 && !label.startsWith(u'-') &&
           !label.endsWith(u'-');
  });
}

[[noreturn]] void refuse(const QString &why) {
  std::fprintf(stderr, "quotes: %s\n", TerminalSafeText(why).constData());
  std::exit(2);
}
} // namespace

bool IsValidQuotesHost(QStringView value) {
  static const QRegularExpression form(QRegularExpression::anchoredPattern(
      QStringLiteral(R"((?:\[([0-9A-Fa-f:.]+)\]|([A-Za-z0-9.-]+))(?::([0-9]{1,5}))?)")));
  const QRegularExpressionMatch match = form.match(value);
  if (!match.hasMatch())
    return false;
  if (match.hasCaptured(3)) {
    const int port = match.captured(3).toInt();
    if (port < 1 || port > 65535)
      return false;
  }
  if (match.hasCaptured(1))
    return QHostAddress(match.captured(1)).protocol() == QAbstractSocket::IPv6Protocol;
  return isHostName(match.captured(2));
}

CommandLine ReadCommandLine(int argc, char *argv[]) {
  QCoreApplication::setApplicationName(QStringLiteral("quotes"));
  QCoreApplication::setApplicationVersion(QStringLiteral(QUOTES_VERSION));
  QStringList arguments;
  for (int i = 0; i < argc; ++i)
    arguments.append(QString::fromLocal8Bit(argv[i]));

  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("Shows the current US dollar and euro quotes of a quotes portal."));
  // Our own help option: Qt's would offer --help-all, with options of Qt's that this parser,
  // running before the application object, does not take.
  const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")},
                                      QStringLiteral("Displays this help."));
  parser.addOption(helpOption);
  const QCommandLineOption versionOption = parser.addVersionOption();
  const QCommandLineOption hostOption(
      QStringLiteral("host"),
      QStringLiteral("The quotes portal to read, as HOST or HOST:PORT (default: %1).")
          .arg(QuotesHost),
      QStringLiteral("host"), QuotesHost);
  const QCommandLineOption printOption(
      QStringLiteral("print"),
      QStringLiteral("Print both quotes to stdout instead of opening the window, as the two "
                     "lines \"USD: <quote>\" and \"EUR: <quote>\", with any control character "
                     "in a quote written as \\xHH; on an error, print it to stderr and exit "
                     "with code 1."));
  parser.addOptions({hostOption, printOption});

  if (!parser.parse(arguments))
    refuse(parser.errorText());
  if (parser.isSet(helpOption)) {
    // Without an application object the parser cannot know the program's name.
    std::fputs(qPrintable(parser.helpText().replace(QStringLiteral("<executable_name>"),
                                                    QStringLiteral("quotes"))),
               stdout);
    std::exit(0);
  }
  if (parser.isSet(versionOption))
    parser.showVersion();
  if (!parser.positionalArguments().isEmpty())
    refuse(QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()));

  const QString host = parser.value(hostOption);
  if (!IsValidQuotesHost(host))
    refuse(QStringLiteral("\"%1\" is not a HOST or HOST:PORT for --host").arg(host));
  return CommandLine{host, parser.isSet(printOption)};
}
