#include "CommandLine.h"

#include "ErrorReport.h"
#include "Messages.h"
#include "Quotes.h"
#include "SettingsFile.h"
#include "Translations.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <optional>

using Translations::translate;

namespace {
EarlyExit refusal(const QString &why) {
  return {why, 2};
}

// The host, if it is one; else a refusal that says where the value came from. A user name and
// password in it are never repeated: the message may be read where the value may not.
OrEarlyExit<QString> checkedHost(const QString &host, const QString &source) {
  const qsizetype schemeEnd = host.indexOf(u"://");
  if (host.sliced(schemeEnd < 0 ? 0 : schemeEnd + 3).section(u'/', 0, 0).contains(u'@'))
    return refusal(translate("CommandLine", "%1 takes no user name or password: the portal is "
                                            "read without them")
                       .arg(source));
  // A page's address copied whole: the portal is what comes before its path.
  const qsizetype pathStart = host.indexOf(u'/', schemeEnd < 0 ? 0 : schemeEnd + 3);
  if (const QString portal = host.left(pathStart); pathStart > 0 && IsValidQuotesHost(portal))
    return refusal(translate("CommandLine", "%1 takes the portal without a path: %2, not \"%3\"")
                       .arg(source, portal, ExcerptOf(host)));
  if (!IsValidQuotesHost(host))
    return refusal(translate("CommandLine", "\"%1\" is not a HOST or HOST:PORT for %2")
                       .arg(ExcerptOf(host), source));
  return host;
}

OrEarlyExit<QuotesFormat> formatNamed(const QString &name) {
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
  return refusal(
      translate("CommandLine", "--format takes plain, line, json, waybar or i3blocks, not \"%1\"")
          .arg(name));
}

OrEarlyExit<std::optional<std::chrono::seconds>> watchInterval(const QString &value) {
  bool isNumber = false;
  const int seconds = value.toInt(&isNumber);
  if (!isNumber || seconds < MinWatchInterval.count() || seconds > MaxWatchInterval.count())
    return refusal(translate("CommandLine",
                             "--watch takes a whole number of seconds from %1 to %2, not \"%3\"")
                       .arg(Translations::number(MinWatchInterval.count()),
                            Translations::number(MaxWatchInterval.count()), ExcerptOf(value)));
  return std::optional(std::chrono::seconds(seconds));
}

// The waits of an attached watch that tests shorten, as GRACE,ANSWER in milliseconds: never
// longer than a user's, nor nothing.
OrEarlyExit<WatchWaits> watchWaits(const QString &value) {
  const WatchWaits longest;
  const QStringList parts = value.split(u',');
  bool graceIsNumber = false;
  bool answerIsNumber = false;
  const qint64 grace = parts.value(0).toLongLong(&graceIsNumber);
  const qint64 answer = parts.value(1).toLongLong(&answerIsNumber);
  if (parts.size() != 2 || !graceIsNumber || !answerIsNumber || grace < 1 || answer < 1 ||
      grace > longest.recordGrace.count() || answer > longest.answerWait.count())
    return refusal(translate("CommandLine", "--watch-waits takes GRACE,ANSWER, whole milliseconds "
                                            "from 1 to %1 and from 1 to %2, not \"%3\"")
                       .arg(QString::number(longest.recordGrace.count()),
                            QString::number(longest.answerWait.count()), ExcerptOf(value)));
  return WatchWaits{.recordGrace = std::chrono::milliseconds(grace),
                    .answerWait = std::chrono::milliseconds(answer)};
}

// The host without the one trailing slash a URL copied from a browser has.
QString withoutTrailingSlash(QString host) {
  if (host.endsWith(u'/'))
    host.chop(1);
  return host;
}

// A path as the settings file gives it: ~/ at its start is the home folder, and a relative one
// is relative to the file's folder, never to where the program was started.
QString settingsPath(const QString &value, const QString &settingsFile) {
  if (value.startsWith(u"~/"))
    return QDir::home().filePath(value.sliced(2));
  return QFileInfo(settingsFile).dir().filePath(value);
}

// Whether a file holds a PEM certificate, which is what a CA bundle is made of; read without
// blocking and no further than a bundle needs.
bool holdsCertificate(const QString &path) {
  QFile file(path);
  if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
    return false;
  const QByteArray start = file.read(4 * 1024 * 1024);
  return start.contains("-----BEGIN CERTIFICATE-----") ||
         start.contains("-----BEGIN TRUSTED CERTIFICATE-----");
}

// A proxy URL split into what curl is given: scheme://HOST:PORT, and the user name and password
// still percent-encoded, since curl decodes its proxy user name and password itself; decoded
// here too, a password with a % in it would reach the proxy decoded twice. None of it is ever
// repeated in a message: it may hold a password.
OrEarlyExit<HttpTransport> proxyOf(const QString &value, const QString &source,
                                   bool fromCommandLine) {
  const qsizetype schemeEnd = value.indexOf(u"://");
  const QString authority =
      schemeEnd < 0 ? QString() : value.sliced(schemeEnd + 3).section(u'/', 0, 0);
  const bool hasUserInfo = authority.contains(u'@');
  if (hasUserInfo && fromCommandLine)
    return refusal(
        translate("CommandLine",
                  "%1 takes no user name or password: a command line is visible to every "
                  "user of the machine; put the proxy into the settings file instead "
                  "(proxy=http://USER:PASSWORD@HOST:PORT in %2, readable by you alone)")
            .arg(source, SettingsFile::Path()));
  const QUrl url(value, QUrl::StrictMode);
  const QString withoutUserInfo =
      value.left(schemeEnd + 3) + (hasUserInfo ? authority.section(u'@', -1) : authority);
  const bool hasPath = schemeEnd < 0 || value.sliced(schemeEnd + 3) != authority;
  if (hasPath || !url.isValid() || !IsValidProxy(withoutUserInfo))
    return refusal(
        translate("CommandLine",
                  "%1 is not a proxy URL (http://, https://, socks5:// or socks5h:// and "
                  "HOST:PORT, with USER:PASSWORD@ only in the settings file)")
            .arg(source));
  if (url.port() < 0)
    return refusal(translate("CommandLine", "the proxy URL of %1 needs its port (HOST:3128, say)")
                       .arg(source));
  return HttpTransport{.CaCertificates = {},
                       .Proxy = withoutUserInfo.toStdString(),
                       .ProxyUserName = url.userName(QUrl::FullyEncoded).toStdString(),
                       .ProxyPassword = url.password(QUrl::FullyEncoded).toStdString()};
}

// An application object for as long as Qt's own words are wanted in the user's language, where
// none is there yet (a test that reads a command line has its own).
class ApplicationForWords {
public:
  ApplicationForWords(int &argc, char **argv) {
    if (!QCoreApplication::instance())
      application.emplace(argc, argv);
    Translations::Install();
  }

private:
  std::optional<QCoreApplication> application;
};

// Qt's refusal of the arguments in the program's own form: a part after "quotes: " in lower
// case, an unknown option named as it is typed, and where to read the options.
QString refusedArguments(const QCommandLineParser &parser) {
  const QString pointer = translate("CommandLine", "quotes --help lists the options");
  if (const QStringList unknown = parser.unknownOptionNames(); !unknown.isEmpty()) {
    const QString &name = unknown.first();
    return translate("CommandLine", "unknown option %1; %2")
        .arg((name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + ExcerptOf(name),
             pointer);
  }
  QString why = PartAfterColon(parser.errorText());
  if (why.endsWith(u'.'))
    why.chop(1);
  return QStringLiteral("%1; %2").arg(why, pointer);
}

// Where the portal is set, for a message that the built-in one cannot be reached.
QString portalHint() {
  QString file = SettingsFile::Path();
  const QString home = QDir::homePath() + u'/';
  if (file.startsWith(home))
    file = QStringLiteral("~/") + file.sliced(home.size());
  return translate("CommandLine", "no portal is set: --host, or host= in %1").arg(file);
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
      {"platform", QT_TRANSLATE_NOOP("CommandLine", "platformName[:options]"),
       QT_TRANSLATE_NOOP("CommandLine", "The Qt platform plugin (xcb, wayland, offscreen, …).")},
      {"platformpluginpath", QT_TRANSLATE_NOOP("CommandLine", "path"),
       QT_TRANSLATE_NOOP("CommandLine", "Path to the platform plugins.")},
      {"platformtheme", QT_TRANSLATE_NOOP("CommandLine", "theme"),
       QT_TRANSLATE_NOOP("CommandLine", "Platform theme.")},
      {"plugin", QT_TRANSLATE_NOOP("CommandLine", "plugin"),
       QT_TRANSLATE_NOOP("CommandLine",
                         "Additional plugins to load, can be specified multiple times.")},
      {"qwindowgeometry", QT_TRANSLATE_NOOP("CommandLine", "geometry"),
       QT_TRANSLATE_NOOP("CommandLine",
                         "Window geometry for the main window, like 100x100+50+50.")},
      {"qwindowicon", QT_TRANSLATE_NOOP("CommandLine", "icon"),
       QT_TRANSLATE_NOOP("CommandLine", "Default window icon.")},
      {"qwindowtitle", QT_TRANSLATE_NOOP("CommandLine", "title"),
       QT_TRANSLATE_NOOP("CommandLine", "Title of the first window.")},
      {"reverse", nullptr,
       QT_TRANSLATE_NOOP("CommandLine", "Sets the layout direction to right to left.")},
      {"session", QT_TRANSLATE_NOOP("CommandLine", "session"),
       QT_TRANSLATE_NOOP("CommandLine", "Restores the application from an earlier session.")},
      {"style", QT_TRANSLATE_NOOP("CommandLine", "style"),
       QT_TRANSLATE_NOOP("CommandLine", "The widget style (fusion, windows, …).")},
      {"stylesheet", QT_TRANSLATE_NOOP("CommandLine", "file"),
       QT_TRANSLATE_NOOP("CommandLine", "A style sheet for the widgets.")},
      {"widgetcount", nullptr,
       QT_TRANSLATE_NOOP("CommandLine",
                         "Prints how many widgets were left undestroyed at the end.")},
      {"display", QT_TRANSLATE_NOOP("CommandLine", "display"),
       QT_TRANSLATE_NOOP("CommandLine", "The X display to use.")},
      {"geometry", QT_TRANSLATE_NOOP("CommandLine", "geometry"),
       QT_TRANSLATE_NOOP("CommandLine",
                         "Window geometry for the main window, like 100x100+50+50.")},
      {"name", QT_TRANSLATE_NOOP("CommandLine", "name"),
       QT_TRANSLATE_NOOP("CommandLine", "The application name for the X resources.")},
      {"qmljsdebugger", QT_TRANSLATE_NOOP("CommandLine", "value"),
       QT_TRANSLATE_NOOP("CommandLine", "Activates the QML/JS debugger.")},
  };
  QList<QCommandLineOption> options;
  for (const Known &option : known) {
    QCommandLineOption qtOption(QString::fromLatin1(option.name),
                                translate("CommandLine", option.description),
                                option.value ? translate("CommandLine", option.value) : QString());
    if (!visible)
      qtOption.setFlags(QCommandLineOption::HiddenFromHelp);
    options.append(qtOption);
  }
  return options;
}

// Qt wraps the help at every space, the no-break space too ("15 минут"): a character it takes
// for a letter stands in for it until the help is written.
constexpr QChar KeptTogether(0xe000);

QString keptTogether(QString text) {
  return text.replace(QChar::Nbsp, KeptTogether);
}

void addOptions(QCommandLineParser &parser, bool showQtOptions) {
  parser.setApplicationDescription(
      keptTogether(translate("CommandLine",
                             "Shows the current US dollar and euro quotes of a quotes portal.\n\n"
                             "The portal is --host, else the line host=HOST[:PORT] of %1, else %2.")
                       .arg(SettingsFile::Path(), DefaultQuotesHost)));
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  parser.addHelpOption();
  parser.addVersionOption();
  QList<QCommandLineOption> options{
      {QStringLiteral("host"),
       translate("CommandLine",
                 "The quotes portal to read, as HOST[:PORT] (plain HTTP), http://HOST[:PORT] "
                 "or https://HOST[:PORT] (one trailing / is taken); it overrides the settings "
                 "file."),
       translate("CommandLine", "host")},
      {QStringLiteral("cacert"),
       translate("CommandLine",
                 "A file of CA certificates (PEM) to verify an HTTPS portal (or proxy) "
                 "against, instead of the system's whole store; it overrides the settings "
                 "file, where a relative cacert= is relative to the file's folder."),
       translate("CommandLine", "file")},
      {QStringLiteral("proxy"),
       translate("CommandLine",
                 "A proxy to reach the portal through: http://, https://, socks5:// or "
                 "socks5h://HOST:PORT; it overrides the settings file. A proxy that needs a "
                 "password goes into the settings file alone, as "
                 "proxy=http://USER:PASSWORD@HOST:PORT. Without it no proxy is used, "
                 "whatever the environment names."),
       translate("CommandLine", "url")},
      {QStringLiteral("print"),
       translate("CommandLine",
                 "Print both quotes to stdout instead of opening the window, as the two "
                 "lines \"USD: <quote>\" and \"EUR: <quote>\", with any control character "
                 "in a quote written as \\xHH; on an error, print it to stderr and exit "
                 "with code 1. Needs no display.")},
      {QStringLiteral("format"),
       translate("CommandLine",
                 "With --print: plain (the default, the two lines), line (one line a "
                 "refresh, for bars that read lines), json (one object a refresh: usd, "
                 "eur, host, fetched_at; on an error: error, host, at, and the last good "
                 "quotes marked stale), waybar (text, tooltip, class ok, stale or error, "
                 "for a waybar custom module) or i3blocks (full text, short text, colour; "
                 "exit code 33 on an error). A page without its quote is an error."),
       translate("CommandLine", "format"), QStringLiteral("plain")},
      {QStringLiteral("refresh"),
       translate("CommandLine",
                 "Ask the running watches of this user to refresh now, as a status bar's "
                 "click does: exit code 0 once one took it, 1 when none runs. The watches "
                 "of one portal, read the same way, share one fetch.")},
      {QStringLiteral("watch"),
       translate("CommandLine",
                 "With --print: keep running and refresh every <seconds> (%1 to %2), "
                 "one record each, through errors, until SIGINT or SIGTERM (exit code 0). "
                 "After failures it waits longer, up to ten intervals or 15 minutes, or as "
                 "long as the portal asks (Retry-After on 429 or 503); SIGUSR1 or --refresh "
                 "refreshes at once, but for inside those waits. The watches of this user that "
                 "read one portal the same "
                 "way share one fetch through a socket in $XDG_RUNTIME_DIR/quotes, and when "
                 "the one that fetches ends, another goes on.")
           .arg(Translations::number(MinWatchInterval.count()),
                Translations::number(MaxWatchInterval.count())),
       translate("CommandLine", "seconds")},
  };
  // For tests, which see a stopped fetcher sooner with it; never in the help.
  QCommandLineOption waits(QStringLiteral("watch-waits"), QString(), QStringLiteral("waits"));
  waits.setFlags(QCommandLineOption::HiddenFromHelp);
  options += waits;
  options += qtOptions(showQtOptions);
  for (QCommandLineOption &option : options)
    option.setDescription(keptTogether(option.description()));
  parser.addOptions(options);
}
} // namespace

