#pragma once

#include "Quotes.h"
#include "SystemSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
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

qsizetype OpenDescriptors();
