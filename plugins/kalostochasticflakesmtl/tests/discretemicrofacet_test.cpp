// The flake lobe through the core's interface, Beckmann and GGX, over
// glossiness from 0 to 1 and incidence to grazing, smooth, discrete and
// blended: the drawn directions follow the reported density (chi-square),
// the white furnace through eval and through the samples, nothing negative
// or not a number, reciprocity of the smooth lobe, and the lobe's rules at
// the edges of its domain.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

#include "discretemicrofacetbsdf.h"
#include "kalo/flags.h"
#include "kalotest/chisquare.h"
#include "materials_testing.h"

namespace {

using KaloMaterialsTesting::TestContext;
using KUtils::Color;
using KUtils::Vector;
using namespace KaloFlakes;

constexpr double kPi = 3.14159265358979;

Vector frameAt(const Vector& w, double c, double phi) {
  const Vector u = std::fabs(w.x) < 0.9f ? KUtils::normalize(KUtils::cross(w, Vector(1, 0, 0)))
                                         : KUtils::normalize(KUtils::cross(w, Vector(0, 1, 0)));
  const Vector v = KUtils::cross(w, u);
  const double s = std::sqrt(std::max(0.0, 1.0 - c * c));
  return u * float(s * std::cos(phi)) + v * float(s * std::sin(phi)) + w * float(c);
}

enum class Mode { smooth, discrete, blended };

const char* nameOf(Mode m) { return m == Mode::smooth ? "smooth" : m == Mode::discrete ? "discrete" : "blended"; }

float alphaOf(float g) { return std::fmin(1.0f, std::fmax(0.001f, (1.0f - g) * (1.0f - g))); }

// One shading point of the lobe: a tilted normal, the viewer at the
// incidence angle, and (with flakes) a footprint of about 40 flakes, or of
// 1500 in the blended range.
template <class T>
struct Point {
  TestContext rc, nc;
  FlakeDistribution d;
  std::unique_ptr<KUtils::DiscreteMicrofacetBSDF<T>> b = std::make_unique<KUtils::DiscreteMicrofacetBSDF<T>>();
  int sample = 0;

