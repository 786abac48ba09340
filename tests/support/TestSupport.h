#pragma once

#include "Quotes.h"
#include "SystemSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QMetaMethod>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <optional>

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

// Runs one download to its end; an error response if it never ends.
HttpResponse Fetch(TIdHTTP &client, const QUrl &url, int timeoutMs = 20'000);

// Runs one refresh to its end with the client as it is set up; an outcome with an error if it
// never ends.
QuotesOutcome RefreshAndWait(TIdHTTP &client, const QString &quotesHost);

// The message of the error that ended a refresh; empty when it ended well.
inline QString MessageOf(const QuotesOutcome &outcome) {
  return outcome.error ? outcome.error->message : QString();
}

// Which of the transport's libraries a process maps (its /proc/PID/maps or ld.so's list of
// what it loaded): only a process that fetches may map any.
inline QByteArrayList TransportLibrariesIn(const QByteArray &mapped) {
  QByteArrayList found;
  for (const char *library :
       {"quotes-transport", "libcurl", "libssl", "libcrypto", "libgnutls", "libnghttp2"})
    if (mapped.contains(library))
      found << library;
  return found;
}

// The files a process maps, this one unless another is named; none for a process that has
// ended (whose id reads 0), never the test's own.
inline QByteArray MappedFilesOf(qint64 pid = QCoreApplication::applicationPid()) {
  QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
  return pid > 0 && maps.open(QIODevice::ReadOnly) ? maps.readAll() : QByteArray();
}

// The test functions of one shard of a suite, as QUOTES_TEST_SHARD=K/N names it (K from 1 to N):
// every N-th, from the K-th on, in the order they are declared; without it, none is named and
// all run. A suite that mostly waits for the processes it starts runs as N processes side by
// side, and a function added to it runs in one of them without being listed anywhere.
inline QStringList ShardedFunctions(const QObject &test) {
  const QStringList shard = qEnvironmentVariable("QUOTES_TEST_SHARD").split(u'/');
  bool isNumber[2] = {false, false};
  const int number = shard.value(0).toInt(&isNumber[0]);
  const int count = shard.value(1).toInt(&isNumber[1]);
  if (shard.size() != 2 || !isNumber[0] || !isNumber[1] || number < 1 || number > count)
    return {};
  QStringList functions;
  int index = 0;
  const QMetaObject &meta = *test.metaObject();
  for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
    const QMetaMethod method = meta.method(i);
    const QByteArray name = method.name();
    if (method.methodType() != QMetaMethod::Slot || method.access() != QMetaMethod::Private ||
        method.parameterCount() != 0 || name.endsWith("_data") || name == "init" ||
        name == "cleanup" || name == "initTestCase" || name == "cleanupTestCase")
      continue;
    if (index++ % count == number - 1)
      functions << QString::fromLatin1(name);
  }
  return functions;
}

// QTEST_GUILESS_MAIN for a suite run in shards (ShardedFunctions).
#define QUOTES_SHARDED_TEST_MAIN(TestObject)                                                       \
  int main(int argc, char *argv[]) {                                                               \
    QCoreApplication application(argc, argv);                                                      \
    TestObject test;                                                                               \
    return QTest::qExec(&test, application.arguments() + ShardedFunctions(test));                  \
  }

qsizetype OpenDescriptors();
