#include "ErrorReport.h"
#include "InProcessFetch.h"
#include "ProgramSupport.h"
#include "QuotesRecords.h"
#include "Translations.h"
#include "Unit1.h"
#include "WindowTestSupport.h"

#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <algorithm>
#include <clocale>
#include <tuple>

#include <linux/capability.h>
#include <locale.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {
QString russian(const char *context, const char *text, int n = -1) {
  return Translations::translate(context, text, nullptr, n);
}

// A record's bytes with the words meant for a person taken out: what a script reads.
QByteArray machineRead(QuotesFormat format, const QByteArray &record) {
  switch (format) {
  case QuotesFormat::Plain:
    return record;
  case QuotesFormat::Line:
    return record.contains('(') ? record.left(record.indexOf('(')) : record;
  case QuotesFormat::Json:
  case QuotesFormat::Waybar: {
    QJsonObject object = QJsonDocument::fromJson(record).object();
    for (const char *forAPerson : {"error", "tooltip", "text"})
      object.remove(QLatin1StringView(forAPerson));
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + " keys " +
           QJsonDocument(
               QJsonArray::fromStringList(QJsonDocument::fromJson(record).object().keys()))
               .toJson(QJsonDocument::Compact);
  }
  case QuotesFormat::I3blocks: {
    const QList<QByteArray> lines = record.split('\n');
    return QByteArray::number(lines.size()) + ' ' + lines.value(2);
  }
  }
  return {};
}
} // namespace

// The program in its user's language: chosen as gettext and Qt choose it, Russian where the
// text is meant for a person, and in any the window's fixed texts and the machine-read bytes
// of a record as they are.
class TestTranslations : public QObject {
  Q_OBJECT

