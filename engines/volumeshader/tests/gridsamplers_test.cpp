// The grid kernels of every family and wrap variant against weights worked
// out by hand per axis: exact voxels, the quadratic B-spline's 1/8, 3/4,
// 1/8, periodic wrapped axes, the clamped end zones, the density-weighted
// trilinear mask and the nearest kernel's clamping.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "volumeshader/gridsamplers.h"

namespace {

using Weights = std::vector<std::pair<int, float>>;

// Holds uniform random values in slots 0, 2 and 5 and leaves the other thirteen table entries
// null, so a test can ask for absent channels too. The table points into the ch vectors: their
// contents may be rewritten in place, as the density mask test does, but resizing one would leave
// its pointer dangling.
struct RandomGrid {
  int n[3];
  std::vector<float> ch[16];
  const float* table[16] = {};
  RandomGrid(int nx, int ny, int nz, unsigned seed, int components = 1) : n{nx, ny, nz} {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int s : {0, 2, 5}) {
      ch[s].resize(size_t(nx) * ny * nz * components);
      for (float& v : ch[s]) v = u(rng);
      table[s] = ch[s].data();
    }
  }
  float at(int s, int x, int y, int z, int components = 1, int e = 0) const {
    // x runs fastest, then y, then z, with the components of a voxel side by side. In a 4 x 4 x 4
    // grid voxel (2, 1, 3) is 2 + 4 * (1 + 4 * 3) = 54. The long long cast widens the product
    // before it can overflow an int.
    return ch[s][size_t(x + n[0] * (y + (long long)n[1] * z)) * components + e];
  }
  // The tensor product of per-axis weights.
  double expect(int s, const Weights& wx, const Weights& wy, const Weights& wz, int components = 1, int e = 0) const {
    // Summed in double, so that the rounding of the reference stays far below the 2e-6 the tests
    // allow the float kernels.
    double sum = 0;
    for (auto [z, c] : wz)
      for (auto [y, b] : wy)
        for (auto [x, a] : wx) sum += double(a) * b * c * at(s, x, y, z, components, e);
    return sum;
  }
};

// The order is part of the table layout: entry() multiplies the enumerator by 8 to find the
// family's block of kernels.
enum Family { kNearest, kLinear, kQuadratic };

// One point along one axis of size n and what each family weighs there.
struct Probe {
  const char* name;
  float (*coordinate)(int n);
  // The weights depend on the family, on whether the axis wraps and on its size, since the end
  // voxels sit at n - 1. Voxels that are not listed count as weight zero.
  Weights (*weights)(Family f, bool wrapped, int n);
};

