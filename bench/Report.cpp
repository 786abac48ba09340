/*
 * Turns the collected benchmark runs into a Markdown report and a plot data file. WriteReport
 * groups the repetitions of each row into a Series under the row's name; the section writers then
 * fetch rows by that name and derive medians, ratios and verdicts. Names and sizes are spelled out
 * here and must match those registered in benchmarks.cpp. A name that finds no row yields an empty
 * Series, whose figures are 0, not an error.
 */
#include "Report.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

// Google Benchmark calls this once per finished group of runs, so the runs are appended; the base
// class still does the printing.
void CollectingReporter::ReportRuns(const std::vector<Run> &runs) {
  ConsoleReporter::ReportRuns(runs);
  kept.insert(kept.end(), runs.begin(), runs.end());
}

namespace {
using Run = benchmark::BenchmarkReporter::Run;

// The repetitions of one row: the time of one iteration in each, and its counters.
struct Series {
  // In order of arrival, one value per repetition that succeeded.
  std::vector<double> seconds;
  // Holds just the counters a row's runs reported, with one value per repetition.
  std::map<std::string, std::vector<double>> counters;

  double median() const { return middle(seconds); }
  // The shortest time, which is also the highest throughput. The test for empty keeps the end
  // iterator from being dereferenced.
  double best() const {
    return seconds.empty() ? 0 : *std::min_element(seconds.begin(), seconds.end());
  }
  // Looks up with find, so asking for a counter that was not reported gives 0 and leaves the map
  // as it was.
  double counter(const std::string &name) const {
    const auto found = counters.find(name);
    return found == counters.end() ? 0 : middle(found->second);
  }

private:
  // Takes a copy because sorting reorders it. Five values give the one at index 2; an even count
  // gives the mean of the middle two, so 4, 1, 3, 2 gives 2.5.
  static double middle(std::vector<double> values) {
    if (values.empty())
      return 0;
    std::sort(values.begin(), values.end());
    const std::size_t half = values.size() / 2;
    return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
  }
};

// Rows are registered with different time units, so their times are brought to seconds before they
// are compared: 250 in microseconds becomes 0.00025.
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

// Whole units suffice for the page sizes used here: 262144 becomes 256 KiB and 4194304 becomes 4
// MiB.
std::string sizeName(double bytes) {
  if (bytes >= 1024 * 1024)
    return fixed(bytes / (1024 * 1024), 0) + " MiB";
  return fixed(bytes / 1024, 0) + " KiB";
}

// Stays in KiB at every size, so that a peak and its bound can be compared digit by digit; 64 MiB
// shows as 65536 KiB.
std::string kib(double bytes) {
  return fixed(bytes / 1024, 0) + " KiB";
}

std::string mib(double bytes) {
  return fixed(bytes / (1024 * 1024), 1) + " MiB";
}

// A time, median of the repetitions and best of them.
std::string timeOf(const Series &series) {
  // Picks unit and decimals by magnitude: 0.25 s shows as 250 ms, 0.0123 s as 12.30 ms and 0.00025
  // s as 250 µs. Median and best choose separately, so one cell can mix ms and µs.
  const auto shown = [](double seconds) {
    return seconds >= 0.1    ? fixed(seconds * 1e3, 0) + " ms"
           : seconds >= 1e-3 ? fixed(seconds * 1e3, 2) + " ms"
                             : fixed(seconds * 1e6, 0) + " µs";
  };
  return shown(series.median()) + " (" + shown(series.best()) + ")";
}

// Callers pass a comparison. A ratio of two absent rows is NaN, which compares false and so reads
// as missed.
std::string verdict(bool met) {
  return met ? "met" : "**missed**";
}

// Takes the first processor's entry, skipping the colon and the space after it. If the file cannot
// be read or has no such line, the fallback name is used.
std::string cpuModel() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);)
    if (line.rfind("model name", 0) == 0)
      return line.substr(line.find(':') + 2);
  return "unknown processor";
}

// The cores this process may run on: bench/run gives it two.
int coresToRunOn() {
  // Process id 0 asks about the calling thread; a failed call is reported as 0 cores.
  cpu_set_t cores;
  CPU_ZERO(&cores);
  return sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 0;
}