  Point(int brdf, float glossiness, float incidenceDeg, Mode mode, float coneDeg = 8.0f, UV at = {0.37f, 0.61f},
        const Color* colours = nullptr) {
    rc.normal = rc.gnormal = KUtils::normalize(Vector(0.3f, -0.4f, 0.8f));
    rc.rayDir = -frameAt(rc.normal, std::cos(double(incidenceDeg) * kPi / 180.0), 0.7);
    rc.hitPoint[0] = 1.0;
    initFlakeDistribution(d, 100, alphaOf(glossiness), float(coneDeg * kPi / 180.0), brdf, 7, 500.0f, 2000.0f, colours,
                          false);
    const float side = mode == Mode::blended ? 0.3873f : 0.0632f;  // 1500 or 40 flakes
    const TextureFootprint fp = footprintFrom(at, {side, 0.0f}, {0.0f, side}, 1.0f);
    const float expected = float(d.flakesPerCell) * fp.area;
    b->initForShadingPoint(rc, Color(1.0f), 4, 0, &d, mode == Mode::smooth ? 0 : 1, alphaOf(glossiness), expected, fp,
                           nullptr);
    nc.dmcKey = 0x5eed;
  }
  // What the point may reflect at most: 1 for the smooth lobe; a footprint
  // with flakes holds F of the E it expects, each reflecting at most its
  // share 1/E, blended with the smooth lobe above the blend minimum.
  double energyBound() const {
    const auto& q = b->query;
    if (!q.flakesOn) return 1.0;
    const double E = double(q.footprint.area) * d.flakesPerCell;
    double t = q.expected > d.blendMin ? (q.expected - d.blendMin) / (d.blendMax - d.blendMin) : 0.0;
    t = std::min(1.0, t);
    return (1.0 - t) * std::max(1.0, q.flakeCount / E) + t;
  }
  Vector local(const Vector& L) const {
    return Vector(KUtils::dot(b->inverseFrame[0], L), KUtils::dot(b->inverseFrame[1], L),
                  KUtils::dot(b->inverseFrame[2], L));
  }
  double density(const Vector& L) const {
    if (!(KUtils::dot(L, rc.gnormal) >= 0.0f)) return 0.0;
    Color v;
    float p;
    b->valueAndDensity(local(L), v, p);
    return p;
  }
  double evalAt(const Vector& L, float probLight = 1e18f) {
    Color light(1.0f), second(1.0f);
    const Color r = b->eval(rc, L, light, second, probLight, KUtils::kEvalSpecular);
    EXPECT_EQ(light.r, 0.0f);
    EXPECT_EQ(second.g, 0.0f);
    return (double(r.r) + r.g + r.b) / 3.0;
  }
  // One draw through setupContext: the direction, its weight and density.
  bool draw(float u, Vector& L, double& weight, double& density) {
    nc.setSampleIndex(sample++, 1 << 20);
    nc.rayWeight = Color(1.0f);
    nc.sampleWeight = -1.0f;
    const float w = b->setupContext(rc, nc, u, 1);
    EXPECT_EQ(w, 1.0f);
    weight = (double(nc.rayWeight.r) + nc.rayWeight.g + nc.rayWeight.b) / 3.0;
    density = double(nc.sampleWeight);
    L = nc.rayDir;
    return weight > 0.0;
  }
};

struct Case {
  int brdf;
  float glossiness;
  float incidence;
  Mode mode;
};

std::string describe(const Case& c) {
  std::ostringstream s;
  s << (c.brdf ? "GGX" : "Beckmann") << " g=" << c.glossiness << " at " << c.incidence << " deg, " << nameOf(c.mode);
  return s.str();
}

// Chi-square of the draws against the density, the draws' densities
// against the density function, no negative or NaN weight, the sampled
// albedo; answers the sampled albedo. The distributions take the cosine
// of the half vector, whose float steps (6e-8) move 1/cos^2 - 1 by 1.2e-7:
// against alpha^2 that is the density's own precision, which the density
// of a draw taken again from its direction is held to. Below alpha 0.005
// (glossiness above 0.93) that precision is a few percent, more than the
// cones' integration can tell from a wrong density, and such lobes are
// not binned (the furnaces still compare eval and the samples there).
template <class T>
double checkSampling(Point<T>& p, int n) {
  const float alpha = p.b->query.alpha;
  const bool narrow = alpha < 0.005f;
  const double tolerance = 2e-2 + 6e-7 / (double(alpha) * alpha);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> uni(0.0f, 1.0f);
  struct Draw {
    Vector L;
    double density;
  };
  std::vector<Draw> draws;
  double sum = 0.0, sum2 = 0.0, worst = 0.0;
  int checked = 0, offCone = 0;
  for (int i = 0; i < n; i++) {
    Vector L;
    double w, d;
    const bool ok = p.draw(uni(rng), L, w, d);
    EXPECT_TRUE(std::isfinite(w) && std::isfinite(d));
    EXPECT_GE(w, 0.0) << "a negative sample";
    sum += w;
    sum2 += w * w;
    if (!ok) continue;
    EXPECT_GE(KUtils::dot(L, p.rc.gnormal), 0.0f) << "a reflection into the surface";
    draws.push_back({L, d});
    if (i % 16 == 0) {
      const double ref = p.density(L);
      const double gap = std::fabs(ref - d) / std::max(ref, 1e-20);
      // The flakes' density steps at each cone's rim, where a direction
      // taken to world space and back may fall on the other side.
      checked++;
      if (p.b->query.flakesOn && gap > tolerance)
        offCone++;
      else
        worst = std::max(worst, gap);
    }
  }
  EXPECT_LE(offCone, checked / 100) << "draws whose density is not the flakes' at their direction";
  EXPECT_LT(worst, tolerance) << "a draw's density is not the lobe's density at its direction";
  const double mean = sum / n, sigma = std::sqrt(std::max(0.0, sum2 / n - mean * mean) / n);
  EXPECT_LE(mean, p.energyBound() + 3.0 * sigma + 1e-3) << "the samples reflect more than arrives";
  if (draws.size() < std::size_t(n / 20) || narrow) return mean;
  std::size_t next = 0;
  const Vector V = p.rc.rayDir;
  const Vector mirror = V - p.rc.normal * (2.0f * KUtils::dot(V, p.rc.normal));
  const auto chi = kalotest::chiSquare(
      [&](float, float, float& d) {
        if (next >= draws.size()) {
          d = 0.0f;
          return Vector(0, 0, 1);
        }
        d = float(draws[next].density);
        return draws[next++].L;
      },
      [&](const Vector& L) { return float(p.density(L)); }, mirror, n, 1u, &V);
  EXPECT_GT(chi.pValue, 1e-5) << "chi2 " << chi.statistic << " dof " << chi.dof;
  return mean;
}

// The furnace through eval: draws from a mixture of the uniform hemisphere
// and the lobe's own draws (whose density the chi-square checks), eval
// divided by pi and the mixture's density. No gain, and it agrees with the
// sampled albedo.
template <class T>
void checkEvalFurnace(Point<T>& p, int m, double sampled) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> uni(0.0, 1.0);
  std::vector<Vector> own;
  Point<T>& q = p;
  int tries = 0;
  for (; (int)own.size() < m && tries < 20 * m; tries++) {
    Vector L;
    double w, d;
    if (q.draw(float(uni(rng)), L, w, d)) own.push_back(L);
  }
  const double P = double(own.size()) / double(tries);
  const double kUniform = 0.3;
  double s = 0.0, s2 = 0.0;
  std::size_t k = 0;
  const int count = int(double(own.size()) * 0.95 / (1.0 - kUniform));
  for (int i = 0; i < count; i++) {
    Vector L =
        uni(rng) < kUniform || k >= own.size() ? frameAt(p.rc.gnormal, uni(rng), 2.0 * kPi * uni(rng)) : own[k++];
    const double qd = kUniform / (2.0 * kPi) + (1.0 - kUniform) * p.density(L) / (2.0 * kPi * P);
    const double e = p.evalAt(L);
    ASSERT_TRUE(std::isfinite(e));
    ASSERT_GE(e, 0.0) << "negative light";
    const double f = qd > 0.0 ? e / (kPi * qd) : 0.0;
    s += f;
    s2 += f * f;
  }
  const double viaEval = s / count, sigma = std::sqrt(std::max(0.0, s2 / count - viaEval * viaEval) / count);
  EXPECT_LE(viaEval, p.energyBound() + 3.0 * sigma + 2e-3) << "eval reflects more than arrives";
  EXPECT_NEAR(viaEval, sampled, 4.0 * sigma + 0.02 * sampled + 2e-3) << "eval and the samples disagree";
}