OrEarlyExit<CommandLine> ReadCommandLine(int &argc, char **argv) {
  QCoreApplication::setApplicationName(QStringLiteral("quotes"));
  QCoreApplication::setApplicationVersion(QStringLiteral(QUOTES_VERSION));
  QStringList arguments;
  for (int i = 0; i < argc; ++i)
    arguments.append(QString::fromLocal8Bit(argv[i]));

  QCommandLineParser parser;
  addOptions(parser, false);
  if (!parser.parse(arguments)) {
    // Qt's words are in the user's language only through an application object: parsed again
    // with one, the refusal reads as the rest of the program's messages.
    const ApplicationForWords application(argc, argv);
    QCommandLineParser translated;
    addOptions(translated, false);
    translated.parse(arguments);
    return refusal(refusedArguments(translated));
  }
  const bool helpAll = parser.isSet(QStringLiteral("help-all"));
  if (parser.isSet(QStringLiteral("version")))
    return EarlyExit{QCoreApplication::applicationName() + u' ' +
                         QCoreApplication::applicationVersion() + u'\n',
                     0};
  if (helpAll || parser.isSet(QStringLiteral("help"))) {
    // Needs no display: the usage line names the program as a console application has it.
    const ApplicationForWords application(argc, argv);
    QCommandLineParser help;
    addOptions(help, helpAll);
    return EarlyExit{help.helpText().replace(KeptTogether, QChar::Nbsp), 0};
  }
  if (!parser.positionalArguments().isEmpty())
    return refusal(translate("CommandLine", "unexpected argument \"%1\"")
                       .arg(parser.positionalArguments().first()));

  // An option given twice gets what a key given twice in the settings file gets.
  for (const char *option : {"host", "cacert", "proxy", "format", "watch"})
    if (parser.values(QString::fromLatin1(option)).size() > 1)
      WriteErrorLine(translate("CommandLine", "--%1 is given again; the last one counts")
                         .arg(QLatin1StringView(option)));

  CommandLine commandLine;
  commandLine.quotesHost = DefaultQuotesHost;
  commandLine.hints.certificate =
      translate("CommandLine", "a private CA? --cacert FILE or cacert= in the settings file");
  commandLine.hints.notTls = translate("CommandLine", "does the portal speak HTTPS on that port?");
  commandLine.print = parser.isSet(QStringLiteral("print"));
  commandLine.refresh = parser.isSet(QStringLiteral("refresh"));
  if (commandLine.refresh && arguments.size() > 2)
    return refusal(translate("CommandLine", "--refresh goes alone"));
  if (commandLine.refresh)
    return commandLine;
  commandLine.platformNamed = parser.isSet(QStringLiteral("platform"));
  for (const char *option : {"format", "watch", "watch-waits"})
    if (parser.isSet(QString::fromLatin1(option)) && !commandLine.print)
      return refusal(
          translate("CommandLine", "--%1 goes with --print").arg(QLatin1StringView(option)));
  if (std::optional<EarlyExit> refused =
          Take(formatNamed(parser.value(QStringLiteral("format"))), commandLine.format))
    return *refused;
  if (parser.isSet(QStringLiteral("watch")))
    if (std::optional<EarlyExit> refused =
            Take(watchInterval(parser.value(QStringLiteral("watch"))), commandLine.watch))
      return *refused;
  if (parser.isSet(QStringLiteral("watch-waits")))
    if (std::optional<EarlyExit> refused =
            Take(watchWaits(parser.value(QStringLiteral("watch-waits"))), commandLine.watchWaits))
      return *refused;

  // The settings file is read only for what the command line leaves open.
  std::optional<SettingsFile> settings;
  if (!parser.isSet(QStringLiteral("host")) || !parser.isSet(QStringLiteral("proxy")) ||
      !parser.isSet(QStringLiteral("cacert"))) {
    settings.emplace();
    if (std::optional<EarlyExit> refused = Take(SettingsFile::Read(), *settings))
      return *refused;
  }
  struct Value {
    QString text;
    QString source;
    bool fromCommandLine;
  };
  const auto value = [&](const char *key,
                         std::optional<QString> SettingsFile::*field) -> std::optional<Value> {
    const QString name = QString::fromLatin1(key);
    if (parser.isSet(name))
      return Value{parser.value(name), QStringLiteral("--%1").arg(name), true};
    if (const std::optional<QString> &found = (*settings).*field)
      return Value{*found, translate("CommandLine", "%1= in %2").arg(name, settings->path), false};
    return std::nullopt;
  };
  if (const auto host = value("host", &SettingsFile::host)) {
    if (std::optional<EarlyExit> refused = Take(
            checkedHost(withoutTrailingSlash(host->text), host->source), commandLine.quotesHost))
      return *refused;
  } else {
    commandLine.hints.unreachable = portalHint();
  }
  if (const auto proxy = value("proxy", &SettingsFile::proxy); proxy && !proxy->text.isEmpty()) {
    if (std::optional<EarlyExit> refused = Take(
            proxyOf(proxy->text, proxy->source, proxy->fromCommandLine), commandLine.transport))
      return *refused;
    if (!commandLine.transport.ProxyPassword.empty() && settings && settings->readableByOthers)
      WriteErrorLine(translate("CommandLine", "%1 holds a proxy password and other users can "
                                              "read it: chmod 600 %1")
                         .arg(settings->path));
  }
  if (const auto cacert = value("cacert", &SettingsFile::cacert);
      cacert && !cacert->text.isEmpty()) {
    const QString path =
        cacert->fromCommandLine ? cacert->text : settingsPath(cacert->text, settings->path);
    if (!holdsCertificate(path))
      return refusal(
          translate("CommandLine", "\"%1\" is no readable file of CA certificates (PEM) for %2")
              .arg(ExcerptOf(path), cacert->source));
    commandLine.transport.CaCertificates = QFile::encodeName(path).toStdString();
  }
  return commandLine;
}