// The slope of log(time) over log(size): 1.00 is linear.
double logLogSlope(const std::vector<std::pair<double, double>> &points) {
  // Least-squares fit of a line through the logarithms. If four times the size takes twice the
  // time, the slope is 0.5. It needs at least two different sizes, or the divisor is 0, and times
  // above 0, since log(0) is not finite.
  double sumX = 0, sumY = 0, sumXX = 0, sumXY = 0;
  for (const auto &[size, seconds] : points) {
    const double x = std::log(size), y = std::log(seconds);
    sumX += x, sumY += y, sumXX += x * x, sumXY += x * y;
  }
  const double n = double(points.size());
  return (n * sumXY - sumX * sumY) / (n * sumXX - sumX * sumX);
}

// Kept as text because each is the last part of a row name, as in extract/memmem/65536, and is
// turned into a number where needed. The order is that of the table's lines.
const std::vector<std::string> extractionSizes = {"1024", "65536", "1048576", "16777216",
                                                  "67108864"};
// The sizes of the refresh rows, which differ from those above; the first, 1024, is also the one
// writeRefresh takes its heap floor from.
const std::vector<std::string> pageSizes = {"1024", "16384", "262144", "4194304", "67108864"};

// The map is not const because looking up with [] inserts an empty Series for a name it does not
// hold.
void writeExtraction(std::ostream &out, std::map<std::string, Series> &rows,
                     const std::string &plotDataPath) {
  out << "## 1. Extraction\n\n`ExtractBetween` (glibc's `memmem` for each marker, then the copy) "
         "on a windows-1251 news page with the quote near its end, beside `memmem` plus the "
         "copy written out, `std::boyer_moore_horspool_searcher` for the same two searches, "
         "and the read limit of the machine: one `memchr` pass for a byte the page never "
         "holds. Throughput, median of five repetitions (best in brackets). Target: "
         "`ExtractBetween` ≥ 1.0 × `memmem` within the run's noise (±3 %).\n\n"
      << "| page | ExtractBetween | memmem + copy | Horspool | read limit | vs memmem | "
         "share of the read limit |\n"
      << "| ---: | ---: | ---: | ---: | ---: | :--- | ---: |\n";
  std::ofstream plot(plotDataPath);
  plot << "# bytes ExtractBetween memmem Horspool memchr (GiB/s, median)\n";
  std::vector<std::pair<double, double>> points;
  for (const std::string &size : extractionSizes) {
    const double bytes = std::stod(size);
    // GiB per second from bytes and seconds: 67108864 bytes in 0.01 s is 6.25.
    const auto rate = [&](const char *name, bool best = false) {
      const Series &series = rows[std::string("extract/") + name + "/" + size];
      return bytes / (best ? series.best() : series.median()) / (1 << 30);
    };
    const auto shown = [&](const char *name) {
      return fixed(rate(name), 2) + " (" + fixed(rate(name, true), 2) + ") GiB/s";
    };
    // Compares medians; the best runs are shown in the table but do not enter the verdict. The
    // 0.97 below is the target of 1.0 less the 3 % allowed for noise.
    const double ratio = rate("ExtractBetween") / rate("memmem");
    out << "| " << sizeName(bytes) << " | " << shown("ExtractBetween") << " | " << shown("memmem")
        << " | " << shown("horspool") << " | " << shown("memchr") << " | " << fixed(ratio, 2) << " "
        << verdict(ratio >= 0.97) << " | "
        << fixed(100 * rate("ExtractBetween") / rate("memchr"), 0) << " % |\n";
    // The columns must keep the order named in the heading line written above.
    plot << bytes << ' ' << rate("ExtractBetween") << ' ' << rate("memmem") << ' '
         << rate("horspool") << ' ' << rate("memchr") << '\n';
    // The slope is fitted to times, not to rates, so that linear cost comes out as 1.
    points.emplace_back(bytes, rows["extract/ExtractBetween/" + size].median());
  }
  out << "\n`ExtractBetween`'s time grows with the page with a log-log slope of "
      << fixed(logLogSlope(points), 2)
      << " (1.00 is linear). The searches stop at the quote near the page's end, so they read "
         "almost all of it, as the read limit does.\n\n"
         "![Extraction throughput against page size](docs/benchmarks-extraction.png)\n\n";
}