TEST(DiscreteMicrofacetLobe, SmoothLobeSamplesItsDensityAndKeepsEnergy) {
  for (int brdf : {0, 1})
    for (float g : {0.0f, 0.3f, 0.6f, 0.8f, 0.9f, 0.97f, 0.99f, 0.9999f, 1.0f})
      for (float a : {0.0f, 30.0f, 60.0f, 80.0f, 89.0f}) {
        const Case c{brdf, g, a, Mode::smooth};
        SCOPED_TRACE(describe(c));
        Point<float> p(brdf, g, a, Mode::smooth);
        const double sampled = checkSampling(p, 20000);
        checkEvalFurnace(p, 6000, sampled);
      }
}

TEST(DiscreteMicrofacetLobe, FlakesSampleTheirDensity) {
  // Discrete flakes and the blend of flakes and smooth lobe.
  for (int brdf : {0, 1})
    for (Mode mode : {Mode::discrete, Mode::blended})
      for (float g : {0.3f, 0.8f, 0.95f})
        for (float a : {0.0f, 45.0f, 75.0f}) {
          const Case c{brdf, g, a, mode};
          SCOPED_TRACE(describe(c));
          Point<float> p(brdf, g, a, mode);
          ASSERT_TRUE(p.b->query.flakesOn);
          const double sampled = checkSampling(p, 20000);
          checkEvalFurnace(p, 6000, sampled);
        }
}

