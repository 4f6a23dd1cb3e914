// The noise functions: ranges, zeros at lattice points, smoothness, cells,
// the kinds by name and the triple results.
#include <cmath>
#include <limits>
#include <random>
#include <set>

#include "../src/latticenoise.h"
#include "OSL/oslnoise.h"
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
      {"noise(p)", 0, 1},
      {"snoise(p)", -1, 1},
      {"noise(\"perlin\", p)", -1, 1},
      {"noise(\"uperlin\", p)", 0, 1},
      {"cellnoise(p)", 0, 1},
      {"noise(x)", 0, 1},
      {"snoise(x, 0.3)", -1, 1},
      {"noise(\"cell\", p, 2.5)", 0, 1},
      {"noise(\"simplex\", x)", -1, 1},
      {"noise(\"simplex\", x, 0.3)", -1, 1},
      {"noise(\"simplex\", p)", -1, 1},
      {"noise(\"usimplex\", p, 0.7)", 0, 1},
      {"noise(\"gabor\", x * 3)", -1, 1},
      {"noise(\"gabor\", x, 0.4)", -1, 1},
      {"noise(\"gabor\", p * 3)", -1, 1},
      {"noise(\"gabor\", p * 3, 0.2)", -1, 1},
      {"pnoise(\"cell\", p * 9, point(4))", 0, 1},
      {"pnoise(\"hash\", x, 0.5, 3, 4)", 0, 1},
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
      {"simplex of a point", "float f = noise(\"simplex\", p); c = f;"},
      {"simplex of two floats", "float f = noise(\"simplex\", x, y); c = f;"},
      {"simplex of a float", "float f = noise(\"simplex\", 0.7 * x - y); c = f;"},
      {"usimplex of a point and a fourth coordinate, triple result", "c = noise(\"usimplex\", p, x - y);"},
      {"gabor unfiltered", "float f = noise(\"gabor\", p, \"do_filter\", 0); c = f;"},
      {"gabor unfiltered of two floats, triple result", "c = noise(\"gabor\", x, y, \"do_filter\", 0);"},
      {"periodic simplex of a point", "float f = pnoise(\"simplex\", p, vector(3, 4, 0)); c = f;"},
      {"periodic usimplex of two floats, triple result", "c = pnoise(\"usimplex\", x, y, 5, 2);"},
      {"periodic gabor unfiltered of a point and a fourth coordinate",
       "float f = pnoise(\"gabor\", p, x - y, vector(2, 3, 1), 4, \"do_filter\", 0); c = f;"},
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

// Periods of the periodic cases: every coordinate wrapping, some of them,
// and periods shorter than a Gabor kernel's reach.
constexpr int kWraps[4] = {4, 3, 5, 2};
constexpr int kSomeWrap[4] = {3, 0, 6, 0};
constexpr int kShort[4] = {1, 1, 2, 1};
constexpr int kLong[4] = {997, 1024, 800, 512};