  // Qt takes the language from the environment, so a locale that glibc lacks reads the same.
private Q_SLOTS:
  // Rows cover the variables in gettext's order; the English rows are today's words exactly.
  void theLanguageIsChosenAsGettextChoosesIt_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QByteArray>("err");
    const QByteArray english = "quotes: --format goes with --print\n";
    const QByteArray inRussian = "quotes: --format указывается вместе с --print\n";
    QTest::newRow("LANG=C") << "LANG=C" << english;
    QTest::newRow("nothing set") << "" << english;
    QTest::newRow("LANG=en_US.UTF-8") << "LANG=en_US.UTF-8" << english;
    QTest::newRow("LANGUAGE=ru but LANG=C") << "LANGUAGE=ru LANG=C" << english;
    QTest::newRow("LANGUAGE=ru but LANG=C.UTF-8") << "LANGUAGE=ru LANG=C.UTF-8" << english;
    QTest::newRow("LC_ALL=POSIX over LANG=ru") << "LC_ALL=POSIX LANG=ru_RU.UTF-8" << english;
    QTest::newRow("LANG=ru_RU.UTF-8") << "LANG=ru_RU.UTF-8" << inRussian;
    QTest::newRow("LANGUAGE=ru over LANG=en_US") << "LANGUAGE=ru LANG=en_US.UTF-8" << inRussian;
    QTest::newRow("LC_MESSAGES=ru over LANG=C.UTF-8")
        << "LC_MESSAGES=ru_RU.UTF-8 LANG=C.UTF-8" << inRussian;
    QTest::newRow("LANGUAGE=de:ru, no German") << "LANGUAGE=de:ru LANG=de_DE.UTF-8" << inRussian;
  }

  void theLanguageIsChosenAsGettextChoosesIt() {
    QFETCH(QString, locale);
    QFETCH(QByteArray, err);
    const Run refused = run(QStringLiteral(QUOTES_BINARY), {QStringLiteral("--format=json")},
                            withLocale(locale.split(u' ', Qt::SkipEmptyParts)));
    QCOMPARE(refused.exitCode, 2);
    QCOMPARE(refused.err, err);
  }

  // Qt's own words (the parser's) come with the program's.
  void helpAndQtsRefusalsAreRussian() {
    const QProcessEnvironment environment = withLocale({QStringLiteral("LANG=ru_RU.UTF-8")});
    const Run help = run(QStringLiteral(QUOTES_BINARY), {QStringLiteral("--help")}, environment);
    QCOMPARE(help.exitCode, 0);
    for (const char *words :
         {"Использование:", "Параметры:", "Показывает текущие курсы доллара США и евро",
          "--watch <секунды>", "Вывод справки по параметрам командной строки"})
      QVERIFY2(help.out.contains(words), words);
    const Run unknown =
        run(QStringLiteral(QUOTES_BINARY), {QStringLiteral("--bogus")}, environment);
    QCOMPARE(unknown.err,
             QByteArray("quotes: неизвестный параметр --bogus; список параметров выводит quotes "
                        "--help\n"));
    const Run missing = run(QStringLiteral(QUOTES_BINARY), {QStringLiteral("--host")}, environment);
    QCOMPARE(missing.err, QByteArray("quotes: отсутствует значение после «--host»; список "
                                     "параметров выводит quotes --help\n"));
    // Qt wraps the help at spaces, and never at the no-break space that binds a number to its
    // unit.
    QVERIFY2(help.out.contains("15\u00a0минут"), help.out.constData());
    // A language list whose first language has Qt's words and not the program's: Qt's words
    // follow the program's language, and never mix German with Russian.
    const Run listed =
        run(QStringLiteral(QUOTES_BINARY), {QStringLiteral("--bogus")},
            withLocale({QStringLiteral("LANGUAGE=de:ru"), QStringLiteral("LANG=de_DE.UTF-8")}));
    QCOMPARE(listed.err, unknown.err);
  }

  // A first start against a portal that is not there, a TLS port that closes, a proxy that asks
  // for a password: the address, the port and the system's reason, all in Russian where the C
  // library speaks it, and the next step; in English, as informative.
  void aFailureBelowHttpIsToldInTheUsersWords_data() {
    QTest::addColumn<bool>("listening"); // false: nothing listens on the port
    QTest::addColumn<PeerReply>("reply");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<bool>("throughProxy"); // the peer is a proxy
    QTest::addColumn<QString>("inEnglish"); // %1: the peer's port
    QTest::addColumn<QString>("inRussian");
    QTest::newRow("refused") << false << PeerReply{} << QString() << false
                             << QStringLiteral("cannot connect to the portal 127.0.0.1 port %1: "
                                               "connection refused.")
                             << QStringLiteral("не удаётся соединиться с порталом 127.0.0.1 (порт "
                                               "%1): в соединении отказано.");
    QTest::newRow("a TLS port that closes")
        << true << PeerReply{.then = PeerReply::Then::Close} << QStringLiteral("https://") << false
        << QStringLiteral("the portal 127.0.0.1 port %1 closed the connection during the secure "
                          "(TLS) handshake (does the portal speak HTTPS on that port?).")
        << QStringLiteral("портал 127.0.0.1 (порт %1) закрыл соединение во время рукопожатия TLS "
                          "(работает ли портал по HTTPS на этом порту?).");
    QTest::newRow("a proxy that asks for a password")
        << true << PeerReply::Status("HTTP/1.1 407 Proxy Authentication Required") << QString()
        << true
        << QStringLiteral("the proxy 127.0.0.1:%1 refused the request: HTTP/1.1 407 Proxy "
                          "Authentication Required; its user name and password go in proxy= in "
                          "the settings file.")
        << QStringLiteral("прокси 127.0.0.1:%1 отклонил запрос: HTTP/1.1 407 Proxy Authentication "
                          "Required; имя пользователя и пароль для прокси указывают в строке "
                          "proxy= файла настроек.");
  }

  void aFailureBelowHttpIsToldInTheUsersWords() {
    QFETCH(bool, listening);
    QFETCH(PeerReply, reply);
    QFETCH(QString, scheme);
    QFETCH(bool, throughProxy);
    QFETCH(QString, inEnglish);
    QFETCH(QString, inRussian);
    ScriptedPeer peer;
    for (int i = 0; i < 2; ++i)
      peer.Enqueue(reply);
    const QString hostAndPort = listening ? peer.HostAndPort() : RefusedHostAndPort();
    QStringList arguments{QStringLiteral("--print"), QStringLiteral("--host"),
                          scheme + (throughProxy ? RefusedHostAndPort() : hostAndPort)};
    if (throughProxy)
      arguments << QStringLiteral("--proxy") << QStringLiteral("http://") + hostAndPort;
    QProcessEnvironment russian = withLocale({QStringLiteral("LANG=ru_RU.UTF-8")});
    if (const QString folder = russianLocaleFolder(); !folder.isEmpty())
      russian.insert(QStringLiteral("LOCPATH"), folder);
    const Run inRussianRun = run(QStringLiteral(QUOTES_BINARY), arguments, russian);
    const Run inEnglishRun =
        run(QStringLiteral(QUOTES_BINARY), arguments, withLocale({QStringLiteral("LANG=C")}));
    QCOMPARE(inRussianRun.exitCode, 1);
    const QString port = hostAndPort.section(u':', 1);
    QCOMPARE(QString::fromUtf8(inEnglishRun.err),
             QStringLiteral("quotes: the dollar page: ") + inEnglish.arg(port) + u'\n');
    QCOMPARE(QString::fromUtf8(inRussianRun.err),
             QStringLiteral("quotes: страница доллара: ") + inRussian.arg(port) + u'\n');
  }

  // The system's reason for each kind of failure, through the one function that words it: in
  // the language of the rest of its line, in valid UTF-8, whatever the user's character set;
  // the settings file's and --version's among them, which the program says before anything else.
  void theSystemsReasonSpeaksTheLinesLanguage_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("builtLocales"); // LOCPATH: locales the system has not generated
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("russianWords"); // the line's own words
    struct Locale {
      const char *name;
      const char *variables;
      bool russianWords;
      bool russianReason;
      bool built;
    };
    static constexpr Locale locales[] = {
        {"ru_RU.UTF-8", "LANG=ru_RU.UTF-8", true, true, false},
        {"LANGUAGE=ru, LANG=C.UTF-8", "LANGUAGE=ru LANG=C.UTF-8", false, false, false},
        {"LC_MESSAGES alone", "LC_MESSAGES=ru_RU.UTF-8", true, true, false},
        {"ru_RU.KOI8-R", "LANG=ru_RU.KOI8-R", true, true, true},
        {"de_DE.UTF-8", "LANG=de_DE.UTF-8", false, false, true},
        // The C library has German, the program has not: its English, never German in Russian.
        {"LANGUAGE=de:ru", "LANGUAGE=de:ru LANG=de_DE.UTF-8", true, false, true},
    };
    struct Reason {
      const char *failure;
      const char *english;
      const char *russian;
    };
    static constexpr Reason reasons[] = {
        {"ENOENT", "no such file or directory", "нет такого файла или каталога"},
        {"EACCES", "permission denied", "отказано в доступе"},
        {"ELOOP", "too many levels of symbolic links", "слишком много уровней символьных ссылок"},
        {"ENOSPC", "no space left on device", "на устройстве не осталось свободного места"},
        {"ECONNREFUSED", "connection refused", "в соединении отказано"},
    };
    for (const Locale &locale : locales)
      for (const Reason &reason : reasons)
        QTest::addRow("%s, %s", locale.name, reason.failure)
            << locale.variables << locale.built << reason.failure
            << QString::fromUtf8(locale.russianReason ? reason.russian : reason.english)
            << locale.russianWords;
  }

  void theSystemsReasonSpeaksTheLinesLanguage() {
    QFETCH(QString, locale);
    QFETCH(bool, builtLocales);
    QFETCH(QString, failure);
    QFETCH(QString, reason);
    QFETCH(bool, russianWords);
    QProcessEnvironment environment = withLocale(locale.split(u' '));
    if (const QString folder = builtLocales ? builtLocaleFolder() : russianLocaleFolder();
        !folder.isEmpty()) {
      environment.insert(QStringLiteral("LOCPATH"), folder);
      // glibc never frees a LOCPATH it has read.
      environment.insert(QStringLiteral("ASAN_OPTIONS"),
                         environment.value(QStringLiteral("ASAN_OPTIONS")) +
                             QStringLiteral(":detect_leaks=0"));
    }
    QTemporaryDir folder;
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.path());
    const QString settings = folder.filePath(QStringLiteral("quotes/quotes.conf"));
    QVERIFY(QDir().mkpath(folder.filePath(QStringLiteral("quotes"))));
    Run told;
    if (failure == u"ENOENT") { // a runtime folder that is not there
      environment.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                         folder.filePath(QStringLiteral("gone")));
      told = run(QStringLiteral(QUOTES_BINARY), {QStringLiteral("--refresh")}, environment);
    } else if (failure == u"EACCES") { // a settings file in a folder the user cannot enter
      QFile file(settings);
      QVERIFY(file.open(QIODevice::WriteOnly));
      QVERIFY(
          QFile::setPermissions(folder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
      told = runKeptOutByFolderRights({QStringLiteral("--print")}, environment);
    } else if (failure == u"ELOOP") { // a settings file that is a symbolic link to itself
      QVERIFY(QFile::link(settings, settings));
      told = run(QStringLiteral(QUOTES_BINARY), {QStringLiteral("--print")}, environment);
    } else if (failure == u"ENOSPC") { // --version to a full disk
      told =
          runWritingNowhere(NowhereToWrite::FullDisk, {QStringLiteral("--version")}, environment);
    } else { // a portal that refuses the connection
      told = run(QStringLiteral(QUOTES_BINARY),
                 {QStringLiteral("--print"), QStringLiteral("--host"), RefusedHostAndPort()},
                 environment);
    }
    QVERIFY(told.exitCode != 0);
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString line = utf8.decode(told.err);
    QVERIFY2(!utf8.hasError(), told.err.toHex(' ').constData());
    const QString said = QStringLiteral(": ") + reason;
    QVERIFY2(line.endsWith(said + u'\n') || line.endsWith(said + QStringLiteral(".\n")),
             qPrintable(line));
    // The words before the reason are in the program's language.
    const QStringView before = QStringView(line).chopped(reason.size() + 1);
    const bool cyrillic = std::any_of(before.begin(), before.end(),
                                      [](QChar c) { return c.script() == QChar::Script_Cyrillic; });
    QVERIFY2(cyrillic == russianWords, qPrintable(line));
  }

  // Each failure below HTTP names where it happened and why, in the box's language: never
  // curl's or OpenSSL's English in Russian.
  void failuresBelowHttpNameTheAddressAndWhy_data() {
    QTest::addColumn<QString>("certificate"); // empty: plain HTTP
    QTest::addColumn<bool>("withCaBundle");
    QTest::addColumn<PeerReply>("reply");
    QTest::addColumn<QString>("inRussian");
    QTest::addColumn<QString>("inEnglish");
    const PeerReply page = PeerReply::Page(QuotePage("30,5"));
    const PeerReply reset{.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort",
                          .then = PeerReply::Then::Reset};
    const PeerReply silent{.silent = true};
    QTest::newRow("refused") << "" << false << PeerReply{} << "(порт %1): в соединении отказано"
                             << "port %1: connection refused";
    QTest::newRow("reset") << "" << false << reset
                           << "(порт %1) прервалось: соединение разорвано другой стороной"
                           << "port %1 broke: connection reset by peer";
    QTest::newRow("timeout") << "" << false << silent
                             << "(порт %1) не прислал ответ целиком за 1\u00a0с"
                             << "port %1 did not answer in full within 1 s";
    QTest::newRow("expired") << "expired" << true << page
                             << "(порт %1) нельзя доверять: срок его действия истёк"
                             << "port %1 cannot be trusted: it has expired";
    QTest::newRow("unknown issuer")
        << "stranger" << false << page << "(порт %1) нельзя доверять: его издатель неизвестен"
        << "port %1 cannot be trusted: its issuer is unknown";
    const QString bundle = ::certificates().File(QStringLiteral("ca.pem"));
    QTest::newRow("no CA of the user's bundle")
        << "stranger" << true << page
        << QStringLiteral("(порт %1) нельзя доверять: ни один ЦС из файла %2 его не заверяет")
               .arg(u"%1", bundle)
        << QStringLiteral("port %1 cannot be trusted: no CA in %2 vouches for it")
               .arg(u"%1", bundle);
    QTest::newRow("not HTTP") << "" << false
                              << PeerReply{.bytes = "SSH-2.0-OpenSSH_9.2\r\n",
                                           .then = PeerReply::Then::Close}
                              << "(порт %1) ответил не по протоколу HTTP"
                              << "port %1 answered what is not HTTP";
    QTest::newRow("self-signed") << "ca" << false << page
                                 << "(порт %1) нельзя доверять: он самоподписанный"
                                 << "port %1 cannot be trusted: it is self-signed";
    QTest::newRow("another name") << "elsewhere" << true << page
                                  << "(порт %1) нельзя доверять: он выдан на другое имя"
                                  << "port %1 cannot be trusted: it was issued for another name";
  }

  void failuresBelowHttpNameTheAddressAndWhy() {
    QFETCH(QString, certificate);
    QFETCH(bool, withCaBundle);
    QFETCH(PeerReply, reply);
    QFETCH(QString, inRussian);
    QFETCH(QString, inEnglish);
    const TestCertificates &certificates = ::certificates();
    QVERIFY(certificates.ok);
    const QScopeGuard english = qScopeGuard([] { loadRussian(false); });
    const QScopeGuard cLibraryInEnglish = qScopeGuard([] { setlocale(LC_MESSAGES, "C"); });
    if (const QString folder = russianLocaleFolder(); !folder.isEmpty())
      qputenv("LOCPATH", folder.toLocal8Bit());
    for (const bool russian : {true, false}) {
      loadRussian(russian);
      // The C library speaks Russian either way: the program in English keeps its English.
      QVERIFY(setlocale(LC_MESSAGES, "ru_RU.UTF-8"));
      std::unique_ptr<ScriptedPeer> peer;
      QString portal = RefusedHostAndPort();
      if (reply.bytes.size() > 0 || reply.silent || !certificate.isEmpty()) {
        peer = std::make_unique<ScriptedPeer>(
            nullptr,
            certificate.isEmpty() ? std::nullopt : std::optional(certificates.Server(certificate)));
        peer->Enqueue(reply);
        portal = peer->HostAndPort();
      }
      auto fetch = std::make_unique<InProcessFetch>(
          (certificate.isEmpty() ? QStringLiteral("http://") : QStringLiteral("https://")) +
          portal);
      fetch->client.RequestTimeout = std::chrono::seconds(1);
      if (withCaBundle)
        fetch->client.Transport.CaCertificates =
            certificates.File(QStringLiteral("ca.pem")).toStdString();
      TForm1 form(std::move(fetch));
      form.show();
      form.Button1Click();
      const QString box = CloseErrorBox().text;
      const QString words = (russian ? inRussian : inEnglish).arg(portal.section(u':', 1));
      QVERIFY2(box.contains(QStringLiteral("127.0.0.1 ") + words), qPrintable(box));
      static const QRegularExpression englishWords(QStringLiteral("[A-Za-z]{2,}[ ,]+[A-Za-z]{2,}"));
      if (russian)
        QVERIFY2(!englishWords.match(box).hasMatch(), qPrintable(box));
    }
  }

  void countedWordsTakeRussiansThreePluralForms_data() {
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("days");
    QTest::addColumn<QString>("bytes");
    QTest::addColumn<QString>("characters");
    QTest::newRow("1") << 1 << "1 день"
                       << "1 байт"
                       << "1 символ";
    QTest::newRow("2") << 2 << "2 дня"
                       << "2 байта"
                       << "2 символа";
    QTest::newRow("5") << 5 << "5 дней"
                       << "5 байт"
                       << "5 символов";
    QTest::newRow("11") << 11 << "11 дней"
                        << "11 байт"
                        << "11 символов";
    QTest::newRow("21") << 21 << "21 день"
                        << "21 байт"
                        << "21 символ";
    QTest::newRow("22") << 22 << "22 дня"
                        << "22 байта"
                        << "22 символа";
    QTest::newRow("1001, four digits whole") << 1001 << "1001 день"
                                             << "1001 байт"
                                             << "1001 символ";
    QTest::newRow("86401, grouped") << 86401 << "86 401 день"
                                    << "86 401 байт"
                                    << "86 401 символ";
  }

  void countedWordsTakeRussiansThreePluralForms() {
    QFETCH(int, n);
    QFETCH(QString, days);
    QFETCH(QString, bytes);
    QFETCH(QString, characters);
    // A number and its word stay on one line.
    for (QString *counted : {&days, &bytes, &characters})
      counted->replace(u' ', QChar(0xa0));
    const QScopeGuard english = qScopeGuard([] { loadRussian(false); });
    loadRussian(true);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QCOMPARE(AgeOf(now.addDays(-n), now), days);
    QCOMPARE(russian("SettingsFile", "it is larger than %1").arg(Translations::size(n)),
             QStringLiteral("его размер превышает ") + bytes);
    QCOMPARE(russian("SettingsFile", "%1… (%n characters)", n).arg(QStringLiteral("x")),
             QStringLiteral("x… (") + characters + u')');
  }

  // A bound above four digits grouped as Russian groups it, by a space that never breaks;
  // English keeps the digits together.
  void numbersAboveFourDigitsAreGroupedInRussian_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QByteArray>("err");
    QTest::newRow("Russian") << "LANG=ru_RU.UTF-8"
                             << QByteArray("quotes: --watch принимает целое число секунд от 1 до "
                                           "86\u00a0400, а не «86401»\n");
    QTest::newRow("English") << "LANG=C"
                             << QByteArray("quotes: --watch takes a whole number of seconds from "
                                           "1 to 86400, not \"86401\"\n");
  }

  void numbersAboveFourDigitsAreGroupedInRussian() {
    QFETCH(QString, locale);
    QFETCH(QByteArray, err);
    const Run refused =
        run(QStringLiteral(QUOTES_BINARY),
            {QStringLiteral("--print"), QStringLiteral("--watch"), QStringLiteral("86401"),
             QStringLiteral("--host"), QStringLiteral("127.0.0.1")},
            withLocale({locale}));
    QCOMPARE(refused.exitCode, 2);
    QCOMPARE(refused.err, err);
  }

  // Bars of one portal in two languages: each writes its records in its own. Records travel
  // worded, so a watch of another language fetches on its own instead of showing another's.
  void eachBarWritesItsOwnLanguage() {
    const QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    const QStringList arguments{QStringLiteral("--print"), QStringLiteral("--watch"),
                                QStringLiteral("1"),       QStringLiteral("--format"),
                                QStringLiteral("line"),    QStringLiteral("--host"),
                                RefusedHostAndPort()};
    const auto started = [&](QProcess &watch, const QString &lang) {
      QProcessEnvironment environment = withLocale({lang});
      environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
      watch.setProcessEnvironment(environment);
      watch.start(QStringLiteral(QUOTES_BINARY), arguments);
      return WaitUntil([&] { return watch.canReadLine(); }, 30'000);
    };
    QProcess inRussian;
    QProcess inEnglish;
    QVERIFY(started(inRussian, QStringLiteral("LANG=ru_RU.UTF-8")));
    QVERIFY(started(inEnglish, QStringLiteral("LANG=C")));
    for (int record = 0; record < 2; ++record) {
      QVERIFY(WaitUntil([&] { return inEnglish.canReadLine(); }, 30'000));
      const QByteArray line = inEnglish.readLine();
      QVERIFY2(line.contains("dollar page") && !line.contains("доллар"), line.constData());
    }
    QVERIFY(inRussian.readLine().contains("траница доллара"));
    for (QProcess *watch : {&inRussian, &inEnglish}) {
      watch->kill();
      watch->waitForFinished();
    }
  }

  // Sizes in the units a person reads, and a time "в 02:44", or "31.12.2026 в 02:44" on another
  // day, as Russian takes a time after "в" and a date without it.
  void sizesAndMomentsReadAsAPersonWritesThem() {
    const QScopeGuard english = qScopeGuard([] { loadRussian(false); });
    loadRussian(true);
    QCOMPARE(Translations::size(64 * 1024 * 1024), QStringLiteral("64\u00a0МиБ"));
    QCOMPARE(Translations::size(100 * 1024), QStringLiteral("100\u00a0КиБ"));
    QCOMPARE(Translations::size(1000), QStringLiteral("1000\u00a0байт"));
    const QDateTime now = QDateTime::currentDateTime();
    const QString time = QLocale::system().toString(now.time(), QLocale::ShortFormat);
    const QString date = QLocale::system().toString(now.date().addDays(-1), QLocale::ShortFormat);
    QCOMPARE(MomentInWords(now, now), QStringLiteral("в ") + time);
    QCOMPARE(MomentInWords(now.addDays(-1), now), date + QStringLiteral(" в ") + time);
    loadRussian(false);
    QCOMPARE(Translations::size(64 * 1024 * 1024), QStringLiteral("64 MiB"));
    QCOMPARE(MomentInWords(now, now), QStringLiteral("at ") + time);
  }

  // An age of hours and minutes, each number in its place.
  void anAgeOfHoursAndMinutesInRussian() {
    const QScopeGuard english = qScopeGuard([] { loadRussian(false); });
    loadRussian(true);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QCOMPARE(AgeOf(now.addSecs(-(2 * 3600 + 5 * 60)), now), QStringLiteral("2\u00a0ч 5\u00a0мин"));
  }

  // The words for a person change; what a script parses does not.
  void recordsKeepTheirMachineReadBytes_data() {
    QTest::addColumn<QuotesFormat>("format");
    QTest::newRow("plain") << QuotesFormat::Plain;
    QTest::newRow("line") << QuotesFormat::Line;
    QTest::newRow("json") << QuotesFormat::Json;
    QTest::newRow("waybar") << QuotesFormat::Waybar;
    QTest::newRow("i3blocks") << QuotesFormat::I3blocks;
  }

  void recordsKeepTheirMachineReadBytes() {
    QFETCH(QuotesFormat, format);
    const QScopeGuard english = qScopeGuard([] { loadRussian(false); });
    const QDateTime at = QDateTime::fromString(QStringLiteral("2026-12-25T12:00:00Z"), Qt::ISODate);
    const FetchedQuotes good{QStringLiteral("91,50"), QStringLiteral("99,10"), at.addSecs(-300)};
    const QList<RefreshRecord> records{
        {QStringLiteral("127.0.0.1:8080"), at, good, {}, {}},
        {QStringLiteral("127.0.0.1:8080"), at, {}, QStringLiteral("HTTP/1.1 503 Busy."), good},
        {QStringLiteral("127.0.0.1:8080"), at, {}, QStringLiteral("HTTP/1.1 503 Busy."), {}}};
    for (const RefreshRecord &record : records) {
      loadRussian(false);
      const QByteArray inEnglish = RecordOf(format, record);
      loadRussian(true);
      const QByteArray inRussian = RecordOf(format, record);
      QCOMPARE(machineRead(format, inRussian), machineRead(format, inEnglish));
    }
    loadRussian(true);
    if (format == QuotesFormat::Line)
      QCOMPARE(RecordOf(format, records[1]),
               QByteArray("USD 91,50  EUR 99,10 (устарели, 5\u00a0мин)\n"));
  }

  // One rule for the first letter, in both languages: a part that follows a colon starts in
  // lower case, a box or a line of its own with a capital, whatever the part it starts with.
  void theFirstLetterFollowsOneRule() {
    QFile catalog(QStringLiteral(QUOTES_SOURCE_DIR "/translations/quotes_ru.ts"));
    QVERIFY(catalog.open(QIODevice::ReadOnly));
    // The contexts whose texts are messages, most of them shown after a colon.
    const QStringList messages{QStringLiteral("Client"),       QStringLiteral("CurlFailure"),
                               QStringLiteral("Confinement"),  QStringLiteral("ErrorReport"),
                               QStringLiteral("Main"),         QStringLiteral("PageText"),
                               QStringLiteral("PrintQuotes"),  QStringLiteral("Quotes"),
                               QStringLiteral("SettingsFile"), QStringLiteral("SharedWatch"),
                               QStringLiteral("WatchClock")};
    // Said by the client's loader too, whose words change with it; its outputs follow the rule.
    const QString sharedWithTheLoader = QStringLiteral("A download is already under way");
    QXmlStreamReader xml(&catalog);
    QString context;
    QString source;
    int checked = 0;
    while (!xml.atEnd()) {
      if (xml.readNext() != QXmlStreamReader::StartElement)
        continue;
      if (xml.name() == u"name") {
        context = xml.readElementText();
      } else if (xml.name() == u"source") {
        source = xml.readElementText();
        if (messages.contains(context) && source != sharedWithTheLoader)
          QVERIFY2(PartAfterColon(source) == source,
                   qPrintable(context + QStringLiteral(": ") + source));
      } else if (xml.name() == u"translation" || xml.name() == u"numerusform") {
        const QString translation = xml.readElementText(QXmlStreamReader::IncludeChildElements);
        const QStringList sourceLines = source.split(u'\n');
        const QStringList lines = translation.trimmed().split(u'\n');
        for (qsizetype i = 0; i < std::min(sourceLines.size(), lines.size()); ++i) {
          const QString from = sourceLines[i].trimmed();
          const QString to = lines[i].trimmed();
          if (from.isEmpty() || to.isEmpty() || !from.front().isLetter() || !to.front().isLetter())
            continue;
          QVERIFY2(from.front().isUpper() == to.front().isUpper(),
                   qPrintable(source + QStringLiteral(" / ") + translation));
          ++checked;
        }
      }
    }
    QVERIFY(!xml.hasError());
    QVERIFY(checked > 100);

    // The outputs: a record's line and tooltip start with a capital; a name keeps its own.
    const QScopeGuard english = qScopeGuard([] { loadRussian(false); });
    loadRussian(true);
    const QDateTime at = QDateTime::fromString(QStringLiteral("2026-12-25T12:00:00Z"), Qt::ISODate);
    const RefreshRecord failed{QStringLiteral("127.0.0.1:8080"),
                               at,
                               {},
                               QStringLiteral("страница доллара: нет курса"),
                               {}};
    QCOMPARE(RecordOf(QuotesFormat::I3blocks, failed),
             QByteArray("Страница доллара: нет курса\nКурсы ?\n#E06C75\n"));
    QVERIFY(QJsonDocument::fromJson(RecordOf(QuotesFormat::Waybar, failed))
                .object()
                .value(u"tooltip")
                .toString()
                .startsWith(u"Страница доллара: нет курса\n"));
    QCOMPARE(SentenceStart(QStringLiteral("libcurl")), QStringLiteral("Libcurl"));
    QCOMPARE(PartAfterColon(QStringLiteral("SSL: no alternative")),
             QStringLiteral("SSL: no alternative"));
    QCOMPARE(PartAfterColon(QStringLiteral("В соединении отказано")),
             QStringLiteral("в соединении отказано"));
  }

  // A status line with U+202E RIGHT-TO-LEFT OVERRIDE in it cannot reverse the words after it
  // where a person reads them (stderr, a bar's line, a tooltip): it is shown escaped, as a
  // control character is; json's "error", which a script reads, keeps the portal's characters.
  void outsideTextCannotReorderOurWords_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("told"); // what the record or stderr says of it
    const QString escaped = QStringLiteral("the dollar page: HTTP/1.1 500 \\u202eenog.");
    QTest::newRow("stderr, plain") << "plain" << escaped;
    QTest::newRow("line") << "line" << escaped;
    QTest::newRow("i3blocks") << "i3blocks"
                              << QStringLiteral("The dollar page: HTTP/1.1 500 \\u202eenog.");
    QTest::newRow("waybar's tooltip")
        << "waybar" << QStringLiteral("The dollar page: HTTP/1.1 500 \\u202eenog.");
    QTest::newRow("json's error, as sent")
        << "json" << QStringLiteral("the dollar page: HTTP/1.1 500 \u202eenog.");
  }

  void outsideTextCannotReorderOurWords() {
    QFETCH(QString, format);
    QFETCH(QString, told);
    ScriptedPeer peer;
    peer.Enqueue(PeerReply::Status("HTTP/1.1 500 \xe2\x80\xae"
                                   "enog"));
    const Run print = run(QStringLiteral(QUOTES_BINARY),
                          {QStringLiteral("--print"), QStringLiteral("--format"), format,
                           QStringLiteral("--host"), peer.HostAndPort()},
                          withLocale({QStringLiteral("LANG=C.UTF-8")}));
    QVERIFY(print.exitCode != 0);
    QString said;
    if (format == u"plain" || format == u"line")
      said = QString::fromUtf8(print.err).remove(QStringLiteral("quotes: ")).trimmed();
    else if (format == u"i3blocks")
      said = QString::fromUtf8(print.out.split('\n').value(0));
    else
      said = recordOf(print.out)
                 .value(format == u"json" ? u"error" : u"tooltip")
                 .toString()
                 .section(u'\n', 0, 0);
    QCOMPARE(said, told);
  }

  // The window's fixed texts stay as they are; the error box's text is ours, in Russian.
  void theWindowKeepsItsTextsAndSpeaksRussianInItsBox() {
    const QScopeGuard english = qScopeGuard([] { loadRussian(false); });
    loadRussian(true);
    TForm1 form(std::make_unique<InProcessFetch>(RefusedHostAndPort()));
    form.show();
    QCOMPARE(form.windowTitle(), QStringLiteral("Form1"));
    QCOMPARE(form.Label1->text(), QStringLiteral("USD:"));
    QCOMPARE(form.Label2->text(), QStringLiteral("EUR:"));
    QCOMPARE(form.Button1->text(), QStringLiteral("Парсить"));
    form.Button1Click();
    const ErrorBoxSeen box = CloseErrorBox();
    QVERIFY2(box.text.startsWith(u"Не удаётся соединиться с порталом 127.0.0.1"),
             qPrintable(box.text));
    QVERIFY(box.text.endsWith(u'.'));

    // A status line's override is shown, not obeyed: the box's full stop stays where it is.
    ScriptedPeer peer;
    peer.Enqueue(PeerReply::Status("HTTP/1.1 500 \xe2\x80\xae"
                                   "enog"));
    TForm1 overriding(std::make_unique<InProcessFetch>(peer.HostAndPort()));
    overriding.show();
    overriding.Button1Click();
    QCOMPARE(CloseErrorBox().text, QStringLiteral("HTTP/1.1 500 \\u202eenog."));
  }

private:
  // A folder for LOCPATH with glibc's ru_RU.UTF-8, made for the run where the system has not
  // generated it (scripts/setup test does): glibc speaks its own Russian (libc-l10n's) only in
  // that locale. Empty where the system has it: glibc never frees a LOCPATH it has read, which
  // LeakSanitizer would take for the program's leak.
  static QString russianLocaleFolder() {
    static const bool generated = [] {
      const locale_t russian = newlocale(LC_ALL_MASK, "ru_RU.UTF-8", locale_t(nullptr));
      if (russian)
        freelocale(russian);
      return russian != nullptr;
    }();
    if (generated)
      return {};
    static const QTemporaryDir folder;
    static const bool made = [] {
      QProcess localedef;
      localedef.start(QStringLiteral("localedef"),
                      {QStringLiteral("-i"), QStringLiteral("ru_RU"), QStringLiteral("-f"),
                       QStringLiteral("UTF-8"), folder.filePath(QStringLiteral("ru_RU.utf8"))});
      return localedef.waitForFinished(60'000) && localedef.exitCode() == 0;
    }();
    if (!made)
      qWarning("localedef could not make ru_RU.UTF-8 (is the locales package there?)");
    return folder.path();
  }

  // A folder for LOCPATH with glibc's locales that a system rarely generates: Russian in
  // KOI8-R, German, and Russian in UTF-8 beside them (LOCPATH stands in for the system's). The
  // names are glibc's normalized ones, which it finds under either spelling of a character set.
  static QString builtLocaleFolder() {
    static const QTemporaryDir folder;
    static const bool made = [] {
      for (const auto &[locale, charset, name] : {std::tuple("ru_RU", "KOI8-R", "ru_RU.koi8r"),
                                                  std::tuple("de_DE", "UTF-8", "de_DE.utf8"),
                                                  std::tuple("ru_RU", "UTF-8", "ru_RU.utf8")}) {
        QProcess localedef;
        localedef.start(QStringLiteral("localedef"),
                        {QStringLiteral("-i"), QLatin1StringView(locale), QStringLiteral("-f"),
                         QLatin1StringView(charset), folder.filePath(QLatin1StringView(name))});
        if (!localedef.waitForFinished(60'000) || localedef.exitCode() != 0)
          return false;
      }
      // Readable by the user the program runs as where it must not enter the test's folders.
      return QFile::setPermissions(
          folder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                             QFileDevice::ReadOther | QFileDevice::ExeOther);
    }();
    if (!made)
      qWarning("localedef could not make the test's locales (is the locales package there?)");
    return folder.path();
  }

  // The program as a user whom a folder's rights keep out: root enters any folder by its
  // capabilities, so its run keeps its user, which may still reach the build tree (another user
  // may not, in a private temporary folder), and loses the two that override the rights.
  static Run runKeptOutByFolderRights(const QStringList &arguments,
                                      const QProcessEnvironment &environment) {
    if (geteuid() != 0)
      return run(QStringLiteral(QUOTES_BINARY), arguments, environment);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setChildProcessModifier([] {
      if (prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0 ||
          prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) != 0)
        _exit(127);
    });
    process.start(QStringLiteral(QUOTES_BINARY), arguments);
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 60'000))
      process.kill();
    process.waitForFinished();
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput(), process.readAllStandardError()};
  }

  static void loadRussian(bool russian) {
    Translations::Load(russian ? QLocale(QLocale::Russian, QLocale::Russia) : QLocale::c(),
                       QStringLiteral(QUOTES_TRANSLATIONS_BUILD_DIR));
    Translations::Install();
  }
};

QUOTES_WINDOW_TEST_MAIN(TestTranslations)
#include "tst_translations.moc"
