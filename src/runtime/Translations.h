#pragma once

#include <QLocale>
#include <QString>

#include <optional>

// The program's words in its user's language, from its Qt Linguist catalog, with Qt's own
// catalog beside it. The language is the one gettext and Qt pick (LANGUAGE, then LC_ALL,
// LC_MESSAGES and LANG); a C or POSIX locale keeps the program's English, as gettext keeps it.
namespace Translations {

// A text of the program's own in the user's language (the text itself where its catalog has
// none), with %n as n where a count is spelled with a word. Works before the application object
// exists, which the command line is read before; lupdate reads these calls as it reads
// QCoreApplication::translate. The count is written as number() writes it.
QString translate(const char *context, const char *sourceText, const char *disambiguation = nullptr,
                  int n = -1);

// The catalog's translation of a text, or none: for words that stand in for an outside text
// (a library's English) only in another language.
std::optional<QString> translation(const char *context, const char *sourceText);

// The language the program speaks, as its catalog names it ("ru"); empty for its own English.
QString Language();

// Gives both catalogs to the application object, so that Qt's own words (the parser's
// "Usage:", an error box's button) are in the same language as the program's.
void Install();

// For another program of the package, whose application object is there from the start (the
// demo portal): reads its catalog, named name, from a folder relative to the executable, and
// Qt's beside it, chosen as above, and gives both to the application object.
void InstallCatalog(const QString &name, const QString &fromExecutable);

// A whole number as the program's language writes it: "86 400" in Russian, whose group
// separator is a space that never breaks, and "8640" whole, as Russian typesetting keeps a
// number of four digits; English, the C locale's, never groups.
QString number(qint64 value);

// A size in the user's words and units: "64 MiB", "100 KiB", or "%n bytes" when it is no whole
// number of either.
QString size(qint64 bytes);

// Reads the catalogs for a locale from a folder of the program's catalogs instead of the
// installed one (for the tests), in place of any read before.
void Load(const QLocale &locale, const QString &folder);

} // namespace Translations
