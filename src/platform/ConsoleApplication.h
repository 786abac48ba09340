#pragma once

#include "platform/ErrorReport.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QStringView>

// Text as UTF-8 for a terminal or a script, with every control character (C0, DEL and C1) as
// \xHH: whatever a server put into it, it stays one line of visible text.
QByteArray TerminalSafeText(QStringView text);

// Writes an error report as a console program does: one line on stderr after the program's
// name, control characters escaped.
void WriteErrorLine(const QString &message);

// The application object of a run without a window: an error that escapes a command is
// reported on stderr, as one line after the program's name, and ends the event loop with exit
// code 1.
class TConsoleApplication : public QCoreApplication, public TErrorReport {
  Q_OBJECT

public:
  using QCoreApplication::QCoreApplication;

  bool notify(QObject *receiver, QEvent *event) override;
  void ShowException(const QString &message) override;

  // From now on SIGINT and SIGTERM end the event loop with exit code 0, so that a long run
  // stops cleanly. They are read from a signalfd on the loop: no handler runs in signal
  // context. Needs the application object.
  static void QuitOnTerminationSignals();
};
