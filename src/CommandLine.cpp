/*
 * Decides what a run should do from its arguments and, where they name no portal, from the
 * settings file. IsWindowlessRun looks at the raw arguments and needs no Qt objects, so it can be
 * called before an application exists. ReadCommandLine does the full parsing, then passes the
 * option values through checkers that either return a usable value or end the process through
 * refuse(). The host is held to the same rule whether it comes from --host or from the file, while
 * the built-in default is taken as it is.
 */
#include "CommandLine.h"

#include "Quotes.h"
#include "platform/ConsoleApplication.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSettings>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {
// An absolute name's trailing dot is allowed, and sent as written.
bool isHostName(QString name) {
  // One dot only: "example." is judged as "example", while "example.." still ends in an empty
  // label and fails below, as does "." alone.
  if (name.endsWith(u'.'))
    name.chop(1);
  // 253 characters for a name and 63 for a label are the limits of DNS; the trailing dot isn't
  // counted.
  if (name.size() > 253)
    return false;
  const QStringList labels = name.split(u'.');
  return std::all_of(labels.begin(), labels.end(), [](const QString &label) {
    return !label.isEmpty() && label.size() <= 63 && !label.startsWith(u'-') &&
           !label.endsWith(u'-');
  });
}

// Being [[noreturn]] lets formatNamed end with this call where a value would otherwise have to be
// returned. The text can quote user input, so it goes through TerminalSafeText before it reaches
// the terminal.
[[noreturn]] void refuse(const QString &why) {
  std::fprintf(stderr, "quotes: %s\n", TerminalSafeText(why).constData());
  std::exit(2);
}
// The host, if it is one; else the process ends saying where the value came from.
QString checkedHost(const QString &host, const QString &source) {
  if (!IsValidQuotesHost(host))
    refuse(QStringLiteral("\"%1\" is not a HOST or HOST:PORT for %2").arg(host, source));
  return host;
}
QuotesFormat formatNamed(const QString &name) {
  if (name == u"plain")
    return QuotesFormat::Plain;
  if (name == u"json")
    return QuotesFormat::Json;
  if (name == u"waybar")
    return QuotesFormat::Waybar;
  refuse(QStringLiteral("--format takes plain, json or waybar, not \"%1\"").arg(name));
}

std::chrono::seconds watchInterval(const QString &value) {
  bool isNumber = false;
  const int seconds = value.toInt(&isNumber);
  // toInt() also fails on "1.5", "2s" and numbers too large for an int. Both values go into one
  // arg() call, so a "%1" typed by the user isn't taken for a placeholder.
  if (!isNumber || seconds < MinWatchInterval.count())
    refuse(QStringLiteral("--watch takes a whole number of seconds, at least %1, not \"%2\"")
               .arg(QString::number(MinWatchInterval.count()), value));
  return std::chrono::seconds(seconds);
}
} // namespace

bool IsValidQuotesHost(QStringView value) {
  // Group 1 is a bracketed address, group 2 a name or IPv4 literal, group 3 the port. Being
  // anchored, the pattern must cover the whole value: "demo:8080" gives groups 2 and 3, whereas
  // "demo/1.html" doesn't match because a slash fits nowhere.
  static const QRegularExpression form(QRegularExpression::anchoredPattern(
      QStringLiteral(R"((?:\[([0-9A-Fa-f:.]+)\]|([A-Za-z0-9.-]+))(?::([0-9]{1,5}))?)")));
  const QRegularExpressionMatch match = form.match(value);
  if (!match.hasMatch())
    return false;
  if (match.hasCaptured(3)) {
    // Five digits at most fit an int, so toInt() cannot overflow; 0 and 99999 are left for the
    // range check.
    const int port = match.captured(3).toInt();
    if (port < 1 || port > 65535)
      return false;
  }
  // The pattern admits many bracketed strings that are no address, so QHostAddress decides, and an
  // IPv4 address in brackets is turned down.
  if (match.hasCaptured(1))
    return QHostAddress(match.captured(1)).protocol() == QAbstractSocket::IPv6Protocol;
  return isHostName(match.captured(2));
}

