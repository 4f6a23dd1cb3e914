// One global hair tree over 64 hair objects beside what a scene does
// without it (each object's own tree under a top-level Embree hierarchy of
// user geometries) and beside Embree's flat linear curves of every object
// in one scene: rays per second, objects spread apart (0) or all in one
// place (1), and the time to build; and the objects in one place moving
// under an open shutter, the global tree beside Embree's moving curves.
#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>
#include "threadclock.h"

#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "embreecurves.h"
#include "embreeray.h"
#include "hairtree/globalhairtree.h"
#include "hairtree/hairtree.h"
#include "randomhair.h"

using namespace KUtils;
using KaloEmbreeTesting::countSingleRayHits;
using KaloEmbreeTesting::EmbreeCurves;

namespace {

using kalobench::inTurns;
using kalobench::loadAverage;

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

// The still objects' global tree beside Embree's curves of every object on
// the same rays in turns of 256, each turn on its own thread's clock; with
// a second argument of 1, one static tree over the very same strands (the
// walk the global tree makes, without its look-ups of entries) takes its
// turn between them. Afterwards every ray's global hit is held to the bare
// tree's to the bit (primitive and id apart: the bare tree numbers strands
// over all objects); "own_differ" counts the rays on which the nearest over
// each object's own tree is another hit: a ribbon much wider than its
// segment is long can be met beside its segment's box, and which tree meets
// it there depends on the boxes around it.
void BM_GlobalHairTreeSideBySide(benchmark::State& state) {
  const Objects& o = objects(state.range(0) != 0);
  const bool timeBare = state.range(1) != 0;
  GlobalHairTree g;
  o.fill(g);
  g.build();
  const StaticHairTree bare(o.all);
  EmbreeCurves e;
  // Embree's own count of the bytes its device holds: the curves' buffers
  // and its hierarchy.
  std::int64_t embreeBytes = 0;
  rtcSetDeviceMemoryMonitorFunction(
      e.device,
      [](void* sum, ssize_t bytes, bool) {
        *static_cast<std::int64_t*>(sum) += std::int64_t(bytes);
        return true;
      },
      &embreeBytes);
  e.build(o.all);
  const std::vector<RayRecord> rs = rays(kRays);
  double seconds[3] = {0.0, 0.0, 0.0};
  int hitsOurs = 0, hitsBare = 0, hitsTheirs = 0;
  for (auto _ : state)
    inTurns(
        rs, 256, seconds,
        [&](const std::vector<RayRecord>& turn) {
          for (RayRecord r : turn) hitsOurs += g.intersect(r);
        },
        [&](const std::vector<RayRecord>& turn) {
          if (timeBare)
            for (RayRecord r : turn) hitsBare += bare.treeIntersectRay(r, 0, 0);
        },
        [&](const std::vector<RayRecord>& turn) { hitsTheirs += countSingleRayHits(e.scene, turn); });
  const double ours = seconds[0], bareTime = seconds[1], theirs = seconds[2];
  bool same = true;
  int ownDiffer = 0;
  for (const RayRecord& ray : rs) {
    RayRecord x = ray, y = ray, own = ray;
    const bool hit = g.intersect(x) != 0;
    same = same && hit == (bare.treeIntersectRay(y, 0, 0) != 0) && x.hitDist == y.hitDist;
    if (same && hit) {
      // Object k's strands are k * kStrands on in both numberings.
      const int object = int(reinterpret_cast<std::intptr_t>(x.hitPrim) / 64) - 1;
      same = x.hitId == y.hitId && x.strand == y.hitId - object * kStrands && x.w == y.w && x.u == y.u && x.v == y.v;
      for (int a = 0; a < 3; a++)
        same = same && x.startHalfWidth[a] == y.startHalfWidth[a] && x.endHalfWidth[a] == y.endHalfWidth[a];
    }
    for (int k = 0; k < kObjects; k++) o.trees[std::size_t(k)]->treeIntersectRay(own, k * kStrands, 0);
    ownDiffer += own.hitDist != x.hitDist || own.hitId != x.hitId;
  }
  if (!same) state.SkipWithError("the global tree's hits are not the bare tree's");
  const double n = double(state.iterations()) * kRays;
  state.counters["tree_ns/ray"] = ours / n * 1e9;
  state.counters["embree_ns/ray"] = theirs / n * 1e9;
  state.counters["tree/embree"] = theirs > 0.0 ? ours / theirs : 0.0;
  if (timeBare) {
    state.counters["bare_ns/ray"] = bareTime / n * 1e9;
    state.counters["tree/bare"] = bareTime > 0.0 ? ours / bareTime : 0.0;
  }
  state.counters["hits"] = double(hitsOurs) / double(state.iterations());
  state.counters["embree_hits"] = double(hitsTheirs) / double(state.iterations());
  state.counters["own_differ"] = ownDiffer;
  state.counters["tree_MB"] = double(g.memoryBytes()) / 1e6;
  state.counters["embree_MB"] = double(embreeBytes) / 1e6;
  state.counters["load"] = loadAverage();
  benchmark::DoNotOptimize(hitsBare);
}
BENCHMARK(BM_GlobalHairTreeSideBySide)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->ArgNames({"piled", "bare"})
    ->Unit(benchmark::kMillisecond);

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

// The objects in one place, each strand moving by up to a tenth of the
// cube between the shutter's open (0) and close (1).
struct MovingObjects {
  std::vector<std::unique_ptr<RandomHair>> hair;
  HairStrandTable allTable;
  StrandSample start, end;
  MovingObjects() {
    std::vector<int> counts;
    std::vector<Vector> p0, p1;
    std::vector<float> widths;
    for (int i = 0; i < kObjects; i++) {
      hair.emplace_back(new RandomHair(kStrands, 300u + unsigned(i), 0.1f, 3, 5));
      const RandomHair& h = *hair.back();
      for (int s = 0; s < h.table.numStrands(); s++) counts.push_back(h.table.knotCounts[s]);
      for (int k = 0; k < h.sample.positions.count(); k++) {
        p0.push_back(h.sample.positions[k]);
        p1.push_back(h.end.positions[k]);
        widths.push_back(h.table.widths[k]);
      }
    }
    RandomHair::copy(allTable.knotCounts, counts);
    RandomHair::copy(allTable.widths, widths);
    allTable.computeOffsets();
    start.table = end.table = &allTable;
    end.time = 1.0f;
    RandomHair::copy(start.positions, p0);
    RandomHair::copy(end.positions, p1);
    start.computeTangents();
    end.computeTangents();
  }
  void fill(GlobalHairTree& g) const {
    for (int i = 0; i < kObjects; i++)
      g.addMoving(reinterpret_cast<GenericPrimitive*>(std::intptr_t(i + 1) * 64), nullptr, i * kStrands,
                  &hair[std::size_t(i)]->sample, &hair[std::size_t(i)]->end);
  }
};

const MovingObjects& movingObjects() {
  static const MovingObjects o;
  return o;
}

// Embree's flat linear curves of a moving sample: two time steps.
struct EmbreeMovingCurves {
  RTCDevice device = rtcNewDevice(nullptr);
  RTCScene scene = rtcNewScene(device);
  EmbreeMovingCurves(const StrandSample& a, const StrandSample& b) {
    const HairStrandTable& t = *a.table;
    RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_FLAT_LINEAR_CURVE);
    rtcSetGeometryTimeStepCount(g, 2);
    const StrandSample* steps[2] = {&a, &b};
    for (unsigned step = 0; step < 2; step++) {
      const StrandSample& s = *steps[step];
      const int knots = s.knotPositions().count();
      float* v = static_cast<float*>(rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, step, RTC_FORMAT_FLOAT4,
                                                             4 * sizeof(float), std::size_t(knots)));
      for (int k = 0; k < knots; k++) {
        v[4 * k + 0] = s.knotPositions()[k].x;
        v[4 * k + 1] = s.knotPositions()[k].y;
        v[4 * k + 2] = s.knotPositions()[k].z;
        v[4 * k + 3] = 0.5f * s.tangents[k].length();
      }
    }
    std::vector<unsigned> first;
    for (int i = 0; i < t.numStrands(); i++)
      for (int j = 0; j + 1 < t.knotCounts[i]; j++) first.push_back(unsigned(t.firstKnots[i] + j));
    unsigned* idx = static_cast<unsigned*>(
        rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT, sizeof(unsigned), first.size()));
    std::copy(first.begin(), first.end(), idx);
    rtcCommitGeometry(g);
    rtcAttachGeometry(scene, g);
    rtcReleaseGeometry(g);
    rtcCommitScene(scene);
  }
  EmbreeMovingCurves(const EmbreeMovingCurves&) = delete;
  EmbreeMovingCurves& operator=(const EmbreeMovingCurves&) = delete;
  ~EmbreeMovingCurves() {
    rtcReleaseScene(scene);
    rtcReleaseDevice(device);
  }
  int count(const std::vector<RayRecord>& rs) const {
    RTCIntersectContext ctx;
    rtcInitIntersectContext(&ctx);
    int hits = 0;
    for (const RayRecord& r : rs) {
      RTCRayHit rh = KaloEmbreeTesting::embreeRayHit(r, 1e30f);
      rh.ray.time = r.time;
      rtcIntersect1(scene, &ctx, &rh);
      hits += rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
    }
    return hits;
  }
};

