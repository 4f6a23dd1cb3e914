// The trilinear and quadratic kernels beside OpenVDB's samplers on a dense
// copy of the same grid, at interior points. The trilinear kernel equals
// BoxSampler on any grid. OpenVDB's QuadraticSampler interpolates (it
// passes through the voxels) where ours is the smoothing B-spline, so the
// two agree on fields both reproduce exactly, multilinear ones, and differ
// by the B-spline's smoothing elsewhere.
#include <gtest/gtest.h>
#include <openvdb/openvdb.h>
#include <openvdb/tools/Dense.h>
#include <openvdb/tools/Interpolation.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "volumeshader/gridsamplers.h"

namespace {

constexpr int kN[3] = {11, 9, 13};

struct Both {
  std::vector<float> dense;
  openvdb::FloatGrid::Ptr grid;
  explicit Both(const std::function<float(int, int, int)>& f) {
    openvdb::initialize();
    dense.resize(size_t(kN[0]) * kN[1] * kN[2]);
    grid = openvdb::FloatGrid::create(0.0f);
    auto acc = grid->getAccessor();
    for (int z = 0; z < kN[2]; z++)
      for (int y = 0; y < kN[1]; y++)
        for (int x = 0; x < kN[0]; x++) {
          const float v = f(x, y, z);
          dense[size_t(x + kN[0] * (y + kN[1] * z))] = v;
          acc.setValue(openvdb::Coord(x, y, z), v);
        }
  }
  template <class Sampler>
  float peer(const float p[3]) const {
    float v = 0;
    Sampler::sample(grid->tree(), openvdb::Vec3R(p[0], p[1], p[2]), v);
    return v;
  }
  float ours(int kind, const float p[3]) const {
    GridChannelSampler table[24];
    fillGridSamplers(table);
    const float* ch[16] = {dense.data()};
    float out[16] = {};
    table[kind * 8](ch, kN[0], kN[1], kN[2], p, out, 1u, 0, 2);
    return out[0];
  }
};

std::vector<std::array<float, 3>> interiorPoints(unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::array<float, 3>> out(500);
  for (auto& p : out)
    for (int a = 0; a < 3; a++) p[size_t(a)] = std::uniform_real_distribution<float>(1.5f, float(kN[a]) - 2.5f)(rng);
  return out;
}

TEST(VdbSamplers, TrilinearEqualsBoxSamplerOnARandomGrid) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  const Both g([&](int, int, int) { return u(rng); });
  for (const auto& p : interiorPoints(2))
    EXPECT_NEAR(g.ours(1, p.data()), g.peer<openvdb::tools::BoxSampler>(p.data()), 1e-5)
        << p[0] << " " << p[1] << " " << p[2];
}

TEST(VdbSamplers, QuadraticEqualsQuadraticSamplerOnMultilinearFieldsOnly) {
  const Both multilinear([](int x, int y, int z) {
    return 0.3f + 0.1f * x - 0.2f * y + 0.05f * z + 0.01f * x * y - 0.02f * y * z + 0.003f * x * y * z;
  });
  for (const auto& p : interiorPoints(3)) {
    EXPECT_NEAR(multilinear.ours(2, p.data()), multilinear.peer<openvdb::tools::QuadraticSampler>(p.data()), 2e-5)
        << p[0] << " " << p[1] << " " << p[2];
    EXPECT_NEAR(multilinear.ours(1, p.data()), multilinear.peer<openvdb::tools::BoxSampler>(p.data()), 2e-5);
  }
  // A parabola along x: the B-spline adds a quarter of its second
  // difference (2 per voxel squared) less the interpolant's, 0.25, at every
  // point.
  const Both parabola([](int x, int, int) { return float(x * x); });
  for (const auto& p : interiorPoints(4))
    EXPECT_NEAR(parabola.ours(2, p.data()) - parabola.peer<openvdb::tools::QuadraticSampler>(p.data()), 0.25, 1e-3)
        << p[0];
}

}  // namespace