// --format and --watch count too: without --print they are refused, which needs no display.
bool IsWindowlessRun(int argc, char *argv[]) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    for (std::string_view option : {"--print", "-h", "--help", "-v", "--version"})
      if (argument == option)
        return true;
    // The '=' is part of the comparison so that "--format=json" counts but a longer word such as
    // "--formats" doesn't.
    for (std::string_view option : {"--format", "--watch"})
      if (argument == option || argument.starts_with(std::string(option) + '='))
        return true;
  }
  return false;
}

CommandLine ReadCommandLine(const QStringList &arguments) {
  QCoreApplication::setApplicationName(QStringLiteral("quotes"));
  QCoreApplication::setApplicationVersion(QStringLiteral(QUOTES_VERSION));
  const QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("quotes"),
                           QStringLiteral("quotes"));

  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("Shows the current US dollar and euro quotes of a quotes portal.\n\n"
                     "The portal is --host, else the line host=HOST[:PORT] of %1, else %2.")
          .arg(settings.fileName(), QuotesHost));
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  parser.addHelpOption();
  parser.addVersionOption();
  const QCommandLineOption hostOption(
      QStringLiteral("host"),
      QStringLiteral("The quotes portal to read, as HOST or HOST:PORT; it overrides the "
                     "settings file."),
      QStringLiteral("host"));
  const QCommandLineOption printOption(
      QStringLiteral("print"),
      QStringLiteral("Print both quotes to stdout instead of opening the window, as the two "
                     "lines \"USD: <quote>\" and \"EUR: <quote>\", with any control character "
                     "in a quote written as \\xHH; on an error, print it to stderr and exit "
                     "with code 1."));
  const QCommandLineOption formatOption(
      QStringLiteral("format"),
      QStringLiteral("With --print: plain (the default, the two lines), json (one object a "
                     "refresh: usd, eur, host, fetched_at; on an error: error, host, at) or "
                     "waybar (text, tooltip, class, for a waybar custom module)."),
      QStringLiteral("format"), QStringLiteral("plain"));
  const QCommandLineOption watchOption(
      QStringLiteral("watch"),
      QStringLiteral("With --print: keep running and refresh every <seconds> (at least %1), "
                     "one record each, through errors, until SIGINT or SIGTERM (exit code 0).")
          .arg(MinWatchInterval.count()),
      QStringLiteral("seconds"));
  parser.addOptions({hostOption, printOption, formatOption, watchOption});

  // parse() only records an error, which lets refuse() word it and choose exit code 2; process()
  // would report it in its own way and exit with 1.
  if (!parser.parse(arguments))
    refuse(parser.errorText());
  parser.process(arguments); // answers --help, --help-all and --version, and ends
  if (!parser.positionalArguments().isEmpty())
    refuse(QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()));

  CommandLine commandLine;
  commandLine.quotesHost = QuotesHost;
  commandLine.print = parser.isSet(printOption);
  // isSet() ignores default values, so the "plain" default of --format doesn't trip this check in
  // a run with a window.
  for (const QCommandLineOption &option : {formatOption, watchOption})
    if (parser.isSet(option) && !commandLine.print)
      refuse(QStringLiteral("--%1 goes with --print").arg(option.names().first()));
  commandLine.format = formatNamed(parser.value(formatOption));
  if (parser.isSet(watchOption))
    commandLine.watch = watchInterval(parser.value(watchOption));

  // A given --host wins before the settings are looked at, so an unreadable settings file stops
  // only runs that depend on it. With neither source, the default assigned above stays.
  if (parser.isSet(hostOption)) {
    commandLine.quotesHost = checkedHost(parser.value(hostOption), QStringLiteral("--host"));
  } else if (settings.status() != QSettings::NoError) {
    refuse(QStringLiteral("cannot read the settings file %1").arg(settings.fileName()));
  } else if (settings.contains(QStringLiteral("host"))) {
    commandLine.quotesHost = checkedHost(settings.value(QStringLiteral("host")).toString(),
                                         QStringLiteral("host= in %1").arg(settings.fileName()));
  }
  return commandLine;
}
