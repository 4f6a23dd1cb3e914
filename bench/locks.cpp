// The spin-then-wait critical section against std::mutex, alone and under
// contention: every thread enters, changes a shared counter and leaves.
#include <benchmark/benchmark.h>

#include <mutex>

#include "kutils/locks.h"

namespace {

KUtils::CriticalSection g_section;
std::mutex g_mutex;
long g_counter = 0;

// A few instructions of work inside the lock, as the pool's lists have.
inline void work() {
  for (int i = 0; i < 8; ++i) benchmark::DoNotOptimize(++g_counter);
}

void BM_CriticalSection(benchmark::State& state) {
  for (auto _ : state) {
    g_section.enter();
    work();
    g_section.leave();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_CriticalSectionRecursive(benchmark::State& state) {
  for (auto _ : state) {
    g_section.enter();
    g_section.enter();
    work();
    g_section.leave();
    g_section.leave();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_StdMutex(benchmark::State& state) {
  for (auto _ : state) {
    g_mutex.lock();
    work();
    g_mutex.unlock();
  }
  state.SetItemsProcessed(state.iterations());
}

KUtils::RWSpinLock g_rw;
void BM_RWSpinLockRead(benchmark::State& state) {
  for (auto _ : state) {
    g_rw.lockRead();
    benchmark::DoNotOptimize(g_counter);
    g_rw.unlockRead();
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_CriticalSection)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_StdMutex)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_CriticalSectionRecursive)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_RWSpinLockRead)->ThreadRange(1, 8)->UseRealTime();

BENCHMARK_MAIN();