// Simplex and Gabor noise, plain and periodic, over their whole domain,
// every dimension: inside [-1, 1], centred on 0 with a spread like
// gradient noise's, reaching well into their range, continuous, their
// gradients those of their values, and each result component a noise of
// its own.
TEST(Noise, SimplexAndGaborOverTheirWholeDomain) {
  using OSL_Kalo::detail::gaborNoise;
  using OSL_Kalo::detail::GaborOptions;
  using OSL_Kalo::detail::simplexNoise;
  struct Case {
    const char* what;
    int dims;
    bool gabor;
    float slope;  // a bound of the change over a step, per unit
    const int* period = nullptr;
    bool few = false;  // so few lattice cells in a period that its mean, range and correlation are not measured
  } cases[] = {
      {"simplex1", 1, false, 6},
      {"simplex2", 2, false, 15},
      {"simplex3", 3, false, 15},
      {"simplex4", 4, false, 15},
      {"gabor1", 1, true, 40},
      {"gabor2", 2, true, 40},
      {"gabor3", 3, true, 40},
      {"gabor4", 4, true, 40},
      {"periodic simplex1", 1, false, 6, kLong},
      {"periodic simplex2", 2, false, 15, kLong},
      {"periodic simplex3", 3, false, 15, kLong},
      {"periodic simplex4", 4, false, 15, kLong},
      {"periodic simplex3, some coordinates", 3, false, 15, kSomeWrap},
      {"periodic simplex3, short periods", 3, false, 15, kShort, true},
      {"periodic gabor1", 1, true, 40, kLong},
      {"periodic gabor2", 2, true, 40, kLong},
      {"periodic gabor3", 3, true, 40, kLong},
      {"periodic gabor4", 4, true, 40, kLong},
      {"periodic gabor3, some coordinates", 3, true, 40, kSomeWrap},
      {"periodic gabor3, short periods", 3, true, 40, kShort, true},
  };
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> coord(-1000.0f, 1000.0f), unit(-1.0f, 1.0f);
  for (const Case& c : cases) {
    const GaborOptions opt;
    auto value = [&](const float* p, int seed, float* g = nullptr) {
      return c.gabor ? gaborNoise(p, c.dims, seed, opt, g, c.period) : simplexNoise(p, c.dims, seed, g, c.period);
    };
    const int n = c.gabor ? 2000 : 20000;
    double sum = 0, sum2 = 0, cross = 0, lo = 1, hi = -1;
    int badSlope = 0, badGradient = 0;
    for (int i = 0; i < n; i++) {
      float p[4], q[4], g[4];
      for (int k = 0; k < 4; k++) p[k] = coord(rng);
      const float v = value(p, 0, g);
      ASSERT_TRUE(std::isfinite(v)) << c.what;
      ASSERT_GE(v, -1.0f) << c.what;
      ASSERT_LE(v, 1.0f) << c.what;
      sum += v;
      sum2 += double(v) * v;
      cross += double(v) * value(p, 1);
      lo = std::min<double>(lo, v);
      hi = std::max<double>(hi, v);
      // A small step of any direction changes the value little.
      const float step = 1e-3f;
      for (int k = 0; k < 4; k++) q[k] = p[k] + step * unit(rng);
      if (std::fabs(value(q, 0) - v) > c.slope * 2.0f * step) badSlope++;
      // The gradient against central differences along each coordinate,
      // near the origin, where a step of 1e-3 is many of a float's steps.
      for (int k = 0; k < 4; k++) p[k] *= 0.01f;
      value(p, 0, g);
      for (int k = 0; k < c.dims; k++) {
        float a[4], b[4];
        for (int m = 0; m < 4; m++) a[m] = b[m] = p[m];
        a[k] += 1e-3f;
        b[k] -= 1e-3f;
        const float fd = (value(a, 0) - value(b, 0)) / 2e-3f;
        if (std::fabs(fd - g[k]) > 0.02f + 0.02f * std::fabs(fd)) badGradient++;
      }
    }
    const double mean = sum / n, sd = std::sqrt(sum2 / n - mean * mean);
    if (!c.few) {
      EXPECT_LT(std::fabs(mean), 0.02) << c.what;
    }
    EXPECT_GT(sd, 0.1) << c.what;
    EXPECT_LT(sd, 0.45) << c.what;
    if (!c.few) {
      EXPECT_LT(lo, -0.5) << c.what;
    }
    if (!c.few) {
      EXPECT_GT(hi, 0.5) << c.what;
    }
    if (!c.few) {
      EXPECT_LT(std::fabs(cross / n) / (sd * sd), 0.05) << c.what << ": components of one point correlate";
    }
    EXPECT_EQ(badSlope, 0) << c.what;
    // Where the value is held at -1 or 1 its gradient is 0: a few such.
    EXPECT_LE(badGradient, n / 500) << c.what;
  }
}

