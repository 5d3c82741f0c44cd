// Runs a benchmark program's benchmarks with the usual console report, then
// prints each measured path's time as a ratio to its reference, both taken in
// this same run (absolute times differ from machine to machine; the ratios
// are what the numbers are read for).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// A measured benchmark (full name, with its arguments, e.g. "BM_X/2400") and
// the reference it is compared with.
struct Comparison {
  std::string measured;
  std::string reference;
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const double ns = run.GetAdjustedRealTime() * NanosecondsPer(run.time_unit);
      auto [it, fresh] = real_ns_.emplace(run.benchmark_name(), ns);
      if (!fresh && ns < it->second) it->second = ns;  // best of repetitions
    }
  }

  // Prints the ratios; a comparison whose benchmarks did not run (filtered
  // out) is left out.
  void PrintRatios(const std::vector<Comparison>& comparisons) const {
    std::printf("\nRatios to the reference (real time per iteration, same run):\n");
    for (const Comparison& c : comparisons) {
      auto m = real_ns_.find(c.measured);
      auto r = real_ns_.find(c.reference);
      if (m == real_ns_.end() || r == real_ns_.end() || r->second <= 0) continue;
      std::printf("  %-36s %8.2f x %s\n", c.measured.c_str(), m->second / r->second,
                  c.reference.c_str());
    }
  }

 private:
  static double NanosecondsPer(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kNanosecond: return 1;
      case benchmark::kMicrosecond: return 1e3;
      case benchmark::kMillisecond: return 1e6;
      case benchmark::kSecond: return 1e9;
    }
    return 1;
  }

  std::map<std::string, double> real_ns_;
};

// The main() of a benchmark program.
inline int RunAndCompare(int argc, char** argv, const std::vector<Comparison>& comparisons) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  reporter.PrintRatios(comparisons);
  return 0;
}

}  // namespace bench
