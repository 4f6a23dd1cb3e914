// Liquid particles to a fill grid (ParticlesToGrid) beside OpenVDB's
// ParticlesToLevelSet on the same 200,000 particles in a 128^3 grid, and
// the DistanceGrid build of a sphere's mesh beside OpenVDB's mesh-to-volume
// conversion at the same cell size, in one run. The fill grid is dense and
// OpenVDB's particle level set a narrow band of 3 voxels, what a user of
// each would build for the same job. The distance grid is dense by its
// definition (every cell of the mesh's box, grown by two cells, learns its
// nearest surface sample), so its like-for-like peer is OpenVDB's
// meshToSignedDistanceField with bands wide enough to give a distance in as
// many voxels as the distance grid has cells (the whole inside and a shell
// outside; both counts are printed); OpenVDB's narrow band of 3 voxels
// stays beside it for reference, without a target. Both spread over
// threads, so the ratios are of time on the clock.
#include <benchmark/benchmark.h>
#include <openvdb/openvdb.h>
#include <openvdb/tools/MeshToVolume.h>
#include <openvdb/tools/ParticlesToLevelSet.h>

#include <cmath>
#include <random>
#include <vector>

#include "controls/mtjobs.h"
#include "kutils/threadmanager.h"
#include "ratios.h"
#include "volumegrid/distancegrid.h"
#include "volumegrid/particlestogrid.h"