TEST(Noise, SimplexIsZeroAtItsLatticePoints) {
  using OSL_Kalo::detail::simplexNoise;
  // The skewed lattice's points: integer cells unskewed by (1 - 1/sqrt(n+1))/n;
  // the periodic noise's lattice holds the origin's repeats.
  for (int dims = 1; dims <= 4; dims++) {
    const double g = dims == 1 ? 0.0 : (1.0 - 1.0 / std::sqrt(dims + 1.0)) / dims;
    for (int c : {0, 3, -7}) {
      float p[4], q[4];
      for (int k = 0; k < dims; k++) {
        p[k] = static_cast<float>(c - g * c * dims);
        q[k] = static_cast<float>(c * kWraps[k]);
      }
      EXPECT_NEAR(simplexNoise(p, dims, 0), 0.0f, 1e-5f) << dims << " " << c;
      EXPECT_NEAR(simplexNoise(q, dims, 0, nullptr, kWraps), 0.0f, 1e-5f) << dims << " " << c;
    }
  }
}

// Periodic simplex and Gabor noise repeat at each wrapping coordinate's
// period, value and gradient, and not at a shorter step nor along a
// coordinate that does not wrap; with no period they are the plain noise.
TEST(Noise, PeriodicSimplexAndGaborRepeatAtTheirPeriodsOnly) {
  using OSL_Kalo::detail::gaborNoise;
  using OSL_Kalo::detail::GaborOptions;
  using OSL_Kalo::detail::simplexNoise;
  const int none[4] = {0, 0, 0, 0};
  GaborOptions narrow;
  narrow.bandwidth = 0.1f;  // a kernel's reach many times the periods
  struct Case {
    const char* what;
    bool gabor;
    const int* period;
    GaborOptions opt;
  } cases[] = {
      {"simplex", false, kWraps, {}},
      {"simplex, some coordinates", false, kSomeWrap, {}},
      {"gabor", true, kWraps, {}},
      {"gabor, some coordinates", true, kSomeWrap, {}},
      {"gabor, short periods", true, kShort, {}},
      {"gabor, narrow band", true, kWraps, narrow},
  };
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> coord(-60.0f, 60.0f);
  for (const Case& c : cases)
    for (int dims = 1; dims <= 4; dims++) {
      auto value = [&](const float* p, const int* period, float* g = nullptr) {
        return c.gabor ? gaborNoise(p, dims, 0, c.opt, g, period) : simplexNoise(p, dims, 0, g, period);
      };
      int sooner = 0, unwrapped = 0, tries = 0;
      for (int i = 0; i < 200; i++) {
        float p[4];
        for (float& x : p) x = std::round(coord(rng) * 64.0f) / 64.0f;  // exact after a whole shift
        float g[4];
        const float v = value(p, c.period, g);
        for (int k = 0; k < dims; k++) {
          float q[4] = {p[0], p[1], p[2], p[3]}, gq[4];
          const int w = c.period[k];
          q[k] += static_cast<float>(w ? w : 3);
          const float vq = value(q, c.period, gq);
          if (!w) {
            unwrapped += vq != v;
            continue;
          }
          ASSERT_NEAR(vq, v, 1e-5f) << c.what << " dims " << dims << " coordinate " << k;
          ASSERT_NEAR(gq[k], g[k], 1e-3f + 1e-4f * std::fabs(g[k])) << c.what << " dims " << dims;
          if (w > 1) {
            q[k] = p[k] + 1.0f;
            sooner += value(q, c.period) == v;
            tries++;
          }
          // Continuous across half a period, where the point's repeat
          // nearest 0 changes sides.
          float lo[4] = {p[0], p[1], p[2], p[3]}, hi[4] = {p[0], p[1], p[2], p[3]};
          lo[k] = 0.5f * static_cast<float>(w) - 1e-3f;
          hi[k] = 0.5f * static_cast<float>(w) + 1e-3f;
          ASSERT_NEAR(value(lo, c.period), value(hi, c.period), 0.1f)
              << c.what << " dims " << dims << " coordinate " << k;
        }
        // Without a period the plain noise.
        const GaborOptions plain = c.opt;
        EXPECT_EQ(value(p, none), c.gabor ? gaborNoise(p, dims, 0, plain) : simplexNoise(p, dims, 0)) << c.what;
      }
      EXPECT_LE(sooner, tries / 50) << c.what << " dims " << dims << ": repeats sooner than its period";
      for (int k = 0; k < dims; k++)
        if (!c.period[k]) {
          EXPECT_GT(unwrapped, 190) << c.what << " dims " << dims << ": wraps where it should not";
        }
    }
}

