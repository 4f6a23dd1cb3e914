// The window's own display corrections: the curve on both conversion paths
// (path 0 quantised to its table cells, path 1 exact), a pass's private copy
// while the user edits, and the sRGB encoding.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "kfbcurves/curveset.h"
#include "kfbwnd/kfbwnd.h"

namespace {

// An editor with one curve bent through (0.5, 0.8).
struct Source {
  BezierBaseControl editor;
  Source() {
    editor.addCurve();
    BezierCurve* c = editor.curve(0);
    c->insertPoint(0.5f, 0.8f, 0, false, true);
  }
  BezierCurve copy() {
    editor.lock.enter();
    BezierCurve c = *editor.curve(0);
    editor.lock.leave();
    return c;
  }
};

struct Curve : ::testing::Test {
  KFBWnd window;
  Source source;
  CCNotify& cc = window.curveCorrection;
  void SetUp() override { cc.setSource(&source.editor); }
  float run(float v, int path) {
    float rgb[3] = {v, v, v};
    cc.beginApply(path);
    cc.apply(rgb, nullptr, 1, 0, 0, path);
    cc.endApply(path);
    EXPECT_TRUE(std::isnan(v) || (rgb[0] == rgb[1] && rgb[1] == rgb[2])) << v;
    return rgb[0];
  }
};

TEST_F(Curve, PathZeroGivesOneValuePerCellAndPathOneTheExactCurve) {
  const BezierCurve exact = source.copy();
  const float step = exact.getStep(), lo = exact.tableMin();
  ASSERT_GT(step, 0.0f);
  // Values near the low edge of their cells, where the cell's centre and
  // the value itself give different answers.
  for (int cell : {0, 1, 6000, 9999, 10000, 13000, 19998}) {
    const float v = lo + (float(cell) + 0.05f) * step;
    const float centre = exact.eval(lo + (float(cell) + 0.5f) * step);
    EXPECT_EQ(run(v, 0), centre) << cell;
    EXPECT_EQ(run(v, 1), exact.eval(v)) << cell;
    if (cell > 0) {
      EXPECT_NE(centre, exact.eval(v)) << cell;
    }
  }
  // Two values of one cell agree on path 0 only.
  const float a = lo + 7000.1f * step, b = lo + 7000.9f * step;
  EXPECT_EQ(run(a, 0), run(b, 0));
  EXPECT_NE(run(a, 1), run(b, 1));
  // Outside the table both paths evaluate exactly.
  for (float v : {-0.25f, 1.5f}) {
    EXPECT_FLOAT_EQ(run(v, 0), exact.eval(v)) << v;
    EXPECT_FLOAT_EQ(run(v, 1), exact.eval(v)) << v;
  }
}

TEST_F(Curve, NonFiniteValuesPassAndWithoutOwnerNothingChanges) {
  const float inf = std::numeric_limits<float>::infinity();
  for (int path : {0, 1}) {
    EXPECT_TRUE(std::isnan(run(std::nanf(""), path)));
    EXPECT_EQ(run(inf, path), inf);
    EXPECT_EQ(run(-inf, path), -inf);
  }
  cc.owner = nullptr;
  EXPECT_EQ(run(0.31f, 1), 0.31f);
  cc.owner = &window;
}

TEST_F(Curve, AnEditDuringAPassIsSeenByTheNextPassOnly) {
  float rgb[3] = {0.5f, 0.5f, 0.5f};
  cc.beginApply(0);
  source.editor.lock.enter();
  source.editor.curve(0)->moveKey(1, 0.5f, 0.2f, false, false, true);
  source.editor.lock.leave();
  cc.apply(rgb, nullptr, 1, 0, 0, 0);
  cc.endApply(0);
  // The pass kept the curve through (0.5, 0.8) it took at its start.
  EXPECT_NEAR(rgb[0], 0.8f, 1e-3f);
  const BezierCurve edited = source.copy();
  EXPECT_NEAR(run(0.5f, 0), 0.2f, 1e-3f);
  EXPECT_EQ(run(0.5f, 1), edited.eval(0.5f));
  EXPECT_NEAR(run(0.5f, 1), 0.2f, 1e-6f);
}

// kalo-test: threads CurveThreads
// Eight conversions on both paths while the GUI thread edits: within one
// pass every pixel of one value gets one answer, and that answer is a value
// of one of the curves the user left.
TEST(CurveThreads, PassesKeepTheirCopyWhileTheUserEdits) {
  KFBWnd window;
  Source source;
  CCNotify& cc = window.curveCorrection;
  cc.setSource(&source.editor);
  std::atomic<bool> stop{false}, bad{false};
  std::atomic<long> passes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      const int path = t % 2;
      std::vector<float> px(3 * 64);
      while (!stop.load()) {
        for (std::size_t i = 0; i < px.size(); ++i) px[i] = 0.5f;
        cc.beginApply(path);
        cc.apply(px.data(), nullptr, 32, 0, 0, path);
        cc.apply(px.data() + 96, nullptr, 32, 32, 0, path);
        cc.endApply(path);
        for (float v : px)
          if (v != px[0] || !(v >= 0.19f && v <= 0.81f)) bad = true;
        passes++;
      }
    });
  // Edits go on until the passes have run often enough (slow builds take
  // longer; a minute is far beyond any).
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (int round = 0; (round < 2000 || passes.load() < 200) && std::chrono::steady_clock::now() < giveUp; ++round) {
    source.editor.lock.enter();
    source.editor.curve(0)->moveKey(1, 0.5f, round % 2 ? 0.2f : 0.8f, false, false, true);
    source.editor.lock.leave();
  }
  stop = true;
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(bad.load());
  EXPECT_GE(passes.load(), 200);
}

