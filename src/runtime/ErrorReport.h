#pragma once

#include "Translations.h"

#include <QString>

#include <exception>

class QEvent;
class QObject;

// The text of the error report: the message, with a full stop added when its last character
// sorts after '.' (letters, digits, '/') or it ends with a hint in parentheses, so that a
// sentence-like message reads as one.
QString ErrorReportText(const QString &message);

// The first letter of a text that stands at the start of a box or of a line of its own: a
// capital. The program's messages start in lower case, since most stand after a colon ("the
// dollar page: …"), in every language alike.
QString SentenceStart(const QString &text);

// The first letter of a part that follows a colon ("the dollar page: …"): lower case, unless
// its first word is a name, with capitals after its first letter ("SSL", "I/O").
QString PartAfterColon(const QString &text);

// What an error report says of an exception: its message; for one of unknown type, that it was
// unknown.
QString ExceptionMessage(std::exception_ptr error);

// An application object whose notify() is the backstop for an error that escapes an event
// handler, which Qt does not let pass through its event dispatch: the error goes to
// ShowException() and the event loop goes on. The program's own code reports its errors as
// values; this catches what only the platform can raise (memory running out, an error in a
// slot). It speaks the user's language from the start.
template <typename Application> class BackstopApplication : public Application {
public:
  BackstopApplication(int &argc, char **argv) : Application(argc, argv) { Translations::Install(); }

  bool notify(QObject *receiver, QEvent *event) override {
    try {
      return Application::notify(receiver, event);
    } catch (...) {
      ShowException(ExceptionMessage(std::current_exception()));
    }
    return false;
  }

  virtual void ShowException(const QString &message) = 0;
};
