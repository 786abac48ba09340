#pragma once

#include "ErrorReport.h"

#include <QApplication>
#include <QString>

// The application title: the executable's file name without its directory, cut at its first
// dot, every character after the first in lower case ("/opt/x/QUOTES.bin" gives "Quotes").
QString ApplicationTitle(const QString &executablePath);

// The application's standard error box for a message: the application title as its caption,
// the message as plain text, an error icon and an OK button. It returns at once; the box stays
// up, modal, until the user closes it, while the event loop goes on.
void ShowErrorBox(const QString &message);

// The application object of the window. An error is shown in the standard error box and the
// event loop goes on.
class WindowApplication : public BackstopApplication<QApplication> {
  Q_OBJECT

public:
  WindowApplication(int &argc, char **argv);

  void ShowException(const QString &message) override;
};
