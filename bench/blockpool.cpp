// Taking and giving back pooled objects against the heap a user would call
// instead. Each iteration takes a batch of objects and gives them all back,
// the pattern of a render thread that shades a point and releases its BSDFs.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "kutils/blockpool.h"

namespace {

struct Shaded {
  float weights[24] = {};
  int flags = 0;
};

void BM_PoolTakeGiveBack(benchmark::State& state) {
  const int batch = static_cast<int>(state.range(0));
  KUtils::LockedObjectPool<Shaded> pool(1000);
  std::vector<KUtils::PoolElement<Shaded>*> held(static_cast<std::size_t>(batch));
  for (auto _ : state) {
    for (int i = 0; i < batch; i++) {
      held[i] = pool.take();
      held[i]->flags = i;
    }
    benchmark::DoNotOptimize(held.data());
    for (int i = batch - 1; i >= 0; i--) pool.giveBack(held[i]);
  }
  state.SetItemsProcessed(state.iterations() * batch);
}

void BM_MallocFree(benchmark::State& state) {
  const int batch = static_cast<int>(state.range(0));
  std::vector<Shaded*> held(static_cast<std::size_t>(batch));
  for (auto _ : state) {
    for (int i = 0; i < batch; i++) {
      held[i] = static_cast<Shaded*>(std::malloc(sizeof(Shaded)));
      held[i]->flags = i;
    }
    benchmark::DoNotOptimize(held.data());
    for (int i = batch - 1; i >= 0; i--) std::free(held[i]);
  }
  state.SetItemsProcessed(state.iterations() * batch);
}

// Every thread on its own pool of one shared table, against the shared heap.
KUtils::PerThreadBlockPool<Shaded, 10>* sharedTable = nullptr;

void BM_PerThreadPoolTakeGiveBack(benchmark::State& state) {
  if (state.thread_index() == 0) {
    sharedTable = new KUtils::PerThreadBlockPool<Shaded, 10>();
    sharedTable->init(state.threads());
  }
  // google-benchmark starts the timed loop of all threads together, after
  // thread 0 has run up to here.
  for (auto _ : state) {
    KUtils::PoolElement<Shaded>* a = sharedTable->take(state.thread_index());
    KUtils::PoolElement<Shaded>* b = sharedTable->take(state.thread_index());
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    sharedTable->giveBack(state.thread_index(), b);
    sharedTable->giveBack(state.thread_index(), a);
  }
  state.SetItemsProcessed(state.iterations() * 2);
  if (state.thread_index() == 0) {
    delete sharedTable;
    sharedTable = nullptr;
  }
}

void BM_ThreadedMallocFree(benchmark::State& state) {
  for (auto _ : state) {
    void* a = std::malloc(sizeof(Shaded));
    void* b = std::malloc(sizeof(Shaded));
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    std::free(b);
    std::free(a);
  }
  state.SetItemsProcessed(state.iterations() * 2);
}

}  // namespace

BENCHMARK(BM_PoolTakeGiveBack)->Arg(1)->Arg(16)->Arg(4096);
BENCHMARK(BM_MallocFree)->Arg(1)->Arg(16)->Arg(4096);
BENCHMARK(BM_PerThreadPoolTakeGiveBack)->ThreadRange(1, 8);
BENCHMARK(BM_ThreadedMallocFree)->ThreadRange(1, 8);

BENCHMARK_MAIN();
