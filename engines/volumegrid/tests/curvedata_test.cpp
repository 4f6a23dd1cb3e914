// The transfer curves: evaluation of single keys, linear-to-spline blends
// and Bezier segments; the edits (insert, kind change, moves, deletion)
// that keep a curve valid or leave it as it was; the colour gradient.
#include <cmath>
#include <random>

#include "gtest/gtest.h"
#include "volumegrid/curvedata.h"

namespace {

using namespace TrxRenderSets;

CurveData curve(std::initializer_list<std::tuple<int, float, float>> points) {
  CurveData c;
  for (const auto& [k, px, py] : points) {
    c.types.push_back(k);
    c.x.push_back(px);
    c.y.push_back(py);
    c.selected.push_back(0);
  }
  c.prepare();
  return c;
}

TEST(CurveData, OneKeyGivesItsYEverywhereInMode2) {
  for (int kind : {kLinear, kSpline}) {
    CurveData c = curve({{kind, 0.5f, 0.7f}});
    for (float px : {-100.0f, 0.0f, 0.5f, 0.9f, 1e6f}) EXPECT_FLOAT_EQ(c.evaluate(px, 2), 0.7f) << kind << " " << px;
  }
  CurveData linear = curve({{kLinear, 0.5f, 0.7f}});
  EXPECT_FLOAT_EQ(linear.evaluate(0.1f, 0), 0.7f);
  EXPECT_FLOAT_EQ(linear.evaluate(3.0f, 0), 0.7f);
  EXPECT_EQ(CurveData().evaluate(0.5f, 2), 0.0f);
}

TEST(CurveData, LinearToSplineBlendsByPosition) {
  CurveData c = curve({{kLinear, 0.0f, 0.0f}, {kSpline, 1.0f, 1.0f}, {kSpline, 2.0f, 0.0f}});
  // Linear interpolant on [0, 1] is x; the spline interpolant through the
  // keys at x; blend (1 - s) A + s B with s = x.
  CurveData splineOnly = curve({{kSpline, 0.0f, 0.0f}, {kSpline, 1.0f, 1.0f}, {kSpline, 2.0f, 0.0f}});
  for (float px : {0.25f, 0.5f, 0.75f}) {
    const float a = px;  // linear over the keys (0,0)-(1,1)
    const float b = splineOnly.evaluate(px, 0);
    EXPECT_NEAR(c.evaluate(px, 0), (1 - px) * a + px * b, 1e-5f) << px;
  }
  // Two linear keys: a plain line, extrapolated past the ends unless
  // clamped.
  CurveData line = curve({{kLinear, 0.0f, 0.0f}, {kLinear, 1.0f, 2.0f}});
  EXPECT_FLOAT_EQ(line.evaluate(0.25f, 0), 0.5f);
  EXPECT_FLOAT_EQ(line.evaluate(2.0f, 0), 4.0f);
  EXPECT_FLOAT_EQ(line.evaluate(2.0f, 2), 2.0f);
}

TEST(CurveData, EditsOfTheCaseTable) {
  // An insert at the x of a linear key is refused.
  CurveData a = curve({{kLinear, 0.2f, 0.1f}, {kLinear, 0.6f, 0.5f}});
  EXPECT_EQ(a.insertPoint(0.6f, 0.3f), -1);
  EXPECT_EQ(a.pointCount(), 2);
  EXPECT_EQ(a.insertPoint(0.4f, 0.3f), 1);
  EXPECT_EQ(a.types[1], kSpline);
  // Two spline points may share an x.
  CurveData sp = curve({{kSpline, 0.5f, 0.5f}});
  EXPECT_EQ(sp.insertPoint(0.5f, 0.2f), 1);

  // The only key made Bezier: handles at +-0.1 x the hint.
  CurveData b = curve({{kLinear, 0.5f, 0.5f}});
  EXPECT_TRUE(b.setKind(0, kFreeBezier, 2.0f));
  ASSERT_EQ(b.pointCount(), 3);
  EXPECT_EQ(b.types, (std::vector<int>{kInHandle, kFreeBezier, kOutHandle}));
  EXPECT_FLOAT_EQ(b.x[0], 0.3f);
  EXPECT_FLOAT_EQ(b.x[2], 0.7f);
  EXPECT_EQ(b.y[0], 0.5f);
  // A neighbour sets the spacing: half the distance to the nearer key.
  CurveData n = curve({{kLinear, 0.0f, 0.0f}, {kLinear, 0.4f, 0.5f}, {kLinear, 1.0f, 0.0f}});
  EXPECT_TRUE(n.setKind(1, kSmoothBezier, 100.0f));
  EXPECT_FLOAT_EQ(n.x[1], 0.2f);
  EXPECT_FLOAT_EQ(n.x[3], 0.6f);

  // Free Bezier with moved handles made smooth: new handles level with it.
  CurveData f = curve({{kInHandle, 0.2f, 0.1f}, {kFreeBezier, 0.5f, 0.5f}, {kOutHandle, 0.9f, 0.95f}});
  ASSERT_TRUE(f.isValid());
  EXPECT_TRUE(f.setKind(1, kSmoothBezier, 1.0f));
  ASSERT_EQ(f.pointCount(), 3);
  EXPECT_EQ(f.types[1], kSmoothBezier);
  EXPECT_EQ(f.y[0], 0.5f);
  EXPECT_EQ(f.y[2], 0.5f);
  EXPECT_FLOAT_EQ(f.x[2] - f.x[1], f.x[1] - f.x[0]);
  // Smooth back to free only relabels, and reports no change.
  EXPECT_FALSE(f.setKind(1, kFreeBezier, 1.0f));
  EXPECT_EQ(f.types[1], kFreeBezier);
  EXPECT_EQ(f.pointCount(), 3);
  // Handles have no kind to change.
  EXPECT_FALSE(f.setKind(0, kLinear, 1.0f));
  EXPECT_FALSE(f.setKind(1, kInHandle, 1.0f));

  // A smooth key's in-handle drag mirrors its out-handle.
  CurveData m = curve({{kInHandle, 0.3f, 0.5f}, {kSmoothBezier, 0.5f, 0.5f}, {kOutHandle, 0.7f, 0.5f}});
  m.selected[0] = 1;
  EXPECT_EQ(m.moveSelected(0.05f, 0.1f, 0, 0), 0);
  EXPECT_FLOAT_EQ(m.x[0], 0.35f);
  EXPECT_FLOAT_EQ(m.y[0], 0.6f);
  EXPECT_FLOAT_EQ(m.x[2], 0.65f);
  EXPECT_FLOAT_EQ(m.y[2], 0.4f);
  EXPECT_EQ(m.x[1], 0.5f) << "the key stays";

  // A failed move restores the snapshot.
  CurveData r = curve({{kLinear, 0.2f, 0.2f}, {kLinear, 0.5f, 0.5f}});
  r.clampBox[0] = 0.0f;
  r.clampBox[1] = 0.0f;
  r.clampBox[2] = 1.0f;
  r.clampBox[3] = 1.0f;
  const CurveData before = r;
  EXPECT_EQ(r.setPoint(0, 0.5f, 0.2f), 0) << "onto the other key's x";
  EXPECT_TRUE(r.equals(before));
  r.selected[1] = 1;
  EXPECT_EQ(r.moveSelected(0.0f, 2.0f, 1, 0), 1) << "out of the box in every mode";
  EXPECT_TRUE(r.equals(before));
  // Mode 0 that fails in x and y falls back to y alone.
  EXPECT_EQ(r.moveSelected(-0.6f, 0.1f, 1, 0), 1);
  EXPECT_FLOAT_EQ(r.x[1], 0.5f);
  EXPECT_FLOAT_EQ(r.y[1], 0.6f);
}

TEST(CurveData, ValidityRules) {
  const struct {
    const char* what;
    CurveData c;
    bool valid;
  } cases[] = {
      {"empty", CurveData(), true},
      {"ordered keys", curve({{kLinear, 0, 0}, {kSpline, 1, 1}}), true},
      {"equal x of linear keys", curve({{kLinear, 0, 0}, {kLinear, 0, 1}}), false},
      {"Bezier key with its handles", curve({{kInHandle, 0, 0}, {kFreeBezier, 1, 1}, {kOutHandle, 2, 1}}), true},
      {"Bezier key without in-handle", curve({{kFreeBezier, 1, 1}, {kOutHandle, 2, 1}}), false},
      {"in-handle before a linear key", curve({{kInHandle, 0, 0}, {kLinear, 1, 1}}), false},
      {"out-handle after a spline key", curve({{kSpline, 0, 0}, {kOutHandle, 1, 1}}), false},
      {"kind 2 is no kind", curve({{2, 0, 0}}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.c.isValid(), c.valid) << c.what;
  CurveData boxed = curve({{kLinear, 0.5f, 0.5f}});
  boxed.clampBox[2] = 0.5f;
  EXPECT_FALSE(boxed.isValid()) << "keys lie strictly inside the box";
}

TEST(CurveData, BezierSegmentsAndDeletion) {
  // Two Bezier keys with level handles at a third of the way: a smooth rise
  // whose middle is the mean.
  CurveData c = curve({{kInHandle, -0.1f, 0.0f},
                       {kFreeBezier, 0.0f, 0.0f},
                       {kOutHandle, 1.0f / 3, 0.0f},
                       {kInHandle, 2.0f / 3, 1.0f},
                       {kFreeBezier, 1.0f, 1.0f},
                       {kOutHandle, 1.1f, 1.0f}});
  ASSERT_TRUE(c.isValid());
  EXPECT_NEAR(c.evaluate(0.5f, 0), 0.5f, 1e-3f);
  float last = -1.0f;
  for (int i = 1; i < 20; i++) {
    const float v = c.evaluate(float(i) / 20.0f, 0);
    EXPECT_GT(v, last);
    last = v;
  }
  // Deleting a selected Bezier key takes its handles along.
  c.selected[1] = 1;
  c.selected[5] = 1;  // a handle alone is never deleted
  c.deleteSelected();
  EXPECT_EQ(c.pointCount(), 3);
  EXPECT_EQ(c.types, (std::vector<int>{kInHandle, kFreeBezier, kOutHandle}));
}

TEST(CurveData, RandomEditsKeepTheCurveValid) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (int round = 0; round < 200; round++) {
    CurveData c;
    c.clampBox[0] = c.clampBox[1] = 0.0f;
    c.clampBox[2] = c.clampBox[3] = 1.0f;
    for (int step = 0; step < 30; step++) {
      const int op = int(rng() % 5);
      const int i = c.pointCount() ? int(rng() % unsigned(c.pointCount())) : 0;
      if (op == 0) c.insertPoint(u(rng), u(rng));
      if (op == 1) c.setKind(i, int(std::vector<int>{1, 3, 4, 5}[rng() % 4]), 0.5f);
      if (op == 2) c.setPoint(i, u(rng), u(rng));
      if (op == 3 && c.pointCount()) {
        c.clearSelection();
        c.selected[size_t(i)] = 1;
        c.moveSelected(u(rng) - 0.5f, u(rng) - 0.5f, i, int(rng() % 3));
      }
      if (op == 4 && c.pointCount()) {
        c.clearSelection();
        c.selected[size_t(i)] = 1;
        c.deleteSelected();
      }
      ASSERT_TRUE(c.isValid()) << round << "/" << step << " op " << op;
      c.prepare();
      for (float px : {0.0f, 0.3f, 0.9f}) ASSERT_TRUE(std::isfinite(c.evaluate(px, 2)));
    }
  }
}

TEST(ColorCurveData, GradientEditsAndEvaluation) {
  ColorCurveData g;
  EXPECT_EQ(g.evalColor(0.5f).r, 0.0f);
  EXPECT_EQ(g.insertPoint(1.0f, {0, 0, 1}), 0);
  EXPECT_EQ(g.insertPoint(0.0f, {1, 0, 0}), 0);
  EXPECT_EQ(g.insertPoint(0.5f, {0, 1, 0}), 1);
  ASSERT_EQ(g.pointCount(), 3);
  const Rgb mid = g.evalColor(0.5f);
  EXPECT_NEAR(mid.g, 1.0f, 1e-4f);
  EXPECT_NEAR(g.evalColor(0.0f).r, 1.0f, 1e-4f);
  for (float px : {-1.0f, 0.25f, 0.75f, 2.0f}) {
    const Rgb c = g.evalColor(px);
    for (float v : {c.r, c.g, c.b}) {
      EXPECT_GE(v, 0.0f);
      EXPECT_LE(v, 1.0f);
    }
  }
  // Moving the middle key past the last keeps the focus on it.
  g.selected[1] = 1;
  EXPECT_EQ(g.moveSelected(0.7f, 1), 2);
  EXPECT_NEAR(g.evalColor(1.2f).g, 1.0f, 1e-3f);
  ColorCurveData copy = g;
  EXPECT_TRUE(copy.equals(g));
  EXPECT_TRUE(copy.hasSelection());
  copy.deleteSelected();
  EXPECT_EQ(copy.pointCount(), 2);
  EXPECT_FALSE(copy.equals(g));
  EXPECT_FALSE(copy.hasSelection());
}

}  // namespace
