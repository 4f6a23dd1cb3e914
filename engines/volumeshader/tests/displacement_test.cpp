// kalo-test: threads DisplacementThreads
// Displacement of a frame's grid: the surface analysis, the texture
// fields of mode 2, the bakes of maps 4 and 5 and the radial response.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>

#include "prepassfixture.h"
#include "volumeshader/spectrum.h"

namespace {

using KUtils::Vector;

// Lets a test choose which texture maps exist and what vector they give at a position. evalTexmap
// does not consult maps, so a direct call gets a value even for a map whose bit is clear.
class DisplacingShader : public PrepassTest::RecordingShader {
 public:
  std::function<Vector(int, const Vector&)> map = [](int, const Vector&) { return Vector(0, 0, 0); };
  unsigned maps = 0;  // bit k: texture map k exists
  void evalTexmap(float out[4], int index, const KUtils::Color&, const Vector& p) override {
    const Vector v = map(index, p);
    out[0] = v.x, out[1] = v.y, out[2] = v.z, out[3] = 1.0f;
  }
  bool hasTexture(int index) override { return (maps >> index) & 1u; }
};

struct Displaced {
  ShaderTest::Grid g;
  DisplacingShader s;
  explicit Displaced(int n) : g(n, n, n) {}
  void start() {
    // The tests fill their channels before this call and change the displacement settings after
    // it.
    g.attach(s);
    s.samplerKind = 1;
  }
  Vector position(int x, int y, int z) const {
    // x runs fastest, then y, then z; the cast makes the index 64 bits wide before the
    // multiplication. There is no bounds check, and the positions must already have been computed.
    return s.displacementPositions[x + g.n[0] * (y + (long long)g.n[1] * z)];
  }
};

// A ball of surface values above the level 1 inside radius r.
void ball(Displaced& d, float r, const Vector& c) {
  // The value is 1 on the sphere and changes by 1 per cell along the radius: for r = 6 it is 3 at
  // distance 4 and -1 at distance 8.
  d.g.fill(3, [r, c](int x, int y, int z) {
    const float dx = float(x) - c.x, dy = float(y) - c.y, dz = float(z) - c.z;
    return 1.0f + (r - std::sqrt(dx * dx + dy * dy + dz * dz));
  });
  d.g.fill(0, 1.0f);
  d.start();
  d.s.surfaceLevel = 1.0f;
  d.s.displacementMode = 1;
  d.s.displacementMultiplier = 1.0f;
}

TEST(Displacement, AnArgumentNeverAboveTheLevelLeavesTheGrid) {
  Displaced d(12);
  // The highest value is 11 * 0.1 = 1.1, well below the level 5 set further down.
  d.g.fill(3, [](int x, int, int) { return float(x) * 0.1f; });
  d.g.fill(0, 0.5f);
  d.start();
  d.s.surfaceLevel = 5.0f;
  d.s.displacementMode = 1;
  d.s.displacementMultiplier = 2.0f;
  // Maps 4, 5 and 6 all exist and give a non-zero vector, so an untouched grid can only be due to
  // the level.
  d.s.maps = (1u << 4) | (1u << 5) | (1u << 6);
  d.s.map = [](int, const Vector&) { return Vector(1, 1, 1); };
  const float* before[4];
  for (int k = 0; k < 4; k++) before[k] = d.s.channels[k];
  d.s.prepareDisplacement(false);
  for (int k = 0; k < 4; k++) EXPECT_EQ(d.s.channels[k], before[k]) << k;
  EXPECT_EQ(d.s.displacedChannels, nullptr);
  EXPECT_EQ(d.s.displacementPositions, nullptr);
  EXPECT_FALSE(d.s.mode(0, 5));
  // Pass 1 runs and finds nothing above the level; the work ends before pass 2.
  EXPECT_TRUE(d.s.saw("Calculating displacement (level 2), pass 1"));
  EXPECT_FALSE(d.s.saw("Calculating displacement (level 2), pass 2"));
  // No surface channel at all refuses too.
  d.s.channels[3] = nullptr;
  EXPECT_FALSE(d.s.computeDisplacement(6, true, false));
}

TEST(Displacement, TheSurfaceAnalysisPointsAwayFromTheSurfaceAndFindsIt) {
  Displaced d(24);
  const Vector c(11.5f, 12.0f, 11.75f);
  ball(d, 6.0f, c);
  // With map 6 alone the positions and directions are kept and mode (0, 5) is set. After a bake
  // through maps 4 and 5 that mode is clear, as MapsFourAndFiveChain checks.
  d.s.maps = 1u << 6;
  d.s.prepareDisplacement(false);
  ASSERT_TRUE(d.s.mode(0, 5));
  ASSERT_NE(d.s.displacementPositions, nullptr);
  for (int p = 1; p <= 4; p++)
    EXPECT_TRUE(d.s.saw("Calculating displacement (level 2), pass " + std::to_string(p))) << p;
  int checked = 0;
  for (int z = 2; z < 22; z++)
    for (int y = 2; y < 22; y++)
      for (int x = 2; x < 22; x++) {
        const Vector q = Vector(float(x), float(y), float(z)) - c;
        const float r = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
        // Only cells within one cell of the sphere are looked at. This shell, from radius 5 to 7,
        // lies wholly inside the loop's range.
        if (std::fabs(r - 6.0f) > 1.0f) continue;
        const Vector dir = d.s.displacementDirections[x + 24 * (y + 24 * z)];
        const float len = std::sqrt(dir.x * dir.x + dir.y * dir.y + dir.z * dir.z);
        ASSERT_NEAR(len, 1.0f, 1e-4f);
        // Towards lower surface values: out of the ball.
        EXPECT_GT((dir.x * q.x + dir.y * q.y + dir.z * q.z) / r, 0.95f) << x << " " << y << " " << z;
        const Vector pos = d.position(x, y, z) - c;
        const float pr = std::sqrt(pos.x * pos.x + pos.y * pos.y + pos.z * pos.z);
        // The weighted mean of the nearby surface, in the cell's direction
        // from the centre; the wide smoothing pulls it in off a curved
        // surface, never out beyond it.
        EXPECT_GT((pos.x * q.x + pos.y * q.y + pos.z * q.z) / (pr * r), 0.95f) << x << " " << y << " " << z;
        EXPECT_GT(pr, 3.5f);
        EXPECT_LT(pr, 6.5f);
        checked++;
      }
  // The shell holds roughly 4/3 * pi * (343 - 125) = 913 cells, so this guards against a loop that
  // skipped nearly all of them.
  EXPECT_GT(checked, 300);
}

TEST(Displacement, ModeTwoFillsUnreachedCellsFromTheNearestReachedOne) {
  struct Case {
    float shift;
    // Expected x of the position per cell x (y, z are the cell's own).
    std::vector<float> want;
  } cases[] = {
      {2.0f, {-2, -1, 0, 1, 2, 3, 4, 5}},
      {2.3f, {-2.3f, -1.3f, -0.3f, 0.7f, 1.7f, 2.7f, 3.7f, 4.7f}},
      {5.0f, {0, 1, 2, -2, -1, 0, 1, 2}},
  };
  // A shift of 2 makes cell x read from x - 2. Cells 0 and 1 receive nothing and borrow the offset
  // of cell 2, giving -2 and -1. With a shift of 5 the first reached cell is 5: cells 3 and 4
  // borrow its offset, while 0 to 2 are too far off and keep their own position.
  for (const Case& c : cases) {
    Displaced d(8);
    d.g.fill(3, 0.0f);
    d.start();
    d.s.displacementMode = 2;
    d.s.displacementMultiplier = 1.0f;
    const float shift = c.shift;
    d.s.map = [shift](int, const Vector&) { return Vector(shift, 0, 0); };
    // Called directly rather than through prepareDisplacement, so the field is built though no bit
    // of maps is set.
    d.s.displacementFromTexture(4);
    ASSERT_NE(d.s.displacementPositions, nullptr);
    for (int x = 0; x < 8; x++) {
      // y and z differ, so a mix-up of these axes would show in the two exact checks below.
      const Vector p = d.position(x, 3, 5);
      EXPECT_NEAR(p.x, c.want[size_t(x)], 1e-5f) << shift << " " << x;
      EXPECT_EQ(p.y, 3.0f);
      EXPECT_EQ(p.z, 5.0f);
    }
  }
}

TEST(Displacement, MapsFourAndFiveChain) {
  // Both modes must give the same answer here because the shift is uniform.
  for (int mode : {2, 3}) {
    Displaced d(10);
    d.g.fill(0, [](int x, int, int) { return float(x); });
    d.g.fill(3, 0.0f);
    d.start();
    d.s.displacementMode = mode;
    d.s.displacementMultiplier = 1.0f;
    d.s.maps = (1u << 4) | (1u << 5);
    // The two shifts add up to 1 + 1.5 = 2.5 cells; if one bake replaced the other, the values
    // would be x - 1.5 or x - 1.
    d.s.map = [](int i, const Vector&) { return i == 4 ? Vector(1, 0, 0) : i == 5 ? Vector(1.5f, 0, 0) : Vector(); };
    d.s.prepareDisplacement(false);
    ASSERT_NE(d.s.displacedChannels, nullptr);
    // Channel 0 now reads from the shader's baked block instead of the grid that was attached.
    EXPECT_EQ(d.s.channels[0], d.s.displacedChannels);
    EXPECT_FALSE(d.s.mode(0, 5));
    // Starts at 3, which samples x = 0.5; cell 2 would sample -0.5, outside the grid, where the
    // ramp no longer holds.
    for (int x = 3; x < 10; x++)
      EXPECT_NEAR(d.s.channels[0][x + 10 * (4 + 10 * 4)], float(x) - 2.5f, 1e-5f) << mode << " " << x;
  }
}

TEST(Displacement, ModeZeroBakesAlongTheSurfacesBackwardDifferences) {
  Displaced d(10);
  d.g.fill(0, [](int x, int, int) { return float(x); });
  // The slope is 2 per cell, not 1, so a direction left unnormalised would double the shift.
  d.g.fill(3, [](int x, int, int) { return 2.0f * float(x); });
  d.start();
  d.s.displacementMode = 0;
  d.s.displacementMultiplier = 1.5f;
  d.s.maps = 1u << 4;
  d.s.map = [](int, const Vector&) { return Vector(0.5f, 1.0f, 1.5f); };  // mean 1
  d.s.prepareDisplacement(false);
  ASSERT_NE(d.s.displacedChannels, nullptr);
  // g = (s(x - 1) - s(x), 0, 0) normalised to (-1, 0, 0): p = x + 1.5; on
  // the low border g is 0 and the cell keeps its value.
  EXPECT_EQ(d.s.channels[0][0 + 10 * (4 + 10 * 4)], 0.0f);
  // Stops at 7, which samples x = 8.5; cell 8 would sample 9.5, past the last cell at 9.
  for (int x = 1; x < 8; x++) EXPECT_NEAR(d.s.channels[0][x + 10 * (4 + 10 * 4)], float(x) + 1.5f, 1e-5f) << x;
  // The surface plane is baked from the same positions.
  EXPECT_NEAR(d.s.channels[3][3 + 10 * (4 + 10 * 4)], 2.0f * 4.5f, 1e-5f);
}

TEST(Displacement, TheRadialResponseHoldsItsRowsAndCutsOffBeyondTheTable) {
  const float* t = CosSpectrum<3>::radialResponse();
  const struct {
    int i;
    float v;
  } rows[] = {{0, 1.0f},          {16, 0.950496f},    {32, 0.842418f},      {48, 0.706539f},
              {64, 0.563111f},    {96, 0.305376f},    {128, 0.127709f},     {160, 0.0345702f},
              {192, 0.00184315f}, {224, -0.0017252f}, {240, -0.000573712f}, {255, -4.55916e-06f},
              {256, 0.0f}};
  // Exact comparison: these entries are fixed numbers, and a recomputed table that differs in the
  // last bit fails.
  for (const auto& r : rows) EXPECT_EQ(t[r.i], r.v) << r.i;
  // The falling run is checked only below 192, since the table later dips under 0 and climbs back,
  // from -0.0017 at 224 to 0 at 256.
  for (int i = 1; i < 192; i++) EXPECT_LT(t[i], t[i - 1]) << i;
  CosSpectrum<3> s;
  const int n[3] = {16, 16, 16};
  s.load(nullptr, n, 1);
  // With all coefficients at 1, what radialFalloff leaves in each is the factor it applied.
  for (int f = 0; f < s.total; f++) s.set(f, 1.0f);
  s.radialFalloff();
  EXPECT_EQ(s.get(0), 1.0f);
  // (8, 0, 0): r = 0.25 * 512 = 128 exactly.
  EXPECT_FLOAT_EQ(s.get(8), 0.127709f);
  // (15, 15, 15): r = 0.469 * sqrt 3 * 512 > 256.
  EXPECT_EQ(s.get(15 + 16 * 15 + 256 * 15), 0.0f);
}

TEST(DisplacementThreads, TwoGridsDisplaceAtOnceAsTheyWouldAlone) {
  // The pool is created first and so serves the lone runs as well as the two simultaneous ones.
  PrepassTest::Pool pool;
  const auto run = [](Displaced& d, float r) {
    ball(d, r, Vector(9.5f, 10.0f, 9.0f));
    d.s.maps = 1u << 6;
    d.s.prepareDisplacement(false);
  };
  // Different radii give the two grids different results, so working storage shared between them
  // would show up as a mismatch with the lone runs.
  Displaced aloneA(20), aloneB(20), a(20), b(20);
  run(aloneA, 5.0f);
  run(aloneB, 7.0f);
  std::thread ta([&] { run(a, 5.0f); });
  std::thread tb([&] { run(b, 7.0f); });
  ta.join();
  tb.join();
  // Covers all 20 * 20 * 20 cells, after both threads have joined. Equality is exact, so the
  // result must not depend on how the jobs were scheduled.
  for (long long i = 0; i < 8000; i++) {
    for (int k = 0; k < 3; k++) {
      ASSERT_EQ(a.s.displacementPositions[i][k], aloneA.s.displacementPositions[i][k]) << i;
      ASSERT_EQ(b.s.displacementDirections[i][k], aloneB.s.displacementDirections[i][k]) << i;
    }
  }
}

}  // namespace
