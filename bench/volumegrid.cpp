// Trilinear samples of a cache frame's channel (`sampleGridChannels`)
// beside OpenVDB's BoxSampler on a dense grid of the same values, at the
// same random positions inside the grid; the ratio in one run.
#include <benchmark/benchmark.h>
#include <openvdb/openvdb.h>
#include <openvdb/tools/Interpolation.h>

#include <random>
#include <vector>

#include "ratios.h"
#include "volumegrid/framedata.h"

namespace {

constexpr int kN = 96;

float value(int x, int y, int z) { return float((x * 7 + y * 13 + z * 29) % 101) * 0.01f; }

std::vector<openvdb::Vec3f> positions() {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(0.0f, float(kN - 1) - 1e-3f);
  std::vector<openvdb::Vec3f> p(1 << 16);
  for (auto& v : p) v = openvdb::Vec3f(u(rng), u(rng), u(rng));
  return p;
}

void BM_SampleGridChannels(benchmark::State& state) {
  TorvinFrame::TorvinFrameData frame;
  frame.setResolution(kN, kN, kN);
  std::vector<float> v(size_t(kN) * kN * kN);
  for (int z = 0; z < kN; z++)
    for (int y = 0; y < kN; y++)
      for (int x = 0; x < kN; x++) v[size_t(x + kN * (y + kN * z))] = value(x, y, z);
  frame.storeChannel(0, std::move(v));
  const auto p = positions();
  size_t k = 0;
  for (auto _ : state) {
    const openvdb::Vec3f& q = p[k++ & (p.size() - 1)];
    const float pos[3] = {q.x(), q.y(), q.z()};
    float out;
    frame.sampleGridChannels(pos, 0, 1, &out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_SampleGridChannels);

void BM_OpenVDBBoxSampler(benchmark::State& state) {
  // No file is read, so the grid types need no registration.
  openvdb::FloatGrid::Ptr grid = openvdb::FloatGrid::create(0.0f);
  auto acc = grid->getAccessor();
  for (int z = 0; z < kN; z++)
    for (int y = 0; y < kN; y++)
      for (int x = 0; x < kN; x++) acc.setValue(openvdb::Coord(x, y, z), value(x, y, z));
  const auto p = positions();
  openvdb::tools::GridSampler<openvdb::FloatGrid::ConstAccessor, openvdb::tools::BoxSampler> sampler(
      grid->getConstAccessor(), grid->transform());
  size_t k = 0;
  for (auto _ : state) {
    const openvdb::Vec3f& q = p[k++ & (p.size() - 1)];
    benchmark::DoNotOptimize(sampler.isSample(openvdb::Vec3d(q.x(), q.y(), q.z())));
  }
}
BENCHMARK(BM_OpenVDBBoxSampler);

}  // namespace

int main(int argc, char** argv) {
  return kalobench::runWithRatios(
      argc, argv, {{"BM_SampleGridChannels", "BM_OpenVDBBoxSampler", "trilinear sample, ours against OpenVDB's"}});
}
