#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QString>

#include <exception>

// The application title: the executable's file name without its directory, cut at its first
// dot, every character after the first in lower case ("/opt/x/QUOTES.bin" gives "Quotes").
QString ApplicationTitle(const QString &executablePath);

// The text of the error report: the message, with a full stop added when its last character
// sorts after '.' (letters, digits, '/'), so that a sentence-like message reads as one.
QString ErrorReportText(const QString &message);

// What an error report says of an exception: its message; for one of unknown type, that it was
// unknown.
QString ExceptionMessage(std::exception_ptr error);

// The application object. Every event handler runs inside notify(), so an exception that
// escapes one ends there: it is shown in the standard error box and the event loop goes on.
class TApplication : public QApplication {
  Q_OBJECT

public:
  TApplication(int &argc, char **argv);

  QString Title() const { return title; }

  bool notify(QObject *receiver, QEvent *event) override;

  // Shows the standard error box for a message; it returns at once, the box stays up until
  // the user closes it.
  void ShowException(const QString &message);

private:
  QString title;
};

// The application object of a run without a window: an exception that escapes a handler is
// reported on stderr and ends the event loop with exit code 1.
class TConsoleApplication : public QCoreApplication {
  Q_OBJECT

public:
  using QCoreApplication::QCoreApplication;

  bool notify(QObject *receiver, QEvent *event) override;
};
