#pragma once
// Side-by-side figures from one run: each of our benchmarks beside its peer
// as a ratio of their time per iteration (both do the same work an
// iteration), printed after the table with the machine's load average at
// the start and the end of the run, which the ratios depend on. Run with
// --benchmark_repetitions=N (and --benchmark_enable_random_interleaving=true
// to interleave them), a ratio is of the two medians. Work on one
// thread is compared by its processor time, which a loaded machine
// disturbs least; work spread over threads by the time on the clock.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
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
  // The ratio it is to stay at or below (0: none set), printed beside it
  // with whether the run met it.
  double target = 0.0;
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (!r.error_occurred && r.run_type == Run::RT_Iteration && r.iterations > 0) {
        Samples& s = samples_[r.benchmark_name()];
        s.real.push_back(r.real_accumulated_time / double(r.iterations));
        s.cpu.push_back(r.cpu_accumulated_time / double(r.iterations));
      }
    ConsoleReporter::ReportRuns(runs);
  }
  struct Times {
    double real, cpu;  // seconds an iteration
    std::size_t repetitions;
  };
  // With repetitions (interleaved or not) each benchmark's median: a
  // repetition disturbed by the machine's other work moves it least.
  std::map<std::string, Times> times() const {
    std::map<std::string, Times> out;
    for (const auto& [name, s] : samples_) out[name] = {median(s.real), median(s.cpu), s.real.size()};
    return out;
  }

 private:
  struct Samples {
    std::vector<double> real, cpu;
  };
  static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
  }
  std::map<std::string, Samples> samples_;
};

// Whether the command line holds `flag` (one of this benchmark's own, not
// the benchmark library's); it is taken out of argv for the library.
inline bool takeFlag(int& argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; i++)
    if (std::string(argv[i]) == flag) {
      for (int k = i; k + 1 < argc; k++) argv[k] = argv[k + 1];
      argc--;
      return true;
    }
  return false;
}

inline int runWithRatios(int argc, char** argv, const std::vector<Ratio>& ratios) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  double before[3] = {0, 0, 0}, after[3] = {0, 0, 0};
  getloadavg(before, 3);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  getloadavg(after, 3);
  const std::map<std::string, RatioReporter::Times> times = reporter.times();
  for (const Ratio& r : ratios) {
    const auto ours = times.find(r.ours), peer = times.find(r.peer);
    if (ours == times.end() || peer == times.end()) continue;
    const double a = r.realTime ? ours->second.real : ours->second.cpu;
    const double b = r.realTime ? peer->second.real : peer->second.cpu;
    std::printf("%-46s %6.2fx  (%.4g s against %.4g s of %s time an iteration", r.what.c_str(), a / b, a, b,
                r.realTime ? "real" : "processor");
    if (ours->second.repetitions > 1 || peer->second.repetitions > 1)
      std::printf(", medians of %zu and %zu repetitions", ours->second.repetitions, peer->second.repetitions);
    std::printf(")");
    if (r.target > 0.0) std::printf("  target <= %.2gx: %s", r.target, a / b <= r.target ? "met" : "NOT met");
    std::printf("\n");
  }
  std::printf("machine load (1-minute average): %.2f at the start, %.2f at the end, on %ld processors\n", before[0],
              after[0], sysconf(_SC_NPROCESSORS_ONLN));
  benchmark::Shutdown();
  return 0;
}

}  // namespace kalobench
