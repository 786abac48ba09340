#include "Translations.h"

#include "Modules.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

#include <algorithm>
#include <climits>
#include <memory>
#include <tuple>

namespace {
// gettext's rule: the locale of messages is LC_ALL, else LC_MESSAGES, else LANG, and when that
// is C or POSIX (or unset) even LANGUAGE is not read. Qt would read LANGUAGE regardless.
bool keepsEnglish() {
  for (const char *variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const QByteArray value = qgetenv(variable);
    if (!value.isEmpty())
      return value == "C" || value == "POSIX" || value.startsWith("C.");
  }
  return true;
}

struct Catalogs {
  std::unique_ptr<QTranslator> program = std::make_unique<QTranslator>();
  std::unique_ptr<QTranslator> qt = std::make_unique<QTranslator>();

  // Qt's catalog is read for the language the program's catalog has, so that a language list
  // (LANGUAGE=de:ru) never mixes Qt's German with the program's Russian. Without Qt's
  // translations installed, the program's words stand alone.
  void load(const QLocale &locale, const QString &name, const QString &folder) {
    if (!folder.isEmpty() && program->load(locale, name, QStringLiteral("_"), folder))
      std::ignore =
          qt->load(QLocale(program->language()), QStringLiteral("qtbase"), QStringLiteral("_"),
                   QLibraryInfo::path(QLibraryInfo::TranslationsPath));
  }

  void install() const {
    for (QTranslator *catalog : {program.get(), qt.get()})
      if (!catalog->isEmpty())
        QCoreApplication::installTranslator(catalog);
  }
};

// The installed catalogs stand where the package puts them relative to the executable; the build
// tree has the same layout. A folder that cannot be told has no catalogs: never one relative to
// the working folder.
QString installedFolder(const QString &fromExecutable) {
  const QString &executableFolder = FindExecutableFolder().path;
  if (executableFolder.isEmpty())
    return {};
  return QDir::cleanPath(executableFolder + u'/' + fromExecutable);
}

// Read the first time a text is asked for: a process that says nothing reads no catalog.
Catalogs &catalogs() {
  static Catalogs catalogs = [] {
    Catalogs loaded;
    if (!keepsEnglish())
      loaded.load(QLocale(), QStringLiteral("quotes"),
                  installedFolder(QStringLiteral(QUOTES_TRANSLATIONS)));
    return loaded;
  }();
  return catalogs;
}
} // namespace

QString Translations::translate(const char *context, const char *sourceText,
                                const char *disambiguation, int n) {
  QString text = catalogs().program->translate(context, sourceText, disambiguation, n);
  if (text.isEmpty())
    text = QString::fromUtf8(sourceText);
  if (n >= 0)
    text.replace(QStringLiteral("%n"), number(n));
  return text;
}

QString Translations::number(qint64 value) {
  constexpr qint64 smallestGrouped = 10'000;
  const QString language = Language();
  if (language.isEmpty() || (value > -smallestGrouped && value < smallestGrouped))
    return QString::number(value);
  return QLocale(language).toString(value);
}

std::optional<QString> Translations::translation(const char *context, const char *sourceText) {
  const QString text = catalogs().program->translate(context, sourceText);
  if (text.isEmpty())
    return std::nullopt;
  return text;
}

QString Translations::size(qint64 bytes) {
  constexpr qint64 kib = 1024;
  constexpr qint64 mib = 1024 * kib;
  if (bytes >= mib && bytes % mib == 0)
    return translate("Sizes", "%1 MiB").arg(number(bytes / mib));
  if (bytes >= kib && bytes % kib == 0)
    return translate("Sizes", "%1 KiB").arg(number(bytes / kib));
  // Worked out before the call: lupdate's parser loops on a template inside one.
  const int count = int(std::min<qint64>(bytes, INT_MAX));
  return translate("Sizes", "%n bytes", nullptr, count);
}

QString Translations::Language() {
  return catalogs().program->language();
}

void Translations::Install() {
  catalogs().install();
}

void Translations::InstallCatalog(const QString &name, const QString &fromExecutable) {
  static Catalogs other;
  if (!keepsEnglish())
    other.load(QLocale(), name, installedFolder(fromExecutable));
  other.install();
}

void Translations::Load(const QLocale &locale, const QString &folder) {
  Catalogs &loaded = catalogs();
  loaded = Catalogs();
  loaded.load(locale, QStringLiteral("quotes"), folder);
}