// The moving objects' global tree and Embree's moving curves on the same
// rays (each at its own time in the shutter) in turns of 256, each turn on
// its own thread's clock: on a shared machine both meet the same load, and
// the ratio holds where the separate figures drift with it.
void BM_MovingGlobalHairTreeSideBySide(benchmark::State& state) {
  const MovingObjects& o = movingObjects();
  GlobalHairTree g;
  o.fill(g);
  g.build();
  const EmbreeMovingCurves e(o.start, o.end);
  std::vector<RayRecord> rs = rays(kRays);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> shutter(0.0f, 1.0f);
  for (RayRecord& r : rs) r.time = shutter(rng);
  double seconds[2] = {0.0, 0.0};
  int hitsOurs = 0, hitsTheirs = 0;
  for (auto _ : state)
    inTurns(
        rs, 256, seconds,
        [&](const std::vector<RayRecord>& turn) {
          for (RayRecord r : turn) hitsOurs += g.intersect(r);
        },
        [&](const std::vector<RayRecord>& turn) { hitsTheirs += e.count(turn); });
  const double ours = seconds[0], theirs = seconds[1];
  const double n = double(state.iterations()) * kRays;
  state.counters["tree_ns/ray"] = ours / n * 1e9;
  state.counters["embree_ns/ray"] = theirs / n * 1e9;
  state.counters["tree/embree"] = theirs > 0.0 ? ours / theirs : 0.0;
  state.counters["hits"] = double(hitsOurs) / double(state.iterations());
  state.counters["embree_hits"] = double(hitsTheirs) / double(state.iterations());
  state.counters["load"] = loadAverage();
}
BENCHMARK(BM_MovingGlobalHairTreeSideBySide)->Unit(benchmark::kMillisecond);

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