void writeRefresh(std::ostream &out, std::map<std::string, Series> &rows) {
  out << "## 2. Refresh\n\nThe client's whole refresh (two GETs on one loopback connection, the "
         "reading of both replies, both quotes found and decoded) against two floors that do "
         "what a lean caller of libcurl would for the same job: one easy handle on one reused "
         "connection with the client's own request headers and `CURLOPT_NOSIGNAL`, each body "
         "appended to one buffer that keeps its capacity, and the quote searched for between "
         "the markers in each. One floor is plain `curl_easy_perform`; the other is the same "
         "handle on libcurl's multi interface driven by Qt's event loop through `CurlMulti`, "
         "the bridge the client runs on: what any download that never blocks the loop costs, "
         "and the floor the design sets. Median of five repetitions (best in brackets). "
         "Targets: the client ≤ 1.20 × libcurl on the event loop below 100 KiB and ≤ 1.10 × "
         "from 100 KiB on, judged on instructions in section 5, since these times move by as "
         "much; its peak heap during one refresh ≤ 1.1 × the page + the floor that the 1 KiB "
         "refresh needs.\n\n";
  for (const char *charset : {"windows-1251", "utf-8"}) {
    // Returns a reference into the map. Several are held at once below while further lookups may
    // insert, which std::map allows because its elements stay where they are.
    const auto row = [&](const char *who, const std::string &size) -> Series & {
      return rows[std::string("refresh/") + who + "/" + charset + "/" + size];
    };
    // What the 1 KiB refresh needs beyond 1.1 times its page. A peak of 50000 bytes there gives a
    // floor of 48873.6, and so a bound of 66896 for a 16384-byte page.
    const double floor = row("client", "1024").counter("peak_heap_bytes") - 1.1 * 1024;
    out << "### " << charset << " pages\n\n"
        << "| page | client | plain libcurl | libcurl on the event loop | client ÷ plain | "
           "client ÷ event loop | client's peak heap | 1.1 × page + floor | allocations: "
           "client, plain libcurl |\n"
        << "| ---: | ---: | ---: | ---: | ---: | :--- | ---: | :--- | ---: |\n";
    // Starts afresh for each charset and gathers one point per size. The map sorts by name, which
    // sets the order in the sentence below the table.
    std::map<std::string, std::vector<std::pair<double, double>>> slopes;
    for (const std::string &size : pageSizes) {
      const double bytes = std::stod(size);
      const Series &client = row("client", size);
      const Series &plain = row("curl", size);
      const Series &loop = row("curl_loop", size);
      const double ratio = client.median() / loop.median();
      // Of the sizes used, 1 KiB and 16 KiB fall under the looser limit, 256 KiB and above under
      // the tighter one.
      const double target = bytes < 100 * 1024 ? 1.20 : 1.10;
      const double peak = client.counter("peak_heap_bytes");
      const double bound = 1.1 * bytes + floor;
      // Just the ratio to the event-loop floor and the peak heap get a verdict; the ratio to plain
      // libcurl is shown for information.
      out << "| " << sizeName(bytes) << " | " << timeOf(client) << " | " << timeOf(plain) << " | "
          << timeOf(loop) << " | " << fixed(client.median() / plain.median(), 2) << " | "
          << fixed(ratio, 2) << " " << verdict(ratio <= target) << " | " << kib(peak) << " | "
          << kib(bound) << " " << verdict(peak <= bound) << " | "
          << fixed(client.counter("allocations"), 0) << ", "
          << fixed(plain.counter("allocations"), 0) << " |\n";
      slopes["client"].emplace_back(bytes, client.median());
      slopes["plain libcurl"].emplace_back(bytes, plain.median());
      slopes["libcurl on the event loop"].emplace_back(bytes, loop.median());
    }
    out << "\nLog-log slopes of time over page size:";
    for (const auto &[who, points] : slopes)
      out << " " << who << " " << fixed(logLogSlope(points), 2) << ";";
    out << " 1.00 is linear; below it, the fixed cost of two exchanges still counts.\n\n";
  }
}