TEST(DiscreteMicrofacetLobe, ColouredFlakesSampleTheirDensity) {
  // Flakes of eight colours, one of them black: picked by their mean colour.
  Color table[kColourTableSize];
  for (int k = 0; k < kColourTableSize; k++)
    table[k] = k % 8 == 0 ? Color(0.0f) : Color(float(k % 2), float((k / 2) % 2), 0.5f + 0.5f * float((k / 4) % 2));
  for (int brdf : {0, 1})
    for (Mode mode : {Mode::discrete, Mode::blended})
      for (float a : {0.0f, 60.0f}) {
        const Case c{brdf, 0.8f, a, mode};
        SCOPED_TRACE(describe(c) + ", coloured");
        Point<Color> p(brdf, 0.8f, a, mode, 8.0f, {0.37f, 0.61f}, table);
        ASSERT_TRUE(p.b->query.flakesOn);
        const double sampled = checkSampling(p, 20000);
        checkEvalFurnace(p, 6000, sampled);
      }
}

TEST(DiscreteMicrofacetLobe, FlakesKeepEnergyOnAverageToGrazing) {
  // A footprint holds more or fewer flakes than it expects, so one shading
  // point may reflect more than arrives; over many the flakes reflect no
  // more than the smooth lobe would.
  for (int brdf : {0, 1})
    for (float a : {0.0f, 60.0f, 85.0f, 89.0f}) {
      double sum = 0.0;
      const int points = 200;
      for (int i = 0; i < points; i++) {
        Point<float> p(brdf, 0.7f, a, Mode::discrete, 8.0f, {0.1f + 3.7f * float(i), 0.5f + 1.3f * float(i)});
        if (!p.b->query.flakesOn) continue;
        std::mt19937 rng{unsigned(i)};
        std::uniform_real_distribution<float> uni(0.0f, 1.0f);
        double s = 0.0;
        for (int k = 0; k < 400; k++) {
          Vector L;
          double w, d;
          p.draw(uni(rng), L, w, d);
          ASSERT_TRUE(std::isfinite(w));
          ASSERT_GE(w, 0.0);
          s += w;
        }
        sum += s / 400.0;
      }
      EXPECT_LE(sum / points, 1.02) << (brdf ? "GGX" : "Beckmann") << " at " << a;
    }
}

TEST(DiscreteMicrofacetLobe, NoNotANumberAtTheEdgesOfTheDomain) {
  for (int brdf : {0, 1})
    for (Mode mode : {Mode::smooth, Mode::discrete, Mode::blended})
      for (float g : {0.0f, 1.0f})
        for (float a : {0.0f, 89.9f, 90.0f}) {
          Point<float> p(brdf, g, a, mode);
          std::mt19937 rng(3);
          std::uniform_real_distribution<double> uni(0.0, 1.0);
          for (int i = 0; i < 500; i++) {
            Vector L;
            double w, d;
            p.draw(float(uni(rng)), L, w, d);
            ASSERT_TRUE(std::isfinite(w) && std::isfinite(d)) << describe({brdf, g, a, mode});
            ASSERT_GE(w, 0.0);
            const Vector E = frameAt(p.rc.gnormal, uni(rng) * 2.0 - 1.0, 2.0 * kPi * uni(rng));
            const double e = p.evalAt(E);
            ASSERT_TRUE(std::isfinite(e)) << describe({brdf, g, a, mode});
            ASSERT_GE(e, 0.0);
            if (KUtils::dot(E, p.rc.gnormal) < 0.0f) {
              ASSERT_EQ(e, 0.0) << "light from below";
            }
          }
        }
}

TEST(DiscreteMicrofacetLobe, SmoothLobeIsReciprocal) {
  for (int brdf : {0, 1})
    for (float g : {0.2f, 0.7f, 0.95f}) {
      std::mt19937 rng(17);
      std::uniform_real_distribution<double> uni(0.0, 1.0);
      const Vector n = KUtils::normalize(Vector(0.3f, -0.4f, 0.8f));
      for (int i = 0; i < 200; i++) {
        const Vector A = frameAt(n, 0.05 + 0.95 * uni(rng), 2.0 * kPi * uni(rng));
        const Vector B = frameAt(n, 0.05 + 0.95 * uni(rng), 2.0 * kPi * uni(rng));
        // f(A, B) = eval / (pi cos to the light): seen from A lit from B,
        // and the other way round.
        auto brdfOf = [&](const Vector& view, const Vector& light) {
          Point<float> p(brdf, g, 0.0f, Mode::smooth);
          p.rc.rayDir = -view;
          p.b->initForShadingPoint(p.rc, Color(1.0f), 4, 0, &p.d, 0, alphaOf(g), 0.0f, TextureFootprint(), nullptr);
          return p.evalAt(light) / double(KUtils::dot(light, n));
        };
        const double ab = brdfOf(A, B), ba = brdfOf(B, A);
        EXPECT_NEAR(ab, ba, 1e-4 * std::max(1.0, std::max(ab, ba)));
      }
    }
}

