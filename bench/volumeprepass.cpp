// The volume shader's pre-passes: the grid reduction (MTDownsampleGrid,
// mode 2, log transmittance of a 128^3 smoke grid into 64^3) beside
// OpenVDB's resampleToMatch with a BoxSampler doing the same 2x reduction
// of the same values, and the self-illumination pass of a fire ball at 1
// and 15 workers. Cells/s counts fine cells for both reductions.
#include <benchmark/benchmark.h>
#include <openvdb/openvdb.h>
#include <openvdb/tools/Dense.h>
#include <openvdb/tools/GridTransformer.h>

#include <cmath>
#include <vector>

#include "kutils/threadmanager.h"
#include "ratios.h"
#include "volumeshader/prepass.h"
#include "wavefield.h"

namespace {

// Each benchmark builds its input before the timed loop, so input set-up stays out of the figures.
// The two reductions start from the same wave field, one as a dense array with x fastest, the
// other as an OpenVDB grid of the negated values. The shader benchmarks hold a PoolScope, so the
// global thread manager is installed before the shader is built and outlives it. main then pairs
// the results by registered name, so renaming a benchmark or changing its arguments means changing
// the strings there too.
constexpr int kN = 128;

constexpr WaveField smoke{0.11f, 0.07f, 0.05f};

// Built on the first call and kept until exit: the shader is handed a raw pointer into this
// vector, so it must neither move nor die while a benchmark runs.
const std::vector<float>& channel() {
  static const std::vector<float> v = smoke.dense(kN);
  return v;
}

// The member initialiser creates the pool before the constructor body installs it, and the
// destructor releases the global before deleting the pool. Declare it ahead of the objects that
// use the pool, since locals are destroyed in reverse order.
struct PoolScope {
  KUtils::ThreadManager* pool = KUtils::newThreadManager();
  PoolScope() { setGlobalThreadManager(pool); }
  ~PoolScope() {
    releaseGlobalThreadManager();
    KUtils::deleteThreadManager(pool);
  }
};

void BM_DownsampleGrid(benchmark::State& state) {
  PoolScope scope;
  VolumeShader s;
  s.setMode(0, 1, true);
  s.smokeExtinction = -1.0f;
  s.skipTransparency = 0.0f;
  s.channels[2] = channel().data();
  const int n[3] = {kN, kN, kN};
  s.setMode(1, 2, false);
  s.InitVolume(n);
  const int rs[3] = {kN / 2, kN / 2, kN / 2};
  std::vector<float> out(size_t(rs[0]) * rs[1] * rs[2]);
  for (auto _ : state) {
    // Clearing is part of the measured time; it gives every iteration the same zeroed 64^3 target.
    std::fill(out.begin(), out.end(), 0.0f);
    s.runReduction(2, out.data(), KUtils::Transform::identity(), rs, n, 2.0f, 8.0f, 0.0f, 1.0f, 2, nullptr);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * long(kN) * kN * kN);
}
BENCHMARK(BM_DownsampleGrid)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenVDBResampleToMatchBox(benchmark::State& state) {
  openvdb::initialize();
  openvdb::FloatGrid::Ptr src = openvdb::FloatGrid::create(0.0f);
  {
    // CoordBBox includes both corners, so kN - 1 gives 128 cells along each axis.
    openvdb::tools::Dense<float, openvdb::tools::LayoutXYZ> dense(
        openvdb::CoordBBox(openvdb::Coord(0), openvdb::Coord(kN - 1)));
    for (int z = 0; z < kN; z++)
      for (int y = 0; y < kN; y++)
        for (int x = 0; x < kN; x++) dense.setValue(openvdb::Coord(x, y, z), -smoke(x, y, z));
    openvdb::tools::copyFromDense(dense, *src, 0.0f);
  }
  for (auto _ : state) {
    openvdb::FloatGrid::Ptr dst = openvdb::FloatGrid::create(0.0f);
    // The source keeps its default voxel size of 1, so a size of 2 asks for half the resolution on
    // each axis.
    dst->setTransform(openvdb::math::Transform::createLinearTransform(2.0));
    openvdb::tools::resampleToMatch<openvdb::tools::BoxSampler>(*src, *dst);
    benchmark::DoNotOptimize(dst->activeVoxelCount());
  }
  state.SetItemsProcessed(state.iterations() * long(kN) * kN * kN);
}
BENCHMARK(BM_OpenVDBResampleToMatchBox)->Unit(benchmark::kMillisecond)->UseRealTime();

// Fire falls linearly from the centre to nothing at 20 cells, while opacity stays at 0.5 out to
// 40, so a dark shell surrounds the glowing core. At d = 10 a cell has fire 0.5 and opacity 0.5;
// at d = 30 it has 0 and 0.5. fire must be declared before opacity, whose size is taken from it.
struct Ball {
  std::vector<float> fire, opacity;
  std::vector<KUtils::Color> gradient;
  static constexpr int n = 96;
  Ball() : fire(size_t(n) * n * n), opacity(fire.size()), gradient(kCurveEntries) {
    // For n = 96 this is 47.5, midway between two cells, which makes the ball symmetric and leaves
    // room for the 40-cell radius on every side.
    const float c = 0.5f * (n - 1);
    for (int z = 0; z < n; z++)
      for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++) {
          const float d = std::sqrt((x - c) * (x - c) + (y - c) * (y - c) + (z - c) * (z - c));
          const size_t i = size_t(x) + size_t(n) * (y + size_t(n) * z);
          fire[i] = std::max(0.0f, 1.0f - d / 20.0f);
          opacity[i] = d < 40.0f ? 0.5f : 0.0f;
        }
    // Dividing by kCurveEntries - 1 makes the last entry exactly t = 1, colour (4, 2, 1); t = 0.5
    // would give (2, 0.5, 0.125).
    for (int i = 0; i < kCurveEntries; i++) {
      const float t = float(i) / (kCurveEntries - 1);
      gradient[size_t(i)] = KUtils::Color(4 * t, 2 * t * t, t * t * t);
    }
  }
};

void BM_SelfIllumination(benchmark::State& state) {
  PoolScope scope;
  // Static, so both worker counts run on the same ball and it is filled only once.
  static Ball ball;
  VolumeShader s;
  s.setMode(0, 0, true);
  s.setMode(0, 1, true);
  s.setMode(1, 2, false);
  s.fireGradient = ball.gradient.data();
  s.smokeExtinction = -1.0f;
  s.stopTransparency = 0.001f;
  s.scatteringMode = 0;
  s.selfIllumMapMinPow = 0.0f;
  s.channels[0] = ball.fire.data();
  s.channels[2] = ball.opacity.data();
  const int n[3] = {Ball::n, Ball::n, Ball::n};
  s.InitVolume(n);
  s.selfIllumJobCount = int(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(s.calcSelfIllumination(27.0f, 1.0f, 2));
  state.counters["passes/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
// Wall-clock time is needed to compare worker counts, as the calling thread's CPU time leaves out
// work done on other threads. It also adds the /real_time suffix that main looks up.
BENCHMARK(BM_SelfIllumination)->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return kalobench::runWithRatios(argc, argv,
                                  {{"BM_DownsampleGrid/real_time", "BM_OpenVDBResampleToMatchBox/real_time",
                                    "2x reduction of 128^3, ours against OpenVDB's resampleToMatch (box)", true},
                                   {"BM_SelfIllumination/15/real_time", "BM_SelfIllumination/1/real_time",
                                    "self-illumination of a 96^3 fire ball, 15 workers against 1", true}});
}
