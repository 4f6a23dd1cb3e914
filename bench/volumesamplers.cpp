// The volume shader's grid kernels beside OpenVDB's samplers: random points
// in a 256^3 grid, 1 to 7 channels a look-up (OpenVDB samples one grid per
// channel through its own accessor), nearest against PointSampler,
// trilinear against BoxSampler, quadratic against QuadraticSampler. Every
// channel reads the same values, so both sides touch the same memory.
#include <benchmark/benchmark.h>
#include <openvdb/openvdb.h>
#include <openvdb/tools/Dense.h>
#include <openvdb/tools/Interpolation.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "ratios.h"
#include "volumeshader/gridsamplers.h"
#include "wavefield.h"

namespace {

// Both sides walk one shared list of points and add up every value they read, so the look-ups
// cannot be optimised away. The templates ours and peer hold the two loops, and thin wrappers
// choose the filter for each. The points, the dense array and the OpenVDB grid are function
// statics, built by the first benchmark that asks for them and reused by the rest. main rebuilds
// the registered names to form one ratio per filter and channel count.
constexpr int kN = 256;
constexpr int kPoints = 4096;

constexpr WaveField density{0.05f, 0.07f, 0.03f};

const std::vector<float>& channel() {
  static const std::vector<float> v = density.dense(kN);
  return v;
}

const std::vector<openvdb::Vec3f>& points() {
  static const std::vector<openvdb::Vec3f> p = [] {
    std::mt19937 rng(3);
    // Keeping to 1 through 254 leaves a cell of margin on each side: a three-point stencil centred
    // on cell 254 still ends at 255, the last one.
    std::uniform_real_distribution<float> u(1.0f, float(kN - 2));
    std::vector<openvdb::Vec3f> out(kPoints);
    // The order in which the three arguments draw from rng is up to the compiler, so points may
    // differ between builds; both sides still see the same list.
    for (auto& q : out) q = openvdb::Vec3f(u(rng), u(rng), u(rng));
    return out;
  }();
  return p;
}

openvdb::FloatGrid::Ptr vdbGrid() {
  static openvdb::FloatGrid::Ptr grid = [] {
    openvdb::initialize();
    openvdb::FloatGrid::Ptr g = openvdb::FloatGrid::create(0.0f);
    openvdb::tools::Dense<float, openvdb::tools::LayoutXYZ> dense(
        openvdb::CoordBBox(openvdb::Coord(0), openvdb::Coord(kN - 1)));
    for (int z = 0; z < kN; z++)
      for (int y = 0; y < kN; y++)
        for (int x = 0; x < kN; x++) dense.setValue(openvdb::Coord(x, y, z), density(x, y, z));
    openvdb::tools::copyFromDense(dense, *g, 0.0f);
    return g;
  }();
  return grid;
}

// kind selects the filter: entries 0, 8 and 16 of the sampler table are used for nearest, linear
// and quadratic.
void ours(benchmark::State& state, int kind) {
  const int k = int(state.range(0));
  const float* table[16] = {};
  for (int s = 0; s < k; s++) table[s] = channel().data();
  GridChannelSampler samplers[24];
  fillGridSamplers(samplers);
  const GridChannelSampler fn = samplers[kind * 8];
  // One bit per channel in use: k = 3 gives 0b111. The table entries from k upwards are null, so
  // the mask must not reach them, and only the first k outputs are summed.
  const unsigned mask = (1u << k) - 1u;
  for (auto _ : state) {
    float sum = 0;
    for (const auto& q : points()) {
      float out[16];
      const float p[3] = {q.x(), q.y(), q.z()};
      fn(table, kN, kN, kN, p, out, mask, 0, 2);
      for (int s = 0; s < k; s++) sum += out[s];
    }
    benchmark::DoNotOptimize(sum);
  }
  // Counts one sample per point and channel: 7 channels make 4096 * 7 = 28672 an iteration. The
  // peer counts the same way, so the rates compare directly.
  state.counters["samples/s"] =
      benchmark::Counter(double(state.iterations()) * kPoints * k, benchmark::Counter::kIsRate);
}

template <class Sampler>
void peer(benchmark::State& state) {
  const int k = int(state.range(0));
  openvdb::FloatGrid::Ptr g = vdbGrid();
  std::vector<openvdb::FloatGrid::ConstAccessor> acc;
  // An accessor caches the tree nodes it visited last, so each channel gets its own, as it would
  // with separate grids.
  for (int s = 0; s < k; s++) acc.push_back(g->getConstAccessor());
  for (auto _ : state) {
    float sum = 0;
    for (const auto& q : points()) {
      // The static sample call takes index-space coordinates, so the point goes in unchanged,
      // without a world transform.
      const openvdb::Vec3R p(q.x(), q.y(), q.z());
      for (int s = 0; s < k; s++) {
        float v;
        // The returned flag only tells whether an active voxel was met; the value in v is set
        // either way and is all the sum needs.
        Sampler::sample(acc[size_t(s)], p, v);
        sum += v;
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["samples/s"] =
      benchmark::Counter(double(state.iterations()) * kPoints * k, benchmark::Counter::kIsRate);
}

void BM_GridNearest(benchmark::State& s) { ours(s, 0); }
void BM_GridLinear(benchmark::State& s) { ours(s, 1); }
void BM_GridQuadratic(benchmark::State& s) { ours(s, 2); }
void BM_OpenVDBPointSampler(benchmark::State& s) { peer<openvdb::tools::PointSampler>(s); }
void BM_OpenVDBBoxSampler(benchmark::State& s) { peer<openvdb::tools::BoxSampler>(s); }
void BM_OpenVDBQuadraticSampler(benchmark::State& s) { peer<openvdb::tools::QuadraticSampler>(s); }
// DenseRange registers one run per channel count, named BM_GridNearest/1 to BM_GridNearest/7.
BENCHMARK(BM_GridNearest)->DenseRange(1, 7);
BENCHMARK(BM_OpenVDBPointSampler)->DenseRange(1, 7);
BENCHMARK(BM_GridLinear)->DenseRange(1, 7);
BENCHMARK(BM_OpenVDBBoxSampler)->DenseRange(1, 7);
BENCHMARK(BM_GridQuadratic)->DenseRange(1, 7);
BENCHMARK(BM_OpenVDBQuadraticSampler)->DenseRange(1, 7);

}  // namespace

int main(int argc, char** argv) {
  std::vector<kalobench::Ratio> ratios;
  const char* pairs[3][3] = {{"BM_GridNearest", "BM_OpenVDBPointSampler", "nearest"},
                             {"BM_GridLinear", "BM_OpenVDBBoxSampler", "trilinear"},
                             {"BM_GridQuadratic", "BM_OpenVDBQuadraticSampler", "quadratic"}};
  // Three filters by seven counts give 21 ratios; the linear pair at k = 2 is BM_GridLinear/2
  // against BM_OpenVDBBoxSampler/2.
  for (const auto& p : pairs)
    for (int k = 1; k <= 7; k++) {
      const std::string n = "/" + std::to_string(k);
      ratios.push_back({p[0] + n, p[1] + n, std::string(p[2]) + ", " + std::to_string(k) + " channels, 256^3"});
    }
  return kalobench::runWithRatios(argc, argv, ratios);
}