TEST(DiscreteMicrofacetLobe, SmoothValuesAsTheLobeDefinesThem) {
  // eval = 0.5 G D / cosV x light x colour x MIS weight, and the sampled
  // multiplier colour x G (l.h) / (cosV h.z).
  Point<float> p(0, 0.6f, 40.0f, Mode::smooth);
  p.b->colour = Color(0.5f, 0.25f, 1.0f);
  const float a = alphaOf(0.6f);
  const Vector wo = p.local(p.rc.rayDir), l = KUtils::normalize(Vector(0.2f, 0.1f, 0.9f));
  const Vector L = p.b->frame[0] * l.x + p.b->frame[1] * l.y + p.b->frame[2] * l.z;
  const Vector h = KUtils::normalize(l - wo);
  const float cosV = -wo.z;
  const float D = beckmannD(h.z, a), G = beckmannG1Fit(l.z, a) * beckmannG1Fit(cosV, a);
  const float density = h.z * D / KUtils::dot(l, h);
  const float probLight = 2.0f;
  Color light(2.0f), second(1.0f);
  const Color r = p.b->eval(p.rc, L, light, second, probLight, KUtils::kEvalSpecular);
  const float w = probLight * probLight / (density * density + probLight * probLight);
  EXPECT_NEAR(r.g, 2.0f * 0.25f * 0.5f * G * D / cosV * w, 1e-4f * r.g);
  EXPECT_NEAR(r.b, 2.0f * 1.0f * 0.5f * G * D / cosV * w, 1e-4f * r.b);
  // Light probability below 1e-12: no weight at all.
  Color light2(1.0f), second2(1.0f);
  EXPECT_EQ(p.b->eval(p.rc, L, light2, second2, 0.0f, KUtils::kEvalSpecular).r, 0.0f);
  // No specular asked: nothing.
  Color light3(1.0f), second3(1.0f);
  EXPECT_EQ(p.b->eval(p.rc, L, light3, second3, 1e18f, KUtils::kEvalDiffuse).r, 0.0f);
  // The sampled multiplier.
  for (int i = 0; i < 50; i++) {
    Vector S;
    double wt, d;
    if (!p.draw(0.02f * float(i) + 0.01f, S, wt, d)) continue;
    const Vector ls = p.local(S), hs = KUtils::normalize(ls - wo);
    const float Gs = beckmannG1Fit(ls.z, a) * beckmannG1Fit(cosV, a);
    EXPECT_NEAR(p.nc.rayWeight.g, 0.25f * Gs * KUtils::dot(ls, hs) / (cosV * hs.z), 2e-3f);
  }
}

