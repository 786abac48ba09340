#pragma once

#include "Application.h"
#include "TestSupport.h"

#include <QMessageBox>
#include <QPushButton>

// Like QTEST_MAIN, but with the program's own window application object, so that an error is
// reported exactly as in the program: in the error box.
#define QUOTES_WINDOW_TEST_MAIN(TestClass)                                                         \
  int main(int argc, char *argv[]) {                                                               \
    WindowApplication application(argc, argv);                                                     \
    TestClass test;                                                                                \
    return QTest::qExec(&test, argc, argv);                                                        \
  }

// The error box on screen, if there is one.
inline QMessageBox *VisibleErrorBox() {
  for (QWidget *window : QApplication::topLevelWidgets())
    if (auto *box = qobject_cast<QMessageBox *>(window); box && box->isVisible())
      return box;
  return nullptr;
}

// What the error box on screen says; empty when there is none.
inline QString ErrorBoxText() {
  QMessageBox *box = VisibleErrorBox();
  return box ? box->text() : QString();
}

// Waits for the error box (for longer than any time limit a test sets), reads it and closes it
// with its OK button. Empty strings when no box came.
struct ErrorBoxSeen {
  QString caption;
  QString text;
};
inline ErrorBoxSeen CloseErrorBox(int timeoutMs = 20'000) {
  if (!WaitUntil([] { return VisibleErrorBox() != nullptr; }, timeoutMs))
    return {};
  QMessageBox *box = VisibleErrorBox();
  const ErrorBoxSeen seen{box->windowTitle(), box->text()};
  QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
  if (!WaitUntil([] { return VisibleErrorBox() == nullptr; }))
    return {QStringLiteral("the box did not close"), {}};
  return seen;
}

// For a test's cleanup(): fails the test that left an error box open, and closes it.
#define QUOTES_VERIFY_NO_ERROR_BOX_LEFT()                                                          \
  do {                                                                                             \
    if (VisibleErrorBox())                                                                         \
      QFAIL(qPrintable(QStringLiteral("an error box is left over: ") + CloseErrorBox().text));     \
  } while (false)
