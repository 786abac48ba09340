// The program's costs against the floor each has, measured side by side in one run, each row
// five times, interleaved; the run writes BENCHMARKS.md (see bench/run).
#include "HeapCounter.h"
#include "PageServer.h"
#include "Quotes.h"
#include "Refreshes.h"
#include "Report.h"

#include <QCoreApplication>

// Xlib defines macros (Bool, Status) that Qt's headers must come before.
#include "DisplayPixels.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

extern char **environ;

namespace {
constexpr std::int64_t KiB = 1024;
constexpr std::int64_t MiB = 1024 * KiB;
constexpr int Repetitions = 5;

// 1. Extraction: ExtractBetween (glibc's memmem) beside memmem plus the copy, the standard
// library's Boyer-Moore-Horspool searcher, and the machine's read limit: one memchr pass for a
// byte the page never holds.
using Extractor = std::function<std::string(const std::string &page)>;

std::string horspoolBetween(const std::string &page) {
  const std::boyer_moore_horspool_searcher start(QuoteStartMarker.begin(), QuoteStartMarker.end());
  const std::boyer_moore_horspool_searcher end(QuoteEndMarker.begin(), QuoteEndMarker.end());
  const auto from = std::search(page.begin(), page.end(), start);
  if (from == page.end())
    return {};
  const auto rest = from + std::ptrdiff_t(QuoteStartMarker.size());
  const auto to = std::search(rest, page.end(), end);
  return to == page.end() ? std::string() : std::string(rest, to);
}

std::string memmemBetween(const std::string &page) {
  const auto *start = static_cast<const char *>(
      memmem(page.data(), page.size(), QuoteStartMarker.data(), QuoteStartMarker.size()));
  if (!start)
    return {};
  const char *rest = start + QuoteStartMarker.size();
  const auto *end =
      static_cast<const char *>(memmem(rest, std::size_t(page.data() + page.size() - rest),
                                       QuoteEndMarker.data(), QuoteEndMarker.size()));
  return end ? std::string(rest, end) : std::string();
}

std::string readOnce(const std::string &page) {
  benchmark::DoNotOptimize(std::memchr(page.data(), '\x01', page.size()));
  return {};
}

void Extraction(benchmark::State &state, const Extractor &extract) {
  const std::string page = QuotesPage(std::size_t(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(extract(page));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// 2. The refresh: the client's two GETs on one connection, with the reading of both replies
// and the quotes, against plain libcurl doing the same two GETs on one reused connection.

// Counts what one call costs on the heap: its allocations and the peak of live bytes above
// what was live before it.
template <typename Call> bool measureHeap(benchmark::State &state, Call &call) {
  const std::size_t allocationsBefore = HeapCounter::Allocations();
  std::size_t peakOverLive = 0;
  for (auto _ : state) {
    const std::size_t liveBefore = HeapCounter::LiveBytes();
    HeapCounter::ResetPeak();
    if (!call()) {
      state.SkipWithError("the refresh failed");
      return false;
    }
    peakOverLive = std::max(peakOverLive, HeapCounter::PeakBytes() - liveBefore);
  }
  state.counters["allocations"] =
      double(HeapCounter::Allocations() - allocationsBefore) / double(state.iterations());
  state.counters["peak_heap_bytes"] = double(peakOverLive);
  state.counters["page_bytes"] = double(state.range(0));
  return true;
}

void ClientRefreshOf(benchmark::State &state, PageCharset charset) {
  PageServer server(QuotesPage(std::size_t(state.range(0)), charset), ContentTypeOf(charset));
  ClientRefresh refresh(server.HostAndPort());
  if (!refresh())
    return state.SkipWithError("the refresh failed");
  measureHeap(state, refresh);
}

// Measures refreshes of both pages, each downloaded by download(url).
template <typename Download>
void measureRefreshes(benchmark::State &state, PlainHandle &plain, Download &&download) {
  const auto refresh = [&] { return RefreshBoth(plain, download); };
  if (!refresh())
    return state.SkipWithError("the download failed");
  measureHeap(state, refresh);
}

// Plain libcurl: curl_easy_perform, each body into the one buffer.
void PlainCurlOf(benchmark::State &state, PageCharset charset) {
  PageServer server(QuotesPage(std::size_t(state.range(0)), charset), ContentTypeOf(charset));
  PlainHandle plain(server.HostAndPort());
  measureRefreshes(state, plain,
                   [&plain](const std::string &url) { return PerformDownload(plain, url); });
}

// libcurl's multi interface on Qt's event loop: what any download that never blocks the loop
// costs, before the reply is read.
void LoopCurlOf(benchmark::State &state, PageCharset charset) {
  PageServer server(QuotesPage(std::size_t(state.range(0)), charset), ContentTypeOf(charset));
  PlainHandle plain(server.HostAndPort());
  LoopDownload download(plain);
  measureRefreshes(state, plain, download);
}

// 3. Start-up under Xvfb: from the process's start to the first of its pixels on the screen,
// read back from the X server (not the first Paint event, not offscreen), and the resident
// memory once it is idle.
long long nowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

std::vector<char *> environmentWithout(const char *name, std::vector<std::string> &keep) {
  keep.clear();
  for (char **variable = environ; *variable; ++variable)
    if (std::strncmp(*variable, name, std::strlen(name)) != 0)
      keep.emplace_back(*variable);
  std::vector<char *> envp;
  for (std::string &variable : keep)
    envp.push_back(variable.data());
  envp.push_back(nullptr);
  return envp;
}

long long residentBytesOf(pid_t pid) {
  std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
  long long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

void StartupOf(benchmark::State &state, std::vector<std::string> command) {
  const DisplayConnection display(XOpenDisplay(nullptr));
  if (!display)
    return state.SkipWithError("no X display (bench/run starts Xvfb)");
  std::vector<std::string> keep;
  std::vector<char *> envp = environmentWithout("QT_QPA_PLATFORM=", keep);
  std::vector<char *> argv;
  for (std::string &word : command)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  double residentTotal = 0;
  for (auto _ : state) {
    const long long start = nowNs();
    pid_t child = 0;
    if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
      return state.SkipWithError("cannot start the program");
    while (!WindowShownAt(display.get()) && nowNs() - start < 10'000'000'000LL) {
    }
    state.SetIterationTime(double(nowNs() - start) / 1e9);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    residentTotal += double(residentBytesOf(child));
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    while (WindowShownAt(display.get())) { // the window has gone from the screen
    }
  }
  state.counters["idle_resident_bytes"] = residentTotal / double(state.iterations());
}

// The peak resident memory of a running process so far. (wait4's ru_maxrss would not do: Linux
// carries the spawning process's high-water mark across exec.)
long long peakResidentBytesOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0)
      return std::stoll(line.substr(6)) * 1024;
  return 0;
}

// 4. --print as a whole process against the curl command fetching the same two pages on one
// connection: time and peak resident memory, read until the process ends.
void WholeProcessOf(benchmark::State &state, std::vector<std::string> command) {
  std::vector<char *> argv;
  for (std::string &word : command)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  double peakTotal = 0;
  for (auto _ : state) {
    const long long start = nowNs();
    pid_t child = 0;
    if (posix_spawn(&child, argv[0], &quiet, nullptr, argv.data(), environ) != 0)
      return state.SkipWithError("cannot start the program");
    int status = 0;
    long long peak = 0;
    while (waitpid(child, &status, WNOHANG) == 0)
      peak = std::max(peak, peakResidentBytesOf(child));
    state.SetIterationTime(double(nowNs() - start) / 1e9);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      return state.SkipWithError("the program failed");
    peakTotal += double(peak);
  }
  posix_spawn_file_actions_destroy(&quiet);
  state.counters["peak_resident_bytes"] = peakTotal / double(state.iterations());
}

void registerAll(const PageServer &printPage) {
  const std::vector<std::int64_t> sizes = {KiB, 64 * KiB, MiB, 16 * MiB, 64 * MiB};
  for (const auto &[name, extract] : std::vector<std::pair<std::string, Extractor>>{
           {"extract/ExtractBetween",
            [](const std::string &page) {
              return ExtractBetween(QuoteStartMarker, page, QuoteEndMarker);
            }},
           {"extract/memmem", memmemBetween},
           {"extract/horspool", horspoolBetween},
           {"extract/memchr", readOnce}}) {
    auto *bench = benchmark::RegisterBenchmark(
        name.c_str(), [extract](benchmark::State &state) { Extraction(state, extract); });
    for (std::int64_t size : sizes)
      bench->Arg(size);
    bench->Repetitions(Repetitions);
  }

  const std::vector<std::int64_t> pageSizes = {KiB, 16 * KiB, 256 * KiB, 4 * MiB, 64 * MiB};
  for (PageCharset charset : {PageCharset::Windows1251, PageCharset::Utf8}) {
    const std::string suffix = std::string("/") + CharsetName(charset);
    for (auto *bench : {benchmark::RegisterBenchmark(("refresh/client" + suffix).c_str(),
                                                     [charset](benchmark::State &state) {
                                                       ClientRefreshOf(state, charset);
                                                     }),
                        benchmark::RegisterBenchmark(
                            ("refresh/curl" + suffix).c_str(),
                            [charset](benchmark::State &state) { PlainCurlOf(state, charset); }),
                        benchmark::RegisterBenchmark(
                            ("refresh/curl_loop" + suffix).c_str(),
                            [charset](benchmark::State &state) { LoopCurlOf(state, charset); })}) {
      for (std::int64_t size : pageSizes)
        bench->Arg(size);
      bench->Unit(benchmark::kMicrosecond)->MinTime(0.2)->Repetitions(Repetitions);
    }
  }

  const auto startup = [](const char *name, std::vector<std::string> command) {
    benchmark::RegisterBenchmark(name,
                                 [command](benchmark::State &state) { StartupOf(state, command); })
        ->UseManualTime()
        ->Iterations(10)
        ->Repetitions(Repetitions)
        ->Unit(benchmark::kMillisecond);
  };
  // A portal where nothing listens: the window starts and waits for a click.
  startup("startup/quotes", {QUOTES_PROGRAM, "--host", "127.0.0.1:1"});
  startup("startup/minimal_window", {MINIMAL_WINDOW_PROGRAM});
  startup("startup/minimal_window_with_libraries", {MINIMAL_WINDOW_WITH_LIBRARIES_PROGRAM});

  const std::string host = printPage.HostAndPort();
  const auto whole = [](const char *name, std::vector<std::string> command) {
    benchmark::RegisterBenchmark(
        name, [command](benchmark::State &state) { WholeProcessOf(state, command); })
        ->UseManualTime()
        ->Iterations(20)
        ->Repetitions(Repetitions)
        ->Unit(benchmark::kMillisecond);
  };
  whole("print/quotes", {QUOTES_PROGRAM, "--print", "--host", host});
  whole("print/curl", {"/usr/bin/curl", "-s", "-o", "/dev/null", "-o", "/dev/null",
                       "http://" + host + std::string(UsdQuotesPath),
                       "http://" + host + std::string(EurQuotesPath)});
}
} // namespace

int main(int argc, char *argv[]) {
  // glibc raises its mmap threshold the first time it frees a mapped block; settled here, so
  // that the order of the rows does not decide whether a 256 KiB body is mapped anew for
  // every reply.
  void *mapped = std::malloc(16 * MiB); // above the default threshold, within its maximum
  benchmark::DoNotOptimize(mapped);
  std::free(mapped);
  QCoreApplication application(argc, argv);
  std::vector<char *> arguments(argv, argv + argc);
  char interleaved[] = "--benchmark_enable_random_interleaving=true";
  arguments.insert(arguments.begin() + 1, interleaved);
  int count = int(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  const std::string reportPath = count > 1 ? arguments[1] : "BENCHMARKS.md";
  const std::string plotData = count > 2 ? arguments[2] : "extraction.dat";
  const PageServer printPage(QuotesPage(100 * KiB), ContentTypeOf(PageCharset::Windows1251));
  registerAll(printPage);
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  WriteReport(reporter.Runs(), reportPath, plotData);
  benchmark::Shutdown();
  return 0;
}