TEST(SRGB, EncodesLinearValuesOnPathZero) {
  SRGBNotify s;
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float in, out, tolerance;
  };
  const Case cases[] = {
      {0.0031308f, 0.0404499f, 5e-7f},
      {0.5f, 0.735357f, 1e-6f},
      {0.0f, 0.0f, 0.0f},
      {1.0f, 1.0f, 1e-6f},
      {0.001f, 0.01292f, 1e-7f},
      {-0.25f, -0.25f * 12.92f, 0.0f},
      {-1e6f, -1e6f * 12.92f, 0.0f},
      {2.0f, float(1.055 * std::pow(2.0, 1.0 / 2.4) - 0.055), 3e-7f},
      {1e-30f, 1e-30f * 12.92f, 0.0f},
      {1e30f, float(1.055 * std::pow(1e30, 1.0 / 2.4) - 0.055), 2e6f},
      {inf, inf, 0.0f},
      {-inf, -inf, 0.0f},
  };
  for (const Case& c : cases) {
    float rgb[6] = {c.in, c.in, c.in, 0.5f, 0.5f, 0.5f};
    s.apply(rgb, nullptr, 2, 0, 0, 0);
    for (int k = 0; k < 3; ++k) {
      if (c.tolerance > 0.0f) {
        EXPECT_NEAR(rgb[k], c.out, c.tolerance) << c.in;
      } else {
        EXPECT_EQ(rgb[k], c.out) << c.in;
      }
    }
    EXPECT_NEAR(rgb[3], 0.735357f, 1e-6f);
  }
  // Exponents of every remainder modulo 3, on both sides of zero: within a
  // few units in the last place of the exact power everywhere.
  for (float v = 0.0032f; v < 3e5f; v *= 1.37f) {
    float rgb[3] = {v, v, v};
    s.apply(rgb, nullptr, 1, 0, 0, 0);
    const double exact = 1.055 * std::pow(double(v), 1.0 / 2.4) - 0.055;
    EXPECT_NEAR(rgb[0], exact, 4e-7 * exact) << v;
  }
  float nan[3] = {std::nanf(""), 0.5f, 0.5f};
  s.apply(nan, nullptr, 1, 0, 0, 0);
  EXPECT_TRUE(std::isnan(nan[0]));
  // Path 1 and an empty run change nothing.
  float other[3] = {0.5f, 0.25f, -1.0f};
  s.apply(other, nullptr, 1, 0, 0, 1);
  s.apply(other, nullptr, 0, 0, 0, 0);
  s.apply(other, nullptr, -3, 0, 0, 0);
  EXPECT_EQ(other[0], 0.5f);
  EXPECT_EQ(other[1], 0.25f);
  EXPECT_EQ(other[2], -1.0f);
}

TEST(SRGB, TheWindowsOwnStagesFillTheirSlots) {
  KFBWnd window;
  EXPECT_EQ(window.getCorrectionStage(kfbStepCurve), &window.curveCorrection);
  EXPECT_EQ(window.getCorrectionStage(kfbStepSRGB), &window.srgbCorrection);
  EXPECT_EQ(window.curveCorrection.owner, &window);
}

}  // namespace
