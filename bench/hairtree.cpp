// The core's static hair tree beside Embree's flat linear curves on the same
// 10^6 hair segments: rays per second for single rays, 64-ray packets and
// coherent camera rays, and the time to build each tree on one thread and
// on all.
#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>
#include "threadclock.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include <tbb/global_control.h>

#include "embreecurves.h"
#include "embreeray.h"
#include "hairtree/hairtree.h"
#include "randomhair.h"
#include "ratios.h"

using namespace KUtils;
using KaloEmbreeTesting::EmbreeCurves;

namespace {

using kalobench::loadAverage;
using kalobench::threadSeconds;

// What the side-by-side runs measured (tree over Embree), for the summary.
struct SideBySide {
  double single = 0.0, packets = 0.0, coherentPackets = 0.0, coherentSingle = 0.0;
} sideBySide;

// 3 to 5 knots per strand: about 10^6 segments.
const RandomHair& hair() {
  static const RandomHair h(333334, 41, 0.0f, 3, 5);
  return h;
}

const StaticHairTree& tree() {
  static const StaticHairTree t(hair().sample);
  return t;
}

const EmbreeCurves& embree() {
  static EmbreeCurves* e = [] {
    EmbreeCurves* x = new EmbreeCurves;
    x->build(hair().sample);
    return x;
  }();
  return *e;
}

// Rays from the plane z = -3 into the hair's cube.
std::vector<RayRecord> rays(int n) {
  std::mt19937 rng(43);
  std::uniform_real_distribution<float> uni(-1.0f, 1.0f);
  std::vector<RayRecord> out(static_cast<size_t>(n));
  for (RayRecord& r : out) {
    r.origin[0] = 1.2 * uni(rng);
    r.origin[1] = 1.2 * uni(rng);
    r.origin[2] = -3.0;
    r.dir = Vector(0.2f * uni(rng), 0.2f * uni(rng), 1.0f);
  }
  return out;
}

constexpr int kRays = 64 * 64;

void BM_HairTreeSingleRays(benchmark::State& state) {
  const StaticHairTree& t = tree();
  const std::vector<RayRecord> rs = rays(kRays);
  int hits = 0;
  for (auto _ : state) {
    for (RayRecord r : rs) hits += t.treeIntersectRay(r, 0, 0);
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * kRays);
}
BENCHMARK(BM_HairTreeSingleRays)->Unit(benchmark::kMillisecond);

// A 64-ray packet's records, every ray active over the whole ray.
struct Packet64 {
  std::unique_ptr<RayBunch> bunch{new RayBunch};
  std::unique_ptr<HitBunch> hits{new HitBunch};
  double lower[64], upper[64];
  int list[64];
  Packet64() {
    for (int i = 0; i < 64; i++) {
      lower[i] = 0;
      upper[i] = 1e18;
      list[i] = i;
    }
  }
  // Rays first[0 .. 63] into the packet, its hits cleared.
  void load(const RayRecord* first) {
    for (int i = 0; i < 64; i++) {
      for (int a = 0; a < 3; a++) {
        bunch->origin[i][a] = first[i].origin[a];
        bunch->dir[i][a] = first[i].dir[a];
      }
      bunch->time[i] = 0;
      bunch->skipId[i] = -1;
    }
    hits->reset();
  }
};

void BM_HairTreePackets64(benchmark::State& state) {
  const StaticHairTree& t = tree();
  const std::vector<RayRecord> rs = rays(kRays);
  Packet64 pk;
  RayBunch* bunch = pk.bunch.get();
  HitBunch* hits = pk.hits.get();
  int any = 0;
  for (auto _ : state) {
    for (int p = 0; p < kRays; p += 64) {
      pk.load(rs.data() + p);
      any += t.treeIntersectPacket(*bunch, *hits, pk.lower, pk.upper, pk.list, 64, 0);
    }
  }
  benchmark::DoNotOptimize(any);
  state.SetItemsProcessed(state.iterations() * kRays);
}
BENCHMARK(BM_HairTreePackets64)->Unit(benchmark::kMillisecond);

void BM_EmbreeCurvesSingleRays(benchmark::State& state) {
  const EmbreeCurves& e = embree();
  const std::vector<RayRecord> rs = rays(kRays);
  int hits = 0;
  for (auto _ : state) hits += KaloEmbreeTesting::countSingleRayHits(e.scene, rs);
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * kRays);
}
BENCHMARK(BM_EmbreeCurvesSingleRays)->Unit(benchmark::kMillisecond);

