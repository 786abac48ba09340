/*
 * Turns an exception into text and passes it to a single reporter, falling back to Qt's critical
 * log when neither a scope nor the application object can take it.
 */
#include "platform/ErrorReport.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <utility>

QString ApplicationTitle(const QString &executablePath) {
  const QString name = QFileInfo(executablePath).fileName().section(u'.', 0, 0);
  return name.left(1) + name.mid(1).toLower();
}

QString ErrorReportText(const QString &message) {
  // "Failed" gains a full stop because 'd' sorts after '.', while "Failed!" stays as it is; the
  // empty check must precede back().
  if (!message.isEmpty() && message.back() > u'.')
    return message + u'.';
  return message;
}

QString ExceptionMessage(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception &known) {
    return QString::fromUtf8(known.what());
  } catch (...) {
    return QCoreApplication::translate("TApplication", "An unknown error occurred");
  }
}

namespace {
TErrorReport *scopedReport = nullptr;
} // namespace

TErrorReportScope::TErrorReportScope(TErrorReport &report)
    : outer(std::exchange(scopedReport, &report)) {}

TErrorReportScope::~TErrorReportScope() {
  // Restores the report that the constructor replaced, so nested scopes must end in the reverse
  // order of their creation.
  scopedReport = outer;
}

void ReportException(std::exception_ptr error) {
  const QString message = ExceptionMessage(error);
  if (scopedReport)
    scopedReport->ShowException(message);
  else if (auto *report = dynamic_cast<TErrorReport *>(QCoreApplication::instance()))
    report->ShowException(message);
  else
    qCritical("%s", qPrintable(ErrorReportText(message)));
}