// Writes sections 3 and 4, whose rows have no size in their names. Their times are set by the
// benchmarks themselves, and the memory figures come from counters.
void writeStartup(std::ostream &out, std::map<std::string, Series> &rows) {
  const Series &quotes = rows["startup/quotes"];
  const Series &minimal = rows["startup/minimal_window"];
  const Series &libraries = rows["startup/minimal_window_with_libraries"];
  const auto residentOf = [](const Series &series) {
    return series.counter("idle_resident_bytes");
  };
  out << "## 3. Start-up and footprint\n\nUnder Xvfb: from the process's start to the first "
         "pixel of its window on the screen, read back from the X server, and its resident "
         "memory a quarter second later, idle. Against a Qt Widgets program with one window of "
         "the same size and place and one line edit, and against that program with QtNetwork, "
         "libcurl and what libcurl needs loaded but unused, as the window loaded them at its "
         "start before the transport became a module of its own. Median of five repetitions of ten "
         "starts (best in "
         "brackets). Target (a stretch): ≤ 1.20 × the minimal window in both.\n\n"
      << "| | first pixels | idle resident | quotes ÷ it: time | memory |\n"
      << "| :--- | ---: | ---: | :--- | :--- |\n"
      << "| quotes | " << timeOf(quotes) << " | " << mib(residentOf(quotes)) << " | | |\n";
  // The loop's element type is deduced from the first pair, so that one has to name its type.
  for (const auto &[name, floor] :
       {std::pair<const char *, const Series *>{"minimal window", &minimal},
        {"minimal window + libraries", &libraries}}) {
    // Time and memory are judged separately against the same limit: 55 ms over 50 ms is 1.10 and
    // met.
    const double time = quotes.median() / floor->median();
    const double memory = residentOf(quotes) / residentOf(*floor);
    out << "| " << name << " | " << timeOf(*floor) << " | " << mib(residentOf(*floor)) << " | "
        << fixed(time, 2) << " " << verdict(time <= 1.20) << " | " << fixed(memory, 2) << " "
        << verdict(memory <= 1.20) << " |\n";
  }
  out << "\nThe window loads its transport module (libcurl and its tree of libraries) and "
         "readies it on the event loop's first idle turn after its first frame, so that its first "
         "click costs what any click costs: the first pixels do not wait for it, and the idle "
         "resident memory a quarter second later holds it, as the second floor does.\n\n";

  // Here the memory ratio alone has a verdict; the time ratio is shown without one.
  const Series &print = rows["print/quotes"];
  const Series &curl = rows["print/curl"];
  out << "## 4. `--print` as a whole process\n\n`quotes --print` against the `curl` command "
         "fetching the same two 100 KiB windows-1251 pages on one connection, each as a whole "
         "process: time from start to exit and peak resident memory. Median of five "
         "repetitions of twenty runs (best in brackets). Targets: ≤ 2.1 × curl's peak "
         "resident memory; its instructions are in section 5.\n\n"
      << "| | whole run | peak resident |\n| :--- | ---: | ---: |\n"
      << "| quotes --print | " << timeOf(print) << " | "
      << mib(print.counter("peak_resident_bytes")) << " |\n"
      << "| curl | " << timeOf(curl) << " | " << mib(curl.counter("peak_resident_bytes")) << " |\n"
      << "| ratio | " << fixed(print.median() / curl.median(), 2) << " | "
      << fixed(print.counter("peak_resident_bytes") / curl.counter("peak_resident_bytes"), 2) << " "
      << verdict(print.counter("peak_resident_bytes") / curl.counter("peak_resident_bytes") <= 2.1)
      << " |\n\n"
      << "Most of `quotes --print`'s time is the start of a Qt program: loading Qt Core and "
         "Network and their libraries; it maps no GUI library, whose window module is loaded "
         "only to open a window.\n";
}
} // namespace

// Writes the plot data on the way, from within writeExtraction, and the report itself last.
void WriteReport(const std::vector<Run> &runs, const std::string &reportPath,
                 const std::string &plotDataPath) {
  std::map<std::string, Series> rows;
  for (const Run &run : runs) {
    // With repetitions, Google Benchmark also reports aggregates such as the mean, which would
    // count as extra repetitions here. A run that failed is dropped too, so its row's median rests
    // on fewer values.
    if (run.error_occurred || run.run_type != Run::RT_Iteration)
      continue;
    const std::string &args = run.run_name.args;
    // Uses the function name and arguments alone, without the suffixes for repetitions or minimum
    // time, giving refresh/client/utf-8/1024 or plain startup/quotes.
    Series &series = rows[run.run_name.function_name + (args.empty() ? "" : "/" + args)];
    // The adjusted time is per iteration and in the run's own unit, hence the conversion.
    series.seconds.push_back(toSeconds(run.GetAdjustedRealTime(), run.time_unit));
    for (const auto &[name, counter] : run.counters)
      series.counters[name].push_back(counter.value);
  }

  // The text is gathered in memory, so an existing report stays untouched until every section has
  // been made.
  std::ostringstream out;
  out << "# Benchmarks\n\n"
      << "Made by `bench/run` on " << coresToRunOn() << " of the machine's "
      << std::thread::hardware_concurrency() << " cores (" << cpuModel()
      << "), Release build, Google Benchmark, every row five times with the "
      << "rows interleaved at random. Each table sets the program's figure beside its "
      << "floor's, measured in the same run.\n\n";
  writeExtraction(out, rows, plotDataPath);
  writeRefresh(out, rows);
  writeStartup(out, rows);
  // The temporary stream replaces the file's content and is flushed and closed at the end of this
  // statement.
  std::ofstream(reportPath) << out.str();
}