TEST(DiscreteMicrofacetLobe, ColourLobeCarriesTheAverageColour) {
  Color table[kColourTableSize];
  for (int k = 0; k < kColourTableSize; k++) table[k] = Color(k % 2 ? 1.0f : 0.0f, 0.5f, 0.25f);
  Point<Color> c(1, 0.7f, 30.0f, Mode::smooth, 8.0f, {0.37f, 0.61f}, table);
  Point<float> s(1, 0.7f, 30.0f, Mode::smooth);
  const Vector L = KUtils::normalize(c.rc.normal * 2.0f - c.rc.rayDir);
  Color l1(1.0f), l2(1.0f), m1(1.0f), m2(1.0f);
  const Color rc = c.b->eval(c.rc, L, l1, l2, 1e18f, KUtils::kEvalSpecular);
  const Color rs = s.b->eval(s.rc, L, m1, m2, 1e18f, KUtils::kEvalSpecular);
  ASSERT_GT(rs.r, 0.0f);
  EXPECT_NEAR(rc.r, rs.r * 0.5f, 1e-5f * rs.r);
  EXPECT_NEAR(rc.g, rs.g * 0.5f, 1e-5f * rs.r);
  EXPECT_NEAR(rc.b, rs.b * 0.25f, 1e-5f * rs.r);
  // Coloured flakes: the weights are the table's colours, never negative.
  Point<Color> f(1, 0.7f, 30.0f, Mode::discrete, 8.0f, {0.37f, 0.61f}, table);
  ASSERT_TRUE(f.b->query.flakesOn);
  for (const auto& b : f.b->query.batches)
    for (int k = 0; k < 4; k++) {
      EXPECT_EQ(b.weights.w[2][k], b.weights.w[1][k] * 0.5f);
      EXPECT_GE(b.weights.w[0][k], 0.0f);
    }
}

TEST(DiscreteMicrofacetLobe, DiscreteFlakesReflectOnlyInTheirCones) {
  // Far from every flake's cone the discrete lobe is black, though the
  // smooth lobe is not; in the blended range it is not.
  for (Mode mode : {Mode::discrete, Mode::blended}) {
    Point<float> p(0, 0.3f, 20.0f, mode, 1.0f);
    ASSERT_TRUE(p.b->query.flakesOn);
    int dark = 0, lit = 0;
    for (int i = 0; i < 400; i++) {
      const Vector L = frameAt(p.rc.gnormal, 0.1 + 0.0022 * i, 0.37 * i);
      const Vector l = p.local(L);
      const float S = sumFlakesInCone(p.b->query, l);
      const double e = p.evalAt(L);
      if (S == 0.0f) {
        dark++;
        if (mode == Mode::discrete)
          EXPECT_EQ(e, 0.0);
        else if (l.z > 0.05f)
          lit += e > 0.0 ? 1 : 0;
      }
    }
    EXPECT_GT(dark, 100);
    if (mode == Mode::blended) {
      EXPECT_GT(lit, 50);
    }
  }
}

TEST(DiscreteMicrofacetLobe, BlendMaximumReproducesTheSmoothLobe) {
  Point<float> smooth(1, 0.6f, 30.0f, Mode::smooth);
  Point<float> full(1, 0.6f, 30.0f, Mode::discrete);
  // The expected count at the blend maximum: t = 1.
  full.b->query.expected = 2000.0f;
  int compared = 0;
  for (int i = 0; i < 100; i++) {
    const Vector L = frameAt(smooth.rc.gnormal, 0.2 + 0.008 * i, 0.61 * i);
    const double a = smooth.evalAt(L), b = full.evalAt(L);
    EXPECT_NEAR(a, b, 1e-5 * std::max(1.0, a));
    compared += a > 0.0 ? 1 : 0;
  }
  EXPECT_GT(compared, 20);
}

