#include "platform/ConsoleApplication.h"

#include <cstdio>

bool TConsoleApplication::notify(QObject *receiver, QEvent *event) {
  try {
    return QCoreApplication::notify(receiver, event);
  } catch (...) {
    ReportException(std::current_exception());
  }
  return false;
}

void TConsoleApplication::ShowException(const QString &message) {
  std::fprintf(stderr, "%s\n", qPrintable(ErrorReportText(message)));
  QCoreApplication::exit(1);
}
