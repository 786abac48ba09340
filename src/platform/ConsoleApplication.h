#pragma once

#include "platform/ErrorReport.h"

#include <QCoreApplication>

// The application object of a run without a window: an error that escapes a command is
// reported on stderr and ends the event loop with exit code 1.
class TConsoleApplication : public QCoreApplication, public TErrorReport {
  Q_OBJECT

public:
  using QCoreApplication::QCoreApplication;

  bool notify(QObject *receiver, QEvent *event) override;
  void ShowException(const QString &message) override;
};
