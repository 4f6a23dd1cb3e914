// The metaball surface search against OpenVDB's on the same surface: 2000
// rays a run, one thread, through a still and a moving system of 10^4 and
// 10^6 particles. Ours: the tree and the surface search, with and without
// the voxel cache (built before the clock starts), the moving system at
// mid-shutter. OpenVDB: our blended field (the same kernel and threshold,
// the moving particles where they are at mid-shutter) sampled on a grid of
// a quarter unit, kept in the leaves the surface passes through, searched
// by its LevelSetRayIntersector; at 10^4 also that grid rebuilt by OpenVDB
// into a signed-distance band of three voxels a side (slower to search than
// the sampled band, and at 10^6 beyond this machine's memory). "hits"
// counts the rays that meet the surface, which both sides should agree on.
// Both sides give each hit's distance, point and normal (the peer's normal
// its grid's gradient there).
// Then ours with and without the cache through the 10^4 still particles
// grown to overlap as a liquid's do, where a field test sums many spheres
// and the cache keeps the search to the cells near the surface. Then the
// build of our voxel cache beside the sampling of the peer's band on all
// threads. Ratios and their targets after the table.
#include <benchmark/benchmark.h>
#include <openvdb/openvdb.h>
#include <openvdb/tools/LevelSetRebuild.h>
#include <openvdb/tools/RayIntersector.h>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "kmetaball/kernels.h"
#include "kmetaball/metaballbase.h"
#include "kutils/threadmanager.h"
#include "ratios.h"

namespace {

using KUtils::Vector;

struct Particles {
  std::vector<Vector> pos, vel;
  std::vector<float> rad;
  float extent;
};

// Particles at random in a cube whose side grows with their count, so that
// the density stays the same.
const Particles& particlesOf(int n) {
  static std::map<int, Particles> made;
  auto it = made.find(n);
  if (it != made.end()) return it->second;
  Particles p;
  p.extent = 20.0f * std::cbrt(static_cast<float>(n) / 10000.0f);
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> u(-p.extent, p.extent), r(0.8f, 1.6f), v(-0.5f, 0.5f);
  for (int i = 0; i < n; i++) {
    p.pos.emplace_back(u(rng), u(rng), u(rng));
    p.vel.emplace_back(v(rng), v(rng), v(rng));
    p.rad.push_back(r(rng));
  }
  return made.emplace(n, std::move(p)).first->second;
}

struct Rays {
  std::vector<std::array<double, 3>> o;
  std::vector<std::array<float, 3>> d;
};

Rays raysFor(const Particles& p, int n) {
  Rays r;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int i = 0; i < n; i++) {
    // From a face of the box towards a point inside it, unit length.
    std::array<double, 3> o = {-1.5 * p.extent, u(rng) * p.extent, u(rng) * p.extent};
    std::array<float, 3> t = {u(rng) * p.extent, u(rng) * p.extent, u(rng) * p.extent};
    std::array<float, 3> d = {t[0] - static_cast<float>(o[0]), t[1] - static_cast<float>(o[1]),
                              t[2] - static_cast<float>(o[2])};
    const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (float& c : d) c /= len;
    r.o.push_back(o);
    r.d.push_back(d);
  }
  return r;
}

struct System {
  KMetaball::MetaballSourceList sources{100};
  KMetaball::MetaballData start, end;
  KMetaball::MetaballSystemParams params;
  std::unique_ptr<KMetaball::MetaballBase> base;

  System(const Particles& p, bool moving, bool cache, KUtils::ThreadManager* pool) {
    const int n = static_cast<int>(p.pos.size());
    KMetaball::MetaballSource& s = sources.newElement();
    s.positive = 1;
    s.transforms.append(KUtils::PreciseTransform(1));
    s.times.append(0.0);
    params.threshold = params.thresholdOverExpansion = 0.5f;
    params.stepLength = 0.1f;
    params.useCache = cache ? 1 : 0;
    params.cacheSize = 3;
    params.blockSize = 4;
    params.threadManager = pool;
    params.numThreads = 0;
    for (KMetaball::MetaballData* d : {&start, &end}) {
      Vector* pp = d->positions.create(n);
      float* rr = d->radii.create(n);
      Vector* vv = d->velocities.create(n);
      int* ids = d->ids.create(n);
      d->colors.create(n);
      for (int i = 0; i < n; i++) {
        pp[i] =
            d == &start ? p.pos[static_cast<size_t>(i)] : p.pos[static_cast<size_t>(i)] + p.vel[static_cast<size_t>(i)];
        rr[i] = p.rad[static_cast<size_t>(i)];
        vv[i] = p.vel[static_cast<size_t>(i)];
        ids[i] = i;
      }
      d->sourceCounts.append(n);
      d->sources = &sources;
      d->params = &params;
    }
    base = std::make_unique<KMetaball::MetaballBase>(moving);
    base->init(&start, moving ? &end : nullptr);
  }
};

