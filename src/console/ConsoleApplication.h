#pragma once

#include "ErrorReport.h"

#include <QCoreApplication>

// The application object of a run without a window: an error that escapes a command is
// reported on stderr and ends the event loop with exit code 1.
class TConsoleApplication : public TBackstopApplication<QCoreApplication> {
  Q_OBJECT

public:
  using TBackstopApplication::TBackstopApplication;

  void ShowException(const QString &message) override;

  // From now on SIGINT and SIGTERM end the event loop with exit code 0, so that a long run
  // stops cleanly. They are read from a signalfd on the loop: no handler runs in signal
  // context. Needs the application object.
  static void QuitOnTerminationSignals();
};
