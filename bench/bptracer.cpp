// The path tracer beside what a user would pick instead.
// Merge queries: the light-vertex store's radius search over 10^6 light
// vertices against nanoflann's kd-tree (radius search, unsorted) on the same
// points and queries. Images: RMSE to a long reference of a closed diffuse
// box after a number of passes, for the engine's eye-path-only mode (plain
// path tracing with next-event estimation, the brute-force way) and for
// bidirectional tracing with vertex merging; the times give RMSE at equal
// time.
#include <benchmark/benchmark.h>
#include <nanoflann.hpp>

#include <cmath>
#include <random>
#include <vector>

#include "bptcore/engine.h"
#include "bptcore/vertexstore.h"

namespace {

using namespace bpt;

// Doubles as nanoflann's dataset adaptor, so the tree reads positions straight from the same light
// vertices that the store is filled with.
struct Points {
  std::vector<BPTLightVertex> v;
  std::vector<std::array<float, 3>> queries;
  size_t kdtree_get_point_count() const { return v.size(); }
  float kdtree_get_pt(size_t i, size_t d) const { return v[i].position[d]; }
  template <class B>
  bool kdtree_get_bbox(B&) const {
    // False tells nanoflann to work out the bounding box from the points itself.
    return false;
  }
};

const Points& points() {
  // Built once from a fixed seed, so both query benchmarks see identical points and queries
  // whichever runs first.
  static Points p = [] {
    Points r;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1, 1);
    for (int i = 0; i < 1000000; ++i) {
      BPTLightVertex v{};
      v.position[0] = u(rng);
      v.position[1] = u(rng) * 0.02f;  // light vertices lie on surfaces
      v.position[2] = u(rng);
      r.v.push_back(v);
    }
    for (int i = 0; i < 4096; ++i) r.queries.push_back({u(rng), u(rng) * 0.02f, u(rng)});
    return r;
  }();
  return p;
}

// A squared distance, as nanoflann's L2 metric expects: 4e-4 is a radius of 0.02. The points fill
// 2 x 0.04 x 2 = 0.16 units of volume, so a query at y = 0 away from the edges finds about 10^6 /
// 0.16 * 3.35e-5, or 209; one nearer the slab's faces finds fewer.
constexpr float kRadius2 = 4e-4f;

void BM_MergeQueries_Store(benchmark::State& state) {
  const Points& p = points();
  LightVertexStore store;
  for (const auto& v : p.v) store.append(v, 0);
  // Filling and building stay outside the timed loop; only the searches are measured.
  store.build();
  std::size_t found = 0;
  for (auto _ : state)
    for (const auto& q : p.queries) store.search(q.data(), kRadius2, 0, [&](const BPTLightVertex&) { ++found; });
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(state.iterations() * std::int64_t(p.queries.size()));
}
BENCHMARK(BM_MergeQueries_Store)->Unit(benchmark::kMillisecond);

void BM_MergeQueries_Nanoflann(benchmark::State& state) {
  const Points& p = points();
  using Tree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, Points>, Points, 3>;
  Tree tree(3, p, nanoflann::KDTreeSingleIndexAdaptorParams(8));
  tree.buildIndex();
  // Kept across queries so that its capacity is reused; unlike the store's callback, this search
  // writes out an index and a squared distance for each hit.
  std::vector<std::pair<std::uint32_t, float>> hits;
  // The zero is the tolerance, which makes the search exact; false leaves the hits unsorted.
  nanoflann::SearchParams params(32, 0, false);
  std::size_t found = 0;
  for (auto _ : state)
    for (const auto& q : p.queries) found += tree.radiusSearch(q.data(), kRadius2, hits, params);
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(state.iterations() * std::int64_t(p.queries.size()));
}
BENCHMARK(BM_MergeQueries_Nanoflann)->Unit(benchmark::kMillisecond);