namespace {

constexpr int kN = 128;

const std::vector<float>& particles() {
  static const std::vector<float> p = [] {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(1.0f, float(kN) - 2.0f), h(1.0f, float(kN) * 0.4f);
    std::vector<float> v;
    for (int i = 0; i < 200000; i++) v.insert(v.end(), {u(rng), h(rng), u(rng)});
    return v;
  }();
  return p;
}

struct Pool {
  Pool() : pool(KUtils::newThreadManager()) { setGlobalThreadManager(pool); }
  ~Pool() {
    releaseGlobalThreadManager();
    KUtils::deleteThreadManager(pool);
  }
  KUtils::ThreadManager* pool;
};

void BM_ParticlesToGrid(benchmark::State& state) {
  Pool pool;
  ParticlesToGrid::BasePrtHolder holder;
  holder.arrays[0] = particles();
  const int n = int(particles().size() / 3);
  std::vector<ParticlesToGrid::BaseCell> cells(std::size_t(kN / 2) * (kN / 2) * (kN / 2));
  ParticlesToGrid::BlendCellHolder half(cells, kN / 2, kN / 2, kN / 2);
  std::vector<std::int32_t> next;
  std::vector<float> values(std::size_t(kN) * kN * kN);
  const int size[3] = {kN, kN, kN};
  for (auto _ : state) {
    ParticlesToGrid::particlesToHalfGrid(holder, n, next, half, nullptr);
    ParticlesToGrid::particlesAndHalfGridToFullGrid(holder, half, size, values.data(), next, nullptr);
    benchmark::DoNotOptimize(values.data());
  }
}
BENCHMARK(BM_ParticlesToGrid)->Unit(benchmark::kMillisecond)->UseRealTime();

struct ParticleList {
  using PosType = openvdb::Vec3R;
  size_t size() const { return particles().size() / 3; }
  void getPos(size_t n, openvdb::Vec3R& xyz) const {
    const float* p = particles().data() + n * 3;
    xyz = openvdb::Vec3R(p[0], p[1], p[2]);
  }
  void getPosRad(size_t n, openvdb::Vec3R& xyz, openvdb::Real& rad) const {
    getPos(n, xyz);
    rad = 1.0;
  }
};

void BM_OpenVDBParticlesToLevelSet(benchmark::State& state) {
  openvdb::initialize();
  ParticleList list;
  for (auto _ : state) {
    auto grid = openvdb::createLevelSet<openvdb::FloatGrid>(1.0, 3.0);
    openvdb::tools::ParticlesToLevelSet<openvdb::FloatGrid> raster(*grid);
    // The particles' radius is one voxel, below the rasteriser's default
    // smallest (1.5), which would skip every particle and time nothing.
    raster.setRmin(0.5);
    raster.rasterizeSpheres(list);
    raster.finalize();
    if (raster.ignoredParticles()) {
      state.SkipWithError("OpenVDB skipped particles: the peer would not do the work");
      break;
    }
    benchmark::DoNotOptimize(grid->activeVoxelCount());
  }
}
BENCHMARK(BM_OpenVDBParticlesToLevelSet)->Unit(benchmark::kMillisecond)->UseRealTime();

// A latitude-longitude sphere of radius 30.
struct Sphere {
  std::vector<openvdb::Vec3s> points;
  std::vector<openvdb::Vec3I> triangles;
  Sphere() {
    const int rings = 48, segments = 96;
    for (int r = 0; r <= rings; r++)
      for (int s = 0; s < segments; s++) {
        const double th = M_PI * r / rings, ph = 2 * M_PI * s / segments;
        points.emplace_back(float(30 * std::sin(th) * std::cos(ph)), float(30 * std::sin(th) * std::sin(ph)),
                            float(30 * std::cos(th)));
      }
    for (int r = 0; r < rings; r++)
      for (int s = 0; s < segments; s++) {
        const unsigned a = unsigned(r * segments + s), b = unsigned(r * segments + (s + 1) % segments);
        const unsigned c = a + unsigned(segments), d = b + unsigned(segments);
        triangles.emplace_back(a, c, b);
        triangles.emplace_back(b, c, d);
      }
  }
};

const Sphere& sphere() {
  static const Sphere s;
  return s;
}

class SphereGrid : public DistanceGrid {
 public:
  void getTriangle(int index, KUtils::Vector corners[3]) override {
    const auto& t = sphere().triangles[std::size_t(index)];
    for (int k = 0; k < 3; k++) {
      const auto& p = sphere().points[t[k]];
      corners[k] = KUtils::Vector(p.x(), p.y(), p.z());
    }
  }
  KUtils::Vector getVertex(int index) override {
    const auto& p = sphere().points[std::size_t(index)];
    return KUtils::Vector(p.x(), p.y(), p.z());
  }
};

void BM_DistanceGridBuild(benchmark::State& state) {
  Pool pool;
  double cells = 0;
  for (auto _ : state) {
    SphereGrid g;
    g.build(int(sphere().triangles.size()), int(sphere().points.size()), 0.5f);
    cells = double(g.resolution[0]) * g.resolution[1] * g.resolution[2];
    benchmark::DoNotOptimize(g.samples.size());
  }
  state.counters["cells"] = cells;
}
BENCHMARK(BM_DistanceGridBuild)->Unit(benchmark::kMillisecond)->UseRealTime();

// Distances in about as many voxels as the distance grid has cells: the
// sphere (radius 60 voxels) filled and a shell of 17 voxels around it.
void BM_OpenVDBMeshToDenseDistance(benchmark::State& state) {
  openvdb::initialize();
  auto xform = openvdb::math::Transform::createLinearTransform(0.5);
  const std::vector<openvdb::Vec4I> quads;
  double cells = 0;
  for (auto _ : state) {
    auto grid = openvdb::tools::meshToSignedDistanceField<openvdb::FloatGrid>(*xform, sphere().points,
                                                                              sphere().triangles, quads, 17.0f, 61.0f);
    cells = double(grid->activeVoxelCount());
    benchmark::DoNotOptimize(cells);
  }
  state.counters["cells"] = cells;
}
BENCHMARK(BM_OpenVDBMeshToDenseDistance)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenVDBMeshToLevelSet(benchmark::State& state) {
  openvdb::initialize();
  auto xform = openvdb::math::Transform::createLinearTransform(0.5);
  for (auto _ : state) {
    auto grid = openvdb::tools::meshToLevelSet<openvdb::FloatGrid>(*xform, sphere().points, sphere().triangles, 3.0f);
    benchmark::DoNotOptimize(grid->activeVoxelCount());
  }
}
BENCHMARK(BM_OpenVDBMeshToLevelSet)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return kalobench::runWithRatios(
      argc, argv,
      {{"BM_ParticlesToGrid/real_time", "BM_OpenVDBParticlesToLevelSet/real_time",
        "200k particles, fill grid vs OpenVDB level set", true},
       {"BM_DistanceGridBuild/real_time", "BM_OpenVDBMeshToDenseDistance/real_time",
        "sphere mesh, dense distance grid vs OpenVDB distances in as many voxels", true, 2.0},
       {"BM_DistanceGridBuild/real_time", "BM_OpenVDBMeshToLevelSet/real_time",
        "sphere mesh, dense distance grid vs OpenVDB narrow band (reference, no target)", true}});
}
