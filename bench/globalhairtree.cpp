// One global hair tree over 64 hair objects beside what a scene does
// without it (each object's own tree under a top-level Embree hierarchy of
// user geometries) and beside Embree's flat linear curves of every object
// in one scene: rays per second, objects spread apart (0) or all in one
// place (1), and the time to build.
#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "embreecurves.h"
#include "embreeray.h"
#include "kalo/globalhairtree.h"
#include "kalo/hairtree.h"
#include "randomhair.h"

using namespace KUtils;
using KaloEmbreeTesting::countSingleRayHits;
using KaloEmbreeTesting::EmbreeCurves;

namespace {

constexpr int kObjects = 64;
constexpr int kStrands = 4000;  // 3 to 5 knots: about 8 * 10^5 segments in all

// The objects, on an 8 x 8 grid (spread) or overlapping in the cube.
struct Objects {
  std::vector<std::unique_ptr<RandomHair>> hair;
  std::vector<std::unique_ptr<StaticHairTree>> trees;
  HairStrandTable allTable;
  StrandSample all;
  explicit Objects(bool together) {
    std::vector<int> counts;
    std::vector<Vector> pos;
    std::vector<float> widths;
    for (int i = 0; i < kObjects; i++) {
      hair.emplace_back(new RandomHair(kStrands, 100u + unsigned(i), 0.0f, 3, 5));
      RandomHair& h = *hair.back();
      if (!together) {
        const Vector cell(-0.875f + 0.25f * float(i % 8), -0.875f + 0.25f * float(i / 8), 0.0f);
        for (int k = 0; k < h.sample.positions.count(); k++)
          h.sample.positions[k] = h.sample.positions[k] * 0.125f + cell;
        h.sample.computeTangents();
      }
      trees.emplace_back(new StaticHairTree(h.sample));
      for (int s = 0; s < h.table.numStrands(); s++) counts.push_back(h.table.knotCounts[s]);
      for (int k = 0; k < h.sample.positions.count(); k++) {
        pos.push_back(h.sample.positions[k]);
        widths.push_back(h.table.widths[k]);
      }
    }
    RandomHair::copy(allTable.knotCounts, counts);
    RandomHair::copy(allTable.widths, widths);
    allTable.computeOffsets();
    all.table = &allTable;
    RandomHair::copy(all.positions, pos);
    all.computeTangents();
  }
  void fill(GlobalHairTree& g) const {
    for (int i = 0; i < kObjects; i++)
      g.addStatic(reinterpret_cast<GenericPrimitive*>(std::intptr_t(i + 1) * 64), nullptr, i * kStrands,
                  &hair[std::size_t(i)]->sample);
  }
};

const Objects& objects(bool together) {
  static const Objects spread(false), piled(true);
  return together ? piled : spread;
}

std::vector<RayRecord> rays(int n) {
  std::mt19937 rng(43);
  std::uniform_real_distribution<float> uni(-1.0f, 1.0f);
  std::vector<RayRecord> out(static_cast<size_t>(n));
  for (RayRecord& r : out) {
    r.origin[0] = 1.1 * uni(rng);
    r.origin[1] = 1.1 * uni(rng);
    r.origin[2] = -3.0;
    r.dir = Vector(0.1f * uni(rng), 0.1f * uni(rng), 1.0f);
  }
  return out;
}

constexpr int kRays = 64 * 64;

// Each object's own tree as an Embree user geometry, as the scene traces
// primitives without a global tree.
struct PerObjectScene {
  RTCDevice device = rtcNewDevice(nullptr);
  RTCScene scene = rtcNewScene(device);
  struct Item {
    const StaticHairTree* tree;
    int id;
  };
  std::vector<Item> items;
  explicit PerObjectScene(const Objects& o) {
    for (int i = 0; i < kObjects; i++) items.push_back(Item{o.trees[std::size_t(i)].get(), i * kStrands});
    for (Item& it : items) {
      RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_USER);
      rtcSetGeometryUserPrimitiveCount(g, 1);
      rtcSetGeometryUserData(g, &it);
      rtcSetGeometryBoundsFunction(g, bounds, nullptr);
      rtcSetGeometryIntersectFunction(g, intersect);
      rtcCommitGeometry(g);
      rtcAttachGeometry(scene, g);
      rtcReleaseGeometry(g);
    }
    rtcCommitScene(scene);
  }
  ~PerObjectScene() {
    rtcReleaseScene(scene);
    rtcReleaseDevice(device);
  }
  static void bounds(const RTCBoundsFunctionArguments* a) {
    const Item* it = static_cast<const Item*>(a->geometryUserPtr);
    StaticBox b;
    it->tree->treeBounds(b);
    a->bounds_o->lower_x = b.pmin.x;
    a->bounds_o->lower_y = b.pmin.y;
    a->bounds_o->lower_z = b.pmin.z;
    a->bounds_o->upper_x = b.pmax.x;
    a->bounds_o->upper_y = b.pmax.y;
    a->bounds_o->upper_z = b.pmax.z;
  }
  // Single rays only (rtcIntersect1): one lane.
  static void intersect(const RTCIntersectFunctionNArguments* a) {
    if (a->valid[0] != -1) return;
    const Item* it = static_cast<const Item*>(a->geometryUserPtr);
    RTCRayHit* rh = reinterpret_cast<RTCRayHit*>(a->rayhit);
    RayRecord r;
    r.origin[0] = rh->ray.org_x;
    r.origin[1] = rh->ray.org_y;
    r.origin[2] = rh->ray.org_z;
    r.dir = Vector(rh->ray.dir_x, rh->ray.dir_y, rh->ray.dir_z);
    r.tmin = rh->ray.tnear;
    r.tmax = r.hitDist = rh->ray.tfar;
    if (!it->tree->treeIntersectRay(r, it->id, 0)) return;
    rh->ray.tfar = float(r.hitDist);
    rh->hit.geomID = a->geomID;
    rh->hit.primID = unsigned(r.hitId);
  }
  int count(const std::vector<RayRecord>& rs) const { return countSingleRayHits(scene, rs); }
};