KUtils::ThreadManager* pool() {
  static KUtils::ThreadManager* m = KUtils::newThreadManager();
  return m;
}

// The rays of one frame through a system: the voxel cache is built by the
// first ray that needs it, once a frame for all the frame's rays: built
// here, out of the timed loop (its build is timed on its own below), or a
// run of a few thousand rays times the build rather than the rays.
void traceFrames(benchmark::State& state, const Particles& p, bool moving, bool cache) {
  // Without a pool the calling thread has index 0 and its own interval
  // buffer (the cache is then built on this thread too).
  System sys(p, moving, cache, nullptr);
  const Rays rays = raysFor(p, 2000);
  int hits = 0, hitsOnce = 0;
  for (size_t i = 0; i < rays.o.size(); i++) {
    KMetaball::SurfaceHit h;
    hitsOnce += sys.base->traceRay(nullptr, rays.o[i].data(), rays.d[i].data(), 0, 1e18, 0.5, h);
  }
  for (auto _ : state) {
    for (size_t i = 0; i < rays.o.size(); i++) {
      KMetaball::SurfaceHit h;
      hits += sys.base->traceRay(nullptr, rays.o[i].data(), rays.d[i].data(), 0, 1e18, 0.5, h);
    }
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rays.o.size()));
  state.counters["hits"] = static_cast<double>(hitsOnce);
}

void BM_MetaballRays(benchmark::State& state) {
  traceFrames(state, particlesOf(static_cast<int>(state.range(0))), state.range(1) != 0, state.range(2) != 0);
}
BENCHMARK(BM_MetaballRays)
    ->Args({10000, 0, 0})
    ->Args({10000, 0, 1})
    ->Args({10000, 1, 0})
    ->Args({10000, 1, 1})
    ->Args({1000000, 0, 0})
    ->Args({1000000, 0, 1})
    ->Args({1000000, 1, 0})
    ->Unit(benchmark::kMillisecond);

// The same particles grown to radii of 2.4 to 4.8, about thirty spheres
// over a point inside the cloud as in a liquid: a field test sums many
// particles, and the march from a leaf's edge to the surface is long.
const Particles& overlappingOf(int n) {
  static std::map<int, Particles> made;
  auto it = made.find(n);
  if (it != made.end()) return it->second;
  Particles p = particlesOf(n);
  for (float& r : p.rad) r *= 3.0f;
  return made.emplace(n, std::move(p)).first->second;
}

// Where the cache is for: the search kept to the cells near the surface.
void BM_MetaballRaysOverlapping(benchmark::State& state) {
  traceFrames(state, overlappingOf(static_cast<int>(state.range(0))), false, state.range(1) != 0);
}
BENCHMARK(BM_MetaballRaysOverlapping)->Args({10000, 0})->Args({10000, 1})->Unit(benchmark::kMillisecond);

void BM_MetaballCacheBuild(benchmark::State& state) {
  const Particles& p = particlesOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    System sys(p, false, true, pool());
    benchmark::DoNotOptimize(sys.base.get());
  }
}
BENCHMARK(BM_MetaballCacheBuild)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

// OpenVDB's level set of the same surface: our field (the same kernel, the
// same particles at the ray's time) sampled on a grid of a quarter unit,
// two to three voxels across a particle's surface, kept in the leaves
// through which the threshold surface passes (those wholly inside become
// inside tiles): a band of the field's own values about its zero crossing,
// which its level-set ray intersector searches; or, rebuilt, that band
// turned by OpenVDB into a signed-distance level set three voxels a side.
// Finer grids of 10^6 particles take gigabytes.
constexpr double peerVoxel = 0.25;

