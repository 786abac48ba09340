#include "platform/ConsoleApplication.h"

#include <cstdio>

QByteArray TerminalSafeText(QStringView text) {
  QByteArray safe;
  safe.reserve(text.size());
  qsizetype plainFrom = 0;
  const auto flushPlain = [&](qsizetype to) {
    safe += text.sliced(plainFrom, to - plainFrom).toUtf8();
  };
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (c >= 0x20 && c != 0x7f && (c < 0x80 || c > 0x9f))
      continue;
    flushPlain(i);
    safe += "\\x" + QByteArray::number(c, 16).rightJustified(2, '0');
    plainFrom = i + 1;
  }
  flushPlain(text.size());
  return safe;
}

bool TConsoleApplication::notify(QObject *receiver, QEvent *event) {
  try {
    return QCoreApplication::notify(receiver, event);
  } catch (...) {
    ReportException(std::current_exception());
  }
  return false;
}

void TConsoleApplication::ShowException(const QString &message) {
  std::fprintf(stderr, "%s: %s\n", qPrintable(applicationName()),
               TerminalSafeText(ErrorReportText(message)).constData());
  QCoreApplication::exit(1);
}
