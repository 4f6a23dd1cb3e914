// Per-index cost of a parallel loop on the worker pool against TBB's
// parallel_for and a plain split over std::threads, with an empty body and
// with a small one. Items per second are indices per second.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "kutils/multithreadedfor.h"
#include "kutils/numa.h"
#include "kutils/threadmanager.h"

#ifdef KALO_HAVE_TBB
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#endif

namespace {

// 1,048,576 indices per loop, so a loop that takes 1 ms costs a little under 1 ns per index.
constexpr int kIndices = 1 << 20;

// Eight rounds, each needing the result of the one before, so the rounds of one index cannot
// overlap. The arithmetic is unsigned and wraps by definition. Index 0 stays 0 throughout but
// costs the same rounds.
inline std::uint32_t smallBody(int index) {
  std::uint32_t h = static_cast<std::uint32_t>(index) * 2654435761u;
  for (int k = 0; k < 8; ++k) h = (h ^ (h >> 13)) * 0x5bd1e995u;
  return h;
}

// The alignment also pads the size to 128 bytes, so neighbouring array elements never share a
// 64-byte cache line and threads adding to their own slots do not slow each other down.
struct alignas(128) Sink {
  std::uint32_t value = 0;
};
// Indexed by thread number masked with 255. The additions are not atomic, so a slot must belong to
// one thread at a time, which holds while thread numbers stay below 256.
Sink g_sinks[256];

// The loops as a user of the library writes them: the body is called
// directly by the hand-out, and inlines into it as TBB's does.
class EmptyLoop final : public KUtils::MultiThreadedForOf<EmptyLoop> {
 public:
  void process(int index, int*, int, int) override { benchmark::DoNotOptimize(index); }
};

class SmallLoop final : public KUtils::MultiThreadedForOf<SmallLoop> {
 public:
  void process(int index, int*, int threadIndex, int) override { g_sinks[threadIndex & 255].value += smallBody(index); }
};

// The same bodies behind the virtual call of a plain MultiThreadedFor.
class EmptyVirtualLoop : public KUtils::MultiThreadedFor {
 public:
  void process(int index, int*, int, int) override { benchmark::DoNotOptimize(index); }
};

class SmallVirtualLoop : public KUtils::MultiThreadedFor {
 public:
  void process(int index, int*, int threadIndex, int) override { g_sinks[threadIndex & 255].value += smallBody(index); }
};

// The pool, the plain split and TBB all take their thread count from here, which keeps the
// comparison even.
int threads() { return KUtils::getNumProcessors(); }

// Created on first use and shared by the pool benchmarks. Nothing here releases it, so it stays
// for the life of the process.
KUtils::ThreadManager* pool() {
  static KUtils::ThreadManager* manager = KUtils::newThreadManager();
  return manager;
}

template <class Loop>
void runPool(benchmark::State& state) {
  Loop loop;
  for (auto _ : state) KUtils::runMultiThreadedFor(&loop, pool(), kIndices, threads(), nullptr, 1);
  // The array is local to this file and its sums are read nowhere else, so this read gives the
  // compiler a reason to keep them.
  benchmark::DoNotOptimize(g_sinks[0].value);
  state.SetItemsProcessed(state.iterations() * kIndices);
  state.counters["threads"] = threads();
}

void BM_PoolLoopEmpty(benchmark::State& state) { runPool<EmptyLoop>(state); }
void BM_PoolLoopSmall(benchmark::State& state) { runPool<SmallLoop>(state); }
void BM_PoolLoopEmptyVirtual(benchmark::State& state) { runPool<EmptyVirtualLoop>(state); }
void BM_PoolLoopSmallVirtual(benchmark::State& state) { runPool<SmallVirtualLoop>(state); }

// What a user without a pool writes: start n threads per loop, each with a
// contiguous share.
template <bool small>
void runThreadSplit(benchmark::State& state) {
  const int n = threads();
  for (auto _ : state) {
    // Creating and joining the threads happens inside the timed loop on purpose of the comparison:
    // that cost is part of each parallel loop.
    std::vector<std::thread> workers;
    for (int t = 0; t < n; ++t) {
      // t is captured by value because the loop changes it while earlier workers are still
      // running.
      workers.emplace_back([t, n] {
        // The 64-bit product avoids overflow, which an int would reach at t = 2048. One share's
        // end is the next one's begin, so no index is lost or repeated: with n = 3 the cuts fall
        // at 349525, 699050 and 1048576.
        const int begin = static_cast<int>(std::int64_t(kIndices) * t / n);
        const int end = static_cast<int>(std::int64_t(kIndices) * (t + 1) / n);
        std::uint32_t sum = 0;
        for (int i = begin; i < end; ++i) {
          // A template constant, so the choice is settled at compile time and adds no test per
          // index.
          if (small)
            sum += smallBody(i);
          else
            benchmark::DoNotOptimize(i);
        }
        g_sinks[t & 255].value += sum;
      });
    }
    // Destroying a std::thread that is still joinable terminates the program, so the joins must
    // come before the vector goes out of scope.
    for (auto& w : workers) w.join();
  }
  state.SetItemsProcessed(state.iterations() * kIndices);
}

void BM_StdThreadSplitEmpty(benchmark::State& state) { runThreadSplit<false>(state); }
void BM_StdThreadSplitSmall(benchmark::State& state) { runThreadSplit<true>(state); }

#ifdef KALO_HAVE_TBB
template <bool small>
void runTbb(benchmark::State& state) {
  // The limit applies only while this object lives, so it has to outlast the timed loop.
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads()));
  std::atomic<std::uint32_t> total{0};
  for (auto _ : state) {
    tbb::parallel_for(tbb::blocked_range<int>(0, kIndices), [&](const tbb::blocked_range<int>& r) {
      std::uint32_t sum = 0;
      for (int i = r.begin(); i != r.end(); ++i) {
        if (small)
          sum += smallBody(i);
        else
          benchmark::DoNotOptimize(i);
      }
      // One atomic addition per subrange instead of per index. Relaxed order is enough because
      // only the total matters, and it is read after parallel_for has returned.
      total.fetch_add(sum, std::memory_order_relaxed);
    });
  }
  benchmark::DoNotOptimize(total.load());
  state.SetItemsProcessed(state.iterations() * kIndices);
}
void BM_TbbParallelForEmpty(benchmark::State& state) { runTbb<false>(state); }
void BM_TbbParallelForSmall(benchmark::State& state) { runTbb<true>(state); }
#endif

}  // namespace

// Wall time is the basis for the rates here, since the main thread's CPU time would miss work done
// on other threads.
BENCHMARK(BM_PoolLoopEmpty)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PoolLoopEmptyVirtual)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdThreadSplitEmpty)->UseRealTime()->Unit(benchmark::kMillisecond);
#ifdef KALO_HAVE_TBB
BENCHMARK(BM_TbbParallelForEmpty)->UseRealTime()->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_PoolLoopSmall)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PoolLoopSmallVirtual)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdThreadSplitSmall)->UseRealTime()->Unit(benchmark::kMillisecond);
#ifdef KALO_HAVE_TBB
BENCHMARK(BM_TbbParallelForSmall)->UseRealTime()->Unit(benchmark::kMillisecond);
#endif

BENCHMARK_MAIN();