Scene box(int size) {
  Scene s;
  Material w;
  w.color = Vec3(0.7f, 0.7f, 0.7f);
  int m = s.addMaterial(w);
  s.addQuad(Vec3(-1, -1, -1), Vec3(2, 0, 0), Vec3(0, 0, 2), m);
  s.addQuad(Vec3(-1, 1, -1), Vec3(0, 0, 2), Vec3(2, 0, 0), m);
  s.addQuad(Vec3(-1, -1, -1), Vec3(0, 2, 0), Vec3(2, 0, 0), m);
  s.addQuad(Vec3(-1, -1, 1), Vec3(2, 0, 0), Vec3(0, 2, 0), m);
  s.addQuad(Vec3(-1, -1, -1), Vec3(0, 0, 2), Vec3(0, 2, 0), m);
  s.addQuad(Vec3(1, -1, -1), Vec3(0, 2, 0), Vec3(0, 0, 2), m);
  // Hangs 0.01 below the ceiling at y = 1, so the two surfaces do not coincide. The edges' cross
  // product points down into the room.
  s.addAreaLight(Vec3(-0.1f, 0.99f, -0.1f), Vec3(0.2f, 0, 0), Vec3(0, 0, 0.2f), Vec3(50, 50, 50));
  s.camera.position = Vec3(0, 0, 0.95f);
  s.camera.fovRadians = 1.4f;
  s.camera.width = s.camera.height = size;
  s.prepare();
  return s;
}

// Every image here, the reference included, comes through this function, so scene, resolution and
// the cap on path vertices are the same on both sides of a comparison.
std::vector<float> renderBox(int algorithm, int merge, int passes) {
  Scene s = box(32);
  BPTFrameBuffer fb(32, 32);
  int c = fb.addChannel(kChannelColor);
  KUtils::LocalDRLayer layer;
  KUtils::ThreadManager* tm = KUtils::newThreadManager();
  BPTRenderer e;
  e.settings.algorithm = algorithm;
  e.settings.mergeMode = merge;
  e.settings.automaticRadius = 0;
  e.settings.radius = 0.03f;
  e.settings.iterationCount = passes;
  e.settings.maxPathVertices = 8;
  e.frameBuffer = &fb;
  RenderSetup setup;
  setup.layer = &layer;
  setup.threadManager = tm;
  setup.threads = 4;
  e.renderBegin(setup);
  e.renderImage(s, Region{0, 0, 32, 32}, 1);
  e.renderEnd();
  KUtils::deleteThreadManager(tm);
  const float* p = fb.pixels(c);
  // The pixels belong to the local frame buffer, so they are copied out before it goes: 32 * 32 *
  // 3 = 3072 floats.
  return std::vector<float>(p, p + 32 * 32 * 3);
}

const std::vector<float>& reference() {
  static std::vector<float> r = renderBox(1, 0, 2048);
  return r;
}

// Averages over channel values, not pixels: an error of 0.1 in one channel of every pixel gives
// sqrt(0.01 / 3), about 0.058. The image must be as long as the reference.
double rmse(const std::vector<float>& a) {
  const auto& r = reference();
  double s = 0;
  for (std::size_t i = 0; i < a.size(); ++i) s += (a[i] - r[i]) * double(a[i] - r[i]);
  return std::sqrt(s / double(a.size()));
}

void BM_Box_EyePathsOnly(benchmark::State& state) {
  // Renders the reference now; otherwise the first rmse call would do its 2048 passes inside the
  // timed loop.
  reference();
  double e = 0;
  // The time covers scene set-up, rendering and the comparison; the counter keeps the last
  // iteration's error.
  for (auto _ : state) e = rmse(renderBox(0, 0, int(state.range(0))));
  state.counters["rmse"] = e;
}
BENCHMARK(BM_Box_EyePathsOnly)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_Box_BidirectionalMerging(benchmark::State& state) {
  reference();
  double e = 0;
  for (auto _ : state) e = rmse(renderBox(1, 4, int(state.range(0))));
  state.counters["rmse"] = e;
}
BENCHMARK(BM_Box_BidirectionalMerging)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
