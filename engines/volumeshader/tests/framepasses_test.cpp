// kalo-test: threads MotionBlurPass EmptyCellsPass
// The frame passes that prepare the march: the motion-blur velocity map
// and its sample move, and the empty-cell bits of a large grid.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "prepassfixture.h"
#include "volumeshader/transportjobs.h"

namespace {

using PrepassTest::Pool;
using PrepassTest::Progress;
using PrepassTest::RecordingShader;

// A shader whose host velocity is a field of the grid position.
class MovingShader : public RecordingShader {
 public:
  std::function<KUtils::Vector(const KUtils::Vector&)> field = [](const KUtils::Vector&) {
    return KUtils::Vector(0, 0, 0);
  };
  void velocityAt(KUtils::Vector& out, const KUtils::Vector& p) override { out = field(p); }
};

struct Moving {
  ShaderTest::Grid g;
  MovingShader s;
  Moving(int nx, int ny, int nz) : g(nx, ny, nz) {
    g.fill(2, 1.0f);
    ShaderTest::smokeShader(s, -1.0f);
    g.attach(s);
    s.setMode(1, 5, true);  // motion blur
  }
  // A uniform motion of `cells` grid cells over the shutter.
  void uniform(const KUtils::Vector& cells) {
    const float perFrame = 1.0f / s.frameTime;
    s.field = [cells, perFrame](const KUtils::Vector&) { return cells * perFrame; };
  }
  // The map at grid cell (x, y, z); the map reaches velPad beyond the grid.
  const KUtils::Vector& at(int x, int y, int z) const {
    const long long mx = s.velMapSize(0), my = s.velMapSize(1);
    return s.velPaths[(unsigned long long)((x + s.velPad[0]) + mx * ((y + s.velPad[1]) + my * (z + s.velPad[2])))];
  }
};

// The splat's times over the shutter [t0, t1] for a speed of g cells.
std::vector<float> splatTimes(float t0, float t1, float g) {
  std::vector<float> out;
  const float h = std::fmin(1.0f / g, (t1 - 1e-6f) - t0);
  for (float t = t0; t <= t1; t += h) out.push_back(t);
  return out;
}

TEST(MotionBlurPass, AUniformMotionGivesItsMeanPathInTheInterior) {
  Pool pool;
  for (float duration : {1.0f, 0.5f}) {
    Moving m(24, 12, 12);
    m.uniform(KUtils::Vector(2, 0, 0));
    m.s.motionBlurDuration = duration;
    ASSERT_EQ(m.s.calcMotionBlur(), 0);
    // The map reaches the longest path (2 cells at the shutter's end), and
    // one cell more, beyond the grid along x only.
    const int pad = int(std::ceil(2.0f * m.s.remapShutterTime(1))) + 1;
    EXPECT_EQ(m.s.velPad[0], pad) << duration;
    EXPECT_EQ(m.s.velPad[1], 0);
    EXPECT_EQ(m.s.velPad[2], 0);
    ASSERT_EQ(m.s.velPaths.count, (24ull + 2 * pad) * 12 * 12);
    const std::vector<float> times = splatTimes(m.s.remapShutterTime(0), m.s.remapShutterTime(1), 2.0f);
    float mean = 0;
    for (float t : times) mean += t;
    mean /= float(times.size());
    // Away from the borders by the path and the 7-tap smoothing.
    for (int z = 3; z < 9; z++)
      for (int y = 3; y < 9; y++)
        for (int x = 3 + 2; x < 24 - 3; x++) {
          const KUtils::Vector& v = m.at(x, y, z);
          ASSERT_NEAR(v.x, -2.0f * mean, 1e-5f) << duration << " " << x;
          ASSERT_NEAR(v.y, 0.0f, 1e-6f);
          ASSERT_NEAR(v.z, 0.0f, 1e-6f);
        }
    // The move reads the map: back along the motion for the sample's time,
    // as the host velocity's fallback moves it.
    KUtils::Vector p(10.25f, 6.5f, 5.75f);
    m.s.motionBlurMove(p, 0.5f);
    EXPECT_NEAR(p.x, 10.25f - 0.5f * 2.0f * mean, 1e-5f);
    EXPECT_EQ(p.y, 6.5f);
    EXPECT_EQ(p.z, 5.75f);
  }
}

// The map before smoothing along x of a motion of 4 cells over the shutter
// [0.25, 0.75] (steps of 1, 2 and 3 cells), from `pad` cells before the
// grid to `pad` cells after it: a cell gets the mean of the steps back to
// the cells of the grid the smoke came from, the grid's first cell none.
std::vector<float> unsmoothedRow(int nx, int pad) {
  std::vector<float> row(size_t(nx + 2 * pad), 0.0f);
  for (int x = -pad; x < nx + pad; x++) {
    float sum = 0;
    int n = 0;
    for (int d = 1; d <= 3; d++)
      if (x - d >= 0 && x - d < nx) sum -= float(d), n++;
    row[size_t(x + pad)] = n ? sum / float(n) : 0.0f;
  }
  return row;
}

TEST(MotionBlurPass, AnUnreachedCellIsStillAndSmoothingBelowOneIsTheThreeTapKernel) {
  Pool pool;
  const int nx = 12;
  // The longest path is 3 cells (4 x 0.75): the map reaches 4 beyond.
  const int pad = 4;
  const std::vector<float> row = unsmoothedRow(nx, pad);
  ASSERT_EQ(row[size_t(pad)], 0.0f);
  ASSERT_NE(row[size_t(pad + nx)], 0.0f) << "smoke leaving the grid lands beyond it";
  for (int smoothing : {1, 0, -2, 2}) {
    Moving m(nx, 8, 8);
    m.uniform(KUtils::Vector(4, 0, 0));
    m.s.motionBlurDuration = 0.5f;
    m.s.motionBlurSmoothing = smoothing;
    ASSERT_EQ(m.s.calcMotionBlur(), 0) << smoothing;
    ASSERT_EQ(m.s.velPad[0], pad);
    std::vector<float> kernel(5);
    const int r = smoothing < 1 ? 1 : smoothing;
    velocityBlurKernel(r, kernel.data());
    if (r == 1) {
      EXPECT_FLOAT_EQ(kernel[0], 1.0f / 3);
      EXPECT_FLOAT_EQ(kernel[1], 1.0f / 3);
      EXPECT_FLOAT_EQ(kernel[2], 1.0f / 3);
    }
    for (int x = -pad; x < nx + pad; x++) {
      float want = 0;
      for (int j = -r; j <= r; j++)
        if (x + j >= -pad && x + j < nx + pad) want += kernel[size_t(j + r)] * row[size_t(x + j + pad)];
      // Rows inside y and z keep the x profile (the field is the same along
      // them); NaN from a 0 / 0 normalisation or kernel would show here.
      const KUtils::Vector& v = m.at(x, 4, 4);
      ASSERT_NEAR(v.x, want, 1e-5f) << smoothing << " " << x;
      ASSERT_EQ(v.y, 0.0f);
    }
    // The grid's first cell got no path, only its neighbour's share.
    if (r == 1) {
      EXPECT_NEAR(m.at(0, 4, 4).x, row[size_t(pad + 1)] / 3.0f, 1e-6f);
    }
  }
}

TEST(MotionBlurPass, ATimeBelowAMillionthLeavesThePosition) {
  Pool pool;
  Moving m(8, 8, 8);
  m.uniform(KUtils::Vector(1, 1, 0));
  for (bool map : {false, true}) {
    if (map) {
      ASSERT_EQ(m.s.calcMotionBlur(), 0);
    }
    for (float t : {0.0f, 9.9e-7f, -1.0f}) {
      KUtils::Vector p(3.5f, 2.25f, 4.0f);
      m.s.motionBlurMove(p, t);
      EXPECT_EQ(p.x, 3.5f);
      EXPECT_EQ(p.y, 2.25f);
      EXPECT_EQ(p.z, 4.0f);
    }
    KUtils::Vector p(3.5f, 2.25f, 4.0f);
    m.s.motionBlurMove(p, 1e-3f);
    EXPECT_NE(p.x, 3.5f) << map;
  }
}

TEST(MotionBlurPass, WithoutAMapTheHostVelocityMovesBackOverTheRemappedTime) {
  Moving m(8, 8, 8);
  m.uniform(KUtils::Vector(2, -1, 0.5f));
  m.s.motionBlurDuration = 0.5f;
  KUtils::Vector p(4, 4, 4);
  m.s.motionBlurMove(p, 1.0f);  // remapped to 0.75
  EXPECT_NEAR(p.x, 4 - 1.5f, 1e-5f);
  EXPECT_NEAR(p.y, 4 + 0.75f, 1e-5f);
  EXPECT_NEAR(p.z, 4 - 0.375f, 1e-5f);
}

// A motion far longer than the grid: the map's reach stops at the grid's
// side on each face and, shrunk evenly, at four times the grid's cells.
TEST(MotionBlurPass, TheMapsReachIsBoundedByTheGrid) {
  Pool pool;
  struct Case {
    const char* name;
    KUtils::Vector cells;
    int pad[3];
  } cases[] = {
      // 100 cells along x: the side, 8 (24 x 8 x 8 fits in 4 x 512).
      {"along one axis", {100, 0, 0}, {8, 0, 0}},
      // Every axis: 8 each, shrunk to 2 each (12^3 = 1728 <= 4 x 512).
      {"along every axis", {100, -100, 100}, {2, 2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Moving m(8, 8, 8);
    m.uniform(c.cells);
    ASSERT_EQ(m.s.calcMotionBlur(), 0);
    for (int a = 0; a < 3; a++) EXPECT_EQ(m.s.velPad[a], c.pad[a]) << a;
    EXPECT_LE(m.s.velMapCount(), 4ull * m.s.cellCount());
    EXPECT_EQ(m.s.velPaths.count, m.s.velMapCount());
  }
}

// Beyond the grid the map has paths of its own (those of the smoke that
// went there), and beyond the map the position is clamped to its border.
TEST(MotionBlurPass, TheMapReachesPastTheGridAndIsClampedBeyondIt) {
  Pool pool;
  Moving m(10, 6, 6);
  // Faster towards high x: the border values differ from the interior.
  m.s.field = [&](const KUtils::Vector& q) { return KUtils::Vector(0.1f * q.x, 0, 0) * (1.0f / m.s.frameTime); };
  ASSERT_EQ(m.s.calcMotionBlur(), 0);
  // The fastest cell (x = 9) goes 0.9 cells: the map reaches 2 beyond.
  ASSERT_EQ(m.s.velPad[0], 2);
  ASSERT_EQ(m.s.velPad[1], 0);
  EXPECT_LT(m.at(10, 2, 2).x, 0.0f) << "smoke that left the grid is led back to it";
  EXPECT_NE(m.at(10, 2, 2).x, m.at(9, 2, 2).x);
  struct Case {
    KUtils::Vector outside, border;
  } cases[] = {
      {{-5, 2, 2}, {-2, 2, 2}}, {{14, 2, 2}, {11, 2, 2}},   {{11.5f, 2, 2}, {11, 2, 2}},
      {{3, -1, 9}, {3, 0, 5}},  {{20, 20, 20}, {11, 5, 5}},
  };
  for (const Case& c : cases) {
    KUtils::Vector a = c.outside, b = c.border;
    m.s.motionBlurMove(a, 1.0f);
    m.s.motionBlurMove(b, 1.0f);
    const KUtils::Vector da = a - c.outside, db = b - c.border;
    EXPECT_NEAR(da.x, db.x, 1e-6f) << c.outside.x << " " << c.outside.y;
    EXPECT_NEAR(da.y, db.y, 1e-6f);
  }
  // Within the map beyond the grid the move is the map's there, not the
  // grid's last cell's.
  KUtils::Vector beyond(10, 2, 2), last(9, 2, 2);
  m.s.motionBlurMove(beyond, 1.0f);
  m.s.motionBlurMove(last, 1.0f);
  EXPECT_NEAR(beyond.x - 10.0f, m.at(10, 2, 2).x, 1e-6f);
  EXPECT_NE(beyond.x - 10.0f, last.x - 9.0f);
  // A position that is not a number reads the map's first cell, not memory
  // before the map.
  KUtils::Vector q(std::nanf(""), 1, 1);
  m.s.motionBlurMove(q, 1.0f);
  EXPECT_TRUE(std::isnan(q.x));
  EXPECT_NE(m.at(9, 2, 2).x, m.at(0, 2, 2).x);
}

// A plane x = X of the clipping space.
class Plane : public ClippingGeometry {
 public:
  explicit Plane(double x) : x(x) {}
  int nextCrossing(const double o[3], const float d[3], double start, double end, float, int, double& h,
                   int& side) override {
    if (d[0] == 0.0f) return -1;
    const double s = (x - o[0]) / double(d[0]);
    if (!(s >= start && s <= end)) return -1;
    h = s;
    side = d[0] > 0 ? 1 : 2;
    return 0;
  }
  double x;
};

TEST(MotionBlurPass, AMoveStopsOnTheClippingSurface) {
  Moving m(8, 8, 8);
  m.uniform(KUtils::Vector(4, 0, 0));  // moves back by 4 * remapped time
  struct Case {
    double plane;
    float time, wantX;
  } cases[] = {
      {3.0, 1.0f, 3.0f},  // crossed: ends on the surface
      {0.5, 1.0f, 2.0f},  // beyond the move: the whole move
      {6.5, 1.0f, 2.0f},  // behind the start
      {5.0, 0.5f, 5.0f},  // half the shutter: 2 cells back, crossed at 5
  };
  for (const Case& c : cases) {
    Plane plane(c.plane);
    m.s.gizmo = &plane;
    KUtils::Vector p(6, 3, 3);
    m.s.motionBlurMove(p, c.time);
    EXPECT_NEAR(p.x, c.wantX, 1e-5f) << c.plane << " " << c.time;
    EXPECT_EQ(p.y, 3.0f);
  }
  m.s.gizmo = nullptr;
}

TEST(MotionBlurPass, OneAndEightJobsBuildTheSameMap) {
  Pool pool;
  const auto swirl = [](const KUtils::Vector& q) {
    return KUtils::Vector(std::sin(q.y * 0.4f) * 40.0f, std::cos(q.x * 0.3f) * 50.0f, q.z * 3.0f - 20.0f);
  };
  Moving one(20, 18, 16), eight(20, 18, 16);
  one.s.field = eight.s.field = swirl;
  one.s.frameJobCount = 1;
  eight.s.frameJobCount = 8;
  ASSERT_EQ(one.s.calcMotionBlur(), 0);
  ASSERT_EQ(eight.s.calcMotionBlur(), 0);
  ASSERT_EQ(one.s.velPaths.count, eight.s.velPaths.count);
  double peak = 0;
  for (unsigned long long i = 0; i < one.s.velPaths.count; i++)
    for (int a = 0; a < 3; a++) {
      // Atomic adds in another order round differently, no more.
      ASSERT_NEAR(one.s.velPaths[i][a], eight.s.velPaths[i][a], 1e-4f) << i;
      peak = std::max(peak, double(std::fabs(one.s.velPaths[i][a])));
    }
  EXPECT_GT(peak, 0.5);
  for (int p = 1; p <= 4; p++) EXPECT_TRUE(eight.s.saw("Calculating motion blur, pass " + std::to_string(p))) << p;
}

TEST(MotionBlurPass, AnAbortFreesTheMapInEveryPass) {
  Pool pool;
  // Each splat or blur run asks at least once; the nth query aborts.
  for (int after : {0, 1, 2, 3}) {
    Moving m(16, 16, 16);
    m.uniform(KUtils::Vector(1, 0, 0));
    Progress progress;
    progress.abortAfter = after;
    m.s.progress = &progress;
    m.s.frameJobCount = 1;
    EXPECT_EQ(m.s.calcMotionBlur(), 1) << after;
    EXPECT_EQ(m.s.velPaths.count, 0ull);
    // Shading falls back to the host velocity.
    KUtils::Vector p(8, 8, 8);
    m.s.motionBlurMove(p, 1.0f);
    EXPECT_NEAR(p.x, 7.0f, 1e-5f);
  }
}

// Smoke on in one corner region of a grid, empty elsewhere.
struct Smoke {
  ShaderTest::Grid g;
  RecordingShader s;
  explicit Smoke(int n, bool dense) : g(n, n, n) {
    g.fill(2, [n, dense](int x, int y, int z) { return dense || (x < n / 2 && y < n / 2 && z < n / 2) ? 0.5f : 0.0f; });
    ShaderTest::smokeShader(s, -1.0f);
    g.attach(s);
  }
};

TEST(EmptyCellsPass, ADenseGridAnswersTwoAndLeavesNoBit) {
  Pool pool;
  Smoke m(20, true);
  EXPECT_EQ(m.s.optimizeAtmospherics(), 2);
  EXPECT_EQ(m.s.transpMap.count, 0ull);
  EXPECT_TRUE(m.s.saw("Optimizing Atmospherics"));
}

TEST(EmptyCellsPass, AnEmptyRegionGetsItsBitsWithOneOrEightJobs) {
  Pool pool;
  for (int kind : {1, 2})
    for (int jobs : {1, 8}) {
      Smoke m(20, false);
      m.s.samplerKind = kind;
      m.s.frameJobCount = jobs;
      ASSERT_EQ(m.s.optimizeAtmospherics(), 1);
      ASSERT_GE(m.s.transpMap.count, 20ull * 20 * 20 / 32);
      MTBuildTranspMap decide;
      decide.shader = &m.s;
      const unsigned mask = decide.channelMask();
      int set = 0;
      for (long long v = 0; v < 8000; v++) {
        const bool bit = m.s.transpMap.testBit((unsigned long long)v) != 0;
        ASSERT_EQ(bit, decide.transparent(v, mask)) << v;
        set += bit;
      }
      // The kernel's reach (one cell more for the quadratic one) stays clear.
      EXPECT_EQ(m.s.transpMap.testBit(10 + 20 * (5 + 20 * 5)) != 0, kind == 1) << kind;
      EXPECT_EQ(m.s.transpMap.testBit(9 + 20 * (5 + 20 * 5)), 0);
      EXPECT_TRUE(m.s.transpMap.testBit(19 + 20 * (19 + 20 * 19)) != 0);
      EXPECT_GT(set, 8000 / 2);
    }
}

TEST(EmptyCellsPass, SettingsThatHideATransparencyRefuseAndKeepEarlierBits) {
  struct Case {
    const char* what;
    void (*set)(VolumeShader&);
  } cases[] = {
      {"wrap x", [](VolumeShader& s) { s.wrapBits = 0x400; }},
      {"wrap y", [](VolumeShader& s) { s.wrapBits = 0x800; }},
      {"wrap z", [](VolumeShader& s) { s.wrapBits = 0x1000; }},
      {"sampler kind 0", [](VolumeShader& s) { s.samplerKind = 0; }},
      {"sampler kind 3", [](VolumeShader& s) { s.samplerKind = 3; }},
      {"fire colour map", [](VolumeShader& s) { s.setMode(0, 6, true); }},
      {"smoke colour map", [](VolumeShader& s) { s.setMode(0, 7, true); }},
      {"opacity map", [](VolumeShader& s) { s.setMode(1, 0, true); }},
      {"surface map", [](VolumeShader& s) { s.setMode(1, 1, true); }},
      {"solid mode", [](VolumeShader& s) { s.setMode(0, 3, true); }},
      {"displacement ready", [](VolumeShader& s) { s.setMode(0, 5, true); }},
      {"motion blur", [](VolumeShader& s) { s.setMode(1, 5, true); }},
      {"count 0", [](VolumeShader& s) { s.gridSize[1] = 0; }},
  };
  for (const Case& c : cases) {
    Smoke m(8, false);
    ASSERT_TRUE(m.s.transpMap.setBitCount(64));
    m.s.transpMap.setBit(5);
    c.set(m.s);
    EXPECT_EQ(m.s.optimizeAtmospherics(), 0) << c.what;
    EXPECT_EQ(m.s.transpMap.count, 2ull) << c.what;
    EXPECT_NE(m.s.transpMap.testBit(5), 0) << c.what;
    EXPECT_TRUE(m.s.captions.empty()) << c.what;
  }
}

TEST(EmptyCellsPass, AnAbortAnswersThreeAndReleasesTheBits) {
  Pool pool;
  Smoke m(20, false);
  Progress progress;
  progress.abortAfter = 0;
  m.s.progress = &progress;
  EXPECT_EQ(m.s.optimizeAtmospherics(), 3);
  EXPECT_EQ(m.s.transpMap.count, 0ull);
}

}  // namespace

namespace {

// Smoke that moves out of its grid over the shutter is seen where it went:
// the velocity map widens the marched box by its longest path, and a ray
// beside the face the smoke leaves by meets it at the shutter's end (not at
// its start), with the grid's soft border taken where the sample was, as
// the host velocity's fallback shows it. Faces would cut it off straight,
// and a map splatted against the motion would show it beside the other
// face.
TEST(MotionBlurPass, SmokeMovedOutOfTheGridIsSeenBesideItAtTheShuttersEnd) {
  Pool pool;
  struct Case {
    float cells;  // the motion along x over the shutter
    int softBorder;
  } cases[] = {{6, 0}, {-6, 0}, {6, 2}, {-6, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "motion " << c.cells << " border " << c.softBorder);
    Moving m(16, 8, 8);
    m.uniform(KUtils::Vector(c.cells, 0, 0));
    m.s.motionBlurSmoothing = 1;
    m.s.softBorder = float(c.softBorder);
    ASSERT_EQ(m.s.calcMotionBlur(), 0);
    // The map's paths point to where a sample finds its smoke: back
    // against the motion, past the face into the grid.
    const float path = m.at(8, 4, 4).x;
    ASSERT_GT(std::fabs(path), 2.0f);
    EXPECT_LT(path * c.cells, 0.0f);
    EXPECT_LE(m.s.gridBoxMin.x, -std::fabs(path) + 1e-3f);
    EXPECT_GE(m.s.gridBoxMax.x, 16.0f + std::fabs(path) - 1e-3f);
    EXPECT_EQ(m.s.gridBoxMin.y, 0.0f) << "no motion along y";
    EXPECT_EQ(m.s.gridBoxMax.z, 8.0f);
    // Just past the face, and four cells past it, where only the map's own
    // paths beyond the grid (not its border's) lead back into the smoke.
    for (float past : {0.25f, 4.0f}) {
      const float x = c.cells > 0 ? 16.0f + past : -past;
      auto alphaAt = [&](float time) {
        ShaderTest::Illuminator il;
        VolumeShader* list[1] = {&m.s};
        SegmentList segs(&il, false, false);
        BuildSegments(segs, list, 1, KUtils::Vector(x, 4.5f, -5), KUtils::Vector(x, 4.5f, 13), time);
        KUtils::Color o(0, 0, 0);
        segs.Shade(o, il, time, false);
        return o.r;
      };
      KUtils::Vector moved(x, 4.5f, 4.0f);
      m.s.motionBlurMove(moved, 1.0f);
      EXPECT_GT(alphaAt(1.0f), 0.05f) << "the moved smoke " << past << " past the face; sampled at " << moved.x;
      EXPECT_EQ(alphaAt(0.0f), 0.0f) << "nothing there before it moved";
    }
  }
}

}  // namespace
