// A console reporter for the kernel benchmarks that also keeps each run's
// time per iteration (the median when runs are repeated), so that a program
// can print its ratio table (kernel against memcpy, against libyuv) after the
// runs.
#ifndef MVFX_BENCH_RATIO_REPORTER_H
#define MVFX_BENCH_RATIO_REPORTER_H

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

namespace mvfx::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      std::string name = run.benchmark_name();
      if (run.run_type == Run::RT_Aggregate) name = name.substr(0, name.rfind('_'));
      times_[name] = run.GetAdjustedRealTime();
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

}  // namespace mvfx::bench

#endif  // MVFX_BENCH_RATIO_REPORTER_H
