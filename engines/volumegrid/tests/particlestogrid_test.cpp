// kalo-test: threads ParticlesToGridThreads
// Liquid particles to a fill grid: a particle on a sample point and two
// voxels away, symmetric neighbours, dense cells, odd sizes, particles
// outside or without a position, the bounding pass, and the same bytes
// from one job and from many.
#include "volumegrid/particlestogrid.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "gridcache_testing.h"
#include "gtest/gtest.h"
#include "volumegrid/framedata.h"

namespace ParticlesToGrid {
namespace {

struct Fill {
  std::vector<float> values;
  int dropped = 0;
};

Fill fill(const std::vector<float>& positions, int nx, int ny, int nz, int jobs = -1) {
  BasePrtHolder particles;
  particles.arrays[0] = positions;
  const int n = int(positions.size() / 3);
  std::vector<BaseCell> cells(std::size_t((nx + 1) / 2) * std::size_t((ny + 1) / 2) * std::size_t((nz + 1) / 2));
  BlendCellHolder holder(cells, (nx + 1) / 2, (ny + 1) / 2, (nz + 1) / 2);
  std::vector<std::int32_t> next;
  std::atomic<int> abort{0};
  Fill f;
  f.dropped = particlesToHalfGrid(particles, n, next, holder, &abort, jobs);
  // A guard after the grid: a write past it shows.
  f.values.assign(std::size_t(nx) * ny * nz + 1, -7.0f);
  const int size[3] = {nx, ny, nz};
  particlesAndHalfGridToFullGrid(particles, holder, size, f.values.data(), next, &abort, jobs);
  EXPECT_EQ(f.values.back(), -7.0f) << "nothing past the grid";
  f.values.pop_back();
  return f;
}

float at(const Fill& f, int nx, int ny, int x, int y, int z) { return f.values[std::size_t(x + nx * (y + ny * z))]; }

TEST(ParticlesToGrid, OneParticleOnASamplePointAndTwoVoxelsAway) {
  const Fill f = fill({4, 4, 4}, 10, 10, 10);
  EXPECT_EQ(at(f, 10, 10, 4, 4, 4), 1.0f);
  EXPECT_EQ(at(f, 10, 10, 5, 4, 4), 0.5f) << "one voxel: half a half cell";
  EXPECT_EQ(at(f, 10, 10, 6, 4, 4), 0.0f) << "two voxels: a whole half cell";
  EXPECT_EQ(at(f, 10, 10, 2, 4, 4), 0.0f);
  EXPECT_EQ(at(f, 10, 10, 9, 9, 9), 0.0f);
  for (float v : f.values) {
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 1.0f);
  }
}

TEST(ParticlesToGrid, SymmetricNeighboursFillTheirVoxel) {
  // Six particles around voxel (5, 5, 5), offsets summing to zero: g is 0.
  const Fill f = fill({5.5f, 5, 5, 4.5f, 5, 5, 5, 5.5f, 5, 5, 4.5f, 5, 5, 5, 5.5f, 5, 5, 4.5f}, 12, 12, 12);
  EXPECT_EQ(at(f, 12, 12, 5, 5, 5), 1.0f);
}

TEST(ParticlesToGrid, AFlatSheetGivesAHalfFilledSurface) {
  // A layer of particles at y = 5 over the whole x-z plane: voxels on the
  // layer fill, those two voxels above are empty, those between are
  // partly full; nothing leaves [0, 1].
  std::vector<float> p;
  for (int z = 0; z < 16; z++)
    for (int x = 0; x < 16; x++) p.insert(p.end(), {float(x) + 0.25f, 5.0f, float(z) + 0.25f});
  const Fill f = fill(p, 16, 16, 16);
  for (int z = 2; z < 14; z++)
    for (int x = 2; x < 14; x++) {
      EXPECT_GE(at(f, 16, 16, x, 5, z), 0.5f) << x << " " << z;
      EXPECT_EQ(at(f, 16, 16, x, 8, z), 0.0f) << x << " " << z;
    }
  for (float v : f.values) {
    ASSERT_GE(v, 0.0f);
    ASSERT_LE(v, 1.0f);
  }
}

TEST(ParticlesToGrid, DenseCellsFillWithoutLookingAtPositions) {
  // Eight particles in every half cell of a 4 x 4 x 4 grid (2 x 2 x 2
  // cells), all at the cells' far corners: the dense rule writes 1s.
  std::vector<float> p;
  for (int cz = 0; cz < 2; cz++)
    for (int cy = 0; cy < 2; cy++)
      for (int cx = 0; cx < 2; cx++)
        for (int k = 0; k < 6; k++) p.insert(p.end(), {2.0f * cx + 1.9f, 2.0f * cy + 1.9f, 2.0f * cz + 1.9f});
  const Fill f = fill(p, 4, 4, 4);
  for (float v : f.values) EXPECT_EQ(v, 1.0f);
  // Five a cell is not dense: the values come from the positions.
  p.resize(p.size() / 6 * 5);
  std::vector<float> five;
  for (int c = 0; c < 8; c++)
    for (int k = 0; k < 5; k++)
      five.insert(five.end(),
                  {float((c & 1) * 2) + 1.9f, float((c >> 1 & 1) * 2) + 1.9f, float((c >> 2 & 1) * 2) + 1.9f});
  const Fill g = fill(five, 4, 4, 4);
  EXPECT_LT(g.values[0], 1.0f);
}

TEST(ParticlesToGrid, OddSizesWriteOnlyVoxelsInside) {
  // The guard after the grid stays (fill checks it) and every voxel inside
  // is written, the last half cell's included.
  for (int n : {1, 5, 7}) {
    const Fill f = fill({2, 2, 2}, n, n, n);
    for (float v : f.values) EXPECT_GE(v, 0.0f) << n;
    if (n > 1) {
      EXPECT_EQ(at(f, n, n, 2, 2, 2), 1.0f) << n;
    }
  }
}

TEST(ParticlesToGrid, ParticlesOutsideOrWithoutAPositionAreLeftOut) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const Fill f =
      fill({4, 4, 4, nan, 1, 1, 1, inf, 1, -inf, 1, 1, 10, 4, 4, 40, 4, 4, -0.5f, 4, 4, 3e38f, 0, 0}, 10, 10, 10);
  EXPECT_EQ(f.dropped, 3) << "the three without a position";
  const Fill alone = fill({4, 4, 4}, 10, 10, 10);
  // The one at x = 10 lies past the grid's half cells (x / 2 = 5 of 5):
  // like those further out it adds nothing.
  EXPECT_EQ(f.values, alone.values);
}