// The first row must stay the one at coordinate 2.0: the axis test uses probes[0] for the weights
// of the two axes it holds still. The rows also need at least five voxels, because a wrapped n + 3
// reads voxel 4.
const Probe probes[] = {
    {"interior voxel", [](int) { return 2.0f; },
     [](Family f, bool, int) {
       return f == kQuadratic ? Weights{{1, 0.125f}, {2, 0.75f}, {3, 0.125f}} : Weights{{2, 1.0f}};
     }},
    {"between voxels", [](int) { return 2.5f; },
     [](Family f, bool, int) {
       // Halfway between voxels the nearest kernel rounds up to 3. The spline's third weight is
       // 0.5 * 0 * 0 there, so the quadratic gives the same two halves as the linear kernel.
       return f == kNearest ? Weights{{3, 1.0f}} : Weights{{2, 0.5f}, {3, 0.5f}};
     }},
    {"half a voxel past the end", [](int n) { return float(n) - 0.5f; },
     [](Family f, bool wrapped, int n) {
       // On a wrapped axis n - 0.5 lies halfway between voxel n - 1 and voxel n, which is voxel 0
       // again. The nearest kernel stays on the last voxel even when the axis wraps.
       return f == kNearest || !wrapped ? Weights{{n - 1, 1.0f}} : Weights{{n - 1, 0.5f}, {0, 0.5f}};
     }},
    {"half a voxel before the start", [](int) { return -0.5f; },
     [](Family f, bool wrapped, int n) {
       return f == kNearest || !wrapped ? Weights{{0, 1.0f}} : Weights{{n - 1, 0.5f}, {0, 0.5f}};
     }},
    {"three voxels beyond the end", [](int n) { return float(n) + 3.0f; },
     [](Family f, bool wrapped, int n) {
       if (f == kNearest || !wrapped) return Weights{{n - 1, 1.0f}};
       // n + 3 is the same point as 3 on a periodic axis, so the linear kernel reads that voxel
       // exactly and the spline spreads over 2, 3 and 4.
       return f == kLinear ? Weights{{3, 1.0f}} : Weights{{2, 0.125f}, {3, 0.75f}, {4, 0.125f}};
     }},
    {"lower end zone", [](int) { return 0.25f; },
     [](Family f, bool wrapped, int n) {
       if (f == kNearest) return Weights{{0, 1.0f}};
       // The spline at 0.25 from voxel 0: 0.5 * 0.25^2 = 0.03125 below, 0.75 - 0.25^2 = 0.6875 at
       // it and 0.5 * 0.75^2 = 0.28125 above. The lower node is voxel -1, hence n - 1. Without
       // wrapping there is no such voxel, and the quadratic falls back to the linear weights 0.75
       // and 0.25.
       if (f == kQuadratic && wrapped) return Weights{{n - 1, 0.03125f}, {0, 0.6875f}, {1, 0.28125f}};
       return Weights{{0, 0.75f}, {1, 0.25f}};
     }},
    {"where the lower zone meets the spline", [](int) { return 0.5f; },
     [](Family f, bool, int) {
       // At 0.5 the linear end zone and the spline both give two halves, so the value has no jump
       // where one takes over from the other.
       return f == kNearest ? Weights{{1, 1.0f}} : Weights{{0, 0.5f}, {1, 0.5f}};
     }},
    {"upper end zone", [](int n) { return float(n) - 1.25f; },
     [](Family f, bool wrapped, int n) {
       if (f == kNearest) return Weights{{n - 1, 1.0f}};
       if (f == kQuadratic && wrapped) return Weights{{n - 2, 0.28125f}, {n - 1, 0.6875f}, {0, 0.03125f}};
       return Weights{{n - 2, 0.25f}, {n - 1, 0.75f}};
     }},
    {"where the upper zone meets the spline", [](int n) { return float(n) - 1.5f; },
     [](Family f, bool, int n) {
       // For n = 5 this is 3.5, which the nearest kernel rounds up to voxel 4, the last one.
       return f == kNearest ? Weights{{n - 1, 1.0f}} : Weights{{n - 2, 0.5f}, {n - 1, 0.5f}};
     }},
};

GridChannelSampler entry(Family f, int wrap) {
  GridChannelSampler table[24];
  fillGridSamplers(table);
  // Eight wrap variants per family, with bit a of wrap standing for axis a: the quadratic kernel
  // wrapped in x and z is 2 * 8 + 5 = 21.
  return table[int(f) * 8 + wrap];
}

const char* familyName(Family f) { return f == kNearest ? "nearest" : f == kLinear ? "linear" : "quadratic"; }

TEST(GridSamplers, EveryFamilyAndWrapVariantWeighsEachAxisAsWorkedOut) {
  // Three different sizes, so that a kernel mixing up two axes or their strides reads a wrong
  // voxel.
  const RandomGrid g(5, 6, 7, 11);
  for (Family f : {kNearest, kLinear, kQuadratic})
    for (int wrap = 0; wrap < 8; wrap++) {
      const GridChannelSampler fn = entry(f, wrap);
      for (int axis = 0; axis < 3; axis++)
        for (const Probe& p : probes) {
          float pos[3] = {2.0f, 2.0f, 2.0f};
          Weights w[3];
          // All three axes first get the weights of position 2.0; the probed axis is then
          // overwritten together with its coordinate.
          for (int a = 0; a < 3; a++) w[a] = probes[0].weights(f, (wrap >> a) & 1, g.n[a]);
          pos[axis] = p.coordinate(g.n[axis]);
          w[axis] = p.weights(f, (wrap >> axis) & 1, g.n[axis]);
          float out[16];
          // The grid's values lie between 0 and 1, so a slot the kernel failed to write would show
          // up as -7.
          for (float& v : out) v = -7.0f;
          // Mask 0x25 has bits 0, 2 and 5 set, the three slots that hold data.
          fn(g.table, g.n[0], g.n[1], g.n[2], pos, out, 0x25u, 0, 2);
          for (int s : {0, 2, 5})
            EXPECT_NEAR(out[s], g.expect(s, w[0], w[1], w[2]), 2e-6)
                << familyName(f) << " wrap " << wrap << " axis " << axis << ": " << p.name << " slot " << s;
        }
    }
}

