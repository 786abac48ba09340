#include "TestSupport.h"

#include <QDir>
#include <QFile>

#include <memory>

#include <unistd.h>

QStringList TestApplication::TakeReported() {
  auto *application = qobject_cast<TestApplication *>(QCoreApplication::instance());
  return application ? std::exchange(application->reported, {}) : QStringList();
}

bool WaitForRefresh(const TIdHTTP &client, int timeoutMs) {
  return WaitUntil([&] { return !client.Busy(); }, timeoutMs);
}

RefreshOutcome RefreshAndWait(TIdHTTP &client, const QString &quotesHost) {
  // Shared with the continuations, which outlive this call if the refresh never ends.
  const auto outcome = std::make_shared<RefreshOutcome>();
  TestApplication::TakeReported();
  RefreshQuotes(
      client, QuotesPagesOn(quotesHost), [outcome](const QString &usd) { outcome->usd = usd; },
      [outcome](const QString &eur) { outcome->eur = eur; });
  if (!WaitForRefresh(client))
    return {.usd = {}, .eur = {}, .error = QStringLiteral("the refresh never ended")};
  outcome->error = TestApplication::TakeReported().join(u'\n');
  return *outcome;
}

qint64 ResidentBytes() {
  QFile statm(QStringLiteral("/proc/self/statm"));
  if (!statm.open(QIODevice::ReadOnly))
    return -1;
  return statm.readAll().split(' ').value(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

qsizetype OpenDescriptors() {
  return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size();
}
