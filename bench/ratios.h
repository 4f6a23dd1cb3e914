#pragma once
// Side-by-side figures from one run: each of our benchmarks beside its peer
// as a ratio of their time per iteration (both do the same work an
// iteration), printed after the table with the machine's load average at
// the start and the end of the run, which the ratios depend on. Work on one
// thread is compared by its processor time, which a loaded machine
// disturbs least; work spread over threads by the time on the clock.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace kalobench {

struct Ratio {
  std::string ours;  // benchmark names as the table prints them
  std::string peer;
  std::string what;
  bool realTime = false;
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (!r.error_occurred && r.run_type == Run::RT_Iteration && r.iterations > 0)
        times_[r.benchmark_name()] = {r.real_accumulated_time / double(r.iterations),
                                      r.cpu_accumulated_time / double(r.iterations)};
    ConsoleReporter::ReportRuns(runs);
  }
  struct Times {
    double real, cpu;  // seconds an iteration
  };
  const std::map<std::string, Times>& times() const { return times_; }

 private:
  std::map<std::string, Times> times_;
};

inline int runWithRatios(int argc, char** argv, const std::vector<Ratio>& ratios) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  double before[3] = {0, 0, 0}, after[3] = {0, 0, 0};
  getloadavg(before, 3);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  getloadavg(after, 3);
  for (const Ratio& r : ratios) {
    const auto ours = reporter.times().find(r.ours), peer = reporter.times().find(r.peer);
    if (ours == reporter.times().end() || peer == reporter.times().end()) continue;
    const double a = r.realTime ? ours->second.real : ours->second.cpu;
    const double b = r.realTime ? peer->second.real : peer->second.cpu;
    std::printf("%-46s %6.2fx  (%.4g s against %.4g s of %s time an iteration)\n", r.what.c_str(), a / b, a, b,
                r.realTime ? "real" : "processor");
  }
  std::printf("machine load (1-minute average): %.2f at the start, %.2f at the end, on %ld processors\n", before[0],
              after[0], sysconf(_SC_NPROCESSORS_ONLN));
  benchmark::Shutdown();
  return 0;
}

}  // namespace kalobench
