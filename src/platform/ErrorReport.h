#pragma once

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

// What an application object does with an error that escaped a command: the window's shows
// the error box, a console run's prints it and ends.
class TErrorReport {
public:
  virtual void ShowException(const QString &message) = 0;

protected:
  ~TErrorReport() = default;
};

// While it lives, errors go to its report instead of the application object's: a run that
// writes each error as a record and keeps going. Scopes nest; one thread.
class TErrorReportScope {
public:
  explicit TErrorReportScope(TErrorReport &report);
  ~TErrorReportScope();
  TErrorReportScope(const TErrorReportScope &) = delete;
  TErrorReportScope &operator=(const TErrorReportScope &) = delete;

private:
  TErrorReport *outer;
};

// Hands an error to the innermost report scope, else to the running application object's. The
// platform calls it where the framework would have caught the error: around a download's
// continuation and in notify().
void ReportException(std::exception_ptr error);
