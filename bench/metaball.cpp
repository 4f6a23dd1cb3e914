// The metaball field core against OpenVDB on the same particles: rays per
// second through a static and a moving system of 10^4 and 10^6 particles
// (our tree and surface search, with and without the voxel cache) beside
// OpenVDB's ParticlesToLevelSet rasterisation searched by its level-set ray
// intersector (a VolumeRayIntersector over the narrow band), and the build
// of our voxel cache beside OpenVDB's rasterisation. Ratios after the table.
#include <benchmark/benchmark.h>
#include <openvdb/openvdb.h>
#include <openvdb/tools/LevelSetUtil.h>
#include <openvdb/tools/ParticlesToLevelSet.h>
#include <openvdb/tools/RayIntersector.h>

#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <vector>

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

void BM_MetaballRays(benchmark::State& state) {
  const Particles& p = particlesOf(static_cast<int>(state.range(0)));
  const bool moving = state.range(1) != 0, cache = state.range(2) != 0;
  // Without a pool the calling thread has index 0 and its own interval
  // buffer (the cache is then built on this thread too).
  System sys(p, moving, cache, nullptr);
  const Rays rays = raysFor(p, 2000);
  int hits = 0;
  // The voxel cache is built by the first ray that needs it, once a frame
  // for all the frame's rays: built here, out of the timed loop (its build
  // is timed on its own below), or a run of a few thousand rays times the
  // build rather than the rays.
  for (size_t i = 0; i < rays.o.size(); i++) {
    KMetaball::SurfaceHit h;
    hits += sys.base->traceRay(nullptr, rays.o[i].data(), rays.d[i].data(), 0, 1e18, 0.5, h);
  }
  for (auto _ : state) {
    for (size_t i = 0; i < rays.o.size(); i++) {
      KMetaball::SurfaceHit h;
      hits += sys.base->traceRay(nullptr, rays.o[i].data(), rays.d[i].data(), 0, 1e18, 0.5, h);
    }
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rays.o.size()));
}
BENCHMARK(BM_MetaballRays)
    ->Args({10000, 0, 0})
    ->Args({10000, 0, 1})
    ->Args({10000, 1, 0})
    ->Args({1000000, 0, 0})
    ->Args({1000000, 0, 1})
    ->Args({1000000, 1, 0})
    ->Unit(benchmark::kMillisecond);

void BM_MetaballCacheBuild(benchmark::State& state) {
  const Particles& p = particlesOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    System sys(p, false, true, pool());
    benchmark::DoNotOptimize(sys.base.get());
  }
}
BENCHMARK(BM_MetaballCacheBuild)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

// OpenVDB's particle list interface over the same arrays.
struct VdbParticles {
  using PosType = openvdb::Vec3R;
  const Particles& p;
  bool withVel;
  size_t size() const { return p.pos.size(); }
  void getPos(size_t i, openvdb::Vec3R& x) const { x = openvdb::Vec3R(p.pos[i].x, p.pos[i].y, p.pos[i].z); }
  void getPosRad(size_t i, openvdb::Vec3R& x, openvdb::Real& r) const {
    getPos(i, x);
    // The metaball surface of a lone particle lies at 0.54 of its radius.
    r = 0.54 * p.rad[i];
  }
  void getPosRadVel(size_t i, openvdb::Vec3R& x, openvdb::Real& r, openvdb::Vec3R& v) const {
    getPosRad(i, x, r);
    v = openvdb::Vec3R(p.vel[i].x, p.vel[i].y, p.vel[i].z);
  }
  void getAtt(size_t, openvdb::Index32&) const {}
};

openvdb::FloatGrid::Ptr rasterise(const Particles& p, bool trails) {
  // Voxels of a quarter unit: two to three across a particle's surface, a
  // narrow band of two voxels; finer grids of 10^6 particles take
  // gigabytes.
  const float voxel = 0.25f;
  openvdb::FloatGrid::Ptr grid = openvdb::createLevelSet<openvdb::FloatGrid>(voxel, 2.0f);
  openvdb::tools::ParticlesToLevelSet<openvdb::FloatGrid> raster(*grid);
  raster.setRmin(1.0);
  VdbParticles list{p, trails};
  if (trails)
    raster.rasterizeTrails(list, 0.5);
  else
    raster.rasterizeSpheres(list);
  raster.finalize(true);
  return grid;
}

void BM_OpenVdbRays(benchmark::State& state) {
  openvdb::initialize();
  const Particles& p = particlesOf(static_cast<int>(state.range(0)));
  openvdb::FloatGrid::Ptr grid = rasterise(p, state.range(1) != 0);
  openvdb::tools::LevelSetRayIntersector<openvdb::FloatGrid> xr(*grid);
  const Rays rays = raysFor(p, 2000);
  int hits = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < rays.o.size(); i++) {
      const openvdb::math::Ray<double> ray(openvdb::Vec3d(rays.o[i][0], rays.o[i][1], rays.o[i][2]),
                                           openvdb::Vec3d(rays.d[i][0], rays.d[i][1], rays.d[i][2]));
      openvdb::Vec3d xyz;
      hits += xr.intersectsWS(ray, xyz) ? 1 : 0;
    }
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rays.o.size()));
}
BENCHMARK(BM_OpenVdbRays)
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Args({1000000, 0})
    ->Args({1000000, 1})
    ->Unit(benchmark::kMillisecond);

void BM_OpenVdbRasterise(benchmark::State& state) {
  openvdb::initialize();
  const Particles& p = particlesOf(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(rasterise(p, false));
}
BENCHMARK(BM_OpenVdbRasterise)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  openvdb::initialize();
  return kalobench::runWithRatios(
      argc, argv,
      {{"BM_MetaballRays/10000/0/0", "BM_OpenVdbRays/10000/0", "rays, 10^4 static, tree"},
       {"BM_MetaballRays/10000/0/1", "BM_OpenVdbRays/10000/0", "rays, 10^4 static, voxel cache"},
       {"BM_MetaballRays/10000/0/1", "BM_MetaballRays/10000/0/0", "rays, 10^4 static, cache against tree (target < 1)"},
       {"BM_MetaballRays/10000/1/0", "BM_OpenVdbRays/10000/1", "rays, 10^4 moving (VDB: trails)"},
       {"BM_MetaballRays/1000000/0/0", "BM_OpenVdbRays/1000000/0", "rays, 10^6 static, tree"},
       {"BM_MetaballRays/1000000/0/1", "BM_OpenVdbRays/1000000/0", "rays, 10^6 static, voxel cache"},
       {"BM_MetaballRays/1000000/0/1", "BM_MetaballRays/1000000/0/0",
        "rays, 10^6 static, cache against tree (target < 1)"},
       {"BM_MetaballRays/1000000/1/0", "BM_OpenVdbRays/1000000/1", "rays, 10^6 moving (VDB: trails)"},
       {"BM_MetaballCacheBuild/10000/real_time", "BM_OpenVdbRasterise/10000/real_time",
        "cache build against rasterisation, 10^4", true},
       {"BM_MetaballCacheBuild/1000000/real_time", "BM_OpenVdbRasterise/1000000/real_time",
        "cache build against rasterisation, 10^6", true}});
}
