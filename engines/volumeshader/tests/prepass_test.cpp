// The pre-passes on the calling thread: the reduction's per-cell rules and
// its splatting, the light ordering and gathering, the self-illumination
// pass's captions, runs and box, the additional-lights pass, the frame
// set-up order and the out-of-memory answer.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>

#include "gridcache_testing.h"
#include "kutils/numa.h"
#include "prepassfixture.h"
#include "volumegrid/fastexp.h"

namespace {

using PrepassTest::FireBall;
using PrepassTest::Progress;
using PrepassTest::RecordingShader;
using TorvinPreview::fastExp;

// The channels add up to exactly 1.75, the sum that the threshold rows of the table probe from
// both sides. Red is 1, so the red channel read back from a reduced cell is directly the weight
// that its fine cells added.
const KUtils::Color kFire(1.0f, 0.5f, 0.25f);

struct Curves {
  // Black at argument 0, kFire above.
  std::vector<KUtils::Color> fire = [] {
    // Entry 0 has to be black: a cell whose fire argument is 0 must emit nothing, or the rows that
    // light a single cell would pick up colour from its neighbours too.
    std::vector<KUtils::Color> f(kCurveEntries, kFire);
    f[0] = KUtils::Color(0, 0, 0);
    return f;
  }();
  std::vector<float> zero = std::vector<float>(kCurveEntries, 0.0f);
  std::vector<float> minusOne = std::vector<float>(kCurveEntries, -1.0f);
};

// The reduction of a one-row grid with the shader's rules; the red channel
// (mode 0) or the value (mode 2) of each reduced cell, after the output was
// preset to `preset`.
std::vector<float> reduce(VolumeShader& s, ShaderTest::Grid& g, int mode, float factor, float threshold,
                          float multiplier, float preset) {
  g.attach(s);
  int rs[3];
  // The output size comes from the same helper as the shader's own sizes. Three cells at factor 2
  // give two reduced cells, which is why the splatting rows expect two values.
  for (int a = 0; a < 3; a++) rs[a] = reducedAxis(g.n[a], factor);
  const size_t n = size_t(rs[0]) * rs[1] * rs[2];
  std::vector<KUtils::Color> colours(n, KUtils::Color(preset, preset, preset));
  std::vector<float> density(n, preset);
  // The number of fine cells in one reduced cell. Factor 2 gives 8, hence the eighths in the
  // expected values.
  const float r = factor * factor * factor;
  // The reduction takes an untyped pointer, so the buffer must match the mode: one float per cell
  // for mode 2, a colour for the others. The unknown mode words 1 and 3 get the colour buffer.
  void* out = mode == 2 ? static_cast<void*>(density.data()) : static_cast<void*>(colours.data());
  // A non-fatal check, because the fatal gtest macros can't be used in a function that returns a
  // value.
  EXPECT_TRUE(
      s.runReduction(mode, out, KUtils::Transform::identity(), rs, g.n, factor, r, threshold, multiplier, 2, nullptr));
  std::vector<float> got(n);
  for (size_t i = 0; i < n; i++) got[i] = mode == 2 ? density[i] : colours[i].r;
  return got;
}

TEST(DownsampleGrid, TheCellRulesAndSplattingFollowTheTable) {
  Curves curves;
  // The opacity of a cell of density 0.5 under a smoke extinction of -1, about 0.39. The factors 3
  // and 0.33333334 cancel except for rounding.
  const float u = (1.0f - fastExp(-0.5f)) * 3.0f * 0.33333334f;
  const struct Case {
    const char* name;
    int nx;
    float factor;
    // Changes the defaults that the loop below has set. A null function keeps them all.
    std::function<void(VolumeShader&, ShaderTest::Grid&)> setup;
    int mode;
    float threshold;
    // One value per reduced cell. A first value of 7 also tells the loop to preset the output to
    // 7, so that an untouched buffer can be told from one that had 0 added.
    std::vector<float> want;
  } cases[] = {
      {"a whole-number coordinate gives the upper corner nothing",
       3,
       2.0f,
       [](VolumeShader& s, ShaderTest::Grid& g) {
         s.fireOpacityMode = 1;
         // Cell 2 lies at 2 / 2 = 1.0 in reduced cells. The fraction is 0, so its whole weight
         // goes to reduced cell 1, divided by the 8 fine cells.
         g.fill(0, [](int x, int, int) { return x == 2 ? 1.0f : 0.0f; });
       },
       0,
       0.0f,
       {0.0f, 1.0f / 8.0f}},
      {"a half coordinate splits between both corners",
       3,
       2.0f,
       [](VolumeShader& s, ShaderTest::Grid& g) {
         s.fireOpacityMode = 1;
         // Cell 1 lies at 1 / 2 = 0.5, so reduced cells 0 and 1 get half each: 0.5 / 8 = 0.0625.
         // In y and z the coordinate is 0 and the weight there is 1.
         g.fill(0, [](int x, int, int) { return x == 1 ? 1.0f : 0.0f; });
       },
       0,
       0.0f,
       {0.5f / 8.0f, 0.5f / 8.0f}},
      {"a colour sum equal to the threshold adds nothing",
       1,
       1.0f,
       [](VolumeShader& s, ShaderTest::Grid&) { s.fireOpacityMode = 1; },
       0,
       1.75f,
       {0.0f}},
      {"a colour sum just above the threshold adds",
       1,
       1.0f,
       [](VolumeShader& s, ShaderTest::Grid&) { s.fireOpacityMode = 1; },
       0,
       1.7499f,
       {1.0f}},
      {"fire opacity mode 1 keeps a transparent cell unscaled",
       1,
       1.0f,
       [](VolumeShader& s, ShaderTest::Grid& g) {
         s.fireOpacityMode = 1;
         // Density 0 makes the opacity 0, yet the full colour is expected: mode 1 doesn't look at
         // the opacity. The next row has the same grid in mode 0 and expects 0.
         g.fill(2, 0.0f);
       },
       0,
       0.0f,
       {1.0f}},
      {"fire opacity mode 0 drops a transparent cell",
       1,
       1.0f,
       [](VolumeShader&, ShaderTest::Grid& g) { g.fill(2, 0.0f); },
       0,
       0.0f,
       {0.0f}},
      {"fire opacity mode 0 scales by the opacity",
       1,
       1.0f,
       [](VolumeShader&, ShaderTest::Grid& g) { g.fill(2, 0.5f); },
       0,
       0.0f,
       {u}},
      {"fire opacity mode 2 without an extinction curve adds nothing",
       1,
       1.0f,
       [](VolumeShader& s, ShaderTest::Grid&) { s.fireOpacityMode = 2; },
       0,
       0.0f,
       {0.0f}},
      {"fire opacity mode 2 weighs by the fire extinction, not the opacity",
       1,
       1.0f,
       [&curves](VolumeShader& s, ShaderTest::Grid& g) {
         s.fireOpacityMode = 2;
         s.fireExtinction = curves.minusOne.data();
         // The two possible weights differ here: the fire extinction of -1 gives 1 - exp(-1),
         // about 0.63, while the opacity at density 0.5 would give about 0.39.
         g.fill(2, 0.5f);
       },
       0,
       0.0f,
       {1.0f - fastExp(-1.0f)}},
      {"a fire extinction value of 0 gives no colour",
       1,
       1.0f,
       [&curves](VolumeShader& s, ShaderTest::Grid&) {
         s.fireOpacityMode = 2;
         // An extinction of 0 gives the weight 1 - exp(0) = 0, so the cell is dropped although its
         // colour is bright.
         s.fireExtinction = curves.zero.data();
       },
       0,
       0.0f,
       {0.0f}},
      {"an opacity curve value of 0 gives opacity 0",
       1,
       1.0f,
       [&curves](VolumeShader& s, ShaderTest::Grid&) { s.opacityCurve = curves.zero.data(); },
       0,
       0.0f,
       {0.0f}},
      {"mode 2 adds the log transmittance of an opaque cell",
       1,
       1.0f,
       [](VolumeShader& s, ShaderTest::Grid& g) {
         s.skipTransparency = 0.0f;
         // Extinction -1 times density 0.5 is the expected -0.5. Mode 2 stores the logarithm
         // itself and not the opacity made from it.
         g.fill(2, 0.5f);
       },
       2,
       0.0f,
       {-0.5f}},
      {"mode 2 with skip 0 adds nothing for a clear cell",
       1,
       1.0f,
       [](VolumeShader& s, ShaderTest::Grid& g) {
         s.skipTransparency = 0.0f;
         g.fill(2, 0.0f);
       },
       2,
       0.0f,
       {0.0f}},
      {"an unknown mode word leaves the output unchanged", 1, 1.0f, nullptr, 1, 0.0f, {7.0f}},
      {"mode word 3 leaves the output unchanged", 1, 1.0f, nullptr, 3, 0.0f, {7.0f}},
  };
  for (const Case& k : cases) {
    // A new shader and grid for each row, so that no curve pointer or mode set by one row reaches
    // the next.
    VolumeShader s;
    ShaderTest::Grid g(k.nx, 1, 1);
    // Channel 0 is the argument of the fire curve and channel 2 the smoke density. Both start at
    // 1, so a row that changes nothing has an emitting cell in dense smoke.
    g.fill(0, 1.0f);
    g.fill(2, 1.0f);
    s.setMode(0, 0, true);
    s.fireGradient = curves.fire.data();
    s.smokeExtinction = -1.0f;
    // Runs after the defaults so that it can override them, and before reduce() attaches the grid
    // to the shader.
    if (k.setup) k.setup(s, g);
    // The reduction adds to what the buffer holds, so all ordinary rows must start from 0.
    const float preset = k.want[0] == 7.0f ? 7.0f : 0.0f;
    const std::vector<float> got = reduce(s, g, k.mode, k.factor, k.threshold, 1.0f, preset);
    ASSERT_EQ(got.size(), k.want.size()) << k.name;
    for (size_t i = 0; i < got.size(); i++) EXPECT_NEAR(got[i], k.want[i], 1e-6f) << k.name << " cell " << i;
  }
}

// Opacity from a map that is fully opaque: ln(1 - 1) would make the
// reduced cell infinite and its zero-weight corner NaN; it stays finite.
TEST(DownsampleGrid, AnOpaqueOpacityMapGivesAFiniteLogTransmittance) {
  class OpaqueMap : public VolumeShader {
   public:
    // Answers alpha 1 for every sample, whatever the position, so all three cells of the grid are
    // fully opaque.
    void evalTexmap(float out[4], int, const KUtils::Color&, const KUtils::Vector&) override {
      out[0] = out[1] = out[2] = 1.0f;
      out[3] = 1.0f;
    }
  } s;
  s.setMode(1, 0, true);  // opacity from texture map 2
  s.skipTransparency = 0.01f;
  ShaderTest::Grid g(3, 1, 1);
  g.fill(2, 1.0f);
  // At factor 2 the outer cells fall on the whole coordinates 0 and 1, which gives them the
  // zero-weight corners that could turn an infinite logarithm into NaN.
  const std::vector<float> got = reduce(s, g, 2, 2.0f, 0.0f, 1.0f, 0.0f);
  ASSERT_EQ(got.size(), 2u);
  for (float v : got) {
    EXPECT_TRUE(std::isfinite(v)) << v;
    // Limiting the logarithm must not make the cell thin: below -1 it lets through less than
    // exp(-1), about 37 percent.
    EXPECT_LT(v, -1.0f) << "still very dense";
  }
}

TEST(DownsampleGrid, WithoutGridDataNothingIsAdded) {
  Curves curves;
  VolumeShader s;
  ShaderTest::Grid g(2, 2, 2);
  g.fill(0, 1.0f);
  g.fill(2, 1.0f);
  s.setMode(0, 0, true);
  s.fireGradient = curves.fire.data();
  g.attach(s);
  // The mode changes only after an emitting, dense grid has been attached, so empty input can't be
  // the reason for the black result.
  s.setMode(1, 4, false);
  const int rs[3] = {2, 2, 2};
  std::vector<KUtils::Color> out(8, KUtils::Color(0, 0, 0));
  s.runReduction(0, out.data(), KUtils::Transform::identity(), rs, g.n, 1.0f, 1.0f, 0.0f, 1.0f, 2, nullptr);
  // The buffer started black and the reduction adds to it, so a sum of 0 means that no cell
  // contributed.
  for (const auto& c : out) EXPECT_EQ(c.r + c.g + c.b, 0.0f);
}

TEST(Reduction, FewerThanSixReducedSlicesRunOneJob) {
  for (float f : {1.0f, 2.0f, 2.7144f}) {
    EXPECT_EQ(reductionJobCount(1, 1000, f), 1);
    EXPECT_EQ(reductionJobCount(5, 1000, f), 1);
  }
  // Six slices are the first count that allows two jobs, three slices each. The processor count is
  // a second limit, so the expected value follows the machine and the test also holds on a single
  // core.
  EXPECT_EQ(reductionJobCount(6, 1000, 1.0f), std::min(2, KUtils::getNumProcessors()));
  EXPECT_EQ(reductionJobCount(300, 3000, 1.0f), KUtils::getNumProcessors());
}

// The halves of the job ranges that may run at the same time (all lower
// halves; the upper halves of neighbouring jobs) never add into one reduced
// slice, whatever the grid depth and factor.
TEST(Reduction, HalvesThatRunTogetherNeverShareAReducedSlice) {
  for (int nz : {6, 17, 64, 96, 100, 257, 1000})
    for (float cells : {1.0f, 8.0f, 20.0f, 27.0f, 64.0f, 100.0f, 1000.0f, 10240.0f}) {
      // `cells` counts fine cells per reduced cell, so the edge factor is its cube root; 8 cells
      // give factor 2. `scale` turns a fine slice number into a reduced one.
      const float f = std::cbrt(cells), scale = 1.0f / f;
      const int rz = reducedAxis(nz, f);
      const int jobs = reductionJobCount(rz, nz, f);
      ASSERT_GE(jobs, 1);
      // At least three reduced slices per job. With thinner ranges the halves that run together
      // could reach into one slice, which the checks below rule out.
      ASSERT_LE(jobs, std::max(1, rz / 3));
      // The runner's ranges: job jobs - 1 lowest, job 0 highest.
      struct Half {
        int lo, hi;  // reduced slices touched, inclusive
      };
      std::vector<Half> lower(static_cast<size_t>(jobs)), upper(static_cast<size_t>(jobs));
      for (int k = 1; k <= jobs; k++) {
        // Proportional cuts in 64-bit arithmetic. 17 slices in two jobs give 0 to 8 and 8 to 17,
        // the end being exclusive; the last range ends at nz itself, so no slice is lost to
        // rounding.
        const long long s = (long long)nz * (k - 1) / jobs, e = k == jobs ? nz : (long long)nz * k / jobs;
        const long long n = e - s;
        const int job = jobs - k;
        // A fine slice adds to the reduced slice below its coordinate and to the next one, hence
        // the + 1. Fine slices 0 to 7 at factor 2 end at 3.5 and so touch the reduced slices 0 to
        // 4.
        auto touched = [&](long long a, long long b) {
          // An empty half gets an inverted range, which counts as apart from every other range in
          // the test below.
          if (a >= b) return Half{INT_MAX, INT_MIN};
          return Half{int(float(a) * scale), int(float(b - 1) * scale) + 1};
        };
        // n / 2 rounds down, so the upper half takes the extra slice of an odd count.
        lower[size_t(job)] = touched(s, s + n / 2);
        upper[size_t(job)] = touched(s + n / 2, e);
      }
      // Both ends are inclusive, so the comparison is strict: two halves that share just one slice
      // are not apart.
      auto apart = [](Half a, Half b) { return a.hi < b.lo || b.hi < a.lo; };
      for (int a = 0; a < jobs; a++)
        for (int b = a + 1; b < jobs; b++) {
          ASSERT_TRUE(apart(lower[size_t(a)], lower[size_t(b)])) << nz << " " << cells << " jobs " << jobs;
          // Upper halves are compared for neighbours only. Job numbers run against the slice
          // order, so when neighbours are apart, jobs further from each other are too.
          if (b == a + 1) {
            ASSERT_TRUE(apart(upper[size_t(a)], upper[size_t(b)])) << nz << " " << cells;
          }
        }
    }
}

// --- Lights --------------------------------------------------------------------

ALight lightOf(float sum, float tag) {
  ALight l;
  // Only red is set, so the colour sum equals red. The radius serves as a tag that shows after
  // sorting where the light stood before.
  l.color = KUtils::Color(sum, 0, 0);
  l.radius = tag;
  return l;
}

TEST(LightSort, SortsByColourSumLargestFirstAndKeepsEqualSumsInOrderAboveSix) {
  for (int n : {7, 8, 25, 64}) {
    LightSort s;
    // The sums repeat as 0, 2, 4, 1, 3, so even the shortest list here, with 7 lights, holds equal
    // sums to test the order of.
    for (int i = 0; i < n; i++) s.append(lightOf(float((i * 7) % 5), float(i)));
    ASSERT_TRUE(s.sort());
    for (int i = 1; i < n; i++) {
      ASSERT_GE(s[i - 1].color.r, s[i].color.r) << n;
      if (s[i - 1].color.r == s[i].color.r) {
        ASSERT_LT(s[i - 1].radius, s[i].radius) << "stable, " << n;
      }
    }
  }
  // For up to six lights only the falling order is checked. The order of equal sums is not
  // promised there, so callers must not rely on it.
  for (int n : {2, 5, 6}) {
    LightSort s;
    for (int i = 0; i < n; i++) s.append(lightOf(float(i % 3), float(i)));
    ASSERT_TRUE(s.sort());
    for (int i = 1; i < n; i++) ASSERT_GE(s[i - 1].color.r, s[i].color.r) << n;
  }
  // The comparison is strict: the dimmer light goes after the brighter one, but a light doesn't go
  // after an equal one.
  EXPECT_TRUE(LightSort::goesAfter(lightOf(1, 0), lightOf(2, 0)));
  EXPECT_FALSE(LightSort::goesAfter(lightOf(2, 0), lightOf(2, 0)));
}

TEST(GatherLights, OneJobVisitsEveryCellInOrderAndSkipsTheThresholdAndNaN) {
  const int size[3] = {3, 2, 2};
  std::vector<KUtils::Color> cells(12, KUtils::Color(0, 0, 0));
  cells[1] = KUtils::Color(1, 1, 1);
  cells[4] = KUtils::Color(0.25f, 0.25f, 0.5f);  // sum equals the threshold
  // The sum is NaN and compares false with any threshold. The cell is skipped only as long as the
  // condition asks whether the sum is above the threshold, not whether it is at or below it.
  cells[5] = KUtils::Color(NAN, 1, 1);
  cells[7] = KUtils::Color(2, 0, 0);
  cells[11] = KUtils::Color(0, 0, 3);
  MTGatherLights job;
  job.radius = 0.5f;
  job.scale = 2.0f;
  job.threshold = 1.0f;
  job.transform = KUtils::Transform(KUtils::Matrix::identity(), KUtils::Vector(10, 0, 0));
  job.colours = cells.data();
  std::memcpy(job.size, size, sizeof size);
  // The job count must be settled before the range is split and the job run, so the calls keep
  // this order. One job is needed here because a single list is supplied.
  job.createJobs(-1);
  ASSERT_EQ(job.jobCount, 1);
  iArray<ALight, int, 0> list(0, 4);
  job.lists = &list;
  job.splitRange(12);
  job.run(0, nullptr);
  ASSERT_EQ(list.count, 3);
  // x runs fastest, then y, then z. Cell 7 of the 3 x 2 x 2 grid is x = 1, y = 0, z = 1, which
  // spacing 2 and the offset of 10 put at (12, 0, 2). Its red of 2 becomes 4.
  const int want[3] = {1, 7, 11};
  for (int i = 0; i < 3; i++) {
    const int c = want[i];
    EXPECT_FLOAT_EQ(list[i].color.r, cells[size_t(c)].r * 2.0f);
    EXPECT_FLOAT_EQ(list[i].position.x, 10.0f + float(c % 3) * 2.0f);
    EXPECT_FLOAT_EQ(list[i].position.y, float((c / 3) % 2) * 2.0f);
    EXPECT_FLOAT_EQ(list[i].position.z, float(c / 6) * 2.0f);
    EXPECT_EQ(list[i].radius, 0.5f);
  }
}

TEST(GatherLights, AJobStopsAtTheFirstAbortCheck) {
  std::vector<KUtils::Color> cells(10000, KUtils::Color(1, 1, 1));
  MTGatherLights job;
  job.threshold = 0.5f;
  job.colours = cells.data();
  job.size[0] = 100;
  job.size[1] = 100;
  job.size[2] = 1;
  job.createJobs(-1);
  iArray<ALight, int, 0> list(0, 4);
  job.lists = &list;
  job.splitRange(10000);
  Progress p;
  // Aborts at the first check. Every cell passes the threshold, so the length of the list shows
  // how many cells were visited before it.
  p.abortAfter = 0;
  job.run(0, &p);
  EXPECT_EQ(list.count, 1) << "the first check comes after the first cell";
  p.abortAfter = -1;
  // The job appends to its list, so the light of the aborted run must go before the same range is
  // run again.
  list.setCount(0);
  job.run(0, &p);
  EXPECT_EQ(list.count, 10000);
}

// --- Self-illumination ----------------------------------------------------------

TEST(SelfIllumination, CaptionsSwitchUnitsAt500And500000) {
  // From 500 the count is shown in thousands and from 500000 in millions, with one decimal. 499999
  // is still in thousands and rounds up to 500.0K, while one cell more reads 0.5M.
  const struct {
    int n;
    const char* text;
  } cases[] = {
      {499, "Calculating self-illumination from 499 cells"},
      {500, "Calculating self-illumination from 0.5K cells"},
      {499999, "Calculating self-illumination from 500.0K cells"},
      {500000, "Calculating self-illumination from 0.5M cells"},
      {1, "Calculating self-illumination from 1 cells"},
  };
  for (const auto& c : cases) {
    char out[128];
    selfIllumCaption(c.n, out, int(sizeof out));
    EXPECT_STREQ(out, c.text);
  }
}

TEST(SelfIllumination, AFiveThousandCellEmptyLineIsStoredAs4095Then0Then904) {
  const int rs[3] = {5002, 1, 1};
  const int lower[3] = {0, 0, 0}, upper[3] = {5001, 0, 0};
  iBitArray<0> empty;
  ASSERT_TRUE(empty.setBitCount(5002));
  // Cells 0 to 4999 are empty; 5000 and 5001 are not.
  for (int x = 0; x < 5000; x++) empty.setBit((unsigned long long)x);
  iArray<unsigned short, unsigned long long, 1> runs[6];
  for (auto& r : runs) ASSERT_TRUE(r.setCount(5002, nullptr, true));
  buildRuns(rs, lower, upper, empty, runs);
  // The low 12 bits of a word hold the run length, so 4095 is the longest run. The four bits above
  // are the stop bits.
  auto len = [&](int d, int x) { return runs[d][(unsigned long long)x] & 0xFFF; };
  // Table 3 looks towards +x. The run from cell 0 covers 0 to 4094, cell 4095 holds length 0, and
  // a new run covers 4096 to 4999: 4095 + 1 + 904 = 5000 cells.
  EXPECT_EQ(len(3, 0), 4095);
  EXPECT_EQ(len(3, 4094), 1);
  EXPECT_EQ(len(3, 4095), 0);
  EXPECT_EQ(len(3, 4096), 904);
  EXPECT_EQ(len(3, 4999), 1);
  // Table 0 looks towards -x, but the runs are cut at the same cells. Lengths therefore count up
  // from the start of each piece: 1 at cell 0, 4095 at cell 4094, then 1 again at cell 4096.
  EXPECT_EQ(len(0, 0), 1);
  EXPECT_EQ(len(0, 4094), 4095);
  EXPECT_EQ(len(0, 4095), 0);
  EXPECT_EQ(len(0, 4096), 1);
  EXPECT_EQ(len(0, 4999), 904);
  EXPECT_EQ(len(0, 5000), 0);
  EXPECT_EQ(len(3, 5001), 0);
}

TEST(SelfIllumination, TheLastBoxSliceIsNeverPartOfARun) {
  const int rs[3] = {6, 1, 1};
  const int lower[3] = {1, 0, 0}, upper[3] = {4, 0, 0};
  iBitArray<0> empty;
  ASSERT_TRUE(empty.setBitCount(6));
  for (int x = 0; x < 6; x++) empty.setBit((unsigned long long)x);
  iArray<unsigned short, unsigned long long, 1> runs[6];
  for (auto& r : runs) ASSERT_TRUE(r.setCount(6, nullptr, true));
  buildRuns(rs, lower, upper, empty, runs);
  // The box spans 1 to 4, so the run from cell 1 covers 1, 2 and 3. Cell 4 is empty too but gets
  // length 0, because it is the last slice of the box.
  const int wantPlus[6] = {0, 3, 2, 1, 0, 0};
  for (int x = 0; x < 6; x++) EXPECT_EQ(runs[3][(unsigned long long)x] & 0xFFF, wantPlus[x]) << x;
  EXPECT_EQ(runs[0][0], 0) << "cells outside the box take no word";
}

// Stop bits: a cone of empty cells keeps a quadrant's bit, one opaque cell
// in the cone clears it for that quadrant and the cells beyond.
TEST(SelfIllumination, AStopBitStaysOnlyWhileItsConeIsEmpty) {
  const int n = 5;
  const int rs[3] = {n, n, n};
  const int lower[3] = {0, 0, 0}, upper[3] = {n - 1, n - 1, n - 1};
  iBitArray<0> empty;
  ASSERT_TRUE(empty.setBitCount(125));
  for (int i = 0; i < 125; i++) empty.setBit((unsigned long long)i);
  empty.clearBit(0 + 0 * 5 + 0 * 25);  // the corner (0, 0, 0)
  iArray<unsigned short, unsigned long long, 1> runs[6];
  for (auto& r : runs) ASSERT_TRUE(r.setCount(125, nullptr, true));
  buildRuns(rs, lower, upper, empty, runs);
  // Direction -z (d = 2) starts at slice z = 0 and moves up; u = x, v = y.
  auto word = [&](int x, int y, int z) { return runs[2][(unsigned long long)(x + 5 * y + 25 * z)]; };
  // In the first slice the cone has no slice ahead of it, so all four quadrant bits are set, even
  // right beside the opaque corner.
  EXPECT_EQ(word(1, 1, 0) & 0xF000, 0xF000);
  EXPECT_EQ(word(1, 1, 1) & 0x8000, 0) << "the corner lies in the (-u, -v) cone";
  EXPECT_EQ(word(1, 1, 1) & 0x1000, 0x1000);
  // Four diagonal steps lead from (4, 4, 4) to the corner. The cleared bit must be handed on from
  // slice to slice, while the bit 0x1000, whose quadrant doesn't hold the corner, survives all the
  // way.
  EXPECT_EQ(word(4, 4, 4) & 0x8000, 0) << "and in every cone behind it";
  EXPECT_EQ(word(4, 4, 4) & 0x1000, 0x1000);
}

// A cell is empty when it and its 26 neighbours have the logTransp value 0;
// a NaN counts as not 0, and beyond the grid a cell stands for itself.
TEST(SelfIllumination, EmptyCellsHaveNoExtinctionAroundThem) {
  const int rs[3] = {6, 5, 4};
  const int lower[3] = {0, 0, 0}, upper[3] = {5, 4, 3};
  std::vector<float> logTransp(120, 0.0f);
  auto at = [](int x, int y, int z) { return x + 6 * (y + 5 * z); };
  logTransp[size_t(at(1, 1, 1))] = -0.5f;
  logTransp[size_t(at(5, 4, 3))] = NAN;
  iBitArray<0> empty;
  ASSERT_TRUE(empty.setBitCount(120));
  buildEmptyCells(logTransp.data(), rs, lower, upper, empty);
  for (int z = 0; z < 4; z++)
    for (int y = 0; y < 5; y++)
      for (int x = 0; x < 6; x++) {
        const bool nearFirst = std::abs(x - 1) <= 1 && std::abs(y - 1) <= 1 && std::abs(z - 1) <= 1;
        // The NaN sits in the last corner of the grid, so just 2 x 2 x 2 cells have it as
        // themselves or a neighbour.
        const bool nearNaN = x >= 4 && y >= 3 && z >= 2;
        EXPECT_EQ(empty.testBit((unsigned long long)at(x, y, z)) != 0, !nearFirst && !nearNaN) << x << y << z;
      }
  // Only the box grown by one is looked at.
  const int lo2[3] = {4, 0, 0}, hi2[3] = {5, 4, 3};
  iBitArray<0> part;
  ASSERT_TRUE(part.setBitCount(120));
  buildEmptyCells(logTransp.data(), rs, lo2, hi2, part);
  EXPECT_EQ(part.testBit((unsigned long long)at(1, 4, 3)), 0) << "outside the grown box";
  EXPECT_NE(part.testBit((unsigned long long)at(3, 4, 0)), 0);
}

TEST(SelfIllumination, AnAllTransparentGridLeavesTheBoxEmpty) {
  // The pieces: no empty bit, no run, no stop bit for an empty box.
  const int rs[3] = {4, 4, 4};
  // An inverted box holds no cell. Growing it by one moves both limits inwards from the ends of
  // int, so nothing overflows and the box stays inverted.
  const int lower[3] = {INT_MAX, INT_MAX, INT_MAX}, upper[3] = {INT_MIN, INT_MIN, INT_MIN};
  // Every value is 0 and would count as empty, so only the box can keep the bits clear.
  std::vector<float> logTransp(64, 0.0f);
  iBitArray<0> empty;
  ASSERT_TRUE(empty.setBitCount(64));
  buildEmptyCells(logTransp.data(), rs, lower, upper, empty);
  for (int i = 0; i < 64; i++) EXPECT_EQ(empty.testBit((unsigned long long)i), 0);
  iArray<unsigned short, unsigned long long, 1> runs[6];
  for (auto& r : runs) ASSERT_TRUE(r.setCount(64, nullptr, true));
  buildRuns(rs, lower, upper, empty, runs);
  for (auto& r : runs)
    for (int i = 0; i < 64; i++) EXPECT_EQ(r[(unsigned long long)i], 0);

  // The pass: an emitting grid that is clear everywhere lights nothing.
  FireBall ball(12, 4.0f, 0.0f);
  VolumeShader s;
  ball.attach(s);
  s.fireOpacityMode = 1;
  s.skipTransparency = 0.01f;
  ASSERT_EQ(s.calcSelfIllumination(8.0f, 1.0f, 2), 0);
  // 12 cells at edge factor 2 give 6 per axis, 216 in all. The map is made at full size and left
  // black, unlike the case without emission, where the old map stays.
  ASSERT_EQ(s.selfIllumMap.count, 216u);
  for (unsigned long long i = 0; i < s.selfIllumMap.count; i++)
    EXPECT_EQ(s.selfIllumMap[i].r + s.selfIllumMap[i].g + s.selfIllumMap[i].b, 0.0f);
}

TEST(SelfIllumination, NoEmissionAboveTheMinimumShowsNoCaptionAndKeepsTheMap) {
  FireBall ball(8, 3.0f, 1.0f);
  RecordingShader s;
  ball.attach(s);
  s.selfIllumMapMinPow = 1e9f;
  // A small map with a marked cell stands in for the result of an earlier pass. Both the count and
  // the mark must survive, so the pass has to give up before it resizes the map.
  s.selfIllumMap.setCount(3, nullptr, true);
  s.selfIllumMap[1] = KUtils::Color(5, 5, 5);
  EXPECT_EQ(s.calcSelfIllumination(8.0f, 1.0f, 2), 0);
  EXPECT_TRUE(s.captions.empty());
  ASSERT_EQ(s.selfIllumMap.count, 3u);
  EXPECT_EQ(s.selfIllumMap[1].r, 5.0f);
}

TEST(SelfIllumination, AFireBallLightsItsSurroundingsAndShowsItsCaption) {
  for (int scattering : {0, 2}) {
    FireBall ball(24, 6.0f, 0.6f);
    RecordingShader s;
    ball.attach(s);
    s.scatteringMode = scattering;
    ASSERT_EQ(s.calcSelfIllumination(8.0f, 1.0f, 2), 0);
    // The factor 8 counts fine cells per reduced cell, so the edge shrinks by 2: 24 cells become
    // 12, each 2 units wide.
    EXPECT_EQ(s.selfIllumMapSize[0], 12);
    EXPECT_FLOAT_EQ(s.selfIllumMapCellSize, 2.0f);
    ASSERT_EQ(s.selfIllumMap.count, 12u * 12u * 12u);
    ASSERT_EQ(s.captions.size(), 1u);
    EXPECT_EQ(s.captions[0].rfind("Calculating self-illumination from ", 0), 0u) << s.captions[0];
    // The caption is closed exactly once; a progress display that was opened must be ended on the
    // way out.
    EXPECT_EQ(s.ends, 1);
    double lit = 0;
    for (unsigned long long i = 0; i < s.selfIllumMap.count; i++) {
      const KUtils::Color& c = s.selfIllumMap[i];
      ASSERT_TRUE(c.r >= 0 && c.g >= 0 && c.b >= 0) << "no negative light";
      lit += c.r;
    }
    EXPECT_GT(lit, 0.0);
    // Light falls with distance from the ball's middle.
    auto at = [&](int x, int y, int z) { return s.selfIllumMap[(unsigned long long)(x + 12 * (y + 12 * z))].r; };
    // The ball's middle, 12 in fine cells, is 6 in the map. The second cell lies four map cells
    // further along z.
    EXPECT_GT(at(6, 6, 6), at(6, 6, 10));
  }
}

// An emitting reduced cell sends 0.41011214 of its colour: its neighbour
// one cell away in a nearly clear medium receives that much.
TEST(SelfIllumination, EmittersCarryTheirColourTimesTheEmitterFactor) {
  ShaderTest::Grid g(5, 5, 5);
  g.fill(0, [](int x, int y, int z) { return x == 2 && y == 2 && z == 2 ? 1.0f : 0.0f; });
  g.fill(2, 1.0f);
  std::vector<KUtils::Color> fire(kCurveEntries, KUtils::Color(2.0f, 1.0f, 0.5f));
  fire[0] = KUtils::Color(0, 0, 0);
  VolumeShader s;
  s.setMode(0, 0, true);
  s.fireOpacityMode = 1;
  s.fireGradient = fire.data();
  // Tiny but not 0, since a grid that is clear everywhere lights nothing. Over one or two cells it
  // dims the light by about a millionth, far below the tolerance of 1e-4.
  s.smokeExtinction = -1e-6f;
  // The cut-offs are 0 so that neither the thin smoke nor the weak light at distance 2 is dropped.
  s.skipTransparency = 0.0f;
  s.stopTransparency = 0.0f;
  s.scatteringMode = 0;
  s.lightDecay = 2;
  s.selfIllumMapMinPow = 0.0f;
  g.attach(s);
  ASSERT_EQ(s.calcSelfIllumination(1.0f, 1.0f, 2), 0);
  ASSERT_EQ(s.selfIllumMap.count, 125u);
  // The direct neighbour of the emitter in +x, at distance 1, so the falloff divides by 1: red is
  // 2 x 0.41011214, about 0.82. At distance 2 it divides by 4, which leaves about 0.205.
  const KUtils::Color got = s.selfIllumMap[(unsigned long long)(3 + 5 * (2 + 5 * 2))];
  EXPECT_NEAR(got.r, 2.0f * 0.41011214f, 1e-4f);
  EXPECT_NEAR(got.b, 0.5f * 0.41011214f, 1e-4f);
  const KUtils::Color far = s.selfIllumMap[(unsigned long long)(4 + 5 * (2 + 5 * 2))];
  EXPECT_NEAR(far.r, 2.0f * 0.41011214f / 4.0f, 1e-4f) << "falloff 2 at distance 2";
}

TEST(SelfIllumination, AFactorOfOneKeepsTheSizeAndEightHalvesItRoundingUp) {
  // The cube roots are 1, 2 and 3. Nine cells then give 9, 4.5 rounded up to 5, and 3, where
  // rounding in the cube root must not add a fourth cell.
  for (const auto& k : {std::make_pair(1.0f, 9), std::make_pair(8.0f, 5), std::make_pair(27.0f, 3)}) {
    FireBall ball(9, 3.0f, 0.8f);
    VolumeShader s;
    ball.attach(s);
    ASSERT_EQ(s.calcSelfIllumination(k.first, 1.0f, 2), 0);
    EXPECT_EQ(s.selfIllumMapSize[0], k.second) << k.first;
    EXPECT_EQ(s.selfIllumMapSize[2], k.second) << k.first;
  }
}

// --- Additional lights -----------------------------------------------------------

TEST(AdditionalLights, GridReductFiveMakesFiveCubedCellsFromAHundredCubed) {
  FireBall ball(100, 60.0f, 1.0f);
  VolumeShader s;
  ball.attach(s);
  // The lights use 512 times the self-illumination reduction: 20 x 512 = 10240 cells each, an edge
  // of about 21.72. 100 / 21.72 is 4.6, rounded up to 5.
  s.selfIllumReduction = 100.0f / 5.0f;
  iArray<ALight, int, 0> lights(0, 4);
  ASSERT_EQ(s.calcAdditionalLights(0, lights, 2), 0);
  EXPECT_EQ(reducedAxis(100, std::cbrt(s.selfIllumReduction * 512.0f)), 5);
  EXPECT_GT(lights.count, 0);
  // 125 is only an upper bound, because reduced cells without enough emission make no light.
  EXPECT_LE(lights.count, 125);
  for (int i = 0; i < lights.count; i++) {
    EXPECT_NEAR(lights[i].radius, 0.6404f * std::cbrt(10240.0f), 1e-3f);
    EXPECT_GT(colorSum(lights[i].color), 0.0f);
  }
}

// 25 reduced cells of distinct brightness (one fine cell each).
struct TwentyFive {
  ShaderTest::Grid g{5, 5, 1};
  // Held as a member because the shader is given a raw pointer into it; it must not be resized
  // once that pointer is set.
  std::vector<KUtils::Color> gradient;
  VolumeShader s;
  TwentyFive(bool equal) {
    gradient.resize(kCurveEntries);
    for (int i = 0; i < kCurveEntries; i++) gradient[size_t(i)] = KUtils::Color(float(i) / 100.0f, 0, 0);
    // The + 1 keeps every cell above 0 and the division by 26 keeps it below 1, so each one emits
    // and stays within the curve.
    g.fill(0, [equal](int x, int y, int) { return equal ? 0.5f : float((x * 7 + y * 3) % 25 + 1) / 26.0f; });
    g.fill(2, 1.0f);
    s.setMode(0, 0, true);
    s.fireOpacityMode = 1;
    s.fireGradient = gradient.data();
    // Cancels the factor of 512, so the edge is 1 and each of the 25 fine cells can become its own
    // light.
    s.selfIllumReduction = 1.0f / 512.0f;
    s.selfIllumMapMinPow = 0.0f;
    g.attach(s);
  }
};

TEST(AdditionalLights, MaxLightsKeepsTheBrightestOrTheCellOrder) {
  PrepassTest::Pool pool;
  {
    TwentyFive t(false);
    iArray<ALight, int, 0> lights(0, 4);
    ASSERT_EQ(t.s.calcAdditionalLights(10, lights, 2), 0);
    ASSERT_EQ(lights.count, 10);
    // The strict order holds because the ten largest pattern values, 24, 23, 21, 20, 19, 17, 16,
    // 15, 14 and 13, have no tie. The next one is 12, so the cut at ten is clear as well.
    for (int i = 1; i < 10; i++) EXPECT_GT(colorSum(lights[i - 1].color), colorSum(lights[i].color));
    // The ten brightest: every light left out is dimmer than every kept one.
    iArray<ALight, int, 0> all(0, 4);
    // A limit of 0 means no limit.
    ASSERT_EQ(t.s.calcAdditionalLights(0, all, 2), 0);
    ASSERT_EQ(all.count, 25);
    int brighter = 0;
    for (int i = 0; i < 25; i++)
      if (colorSum(all[i].color) >= colorSum(lights[9].color)) brighter++;
    EXPECT_EQ(brighter, 10);
  }
  {
    TwentyFive t(false);
    iArray<ALight, int, 0> lights(0, 4);
    ASSERT_EQ(t.s.calcAdditionalLights(0, lights, 2), 0);
    ASSERT_EQ(lights.count, 25);
    // Cell order, whatever the number of jobs that gathered them: the
    // renderer sees the same light list on any thread count.
    for (int i = 0; i < 25; i++) {
      const int c = i;
      EXPECT_FLOAT_EQ(lights[i].position.x, float(c % 5)) << i;
      EXPECT_FLOAT_EQ(lights[i].position.y, float(c / 5)) << i;
    }
  }
  {
    TwentyFive t(false);
    iArray<ALight, int, 0> lights(0, 4), unsorted(0, 4);
    // A limit equal to the number of lights cuts nothing, so the list isn't sorted either and
    // keeps the cell order.
    ASSERT_EQ(t.s.calcAdditionalLights(25, lights, 2), 0);
    ASSERT_EQ(t.s.calcAdditionalLights(0, unsorted, 2), 0);
    ASSERT_EQ(lights.count, 25);
    for (int i = 0; i < 25; i++) EXPECT_EQ(lights[i].position.x, unsorted[i].position.x) << "maxLights = n: unsorted";
  }
}

TEST(AdditionalLights, EqualSumsKeepTheirOrderWhenCut) {
  PrepassTest::Pool pool;
  TwentyFive t(true);
  iArray<ALight, int, 0> lights(0, 4), all(0, 4);
  // All sums are equal, so which 20 lights remain depends on the sort alone. Being stable, it must
  // leave the first 20 in cell order.
  ASSERT_EQ(t.s.calcAdditionalLights(20, lights, 2), 0);
  ASSERT_EQ(t.s.calcAdditionalLights(0, all, 2), 0);
  ASSERT_EQ(lights.count, 20);
  for (int i = 0; i < 20; i++) {
    EXPECT_EQ(lights[i].position.x, all[i].position.x) << i;
    EXPECT_EQ(lights[i].position.y, all[i].position.y) << i;
  }
}

TEST(AdditionalLights, NoEmissionMakesNoLightAndLogsZero) {
  GridCacheTest::LogCapture log;
  FireBall ball(20, 5.0f, 1.0f);
  RecordingShader s;
  ball.attach(s);
  s.setMode(0, 0, false);  // no fire
  iArray<ALight, int, 0> lights(0, 4);
  // A light left over from before; the pass must empty the list even when it finds nothing to add.
  lights.append(ALight());
  ASSERT_EQ(s.calcAdditionalLights(0, lights, 2), 0);
  EXPECT_EQ(lights.count, 0);
  EXPECT_TRUE(log.has("Additional lights created: 0\n")) << log.text();
  EXPECT_TRUE(s.saw("Calculating additional lights, pass 1"));
  EXPECT_TRUE(s.saw("Calculating additional lights, pass 2"));
}

// --- Out of memory ---------------------------------------------------------------

TEST(Prepasses, APassOutOfMemoryAnswersZeroButLogsAndWarns) {
  const struct {
    const char* pass;
    std::function<int(VolumeShader&)> run;
  } passes[] = {
      {"Self-illumination", [](VolumeShader& s) { return s.calcSelfIllumination(1.0f, 1.0f, 2); }},
      {"Additional lights",
       [](VolumeShader& s) {
         iArray<ALight, int, 0> l(0, 4);
         s.selfIllumReduction = 1.0f / 512.0f;
         return s.calcAdditionalLights(0, l, 2);
       }},
  };
  for (const auto& p : passes) {
    GridCacheTest::LogCapture log;
    Progress render;
    VolumeShader s;
    s.setMode(1, 2, false);
    // 2^50 cells, more than an int can count and far more than can be allocated. Both passes run
    // at edge factor 1, so the reduced grid is just as large.
    const int huge[3] = {1 << 20, 1 << 20, 1 << 10};
    s.InitVolume(huge);
    s.renderProgress = &render;
    // The answer must be 0, because a nonzero one makes the frame set-up abort the render.
    // Skipping the pass shows only in the log and in the one warning.
    EXPECT_EQ(p.run(s), 0) << p.pass;
    EXPECT_TRUE(log.has(std::string(p.pass) + ": not enough memory, the pass is skipped\n")) << log.text();
    ASSERT_EQ(render.warnings.size(), 1u) << p.pass;
    EXPECT_NE(render.warnings[0].find("not enough memory"), std::string::npos);
  }
}

// --- The frame set-up's order ----------------------------------------------------

struct AbortRecord {
  int calls = 0, argument = -1;
  // Static, with the object passed as the context pointer, so that it fits a plain function
  // pointer. The context must be an AbortRecord, as the cast isn't checked.
  static void abort(void* self, int a) {
    auto* r = static_cast<AbortRecord*>(self);
    r->calls++;
    r->argument = a;
  }
};

TEST(FramePasses, NoLightNodeRunsNoPass) {
  FireBall ball(12, 4.0f, 1.0f);
  RecordingShader s;
  ball.attach(s);
  s.selfShadowMap = 1;
  iArray<ALight, int, 0> lights(0, 4);
  lights.append(ALight());
  FramePassRequest q;
  q.lightNodeCount = 0;
  EXPECT_EQ(runFramePasses(s, q, lights), 0);
  EXPECT_TRUE(s.captions.empty());
  // The list isn't even cleared when the passes are left out, unlike after an aborted pass, which
  // leaves it empty.
  EXPECT_EQ(lights.count, 1);
  q.lightNodeCount = 1;
  q.passesAsked = false;
  EXPECT_EQ(runFramePasses(s, q, lights), 0);
  EXPECT_TRUE(s.captions.empty());
  q.passesAsked = true;
  // The other conditions are open again at this point, so the missing channel alone must stop the
  // passes.
  s.channels[0] = nullptr;
  EXPECT_EQ(runFramePasses(s, q, lights), 0);
  EXPECT_TRUE(s.captions.empty()) << "no fire argument channel";
}

TEST(FramePasses, BothPassesRunInOrderAndTheLightsAreCutOnlyUnderAnotherRenderer) {
  for (bool kalo : {true, false}) {
    FireBall ball(48, 20.0f, 1.0f);
    RecordingShader s;
    ball.attach(s);
    s.selfShadowMap = 1;
    // 8 x 512 = 4096 cells per light, whose cube root is 16. The 48 cells then make 3 per axis, up
    // to 27 possible lights, enough for the cut to 3 to show.
    s.selfIllumReduction = 8.0f;  // self-illumination f = 2, lights f = 16
    iArray<ALight, int, 0> lights(0, 4);
    FramePassRequest q;
    q.lightNodeCount = 1;
    q.kaloRenderer = kalo;
    q.lightsParam = 3;
    EXPECT_EQ(runFramePasses(s, q, lights), 0);
    // One caption for self-illumination and one for each of the two passes over the lights.
    ASSERT_GE(s.captions.size(), 3u);
    EXPECT_EQ(s.captions[0].rfind("Calculating self-illumination", 0), 0u);
    EXPECT_EQ(s.captions[1], "Calculating additional lights, pass 1");
    if (kalo)
      EXPECT_GT(lights.count, 3);
    else
      EXPECT_EQ(lights.count, 3);
  }
}

TEST(FramePasses, AnAbortedSelfIlluminationSkipsTheLightsAndAbortsTheRender) {
  PrepassTest::Pool pool;
  FireBall ball(24, 8.0f, 1.0f);
  RecordingShader s;
  Progress p;
  p.abortAfter = 0;
  s.progress = &p;
  ball.attach(s);
  s.selfShadowMap = 1;
  iArray<ALight, int, 0> lights(0, 4);
  // The lights pass doesn't run here, yet this old light must be gone at the end, so the set-up
  // has to clear the list itself.
  lights.append(ALight());
  AbortRecord rec;
  FramePassRequest q;
  q.lightNodeCount = 1;
  q.abortRender = &AbortRecord::abort;
  q.abortContext = &rec;
  EXPECT_EQ(runFramePasses(s, q, lights), 1);
  EXPECT_FALSE(s.saw("Calculating additional lights, pass 1"));
  EXPECT_EQ(rec.calls, 1);
  EXPECT_EQ(rec.argument, 1);
  EXPECT_EQ(lights.count, 0);
  EXPECT_EQ(s.selfIllumMap.count, 0u) << "an aborted pass leaves the map empty";
}

TEST(FramePasses, AnAbortedLightsPassAbortsTheRenderToo) {
  PrepassTest::Pool pool;
  FireBall ball(24, 8.0f, 1.0f);
  RecordingShader s;
  Progress p;
  p.abortAfter = 0;
  s.progress = &p;
  ball.attach(s);
  // Turns self-illumination off. Otherwise the abort at the first check would already strike there
  // and the lights pass would not be reached.
  s.selfShadowMap = 0;
  iArray<ALight, int, 0> lights(0, 4);
  AbortRecord rec;
  FramePassRequest q;
  q.lightNodeCount = 1;
  q.abortRender = &AbortRecord::abort;
  q.abortContext = &rec;
  EXPECT_EQ(runFramePasses(s, q, lights), 1);
  EXPECT_EQ(rec.calls, 1);
}

TEST(FramePasses, FifteenMillionCellsAreNotOptimisedAndOneMoreIs) {
  // The limit itself still counts as not optimised; the comparison is strictly greater.
  EXPECT_FALSE(atmosphericsOptimised(15000000ull));
  EXPECT_TRUE(atmosphericsOptimised(15000001ull));
  EXPECT_FALSE(atmosphericsOptimised(0ull));
}

}  // namespace
