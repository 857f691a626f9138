// A console reporter for the kernel benchmarks that also keeps each run's
// time per iteration (the minimum when runs are repeated), so that a program
// can print its ratio table (kernel against memcpy, against libyuv) after the
// runs; and the defaults every benchmark program here runs with.
//
// The machines we measure on are shared: other work slows single runs by up
// to 2x, never speeds them up. So every variant is run several times, the
// repetitions of all variants interleaved in a random order (a slow spell
// hits every variant alike), and the tables take each variant's fastest
// repetition.
#ifndef MVFX_BENCH_RATIO_REPORTER_H
#define MVFX_BENCH_RATIO_REPORTER_H

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace mvfx::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      std::string name = run.benchmark_name();
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name != "min") continue;
        name = name.substr(0, name.rfind('_'));
        times_[name] = run.GetAdjustedRealTime();
      } else if (times_.count(name) == 0 || times_[name] > run.GetAdjustedRealTime()) {
        // A single run (no repetitions), or the fastest so far.
        times_[name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Time per iteration by benchmark name, in the runs' own unit.
  const std::map<std::string, double>& Times() const { return times_; }
  // The time of a benchmark, or a negative value when it did not run.
  double Time(const std::string& name) const {
    auto it = times_.find(name);
    return it == times_.end() ? -1.0 : it->second;
  }

 private:
  std::map<std::string, double> times_;
};

// Adds the minimum of the repetitions to a benchmark's aggregates.
inline benchmark::internal::Benchmark* WithMinimum(benchmark::internal::Benchmark* b) {
  return b->ComputeStatistics("min", [](const std::vector<double>& v) {
    return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
  });
}

// The command line with the defaults of these programs put in front of the
// caller's own options (a later option wins): repetitions, interleaved in a
// random order, with only the aggregates reported.
inline std::vector<char*> WithDefaults(int argc, char** argv, int nRepetitions) {
  static std::string repetitions;
  repetitions = "--benchmark_repetitions=" + std::to_string(nRepetitions);
  static char szInterleave[] = "--benchmark_enable_random_interleaving=true";
  static char szAggregates[] = "--benchmark_report_aggregates_only=true";
  std::vector<char*> args{argv[0], repetitions.data(), szInterleave, szAggregates};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  return args;
}

}  // namespace mvfx::bench

#endif  // MVFX_BENCH_RATIO_REPORTER_H
