// The marching-cubes mesher beside OpenVDB's volumeToMesh on the same
// values, at 64^3 to 384^3, on one thread and on every thread; the ratios
// in one run. Both mesh the whole grid at level 0: ours sweeps the dense
// field (its input) in slabs of slices that the jobs take in turn, signs,
// vertices and triangles in one pass a slab, then the cubes between two
// slabs from what the slabs kept of their edge slices; OpenVDB meshes a dense,
// all-active tree copied from it (its input; the copy is not timed) with
// TBB limited to the same thread count. Ours gives triangles, OpenVDB
// triangles and quads, counted as two triangles each. The scaling line is
// ours on every thread against ours on one.
#include <benchmark/benchmark.h>
#include <openvdb/openvdb.h>
#include <openvdb/tools/Dense.h>
#include <openvdb/tools/VolumeToMesh.h>
#include <tbb/global_control.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "controls/mtjobs.h"
#include "kutils/threadmanager.h"
#include "ratios.h"
#include "volumegrid/mesher/mesher.h"

namespace {

// A drop with ripples filling the grid, about a million triangles at
// 256^3; one field per size, made once.
const std::vector<float>& field(int n) {
  static std::vector<float> fields[4];
  const int slot = n == 64 ? 0 : n == 128 ? 1 : n == 256 ? 2 : 3;
  std::vector<float>& f = fields[slot];
  if (!f.empty()) return f;
  f.resize(std::size_t(n) * n * n);
  const float s = 256.0f / float(n), h = 0.5f * float(n);
  for (int z = 0; z < n; z++)
    for (int y = 0; y < n; y++)
      for (int x = 0; x < n; x++) {
        const float dx = x - h, dy = y - h, dz = z - h;
        const float r = std::sqrt(dx * dx + dy * dy + dz * dz) * s;
        const float X = x * s, Y = y * s, Z = z * s;
        f[std::size_t(x) + std::size_t(n) * (y + std::size_t(n) * z)] =
            (100.0f - r + 6.0f * std::sin(X * 0.2f) * std::cos(Y * 0.15f) * std::sin(Z * 0.1f)) / s;
      }
  return f;
}

void meshOurs(benchmark::State& state, int threads) {
  const int kN = int(state.range(0));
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
    // Made before the clock starts.
    const float* values = field(kN).data();
    for (auto _ : state) {
      m.build(values, dims, 0.0f, p, 1, 0, false, nullptr, nullptr);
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
  const int kN = int(state.range(0));
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                            std::size_t(threads > 0 ? threads : std::thread::hardware_concurrency()));
  openvdb::tools::Dense<float, openvdb::tools::LayoutXYZ> dense(openvdb::CoordBBox(0, 0, 0, kN - 1, kN - 1, kN - 1));
  // Dense LayoutXYZ runs z fastest; ours runs x fastest.
  for (int z = 0; z < kN; z++)
    for (int y = 0; y < kN; y++)
      for (int x = 0; x < kN; x++)
        dense.setValue(openvdb::Coord(x, y, z),
                       field(kN)[std::size_t(x) + std::size_t(kN) * (y + std::size_t(kN) * z)]);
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
#define MESHER_SIZES ->Arg(64)->Arg(128)->Arg(256)->Arg(384)->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(BM_MesherOneThread) MESHER_SIZES;
BENCHMARK(BM_OpenVDBVolumeToMeshOneThread) MESHER_SIZES;
BENCHMARK(BM_MesherAllThreads) MESHER_SIZES;
BENCHMARK(BM_OpenVDBVolumeToMeshAllThreads) MESHER_SIZES;
// The processor time of every thread a mesh: what spreading the work costs
// beside one thread's (waiting jobs, the kernel, slower shared caches).
void BM_MesherAllThreadsProcessorTime(benchmark::State& state) { meshOurs(state, -1); }
BENCHMARK(BM_MesherAllThreadsProcessorTime)
    ->Arg(256)
    ->Arg(384)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::vector<kalobench::Ratio> ratios;
  for (const char* n : {"64", "128", "256", "384"}) {
    const std::string size = std::string(n) + "^3";
    ratios.push_back({std::string("BM_MesherOneThread/") + n + "/real_time",
                      std::string("BM_OpenVDBVolumeToMeshOneThread/") + n + "/real_time",
                      size + " iso-surface on one thread, ours against OpenVDB's volumeToMesh", true, 1.5});
    ratios.push_back({std::string("BM_MesherAllThreads/") + n + "/real_time",
                      std::string("BM_OpenVDBVolumeToMeshAllThreads/") + n + "/real_time",
                      size + " iso-surface on every thread, ours against OpenVDB's volumeToMesh", true, 1.5});
    // Our own scaling: one thread's time over every thread's.
    ratios.push_back({std::string("BM_MesherAllThreads/") + n + "/real_time",
                      std::string("BM_MesherOneThread/") + n + "/real_time",
                      size + " ours on every thread against ours on one (1/8: eight times faster)", true, 0.125});
  }
  for (const char* n : {"256", "384"})
    ratios.push_back({std::string("BM_MesherAllThreadsProcessorTime/") + n + "/process_time/real_time",
                      std::string("BM_MesherOneThread/") + n + "/real_time",
                      std::string(n) + "^3 processor time of every thread against one thread's (no target)", false,
                      0.0});
  return kalobench::runWithRatios(argc, argv, ratios);
}
