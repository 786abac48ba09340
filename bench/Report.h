#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

// Shows the runs on the console as usual and keeps them for the report.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run> &runs) override;
  const std::vector<Run> &Runs() const { return kept; }

private:
  std::vector<Run> kept;
};

// Writes BENCHMARKS.md to reportPath: a table per benchmark with the program's figure, its
// floor's and their ratio against the target, and the extraction figures to plotDataPath for
// gnuplot.
void WriteReport(const std::vector<benchmark::BenchmarkReporter::Run> &runs,
                 const std::string &reportPath, const std::string &plotDataPath);