// Gabor noise's options: a kernel along the direction varies along it
// faster than across it; one across it varies along it little; a wider
// footprint takes its variation away, and a wide one all of it.
TEST(Noise, GaborFollowsItsDirectionAndFiltersByItsFootprint) {
  using OSL_Kalo::detail::gaborNoise;
  using OSL_Kalo::detail::GaborOptions;
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> coord(-100.0f, 100.0f);
  auto slopes = [&](const GaborOptions& opt, double& along, double& across) {
    along = across = 0;
    for (int i = 0; i < 2000; i++) {
      float p[4] = {coord(rng), coord(rng), coord(rng), 0}, g[4];
      gaborNoise(p, 3, 0, opt, g);
      along += std::fabs(g[1]);
      across += std::fabs(g[0]) + std::fabs(g[2]);
    }
    across /= 2;
  };
  GaborOptions opt;
  opt.direction[0] = 0;
  opt.direction[1] = 2;  // y, not of unit length
  double along = 0, across = 0;
  opt.mode = 1;
  slopes(opt, along, across);
  EXPECT_GT(along, 2.5 * across) << "anisotropic along y";
  opt.mode = 2;
  slopes(opt, along, across);
  EXPECT_LT(along, 0.4 * across) << "isotropic across y";
  opt.mode = 0;
  slopes(opt, along, across);
  EXPECT_NEAR(along / across, 1.0, 0.15) << "isotropic";
  auto deviation = [&](float filter) {
    GaborOptions f;
    f.filter = filter;
    double s2 = 0;
    for (int i = 0; i < 2000; i++) {
      float p[4] = {coord(rng), coord(rng), coord(rng), 0};
      const float v = gaborNoise(p, 3, 0, f);
      s2 += double(v) * v;
    }
    return std::sqrt(s2 / 2000);
  };
  const double sharp = deviation(0), soft = deviation(0.5f), wide = deviation(4);
  EXPECT_GT(sharp, 0.2);
  EXPECT_LT(soft, 0.7 * sharp);
  EXPECT_LT(wide, 1e-3);
}

// In a shader, Gabor noise takes its footprint from the differentials of
// its coordinates, unless "do_filter" is 0.
TEST(Noise, GaborInAShaderFiltersByItsCoordinatesDifferentials) {
  auto deviation = [](const char* call, float footprint) {
    osltest::Runner r;
    EXPECT_TRUE(r.build(std::string("surface s(output float r = 0) { r = ") + call + "; }")) << r.handler.all();
    r.sg.dudx = r.sg.dvdy = footprint;
    r.sg.dudy = r.sg.dvdx = 0.0f;
    double s2 = 0;
    for (int i = 0; i < 400; i++) {
      r.sg.u = 0.37f * static_cast<float>(i);
      r.sg.v = 0.61f * static_cast<float>(i % 23);
      r.run();
      s2 += double(r.floats("r")[0]) * r.floats("r")[0];
    }
    return std::sqrt(s2 / 400);
  };
  const double sharp = deviation("noise(\"gabor\", point(u, v, 0))", 0.0f);
  EXPECT_GT(sharp, 0.15);
  EXPECT_LT(deviation("noise(\"gabor\", point(u, v, 0))", 2.0f), 0.05 * sharp);
  EXPECT_GT(deviation("noise(\"gabor\", point(u, v, 0), \"do_filter\", 0)", 2.0f), 0.15);
}

