#pragma once

#include "platform/Application.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTest>

// Like QTEST_MAIN, but with the program's own application object, so that an exception that
// escapes a handler is reported exactly as in the program.
#define QUOTES_TEST_MAIN(TestClass)                                                                \
  int main(int argc, char *argv[]) {                                                               \
    TApplication application(argc, argv);                                                          \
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

// Waits for the error box (for longer than any time limit a test sets), reads it and closes it
// with its OK button. Empty strings when no box came.
struct ErrorBoxSeen {
  QString caption;
  QString text;
};
inline ErrorBoxSeen CloseErrorBox(int timeoutMs = 20'000) {
  if (!QTest::qWaitFor([] { return VisibleErrorBox() != nullptr; }, timeoutMs))
    return {};
  QMessageBox *box = VisibleErrorBox();
  const ErrorBoxSeen seen{box->windowTitle(), box->text()};
  QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
  if (!QTest::qWaitFor([] { return VisibleErrorBox() == nullptr; }))
    return {QStringLiteral("the box did not close"), {}};
  return seen;
}
