// Ratio reporting for benchmarks: records every run's throughput while printing the usual table,
// then prints "ratio <name>: <x> (goal ≥ <g>)" lines comparing two runs of the same binary.
// A ratio below its goal is reported, never fatal.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace tavlio::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Keyed by the run's name without the aggregate suffix; a median (of repetitions)
    // replaces single runs of the same benchmark.
    for (const Run& run : runs) {
      if (run.error_occurred)
        continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type != Run::RT_Iteration && !median)
        continue;
      const std::string name = withoutRepeats(run.run_name.str());
      if (!median && medians_.count(name))
        continue;
      auto bytes = run.counters.find("bytes_per_second");
      if (bytes != run.counters.end())
        throughput_[name] = double(bytes->second);
      else if (run.GetAdjustedRealTime() > 0)
        throughput_[name] = 1.0 / run.GetAdjustedRealTime();
      if (median)
        medians_[name] = true;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Prints measured / baseline throughput; returns it (0 when either run is missing).
  double printRatio(const std::string& label,
                    const std::string& measured,
                    const std::string& baseline,
                    double goal) const {
    auto m = throughput_.find(measured);
    auto b = throughput_.find(baseline);
    if (m == throughput_.end() || b == throughput_.end() || b->second <= 0) {
      std::printf("ratio %s: not measured (goal \u2265 %.2f)\n", label.c_str(), goal);
      return 0;
    }
    double ratio = m->second / b->second;
    std::printf("ratio %s: %.3f (goal \u2265 %.2f)%s\n", label.c_str(), ratio, goal,
                ratio >= goal ? "" : "  below goal");
    return ratio;
  }

 private:
  // "BM_X/1024/repeats:5" -> "BM_X/1024", so callers name benchmarks as they registered them.
  static std::string withoutRepeats(std::string name) {
    size_t at = name.find("/repeats:");
    if (at != std::string::npos) {
      size_t end = name.find('/', at + 1);
      name.erase(at, end == std::string::npos ? std::string::npos : end - at);
    }
    return name;
  }

  std::map<std::string, double> throughput_;
  std::map<std::string, bool> medians_;
};

}  // namespace tavlio::bench
