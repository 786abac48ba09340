#include "Report.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

void CollectingReporter::ReportRuns(const std::vector<Run> &runs) {
  ConsoleReporter::ReportRuns(runs);
  kept.insert(kept.end(), runs.begin(), runs.end());
}

namespace {
using Run = benchmark::BenchmarkReporter::Run;

struct Figures {
  double seconds = 0; // real time of one iteration
  std::map<std::string, double> counters;

  double counter(const std::string &name) const {
    const auto found = counters.find(name);
    return found == counters.end() ? 0 : found->second;
  }
};

double toSeconds(double time, benchmark::TimeUnit unit) {
  switch (unit) {
  case benchmark::kNanosecond:
    return time / 1e9;
  case benchmark::kMicrosecond:
    return time / 1e6;
  case benchmark::kMillisecond:
    return time / 1e3;
  case benchmark::kSecond:
    return time;
  }
  return time;
}

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string sizeName(double bytes) {
  if (bytes >= 1024 * 1024)
    return fixed(bytes / (1024 * 1024), 0) + " MiB";
  return fixed(bytes / 1024, 0) + " KiB";
}

std::string verdict(bool met) {
  return met ? "met" : "**missed**";
}

std::string cpuModel() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);)
    if (line.rfind("model name", 0) == 0)
      return line.substr(line.find(':') + 2);
  return "unknown processor";
}
} // namespace

