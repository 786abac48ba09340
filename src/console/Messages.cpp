/*
 * Writes errors and Qt's own log messages to stderr as single lines, with control characters
 * spelled out as escapes.
 */
#include "Messages.h"

#include <cstdio>

QByteArray TerminalSafeText(QStringView text) {
  QByteArray safe;
  safe.reserve(text.size());
  qsizetype plainFrom = 0;
  const auto flushPlain = [&](qsizetype to) {
    // Converting whole runs keeps surrogate pairs together, since neither half counts as a control
    // character.
    safe += text.sliced(plainFrom, to - plainFrom).toUtf8();
  };
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (c >= 0x20 && c != 0x7f && (c < 0x80 || c > 0x9f))
      continue;
    flushPlain(i);
    // Padding keeps two digits: a newline becomes \x0a, not \xa.
    safe += "\\x" + QByteArray::number(c, 16).rightJustified(2, '0');
    plainFrom = i + 1;
  }
  flushPlain(text.size());
  return safe;
}

void WriteErrorLine(QStringView text) {
  std::fprintf(stderr, "quotes: %s\n", TerminalSafeText(text).constData());
}

void InstallMessageHandler() {
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &message) {
    WriteErrorLine(message);
  });
}
