#include "ProgramSupport.h"
#include "QuotesRecords.h"
#include "Translations.h"
#include "Unit1.h"
#include "WindowTestSupport.h"

#include <QJsonArray>
#include <QLabel>
#include <QPushButton>

namespace {
// The program's environment with only the locale variables given, so that the tester's own
// locale cannot choose for it.
QProcessEnvironment withLocale(const QStringList &variables) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char *name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
    environment.remove(QString::fromLatin1(name));
  for (const QString &variable : variables)
    environment.insert(variable.section(u'=', 0, 0), variable.section(u'=', 1));
  return environment;
}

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
    QCOMPARE(unknown.err, QByteArray("quotes: Неизвестный параметр «bogus».\n"));
    // A language list whose first language has Qt's words and not the program's: Qt's words
    // follow the program's language, and never mix German with Russian.
    const Run listed =
        run(QStringLiteral(QUOTES_BINARY), {QStringLiteral("--bogus")},
            withLocale({QStringLiteral("LANGUAGE=de:ru"), QStringLiteral("LANG=de_DE.UTF-8")}));
    QCOMPARE(listed.err, unknown.err);
  }

  // A first start against a portal that is not there: the kind in Russian, curl's sentence
  // kept after it for the address and port; in English, the message as it always was.
  void aFailureBelowHttpIsToldByItsKind() {
    const QStringList arguments{QStringLiteral("--print"), QStringLiteral("--host"),
                                RefusedHostAndPort()};
    const Run inRussian = run(QStringLiteral(QUOTES_BINARY), arguments,
                              withLocale({QStringLiteral("LANG=ru_RU.UTF-8")}));
    const Run inEnglish =
        run(QStringLiteral(QUOTES_BINARY), arguments, withLocale({QStringLiteral("LANG=C")}));
    QCOMPARE(inRussian.exitCode, 1);
    QVERIFY2(inEnglish.err.startsWith("quotes: the dollar page: Failed to connect to 127.0.0.1"),
             inEnglish.err.constData());
    // curl says how long the attempt took, which a loaded machine changes between two runs.
    const auto untimed = [](const QByteArray &err) {
      return QString::fromUtf8(err).replace(QRegularExpression(QStringLiteral(" after \\d+ ms")),
                                            QStringLiteral(" after … ms"));
    };
    const QByteArray curlSentence = inEnglish.err.sliced(inEnglish.err.indexOf("Failed"));
    QCOMPARE(
        untimed(inRussian.err),
        untimed("quotes: страница доллара: Не удаётся соединиться с порталом: " + curlSentence));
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
  }

  void countedWordsTakeRussiansThreePluralForms() {
    QFETCH(int, n);
    QFETCH(QString, days);
    QFETCH(QString, bytes);
    QFETCH(QString, characters);
    const QScopeGuard english = qScopeGuard([] { loadRussian(false); });
    loadRussian(true);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QCOMPARE(AgeOf(now.addDays(-n), now), days);
    QCOMPARE(russian("SettingsFile", "it is larger than %n bytes", n),
             QStringLiteral("его размер превышает ") + bytes);
    QCOMPARE(russian("Client", "The reply body is larger than %n bytes", n),
             QStringLiteral("Тело ответа превышает ") + bytes);
    QCOMPARE(russian("SettingsFile", "%1… (%n characters)", n).arg(QStringLiteral("x")),
             QStringLiteral("x… (") + characters + u')');
  }

  // An age of hours and minutes, each number in its place.
  void anAgeOfHoursAndMinutesInRussian() {
    const QScopeGuard english = qScopeGuard([] { loadRussian(false); });
    loadRussian(true);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QCOMPARE(AgeOf(now.addSecs(-(2 * 3600 + 5 * 60)), now), QStringLiteral("2 ч 5 мин"));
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
               QByteArray("USD 91,50  EUR 99,10 (устарели, 5 мин)\n"));
  }

  // The window's fixed texts stay as they are; the error box's text is ours, in Russian.
  void theWindowKeepsItsTextsAndSpeaksRussianInItsBox() {
    const QScopeGuard english = qScopeGuard([] { loadRussian(false); });
    loadRussian(true);
    TForm1 form(RefusedHostAndPort());
    form.show();
    QCOMPARE(form.windowTitle(), QStringLiteral("Form1"));
    QCOMPARE(form.Label1->text(), QStringLiteral("USD:"));
    QCOMPARE(form.Label2->text(), QStringLiteral("EUR:"));
    QCOMPARE(form.Button1->text(), QStringLiteral("Парсить"));
    form.Button1Click();
    const ErrorBoxSeen box = CloseErrorBox();
    QVERIFY2(box.text.startsWith(u"Не удаётся соединиться с порталом: Failed to connect"),
             qPrintable(box.text));
    QVERIFY(box.text.endsWith(u'.'));
  }

private:
  static void loadRussian(bool russian) {
    Translations::Load(russian ? QLocale(QLocale::Russian, QLocale::Russia) : QLocale::c(),
                       QStringLiteral(QUOTES_TRANSLATIONS_BUILD_DIR));
    Translations::Install();
  }
};

QUOTES_WINDOW_TEST_MAIN(TestTranslations)
#include "tst_translations.moc"