// Embree's widest packet is 16 rays: four of them make one of our packets.
// Rays first .. first + 15 into Embree's 16-wide packet, unhit.
void fillPacket16(RTCRayHit16& rh, const std::vector<RayRecord>& rs, size_t first) {
  for (int i = 0; i < 16; i++) {
    const RayRecord& r = rs[first + size_t(i)];
    rh.ray.org_x[i] = float(r.origin[0]);
    rh.ray.org_y[i] = float(r.origin[1]);
    rh.ray.org_z[i] = float(r.origin[2]);
    rh.ray.dir_x[i] = r.dir.x;
    rh.ray.dir_y[i] = r.dir.y;
    rh.ray.dir_z[i] = r.dir.z;
    rh.ray.tnear[i] = 0.0f;
    rh.ray.tfar[i] = 1e30f;
    rh.ray.time[i] = 0.0f;
    rh.ray.mask[i] = ~0u;
    rh.ray.id[i] = unsigned(i);
    rh.ray.flags[i] = 0;
    rh.hit.geomID[i] = RTC_INVALID_GEOMETRY_ID;
  }
}

void BM_EmbreeCurvesPackets64(benchmark::State& state) {
  const EmbreeCurves& e = embree();
  const std::vector<RayRecord> rs = rays(kRays);
  RTCIntersectContext ctx;
  rtcInitIntersectContext(&ctx);
  alignas(64) RTCRayHit16 rh;
  alignas(64) int valid[16];
  for (int i = 0; i < 16; i++) valid[i] = -1;
  int hits = 0;
  for (auto _ : state) {
    for (int p = 0; p < kRays; p += 16) {
      fillPacket16(rh, rs, size_t(p));
      rtcIntersect16(valid, e.scene, &ctx, &rh);
      for (int i = 0; i < 16; i++) hits += rh.hit.geomID[i] != RTC_INVALID_GEOMETRY_ID;
    }
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * kRays);
}
BENCHMARK(BM_EmbreeCurvesPackets64)->Unit(benchmark::kMillisecond);