// A shader's named noise is the library's function of its coordinates in
// order (one float, two, a point, a point and a float) and of its options.
TEST(Noise, NamedNoisesInAShaderAreTheirFunctionsOfTheirCoordinatesAndOptions) {
  using OSL_Kalo::detail::gaborNoise;
  using OSL_Kalo::detail::GaborOptions;
  using OSL_Kalo::detail::simplexNoise;
  osltest::Runner r;
  ASSERT_TRUE(r.build(
      "surface s(output float a = 0, output float b = 0, output float c = 0, output float d = 0, output color g = 0, "
      "output float h = 0, output float pa = 0, output float pb = 0, output float pc = 0, output float pd = 0, "
      "output color pg = 0, output float ph = 0) {\n"
      "  a = noise(\"simplex\", u * 7);\n"
      "  b = noise(\"simplex\", u * 7, v * 3);\n"
      "  c = noise(\"usimplex\", point(u, v, 0.3) * 5);\n"
      "  d = noise(\"simplex\", point(u, v, 0.3) * 5, v - u);\n"
      "  g = noise(\"gabor\", point(u, v, 0.3) * 5, \"anisotropic\", 2, \"direction\", vector(0, 2, 0), "
      "\"bandwidth\", 1.5, \"impulses\", 8, \"do_filter\", 0, \"unknown\", 1);\n"
      "  h = noise(\"gabor\", u * 5, v * 5, \"anisotropic\", 1, \"direction\", vector(0, 1, 0), \"do_filter\", 0);\n"
      "  pa = pnoise(\"simplex\", u * 7, 4);\n"
      "  pb = pnoise(\"simplex\", u * 7, v * 3, 4, 0);\n"
      "  pc = pnoise(\"usimplex\", point(u, v, 0.3) * 5, point(3, 2, 5));\n"
      "  pd = pnoise(\"simplex\", point(u, v, 0.3) * 5, v - u, vector(3, 0, 5), 2);\n"
      "  pg = pnoise(\"gabor\", point(u, v, 0.3) * 5, vector(2, 3, 4), \"bandwidth\", 1.5, \"do_filter\", 0);\n"
      "  ph = pnoise(\"gabor\", u * 5, v * 5, 3, 1, \"anisotropic\", 1, \"direction\", vector(0, 1, 0), "
      "\"do_filter\", 0);\n"
      "}"))
      << r.handler.all();
  for (const auto& [u, v] : {std::pair{0.25f, 0.75f}, {3.5f, -1.25f}, {-7.1f, 2.9f}}) {
    r.sg.u = u;
    r.sg.v = v;
    r.run();
    const float p1[1] = {u * 7}, p2[2] = {u * 7, v * 3}, p3[3] = {u * 5, v * 5, 0.3f * 5};
    const float p4[4] = {u * 5, v * 5, 0.3f * 5, v - u}, q2[2] = {u * 5, v * 5};
    EXPECT_EQ(r.floats("a")[0], simplexNoise(p1, 1, 0));
    EXPECT_EQ(r.floats("b")[0], simplexNoise(p2, 2, 0));
    EXPECT_EQ(r.floats("c")[0], 0.5f * simplexNoise(p3, 3, 0) + 0.5f);
    EXPECT_EQ(r.floats("d")[0], simplexNoise(p4, 4, 0));
    GaborOptions o;
    o.mode = 2;
    o.direction[0] = 0;
    o.direction[1] = 2;
    o.bandwidth = 1.5f;
    o.impulses = 8;
    const auto g = r.floats("g");
    for (int k = 0; k < 3; k++) EXPECT_EQ(g[k], gaborNoise(p3, 3, k, o)) << k;
    GaborOptions o2;
    o2.mode = 1;
    o2.direction[0] = 0;
    o2.direction[1] = 1;
    EXPECT_EQ(r.floats("h")[0], gaborNoise(q2, 2, 0, o2));
    const int w1[1] = {4}, w2[2] = {4, 0}, w3[3] = {3, 2, 5}, w4[4] = {3, 0, 5, 2}, wg[3] = {2, 3, 4}, wh[2] = {3, 1};
    EXPECT_EQ(r.floats("pa")[0], simplexNoise(p1, 1, 0, nullptr, w1));
    EXPECT_EQ(r.floats("pb")[0], simplexNoise(p2, 2, 0, nullptr, w2));
    EXPECT_EQ(r.floats("pc")[0], 0.5f * simplexNoise(p3, 3, 0, nullptr, w3) + 0.5f);
    EXPECT_EQ(r.floats("pd")[0], simplexNoise(p4, 4, 0, nullptr, w4));
    GaborOptions og;
    og.bandwidth = 1.5f;
    const auto pg = r.floats("pg");
    for (int k = 0; k < 3; k++) EXPECT_EQ(pg[k], gaborNoise(p3, 3, k, og, nullptr, wg)) << k;
    EXPECT_EQ(r.floats("ph")[0], gaborNoise(q2, 2, 0, o2, nullptr, wh));
  }
}

}  // namespace

