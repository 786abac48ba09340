#pragma once

#include "Quotes.h"
#include "platform/ErrorReport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <optional>

// The application object of the tests without a window: it keeps what the error report is
// given, where the program's would print it or show it in a box.
class TestApplication : public QCoreApplication, public TErrorReport {
  Q_OBJECT

public:
  using QCoreApplication::QCoreApplication;

  void ShowException(const QString &message) override { reported.append(message); }
  // What was reported since the last call.
  static QStringList TakeReported();

private:
  QStringList reported;
};

// Like QTEST_MAIN, with an application object whose error report the tests can read.
#define QUOTES_TEST_MAIN(TestClass)                                                                \
  int main(int argc, char *argv[]) {                                                               \
    TestApplication application(argc, argv);                                                       \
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

// Waits until the client's refresh or download has ended, its continuations run.
bool WaitForRefresh(const TIdHTTP &client, int timeoutMs = 20'000);

// What one refresh showed and what the error report was given.
struct RefreshOutcome {
  std::optional<QString> usd;
  std::optional<QString> eur;
  QString error; // empty when none was reported
};
// Runs one refresh to its end with the client as it is set up.
RefreshOutcome RefreshAndWait(TIdHTTP &client, const QString &quotesHost);

qint64 ResidentBytes();
qsizetype OpenDescriptors();
