#include "SystemReason.h"

#include "ErrorReport.h"
#include "Translations.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStringDecoder>

#include <algorithm>
#include <cstring>
#include <memory>
#include <type_traits>

#include <locale.h>

namespace {
using Locale = std::unique_ptr<std::remove_pointer_t<locale_t>, decltype(&freelocale)>;

// What comes before the first of separators, or all of it: "ru" of "ru_RU.UTF-8", of "ru.KOI8-R"
// and of "ru".
QByteArray upTo(const QByteArray &name, const char *separators) {
  const auto end = std::find_first_of(name.begin(), name.end(), separators,
                                      separators + std::strlen(separators));
  return name.left(end - name.begin());
}

Locale newLocale(int categories, const QByteArray &name) {
  return {newlocale(categories, name.constData(), locale_t(nullptr)), &freelocale};
}

// The locale of the user's messages, as the environment names it (LC_ALL, else LC_MESSAGES,
// else LANG): the one the process's own C library calls speak once the application object has
// set it.
QByteArray usersLocale() {
  for (const char *variable : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (const QByteArray value = qgetenv(variable); !value.isEmpty())
      return value;
  return {};
}

// A locale whose messages are in the program's language and whose characters are UTF-8: the
// user's own for that language where it is one ("ru_UA" of "ru_UA.KOI8-U"), else the language's
// usual one ("ru_RU"). Only its messages and its character set are taken; the C library
// converts its catalog to the latter, and would transliterate into ASCII or write KOI8-R for
// another. It keeps each reason it has converted under the locale's name alone, whatever it
// converted it to: the name asked for is never the one of the process's own locale, as the
// environment names it or as it is set now, which may have taken the reason first in ASCII
// ("ru_RU.utf8" where LC_MESSAGES is "ru_RU.UTF-8").
Locale reasonsLocale(const QString &language) {
  const QByteArray user = usersLocale();
  const QByteArray current = setlocale(LC_MESSAGES, nullptr);
  const QByteArray userBase = upTo(user, ".@");
  const QByteArray usual = QLocale(language).name().toLatin1();
  QList<QByteArray> bases;
  if (upTo(userBase, "_") == upTo(usual, "_"))
    bases.append(userBase);
  bases.append(usual);
  for (const QByteArray &base : bases)
    for (const char *spelling : {".UTF-8", ".utf8", ".UTF8"}) {
      const QByteArray name = base + spelling;
      if (name == user || name == current)
        continue;
      if (Locale locale = newLocale(LC_CTYPE_MASK | LC_MESSAGES_MASK, name))
        return locale;
      break;
    }
  return {nullptr, &freelocale};
}

// gettext reads LANGUAGE before the locale: a language listed there before the program's, of
// which the C library has a catalog (where libc-l10n installs them), would word the reason in a
// third language.
bool anotherLanguageComesFirst(const QString &language) {
  const QByteArray code = upTo(QLocale(language).name().toLatin1(), "_");
  for (const QByteArray &entry : qgetenv("LANGUAGE").split(':')) {
    const QByteArray entryCode = upTo(entry, "_.@");
    if (entryCode == code)
      return false;
    for (const QByteArray &catalog : {entry, entryCode})
      if (!catalog.isEmpty() && QFileInfo::exists(QFile::decodeName("/usr/share/locale/" + catalog +
                                                                    "/LC_MESSAGES/libc.mo")))
        return true;
  }
  return false;
}

QString validUtf8(const char *text) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString decoded = decoder.decode(QByteArrayView(text));
  return decoder.hasError() ? QString() : decoded;
}
} // namespace

QString SystemReason(int error) {
  QString reason;
  if (const QString language = Translations::Language();
      !language.isEmpty() && !anotherLanguageComesFirst(language))
    if (const Locale locale = reasonsLocale(language))
      reason = validUtf8(strerror_l(error, locale.get()));
  if (reason.isEmpty())
    if (const Locale english = newLocale(LC_ALL_MASK, "C"))
      reason = QString::fromLatin1(strerror_l(error, english.get()));
  return PartAfterColon(reason);
}