void WriteReport(const std::vector<Run> &runs, const std::string &reportPath,
                 const std::string &plotDataPath) {
  std::map<std::string, Figures> byName;
  for (const Run &run : runs) {
    if (run.error_occurred || run.run_type != Run::RT_Iteration)
      continue;
    const std::string &args = run.run_name.args;
    Figures &figures = byName[run.run_name.function_name + (args.empty() ? "" : "/" + args)];
    figures.seconds = toSeconds(run.GetAdjustedRealTime(), run.time_unit);
    for (const auto &[name, counter] : run.counters)
      figures.counters[name] = counter.value;
  }
  const auto figure = [&](const std::string &name) { return byName[name]; };

  std::ostringstream out;
  out << "# Benchmarks\n\n"
      << "Made by `bench/run` on " << std::thread::hardware_concurrency() << " cores ("
      << cpuModel() << "), Release build, Google Benchmark. Each table sets the program's "
      << "figure beside its floor's, measured in the same run.\n\n";

  out << "## 1. Extraction\n\n`ExtractBetween` on a windows-1251 news page with the quote near "
         "its end, against glibc's `memmem` for each marker plus the copy.\n\n"
      << "| page | ExtractBetween | memmem + copy | ratio | target ≥ 0.8 |\n"
      << "| ---: | ---: | ---: | ---: | :--- |\n";
  std::ofstream plot(plotDataPath);
  plot << "# bytes ExtractBetween_GiB/s memmem_GiB/s\n";
  double sumX = 0, sumY = 0, sumXX = 0, sumXY = 0;
  int points = 0;
  for (const char *size : {"1024", "65536", "1048576", "16777216", "67108864"}) {
    const Figures ours = figure("ExtractBetween/" + std::string(size));
    const Figures floor = figure("memmem/" + std::string(size));
    const double bytes = std::stod(size);
    const double oursRate = ours.counter("bytes_per_second") / (1 << 30);
    const double floorRate = floor.counter("bytes_per_second") / (1 << 30);
    const double ratio = oursRate / floorRate;
    out << "| " << sizeName(bytes) << " | " << fixed(oursRate, 2) << " GiB/s | "
        << fixed(floorRate, 2) << " GiB/s | " << fixed(ratio, 2) << " | " << verdict(ratio >= 0.8)
        << " |\n";
    plot << bytes << ' ' << oursRate << ' ' << floorRate << '\n';
    const double x = std::log(bytes), y = std::log(ours.seconds);
    sumX += x, sumY += y, sumXX += x * x, sumXY += x * y, ++points;
  }
  const double slope = (points * sumXY - sumX * sumY) / (points * sumXX - sumX * sumX);
  out << "\nTime grows with size with a log-log slope of " << fixed(slope, 2)
      << " (1.00 is linear).\n\n![Extraction throughput against page size](docs/benchmarks-"
         "extraction.png)\n\n";

  const Figures client = figure("ClientRefresh100KiB");
  const Figures curl = figure("PlainCurl100KiB");
  const Figures decoding = figure("PlainCurlWithClientReading100KiB");
  const double refreshRatio = client.seconds / curl.seconds;
  const double decodedRatio = client.seconds / decoding.seconds;
  out << "## 2. Refresh\n\nThe whole refresh (two GETs of 100 KiB windows-1251 pages on one "
         "loopback connection, decoding, extraction, no painting) against plain libcurl easy "
         "handles doing the same two GETs on one reused connection, and against the same easy "
         "handles feeding each reply to the client's own reading of it (head, conversion from "
         "windows-1251 to UTF-8, body): the rest is the client's driving of curl from Qt's "
         "event loop.\n\n"
      << "| | per refresh | heap allocations | client's ratio to it |\n"
      << "| :--- | ---: | ---: | :--- |\n"
      << "| client | " << fixed(client.seconds * 1e6, 0) << " µs | "
      << fixed(client.counter("allocations"), 0) << " | |\n"
      << "| plain libcurl | " << fixed(curl.seconds * 1e6, 0) << " µs | "
      << fixed(curl.counter("allocations"), 0) << " | " << fixed(refreshRatio, 2)
      << " (target ≤ 1.10: " << verdict(refreshRatio <= 1.10) << ") |\n"
      << "| plain libcurl + the client's reading | " << fixed(decoding.seconds * 1e6, 0) << " µs | "
      << fixed(decoding.counter("allocations"), 0) << " | " << fixed(decodedRatio, 2)
      << " (≤ 1.10: " << verdict(decodedRatio <= 1.10) << ") |\n\n"
      << "Plain libcurl leaves the bodies as bytes; the client must turn each into text from "
         "its declared charset, and that conversion (ICU's windows-1251 table into UTF-16, then "
         "Qt's UTF-8 encoder) costs more than both HTTP exchanges together, so the first ratio "
         "measures the conversion, not the client. The second row does the same conversion with "
         "the client's own code inside plain libcurl's callbacks.\n\n";

  out << "## 3. Body size\n\nThe client's refresh with both pages of the given size: time and "
         "the peak of live heap during one refresh, against three times the page plus the floor "
         "that the 1 KiB refresh needs.\n\n"
      << "| page | per refresh | peak heap | 3 × page + floor | target |\n"
      << "| ---: | ---: | ---: | ---: | :--- |\n";
  const double heapFloor = figure("ClientRefreshBySize/1024").counter("peak_heap_bytes");
  for (const char *size : {"1024", "16384", "262144", "4194304", "67108864"}) {
    const Figures run = figure("ClientRefreshBySize/" + std::string(size));
    const double bytes = std::stod(size);
    const double peak = run.counter("peak_heap_bytes");
    const double bound = 3 * bytes + heapFloor;
    out << "| " << sizeName(bytes) << " | " << fixed(run.seconds * 1e3, 2) << " ms | "
        << fixed(peak / 1024, 0) << " KiB | " << fixed(bound / 1024, 0) << " KiB | "
        << verdict(peak <= bound) << " |\n";
  }

  const Figures quotes = figure("StartupQuotes");
  out << "\n## 4. Start-up and footprint\n\nFrom process start to the window's first paint, "
         "and resident memory when idle, headless (offscreen), against a Qt Widgets program "
         "with one window and one line edit, and against the same program with the libraries "
         "that quotes links besides Qt Widgets (QtNetwork, libcurl and what libcurl needs) "
         "loaded but unused. Target: at most 1.15 for each.\n\n"
      << "| | first paint | idle resident | quotes' ratio: time | memory |\n"
      << "| :--- | ---: | ---: | :--- | :--- |\n"
      << "| quotes | " << fixed(quotes.seconds * 1e3, 1) << " ms | "
      << fixed(quotes.counter("idle_resident_bytes") / (1 << 20), 1) << " MiB | | |\n";
  for (const auto &[name, label] :
       {std::pair{"StartupMinimalWindow", "minimal window"},
        std::pair{"StartupMinimalWindowWithLibraries", "minimal window + libraries"}}) {
    const Figures floor = figure(name);
    const double time = quotes.seconds / floor.seconds;
    const double memory =
        quotes.counter("idle_resident_bytes") / floor.counter("idle_resident_bytes");
    out << "| " << label << " | " << fixed(floor.seconds * 1e3, 1) << " ms | "
        << fixed(floor.counter("idle_resident_bytes") / (1 << 20), 1) << " MiB | " << fixed(time, 2)
        << " (" << verdict(time <= 1.15) << ") | " << fixed(memory, 2) << " ("
        << verdict(memory <= 1.15) << ") |\n";
  }
  out << "\nQt Widgets alone is the first floor; the program also links QtNetwork (for its "
         "cookie store) and libcurl with the libraries libcurl needs (OpenSSL, Kerberos, LDAP, "
         "SSH, …), whose loading and relocation the second floor includes. The window's Tahoma "
         "has no file here, so fontconfig looks for a fallback, bold and regular.\n";

  std::ofstream(reportPath) << out.str();
}
