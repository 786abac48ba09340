// The program's costs against the floor each has, measured side by side in one run; the run
// writes BENCHMARKS.md (see bench/run).
#include "HeapCounter.h"
#include "PageServer.h"
#include "Quotes.h"
#include "Report.h"
#include "platform/ConsoleApplication.h"
#include "platform/CurlHandles.h"
#include "platform/IdHTTPReplyReader.h"

#include <QEventLoop>
#include <QStringEncoder>

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

extern char **environ;

namespace {
constexpr std::int64_t KiB = 1024;
constexpr std::int64_t MiB = 1024 * KiB;

// A quotes page of about size bytes as a Russian news portal serves it: windows-1251 HTML with
// many tags, cells and links before the quote cell near its end.
std::string quotesPage(std::size_t size) {
  QStringEncoder windows1251("windows-1251");
  const QByteArray row = windows1251(QStringLiteral(
      "<tr><td class=\"b-news__item\"><a href=\"/news/2026/12/22/48213.html\">Курс рубля к "
      "доллару и евро на торгах Московской биржи</a></td><td>12:34</td></tr>\n"));
  const std::string tail = "<tr><td>USD</td><td class=\"b-quote__value\">"
                           "<span class=\"b-quote__sgn\"></span>30,5412</td></tr>\n"
                           "</table></body></html>\n";
  std::string page = "<!DOCTYPE html>\n<html><head><meta charset=\"windows-1251\"></head>"
                     "<body><table>\n";
  while (page.size() + row.size() + tail.size() <= size)
    page.append(row.constData(), std::size_t(row.size()));
  page.append(size > page.size() + tail.size() ? size - page.size() - tail.size() : 0, ' ');
  return page + tail;
}

// 1. Extraction against glibc's memmem for both markers plus the copy.
void ExtractBetweenOnPage(benchmark::State &state) {
  const std::string page = quotesPage(std::size_t(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(ExtractBetween(QuoteStartMarker, page, QuoteEndMarker));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void MemmemOnPage(benchmark::State &state) {
  const std::string page = quotesPage(std::size_t(state.range(0)));
  for (auto _ : state) {
    std::string quote;
    const auto *start = static_cast<const char *>(
        memmem(page.data(), page.size(), QuoteStartMarker.data(), QuoteStartMarker.size()));
    if (start) {
      const char *rest = start + QuoteStartMarker.size();
      const auto *end =
          static_cast<const char *>(memmem(rest, std::size_t(page.data() + page.size() - rest),
                                           QuoteEndMarker.data(), QuoteEndMarker.size()));
      if (end)
        quote.assign(rest, end);
    }
    benchmark::DoNotOptimize(quote);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// 2 and 3. The client's whole refresh (two GETs on one connection, decoding, extraction),
// against plain libcurl doing the same two GETs on one reused connection.
class ClientRefresh {
public:
  explicit ClientRefresh(const std::string &host) : host(QString::fromStdString(host)) {
    SetQuotesRequestProfile(client);
  }

  bool operator()() {
    bool done = false;
    QEventLoop loop;
    RefreshQuotes(
        client, host, [](const QString &usd) { benchmark::DoNotOptimize(usd); },
        [&](const QString &eur) {
          benchmark::DoNotOptimize(eur);
          done = true;
          loop.quit();
        });
    if (!done)
      loop.exec(); // an error ends every event loop, through the application object
    return done;
  }

private:
  TIdHTTP client;
  QString host;
};

void ClientRefreshOf(benchmark::State &state, std::size_t pageSize) {
  PageServer server(quotesPage(pageSize));
  ClientRefresh refresh(server.HostAndPort());
  if (!refresh())
    return state.SkipWithError("the refresh failed");
  const std::size_t allocationsBefore = HeapCounter::Allocations();
  std::size_t peakOverLive = 0;
  for (auto _ : state) {
    const std::size_t liveBefore = HeapCounter::LiveBytes();
    HeapCounter::ResetPeak();
    if (!refresh())
      return state.SkipWithError("the refresh failed");
    peakOverLive = std::max(peakOverLive, HeapCounter::PeakBytes() - liveBefore);
  }
  state.counters["allocations"] =
      double(HeapCounter::Allocations() - allocationsBefore) / double(state.iterations());
  state.counters["peak_heap_bytes"] = double(peakOverLive);
}

void ClientRefreshOf100KiBPages(benchmark::State &state) {
  ClientRefreshOf(state, 100 * KiB);
}

void ClientRefreshBySize(benchmark::State &state) {
  ClientRefreshOf(state, std::size_t(state.range(0)));
  state.counters["page_bytes"] = double(state.range(0));
}

size_t appendTo(char *data, size_t size, size_t count, void *body) {
  static_cast<std::string *>(body)->append(data, size * count);
  return size * count;
}

size_t feedHead(char *data, size_t size, size_t count, void *reply) {
  static_cast<TIdHTTPReplyReader *>(reply)->AddHeaderLine({data, size * count});
  return size * count;
}

size_t feedBody(char *data, size_t size, size_t count, void *reply) {
  static_cast<TIdHTTPReplyReader *>(reply)->AddBody({data, size * count});
  return size * count;
}

// The plain libcurl floor. With the client's reading, the easy handle's callbacks feed each
// reply to the same TIdHTTPReplyReader the client uses (head, charset conversion, body): what is
// left between that and the client is the client's own driving of curl from the event loop.
void PlainCurlOf100KiBPages(benchmark::State &state, bool clientReading) {
  PageServer server(quotesPage(100 * KiB));
  CurlEasy easy(curl_easy_init());
  CurlSlist headers;
  for (const std::string &line : QuotesRequestProfile().HeaderLines())
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  std::string body;
  std::optional<TIdHTTPReplyReader> reply;
  curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers.get());
  if (clientReading) {
    curl_easy_setopt(easy.get(), CURLOPT_HEADERFUNCTION, &feedHead);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &feedBody);
  } else {
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &appendTo);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &body);
  }
  const std::string usd = "http://" + server.HostAndPort() + std::string(UsdQuotesPath);
  const std::string eur = "http://" + server.HostAndPort() + std::string(EurQuotesPath);
  const auto refresh = [&] {
    for (const std::string *url : {&usd, &eur}) {
      body.clear();
      reply.emplace(64 * MiB);
      if (clientReading) {
        curl_easy_setopt(easy.get(), CURLOPT_HEADERDATA, &*reply);
        curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &*reply);
      }
      curl_easy_setopt(easy.get(), CURLOPT_URL, url->c_str());
      if (curl_easy_perform(easy.get()) != CURLE_OK)
        return false;
      if (clientReading)
        benchmark::DoNotOptimize(QuoteIn(reply->TakeResponse(200)));
      benchmark::DoNotOptimize(body);
    }
    return true;
  };
  if (!refresh())
    return state.SkipWithError("the download failed");
  const std::size_t allocationsBefore = HeapCounter::Allocations();
  for (auto _ : state)
    if (!refresh())
      return state.SkipWithError("the download failed");
  state.counters["allocations"] =
      double(HeapCounter::Allocations() - allocationsBefore) / double(state.iterations());
}

void PlainCurl100KiB(benchmark::State &state) {
  PlainCurlOf100KiBPages(state, false);
}
void PlainCurlWithClientReading100KiB(benchmark::State &state) {
  PlainCurlOf100KiBPages(state, true);
}

// 4. Start-up to the first paint, and idle memory, of a program run headless (offscreen).
void StartupOf(benchmark::State &state, const char *program) {
  double residentTotal = 0;
  for (auto _ : state) {
    int report[2];
    if (pipe(report) != 0)
      return state.SkipWithError("no pipe");
    const std::string fd = "QUOTES_BENCH_REPORT_FD=" + std::to_string(report[1]);
    std::vector<std::string> environment = {fd, "QT_QPA_PLATFORM=offscreen"};
    for (char **variable = environ; *variable; ++variable)
      if (std::strncmp(*variable, "QT_QPA_PLATFORM=", 16) != 0)
        environment.emplace_back(*variable);
    std::vector<char *> envp;
    for (std::string &variable : environment)
      envp.push_back(variable.data());
    envp.push_back(nullptr);
    char *argv[] = {const_cast<char *>(program), nullptr};

    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t child = 0;
    if (posix_spawn(&child, program, nullptr, nullptr, argv, envp.data()) != 0)
      return state.SkipWithError("cannot start the program");
    close(report[1]);
    long long paintedAt = 0, resident = 0;
    FILE *reading = fdopen(report[0], "r");
    const bool reported = std::fscanf(reading, "%lld %lld", &paintedAt, &resident) == 2;
    std::fclose(reading);
    int status = 0;
    waitpid(child, &status, 0);
    if (!reported)
      return state.SkipWithError("the program reported no paint");
    state.SetIterationTime(double(paintedAt - (start.tv_sec * 1'000'000'000LL + start.tv_nsec)) /
                           1e9);
    residentTotal += double(resident);
  }
  state.counters["idle_resident_bytes"] = residentTotal / double(state.iterations());
}

void StartupOfQuotes(benchmark::State &state) {
  StartupOf(state, QUOTES_STARTUP_PROGRAM);
}
void StartupOfMinimalWindow(benchmark::State &state) {
  StartupOf(state, MINIMAL_WINDOW_PROGRAM);
}
void StartupOfMinimalWindowWithLibraries(benchmark::State &state) {
  StartupOf(state, MINIMAL_WINDOW_WITH_LIBRARIES_PROGRAM);
}

const std::vector<std::int64_t> extractionSizes = {KiB, 64 * KiB, MiB, 16 * MiB, 64 * MiB};

void registerAll() {
  for (auto *bench : {benchmark::RegisterBenchmark("ExtractBetween", ExtractBetweenOnPage),
                      benchmark::RegisterBenchmark("memmem", MemmemOnPage)})
    for (std::int64_t size : extractionSizes)
      bench->Arg(size);
  benchmark::RegisterBenchmark("ClientRefresh100KiB", ClientRefreshOf100KiBPages)
      ->Unit(benchmark::kMicrosecond)
      ->MinTime(2);
  for (auto *floor : {benchmark::RegisterBenchmark("PlainCurl100KiB", PlainCurl100KiB),
                      benchmark::RegisterBenchmark("PlainCurlWithClientReading100KiB",
                                                   PlainCurlWithClientReading100KiB)})
    floor->Unit(benchmark::kMicrosecond)->MinTime(2);
  auto *bySize = benchmark::RegisterBenchmark("ClientRefreshBySize", ClientRefreshBySize)
                     ->Unit(benchmark::kMillisecond);
  for (std::int64_t size : {KiB, 16 * KiB, 256 * KiB, 4 * MiB, 64 * MiB})
    bySize->Arg(size);
  benchmark::RegisterBenchmark("StartupQuotes", StartupOfQuotes)
      ->UseManualTime()
      ->Iterations(50)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("StartupMinimalWindow", StartupOfMinimalWindow)
      ->UseManualTime()
      ->Iterations(50)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("StartupMinimalWindowWithLibraries",
                               StartupOfMinimalWindowWithLibraries)
      ->UseManualTime()
      ->Iterations(50)
      ->Unit(benchmark::kMillisecond);
}
} // namespace

int main(int argc, char *argv[]) {
  TConsoleApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  const std::string reportPath = argc > 1 ? argv[1] : "BENCHMARKS.md";
  const std::string plotData = argc > 2 ? argv[2] : "extraction.dat";
  registerAll();
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  WriteReport(reporter.Runs(), reportPath, plotData);
  benchmark::Shutdown();
  return 0;
}