TEST(DiscreteMicrofacetLobe, SidesAndSampleCounts) {
  Point<float> p(0, 0.5f, 30.0f, Mode::smooth);
  EXPECT_EQ(p.b->getBRDF(0), p.b.get());
  EXPECT_EQ(p.b->getBRDF(1), nullptr);
  EXPECT_EQ(p.b->getNumSamples(p.rc, 1), 16);
  p.rc.rayFlags = KUtils::rayflags::kWeightRecord;
  EXPECT_EQ(p.b->getNumSamples(p.rc, 1), 0);
  p.rc.rayFlags = 0;
  // Hit from the back: the normals are negated, and only side 1 answers.
  TestContext back;
  back.normal = back.gnormal = Vector(0, 0, 1);
  back.backSide = 1;
  back.rayDir = KUtils::normalize(Vector(0.1f, 0.0f, 1.0f));
  p.b->initForShadingPoint(back, Color(1.0f), 2, 0, &p.d, 0, 0.1f, 0.0f, TextureFootprint(), nullptr);
  EXPECT_EQ(p.b->normal.z, -1.0f);
  EXPECT_EQ(p.b->geomNormal.z, -1.0f);
  EXPECT_EQ(p.b->getBRDF(1), p.b.get());
  EXPECT_EQ(p.b->getBRDF(0), nullptr);
  EXPECT_GT(p.evalAt(Vector(0.1f, 0.0f, -1.0f) * -1.0f * -1.0f), 0.0) << "reflects to the side it was hit on";
  // Bit 0 of the request's flags: every side but 1.
  p.b->initForShadingPoint(back, Color(1.0f), 2, 1, &p.d, 0, 0.1f, 0.0f, TextureFootprint(), nullptr);
  EXPECT_EQ(p.b->getBRDF(1), nullptr);
  EXPECT_EQ(p.b->getBRDF(0), p.b.get());
  // Shadow rays and rays past the depth reflect nothing and sample nothing.
  TestContext deep;
  deep.rayDepth = deep.ownSettings.maxRayDepth;
  deep.rayDir = Vector(0, 0, -1);
  p.b->initForShadingPoint(deep, Color(1.0f), 2, 0, &p.d, 0, 0.1f, 0.0f, TextureFootprint(), nullptr);
  EXPECT_EQ(p.b->noReflect, 1);
  EXPECT_EQ(p.b->getNumSamples(deep, 1), 0);
  EXPECT_EQ(p.b->colour.r, 0.0f);
  int id = 0;
  EXPECT_EQ(p.b->getNewContext(deep, id, 1), nullptr);
}

TEST(DiscreteMicrofacetLobe, GlossinessOneIsNotAMirror) {
  EXPECT_EQ(alphaOf(1.0f), 0.001f);
  Point<float> p(1, 1.0f, 30.0f, Mode::smooth);
  EXPECT_EQ(p.b->query.alpha, 0.001f);
  Vector L;
  double w, d;
  ASSERT_TRUE(p.draw(0.5f, L, w, d));
  EXPECT_LT(d, 1e17) << "a finite lobe, not the delta mark";
}

}  // namespace

namespace {

using KaloMaterialsTesting::RecordingFragment;

// The reflection channels: each light's share (scaled by the light loop)
// once in the total written after each light, and the traced result with
// alpha 1.
TEST(DiscreteMicrofacetChannels, EachLightCountsOnce) {
  namespace ch = KUtils::channel;
  RecordingFragment frag({{ch::kReflection, 4}});
  KUtils::RenderChannelSink sink(&frag);
  Point<float> p(0, 0.5f, 30.0f, Mode::smooth);
  p.rc.channels = &sink;
  KUtils::Table<int> ids;
  ids.append(ch::kReflection);
  p.b->initForShadingPoint(p.rc, Color(1.0f), 2, 0, &p.d, 0, alphaOf(0.5f), 0.0f, TextureFootprint(), &ids);
  ASSERT_EQ(p.b->channelsOn, 1);
  const Vector L1 = KUtils::normalize(p.rc.normal * 2.0f - p.rc.rayDir);
  const Vector L2 = frameAt(p.rc.normal, 0.8, 1.0);
  const double e1 = p.evalAt(L1), e2 = p.evalAt(L2);
  // The values alone; now in the light loop's order: eval, multiplyLight,
  // lightFinished, light by light.
  p.b->initForShadingPoint(p.rc, Color(1.0f), 2, 0, &p.d, 0, alphaOf(0.5f), 0.0f, TextureFootprint(), &ids);
  p.evalAt(L1);
  p.b->multiplyLight(0.5f);
  p.b->lightFinished(1);
  EXPECT_FLOAT_EQ(frag.values(ch::kReflection)[0], float(e1 * 0.5));
  p.evalAt(L2);
  p.b->lightFinished(1);
  EXPECT_FLOAT_EQ(frag.values(ch::kReflection)[0], float(e1 * 0.5 + e2));
  EXPECT_EQ(frag.values(ch::kReflection)[3], 0.0f);
  // Without a sink or without ids nothing is kept.
  p.b->initForShadingPoint(p.rc, Color(1.0f), 2, 0, &p.d, 0, alphaOf(0.5f), 0.0f, TextureFootprint(), nullptr);
  EXPECT_EQ(p.b->channelsOn, 0);
}

}  // namespace
