#include "CommandLine.h"

#include "Unit1.h"

#include <QCommandLineParser>
#include <QHostAddress>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {
bool isHostName(const QString &name) {
  if (name.size() > 253)
    return false;
  const QStringList labels = name.split(u'.');
  return std::all_of(labels.begin(), labels.end(), [](const QString &label) {
    return !label.isEmpty() && label.size() <= 63 && !label.startsWith(u'-') &&
           !label.endsWith(u'-');
  });
}

[[noreturn]] void refuse(const QString &why) {
  std::fprintf(stderr, "quotes: %s\n", qPrintable(why));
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

CommandLine ReadCommandLine(const QStringList &arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("Shows the current US dollar and euro quotes of a quotes portal."));
  const QCommandLineOption helpOption = parser.addHelpOption();
  const QCommandLineOption versionOption = parser.addVersionOption();
  const QCommandLineOption hostOption(
      QStringLiteral("host"),
      QStringLiteral("The quotes portal to read, as HOST or HOST:PORT (default: %1).")
          .arg(QString::fromUtf8(QuotesHost)),
      QStringLiteral("host"), QString::fromUtf8(QuotesHost));
  parser.addOption(hostOption);

  if (!parser.parse(arguments))
    refuse(parser.errorText());
  if (parser.isSet(helpOption))
    parser.showHelp(0);
  if (parser.isSet(versionOption))
    parser.showVersion();
  if (!parser.positionalArguments().isEmpty())
    refuse(QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()));

  const QString host = parser.value(hostOption);
  if (!IsValidQuotesHost(host))
    refuse(QStringLiteral("\"%1\" is not a HOST or HOST:PORT for --host").arg(host));
  return CommandLine{host.toStdString()};
}
