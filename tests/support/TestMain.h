#pragma once

#include "platform/Application.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

// Like QTEST_MAIN, but with the program's own application object, so that an exception that
// escapes a handler is reported exactly as in the program.
#define QUOTES_TEST_MAIN(TestClass)                                                                \
  int main(int argc, char *argv[]) {                                                               \
    TApplication application(argc, argv);                                                          \
    TestClass test;                                                                                \
    return QTest::qExec(&test, argc, argv);                                                        \
  }

// Runs the event loop until the predicate holds or the time is up, and says which. Unlike
// QTest::qWaitFor it sleeps only while there is nothing to do, so that many waits in a row
// cost no more than the work they wait for.
template <typename Predicate> bool WaitUntil(Predicate predicate, int timeoutMs = 20'000) {
  const QDeadlineTimer deadline(timeoutMs);
  QEventLoop loop;
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (predicate() || deadline.hasExpired())
      loop.quit();
  });
  check.start(1);
  if (!predicate())
    loop.exec();
  // Objects let go with deleteLater() in a test function, outside any event loop, go here.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return predicate();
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