openvdb::FloatGrid::Ptr blendedLevelSet(const Particles& p, bool moving, bool rebuild) {
  const float thr = 0.5f, time = moving ? 0.5f : 0.0f;
  const int kernel = 0;
  const size_t n = p.pos.size();
  std::vector<Vector> c(n);
  for (size_t i = 0; i < n; i++) c[i] = moving ? p.pos[i] + p.vel[i] * time : p.pos[i];
  // Leaves of 8^3 voxels; each holds the particles whose spheres reach its
  // voxels or the next voxel up on each axis (where its crossings to the
  // next leaf are found).
  const double inv = 1.0 / peerVoxel;
  int lo[3] = {INT32_MAX, INT32_MAX, INT32_MAX}, hi[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
  for (size_t i = 0; i < n; i++)
    for (int a = 0; a < 3; a++) {
      lo[a] = std::min(lo[a], static_cast<int>(std::floor((c[i][a] - p.rad[i]) * inv)) - 1);
      hi[a] = std::max(hi[a], static_cast<int>(std::ceil((c[i][a] + p.rad[i]) * inv)) + 1);
    }
  int b0[3], nb[3];
  for (int a = 0; a < 3; a++) {
    b0[a] = lo[a] >> 3;
    nb[a] = (hi[a] >> 3) - b0[a] + 1;
  }
  std::vector<std::vector<int>> bucket(static_cast<size_t>(nb[0]) * nb[1] * nb[2]);
  for (size_t i = 0; i < n; i++) {
    int l[3], h[3];
    for (int a = 0; a < 3; a++) {
      l[a] = ((static_cast<int>(std::floor((c[i][a] - p.rad[i]) * inv)) - 1) >> 3) - b0[a];
      h[a] = (static_cast<int>(std::ceil((c[i][a] + p.rad[i]) * inv)) >> 3) - b0[a];
    }
    for (int z = l[2]; z <= h[2]; z++)
      for (int y = l[1]; y <= h[1]; y++)
        for (int x = l[0]; x <= h[0]; x++)
          bucket[(static_cast<size_t>(z) * nb[1] + y) * nb[0] + x].push_back(static_cast<int>(i));
  }
  using Leaf = openvdb::FloatTree::LeafNodeType;
  struct Made {
    std::vector<Leaf*> leaves;
    std::vector<openvdb::Coord> insideTiles;
  };
  tbb::enumerable_thread_specific<Made> made;
  tbb::parallel_for(tbb::blocked_range<size_t>(0, bucket.size()), [&](const tbb::blocked_range<size_t>& r) {
    Made& m = made.local();
    std::vector<float> f(9 * 9 * 9);
    for (size_t b = r.begin(); b != r.end(); b++) {
      const int bx = static_cast<int>(b % nb[0]), by = static_cast<int>(b / nb[0] % nb[1]),
                bz = static_cast<int>(b / (static_cast<size_t>(nb[0]) * nb[1]));
      const openvdb::Coord origin((bx + b0[0]) * 8, (by + b0[1]) * 8, (bz + b0[2]) * 8);
      std::fill(f.begin(), f.end(), 0.0f);
      for (const int i : bucket[b]) {
        const float rr = p.rad[static_cast<size_t>(i)], r2 = rr * rr;
        const Vector& q = c[static_cast<size_t>(i)];
        for (int z = 0; z < 9; z++) {
          const float dz = static_cast<float>((origin.z() + z) * peerVoxel) - q.z;
          if (dz * dz >= r2) continue;
          for (int y = 0; y < 9; y++) {
            const float dy = static_cast<float>((origin.y() + y) * peerVoxel) - q.y;
            if (dz * dz + dy * dy >= r2) continue;
            for (int x = 0; x < 9; x++) {
              const float dx = static_cast<float>((origin.x() + x) * peerVoxel) - q.x;
              const float d2 = dx * dx + dy * dy + dz * dz;
              if (d2 < r2) f[static_cast<size_t>((z * 9 + y) * 9 + x)] += KMetaball::kernelValue(kernel, d2 / r2);
            }
          }
        }
      }
      bool in = false, out = false;
      for (const float v : f) (v > thr ? in : out) = true;
      if (in && out) {
        Leaf* leaf = new Leaf(origin, thr, false);
        for (int z = 0; z < 8; z++)
          for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++)
              leaf->setValueOn(openvdb::Coord(x, y, z) + origin, thr - f[static_cast<size_t>((z * 9 + y) * 9 + x)]);
        m.leaves.push_back(leaf);
      } else if (in) {
        m.insideTiles.push_back(origin);
      }
    }
  });
  openvdb::FloatGrid::Ptr field = openvdb::FloatGrid::create(thr);
  field->setTransform(openvdb::math::Transform::createLinearTransform(peerVoxel));
  for (Made& m : made) {
    for (Leaf* leaf : m.leaves) field->tree().addLeaf(leaf);
    for (const openvdb::Coord& o : m.insideTiles) field->tree().addTile(1, o, thr - 1.0f, false);
  }
  if (!rebuild) {
    field->setGridClass(openvdb::GRID_LEVEL_SET);
    return field;
  }
  openvdb::FloatGrid::Ptr ls = openvdb::tools::levelSetRebuild(*field, 0.0f, 3.0f, 3.0f);
  ls->setGridClass(openvdb::GRID_LEVEL_SET);
  return ls;
}

