#include "CommandLine.h"

#include "Messages.h"
#include "Quotes.h"
#include "SettingsFile.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

#include <cstdlib>

namespace {
[[noreturn]] void refuse(const QString &why) {
  WriteErrorLine(why);
  std::exit(2);
}

// The host, if it is one; else the process ends saying where the value came from.
QString checkedHost(const QString &host, const QString &source) {
  if (!IsValidQuotesHost(host))
    refuse(QStringLiteral("\"%1\" is not a HOST or HOST:PORT for %2").arg(ExcerptOf(host), source));
  return host;
}

QuotesFormat formatNamed(const QString &name) {
  if (name == u"plain")
    return QuotesFormat::Plain;
  if (name == u"line")
    return QuotesFormat::Line;
  if (name == u"json")
    return QuotesFormat::Json;
  if (name == u"waybar")
    return QuotesFormat::Waybar;
  if (name == u"i3blocks")
    return QuotesFormat::I3blocks;
  refuse(
      QStringLiteral("--format takes plain, line, json, waybar or i3blocks, not \"%1\"").arg(name));
}

std::chrono::seconds watchInterval(const QString &value) {
  bool isNumber = false;
  const int seconds = value.toInt(&isNumber);
  if (!isNumber || seconds < MinWatchInterval.count())
    refuse(QStringLiteral("--watch takes a whole number of seconds, at least %1, not \"%2\"")
               .arg(QString::number(MinWatchInterval.count()), value));
  return std::chrono::seconds(seconds);
}

// The options Qt's window application objects take out of argv for themselves (QGuiApplication,
// QApplication and the xcb platform), with the name of their value where they have one, so
// that one parse knows every argument; --help-all lists them.
QList<QCommandLineOption> qtOptions(bool visible) {
  struct Known {
    const char *name;
    const char *value;
    const char *description;
  };
  static constexpr Known known[] = {
      {"platform", "platformName[:options]",
       "The Qt platform plugin (xcb, wayland, offscreen, …)."},
      {"platformpluginpath", "path", "Path to the platform plugins."},
      {"platformtheme", "theme", "Platform theme."},
      {"plugin", "plugin", "Additional plugins to load, can be specified multiple times."},
      {"qwindowgeometry", "geometry", "Window geometry for the main window, like 100x100+50+50."},
      {"qwindowicon", "icon", "Default window icon."},
      {"qwindowtitle", "title", "Title of the first window."},
      {"reverse", nullptr, "Sets the layout direction to right to left."},
      {"session", "session", "Restores the application from an earlier session."},
      {"style", "style", "The widget style (fusion, windows, …)."},
      {"stylesheet", "file", "A style sheet for the widgets."},
      {"widgetcount", nullptr, "Prints how many widgets were left undestroyed at the end."},
      {"display", "display", "The X display to use."},
      {"geometry", "geometry", "Window geometry for the main window, like 100x100+50+50."},
      {"name", "name", "The application name for the X resources."},
      {"qmljsdebugger", "value", "Activates the QML/JS debugger."},
  };
  QList<QCommandLineOption> options;
  for (const Known &option : known) {
    QCommandLineOption qtOption(QString::fromLatin1(option.name),
                                QString::fromUtf8(option.description),
                                option.value ? QString::fromLatin1(option.value) : QString());
    if (!visible)
      qtOption.setFlags(QCommandLineOption::HiddenFromHelp);
    options.append(qtOption);
  }
  return options;
}

void addOptions(QCommandLineParser &parser, bool showQtOptions) {
  parser.setApplicationDescription(
      QStringLiteral("Shows the current US dollar and euro quotes of a quotes portal.\n\n"
                     "The portal is --host, else the line host=HOST[:PORT] of %1, else %2.")
          .arg(SettingsFile::Path(), DefaultQuotesHost));
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addOptions({
      {QStringLiteral("host"),
       QStringLiteral("The quotes portal to read, as HOST[:PORT] (plain HTTP), http://HOST[:PORT] "
                      "or https://HOST[:PORT]; it overrides the settings file."),
       QStringLiteral("host")},
      {QStringLiteral("cacert"),
       QStringLiteral("A file of CA certificates to verify an HTTPS portal (or proxy) against, "
                      "instead of the system's; it overrides the settings file."),
       QStringLiteral("file")},
      {QStringLiteral("proxy"),
       QStringLiteral("A proxy to reach the portal through: http://, https://, socks5:// or "
                      "socks5h://HOST[:PORT]; it overrides the settings file. Without it no "
                      "proxy is used, whatever the environment names."),
       QStringLiteral("url")},
      {QStringLiteral("print"),
       QStringLiteral("Print both quotes to stdout instead of opening the window, as the two "
                      "lines \"USD: <quote>\" and \"EUR: <quote>\", with any control character "
                      "in a quote written as \\xHH; on an error, print it to stderr and exit "
                      "with code 1. Needs no display.")},
      {QStringLiteral("format"),
       QStringLiteral("With --print: plain (the default, the two lines), line (one line a "
                      "refresh, for bars that read lines), json (one object a refresh: usd, "
                      "eur, host, fetched_at; on an error: error, host, at, and the last good "
                      "quotes marked stale), waybar (text, tooltip, class ok, stale or error, "
                      "for a waybar custom module) or i3blocks (full text, short text, colour; "
                      "exit code 33 on an error). A page without its quote is an error."),
       QStringLiteral("format"), QStringLiteral("plain")},
      {QStringLiteral("watch"),
       QStringLiteral("With --print: keep running and refresh every <seconds> (at least %1), "
                      "one record each, through errors, until SIGINT or SIGTERM (exit code 0). "
                      "After failures it waits longer, up to ten intervals or 15 minutes, or as "
                      "long as the portal asks (Retry-After); SIGUSR1 refreshes at once.")
           .arg(MinWatchInterval.count()),
       QStringLiteral("seconds")},
  });
  parser.addOptions(qtOptions(showQtOptions));
}
} // namespace

