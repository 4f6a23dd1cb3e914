// The noise functions: ranges, zeros at lattice points, smoothness, cells,
// the kinds by name and the triple results.
#include <cmath>
#include <random>
#include <set>

#include "osltesting.h"

namespace {

struct Sampled {
  std::vector<float> values;
};

// Values of `expr` (a float expression of the point p) at x = 0, h, 2h ...
Sampled along(const std::string& expr, int n, float h) {
  osltest::Runner r;
  const std::string src =
      "surface s(output float r = 0) { float x = u; point p = point(x, 0.5 * x + 0.37, 0.25 * x); "
      "r = " +
      expr + "; }";
  Sampled s;
  if (!r.build(src)) {
    ADD_FAILURE() << r.handler.all();
    return s;
  }
  for (int i = 0; i < n; i++) {
    r.sg.u = static_cast<float>(i) * h;
    r.run();
    s.values.push_back(r.floats("r")[0]);
  }
  return s;
}

TEST(Noise, RangesOfEveryKind) {
  struct Case {
    const char* expr;
    float lo, hi;
  } cases[] = {
      {"noise(p)", 0, 1},     {"snoise(p)", -1, 1}, {"noise(\"perlin\", p)", -1, 1}, {"noise(\"uperlin\", p)", 0, 1},
      {"cellnoise(p)", 0, 1}, {"noise(x)", 0, 1},   {"snoise(x, 0.3)", -1, 1},       {"noise(\"cell\", p, 2.5)", 0, 1},
  };
  for (const Case& c : cases) {
    const Sampled s = along(c.expr, 2000, 0.0131f);
    ASSERT_EQ(s.values.size(), 2000u) << c.expr;
    float lo = 1e9f, hi = -1e9f;
    for (float v : s.values) {
      ASSERT_TRUE(std::isfinite(v)) << c.expr;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    EXPECT_GE(lo, c.lo) << c.expr;
    EXPECT_LE(hi, c.hi) << c.expr;
    // Not a constant: it spans a good part of its range.
    EXPECT_GT(hi - lo, 0.3f * (c.hi - c.lo)) << c.expr;
  }
}

TEST(Noise, GradientNoiseIsZeroOnTheLatticeAndSmoothBetween) {
  osltest::Runner r;
  ASSERT_TRUE(
      r.build("surface s(output float a = 1, output float b = 1, output float c = 0) {"
              " a = snoise(point(3, -2, 7)); b = noise(point(-1, 4, 0), 5); c = snoise(point(0.5, 0.25, 0.75)); }"))
      << r.handler.all();
  r.run();
  EXPECT_EQ(r.floats("a")[0], 0.0f);
  EXPECT_EQ(r.floats("b")[0], 0.5f);
  EXPECT_NE(r.floats("c")[0], 0.0f);
  // Small steps make small changes everywhere.
  const Sampled s = along("snoise(p)", 4000, 0.001f);
  float worst = 0;
  for (std::size_t i = 1; i < s.values.size(); i++) worst = std::max(worst, std::fabs(s.values[i] - s.values[i - 1]));
  EXPECT_LT(worst, 0.02f);
}

TEST(Noise, CellNoiseIsConstantInACellAndVariesAcross) {
  const Sampled inside = along("cellnoise(point(floor(x) + 0.5 * (x - floor(x)), 0.5, 0.5))", 50, 0.019f);
  for (float v : inside.values) EXPECT_EQ(v, inside.values[0]);
  std::set<float> distinct;
  const Sampled across = along("cellnoise(x)", 64, 1.0f);
  for (float v : across.values) distinct.insert(v);
  EXPECT_GT(distinct.size(), 60u);
}

TEST(Noise, ATripleResultHasIndependentComponents) {
  osltest::Runner r;
  ASSERT_TRUE(r.build("surface s(output color c = 0) { c = noise(point(1.3, 2.7, 0.4)); }")) << r.handler.all();
  r.run();
  const auto c = r.floats("c");
  ASSERT_EQ(c.size(), 3u);
  EXPECT_NE(c[0], c[1]);
  EXPECT_NE(c[1], c[2]);
  for (float v : c) {
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 1.0f);
  }
}

// Dx and Dy of every noise kind against central differences of its value,
// at random points over a wide range, through points built from u and v,
// a float point and the fourth coordinate.
TEST(Noise, DerivativesMatchFiniteDifferences) {
  struct Case {
    const char* what;
    const char* body;  // sets the color c from x, y and the point p
  } cases[] = {
      {"snoise of a point", "float f = snoise(p); c = f;"},
      {"noise of a point", "float f = noise(p); c = f;"},
      {"perlin by name, scaled point", "float f = noise(\"perlin\", p * 7.3); c = f;"},
      {"uperlin by name", "float f = noise(\"uperlin\", p); c = f;"},
      {"snoise of a float", "float f = snoise(3.1 * x - y); c = f;"},
      {"with a varying fourth coordinate", "float f = snoise(p, 2 * y - x); c = f;"},
      {"a float and a fourth coordinate", "float f = noise(x, y); c = f;"},
      {"triple result", "c = snoise(p);"},
      {"triple unsigned result with time", "c = noise(p, y);"},
      {"composed", "float f = snoise(p); c = f * f + snoise(point(f, x, 0));"},
  };
  const float h = 5e-4f;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> coord(-20.0f, 20.0f);
  for (const Case& cs : cases) {
    osltest::Runner r;
    ASSERT_TRUE(r.build(std::string("surface s(output color val = 0, output color dx = 0, output color dy = 0) {"
                                    " float x = u; float y = v; point p = point(x, 0.5 * x + y, 0.25 * x - y);"
                                    " color c = 0; ") +
                        cs.body + " val = c; dx = Dx(c); dy = Dy(c); }"))
        << cs.what << r.handler.all();
    r.sg.dudx = r.sg.dvdy = 1.0f;
    r.sg.dudy = r.sg.dvdx = 0.0f;
    auto at = [&](float u, float v, const char* out) {
      r.sg.u = u;
      r.sg.v = v;
      r.run();
      return r.floats(out);
    };
    double total = 0;
    int worse = 0;
    for (int i = 0; i < 300; i++) {
      const float u = coord(rng), v = coord(rng);
      const auto dx = at(u, v, "dx");
      const auto dy = at(u, v, "dy");
      const auto up = at(u + h, v, "val"), um = at(u - h, v, "val");
      const auto vp = at(u, v + h, "val"), vm = at(u, v - h, "val");
      for (int k = 0; k < 3; k++) {
        const float fx = (up[k] - um[k]) / (2 * h), fy = (vp[k] - vm[k]) / (2 * h);
        total += std::fabs(dx[k]) + std::fabs(dy[k]);
        if (std::fabs(dx[k] - fx) > 0.02f + 0.01f * std::fabs(fx) ||
            std::fabs(dy[k] - fy) > 0.02f + 0.01f * std::fabs(fy)) {
          if (worse++ < 3)
            ADD_FAILURE() << cs.what << " at (" << u << ", " << v << ")[" << k << "]: Dx " << dx[k] << " vs " << fx
                          << ", Dy " << dy[k] << " vs " << fy;
        }
      }
    }
    EXPECT_EQ(worse, 0) << cs.what;
    // Not flat: the values do change along the surface.
    EXPECT_GT(total / (300 * 6), 0.05) << cs.what;
  }
}

TEST(Noise, CellNoiseDoesNotVaryWithinItsCell) {
  osltest::Runner r;
  ASSERT_TRUE(
      r.build("surface s(output color d = 1) { point p = point(u, v, u + v);"
              " d = Dx(cellnoise(p)) + Dy(cellnoise(p)) + Dx(noise(\"cell\", u, v)); }"))
      << r.handler.all();
  r.sg.dudx = r.sg.dvdy = 1.0f;
  for (float u : {0.3f, 1.7f, -4.2f}) {
    r.sg.u = u;
    r.run();
    for (float d : r.floats("d")) EXPECT_EQ(d, 0.0f) << u;
  }
}

TEST(Noise, BadCallsAreCompileErrors) {
  for (const char* body : {"r = noise(\"wobbly\", p);", "r = noise();", "r = noise(p, p);", "r = noise(p, 1, 2);"}) {
    osltest::Runner r;
    EXPECT_FALSE(r.build(std::string("surface s(output float r = 0) { point p = 1; ") + body + " }")) << body;
  }
}

}  // namespace