TEST(GridSamplers, WrappedAxesArePeriodicAndClampedOnesHoldTheirEnds) {
  const RandomGrid g(5, 6, 7, 12);
  for (Family f : {kLinear, kQuadratic})
    for (int wrap = 1; wrap < 8; wrap++) {
      // The nearest family is left out of this test because it clamps on wrapped axes too, and
      // wrap 0 because nothing would be shifted.
      const GridChannelSampler fn = entry(f, wrap);
      for (float c : {0.3f, 2.7f, -1.2f, 4.9f}) {
        const float base[3] = {c, c + 0.4f, c - 0.3f};
        float shifted[3];
        // Adds one full period on the wrapped axes and leaves the clamped ones where they are, so
        // both calls must read the same point. The tolerance is wider here, since adding n rounds
        // the fraction a little.
        for (int a = 0; a < 3; a++) shifted[a] = base[a] + ((wrap >> a) & 1 ? float(g.n[a]) : 0.0f);
        float u[16] = {}, v[16] = {};
        fn(g.table, g.n[0], g.n[1], g.n[2], base, u, 0x1u, 0, 2);
        fn(g.table, g.n[0], g.n[1], g.n[2], shifted, v, 0x1u, 0, 2);
        EXPECT_NEAR(u[0], v[0], 1e-5) << familyName(f) << " wrap " << wrap << " at " << c;
      }
    }
}

TEST(GridSamplers, TheNearestKernelCopiesRawWordsAndClampsOnWrappedAxes) {
  RandomGrid g(3, 4, 5, 13);
  const std::uint32_t pattern = 0x7fc01234u;  // a NaN payload a float copy could lose
  // Voxel (2, 3, 4) is the last of the 3 x 4 x 5 grid, number 59 of 60 counted from 0. Copying the
  // bytes keeps the pattern out of float arithmetic.
  std::memcpy(&g.ch[2][size_t(2 + 3 * (3 + 4 * 4))], &pattern, 4);
  for (int wrap = 0; wrap < 8; wrap++) {
    // Beyond the end on all three axes. Clamping finds the patterned voxel (2, 3, 4); taking the
    // position modulo the size would read (1, 1, 1) instead.
    const float pos[3] = {7.0f, 9.0f, 11.0f};
    float out[16] = {};
    // Slot 2 is requested through the weighted mask alone, so this also checks that the nearest
    // kernel serves that mask.
    entry(kNearest, wrap)(g.table, 3, 4, 5, pos, out, 0, 0x4u, 2);
    std::uint32_t got;
    std::memcpy(&got, &out[2], 4);
    // Compared as integers, because a NaN is unequal even to itself.
    EXPECT_EQ(got, pattern) << "wrap " << wrap;
  }
}