CommandLine ReadCommandLine(int &argc, char **argv) {
  QCoreApplication::setApplicationName(QStringLiteral("quotes"));
  QCoreApplication::setApplicationVersion(QStringLiteral(QUOTES_VERSION));
  QStringList arguments;
  for (int i = 0; i < argc; ++i)
    arguments.append(QString::fromLocal8Bit(argv[i]));

  QCommandLineParser parser;
  addOptions(parser, false);
  if (!parser.parse(arguments))
    refuse(parser.errorText());
  const bool helpAll = parser.isSet(QStringLiteral("help-all"));
  if (helpAll || parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("version"))) {
    // Needs no display: the usage line names the program as a console application has it.
    const QCoreApplication application(argc, argv);
    if (parser.isSet(QStringLiteral("version")))
      parser.showVersion();
    QCommandLineParser help;
    addOptions(help, helpAll);
    help.showHelp(0);
  }
  if (!parser.positionalArguments().isEmpty())
    refuse(QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()));

  CommandLine commandLine;
  commandLine.quotesHost = DefaultQuotesHost;
  commandLine.print = parser.isSet(QStringLiteral("print"));
  commandLine.platformNamed = parser.isSet(QStringLiteral("platform"));
  for (const char *option : {"format", "watch"})
    if (parser.isSet(QString::fromLatin1(option)) && !commandLine.print)
      refuse(QStringLiteral("--%1 goes with --print").arg(QLatin1StringView(option)));
  commandLine.format = formatNamed(parser.value(QStringLiteral("format")));
  if (parser.isSet(QStringLiteral("watch")))
    commandLine.watch = watchInterval(parser.value(QStringLiteral("watch")));

  // The settings file is read only for what the command line leaves open.
  std::optional<SettingsFile> settings;
  const auto value = [&](const char *key, std::optional<QString> SettingsFile::*field)
      -> std::optional<std::pair<QString, QString>> {
    const QString name = QString::fromLatin1(key);
    if (parser.isSet(name))
      return std::pair{parser.value(name), QStringLiteral("--%1").arg(name)};
    if (!settings)
      settings = SettingsFile::Read();
    if (const std::optional<QString> &found = (*settings).*field)
      return std::pair{*found, QStringLiteral("%1= in %2").arg(name, settings->path)};
    return std::nullopt;
  };
  if (const auto host = value("host", &SettingsFile::host))
    commandLine.quotesHost = checkedHost(host->first, host->second);
  if (const auto proxy = value("proxy", &SettingsFile::proxy); proxy && !proxy->first.isEmpty()) {
    if (!IsValidProxy(proxy->first))
      refuse(QStringLiteral("\"%1\" is not a proxy URL (http://, https://, socks5:// or "
                            "socks5h:// and HOST[:PORT]) for %2")
                 .arg(ExcerptOf(proxy->first), proxy->second));
    commandLine.transport.Proxy = proxy->first.toStdString();
  }
  if (const auto cacert = value("cacert", &SettingsFile::cacert);
      cacert && !cacert->first.isEmpty()) {
    if (!QFileInfo(cacert->first).isFile() || !QFileInfo(cacert->first).isReadable())
      refuse(QStringLiteral("\"%1\" is no readable file of CA certificates for %2")
                 .arg(ExcerptOf(cacert->first), cacert->second));
    commandLine.transport.CaCertificates = QFile::encodeName(cacert->first).toStdString();
  }
  return commandLine;
}