void BM_GlobalHairTreeSingleRays(benchmark::State& state) {
  GlobalHairTree g;
  objects(state.range(0) != 0).fill(g);
  g.build();
  const std::vector<RayRecord> rs = rays(kRays);
  int hits = 0;
  for (auto _ : state)
    for (RayRecord r : rs) hits += g.intersect(r);
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * kRays);
}
BENCHMARK(BM_GlobalHairTreeSingleRays)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PerObjectTreesUnderEmbree(benchmark::State& state) {
  const PerObjectScene s(objects(state.range(0) != 0));
  const std::vector<RayRecord> rs = rays(kRays);
  int hits = 0;
  for (auto _ : state) hits += s.count(rs);
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * kRays);
}
BENCHMARK(BM_PerObjectTreesUnderEmbree)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_EmbreeCurvesOfAllObjects(benchmark::State& state) {
  EmbreeCurves e;
  e.build(objects(state.range(0) != 0).all);
  const std::vector<RayRecord> rs = rays(kRays);
  int hits = 0;
  for (auto _ : state) hits += countSingleRayHits(e.scene, rs);
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * kRays);
}
BENCHMARK(BM_EmbreeCurvesOfAllObjects)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_GlobalHairTreeBuild(benchmark::State& state) {
  const Objects& o = objects(false);
  for (auto _ : state) {
    GlobalHairTree g;
    o.fill(g);
    g.build();
    benchmark::DoNotOptimize(g.numTrees());
  }
}
BENCHMARK(BM_GlobalHairTreeBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PerObjectTreesBuild(benchmark::State& state) {
  const Objects& o = objects(false);
  for (auto _ : state) {
    for (const auto& h : o.hair) {
      StaticHairTree t(h->sample);
      benchmark::DoNotOptimize(t.numSegments());
    }
  }
}
BENCHMARK(BM_PerObjectTreesBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