TEST(GridSamplers, QuadraticOnAxesOfOneOrTwoVoxelsUsesVoxelZeroOnly) {
  // A clamped axis of fewer than three voxels is not interpolated: only
  // its voxel 0 counts, wherever the point lies along it (and however far
  // beyond the grid), while the other axes interpolate as ever.
  const Weights wz{{1, 0.125f}, {2, 0.75f}, {3, 0.125f}};
  struct Case {
    const char* what;
    int nx, ny;
    float x, y;
  } cases[] = {
      {"two by one, inside", 2, 1, 0.25f, 0.8f},
      {"two by one, on voxel 1", 2, 1, 1.0f, 0.0f},
      {"two by one, beyond both ends", 2, 1, 3.0f, -2.0f},
      {"one by two, inside", 1, 2, -0.4f, 0.75f},
      {"two by two, between the voxels", 2, 2, 0.5f, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RandomGrid g(c.nx, c.ny, 5, 14);
    const float pos[3] = {c.x, c.y, 2.0f};
    float out[16] = {};
    entry(kQuadratic, 0)(g.table, c.nx, c.ny, 5, pos, out, 0x1u, 0, 2);
    EXPECT_NEAR(out[0], g.expect(0, {{0, 1.0f}}, {{0, 1.0f}}, wz), 2e-6);
  }
  // A wrapped axis of two voxels still interpolates (nodes taken modulo 2).
  const RandomGrid g(2, 1, 5, 14);
  // At 0.25 the spline's nodes -1, 0 and 1 become voxels 1, 0 and 1: voxel 0 weighs 0.6875 and
  // voxel 1 gets 0.03125 + 0.28125 = 0.3125. The clamped kernel reads voxel 0 alone, so the
  // results differ.
  const float pos[3] = {0.25f, 0.0f, 2.0f};
  float clamped[16] = {}, wrapped[16] = {};
  entry(kQuadratic, 0)(g.table, 2, 1, 5, pos, clamped, 0x1u, 0, 2);
  entry(kQuadratic, 1)(g.table, 2, 1, 5, pos, wrapped, 0x1u, 0, 2);
  EXPECT_NE(clamped[0], wrapped[0]);
}

TEST(GridSamplers, TheTrilinearWeightedMaskAveragesByDensity) {
  RandomGrid g(4, 4, 4, 15);
  // Inside the cell from (1, 1, 2) to (2, 2, 3), away from the borders, so the eight wrap variants
  // must agree.
  const float pos[3] = {1.5f, 1.25f, 2.75f};
  struct Case {
    const char* name;
    unsigned plain, weighted;
    bool densityAtOneCorner;  // else zero everywhere
    bool densityPresent;
    // With density at a single corner the weighted average is that corner's value, whatever its
    // trilinear weight: 0 here stands for voxel (2, 1, 3), not for voxel 0. Without density in the
    // whole cell the result is 0.
    int expectCorner;  // -1: plain interpolation; -2: 0.0
  } cases[] = {
      {"density at one corner", 0x4u, 0x21u, true, true, 0},
      {"no density at any corner", 0x4u, 0x21u, false, true, -2},
      {"density not asked for", 0x0u, 0x21u, true, true, -1},
      {"density channel absent", 0x4u, 0x21u, true, false, -1},
      {"a channel in both masks", 0x25u, 0x21u, true, true, 0},
  };
  for (const Case& c : cases)
    for (int wrap = 0; wrap < 8; wrap++) {
      // Filling in place keeps the pointer in the table valid and clears what the previous case
      // wrote.
      std::fill(g.ch[2].begin(), g.ch[2].end(), 0.0f);
      // The corner (2, 1, 3) of the point's cell.
      if (c.densityAtOneCorner) g.ch[2][size_t(2 + 4 * (1 + 4 * 3))] = 0.5f;
      g.table[2] = c.densityPresent ? g.ch[2].data() : nullptr;
      float out[16];
      // The 9 makes sure that an expected 0.0 was written by the kernel and not simply left there.
      for (float& v : out) v = 9.0f;
      entry(kLinear, wrap)(g.table, 4, 4, 4, pos, out, c.plain, c.weighted, 2);
      for (int s : {0, 5}) {
        double want;
        if (c.expectCorner == -2)
          want = 0.0;
        else if (c.expectCorner == 0)
          want = g.at(s, 2, 1, 3);
        else
          want = g.expect(s, {{1, 0.5f}, {2, 0.5f}}, {{1, 0.75f}, {2, 0.25f}}, {{2, 0.25f}, {3, 0.75f}});
        EXPECT_NEAR(out[s], want, 2e-6) << c.name << " wrap " << wrap << " slot " << s;
      }
    }
  // The quadratic and nearest kernels read the weighted mask as plain.
  g.table[2] = g.ch[2].data();
  float out[16] = {};
  // The density still sits at one corner from the last case, so averaging by it would change the
  // result. Equality is exact because both calls must do the same arithmetic.
  entry(kQuadratic, 0)(g.table, 4, 4, 4, pos, out, 0x4u, 0x1u, 2);
  float plain[16] = {};
  entry(kQuadratic, 0)(g.table, 4, 4, 4, pos, plain, 0x1u, 0, 2);
  EXPECT_EQ(out[0], plain[0]);
}

TEST(GridSamplers, SlotsNotAskedForOrAbsentKeepTheirContent) {
  const RandomGrid g(4, 5, 6, 16);
  GridChannelSampler table[24];
  fillGridSamplers(table);
  const float pos[3] = {1.3f, 2.2f, 3.1f};
  for (int e = 0; e < 24; e++) {
    float out[16];
    for (float& v : out) v = -3.0f;
    // Slots 0 and 5 asked for and present, 1 and 9 asked for and absent.
    table[e](g.table, 4, 5, 6, pos, out, 0x203u, 0x20u, 2);
    // Slot 2 is present but not asked for, so it must keep its content as well.
    for (int s = 0; s < 16; s++) {
      if (s == 0 || s == 5)
        EXPECT_NE(out[s], -3.0f) << "entry " << e << " slot " << s;
      else
        EXPECT_EQ(out[s], -3.0f) << "entry " << e << " slot " << s;
    }
  }
}

TEST(VectorSamplers, EachVariantInterpolatesAllThreeComponents) {
  // Three interleaved components per voxel; slot 5 of the output therefore starts at element 5 * 3
  // = 15.
  const RandomGrid g(5, 6, 7, 17, 3);
  struct Case {
    const char* name;
    float pos[3];
    Weights w[3];  // clamped
    // Wrapped rows follow from the position modulo the size: -2 on five voxels is 3, 9 on six is
    // 3, and 7.5 on seven is 0.5, halfway between voxels 0 and 1.
    Weights wrapped[3];
  } cases[] = {
      {"cell centre", {2, 3, 4}, {{{2, 1}}, {{3, 1}}, {{4, 1}}}, {{{2, 1}}, {{3, 1}}, {{4, 1}}}},
      {"beyond the ends", {-2, 9, 7.5f}, {{{0, 1}}, {{5, 1}}, {{6, 1}}}, {{{3, 1}}, {{3, 1}}, {{0, 0.5f}, {1, 0.5f}}}},
      {"half a cell past the end",
       {4.5f, 5.5f, 6.5f},
       {{{4, 1}}, {{5, 1}}, {{6, 1}}},
       {{{4, 0.5f}, {0, 0.5f}}, {{5, 0.5f}, {0, 0.5f}}, {{6, 0.5f}, {0, 0.5f}}}},
      {"inside a cell",
       {1.25f, 2.5f, 3.75f},
       {{{1, 0.75f}, {2, 0.25f}}, {{2, 0.5f}, {3, 0.5f}}, {{3, 0.25f}, {4, 0.75f}}},
       {{{1, 0.75f}, {2, 0.25f}}, {{2, 0.5f}, {3, 0.5f}}, {{3, 0.25f}, {4, 0.75f}}}},
  };
  for (const Case& c : cases)
    for (int wrap = 0; wrap < 8; wrap++)
      for (bool throughB : {false, true}) {
        Weights w[3];
        for (int a = 0; a < 3; a++) w[a] = (wrap >> a) & 1 ? c.wrapped[a] : c.w[a];
        float out[48];
        for (float& v : out) v = -5.0f;
        // The slot is requested through one mask or the other and must give the same result, since
        // no density channel is named here.
        vectorSamplers[wrap](g.table, 5, 6, 7, c.pos, out, throughB ? 0 : 0x20u, throughB ? 0x20u : 0, -1);
        for (int e = 0; e < 3; e++)
          EXPECT_NEAR(out[15 + e], g.expect(5, w[0], w[1], w[2], 3, e), 2e-6)
              << c.name << " wrap " << wrap << " component " << e << (throughB ? " (mask B)" : "");
        EXPECT_EQ(out[0], -5.0f) << "slot 0 was not asked for";
      }
}

}  // namespace

