// Job throughput of the job queue (bounded slots, workers on the pool)
// against TBB's task_group, for small jobs.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "kutils/jobqueue.h"
#include "ratios.h"
#include "threadclock.h"

#ifdef KALO_HAVE_TBB
#include <tbb/global_control.h>
#include <tbb/task_group.h>
#endif

namespace {

constexpr int kJobs = 20000;

inline std::uint32_t job(std::uintptr_t value) {
  std::uint32_t h = static_cast<std::uint32_t>(value) * 2654435761u;
  for (int k = 0; k < 32; ++k) h = (h ^ (h >> 13)) * 0x5bd1e995u;
  return h;
}

class HashQueue : public JobQueue {
 public:
  // Started on a manager of its own with the workers and slots of a run.
  HashQueue(int workers, int slots) {
    setThreadManager(nullptr);
    start(workers, slots);
  }
  void processJob(int, int, void* data) override {
    sum.fetch_add(job(reinterpret_cast<std::uintptr_t>(data)), std::memory_order_relaxed);
  }
  ~HashQueue() override { stop(); }
  // On a line of its own, as the peer's: the workers' adds must not share
  // one with the queue's own fields.
  alignas(64) std::atomic<std::uint32_t> sum{0};
};

// The jobs through the queue, and through a task group.
void runOnQueue(HashQueue& queue) {
  for (int j = 0; j < kJobs; ++j)
    queue.addJob(nullptr, queue.acquireSlot(), reinterpret_cast<void*>(std::uintptr_t(j)));
  queue.waitForJobs(nullptr);
}

#ifdef KALO_HAVE_TBB
void runOnTaskGroup(std::atomic<std::uint32_t>& sum) {
  tbb::task_group group;
  for (int j = 0; j < kJobs; ++j)
    group.run([&sum, j] { sum.fetch_add(job(static_cast<std::uintptr_t>(j)), std::memory_order_relaxed); });
  group.wait();
}
#endif

void BM_JobQueue(benchmark::State& state) {
  const int workers = static_cast<int>(state.range(0));
  HashQueue queue(workers, static_cast<int>(state.range(1)));
  for (auto _ : state) runOnQueue(queue);
  benchmark::DoNotOptimize(queue.sum.load());
  state.SetItemsProcessed(state.iterations() * kJobs);
}

#ifdef KALO_HAVE_TBB
void BM_TbbTaskGroup(benchmark::State& state) {
  const int workers = static_cast<int>(state.range(0));
  // The producer thread takes part in TBB's work; allow it as one more.
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(workers + 1));
  alignas(64) std::atomic<std::uint32_t> sum{0};
  for (auto _ : state) runOnTaskGroup(sum);
  benchmark::DoNotOptimize(sum.load());
  state.SetItemsProcessed(state.iterations() * kJobs);
}

// Both in turns on the wall clock, each turn the same jobs through the job
// queue and then through a task group over the same number of workers, so
// that both meet the same load: on a shared machine the separate figures
// above swing with what else runs between them.
void BM_JobQueueSideBySide(benchmark::State& state) {
  const int workers = static_cast<int>(state.range(0));
  HashQueue queue(workers, static_cast<int>(state.range(1)));
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(workers + 1));
  alignas(64) std::atomic<std::uint32_t> sum{0};
  double ours = 0.0, theirs = 0.0;
  for (auto _ : state) {
    const double t0 = kalobench::wallSeconds();
    runOnQueue(queue);
    const double t1 = kalobench::wallSeconds();
    runOnTaskGroup(sum);
    const double t2 = kalobench::wallSeconds();
    ours += t1 - t0;
    theirs += t2 - t1;
  }
  benchmark::DoNotOptimize(queue.sum.load() + sum.load());
  const double n = double(state.iterations()) * kJobs;
  state.counters["queue_ns/job"] = ours / n * 1e9;
  state.counters["tbb_ns/job"] = theirs / n * 1e9;
  state.counters["queue/tbb"] = theirs > 0.0 ? ours / theirs : 0.0;
  state.counters["load"] = kalobench::loadAverage();
}
#endif

}  // namespace

// Both sides warm up first: the threads a run creates start beside the one
// that created them, and until the scheduler has spread them a hand-over
// waits for a time slice. The figure is the cost per job once running.
// Workers and slots of the queue's runs.
void queueRuns(benchmark::internal::Benchmark* b) {
  b->Args({1, 4})->Args({4, 16})->Args({8, 64})->MinWarmUpTime(0.3)->UseRealTime()->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_JobQueue)->Apply(queueRuns);
#ifdef KALO_HAVE_TBB
BENCHMARK(BM_TbbTaskGroup)->Arg(1)->Arg(4)->Arg(8)->MinWarmUpTime(0.3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JobQueueSideBySide)->Apply(queueRuns);
#endif

int main(int argc, char** argv) {
  std::printf(
      "jobqueue: %d jobs of 32 hash rounds each through the job queue (1, 4, 8 workers with 4, 16, 64 slots; a "
      "producer waiting for a slot runs jobs itself) and through tbb::task_group (at most workers + 1 threads, the "
      "producer taking part in its wait); on the wall clock, in one process\n",
      kJobs);
  return kalobench::runWithRatios(
      argc, argv,
      {{"BM_JobQueue/1/4/min_warmup_time:0.300/real_time", "BM_TbbTaskGroup/1/min_warmup_time:0.300/real_time",
        "job queue against tbb::task_group, 1 worker", true, 1.5},
       {"BM_JobQueue/4/16/min_warmup_time:0.300/real_time", "BM_TbbTaskGroup/4/min_warmup_time:0.300/real_time",
        "job queue against tbb::task_group, 4 workers", true, 1.5},
       {"BM_JobQueue/8/64/min_warmup_time:0.300/real_time", "BM_TbbTaskGroup/8/min_warmup_time:0.300/real_time",
        "job queue against tbb::task_group, 8 workers", true, 1.5}});
}
