// Triangles per second of the marching-cubes mesher on a 256^3 field
// beside OpenVDB's volumeToMesh on the same values (a dense, all-active
// grid), on one thread and on every thread; the ratios in one run.
#include <benchmark/benchmark.h>
#include <openvdb/openvdb.h>
#include <openvdb/tools/Dense.h>
#include <openvdb/tools/VolumeToMesh.h>
#include <tbb/global_control.h>

#include <cmath>
#include <thread>
#include <vector>

#include "controls/mtjobs.h"
#include "kutils/threadmanager.h"
#include "ratios.h"
#include "volumegrid/mesher/mesher.h"

namespace {

constexpr int kN = 256;

// A drop with ripples: about a million triangles.
const std::vector<float>& field() {
  static const std::vector<float> v = [] {
    std::vector<float> f(std::size_t(kN) * kN * kN);
    for (int z = 0; z < kN; z++)
      for (int y = 0; y < kN; y++)
        for (int x = 0; x < kN; x++) {
          const float dx = x - 128.0f, dy = y - 128.0f, dz = z - 128.0f;
          const float r = std::sqrt(dx * dx + dy * dy + dz * dz);
          f[std::size_t(x) + std::size_t(kN) * (y + std::size_t(kN) * z)] =
              100.0f - r + 6.0f * std::sin(x * 0.2f) * std::cos(y * 0.15f) * std::sin(z * 0.1f);
        }
    return f;
  }();
  return v;
}

void meshOurs(benchmark::State& state, int threads) {
  KUtils::ThreadManager* pool = threads == 1 ? nullptr : KUtils::newThreadManager();
  if (pool) setGlobalThreadManager(pool);
  {
    const IntVector3 dims(kN, kN, kN);
    Mesher::MesherParams p;
    p.setup(dims, MesherTransform::identity(), MesherTransform::identity(), 0, false, true, 0.0f);
    p.glassesQuad = false;
    Mesher m;
    m.threads = threads;
    std::size_t triangles = 0;
    for (auto _ : state) {
      m.build(field().data(), dims, 0.0f, p, 1, 0, false, nullptr, nullptr);
      triangles = m.triangles.size();
      m.release();
    }
    state.counters["triangles/s"] =
        benchmark::Counter(double(triangles) * double(state.iterations()), benchmark::Counter::kIsRate);
  }
  if (pool) {
    releaseGlobalThreadManager();
    KUtils::deleteThreadManager(pool);
  }
}

void meshOpenVDB(benchmark::State& state, int threads) {
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                            std::size_t(threads > 0 ? threads : std::thread::hardware_concurrency()));
  openvdb::tools::Dense<float, openvdb::tools::LayoutXYZ> dense(openvdb::CoordBBox(0, 0, 0, kN - 1, kN - 1, kN - 1));
  // Dense LayoutXYZ runs z fastest; ours runs x fastest.
  for (int z = 0; z < kN; z++)
    for (int y = 0; y < kN; y++)
      for (int x = 0; x < kN; x++)
        dense.setValue(openvdb::Coord(x, y, z), field()[std::size_t(x) + std::size_t(kN) * (y + std::size_t(kN) * z)]);
  openvdb::FloatGrid::Ptr grid = openvdb::FloatGrid::create(-1000.0f);
  openvdb::tools::copyFromDense(dense, *grid, 0.0f);
  std::vector<openvdb::Vec3s> points;
  std::vector<openvdb::Vec3I> tris;
  std::vector<openvdb::Vec4I> quads;
  for (auto _ : state) {
    openvdb::tools::volumeToMesh(*grid, points, tris, quads, 0.0);
    benchmark::DoNotOptimize(points.data());
  }
  state.counters["triangles/s"] = benchmark::Counter(
      double(tris.size() + 2 * quads.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_MesherOneThread(benchmark::State& state) { meshOurs(state, 1); }
void BM_MesherAllThreads(benchmark::State& state) { meshOurs(state, -1); }
void BM_OpenVDBVolumeToMeshOneThread(benchmark::State& state) { meshOpenVDB(state, 1); }
void BM_OpenVDBVolumeToMeshAllThreads(benchmark::State& state) { meshOpenVDB(state, -1); }
BENCHMARK(BM_MesherOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenVDBVolumeToMeshOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MesherAllThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenVDBVolumeToMeshAllThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return kalobench::runWithRatios(argc, argv,
                                  {{"BM_MesherOneThread/real_time", "BM_OpenVDBVolumeToMeshOneThread/real_time",
                                    "256^3 iso-surface on one thread, ours against OpenVDB's volumeToMesh", true},
                                   {"BM_MesherAllThreads/real_time", "BM_OpenVDBVolumeToMeshAllThreads/real_time",
                                    "256^3 iso-surface on every thread, ours against OpenVDB's volumeToMesh", true}});
}