namespace {

// The shader reads its self-illumination map through the vector kernel of
// its wrap mask, and nothing outside the map's cells.
TEST(VectorSamplers, TheSelfIlluminationMapIsReadThroughTheWrapMasksKernel) {
  VolumeShader s;
  const int n[3] = {4, 3, 2};
  ASSERT_TRUE(s.selfIllumMap.setCount(24, nullptr, true));
  // Red is the cell's index and so tells which cells were read, green must stay twice the red, and
  // the constant blue shows that the weights add up to 1.
  for (int i = 0; i < 24; i++) s.selfIllumMap[(unsigned long long)i] = KUtils::Color(float(i), 2.0f * i, 1.0f);
  for (int a = 0; a < 3; a++) s.selfIllumMapSize[a] = n[a];
  s.selfIllumMapCellSize = 2.0f;
  struct Case {
    const char* name;
    unsigned wrap;
    KUtils::Vector p;
    // With cells of size 2, the point (2, 4, 2) is cell (1, 2, 1), index 21. An x of 7 is cell
    // coordinate 3.5: clamped it reads cell 3, wrapped the mean of cells 3 and 0, which is 1.5. An
    // x of 8.5 lies past the map and gives 0 even when x wraps.
    float red;
  } cases[] = {
      {"a cell centre", 0, {2.0f, 4.0f, 2.0f}, 1 + 4 * (2 + 3 * 1)},
      {"half a cell past the end, clamped", 0, {7.0f, 0.0f, 0.0f}, 3},
      {"half a cell past the end, x wrapped", 1u << 10, {7.0f, 0.0f, 0.0f}, 1.5f},
      {"beyond the map", 1u << 10, {8.5f, 0.0f, 0.0f}, 0},
      {"before the map", 0, {-2.5f, 0.0f, 0.0f}, 0},
  };
  for (const Case& c : cases) {
    s.wrapBits = c.wrap;
    const KUtils::Color got = s.selfIllumAt(c.p);
    EXPECT_NEAR(got.r, c.red, 1e-5) << c.name;
    EXPECT_NEAR(got.g, 2 * c.red, 1e-5) << c.name;
    // A red of 0 marks the rows outside the map, where blue is 0 too; a new row reading cell 0
    // alone would need another marker.
    EXPECT_NEAR(got.b, c.red == 0 ? 0.0f : 1.0f, 1e-5) << c.name;
  }
}

}  // namespace
