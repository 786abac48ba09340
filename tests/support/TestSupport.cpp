#include "TestSupport.h"

#include "Modules.h"

#include <QDir>

#include <memory>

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

// QDir::System lets in the links of sockets and pipes, whose targets are no paths on disk.
qsizetype OpenDescriptors() {
  return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size();
}
