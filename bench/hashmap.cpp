// The string-keyed and 8-byte-keyed hash map against std::unordered_map, the
// map a user would pick instead: building a map of N entries from empty, and
// looking every key up in a built map, in the order of insertion and in a
// shuffled one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kutils/hashmap.h"

namespace {

std::vector<std::string> makeNames(int n) {
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; i++) names.push_back("kalo_plugin_" + std::to_string(i * 2654435761u));
  return names;
}

std::vector<std::uint64_t> makeIds(int n) {
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < n; i++) ids.push_back(static_cast<std::uint64_t>(i) * 0x9E3779B97F4A7C15ull);
  return ids;
}

// Lets std::unordered_map look up C strings without building a std::string.
struct TransparentHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

using StdStringMap = std::unordered_map<std::string, int, TransparentHash, std::equal_to<>>;

void BM_HashMapInsertStrings(benchmark::State& state) {
  const auto names = makeNames(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    KUtils::HashMap<int> map;
    for (std::size_t i = 0; i < names.size(); i++) map.findOrInsert(names[i].c_str(), static_cast<int>(i));
    benchmark::DoNotOptimize(map.getEntryCount());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_UnorderedMapInsertStrings(benchmark::State& state) {
  const auto names = makeNames(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    StdStringMap map;
    for (std::size_t i = 0; i < names.size(); i++) map.try_emplace(names[i], static_cast<int>(i));
    benchmark::DoNotOptimize(map.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_HashMapFindStrings(benchmark::State& state) {
  const auto names = makeNames(static_cast<int>(state.range(0)));
  KUtils::HashMap<int> map;
  for (std::size_t i = 0; i < names.size(); i++) map.findOrInsert(names[i].c_str(), static_cast<int>(i));
  for (auto _ : state) {
    long long sum = 0;
    for (const auto& n : names) sum += map.find(n.c_str())->value;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_UnorderedMapFindStrings(benchmark::State& state) {
  const auto names = makeNames(static_cast<int>(state.range(0)));
  StdStringMap map;
  for (std::size_t i = 0; i < names.size(); i++) map.try_emplace(names[i], static_cast<int>(i));
  for (auto _ : state) {
    long long sum = 0;
    for (const auto& n : names) sum += map.find(std::string_view(n.c_str()))->second;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_HashMapInsertIds(benchmark::State& state) {
  const auto ids = makeIds(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    KUtils::HashMap<int, std::uint64_t> map;
    for (std::size_t i = 0; i < ids.size(); i++) map.findOrInsert(ids[i], static_cast<int>(i));
    benchmark::DoNotOptimize(map.getEntryCount());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_UnorderedMapInsertIds(benchmark::State& state) {
  const auto ids = makeIds(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::unordered_map<std::uint64_t, int> map;
    for (std::size_t i = 0; i < ids.size(); i++) map.try_emplace(ids[i], static_cast<int>(i));
    benchmark::DoNotOptimize(map.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The bytes per entry of an 8-byte map: nodes, bucket heads and the lookup
// index (node blocks rounded to whole blocks as the pool holds them).
void countMemory(benchmark::State& state, const KUtils::HashMap<int, std::uint64_t>& map) {
  using Map = KUtils::HashMap<int, std::uint64_t>;
  const double entries = map.getEntryCount();
  const double nodes = double(map.getPool().getAllocatedCount()) * sizeof(Map::Node);
  const double buckets = double(map.getBucketCount()) * sizeof(Map::Node*);
  const double index = double(map.getLookupIndex().getMemorySize());
  state.counters["bytes_per_entry"] = (nodes + buckets + index) / entries;
  state.counters["index_bytes_per_entry"] = index / entries;
}

void BM_HashMapFindIds(benchmark::State& state) {
  const auto ids = makeIds(static_cast<int>(state.range(0)));
  KUtils::HashMap<int, std::uint64_t> map;
  for (std::size_t i = 0; i < ids.size(); i++) map.findOrInsert(ids[i], static_cast<int>(i));
  for (auto _ : state) {
    long long sum = 0;
    for (auto id : ids) sum += map.find(id)->value;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  countMemory(state, map);
}

void BM_UnorderedMapFindIds(benchmark::State& state) {
  const auto ids = makeIds(static_cast<int>(state.range(0)));
  std::unordered_map<std::uint64_t, int> map;
  for (std::size_t i = 0; i < ids.size(); i++) map.try_emplace(ids[i], static_cast<int>(i));
  for (auto _ : state) {
    long long sum = 0;
    for (auto id : ids) sum += map.find(id)->second;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  // Each node is its own heap block: a link and the pair, plus the
  // allocator's 8-byte header, in 16-byte steps.
  const double block = double((sizeof(void*) + sizeof(std::pair<const std::uint64_t, int>) + 8 + 15) / 16 * 16);
  state.counters["bytes_per_entry"] =
      (block * double(map.size()) + double(map.bucket_count()) * sizeof(void*)) / double(map.size());
}

// The same lookups in a shuffled order. Keys in a run i x constant meet
// std::hash's identity in a constant stride over unordered_map's buckets,
// which the prefetcher follows; lookup3 sends each key to a bucket of its
// own, in any order.
std::vector<std::uint64_t> shuffled(std::vector<std::uint64_t> ids) {
  std::mt19937_64 rng(17);
  std::shuffle(ids.begin(), ids.end(), rng);
  return ids;
}

void BM_HashMapFindIdsShuffled(benchmark::State& state) {
  const auto ids = makeIds(static_cast<int>(state.range(0)));
  KUtils::HashMap<int, std::uint64_t> map;
  for (std::size_t i = 0; i < ids.size(); i++) map.findOrInsert(ids[i], static_cast<int>(i));
  const auto queries = shuffled(ids);
  for (auto _ : state) {
    long long sum = 0;
    for (auto id : queries) sum += map.find(id)->value;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_UnorderedMapFindIdsShuffled(benchmark::State& state) {
  const auto ids = makeIds(static_cast<int>(state.range(0)));
  std::unordered_map<std::uint64_t, int> map;
  for (std::size_t i = 0; i < ids.size(); i++) map.try_emplace(ids[i], static_cast<int>(i));
  const auto queries = shuffled(ids);
  for (auto _ : state) {
    long long sum = 0;
    for (auto id : queries) sum += map.find(id)->second;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_HashMapInsertStrings)->Arg(100)->Arg(10000)->Arg(200000);
BENCHMARK(BM_UnorderedMapInsertStrings)->Arg(100)->Arg(10000)->Arg(200000);
BENCHMARK(BM_HashMapFindStrings)->Arg(100)->Arg(10000)->Arg(200000);
BENCHMARK(BM_UnorderedMapFindStrings)->Arg(100)->Arg(10000)->Arg(200000);
BENCHMARK(BM_HashMapInsertIds)->Arg(100)->Arg(10000)->Arg(200000);
BENCHMARK(BM_UnorderedMapInsertIds)->Arg(100)->Arg(10000)->Arg(200000);
BENCHMARK(BM_HashMapFindIds)->Arg(100)->Arg(10000)->Arg(200000);
BENCHMARK(BM_UnorderedMapFindIds)->Arg(100)->Arg(10000)->Arg(200000);
BENCHMARK(BM_HashMapFindIdsShuffled)->Arg(100)->Arg(10000)->Arg(200000);
BENCHMARK(BM_UnorderedMapFindIdsShuffled)->Arg(100)->Arg(10000)->Arg(200000);

BENCHMARK_MAIN();
