// kalo-test: threads
// The pre-passes on the worker pool: the reduction's jobs adding into one
// grid without locks, and the self-illumination workers adding into one
// map, give the results of a single job.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "prepassfixture.h"

namespace {

using PrepassTest::FireBall;
using PrepassTest::Pool;

// Per axis: the share of a fine slice's amounts that lands inside the
// reduced grid, summed over the fine slices (the splat's own arithmetic).
double insideShare(int fine, int reduced, float scale) {
  double sum = 0;
  for (int i = 0; i < fine; i++) {
    const float x = float(i) * scale;
    const int x0 = int(x);
    const float fx = x - float(x0);
    if (x0 < reduced) sum += 1.0 - fx;
    if (x0 + 1 < reduced) sum += fx;
  }
  return sum;
}

TEST(DownsampleGridThreads, AConstantGridKeepsItsTotalLessTheLossBeyondTheLastSlice) {
  Pool pool;
  for (float cells : {8.0f, 27.0f, 20.0f}) {
    const int n = 64;
    ShaderTest::Grid g(n, n, n);
    g.fill(0, 1.0f);
    g.fill(2, 1.0f);
    std::vector<KUtils::Color> gradient(kCurveEntries, KUtils::Color(0.5f, 0.25f, 1.0f));
    VolumeShader s;
    s.setMode(0, 0, true);
    s.fireOpacityMode = 1;
    s.fireGradient = gradient.data();
    g.attach(s);
    const float f = std::cbrt(cells);
    int rs[3];
    for (int a = 0; a < 3; a++) rs[a] = reducedAxis(n, f);
    std::vector<KUtils::Color> out(size_t(rs[0]) * rs[1] * rs[2], KUtils::Color(0, 0, 0));
    ASSERT_TRUE(
        s.runReduction(0, out.data(), KUtils::Transform::identity(), rs, g.n, f, cells, 0.0f, 1.0f, 2, nullptr));
    double total = 0;
    for (const auto& c : out) total += c.g;
    const double share = insideShare(n, rs[0], 1.0f / f);
    const double want = 0.25 * (1.0 / cells) * share * share * share;
    const double whole = 0.25 * (1.0 / cells) * double(n) * n * n;
    EXPECT_NEAR(total, want, want * 1e-5) << cells;
    // With f = 2 the last fine slice (31.5) loses half its share, with f = 3
    // none falls beyond the 22nd reduced slice.
    if (cells == 27.0f)
      EXPECT_NEAR(want, whole, whole * 1e-6);
    else
      EXPECT_LT(want, whole * (1.0 - 1e-3)) << "the last fine slices lose their share beyond the grid";
  }
}

// Dyadic amounts add exactly in any order, so any difference is a lost or
// doubled addition.
TEST(DownsampleGridThreads, OneAndFifteenJobsGiveTheSameBytes) {
  Pool pool;
  ShaderTest::Grid g(32, 24, 96);
  g.fill(0, [](int x, int y, int z) { return float((x * 3 + y * 5 + z * 7) % 8) / 8.0f; });
  g.fill(2, [](int x, int y, int z) { return float((x + y + z) % 4 + 1) / 4.0f; });
  std::vector<KUtils::Color> gradient(kCurveEntries);
  for (int i = 0; i < kCurveEntries; i++)
    gradient[size_t(i)] = KUtils::Color(float(i / 1000) / 8.0f, float(i / 2000) / 4.0f, 0.5f);
  VolumeShader s;
  s.setMode(0, 0, true);
  s.fireOpacityMode = 1;
  s.fireGradient = gradient.data();
  s.skipTransparency = 0.0f;
  s.smokeExtinction = -1.0f;
  g.attach(s);
  const int rs[3] = {16, 12, 48};
  for (int mode : {0, 2}) {
    std::vector<std::vector<float>> results;
    for (int jobs : {1, 15}) {
      std::vector<KUtils::Color> colours(size_t(16) * 12 * 48, KUtils::Color(0, 0, 0));
      std::vector<float> density(colours.size(), 0.0f);
      MTDownsampleGrid job;
      job.shader = &s;
      job.colourOut = colours.data();
      job.densityOut = density.data();
      std::memcpy(job.fineSize, g.n, sizeof job.fineSize);
      std::memcpy(job.reducedSize, rs, sizeof rs);
      job.coordinateScale = 0.5f;
      job.weight = 0.125f;
      job.logSkip = std::log(1.0f - s.skipTransparency);
      job.createJobs(jobs);
      ASSERT_EQ(job.jobCount, jobs);
      job.splitRange(96);
      job.run(mode, nullptr);
      std::vector<float> flat;
      for (size_t i = 0; i < colours.size(); i++) {
        flat.push_back(colours[i].r);
        flat.push_back(colours[i].g);
        flat.push_back(density[i]);
      }
      results.push_back(flat);
    }
    for (size_t i = 0; i < results[0].size(); i++)
      ASSERT_EQ(std::memcmp(&results[0][i], &results[1][i], sizeof(float)), 0)
          << "mode " << mode << " value " << i << ": " << results[0][i] << " and " << results[1][i];
    double sum = 0;
    for (float v : results[0]) sum += std::fabs(v);
    EXPECT_GT(sum, 0.0) << "mode " << mode;
  }
}

TEST(SelfIlluminationThreads, OneAndFifteenWorkersAgree) {
  Pool pool;
  for (int scattering : {0, 3}) {
    std::vector<KUtils::Color> maps[2];
    for (int w = 0; w < 2; w++) {
      FireBall ball(40, 12.0f, 0.5f);
      VolumeShader s;
      ball.attach(s);
      s.scatteringMode = scattering;
      s.selfIllumJobCount = w == 0 ? 1 : 15;
      ASSERT_EQ(s.calcSelfIllumination(8.0f, 1.0f, 2), 0);
      maps[w].assign(s.selfIllumMap.data, s.selfIllumMap.data + s.selfIllumMap.count);
    }
    ASSERT_EQ(maps[0].size(), maps[1].size());
    double lit = 0;
    for (size_t i = 0; i < maps[0].size(); i++) {
      const KUtils::Color& a = maps[0][i];
      const KUtils::Color& b = maps[1][i];
      lit += a.r;
      ASSERT_NEAR(a.r, b.r, 1e-4f * std::max(1.0f, a.r)) << i;
      ASSERT_NEAR(a.g, b.g, 1e-4f * std::max(1.0f, a.g)) << i;
      ASSERT_NEAR(a.b, b.b, 1e-4f * std::max(1.0f, a.b)) << i;
    }
    EXPECT_GT(lit, 0.0);
  }
}

// Fifteen workers shining many sources into the same few cells: the sum is
// the single worker's, so no addition into the shared map is lost.
TEST(SelfIlluminationThreads, AdditionsIntoTheSharedMapAreNeverLost) {
  Pool pool;
  const int n = 6;
  std::vector<float> logTransp(size_t(n) * n * n, 0.0f);
  std::vector<IntPoint> cells;
  std::vector<KUtils::Color> colours;
  for (int k = 0; k < 600; k++) {
    cells.push_back(IntPoint{{k % n, (k / n) % n, (k / 36) % n}});
    colours.push_back(KUtils::Color(1, 1, 1));
  }
  std::vector<KUtils::Color> outs[2];
  for (int w = 0; w < 2; w++) {
    outs[w].assign(logTransp.size(), KUtils::Color(0, 0, 0));
    MTCalcSelfIllumMap job;
    job.cellCount = logTransp.size();
    for (int a = 0; a < 3; a++) {
      job.size[a] = n;
      job.lower[a] = 0;
      job.upper[a] = n - 1;
    }
    iArray<unsigned short, unsigned long long, 1> runs[6];
    for (auto& r : runs) ASSERT_TRUE(r.setCount(logTransp.size(), nullptr, true));
    job.logTransp = logTransp.data();
    job.emptyRuns = runs;
    job.output = outs[w].data();
    job.emitterCells = cells.data();
    job.emitterColours = colours.data();
    job.emitterCount = int(cells.size());
    job.sliceLocks.setCount(n, nullptr, true);
    job.prepare();
    job.createJobs(w == 0 ? 1 : 15);
    job.splitRange(cells.size());
    job.run(0, nullptr);
  }
  // Every addition is 1 or a share of it (1/2, 1/3): a lost one moves a sum
  // by a third at least, while the order the threads add in moves a sum
  // near 600 by a few of its last places (1/3 is not a float).
  for (size_t i = 0; i < outs[0].size(); i++) {
    ASSERT_NEAR(outs[0][i].r, outs[1][i].r, 0.05f) << i;
    ASSERT_NEAR(outs[0][i].r, 600.0f - 600.0f / 216.0f, 1.0f) << "every other source adds 1";
  }
}

}  // namespace