// Cells that say which points lie in the ocean (a rule over the point) and
// which carry a flag (a rule over the cell), for the ocean adjustment.
struct OceanCell : BaseCell {
  bool (*inside)(const float*) = nullptr;
  bool flag = false;
  bool hasFlag() override { return flag; }
  bool containsPoint(const float* p) override { return inside && inside(p); }
};
struct OceanHolder : BaseCellHolder {
  std::vector<OceanCell> cells;
  OceanHolder(int x, int y, int z) : cells(std::size_t(x) * y * z) {
    nx = x;
    ny = y;
    nz = z;
  }
  BaseCell& cellAt(std::int64_t i) override { return cells[std::size_t(i)]; }
  BaseCell& cellAt(int x, int y, int z) override { return cells[std::size_t(x + nx * (y + ny * z))]; }
};

TEST(ParticlesToGrid, TheOceanAdjustmentRaisesContainedVoxelsToTheLevel) {
  constexpr int n = 4;
  auto at = [](int x, int y, int z) { return std::size_t(x + n * (y + n * z)); };
  // Away from the ocean every value is 0.2, the column x = 2 holds 0.8
  // where y is even and 0.3 where it is odd, and x = 0 holds 0.3.
  auto start = [&] {
    std::vector<float> v(n * n * n, 0.2f);
    for (int z = 0; z < n; z++)
      for (int y = 0; y < n; y++) {
        v[at(2, y, z)] = y % 2 ? 0.3f : 0.8f;
        v[at(0, y, z)] = 0.3f;
      }
    return v;
  };
  struct Case {
    const char* what;
    bool (*inside)(const float*);
    bool flagged;
    int upAxis;
    bool abort;
    // The value of (x, y, z) after the adjustment, from the value before.
    float (*expected)(int x, int y, int z, float before);
  } cases[] = {
      {"cells of the base class change nothing", nullptr, false, 2, false, [](int, int, int, float b) { return b; }},
      {"an ocean everywhere fills every voxel up to the level", [](const float*) { return true; }, false, 2, false,
       [](int, int, int z, float b) { return z <= 1 ? 1.0f : b; }},
      {"the level along x", [](const float*) { return true; }, false, 0, false,
       [](int x, int, int, float b) { return x <= 1 ? 1.0f : b; }},
      {"the level along y", [](const float*) { return true; }, false, 1, false,
       [](int, int y, int, float b) { return y <= 1 ? 1.0f : b; }},
      {"flagged cells are left as they are", [](const float*) { return true; }, true, 2, false,
       [](int, int, int, float b) { return b; }},
      {"an abort leaves the grid", [](const float*) { return true; }, false, 2, true,
       [](int, int, int, float b) { return b; }},
      // x < 2 is ocean: x = 1 meets the open side at +x, after -x, -y and
      // -z, and takes the level's fill h (1 at z = 0, 0.5 at z = 1) where
      // that neighbour holds more than 0.5; x = 0 is enclosed (the side
      // outside the grid left out).
      {"the first open neighbour decides", [](const float* p) { return p[0] < 2.0f; }, false, 2, false,
       [](int x, int y, int z, float b) {
         if (z > 1 || x > 1) return b;
         if (x == 0) return 1.0f;
         return y % 2 ? b : std::fmax(b, z == 0 ? 1.0f : 0.5f);
       }},
      // Only x = 1 is ocean: its first open neighbour is -x (0.3), so the
      // 0.8 at +x is never looked at.
      {"a later open neighbour is not looked at", [](const float* p) { return p[0] == 1.0f; }, false, 2, false,
       [](int, int, int, float b) { return b; }},
  };
  for (const Case& c : cases)
    for (int jobs : {1, 7}) {
      SCOPED_TRACE(std::string(c.what) + ", jobs " + std::to_string(jobs));
      OceanHolder holder(n / 2, n / 2, n / 2);
      for (OceanCell& cell : holder.cells) {
        cell.inside = c.inside;
        cell.flag = c.flagged;
      }
      const std::vector<float> before = start();
      std::vector<float> v = before;
      v.push_back(-7.0f);
      std::atomic<int> abort{c.abort ? 1 : 0};
      const int size[3] = {n, n, n};
      adjustGridForOcean(holder, size, v.data(), 1, c.upAxis, &abort, jobs);
      EXPECT_EQ(v.back(), -7.0f) << "nothing past the grid";
      for (int z = 0; z < n; z++)
        for (int y = 0; y < n; y++)
          for (int x = 0; x < n; x++)
            EXPECT_FLOAT_EQ(v[at(x, y, z)], c.expected(x, y, z, before[at(x, y, z)])) << x << "," << y << "," << z;
    }
}