const openvdb::FloatGrid& peerOf(int n, bool moving, bool rebuild) {
  static std::map<std::array<int, 3>, openvdb::FloatGrid::Ptr> made;
  auto& g = made[{n, moving ? 1 : 0, rebuild ? 1 : 0}];
  if (!g) g = blendedLevelSet(particlesOf(n), moving, rebuild);
  return *g;
}

void BM_OpenVdbRays(benchmark::State& state) {
  openvdb::initialize();
  const Particles& p = particlesOf(static_cast<int>(state.range(0)));
  openvdb::tools::LevelSetRayIntersector<openvdb::FloatGrid> xr(
      peerOf(static_cast<int>(state.range(0)), state.range(1) != 0, state.range(2) != 0));
  const Rays rays = raysFor(p, 2000);
  auto trace = [&](size_t i) {
    const openvdb::math::Ray<double> ray(openvdb::Vec3d(rays.o[i][0], rays.o[i][1], rays.o[i][2]),
                                         openvdb::Vec3d(rays.d[i][0], rays.d[i][1], rays.d[i][2]));
    // The distance, point and normal, as our search gives them.
    openvdb::Vec3d xyz, normal;
    double t;
    return xr.intersectsWS(ray, xyz, normal, t) ? 1 : 0;
  };
  int hits = 0, hitsOnce = 0;
  for (size_t i = 0; i < rays.o.size(); i++) hitsOnce += trace(i);
  for (auto _ : state)
    for (size_t i = 0; i < rays.o.size(); i++) hits += trace(i);
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rays.o.size()));
  state.counters["hits"] = static_cast<double>(hitsOnce);
}
BENCHMARK(BM_OpenVdbRays)
    ->Args({10000, 0, 0})
    ->Args({10000, 0, 1})
    ->Args({10000, 1, 0})
    ->Args({1000000, 0, 0})
    ->Args({1000000, 1, 0})
    ->Unit(benchmark::kMillisecond);

void BM_OpenVdbLevelSet(benchmark::State& state) {
  openvdb::initialize();
  const Particles& p = particlesOf(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(blendedLevelSet(p, false, false));
}
BENCHMARK(BM_OpenVdbLevelSet)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  openvdb::initialize();
  return kalobench::runWithRatios(
      argc, argv,
      {{"BM_MetaballRays/10000/0/0", "BM_OpenVdbRays/10000/0/0", "rays, 10^4 still, tree, against VDB's band", false,
        2.0},
       {"BM_MetaballRays/10000/0/1", "BM_OpenVdbRays/10000/0/0", "rays, 10^4 still, voxel cache", false, 2.0},
       {"BM_MetaballRays/10000/0/0", "BM_OpenVdbRays/10000/0/1", "rays, 10^4 still, tree, against VDB rebuilt", false,
        2.0},
       {"BM_MetaballRays/10000/0/1", "BM_MetaballRays/10000/0/0", "rays, 10^4 still, cache against tree", false, 1.0},
       {"BM_MetaballRays/10000/1/0", "BM_OpenVdbRays/10000/1/0", "rays, 10^4 moving, tree", false, 2.0},
       {"BM_MetaballRays/10000/1/1", "BM_OpenVdbRays/10000/1/0", "rays, 10^4 moving, voxel cache", false, 2.0},
       {"BM_MetaballRays/10000/1/1", "BM_MetaballRays/10000/1/0", "rays, 10^4 moving, cache against tree", false, 1.0},
       {"BM_MetaballRays/1000000/0/0", "BM_OpenVdbRays/1000000/0/0", "rays, 10^6 still, tree", false, 2.0},
       {"BM_MetaballRays/1000000/0/1", "BM_OpenVdbRays/1000000/0/0", "rays, 10^6 still, voxel cache", false, 2.0},
       {"BM_MetaballRays/1000000/0/1", "BM_MetaballRays/1000000/0/0", "rays, 10^6 still, cache against tree", false,
        1.0},
       {"BM_MetaballRays/1000000/1/0", "BM_OpenVdbRays/1000000/1/0", "rays, 10^6 moving, tree", false, 2.0},
       {"BM_MetaballRaysOverlapping/10000/1", "BM_MetaballRaysOverlapping/10000/0",
        "rays, 10^4 overlapping still, cache against tree", false, 1.0},
       {"BM_MetaballCacheBuild/10000/real_time", "BM_OpenVdbLevelSet/10000/real_time",
        "cache build against VDB's sampled band, 10^4", true},
       {"BM_MetaballCacheBuild/1000000/real_time", "BM_OpenVdbLevelSet/1000000/real_time",
        "cache build against VDB's sampled band, 10^6", true}});
}
