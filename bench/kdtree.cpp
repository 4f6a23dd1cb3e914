// The control utilities' kd-tree against nanoflann on the same points:
// building a point tree (single-threaded and on the worker pool), and the k
// nearest neighbours of a fixed set of query points.
#include <benchmark/benchmark.h>
#include <nanoflann.hpp>

#include <random>
#include <vector>

#include "controls/kdtree.h"

namespace {

// Serves as nanoflann's dataset adaptor as well as the point store. nanoflann calls the kdtree_
// methods by name from its templates, so their names and signatures are fixed.
struct Cloud {
  std::vector<KUtils::Vector> pts;
  size_t kdtree_get_point_count() const { return pts.size(); }
  float kdtree_get_pt(size_t i, size_t d) const { return pts[i][static_cast<int>(d)]; }
  template <class B>
  bool kdtree_get_bbox(B&) const {
    // False tells nanoflann to compute the bounding box from the points itself, which is then part
    // of its build time.
    return false;
  }
};

using Flann = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, Cloud>, Cloud, 3>;

// Hands out the points by index and keeps only a reference to the cloud, which must outlive the
// tree.
class PointTree final : public iKDTree {
 public:
  explicit PointTree(const Cloud& c) : cloud(c) {}
  KUtils::Vector getItemCenter(int i) const override { return cloud.pts[static_cast<size_t>(i)]; }
  const Cloud& cloud;
};

// Makes one cloud per size and keeps it, so both libraries get identical points and generation
// stays out of the timing. Adding a new size can move the stored clouds and end earlier
// references; each benchmark therefore asks once and uses the result only within its own run.
const Cloud& cloudOf(int n) {
  static std::vector<std::pair<int, Cloud>> made;
  for (auto& m : made)
    if (m.first == n) return m.second;
  Cloud c;
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> u(-10, 10);
  for (int i = 0; i < n; i++) c.pts.emplace_back(u(rng), u(rng), u(rng));
  made.emplace_back(n, std::move(c));
  return made.back().second;
}

std::vector<KUtils::Vector> queries() {
  // A different seed from the clouds', but the same cube from -10 to 10, so the queries fall among
  // the points without being copies of them. The fixed seed gives both libraries the same 1000
  // queries.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-10, 10);
  std::vector<KUtils::Vector> q;
  for (int i = 0; i < 1000; i++) q.emplace_back(u(rng), u(rng), u(rng));
  return q;
}

void BM_BuildKalo(benchmark::State& state) {
  const Cloud& c = cloudOf(static_cast<int>(state.range(0)));
  const bool threaded = state.range(1) != 0;
  for (auto _ : state) {
    // A new tree for each iteration, so no build can profit from an earlier one; destroying it is
    // timed as well.
    PointTree t(c);
    benchmark::DoNotOptimize(t.build(static_cast<int>(c.pts.size()), false, threaded, true));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BuildKalo)
    ->Args({10000, 0})
    ->Args({100000, 0})
    ->Args({1000000, 0})
    ->Args({1000000, 1})
    ->Unit(benchmark::kMillisecond);

void BM_BuildNanoflann(benchmark::State& state) {
  const Cloud& c = cloudOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // The second argument is the largest number of points in a leaf. Bigger leaves mean fewer
    // nodes and a quicker build, at the price of more points to scan in a search.
    Flann f(3, c, nanoflann::KDTreeSingleIndexAdaptorParams(static_cast<size_t>(state.range(1))));
    f.buildIndex();
    benchmark::DoNotOptimize(f.root_node);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BuildNanoflann)
    ->Args({10000, 10})
    ->Args({100000, 10})
    ->Args({1000000, 10})
    ->Args({1000000, 32})
    ->Unit(benchmark::kMillisecond);

void BM_NearestKalo(benchmark::State& state) {
  const Cloud& c = cloudOf(static_cast<int>(state.range(0)));
  PointTree t(c);
  // Built once before the loop, so that only the searches are timed.
  t.build(static_cast<int>(c.pts.size()), false, false, true);
  const auto q = queries();
  const int k = static_cast<int>(state.range(1));
  std::vector<iKDTree::Neighbour> out(static_cast<size_t>(k));
  for (auto _ : state)
    for (const auto& p : q) benchmark::DoNotOptimize(t.findNearest(p, out.data(), k, 1e10f, nullptr));
  // An iteration answers all 1000 queries, so the item rate is queries per second, not neighbours
  // per second.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(q.size()));
}
BENCHMARK(BM_NearestKalo)->Args({100000, 1})->Args({100000, 8})->Args({100000, 32})->Args({1000000, 8});

void BM_NearestNanoflann(benchmark::State& state) {
  const Cloud& c = cloudOf(static_cast<int>(state.range(0)));
  Flann f(3, c, nanoflann::KDTreeSingleIndexAdaptorParams(10));
  f.buildIndex();
  const auto q = queries();
  const size_t k = static_cast<size_t>(state.range(1));
  // Indices and squared distances come back in separate arrays, each needing room for k entries.
  std::vector<unsigned int> idx(k);
  std::vector<float> d2(k);
  for (auto _ : state)
    for (const auto& p : q) benchmark::DoNotOptimize(f.knnSearch(&p.x, k, idx.data(), d2.data()));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(q.size()));
}
// Keep these pairs of cloud size and k equal to those of BM_NearestKalo, or the rows no longer
// compare.
BENCHMARK(BM_NearestNanoflann)->Args({100000, 1})->Args({100000, 8})->Args({100000, 32})->Args({1000000, 8});

}  // namespace

BENCHMARK_MAIN();