TEST(ParticlesToGrid, TheOceanAdjustmentLeavesAGridItCannotCover) {
  OceanHolder holder(1, 1, 1);
  holder.cells[0].inside = [](const float*) { return true; };
  std::vector<float> v(27, 0.2f);
  const int size[3] = {3, 3, 3};
  adjustGridForOcean(holder, size, v.data(), 1, 2, nullptr);
  for (float f : v) EXPECT_EQ(f, 0.2f);
  const int fits[3] = {2, 2, 2};
  adjustGridForOcean(holder, fits, v.data(), 1, 3, nullptr);
  for (float f : v) EXPECT_EQ(f, 0.2f) << "no such up axis";
  // Level 0: z = 0 is at the level (h = 0.5) and enclosed, z = 1 above it.
  adjustGridForOcean(holder, fits, v.data(), 0, 2, nullptr);
  EXPECT_EQ(v[0], 1.0f);
  EXPECT_EQ(v[3], 1.0f);
  EXPECT_EQ(v[4], 0.2f);
  EXPECT_EQ(v[7], 0.2f);
}

TEST(ParticlesToGridThreads, OneJobAndManyGiveTheSameBytes) {
  GridCacheTest::ScopedPool pool;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(0.0f, 23.0f), h(0.0f, 9.0f);
  std::vector<float> p;
  for (int i = 0; i < 20000; i++) p.insert(p.end(), {u(rng), h(rng), u(rng)});
  const Fill one = fill(p, 24, 24, 24, 1);
  for (int jobs : {2, 8, -1}) {
    const Fill many = fill(p, 24, 24, 24, jobs);
    ASSERT_EQ(std::memcmp(one.values.data(), many.values.data(), one.values.size() * 4), 0) << jobs;
  }
  float full = 0;
  for (float v : one.values) full += v;
  EXPECT_GT(full, 24 * 24 * 8 * 0.5f) << "the liquid below y = 9 is filled";
}

TEST(ParticlesToGridThreads, TheBoundingPassCountsBadPositions) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  TorvinFrame::PGroup g;
  g.count = 7;
  const float p[21] = {1, 2, 3, -4, 0, 9, nan, 0, 0, inf, 0, 0, 50000, 50000, 0, 99999, 0, 0, 5, -1, 0};
  std::memcpy(g.allocChannel(TorvinFrame::kPrtPosition), p, sizeof p);
  for (bool pooled : {false, true}) {
    std::unique_ptr<GridCacheTest::ScopedPool> pool(pooled ? new GridCacheTest::ScopedPool : nullptr);
    MTComputeParticlesBbox pass;
    KUtils::Box box = KUtils::Box::empty();
    EXPECT_EQ(pass.compute(g, box), 3u) << "NaN, infinity and a sum of 100000";
    EXPECT_EQ(box.pmin.x, -4.0f);
    EXPECT_EQ(box.pmax.x, 99999.0f);
    EXPECT_EQ(box.pmin.y, -1.0f);
    EXPECT_EQ(box.pmax.z, 9.0f);
  }
}

}  // namespace
}  // namespace ParticlesToGrid
