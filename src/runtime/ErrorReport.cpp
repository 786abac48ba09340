/*
 * Shapes message text for where it is shown, touching only its first letter or its end, and turns
 * a caught exception into text.
 */
#include "ErrorReport.h"

#include "Translations.h"

#include <algorithm>

QString ErrorReportText(const QString &message) {
  // ')' sorts before '.', so it needs its own test: "(see x)" gets a stop, "(see x.)" does not.
  const bool hintAtTheEnd = message.endsWith(u')') && !message.endsWith(u".)");
  if (!message.isEmpty() && (message.back() > u'.' || hintAtTheEnd))
    return message + u'.';
  return message;
}

QString SentenceStart(const QString &text) {
  if (text.isEmpty() || !text.front().isLower())
    return text;
  return text.front().toUpper() + text.sliced(1);
}

QString PartAfterColon(const QString &text) {
  // Without a space, indexOf() gives -1 and left() takes the whole text.
  const QStringView firstWord = QStringView(text).left(text.indexOf(u' '));
  if (text.isEmpty() || !text.front().isUpper() ||
      std::any_of(firstWord.begin() + 1, firstWord.end(), [](QChar c) { return c.isUpper(); }))
    return text;
  return text.front().toLower() + text.sliced(1);
}

QString ExceptionMessage(std::exception_ptr error) {
  try {
    // error must not be null here.
    std::rethrow_exception(error);
  } catch (const std::exception &known) {
    return QString::fromUtf8(known.what());
  } catch (...) {
    return Translations::translate("ErrorReport", "an unknown error occurred");
  }
}