namespace {

// Renderer code's noise is the shader's, bit for bit, off the lattice and
// on it, at negative coordinates and far out.
TEST(Noise, TheRendererSideFunctionsGiveWhatAShaderGives) {
  osltest::Runner r;
  ASSERT_TRUE(r.build("surface s(output float n = 0, output float sn = 0) { n = noise(P); sn = snoise(P); }"))
      << r.handler.all();
  const OSL::Vec3 points[] = {{0.3f, 0.7f, 0.1f}, {2, 5, -1}, {-3.25f, 0.5f, 7.75f}, {1e4f + 0.37f, -0.2f, 3.1f}};
  for (const OSL::Vec3& p : points) {
    r.sg.P = p;
    r.run();
    EXPECT_EQ(r.floats("n")[0], OSL::oslnoise::noise(p)) << p.x << " " << p.y << " " << p.z;
    EXPECT_EQ(r.floats("sn")[0], OSL::oslnoise::snoise(p)) << p.x << " " << p.y << " " << p.z;
  }
}

// Far, infinite and undefined coordinates, and periods from none to past
// any whole number a float holds: every noise stays within its range (no
// cell's number overflows on the way: the sanitised build checks that).
TEST(Noise, EveryNoiseOfFarOrUndefinedCoordinatesAndOfAnyPeriodStaysInItsRange) {
  using namespace OSL_Kalo::detail;
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const float coords[] = {0.0f, -0.0f, 0.37f, -2.5f, 1e-30f, 3e9f, -3e9f, 1e30f, -1e30f, inf, -inf, nan};
  const int periods[] = {0, 1, -5, 7, 1 << 20, (1 << 20) + 1, 1000000000};
  GaborOptions narrow;
  narrow.bandwidth = 0.0f;  // held at its least
  narrow.impulses = 1e9f;   // held at its most
  for (float c : coords)
    for (int w : periods)
      for (int dims = 1; dims <= 4; dims++) {
        const float p[4] = {c, 0.5f, c, -c};
        const int period[4] = {w, w, 3, w};
        float g[4];
        auto within = [&](float v, float lo, const char* what) {
          EXPECT_TRUE(v >= lo && v <= 1.0f) << what << " " << v << " at " << c << " period " << w << " dims " << dims;
        };
        within(simplexNoise(p, dims, 0, g), -1.0f, "simplex");
        within(simplexNoise(p, dims, 1, g, period), -1.0f, "periodic simplex");
        within(gaborNoise(p, dims, 0, {}, g), -1.0f, "gabor");
        within(gaborNoise(p, dims, 2, narrow, g, period), -1.0f, "periodic gabor, narrow");
        within(perlinNoise(p, 0, period), -1.0f, "periodic perlin");
        perlinNoiseGradient(p, 0, g, period);
        within(cellNoise(p, 0), 0.0f, "cell");
        within(hashNoise(p, 0), 0.0f, "hash");
      }
}

}  // namespace
