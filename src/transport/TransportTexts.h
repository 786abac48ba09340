#pragma once

#include <QCoreApplication>
#include <QString>

#include <optional>

// The transport's words in the user's language, from the catalogs the program has given its
// application object, which every process that fetches makes before its first download: the
// module reads no catalog of its own.
namespace TransportTexts {

inline QString translate(const char *context, const char *sourceText,
                         const char *disambiguation = nullptr, int n = -1) {
  return QCoreApplication::translate(context, sourceText, disambiguation, n);
}

// For words that stand in for a library's English only in another language.
inline std::optional<QString> translation(const char *context, const char *sourceText) {
  QString text = QCoreApplication::translate(context, sourceText);
  if (text == QLatin1StringView(sourceText))
    return std::nullopt;
  return text;
}

} // namespace TransportTexts
