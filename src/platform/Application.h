#pragma once

#include "platform/ErrorReport.h"

#include <QApplication>
#include <QString>

// The application object of the window. An error that escapes a command is shown in the
// standard error box and the event loop goes on; notify() is the backstop for any that escapes
// an event handler.
class TApplication : public QApplication, public TErrorReport {
  Q_OBJECT

public:
  TApplication(int &argc, char **argv);

  QString Title() const { return title; }

  bool notify(QObject *receiver, QEvent *event) override;

  // Shows the standard error box for a message; it returns at once, the box stays up until
  // the user closes it.
  void ShowException(const QString &message) override;

private:
  QString title;
};
