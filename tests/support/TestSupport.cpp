#include "TestSupport.h"

#include "Modules.h"

#include <QDir>
#include <QFile>

#include <memory>

#include <unistd.h>

namespace {
// As the program does at its start, so that a refresh loads the transport of this build.
const bool transportOpened = (OpenPackageModules({PackageModule::Transport}), true);
} // namespace

HttpResponse Fetch(TIdHTTP &client, const QUrl &url, int timeoutMs) {
  // Shared with the continuation, which outlives this call if the download never ends.
  const auto response = std::make_shared<std::optional<HttpResponse>>();
  client.Get(url, [response](HttpResponse done) { *response = std::move(done); });
  if (!WaitUntil([&] { return response->has_value(); }, timeoutMs))
    return HttpError::Transport(QStringLiteral("the download never ended"));
  return std::move(**response);
}

QuotesOutcome RefreshAndWait(TIdHTTP &client, const QString &quotesHost) {
  const auto outcome = std::make_shared<std::optional<QuotesOutcome>>();
  RefreshQuotes(
      client, QuotesPagesOn(quotesHost),
      {.usdFound = {}, .done = [outcome](const QuotesOutcome &done) { *outcome = done; }});
  if (!WaitUntil([&] { return outcome->has_value(); }))
    return {.usd = {},
            .eur = {},
            .error = HttpError::Transport(QStringLiteral("the refresh never ended"))};
  return **outcome;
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
