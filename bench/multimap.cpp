// The multi-sub texture's "Random by Name" mode on 15 threads over shared
// nodes, beside what a user would write instead: a std::unordered_map from
// node to id behind a std::shared_mutex, filled the same way (read-locked
// lookup, the id computed outside the lock, a write-locked insert that
// keeps another thread's entry). Each iteration is one render's worth of
// points: the cache is emptied before it.
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "max/scene/inode.h"
#include "max/shading/testshadecontext.h"
#include "multimap.h"

namespace {

constexpr int kThreads = 15;
constexpr int kNodes = 2000;
constexpr int kPointsPerThread = 40000;

struct Nodes {
  std::vector<std::unique_ptr<INode>> nodes;
  Nodes() {
    for (int i = 0; i < kNodes; ++i) {
      nodes.push_back(std::make_unique<INode>());
      nodes.back()->SetName(MSTR::FromUTF8("object " + std::to_string(i)).data());
    }
  }
};

const Nodes& sharedNodes() {
  static const Nodes n;
  return n;
}

template <class Lookup>
void onThreads(Lookup&& lookup) {
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      TestShadeContext sc;
      int sum = 0;
      for (int i = 0; i < kPointsPerThread; ++i) {
        // Points of a bucket lie mostly on a few nodes.
        INode* node = sharedNodes().nodes[std::size_t((i / 64 * 7 + t * 131) % kNodes)].get();
        sc.SetNode(node);
        sum += lookup(sc, node);
      }
      benchmark::DoNotOptimize(sum);
    });
  for (std::thread& th : threads) th.join();
}

void BM_MultiMapByName(benchmark::State& state) {
  auto* tex =
      static_cast<KaloMultiSub::KaloMultiMap*>(static_cast<Texmap*>(KaloMultiSub::multiMapClassDesc()->Create(FALSE)));
  tex->GetParamBlock(0)->SetValue(KaloMultiSub::kFromId, 0, 4);
  Interval v = FOREVER;
  tex->Update(0, v);
  for (auto _ : state) {
    tex->RenderBegin(0, 0);
    onThreads([&](TestShadeContext& sc, INode*) { return tex->getSelectionId(sc); });
  }
  state.SetItemsProcessed(state.iterations() * kThreads * kPointsPerThread);
  tex->DeleteMe();
}
BENCHMARK(BM_MultiMapByName)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_UnorderedMapSharedMutexByName(benchmark::State& state) {
  std::unordered_map<INode*, int> cache;
  std::shared_mutex lock;
  const auto idOf = [](INode* node) {
    const MCHAR* name = node->GetName();
    std::size_t n = 0;
    while (name[n]) ++n;
    std::string bytes(2 * n, '\0');
    for (std::size_t c = 0; c < n; ++c) {
      bytes[2 * c] = char(name[c] & 0xFF);
      bytes[2 * c + 1] = char(name[c] >> 8);
    }
    return KaloMultiSub::randomId(KaloMultiSub::lookup3(bytes.data(), bytes.size()), 20, 0.99999);
  };
  for (auto _ : state) {
    cache.clear();
    onThreads([&](TestShadeContext&, INode* node) {
      {
        std::shared_lock<std::shared_mutex> read(lock);
        auto it = cache.find(node);
        if (it != cache.end()) return it->second;
      }
      const int id = idOf(node);
      std::unique_lock<std::shared_mutex> write(lock);
      return cache.emplace(node, id).first->second;
    });
  }
  state.SetItemsProcessed(state.iterations() * kThreads * kPointsPerThread);
}
BENCHMARK(BM_UnorderedMapSharedMutexByName)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
