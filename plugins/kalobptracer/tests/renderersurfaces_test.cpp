// The renderer's BSDFs as the path core's surfaces: the adapter's values
// and densities over the whole hemisphere, from head-on to grazing, for
// both sides of a surface and albedos to their extremes; and the
// refraction's delta direction.
#include "renderersurfaces.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <vector>

#include "blank_context.h"
#include "bptcore/sampling.h"
#include "bptcore/vertex.h"
#include "glslclosures/hairbsdf.h"
#include "kalo/bsdfinterface.h"
#include "kalo/flags.h"
#include "kalo/units.h"
#include "test_diffuse.h"
#include "test_materials.h"

namespace KaloBPTracer {
namespace {

using bpt::Vec3;
using KUtils::Color;
using KUtils::Vector;

constexpr double kPi = 3.14159265358979;

struct Rng {
  std::uint64_t s;
  float next() {
    s += 0x9e3779b97f4a7c15ull;
    std::uint64_t z = s;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    return float(z >> 40) * (1.0f / 16777216.0f);
  }
};

// A Lambert lobe of the renderer at a hit of a surface whose geometric
// normal is +z, arriving from `fromAngle` (degrees from the normal) on the
// front or the back, shaded as the engine shades it.
struct DiffuseHit {
  KUtils::testing::BlankInterface ctx;
  KUtils::testing::TestDiffuseBRDF lobe;
  RendererShading s;
  DiffuseHit(float albedo, float fromAngle, bool back) {
    const float a = fromAngle * 3.1415927f / 180.0f;
    // Arriving toward the surface: down onto the front, up onto the back.
    const Vec3 in = back ? Vec3(std::sin(a), 0, std::cos(a)) : Vec3(std::sin(a), 0, -std::cos(a));
    ctx.rayDir = Vector(in.x, in.y, in.z);
    ctx.normal = ctx.gnormal = Vector(0, 0, 1);
    ctx.backSide = back ? 1 : 0;
    KUtils::testing::fillDiffuse(lobe, ctx, Color(albedo, albedo, albedo), Color(0.0f), 1);
    s.context = &ctx;
    s.chosen = lobe.getBRDF(ctx.backSide);
    // A Lambert lobe of any colour is the cosine's alone (a black one too,
    // taken so here).
    s.classify();
    if (albedo > 0) {
      EXPECT_EQ(s.diffuseShare, 1.0f);
    }
    s.diffuseShare = 1.0f;
    s.diffuse = true;
    s.surfaceKind = 1;
    s.incoming = in;
    s.normal = back ? Vec3(0, 0, -1) : Vec3(0, 0, 1);
  }
};

struct Angle {
  float degrees;
  bool back;
};
const Angle kAngles[] = {{0, false},     {30, false}, {60, false}, {85, false},
                         {89.5f, false}, {0, true},   {45, true},  {89, true}};

// Sampled directions fall in cells of (cos theta, phi) about the lobe's
// normal as the densities eval reports predict (Pearson's chi-square over
// 10 x 8 cells, each cell's expectation integrated from pdfDir).
TEST(BPTRendererSurfaces, DiffuseSamplingFollowsTheDensityEvalReports) {
  for (const Angle& a : kAngles) {
    SCOPED_TRACE(testing::Message() << a.degrees << (a.back ? " back" : " front"));
    DiffuseHit h(0.7f, a.degrees, a.back);
    ASSERT_NE(h.s.chosen, nullptr);
    constexpr int kT = 10, kP = 8, kN = 40000;
    std::vector<double> seen(kT * kP, 0.0), expected(kT * kP, 0.0);
    Rng rng{std::uint64_t(a.degrees * 100) + (a.back ? 7 : 0)};
    const Vec3 n = h.s.normal;
    // The lobe's frame about its normal: x stays x, y turns with the side.
    const Vec3 tx(1, 0, 0), ty = bpt::cross(n, tx);
    int accepted = 0;
    for (int i = 0; i < kN; i++) {
      bpt::SurfaceSample smp;
      if (!h.s.sample(rng.next(), rng.next(), smp)) continue;
      accepted++;
      const float c = bpt::dot(smp.direction, n);
      ASSERT_GT(c, 0.0f);
      const double phi = std::atan2(bpt::dot(smp.direction, ty), bpt::dot(smp.direction, tx)) + kPi;
      const int ti = std::min(kT - 1, int(c * kT)), pi = std::min(kP - 1, int(phi / (2 * kPi) * kP));
      seen[std::size_t(ti * kP + pi)] += 1;
      // What the sample reports is what eval reports for its direction.
      const bpt::SurfaceEval e = h.s.eval(smp.direction);
      EXPECT_NEAR(smp.pdfForward, e.pdfDir, 1e-4f * e.pdfDir + 1e-6f);
      EXPECT_NEAR(smp.pdfReverse, e.pdfRev, 1e-4f * e.pdfRev + 1e-6f);
      for (int k = 0; k < 3; k++) EXPECT_NEAR(smp.weight[k], e.f[k] * c / e.pdfDir, 1e-3f);
    }
    ASSERT_GT(accepted, kN * 99 / 100);
    // Each cell's share from pdfDir, by the midpoint rule on 8 x 8 points.
    for (int ti = 0; ti < kT; ti++)
      for (int pi = 0; pi < kP; pi++) {
        double sum = 0;
        for (int a2 = 0; a2 < 8; a2++)
          for (int b2 = 0; b2 < 8; b2++) {
            const double c = (ti + (a2 + 0.5) / 8) / kT, phi = (pi + (b2 + 0.5) / 8) / kP * 2 * kPi - kPi;
            const double s = std::sqrt(std::max(0.0, 1 - c * c));
            const Vec3 d = tx * float(s * std::cos(phi)) + ty * float(s * std::sin(phi)) + n * float(c);
            sum += h.s.eval(bpt::normalize(d)).pdfDir;
          }
        // Cell solid angle: (1 / kT) in cos theta times 2 pi / kP in phi.
        expected[std::size_t(ti * kP + pi)] = sum / 64.0 * (1.0 / kT) * (2 * kPi / kP) * accepted;
      }
    double chi2 = 0;
    for (std::size_t i = 0; i < seen.size(); i++) {
      ASSERT_GT(expected[i], 5.0);
      chi2 += (seen[i] - expected[i]) * (seen[i] - expected[i]) / expected[i];
    }
    // 79 degrees of freedom: the 99.9 % point is about 124.
    EXPECT_LT(chi2, 124.0);
  }
}

// Over the hemisphere the density integrates to 1 and the value with its
// cosine to the albedo: a white lobe gives back all it receives and none
// gives more or any negative light; the reverse density is the one of the
// arriving direction, and the back of the lobe receives nothing.
TEST(BPTRendererSurfaces, DiffuseValueAndDensitiesIntegrateToTheAlbedoAndOne) {
  const float albedos[] = {0.0f, 0.35f, 1.0f};
  for (float albedo : albedos)
    for (const Angle& a : kAngles) {
      SCOPED_TRACE(testing::Message() << albedo << " at " << a.degrees << (a.back ? " back" : " front"));
      DiffuseHit h(albedo, a.degrees, a.back);
      constexpr int kT = 64, kP = 64;
      double pdfSum = 0, energy = 0, below = 0;
      const float cosIn = std::fabs(bpt::dot(h.s.incoming, h.s.normal));
      for (int ti = 0; ti < kT; ti++)
        for (int pi = 0; pi < kP; pi++) {
          const double c = (ti + 0.5) / kT, phi = (pi + 0.5) / kP * 2 * kPi;
          const double s = std::sqrt(1 - c * c);
          const double dw = (1.0 / kT) * (2 * kPi / kP);
          const Vec3 up = bpt::normalize(Vec3(float(s * std::cos(phi)), float(s * std::sin(phi)), float(c)));
          const Vec3 d = a.back ? Vec3(up.x, up.y, -up.z) : up;
          const bpt::SurfaceEval e = h.s.eval(d);
          for (int k = 0; k < 3; k++) ASSERT_GE(e.f[k], 0.0f);
          ASSERT_GE(e.pdfDir, 0.0f);
          pdfSum += e.pdfDir * dw;
          energy += e.f.x * c * dw;
          EXPECT_NEAR(e.pdfRev, cosIn / kPi, 1e-5);
          // The other hemisphere: nothing.
          const bpt::SurfaceEval under = h.s.eval(Vec3(d.x, d.y, -d.z));
          below += under.f.x + under.pdfDir + under.pdfRev;
        }
      EXPECT_EQ(below, 0.0);
      EXPECT_NEAR(energy, albedo, 2e-3);
      // The cosine's density, black lobe or not (it is sampled so).
      EXPECT_NEAR(pdfSum, 1.0, 2e-3);
      // Russian roulette survives by the albedo.
      EXPECT_FLOAT_EQ(h.s.survival(Vec3(albedo, albedo, albedo)), albedo);
    }
}

// The renderer's refraction: a delta transmission bent by Snell's law,
// with no value or density toward any chosen direction, that survives by
// what it carries (it answers no light multiplier).
TEST(BPTRendererSurfaces, TheRefractionIsADeltaTransmissionThatSurvivesByItsWeight) {
  struct Spawner : KUtils::testing::BlankInterface {
    KUtils::testing::BlankInterface child;
    KaloContext* newSpawnContext(int, const Color& w, std::uint32_t flags, const Vector&) override {
      child.rayWeight = w;
      child.rayFlags = flags;
      return &child;
    }
  };
  struct Case {
    float degrees;
    bool back;
  } cases[] = {{0, false}, {40, false}, {80, false}, {20, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.degrees);
    Spawner ctx;
    KUtils::testing::TestSpecularBRDF glass;
    glass.refract = 1;
    glass.ior = 1.5f;
    glass.color = Color(0.9f, 0.8f, 0.7f);
    const float a = c.degrees * 3.1415927f / 180.0f;
    const Vec3 in = c.back ? Vec3(std::sin(a), 0, std::cos(a)) : Vec3(std::sin(a), 0, -std::cos(a));
    ctx.rayDir = Vector(in.x, in.y, in.z);
    ctx.normal = ctx.gnormal = Vector(0, 0, 1);
    ctx.backSide = c.back ? 1 : 0;
    RendererShading s;
    s.context = &ctx;
    s.chosen = &glass;
    s.incoming = in;
    s.normal = Vec3(0, 0, 1);
    bpt::SurfaceSample smp;
    ASSERT_TRUE(s.sample(0.5f, 0.5f, smp));
    EXPECT_EQ(smp.flags, bpt::kFlagSampled | bpt::kFlagDelta | bpt::kFlagTransmit);
    EXPECT_EQ(smp.pdfForward, 1.0f);
    EXPECT_EQ(smp.pdfReverse, 1.0f);
    const float eta = c.back ? 1.5f : 1.0f / 1.5f;
    EXPECT_NEAR(std::sqrt(smp.direction.x * smp.direction.x + smp.direction.y * smp.direction.y), eta * std::sin(a),
                1e-5f);
    EXPECT_GT(smp.direction.z * in.z, 0.0f);  // through the surface
    EXPECT_FLOAT_EQ(smp.weight.x, 0.9f);
    EXPECT_FLOAT_EQ(smp.weight.z, 0.7f);
    const bpt::SurfaceEval e = s.eval(smp.direction);
    EXPECT_EQ(e.f.x + e.f.y + e.f.z + e.pdfDir + e.pdfRev, 0.0f);
    EXPECT_FLOAT_EQ(s.survival(smp.weight), 0.9f);
  }
}

// A lobe as the renderer's closures make one with a diffuse base: a Phong
// highlight about the mirror direction over a Lambert base. Its own
// sampling (setupContext) draws only the highlight, and turns a direction
// drawn under the surface half a turn about the lobe's axis, so that near
// grazing it draws directions up to twice as often as its value says.
struct HighlightOverDiffuse final : KUtils::BRDFSampler {
  Color base, highlight;
  float n = 20;
  Vector mirror{0, 0, 1};
  KUtils::testing::BlankInterface child;
  Rng phi{99};
  static float lobe(float n, float c) { return c > 0 ? (n + 1) * std::pow(c, n) : 0.0f; }
  Color getDiffuseColor(Color& l) override { return base * l; }
  Color getLightMult(Color& l) override { return (base + highlight) * l; }
  Color eval(const KUtils::KaloContext&, const Vector& L, Color& light, Color&, float, int flags) override {
    Color r(0.0f);
    if (!(L.z > 0)) return r;
    if (flags & KUtils::kEvalSpecular) r += highlight * (lobe(n, KUtils::dot(mirror, L)) * 0.5f);
    if (flags & KUtils::kEvalDiffuse) r += base * L.z;
    return r * light;
  }
  int getNumSamples(const KUtils::KaloContext&, int) override { return 1; }
  Color getTransparency(const KUtils::KaloContext&) override { return Color(0.0f); }
  KUtils::KaloContext* getNewContext(const KUtils::KaloContext&, int&, int) override { return &child; }
  float setupContext(const KUtils::KaloContext&, KUtils::KaloContext& nc, float u, int) override {
    const float c = std::pow(1.0f - u, 1.0f / (n + 1)), sn = std::sqrt(std::max(0.0f, 1 - c * c));
    const float a = 2 * float(kPi) * phi.next();
    const Vector w = mirror;
    const Vector t = std::fabs(w.x) < 0.9f ? KUtils::normalize(KUtils::cross(w, Vector(1, 0, 0)))
                                           : KUtils::normalize(KUtils::cross(w, Vector(0, 1, 0)));
    const Vector b = KUtils::cross(w, t);
    Vector d = KUtils::normalize(t * (sn * std::cos(a)) + b * (sn * std::sin(a)) + w * c);
    auto turn = [&](const Vector& v) { return w * (2 * KUtils::dot(v, w)) - v; };
    if (d.z < 0) d = turn(d);
    if (!(d.z > 0)) return 0.0f;
    const float p = lobe(n, KUtils::dot(d, w));
    const float density = turn(d).z < 0 ? 2 * p : p;
    nc.rayDir = d;
    nc.sampleWeight = density;
    nc.rayWeight = highlight * (p / density);
    nc.rayFlags = KUtils::rayflags::kReflect;
    return 1.0f;
  }
  BRDFSampler* chooseRandomSubBRDF(float&, float& p, Color& w, int) override {
    p = 1;
    w = Color(1.0f);
    return this;
  }
};

// The adapter's shading of that lobe at a hit arriving `degrees` from the
// normal +z, classified as the engine classifies it.
struct HighlightHit {
  KUtils::testing::BlankInterface ctx;
  HighlightOverDiffuse lobe;
  RendererShading s;
  HighlightHit(Vec3 in, Color base, Color highlight, float n, bool onLightPath = false) {
    ctx.rayDir = Vector(in.x, in.y, in.z);
    ctx.normal = ctx.gnormal = Vector(0, 0, 1);
    lobe.base = base;
    lobe.highlight = highlight;
    lobe.n = n;
    const Vector r = ctx.rayDir - Vector(0, 0, 1) * (2 * ctx.rayDir.z);
    lobe.mirror = KUtils::normalize(r);
    s.context = &ctx;
    s.chosen = &lobe;
    s.incoming = in;
    s.onLightPath = onLightPath;
    s.normal = Vec3(0, 0, 1);
    s.classify();
    s.probeOwnPart();
    s.diffuse = s.diffuseShare > 0;
  }
  static Vec3 arriving(float degrees) {
    const float a = degrees * float(kPi) / 180.0f;
    return Vec3(std::sin(a), 0, -std::cos(a));
  }
};

struct HighlightCase {
  float base, highlight, n;
};
const HighlightCase kHighlights[] = {{0.3f, 0.6f, 20}, {0.05f, 0.9f, 40}, {0.8f, 0.15f, 4}, {0.0f, 0.8f, 12}};
const float kHighlightAngles[] = {0, 30, 60, 80, 88, 89.5f};

// The density eval reports, integrated over a cell of (cos theta, phi) about
// +z by the midpoint rule.
double cellDensity(const RendererShading& s, double c0, double c1, double p0, double p1) {
  constexpr int kSub = 20;
  double sum = 0;
  for (int a = 0; a < kSub; a++)
    for (int b = 0; b < kSub; b++) {
      const double c = c0 + (c1 - c0) * (a + 0.5) / kSub, phi = p0 + (p1 - p0) * (b + 0.5) / kSub;
      const double sn = std::sqrt(std::max(0.0, 1 - c * c));
      sum += s.eval(bpt::normalize(Vec3(float(sn * std::cos(phi)), float(sn * std::sin(phi)), float(c)))).pdfDir;
    }
  return sum / (kSub * kSub) * (c1 - c0) * (p1 - p0);
}

// A lobe with a highlight over its diffuse base is sampled by the mixture
// of the cosine and its own sampling: over the hemisphere, from head-on to
// grazing and for bases from none to most of the light, the directions
// drawn fall in cells of (cos theta, phi) as the density eval reports
// predicts (the share it leaves below 1 is the share of draws turned away),
// and every draw reports the densities eval gives its direction.
TEST(BPTRendererSurfaces, AHighlightOverADiffuseBaseIsSampledByTheDensityEvalReports) {
  for (const HighlightCase& k : kHighlights)
    for (float degrees : kHighlightAngles) {
      SCOPED_TRACE(testing::Message() << "base " << k.base << " highlight " << k.highlight << " n " << k.n << " at "
                                      << degrees);
      HighlightHit h(HighlightHit::arriving(degrees), Color(k.base), Color(k.highlight), k.n);
      EXPECT_EQ(h.s.diffuseShare > 0.0f, k.base > 0.0f);
      EXPECT_LT(h.s.diffuseShare, 1.0f);
      constexpr int kT = 10, kP = 8, kN = 60000;
      std::vector<double> seen(kT * kP + 1, 0.0), expected(kT * kP, 0.0);
      Rng rng{std::uint64_t(degrees * 10) + std::uint64_t(k.n) * 1000};
      for (int i = 0; i < kN; i++) {
        bpt::SurfaceSample smp;
        if (!h.s.sample(rng.next(), rng.next(), smp)) {
          seen[kT * kP] += 1;
          continue;
        }
        const float c = smp.direction.z;
        ASSERT_GT(c, 0.0f);
        const double phi = std::atan2(double(smp.direction.y), double(smp.direction.x)) + kPi;
        const int ti = std::min(kT - 1, int(c * kT)), pi = std::min(kP - 1, int(phi / (2 * kPi) * kP));
        seen[std::size_t(ti * kP + pi)] += 1;
        const bpt::SurfaceEval e = h.s.eval(smp.direction);
        ASSERT_NEAR(smp.pdfForward, e.pdfDir, 1e-4f * e.pdfDir);
        ASSERT_NEAR(smp.pdfReverse, e.pdfRev, 1e-4f * e.pdfRev);
        for (int q = 0; q < 3; q++) ASSERT_TRUE(std::isfinite(smp.weight[q]) && smp.weight[q] >= 0.0f);
      }
      double inside = 0;
      for (int ti = 0; ti < kT; ti++)
        for (int pi = 0; pi < kP; pi++) {
          const double p = cellDensity(h.s, double(ti) / kT, double(ti + 1) / kT, pi * 2 * kPi / kP - kPi,
                                       (pi + 1) * 2 * kPi / kP - kPi);
          expected[std::size_t(ti * kP + pi)] = p * kN;
          inside += p;
        }
      // The share turned away (to the quadrature's accuracy).
      ASSERT_LT(inside, 1.0 + 2e-3);
      const double away = std::max(0.0, 1.0 - inside);
      EXPECT_NEAR(seen[kT * kP] / kN, away, 1e-3 + 4 * std::sqrt(away * (1 - away) / kN));
      // Pearson's chi-square of the directions, cells expecting fewer than
      // 5 draws pooled.
      double chi2 = 0, poolSeen = 0, poolExpected = 0;
      int cells = 0;
      for (std::size_t i = 0; i < std::size_t(kT * kP); i++) {
        if (expected[i] < 5) {
          poolSeen += seen[i];
          poolExpected += expected[i];
          continue;
        }
        chi2 += (seen[i] - expected[i]) * (seen[i] - expected[i]) / expected[i];
        cells++;
      }
      if (poolExpected >= 5) {
        chi2 += (poolSeen - poolExpected) * (poolSeen - poolExpected) / poolExpected;
        cells++;
      } else {
        EXPECT_LT(poolSeen, 20.0);
      }
      // The 99.9 % point of chi-square with cells - 1 degrees of freedom
      // (Wilson and Hilferty).
      const double dof = cells - 1, z = 3.09, w = 2.0 / (9.0 * dof);
      EXPECT_LT(chi2, dof * std::pow(1 - w + z * std::sqrt(w), 3)) << cells << " cells";
    }
}

// What the draws carry is unbiased: their mean weight (a draw turned away
// counts 0) is the lobe's albedo toward the arriving direction, the
// integral of its value and cosine, base and highlight together, on the
// eye's walks and on the light's; no draw carries negative light. (Drawn
// from the cosine alone and weighed by the base, the highlight went missing
// from the lobe's own strategy.)
TEST(BPTRendererSurfaces, AHighlightOverADiffuseBaseCarriesItsWholeAlbedo) {
  for (bool onLightPath : {false, true})
    for (const HighlightCase& k : kHighlights)
      for (float degrees : kHighlightAngles) {
        SCOPED_TRACE(testing::Message() << (onLightPath ? "light's walk" : "eye's walk") << " base " << k.base
                                        << " highlight " << k.highlight << " n " << k.n << " at " << degrees);
        HighlightHit h(HighlightHit::arriving(degrees), Color(k.base, 0.5f * k.base, 0), Color(k.highlight), k.n,
                       onLightPath);
        // The albedo: the value with its cosine over the hemisphere.
        double albedo[3] = {0, 0, 0};
        constexpr int kG = 400;
        for (int a = 0; a < kG; a++)
          for (int b = 0; b < kG; b++) {
            const double c = (a + 0.5) / kG, phi = (b + 0.5) / kG * 2 * kPi, sn = std::sqrt(1 - c * c);
            const Vec3 d(float(sn * std::cos(phi)), float(sn * std::sin(phi)), float(c));
            const bpt::SurfaceEval e = h.s.eval(d);
            for (int q = 0; q < 3; q++) albedo[q] += e.f[q] * c * (1.0 / kG) * (2 * kPi / kG);
          }
        constexpr int kN = 100000;
        double sum[3] = {0, 0, 0}, sum2[3] = {0, 0, 0};
        Rng rng{std::uint64_t(degrees * 7) + 5};
        for (int i = 0; i < kN; i++) {
          bpt::SurfaceSample smp;
          if (!h.s.sample(rng.next(), rng.next(), smp)) continue;
          for (int q = 0; q < 3; q++) {
            ASSERT_TRUE(std::isfinite(smp.weight[q]) && smp.weight[q] >= 0.0f);
            sum[q] += smp.weight[q];
            sum2[q] += double(smp.weight[q]) * smp.weight[q];
          }
        }
        for (int q = 0; q < 3; q++) {
          const double mean = sum[q] / kN, sd = std::sqrt(std::max(0.0, sum2[q] / kN - mean * mean) / kN);
          EXPECT_NEAR(mean, albedo[q], 4 * sd + 2e-3 * albedo[q] + 1e-6) << "channel " << q;
        }
      }
}

// The density of a direction both ways: the reverse density a vertex
// reports for a pair of directions is the density the vertex met the other
// way round reports forward, base and highlight together.
TEST(BPTRendererSurfaces, AHighlightOverADiffuseBaseHasTheSameDensityBothWays) {
  Rng rng{3};
  for (const HighlightCase& k : kHighlights)
    for (int i = 0; i < 200; i++) {
      const Vec3 a = bpt::cosineAbout(Vec3(0, 0, 1), rng.next(), rng.next());
      const Vec3 b = bpt::cosineAbout(Vec3(0, 0, 1), rng.next(), rng.next());
      // Arriving along -a, leaving along b; and arriving along -b, leaving
      // along a.
      HighlightHit forward(-a, Color(k.base), Color(k.highlight), k.n),
          back(-b, Color(k.base), Color(k.highlight), k.n);
      const bpt::SurfaceEval f = forward.s.eval(b), r = back.s.eval(a);
      ASSERT_NEAR(f.pdfRev, r.pdfDir, 1e-4f * r.pdfDir + 1e-7f) << k.n << " " << i;
      ASSERT_NEAR(f.pdfDir, r.pdfRev, 1e-4f * f.pdfDir + 1e-7f) << k.n << " " << i;
    }
}

// The renderer's lobe is normalised over directions, not over projected
// solid angle (its value divides by the cosine of the light's direction
// only), so it is not the same both ways round: a light's walk that
// arrives along a and leaves toward b carries what an eye's walk arriving
// from b sees of a light toward a, base and highlight alike, from head-on
// to grazing. (Read with the light's arrival as the viewer, the light's
// walks and its splats came out darker where light comes in steeper than
// it leaves: the bidirectional light of a glossy ball 1.4 % below the eye
// paths'.) The densities stay the lobe's, the same both ways.
TEST(BPTRendererSurfaces, ALightsWalkCarriesWhatAnEyesWalkSeesTheOtherWayRound) {
  Rng rng{17};
  for (const HighlightCase& k : kHighlights)
    for (int i = 0; i < 300; i++) {
      // Directions from head-on to grazing, on both sides of the mirror.
      const float ca = i < 20 ? 0.01f + 0.002f * float(i) : rng.next(), cb = rng.next();
      const float pa = 2 * float(kPi) * rng.next(), pb = 2 * float(kPi) * rng.next();
      auto at = [](float c, float p) {
        const float sn = std::sqrt(std::max(0.0f, 1 - c * c));
        return bpt::normalize(Vec3(sn * std::cos(p), sn * std::sin(p), std::max(c, 1e-3f)));
      };
      const Vec3 a = at(ca, pa), b = at(cb, pb);
      const Color base(k.base, 0.5f * k.base, 0.0f);
      HighlightHit eye(-b, base, Color(k.highlight), k.n), light(-a, base, Color(k.highlight), k.n, true);
      const bpt::SurfaceEval seen = eye.s.eval(a), carried = light.s.eval(b);
      for (int q = 0; q < 3; q++)
        ASSERT_NEAR(carried.f[q], seen.f[q], 2e-4f * seen.f[q] + 1e-7f)
            << "channel " << q << " n " << k.n << " pair " << i << " cos " << a.z << " " << b.z;
      ASSERT_NEAR(carried.pdfDir, seen.pdfRev, 1e-4f * seen.pdfRev + 1e-7f);
      ASSERT_NEAR(carried.pdfRev, seen.pdfDir, 1e-4f * seen.pdfDir + 1e-7f);
    }
}

// A lobe whose value is a BRDF the same both ways (of the half vector)
// times the light's cosine and pi, sampled by the cosine: its sampling
// draws by another density than its value gives.
struct ReciprocalLobe final : KUtils::BRDFSampler {
  Color color{0.6f, 0.6f, 0.6f};
  float n = 8;
  KUtils::testing::BlankInterface child;
  Rng rng{5};
  float brdf(const Vector& v, const Vector& L) const {
    const Vector h = KUtils::normalize(v + L);
    return (n + 2) / (2 * float(kPi)) * std::pow(std::max(0.0f, h.z), n);
  }
  Color getDiffuseColor(Color& l) override { return Color(0.0f) * l; }
  Color getLightMult(Color& l) override { return color * l; }
  Color eval(const KUtils::KaloContext& rc, const Vector& L, Color& light, Color&, float, int) override {
    if (!(L.z > 0)) return Color(0.0f);
    return color * light * (brdf(-rc.rayDir, L) * L.z * float(kPi));
  }
  int getNumSamples(const KUtils::KaloContext&, int) override { return 1; }
  Color getTransparency(const KUtils::KaloContext&) override { return Color(0.0f); }
  KUtils::KaloContext* getNewContext(const KUtils::KaloContext&, int&, int) override { return &child; }
  float setupContext(const KUtils::KaloContext& rc, KUtils::KaloContext& nc, float u, int) override {
    const Vec3 d = bpt::cosineAbout(Vec3(0, 0, 1), u, rng.next());
    nc.rayDir = Vector(d.x, d.y, d.z);
    nc.sampleWeight = 2 * d.z;
    nc.rayWeight = color * (brdf(-rc.rayDir, nc.rayDir) * float(kPi));
    nc.rayFlags = KUtils::rayflags::kReflect;
    return 1.0f;
  }
  BRDFSampler* chooseRandomSubBRDF(float&, float& p, Color& w, int) override {
    p = 1;
    w = Color(1.0f);
    return this;
  }
};

// A lobe that is a BRDF the same both ways is read the same way on either
// walk: what a light's walk carries from a toward b is what an eye's walk
// from b sees of a light toward a (read the other way round, as a lobe
// normalised over directions is, light tracing of the closures' GGX came
// out 35 % brighter than next-event estimation).
TEST(BPTRendererSurfaces, ALobeTheSameBothWaysIsReadTheSameWayOnEitherWalk) {
  Rng rng{29};
  for (int i = 0; i < 200; i++) {
    const Vec3 a = bpt::cosineAbout(Vec3(0, 0, 1), rng.next(), rng.next());
    const Vec3 b = bpt::cosineAbout(Vec3(0, 0, 1), rng.next(), rng.next());
    auto shadingFrom = [](KUtils::testing::BlankInterface& ctx, ReciprocalLobe& lobe, RendererShading& s, Vec3 in,
                          bool light) {
      ctx.rayDir = Vector(in.x, in.y, in.z);
      ctx.normal = ctx.gnormal = Vector(0, 0, 1);
      s.context = &ctx;
      s.chosen = &lobe;
      s.incoming = in;
      s.onLightPath = light;
      s.normal = Vec3(0, 0, 1);
      s.classify();
      s.probeOwnPart();
    };
    KUtils::testing::BlankInterface eyeCtx, lightCtx;
    ReciprocalLobe eyeLobe, lightLobe;
    RendererShading eye, light;
    shadingFrom(eyeCtx, eyeLobe, eye, -b, false);
    shadingFrom(lightCtx, lightLobe, light, -a, true);
    ASSERT_FALSE(light.ownPartOverDirections);
    const bpt::SurfaceEval seen = eye.eval(a), carried = light.eval(b);
    for (int q = 0; q < 3; q++) ASSERT_NEAR(carried.f[q], seen.f[q], 2e-4f * seen.f[q] + 1e-7f) << i;
  }
}

// A layered BRDF that makes no choice of its own: layers of weights and
// transparencies, its own colour at index -1.
struct Layers final : KUtils::BRDFSampler {
  std::vector<KUtils::BRDFSampler*> subs;
  std::vector<Color> weights;
  Color own{0, 0, 0}, transparency{0, 0, 0};
  Color getDiffuseColor(Color&) override { return Color(0.0f); }
  Color getLightMult(Color&) override { return Color(0.0f); }
  Color eval(const KUtils::KaloContext&, const Vector&, Color&, Color&, float, int) override { return Color(0.0f); }
  int getNumSamples(const KUtils::KaloContext&, int) override { return 0; }
  Color getTransparency(const KUtils::KaloContext&) override { return transparency; }
  KUtils::KaloContext* getNewContext(const KUtils::KaloContext&, int&, int) override { return nullptr; }
  float setupContext(const KUtils::KaloContext&, KUtils::KaloContext&, float, int) override { return 0.0f; }
  int getNumSubBRDFs() override { return int(subs.size()); }
  KUtils::BRDFSampler* getSubBRDF(int i, Color& w) override {
    if (i < 0) {
      w = own;
      return this;
    }
    w = weights[std::size_t(i)];
    return subs[std::size_t(i)];
  }
  BRDFSampler* chooseRandomSubBRDF(float&, float&, Color&, int) override { return nullptr; }
};

// Each layer takes its opaque share of what the layers above it let
// through, over the whole range of u: the choice's inverse probability is
// its share's, u is stretched back over [0, 1) for the leaf, and past the
// last layer nothing is chosen. A nested layer is entered in turn; a graph
// deeper than the limit chooses nothing.
TEST(BPTRendererSurfaces, ALayeredBRDFWithoutAChoiceOfItsOwnIsWalkedByItsLayersShares) {
  KUtils::testing::BlankInterface ctx;
  KUtils::testing::TestDiffuseBRDF a, b, c;
  a.transparency = b.transparency = c.transparency = Color(0.0f);
  // Inner: one layer of weight 0.5 over c (opaque): share 0.5.
  Layers inner;
  inner.subs = {&c};
  inner.weights = {Color(0.5f)};
  // Outer, own colour 0.2: rem 0.8. Layer a of weight 0.25 (share 0.75 of
  // 0.8 = 0.6, leaving 0.8 x 0.25 = 0.2), then the inner layers of weight 0
  // and transparency 0 (share 1 of 0.2).
  Layers outer;
  outer.own = Color(0.2f);
  outer.subs = {&a, &inner};
  outer.weights = {Color(0.25f), Color(0.0f)};
  struct Case {
    float u;
    KUtils::BRDFSampler* leaf;
    float inverse, color, uAfter;
  } cases[] = {
      {0.0f, &a, 1 / 0.6f, 0.8f * 0.75f, 0.0f},
      {0.3f, &a, 1 / 0.6f, 0.6f, 0.5f},
      // Into the inner BRDF at 0.6: u becomes (u - 0.6) / 0.2, then its
      // layer's share 0.5 of that.
      {0.65f, &c, 1 / (0.2f * 0.5f), 0.2f * 1.0f * 0.5f, 0.5f},
      // Past the inner BRDF's only layer (0.5 of its range): nothing.
      {0.75f, nullptr, 0, 0, 0},
      // Past every layer of the outer one.
      {0.9999f, nullptr, 0, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.u);
    float u = k.u, inverse = 1.0f;
    Color color(1.0f);
    KUtils::BRDFSampler* leaf = chooseSubBRDF(&outer, u, ctx, 0, color, inverse);
    EXPECT_EQ(leaf, k.leaf);
    if (!k.leaf) continue;
    EXPECT_NEAR(inverse, k.inverse, 1e-4f * k.inverse);
    EXPECT_NEAR(color.r, k.color, 1e-5f);
    EXPECT_NEAR(u, k.uAfter, 1e-4f);
    EXPECT_GE(u, 0.0f);
    EXPECT_LT(u, 1.0f);
  }
  // A BRDF with no layers is its own leaf; a graph deeper than the limit
  // (here a layer that holds itself) chooses nothing.
  float u = 0.5f, inverse = 1.0f;
  Color color(1.0f);
  EXPECT_EQ(chooseSubBRDF(&a, u, ctx, 0, color, inverse), &a);
  Layers loop;
  loop.subs = {&loop};
  loop.weights = {Color(0.0f)};
  EXPECT_EQ(chooseSubBRDF(&loop, u, ctx, 0, color, inverse), nullptr);
}

// A layered BRDF that leaves the choice to the renderer's own
// (chooseRandomSubBRDF picks a layer by the largest component of its
// weight and answers the probability of its pick): the leaf's inverse
// probability weighs it, so that over u the layers' weighted sum comes
// back, and a BRDF that makes no choice is walked by its layers' shares.
TEST(BPTRendererSurfaces, TheLeafOfALayeredBRDFIsWeighedByItsInverseProbability) {
  struct CoreChoice final : KUtils::BRDFSampler {
    std::vector<KUtils::BRDFSampler*> subs;
    std::vector<Color> weights;
    Color getDiffuseColor(Color&) override { return Color(0.0f); }
    Color getLightMult(Color&) override { return Color(0.0f); }
    Color eval(const KUtils::KaloContext&, const Vector&, Color&, Color&, float, int) override { return Color(0.0f); }
    int getNumSamples(const KUtils::KaloContext&, int) override { return 0; }
    Color getTransparency(const KUtils::KaloContext&) override { return Color(0.0f); }
    KUtils::KaloContext* getNewContext(const KUtils::KaloContext&, int&, int) override { return nullptr; }
    float setupContext(const KUtils::KaloContext&, KUtils::KaloContext&, float, int) override { return 0.0f; }
    int getNumSubBRDFs() override { return int(subs.size()); }
    KUtils::BRDFSampler* getSubBRDF(int i, Color& w) override {
      if (i < 0 || i >= int(subs.size())) return nullptr;
      w = weights[std::size_t(i)];
      return subs[std::size_t(i)];
    }
  };
  KUtils::testing::BlankInterface ctx;
  KUtils::testing::TestDiffuseBRDF a, b;
  CoreChoice layered;
  layered.subs = {&a, &b};
  layered.weights = {Color(0.2f, 0.1f, 0.1f), Color(0.6f, 0.6f, 0.3f)};
  // Over u in [0, 1) the estimate of the weighted sum of the layers (each
  // layer's value 1 here): sum over u of colour x inverse.
  double sum[3] = {0, 0, 0};
  constexpr int kN = 1000;
  for (int i = 0; i < kN; i++) {
    float u = (i + 0.5f) / kN, inverse = 0;
    Color color(0.0f);
    KUtils::BRDFSampler* leaf = chooseLeafBRDF(&layered, u, ctx, color, inverse);
    ASSERT_TRUE(leaf == &a || leaf == &b);
    EXPECT_FLOAT_EQ(inverse, leaf == &a ? 0.8f / 0.2f : 0.8f / 0.6f);
    EXPECT_GE(u, 0.0f);
    EXPECT_LT(u, 1.0f);
    for (int k = 0; k < 3; k++) sum[k] += color[k] * inverse / kN;
  }
  EXPECT_NEAR(sum[0], 0.8, 2e-3);
  EXPECT_NEAR(sum[1], 0.7, 2e-3);
  EXPECT_NEAR(sum[2], 0.4, 2e-3);
  // A BRDF of no layers is its own leaf of weight 1.
  float u = 0.3f, inverse = 0;
  Color color(0.0f);
  EXPECT_EQ(chooseLeafBRDF(&a, u, ctx, color, inverse), &a);
  EXPECT_EQ(inverse, 1.0f);
  EXPECT_EQ(color, Color(1.0f));
  // One that makes no choice of its own: its layers' shares.
  Layers shares;
  shares.subs = {&a};
  shares.weights = {Color(0.0f)};
  a.transparency = Color(0.0f);
  u = 0.5f;
  EXPECT_EQ(chooseLeafBRDF(&shares, u, ctx, color, inverse), &a);
  EXPECT_FLOAT_EQ(inverse, 1.0f);
}

// A material's face that hands out one BSDF set up for each context it is
// asked with: a hair (strands along `tangent`) or, with lambert set, a
// Lambert lobe. Every BSDF taken is given back.
struct HairFace final : KUtils::BSDFInterface {
  KUtils::GLSLHairColors colors;
  KUtils::GLSLHairParams params;
  bool lambert = false;
  std::deque<KUtils::MaxHairBSDF> hairs;
  std::deque<KUtils::testing::TestDiffuseBRDF> lamberts;
  int live = 0, made = 0;
  KUtils::BSDFSampler* getBSDF(KUtils::KaloContext& ctx, int) override {
    live++;
    made++;
    if (lambert) {
      lamberts.emplace_back();
      KUtils::testing::fillDiffuse(lamberts.back(), ctx, colors.diffuse, Color(0.0f), 1);
      return &lamberts.back();
    }
    hairs.emplace_back();
    hairs.back().setup(ctx, colors, params);
    return &hairs.back();
  }
  void releaseBSDF(KUtils::KaloContext&, KUtils::BSDFSampler*) override { live--; }
  PluginBase* getPlugin() override { return nullptr; }
};

// A hit on a surface of normal +z arriving along `in`, shaded through the
// face as the engine shades a hit of either walk.
struct FaceHit {
  KUtils::testing::BlankInterface ctx;
  RendererShading s;
  FaceHit(HairFace& face, Vec3 in, bool onLightPath) {
    ctx.rayDir = ctx.rayDirDiff = Vector(in.x, in.y, in.z);
    ctx.normal = ctx.gnormal = Vector(0, 0, 1);
    ctx.hitDist = 2.0;
    for (int k = 0; k < 3; k++) ctx.rayOrigin[k] = -2.0 * double(in[k]);
    s.context = &ctx;
    s.face = &face;
    s.bsdf = face.getBSDF(ctx, 0);
    s.side = 0;
    s.choiceNumber = 0.4f;
    s.chosen = s.bsdf->getBRDF(0);
    s.classify();
    s.diffuse = s.diffuseShare > 0.0f;
    s.incoming = in;
    s.onLightPath = onLightPath;
    s.normal = Vec3(0, 0, 1);
    if (onLightPath) {
      s.probeOwnPart();
      s.probeReciprocity();
    }
  }
  ~FaceHit() { s.face->releaseBSDF(ctx, s.bsdf); }
};

// The hair's components one at a time and together, narrow to wide, strands
// lying in the surface and standing out of it.
struct HairCase {
  const char* what;
  Color diffuse, primary, secondary, transmission;
  float glossiness;
  Vector tangent;
};
const HairCase kHairs[] = {
    {"diffuse", Color(0.7f, 0.4f, 0.2f), Color(0.0f), Color(0.0f), Color(0.0f), 0.5f, Vector(1, 0, 0)},
    {"primary", Color(0.0f), Color(0.8f), Color(0.0f), Color(0.0f), 0.6f, Vector(1, 0, 0)},
    {"secondary", Color(0.0f), Color(0.0f), Color(0.6f, 0.3f, 0.1f), Color(0.0f), 0.3f, Vector(0.6f, 0.3f, 0.74f)},
    {"transmission", Color(0.0f), Color(0.0f), Color(0.0f), Color(0.7f, 0.5f, 0.3f), 0.4f, Vector(0.2f, 0.9f, 0.4f)},
    {"narrow primary", Color(0.0f), Color(0.9f), Color(0.0f), Color(0.0f), 0.9f, Vector(0.3f, 0.2f, 0.93f)},
    {"wide", Color(0.2f), Color(0.3f), Color(0.2f), Color(0.3f), 0.0f, Vector(0.7f, -0.7f, 0.1f)},
    {"every lobe", Color(0.3f, 0.2f, 0.1f), Color(0.2f), Color(0.2f, 0.1f, 0.05f), Color(0.25f, 0.15f, 0.05f), 0.5f,
     Vector(0.8f, 0.1f, 0.59f)},
};

HairFace hairFace(const HairCase& k) {
  KUtils::buildHairSamplingTables();
  HairFace f;
  f.colors.diffuse = k.diffuse;
  f.colors.tangent = k.tangent;
  f.params.primary = k.primary;
  f.params.secondary = k.secondary;
  f.params.transmission = k.transmission;
  for (float& g : f.params.glossiness) g = k.glossiness;
  return f;
}

// Directions from head-on to grazing over the hemisphere of +z.
Vec3 hemisphereAt(float c, float phi) {
  const float sn = std::sqrt(std::max(0.0f, 1 - c * c));
  return bpt::normalize(Vec3(sn * std::cos(phi), sn * std::sin(phi), std::max(c, 1e-3f)));
}

// A hair's lobes are normalised for the angle the strand is seen at, so
// they are not the same both ways round: what a light's walk arriving
// along a carries toward b is what an eye's walk arriving from b sees of a
// light toward a, for every lobe, narrow to wide, from head-on to grazing,
// and the densities are the same both ways. (Read from the BSDF made for
// the arriving ray, as a Lambert lobe is, light tracing gave a hair ball
// 0.44 of the light next-event estimation gives it.) A Lambert lobe, the
// same both ways, needs no second BSDF.
TEST(BPTRendererSurfaces, AHairsLightWalkCarriesWhatAnEyesWalkSeesTheOtherWayRound) {
  for (const HairCase& k : kHairs) {
    SCOPED_TRACE(k.what);
    HairFace face = hairFace(k);
    Rng rng{41};
    int differs = 0;
    for (int i = 0; i < 200; i++) {
      const float ca = i < 20 ? 0.01f + 0.004f * float(i) : rng.next(), cb = i % 20 == 1 ? 0.02f : rng.next();
      const Vec3 a = hemisphereAt(ca, 2 * float(kPi) * rng.next()), b = hemisphereAt(cb, 2 * float(kPi) * rng.next());
      FaceHit eye(face, -b, false), light(face, -a, true);
      ASSERT_EQ(eye.s.diffuseShare, 1.0f);
      ASSERT_TRUE(light.s.seenFromLeaving);
      const bpt::SurfaceEval seen = eye.s.eval(a), carried = light.s.eval(b),
                             plain = FaceHit(face, -a, false).s.eval(b);
      for (int q = 0; q < 3; q++) {
        ASSERT_TRUE(std::isfinite(carried.f[q]) && carried.f[q] >= 0.0f);
        ASSERT_NEAR(carried.f[q], seen.f[q], 2e-4f * seen.f[q] + 1e-7f)
            << "channel " << q << " pair " << i << " cos " << a.z << " " << b.z;
      }
      ASSERT_NEAR(carried.pdfDir, seen.pdfRev, 1e-4f * seen.pdfRev + 1e-7f);
      ASSERT_NEAR(carried.pdfRev, seen.pdfDir, 1e-4f * seen.pdfDir + 1e-7f);
      differs += std::fabs(plain.f.x - seen.f.x) > 0.01f * seen.f.x + 1e-6f;
    }
    // The arriving ray's own BSDF would not have done.
    EXPECT_GT(differs, 40);
    EXPECT_EQ(face.live, 0);
  }
  HairFace lambert = hairFace(kHairs[0]);
  lambert.lambert = true;
  FaceHit light(lambert, -hemisphereAt(0.4f, 1.0f), true);
  EXPECT_FALSE(light.s.seenFromLeaving);
  const int made = lambert.made;
  light.s.eval(hemisphereAt(0.8f, 2.0f));
  EXPECT_EQ(lambert.made, made);
}

// A hair is sampled by the cosine and each draw weighed by its value over
// that density on either walk: over the hemisphere the draws' mean weight
// is the value's integral with its cosine (by the midpoint rule over 120 x
// 120 cells, within five standard errors), never negative, and on the eye's walk never above the hair's
// colours. (Weighed by
// the colour it reports as diffuse, a hair's eye walk carried 1 whatever
// the lobe's shape.)
TEST(BPTRendererSurfaces, AHairIsSampledByTheCosineAndWeighedByItsValue) {
  for (const HairCase& k : kHairs)
    for (const float arriving : {0.0f, 60.0f, 88.0f})
      for (const bool onLight : {false, true}) {
        SCOPED_TRACE(testing::Message() << k.what << " " << arriving << (onLight ? " light" : " eye"));
        HairFace face = hairFace(k);
        FaceHit h(face, HighlightHit::arriving(arriving), onLight);
        Rng rng{7};
        constexpr int kN = 20000;
        Vec3 sum, squares;
        for (int i = 0; i < kN; i++) {
          bpt::SurfaceSample smp;
          ASSERT_TRUE(h.s.sample(rng.next(), rng.next(), smp));
          const bpt::SurfaceEval e = h.s.eval(smp.direction);
          const float c = bpt::dot(smp.direction, Vec3(0, 0, 1));
          for (int q = 0; q < 3; q++) {
            ASSERT_TRUE(std::isfinite(smp.weight[q]) && smp.weight[q] >= 0.0f);
            ASSERT_NEAR(smp.weight[q], e.f[q] * c / e.pdfDir, 1e-4f * smp.weight[q] + 1e-6f);
          }
          sum += smp.weight;
          squares += smp.weight * smp.weight;
        }
        Vec3 integral;
        constexpr int kCells = 120;
        for (int a = 0; a < kCells; a++)
          for (int b = 0; b < kCells; b++) {
            const float c = (float(a) + 0.5f) / kCells, phi = 2 * float(kPi) * (float(b) + 0.5f) / kCells;
            const Vec3 d = hemisphereAt(c, phi);
            integral += h.s.eval(d).f * (c * 2 * float(kPi) / (kCells * kCells));
          }
        const Color most = k.diffuse + k.primary + k.secondary + k.transmission;
        for (int q = 0; q < 3; q++) {
          const double mean = sum[q] / kN, error = std::sqrt(std::max(0.0, squares[q] / kN - mean * mean) / kN);
          EXPECT_NEAR(mean, integral[q], 5 * error + 0.01 * integral[q] + 1e-4) << q;
          // (Read the other way round, a light's walk arriving low carries
          // more: its value is divided by the arriving cosine.)
          if (!onLight) EXPECT_LE(mean, most[q] * 1.02 + 1e-3) << q;
        }
        EXPECT_EQ(face.live, 1);
      }
}

}  // namespace
}  // namespace KaloBPTracer