void BM_HairTreeBuild(benchmark::State& state) {
  const StrandSample& s = hair().sample;
  for (auto _ : state) {
    StaticHairTree t(s);
    benchmark::DoNotOptimize(t.numSegments());
  }
  state.SetItemsProcessed(state.iterations() * tree().numSegments());
}
BENCHMARK(BM_HairTreeBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_EmbreeCurvesBuild(benchmark::State& state) {
  const StrandSample& s = hair().sample;
  EmbreeCurves e;
  for (auto _ : state) e.build(s);
  state.SetItemsProcessed(state.iterations() * tree().numSegments());
}
BENCHMARK(BM_EmbreeCurvesBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

// The wide walk, the plain one and Embree on the same rays in turns of 256,
// each turn on its own thread's clock: on a shared machine all three meet
// the same load and the ratios hold where the separate figures drift. The
// walks must agree on every hit.
void BM_HairRaysSideBySide(benchmark::State& state) {
  const StaticHairTree& t = tree();
  const EmbreeCurves& e = embree();
  const std::vector<RayRecord> rs = rays(kRays);
  constexpr int kTurn = 256;
  double wide = 0.0, plain = 0.0, theirs = 0.0;
  int hitsWide = 0, hitsTheirs = 0;
  bool same = true;
  for (auto _ : state) {
    for (int begin = 0; begin < kRays; begin += kTurn) {
      const std::vector<RayRecord> turn(rs.begin() + begin, rs.begin() + begin + kTurn);
      std::vector<RayRecord> a = turn, b = turn;
      const double t0 = threadSeconds();
      for (RayRecord& r : a) hitsWide += t.treeIntersectRay(r, 0, 0);
      const double t1 = threadSeconds();
      for (RayRecord& r : b) t.treeIntersectRayPlain(r, 0);
      const double t2 = threadSeconds();
      hitsTheirs += KaloEmbreeTesting::countSingleRayHits(e.scene, turn);
      const double t3 = threadSeconds();
      wide += t1 - t0;
      plain += t2 - t1;
      theirs += t3 - t2;
      for (int i = 0; i < kTurn; i++)
        same = same && a[size_t(i)].hitDist == b[size_t(i)].hitDist && a[size_t(i)].hitId == b[size_t(i)].hitId &&
               a[size_t(i)].w == b[size_t(i)].w;
    }
  }
  if (!same) state.SkipWithError("the wide walk and the plain one found different hits");
  benchmark::DoNotOptimize(hitsWide + hitsTheirs);
  const double n = double(state.iterations()) * kRays;
  state.counters["tree_ns/ray"] = wide / n * 1e9;
  state.counters["plain_ns/ray"] = plain / n * 1e9;
  state.counters["embree_ns/ray"] = theirs / n * 1e9;
  state.counters["tree/embree"] = theirs > 0.0 ? wide / theirs : 0.0;
  state.counters["load"] = loadAverage();
  sideBySide.single = theirs > 0.0 ? wide / theirs : 0.0;
}
BENCHMARK(BM_HairRaysSideBySide)->Unit(benchmark::kMillisecond);

// 64-ray packets of the random rays in turns, on each one's thread clock:
// the tree's packet (treeIntersectPacket) against four of Embree's 16-ray
// packets (rtcIntersect16), which goes first taking turns. Ribbons and
// Embree's flat curves differ at a segment's ends and sides: each side's
// share of rays hit is shown, not held to be the same.
void BM_HairPacketsSideBySide(benchmark::State& state) {
  const StaticHairTree& t = tree();
  const EmbreeCurves& e = embree();
  const std::vector<RayRecord> rs = rays(kRays);
  Packet64 pk;
  RayBunch* bunch = pk.bunch.get();
  HitBunch* hits = pk.hits.get();
  RTCIntersectContext ctx;
  rtcInitIntersectContext(&ctx);
  alignas(64) RTCRayHit16 rh;
  alignas(64) int valid[16];
  for (int i = 0; i < 16; i++) valid[i] = -1;
  double ours = 0.0, theirs = 0.0;
  long hitsOurs = 0, hitsTheirs = 0, turn = 0;
  for (auto _ : state) {
    for (int p = 0; p < kRays; p += 64, turn++) {
      const auto treePacket = [&] {
        pk.load(rs.data() + p);
        t.treeIntersectPacket(*bunch, *hits, pk.lower, pk.upper, pk.list, 64, 0);
        for (int i = 0; i < 64; i++) hitsOurs += hits->hit[i] == 2;
      };
      const auto embreePackets = [&] {
        for (int q = 0; q < 64; q += 16) {
          fillPacket16(rh, rs, size_t(p + q));
          rtcIntersect16(valid, e.scene, &ctx, &rh);
          for (int i = 0; i < 16; i++) hitsTheirs += rh.hit.geomID[i] != RTC_INVALID_GEOMETRY_ID;
        }
      };
      const bool embreeFirst = turn % 2 == 1;
      if (embreeFirst) {
        const double t0 = threadSeconds();
        embreePackets();
        theirs += threadSeconds() - t0;
      }
      const double t0 = threadSeconds();
      treePacket();
      ours += threadSeconds() - t0;
      if (!embreeFirst) {
        const double t1 = threadSeconds();
        embreePackets();
        theirs += threadSeconds() - t1;
      }
    }
  }
  const double n = double(state.iterations()) * kRays;
  state.counters["tree_hit%"] = 100.0 * double(hitsOurs) / n;
  state.counters["embree_hit%"] = 100.0 * double(hitsTheirs) / n;
  state.counters["tree_ns/ray"] = ours / n * 1e9;
  state.counters["embree_ns/ray"] = theirs / n * 1e9;
  state.counters["tree/embree"] = theirs > 0.0 ? ours / theirs : 0.0;
  state.counters["load"] = loadAverage();
  sideBySide.packets = theirs > 0.0 ? ours / theirs : 0.0;
}
BENCHMARK(BM_HairPacketsSideBySide)->Unit(benchmark::kMillisecond);

// Both builds in turns on the wall clock, on one thread (range 1) and on
// every processor the process may run on (range 0; pin both sides to the
// same cores with taskset): Embree builds on its pool's threads, ours on the
// job queue's. The device and its threads are made before the clock runs.
void BM_HairBuildSideBySide(benchmark::State& state) {
  const StrandSample& s = hair().sample;
  const int threads = int(state.range(0));
  // A device's thread count does not hold while another device of the
  // process keeps its pool (the ray benchmarks' runs first): the pool itself
  // is held to one thread for the one-thread run.
  std::optional<tbb::global_control> oneThread;
  if (threads == 1) oneThread.emplace(tbb::global_control::max_allowed_parallelism, 1);
  EmbreeCurves e(threads == 1 ? "threads=1" : nullptr);
  e.build(s);
  double ours = 0.0, theirs = 0.0;
  for (auto _ : state) {
    timespec a{}, b{}, c{};
    clock_gettime(CLOCK_MONOTONIC, &a);
    {
      StaticHairTree t(s, threads);
      benchmark::DoNotOptimize(t.numSegments());
    }
    clock_gettime(CLOCK_MONOTONIC, &b);
    e.build(s);
    clock_gettime(CLOCK_MONOTONIC, &c);
    ours += double(b.tv_sec - a.tv_sec) + double(b.tv_nsec - a.tv_nsec) * 1e-9;
    theirs += double(c.tv_sec - b.tv_sec) + double(c.tv_nsec - b.tv_nsec) * 1e-9;
  }
  state.counters["tree_ms"] = ours / double(state.iterations()) * 1e3;
  state.counters["embree_ms"] = theirs / double(state.iterations()) * 1e3;
  state.counters["tree/embree"] = theirs > 0.0 ? ours / theirs : 0.0;
  state.counters["load"] = loadAverage();
}
BENCHMARK(BM_HairBuildSideBySide)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(6);

// Coherent rays: 8 x 8 tiles of a pinhole camera's rays into the hair, as
// 64-ray packets (four rays of one direction-sign pattern a walk), one ray
// at a time, and Embree's single rays, on each one's thread clock. A tile
// is timed for one of the tree's two walks and for Embree, in turns of
// which goes first, and the other walk follows untimed for the check that
// the packets find the single rays' hits: the walk that runs first on a
// tile fetches its nodes and leaves, and one timed after it on the same
// tile would find them in the cache where Embree finds its own cold.
void BM_HairCoherentSideBySide(benchmark::State& state) {
  const StaticHairTree& t = tree();
  const EmbreeCurves& e = embree();
  constexpr int kSide = 64;
  std::vector<RayRecord> cam(kSide * kSide);
  for (int y = 0; y < kSide; y++)
    for (int x = 0; x < kSide; x++) {
      // Tile by tile: tile (x / 8, y / 8), then the pixel in the tile.
      const int tile = (y / 8) * (kSide / 8) + x / 8, pixel = (y % 8) * 8 + x % 8;
      RayRecord& r = cam[std::size_t(tile * 64 + pixel)];
      r.origin[0] = 0.0;
      r.origin[1] = 0.0;
      r.origin[2] = -3.0;
      r.dir = Vector((float(x) + 0.5f) / kSide - 0.5f, (float(y) + 0.5f) / kSide - 0.5f, 1.0f);
    }
  Packet64 pk;
  RayBunch* bunch = pk.bunch.get();
  HitBunch* hits = pk.hits.get();
  double packets = 0.0, single = 0.0, theirsPackets = 0.0, theirsSingle = 0.0;
  bool same = true;
  int hitsTheirs = 0;
  long turn = 0;
  for (auto _ : state) {
    for (int p = 0; p < kSide * kSide; p += 64, turn++) {
      const std::vector<RayRecord> tile(cam.begin() + p, cam.begin() + p + 64);
      std::vector<RayRecord> one = tile;
      const auto packetWalk = [&] {
        pk.load(tile.data());
        t.treeIntersectCoherent(*bunch, *hits, pk.lower, pk.upper, pk.list, 64, 0);
      };
      const auto singleWalk = [&] {
        for (RayRecord& r : one) t.treeIntersectRay(r, 0, 0);
      };
      const bool timePackets = turn % 2 == 0, embreeFirst = turn / 2 % 2 == 1;
      double theirs = 0.0;
      if (embreeFirst) {
        const double t0 = threadSeconds();
        hitsTheirs += KaloEmbreeTesting::countSingleRayHits(e.scene, tile);
        theirs = threadSeconds() - t0;
      }
      const double t0 = threadSeconds();
      if (timePackets)
        packetWalk();
      else
        singleWalk();
      const double ours = threadSeconds() - t0;
      if (!embreeFirst) {
        const double t1 = threadSeconds();
        hitsTheirs += KaloEmbreeTesting::countSingleRayHits(e.scene, tile);
        theirs = threadSeconds() - t1;
      }
      if (timePackets) {
        singleWalk();
        packets += ours;
        theirsPackets += theirs;
      } else {
        packetWalk();
        single += ours;
        theirsSingle += theirs;
      }
      for (int i = 0; i < 64; i++) {
        const RayRecord& r = one[size_t(i)];
        const bool hit = r.hitDist < 1e18;
        same = same && (hits->hit[i] == 2) == hit && (!hit || (hits->dist[i] == r.hitDist && hits->id[i] == r.hitId));
      }
    }
  }
  if (!same) state.SkipWithError("the packets and the single rays found different hits");
  benchmark::DoNotOptimize(hitsTheirs);
  // Each walk was timed on every other tile, as was Embree beside it.
  const double n = double(state.iterations()) * kSide * kSide / 2.0;
  state.counters["packet_ns/ray"] = packets / n * 1e9;
  state.counters["single_ns/ray"] = single / n * 1e9;
  state.counters["embree_ns/ray"] = (theirsPackets + theirsSingle) / (2.0 * n) * 1e9;
  state.counters["packet/embree"] = theirsPackets > 0.0 ? packets / theirsPackets : 0.0;
  state.counters["single/embree"] = theirsSingle > 0.0 ? single / theirsSingle : 0.0;
  state.counters["load"] = loadAverage();
  sideBySide.coherentPackets = theirsPackets > 0.0 ? packets / theirsPackets : 0.0;
  sideBySide.coherentSingle = theirsSingle > 0.0 ? single / theirsSingle : 0.0;
}
BENCHMARK(BM_HairCoherentSideBySide)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // --plain-walk: the trees walk with their build for any x86-64 processor
  // rather than the processor's best.
  const bool plainWalk = kalobench::takeFlag(argc, argv, "--plain-walk");
  const bool avx2 = !plainWalk && useHairWalk(HairWalk::avx2);
  if (plainWalk) useHairWalk(HairWalk::plain);
  std::printf(
      "hairtree: 10^6 hair segments (flat ribbons; Embree 3's flat linear curves), 4096 random rays and a 64 x 64 "
      "camera; the tree's single rays (double origins, float directions) against rtcIntersect1, its 64-ray "
      "packets against four rtcIntersect16, its coherent packets and single rays against rtcIntersect1 on the "
      "camera's tiles; rays on one thread, on each one's thread clock, in turns; the tree's walk built for %s, "
      "Embree's for the processor's best\n",
      avx2 ? "AVX2" : "any x86-64 processor");
  const int status = kalobench::runWithRatios(
      argc, argv,
      {{"BM_HairTreeSingleRays", "BM_EmbreeCurvesSingleRays", "hair single rays against Embree (apart)", false, 1.5},
       {"BM_HairTreePackets64", "BM_EmbreeCurvesPackets64", "hair 64-ray packets against Embree (apart)", false, 1.5}});
  const auto line = [](const char* what, double ratio) {
    if (ratio > 0.0)
      std::printf("%-46s %6.2fx  (side by side, in turns)  target <= 1.5x: %s\n", what, ratio,
                  ratio <= 1.5 ? "met" : "NOT met");
  };
  line("hair single rays against Embree", sideBySide.single);
  line("hair 64-ray packets against Embree", sideBySide.packets);
  line("hair coherent packets against Embree", sideBySide.coherentPackets);
  line("hair coherent single rays against Embree", sideBySide.coherentSingle);
  const StaticHairTree& t = tree();
  std::printf("the tree's memory: %lld bytes, %.1f a segment\n", static_cast<long long>(t.memoryBytes()),
              double(t.memoryBytes()) / double(t.numSegments()));
  return status;
}
