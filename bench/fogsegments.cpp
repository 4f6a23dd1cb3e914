// The environment fog's stretches of a ray inside its gizmos, two ways on
// the same gizmos and the same rays, one thread: gathering every crossing
// of every gizmo the box tree names and cutting them (the path the fog
// took before), beside walking the box tree front to back and handing the
// stretches out one at a time. Both for every stretch of a ray, and for
// the first only (a ray whose light the first stretch uses up, or a shadow
// ray that the first opaque stretch stops): there the walk meets only the
// gizmos near the ray's start.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "foggizmos.h"
#include "fograywalker.h"
#include "fogsegments.h"
#include "gizmoboxtree.h"

namespace {

using namespace KaloFog;

struct Scene {
  std::vector<std::unique_ptr<KEFGizmoInfoBase>> gizmos;
  GizmoBoxTree tree;
  std::vector<std::pair<WorldPoint, WorldPoint>> rays;
};

// n spheres and boxes of radius or half-size 1 to 3 scattered through a
// cube whose side grows with n (about the same crowding at every n), and
// rays across the cube.
Scene makeScene(int n) {
  Scene s;
  const float side = 10.0f * std::cbrt(float(n));
  std::mt19937 rng{unsigned(n)};
  std::uniform_real_distribution<float> pos(-side, side), size(1.0f, 3.0f);
  for (int i = 0; i < n; i++) {
    std::unique_ptr<KEFGizmoInfoBase> g;
    if (i % 2) {
      auto b = std::make_unique<KEFGizmoBox>();
      b->width = b->length = b->height = 2.0f * size(rng);
      g = std::move(b);
    } else {
      auto sp = std::make_unique<KEFGizmoSphere>();
      sp->radius = size(rng);
      g = std::move(sp);
    }
    g->worldToGizmo.SetTrans(Point3(-pos(rng), -pos(rng), -pos(rng)));
    s.gizmos.push_back(std::move(g));
  }
  std::vector<GizmoBoxItem> items;
  for (size_t i = 0; i < s.gizmos.size(); i++) {
    GizmoBoxItem it;
    it.index = int(i);
    worldBoxOf(*s.gizmos[i], it);
    items.push_back(it);
  }
  s.tree.build(items);
  std::uniform_real_distribution<double> face(-side, side);
  for (int i = 0; i < 4096; i++)
    s.rays.push_back({{-1.2 * side, face(rng), face(rng)}, {1.2 * side, face(rng), face(rng)}});
  return s;
}

const Scene& scene(int n) {
  static std::vector<std::pair<int, std::unique_ptr<Scene>>> made;
  for (auto& m : made)
    if (m.first == n) return *m.second;
  made.push_back({n, std::make_unique<Scene>(makeScene(n))});
  return *made.back().second;
}

void BM_GatherAndCut(benchmark::State& state) {
  const Scene& s = scene(int(state.range(0)));
  const bool firstOnly = state.range(1) != 0;
  FogSegmentPool pool;
  double d[128];
  size_t i = 0;
  long stretches = 0;
  for (auto _ : state) {
    const auto& r = s.rays[i++ % s.rays.size()];
    pool.reset();
    s.tree.query(r.first, r.second, pool.candidates);
    for (int g : pool.candidates) {
      const int n = intersectAt(*s.gizmos[size_t(g)], 0.0, r.first, r.second, d, 128);
      for (int k = 0; k + 1 < n; k += 2) pool.crossings.push_back({d[k], d[k + 1], g});
    }
    splitCrossings(pool);
    stretches += firstOnly ? std::min(pool.used, 1) : pool.used;
    benchmark::DoNotOptimize(pool.segments.data());
  }
  state.counters["stretches/ray"] = double(stretches) / double(state.iterations());
  state.SetItemsProcessed(state.iterations());
}

void BM_RayWalk(benchmark::State& state) {
  const Scene& s = scene(int(state.range(0)));
  const bool firstOnly = state.range(1) != 0;
  FogSegmentPool pool;
  size_t i = 0;
  long stretches = 0;
  for (auto _ : state) {
    const auto& r = s.rays[i++ % s.rays.size()];
    FogRayWalker walk(pool, s.gizmos, &s.tree, r.first, r.second, 0.0);
    while (walk.nextSegment(pool.current)) {
      stretches++;
      if (firstOnly) break;
    }
    benchmark::DoNotOptimize(pool.current.t1);
  }
  state.counters["stretches/ray"] = double(stretches) / double(state.iterations());
  state.SetItemsProcessed(state.iterations());
}

// (gizmos, first stretch only)
BENCHMARK(BM_GatherAndCut)->ArgsProduct({{16, 300, 3000}, {0, 1}})->ArgNames({"gizmos", "first"});
BENCHMARK(BM_RayWalk)->ArgsProduct({{16, 300, 3000}, {0, 1}})->ArgNames({"gizmos", "first"});

}  // namespace

BENCHMARK_MAIN();
