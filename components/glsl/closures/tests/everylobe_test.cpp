// One table over the reflection lobes of the suite, glossiness from 0 to
// 0.9999 and incidence from 0 to 89.5 degrees, each lobe driven through the
// core's interface (setupContext for its samples, eval for light):
// - the drawn directions follow the density the lobe reports (chi-square on
//   cones about the lobe, with the reported density checked at the draws);
// - the white furnace through eval (the integral of eval over the
//   hemisphere) is at most 1 and equals the mean sample weight;
// - nothing is negative, and light from below the geometric surface gives
//   nothing.
// The eval integral draws from a mixture of the uniform hemisphere and the
// lobe's own samples, whose density the chi-square has just checked: narrow
// lobes get the resolution they need without a circular argument.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

#include "bsdfhelpers/diffusebrdf.h"
#include "carpaint/flakesbsdf.h"
#include "carpaint/glossybsdf.h"
#include "closures_testing.h"
#include "glslclosures/glossyglass.h"
#include "glslclosures/hairbsdf.h"
#include "glslclosures/hairsamplingtables.h"
#include "glslclosures/microfacetbsdf.h"
#include "glslclosures/mirrorbrdf.h"
#include "glslclosures/phongbsdf.h"
#include "kalo/flags.h"
#include "kalo/layered.h"
#include "kalo/units.h"
#include "kalotest/chisquare.h"

namespace {

using KaloMaterialsTesting::TestContext;
using KUtils::Color;
using KUtils::Vector;

constexpr double kPi = 3.14159265358979;

enum class Kind { blinn, ward, cookTorrance, ggx, phong, diffuse, flakes, mirror };

const char* nameOf(Kind k) {
  switch (k) {
    case Kind::blinn: return "blinn";
    case Kind::ward: return "ward";
    case Kind::cookTorrance: return "cook-torrance";
    case Kind::ggx: return "ggx";
    case Kind::phong: return "phong";
    case Kind::diffuse: return "diffuse";
    case Kind::flakes: return "flakes";
    case Kind::mirror: return "mirror";
  }
  return "?";
}

// A lobe filled for one shading point, with the density it reports for the
// directions setupContext gives (core units) and whether it is a delta.
struct Lobe {
  KUtils::BlinnBSDF blinn;
  KUtils::WardBSDF ward;
  KUtils::CookTorranceBSDF cookTorrance;
  KUtils::GGXBSDF ggx;
  KUtils::PhongBSDF phong;
  KUtils::MyDiffuseBRDF diffuse;
  KUtils::FlakesBSDF flakes;
  KUtils::MirrorBRDF mirror;
  KUtils::BRDFSampler* brdf = nullptr;
  std::function<double(const Vector&)> density;
  // Where a draw reports the density of the component it came from (the
  // flakes weigh each flake's rays against that flake's light alone): the
  // reported density is one of these at L; empty when it is the density.
  std::function<std::vector<double>(const Vector&)> componentDensities;
  // Where the lobe is several lobes apart (the flakes): the centre of each.
  std::vector<Vector> centres;
  bool delta = false;
};

void fill(Lobe& lobe, Kind kind, float g, TestContext& rc) {
  const Vector V = rc.rayDir;
  auto family = [&](KUtils::GlossyBSDFBase& b, int fixBelow) {
    KUtils::GlossyFillParams p;
    p.color = Color(1.0f);
    p.highlightGlossiness = p.reflectionGlossiness = g;
    p.subdivs = 2;
    p.fixBelow = fixBelow;
    b.fill(rc, p);
    lobe.brdf = &b;
    lobe.delta = b.reflectionExponent < 0.0f ||
                 ((kind == Kind::cookTorrance || kind == Kind::ggx) && b.reflectionExponent < 1e-6f);
    const Vector gn = rc.gnormal;
    lobe.density = [&b, V, gn](const Vector& L) {
      return KUtils::dot(L, gn) > 0.0f ? double(b.samplingDensity(L, V)) : 0.0;
    };
  };
  switch (kind) {
    // The coat of the car paint folds draws from below; the closures drop them.
    case Kind::blinn: family(lobe.blinn, 1); break;
    case Kind::ward: family(lobe.ward, 1); break;
    case Kind::cookTorrance: family(lobe.cookTorrance, 0); break;
    case Kind::ggx: family(lobe.ggx, 0); break;
    case Kind::phong: {
      KUtils::PhongBSDF& p = lobe.phong;
      p.reflectColor = Color(1.0f);
      p.transparency = Color(0.0f);
      p.highlightGlossiness = p.reflectionGlossiness = g;
      p.highlightExponent = p.reflectionExponent = KUtils::PhongBSDF::glossinessToExponent(g);
      p.sampleCount = 4;
      p.setupFromContext(rc, -1);
      lobe.brdf = &p;
      lobe.delta = p.reflectionExponent < 0.0f;
      lobe.density = [&p](const Vector& L) { return double(p.sampleDensity(L)); };
      break;
    }
    case Kind::diffuse: {
      KUtils::MyDiffuseBRDF& d = lobe.diffuse;
      d.diffuseColor = Color(1.0f);
      d.transparency = Color(0.0f);
      d.colorComplete = 1;
      d.storedNormal = d.evalNormal = rc.normal;
      lobe.brdf = &d;
      const Vector n = rc.normal;
      lobe.density = [n](const Vector& L) { return std::max(0.0, 2.0 * double(KUtils::dot(L, n))); };
      break;
    }
    case Kind::flakes: {
      // Three flakes, one along the normal and two tilted (one of them away
      // from an oblique viewer).
      KUtils::FlakesBSDF& f = lobe.flakes;
      f.flakeCount = 3;
      const Vector n[3] = {rc.normal, KUtils::safeNormalize(Vector(0.4f, 0.2f, 1.0f)),
                           KUtils::safeNormalize(Vector(-0.5f, 0.1f, 1.0f))};
      f.totalWeight = 0.0f;
      for (int i = 0; i < 3; i++) {
        f.normal[i] = n[i];
        f.weight[i] = float(i + 1);
        f.color[i] = Color(1.0f / 3.0f);
        f.totalWeight += f.weight[i];
      }
      f.flakeColor = Color(1.0f);
      f.traceReflections = 1;
      f.roughness = std::fmax((1.0f - g) * (1.0f - g), 1e-6f);
      f.transparency = Color(0.0f);
      lobe.brdf = &f;
      const Vector gn = rc.gnormal;
      lobe.density = [&f, V, gn](const Vector& L) {
        if (!(KUtils::dot(L, gn) > 0.0f)) return 0.0;
        double d = 0.0;
        const Vector twin = L - gn * (2.0f * KUtils::dot(L, gn));
        for (int i = 0; i < f.flakeCount; i++)
          d += double(f.weight[i] / f.totalWeight) * (double(f.flakeValue(i, L, V)) + double(f.flakeValue(i, twin, V)));
        return d;
      };
      // Each flake's mirror direction, folded above the surface as its
      // draws are.
      for (int i = 0; i < f.flakeCount; i++) {
        Vector R = V - f.normal[i] * (2.0f * KUtils::dot(V, f.normal[i]));
        if (KUtils::dot(R, gn) < 0.0f) R = R - gn * (2.0f * KUtils::dot(R, gn));
        lobe.centres.push_back(R);
      }
      lobe.componentDensities = [&f, V, gn](const Vector& L) {
        std::vector<double> out;
        for (int i = 0; i < f.flakeCount; i++)
          out.push_back(double(f.weight[i] / f.totalWeight) * double(f.samplingDensity(i, L, V, gn)));
        return out;
      };
      break;
    }
    case Kind::mirror: {
      KUtils::MirrorBRDF& m = lobe.mirror;
      m.reflectColor = Color(1.0f);
      m.setupFromContext(rc, -1);
      lobe.brdf = &m;
      lobe.delta = true;
      break;
    }
  }
}

struct Case {
  Kind kind;
  float glossiness;
  float incidenceDeg;
};

std::string describe(const Case& c) {
  std::ostringstream s;
  s << nameOf(c.kind) << " g=" << c.glossiness << " at " << c.incidenceDeg << " deg";
  return s.str();
}

// The shading point: a tilted normal (so that no lobe rests on the axes'
// exact floats), the viewer at the incidence angle to it.
void place(TestContext& rc, float incidenceDeg) {
  rc.normal = rc.gnormal = KUtils::normalize(Vector(0.3f, -0.4f, 0.8f));
  const ClosuresTesting::Frame nf(rc.normal);
  rc.rayDir = -nf.at(std::cos(double(incidenceDeg) * kPi / 180.0), 0.7);
}

// Where the cone binning resolves the lobe (its angles taken from chords in
// double, the cones about the draws' mean summed in double, each ring's
// expectation integrated in geometric steps). Left out: Blinn and Phong at
// 0.9999 short of 88 degrees, a lobe of 1.4e-7 radians about which the
// float directions lie on a lattice of 6e-8: the draws take a handful of
// angles, which no density of a continuum matches. Eval and the samples
// are compared there all the same.
// Open: Blinn at 0.9999 at 89.5 degrees, a lobe of 1e-7 radians where the
// float direction nearest a drawn reflection has its half vector 3e-6
// radians off the draw (eval 0.35 against 0.69 sampled).
bool openCase(Kind k, float g, float a) { return k == Kind::blinn && g == 0.9999f && a == 89.5f; }

bool binnable(Kind k, float g, float a) {
  switch (k) {
    case Kind::blinn:
    case Kind::phong: return g < 0.9999f || a >= 88.0f;
    default: return true;
  }
}

struct Draw {
  Vector L;
  double density;  // as reported in the new context
  double weight;
};

double evalAt(KUtils::BRDFSampler& b, const TestContext& rc, const Vector& L) {
  Color light(1.0f), second(1.0f);
  // A light probability far above every density (a Blinn lobe at 0.9999
  // seen at grazing reaches 1e15): no weighting against the lobe's own
  // samples. Its square still fits a float.
  return double(b.eval(rc, L, light, second, 1e18f, 3).r);
}

// The furnace through eval, sums of e / (pi q) over m directions drawn from
// the mixture q, held against the sampled albedo: no gain, and (where
// compare) the two agree within their errors. Answers eval's albedo.
double expectEvalFurnace(double esum, double esum2, int m, double sampled, double sampledSigma, bool compare,
                         const char* gain) {
  const double viaEval = esum / m;
  const double evalSigma = std::sqrt(std::max(0.0, esum2 / m - viaEval * viaEval) / m);
  EXPECT_LE(viaEval, 1.0 + 3.0 * evalSigma + 1e-3) << gain;
  if (compare) {
    EXPECT_NEAR(viaEval, sampled, 3.0 * std::hypot(evalSigma, sampledSigma) + 2e-3)
        << "eval and the samples disagree (eval " << viaEval << " +- " << evalSigma << ", sampled " << sampled << " +- "
        << sampledSigma << ")";
  }
  return viaEval;
}

// The white furnace through eval: directions drawn from 0.2 uniform over
// the hemisphere above gn and 0.8 the lobe's accepted draws (whose density
// is density / (2 pi P), P the share of the n draws that gave a
// direction), as many as the draws last for; the sums of e / (pi q) into
// esum and esum2, their count into m. Eval is never negative nor no number.
template <class DrawAt, class Density, class Eval>
void evalOverMixture(std::size_t draws, int n, DrawAt drawAt, Density density, Eval eval, const Vector& gn,
                     std::mt19937& rng, std::uniform_real_distribution<double>& uni, double& esum, double& esum2,
                     int& m) {
  const ClosuresTesting::Frame gf(gn);
  const double P = double(draws) / n;
  const double kUniform = 0.2;
  esum = esum2 = 0.0;
  std::size_t k = 0;
  // Few enough that the lobe's draws do not run out before the mixture's
  // share of them is taken.
  m = int(0.95 * double(draws) / (1.0 - kUniform));
  for (int i = 0; i < m; i++) {
    Vector L;
    if (uni(rng) < kUniform || k >= draws)
      L = gf.at(uni(rng), 2.0 * kPi * uni(rng));
    else
      L = drawAt(k++);
    const double q = kUniform / (2.0 * kPi) * (KUtils::dot(L, gn) > 0.0f ? 1.0 : 0.0) +
                     (1.0 - kUniform) * density(L) / (2.0 * kPi * P);
    const double e = eval(L);
    ASSERT_TRUE(std::isfinite(e));
    ASSERT_GE(e, 0.0) << "negative light";
    const double f = q > 0.0 ? e / (kPi * q) : 0.0;
    esum += f;
    esum2 += f * f;
  }
}

void checkCase(const Case& tc, int n, double* sampledOut = nullptr, double* evalOut = nullptr) {
  SCOPED_TRACE(describe(tc));
  TestContext rc, nc;
  place(rc, tc.incidenceDeg);
  auto lobe = std::make_unique<Lobe>();
  fill(*lobe, tc.kind, tc.glossiness, rc);
  KUtils::BRDFSampler& b = *lobe->brdf;
  const Vector gn = rc.gnormal;

  // Samples through setupContext.
  std::vector<Draw> draws;
  draws.reserve(std::size_t(n));
  std::mt19937 rng(unsigned(tc.glossiness * 1e4f) * 131u + unsigned(tc.incidenceDeg * 10.0f));
  std::uniform_real_distribution<double> uni(0.0, 1.0);
  nc.dmcKey = 0x5eed;
  double sum = 0.0, sum2 = 0.0;
  for (int i = 0; i < n; i++) {
    nc.setSampleIndex(i, n);
    nc.rayWeight = Color(1.0f);
    nc.sampleWeight = 0.0f;
    const float w = b.setupContext(rc, nc, float(uni(rng)), 1);
    const double weight = double(nc.rayWeight.r) * w;
    ASSERT_TRUE(std::isfinite(weight));
    ASSERT_GE(weight, 0.0) << "a negative sample";
    if (w == 0.0f) continue;
    ASSERT_GT(KUtils::dot(nc.rayDir, gn), 0.0f) << "a reflection into the surface";
    sum += weight;
    sum2 += weight * weight;
    draws.push_back({nc.rayDir, double(nc.sampleWeight), weight});
  }
  const double sampled = sum / n;
  const double sampledSigma = std::sqrt(std::max(0.0, sum2 / n - sampled * sampled) / n);
  EXPECT_LE(sampled, 1.0 + 3.0 * sampledSigma + 1e-4) << "the samples reflect more than arrives";
  if (sampledOut) *sampledOut = sampled;

  // Light from below the geometric surface gives nothing; no light anywhere
  // gives a negative value.
  const ClosuresTesting::Frame gf(gn);
  for (int i = 0; i < 256; i++) {
    const Vector below = gf.at(-uni(rng), 2.0 * kPi * uni(rng));
    EXPECT_EQ(evalAt(b, rc, below), 0.0) << "light from below at " << below.x << " " << below.y << " " << below.z;
  }

  if (lobe->delta) {
    // Sampled path only: eval has nothing to weigh.
    ASSERT_FALSE(draws.empty());
    EXPECT_GT(sampled, 0.5) << "a mirror reflects";
    return;
  }
  ASSERT_GT(draws.size(), std::size_t(n / 20)) << "the lobe hardly ever gives a direction";

  // Chi-square of the draws against the reported density.
  const Vector mirrorDir = rc.rayDir - rc.normal * (2.0f * KUtils::dot(rc.rayDir, rc.normal));
  const Vector V = rc.rayDir;
  // Separate lobes are tested one at a time, each over the directions
  // nearer its centre than any other's: the draws and the density there,
  // the rest of n in the chi-square's rest. Cones about the mean of lobes
  // far narrower than their separation would put each in a bin or two.
  auto nearest = [&](const Vector& L) {
    std::size_t best = 0;
    for (std::size_t k = 1; k < lobe->centres.size(); k++)
      if (kalotest::oneMinusCos(L, lobe->centres[k]) < kalotest::oneMinusCos(L, lobe->centres[best])) best = k;
    return best;
  };
  auto chiOver = [&](std::size_t part, const Vector& centre) {
    const bool parted = !lobe->centres.empty();
    std::size_t next = 0;
    return kalotest::chiSquare(
        [&](float, float, float& d) {
          while (next < draws.size() && parted && nearest(draws[next].L) != part) next++;
          if (next >= draws.size()) {
            d = 0.0f;
            return Vector(0, 0, 1);
          }
          const Draw& dr = draws[next++];
          d = float(lobe->componentDensities ? lobe->density(dr.L) : dr.density);
          return dr.L;
        },
        [&](const Vector& L) { return parted && nearest(L) != part ? 0.0f : float(lobe->density(L)); }, centre, n, 1u,
        &V);
  };
  std::vector<kalotest::ChiSquareResult> chis;
  if (lobe->centres.empty()) chis.push_back(chiOver(0, mirrorDir));
  for (std::size_t k = 0; k < lobe->centres.size(); k++) {
    std::size_t count = 0;
    for (const Draw& dr : draws) count += nearest(dr.L) == k ? 1 : 0;
    // A flake turned away from the viewer gives (next to) nothing to bin.
    if (count >= std::size_t(n / 50)) chis.push_back(chiOver(k, lobe->centres[k]));
  }
  ASSERT_FALSE(chis.empty());
  if (lobe->componentDensities) {
    double worst = 0.0;
    for (const Draw& dr : draws) {
      double best = 1e300;
      for (double c : lobe->componentDensities(dr.L))
        best = std::min(best, std::fabs(c - dr.density) / std::max(c, 1e-20));
      worst = std::max(worst, best);
    }
    EXPECT_LT(worst, 1e-2) << "a draw's density is none of its components'";
  } else {
    double worst = 0.0;
    for (const Draw& dr : draws) {
      const double d = lobe->density(dr.L);
      worst = std::max(worst, std::fabs(d - dr.density) / std::max(d, 1e-20));
    }
    EXPECT_LT(worst, 1e-3) << "a draw's reported density is not the lobe's density at its direction";
  }
  const bool open = openCase(tc.kind, tc.glossiness, tc.incidenceDeg);
  for (const auto& chi : chis) {
    if (binnable(tc.kind, tc.glossiness, tc.incidenceDeg) && !open) {
      EXPECT_GT(chi.pValue, 1e-5) << "chi2 " << chi.statistic << " dof " << chi.dof;
    }
    if (binnable(tc.kind, tc.glossiness, tc.incidenceDeg)) {
      EXPECT_LT(chi.densityMismatch, 1e-2) << "reported density against the density function";
    }
  }

  // The white furnace through eval.
  double esum = 0.0, esum2 = 0.0;
  int m = 0;
  evalOverMixture(
      draws.size(), n, [&](std::size_t k) { return draws[k].L; }, [&](const Vector& L) { return lobe->density(L); },
      [&](const Vector& L) { return evalAt(b, rc, L); }, gn, rng, uni, esum, esum2, m);
  if (::testing::Test::HasFatalFailure()) return;
  const double viaEval =
      expectEvalFurnace(esum, esum2, m, sampled, sampledSigma, !open, "eval reflects more than arrives");
  if (evalOut) *evalOut = viaEval;
}

const float kGlossiness[] = {0.0f, 0.3f, 0.6f, 0.8f, 0.9f, 0.95f, 0.99f, 0.995f, 0.999f, 0.9999f};
const float kIncidence[] = {0.0f, 30.0f, 60.0f, 80.0f, 88.0f, 89.5f};

class EveryLobe : public ::testing::TestWithParam<Kind> {};

TEST_P(EveryLobe, SamplesFollowTheDensityAndEvalMatchesThemWithoutGainOrLightFromBelow) {
  const Kind kind = GetParam();
  const bool glossy = kind != Kind::diffuse && kind != Kind::mirror;
  for (float g : kGlossiness) {
    if (!glossy && g != 0.0f) continue;
    for (float a : kIncidence) checkCase({kind, g, a}, 12000);
  }
}

INSTANTIATE_TEST_SUITE_P(Lobes, EveryLobe,
                         ::testing::Values(Kind::blinn, Kind::ward, Kind::cookTorrance, Kind::ggx, Kind::phong,
                                           Kind::diffuse, Kind::mirror, Kind::flakes),
                         [](const ::testing::TestParamInfo<Kind>& i) {
                           std::string s = nameOf(i.param);
                           for (char& c : s)
                             if (c == '-') c = '_';
                           return s;
                         });

// Glass over the same range, entering and leaving: a transmission lobe that
// only traces (eval gives no light from anywhere). Every ray it gives goes
// through to the far side of the geometric surface, or stays on the near
// side only as the sharp ray's total internal reflection; each carries at
// most what arrives; glossy draws follow the density the glass reports.
struct GlassCase {
  float glossiness;
  float incidenceDeg;
  bool leaving;
};

void checkGlass(const GlassCase& tc) {
  SCOPED_TRACE(testing::Message() << "glass g=" << tc.glossiness << " at " << tc.incidenceDeg << " deg "
                                  << (tc.leaving ? "leaving" : "entering"));
  TestContext rc, nc;
  const Vector n = KUtils::normalize(Vector(0.3f, -0.4f, 0.8f));
  rc.normal = rc.gnormal = n;
  const ClosuresTesting::Frame f(n);
  const double th = double(tc.incidenceDeg) * kPi / 180.0;
  rc.rayDir = tc.leaving ? -f.at(-std::cos(th), 0.7 + kPi) : -f.at(std::cos(th), 0.7);
  rc.backSide = tc.leaving ? 1 : 0;
  KUtils::GlossyGlassBRDF g;
  g.refractColor = Color(1.0f);
  g.transparency = Color(0.0f);
  g.glossiness = tc.glossiness;
  g.ior = 1.5f;
  g.sampleCount = 4;
  g.setupFromContext(rc, -1);
  // The geometric normal on the viewer's side.
  const Vector near = KUtils::dot(rc.rayDir, n) < 0.0f ? n : -n;

  constexpr int n0 = 12000;
  std::mt19937 rng(unsigned(tc.glossiness * 1e4f) * 7u + unsigned(tc.incidenceDeg * 10.0f) + (tc.leaving ? 5u : 0u));
  std::uniform_real_distribution<double> uni(0.0, 1.0);
  nc.dmcKey = 0x61a55;
  std::vector<Vector> drawn;
  double sum = 0.0;
  for (int i = 0; i < n0; i++) {
    nc.setSampleIndex(i, n0);
    nc.rayFlags = 0;
    nc.rayWeight = Color(1.0f);
    const float w = g.setupContext(rc, nc, float(uni(rng)), 1);
    const double weight = double(w) * nc.rayWeight.r;
    ASSERT_TRUE(std::isfinite(weight));
    ASSERT_GE(weight, 0.0) << "a negative sample";
    ASSERT_LE(weight, 1.0 + 1e-6) << "a ray carrying more than arrives";
    if (w == 0.0f) continue;
    sum += weight;
    const float side = KUtils::dot(nc.rayDir, near);
    if (g.isSharp() && g.tir)
      ASSERT_GT(side, 0.0f) << "total internal reflection through the surface";
    else
      ASSERT_LT(side, 0.0f) << "a refracted ray back on the viewer's side";
    drawn.push_back(nc.rayDir);
  }
  EXPECT_LE(sum / n0, 1.0 + 1e-6);
  // Light reaches a viewer through glass only along its traced rays.
  for (int i = 0; i < 64; i++) {
    const Vector L = f.at(2.0 * uni(rng) - 1.0, 2.0 * kPi * uni(rng));
    Color light(1.0f), second(1.0f);
    EXPECT_EQ(g.eval(rc, L, light, second, 1e18f, 3), Color(0.0f));
  }
  if (g.isSharp() || drawn.empty()) return;
  for (const Vector& d : drawn) {
    const float p = g.sampleDensity(d);
    ASSERT_TRUE(std::isfinite(p));
    ASSERT_GT(p, 0.0f) << "a drawn direction the density says is never drawn";
  }
  if (tc.glossiness > 0.9f) return;  // cones wider than the lobe
  std::size_t next = 0;
  const auto chi = kalotest::chiSquare(
      [&](float, float, float& d) {
        if (next >= drawn.size()) {
          d = 0.0f;
          return Vector(0, 0, 1);
        }
        const Vector L = drawn[next++];
        d = g.sampleDensity(L);
        return L;
      },
      [&](const Vector& L) { return g.sampleDensity(L); }, g.refractDir, n0, 1u);
  EXPECT_GT(chi.pValue, 1e-5) << "chi2 " << chi.statistic << " dof " << chi.dof;
}

TEST(EveryLobe, GlassRefractsOnlyThroughItsOwnSideWithoutGain) {
  for (float g : {0.0f, 0.3f, 0.6f, 0.8f, 0.9f, 0.95f, 0.99f, 0.995f, 0.999f, 0.9999f, 1.0f})
    for (float a : kIncidence)
      for (bool leaving : {false, true}) checkGlass({g, a, leaving});
}

// Hair with every component white, over the same range of glossiness and of
// views from across the strand to nearly along it. Light comes from the
// whole sphere: no side is wrong, but nothing is negative, the samples
// reflect at most what arrives, and eval's furnace (drawn from the uniform
// sphere and the samples' own mixture density) equals the samples'.
void checkHair(float glossiness, float viewDeg) {
  SCOPED_TRACE(testing::Message() << "hair g=" << glossiness << " view " << viewDeg << " deg");
  KUtils::buildHairSamplingTables();
  TestContext rc, nc;
  const Vector t = KUtils::normalize(Vector(0.2f, 0.9f, -0.3f));
  const ClosuresTesting::Frame f(t);
  const double a = double(viewDeg) * kPi / 180.0;
  rc.rayDir = KUtils::normalize(-(f.u * float(std::cos(a)) + t * float(std::sin(a))));
  rc.normal = rc.gnormal = f.u;
  rc.shadeFlags = KUtils::shadeflags::kIgnoreNormal;
  KUtils::GLSLHairColors colors;
  colors.diffuse = Color(1.0f);
  colors.tangent = t;
  KUtils::GLSLHairParams params;
  params.primary = params.secondary = params.transmission = Color(1.0f);
  for (float& g : params.glossiness) g = glossiness;
  KUtils::MaxHairBSDF hair;
  hair.setup(rc, colors, params);
  auto density = [&](const Vector& l) {
    double p = 0.0;
    for (int c = 0; c < 4; c++)
      if (hair.probability[c] > 0.0f) p += double(hair.probability[c]) * hair.componentDensity(c, l);
    return p;
  };

  constexpr int n = 12000;
  std::mt19937 rng(unsigned(glossiness * 1e4f) * 3u + unsigned(viewDeg * 10.0f));
  std::uniform_real_distribution<double> uni(0.0, 1.0);
  nc.dmcKey = 0x4a1f;
  std::vector<Vector> drawn;
  double sum = 0.0, sum2 = 0.0;
  for (int i = 0; i < n; i++) {
    nc.setSampleIndex(i, n);
    nc.rayWeight = Color(1.0f);
    const float w = hair.setupContext(rc, nc, float(uni(rng)), 2);
    const double weight = double(nc.rayWeight.r) * w;
    ASSERT_TRUE(std::isfinite(weight));
    ASSERT_GE(weight, 0.0) << "a negative sample";
    if (w == 0.0f) continue;
    sum += weight;
    sum2 += weight * weight;
    drawn.push_back(nc.rayDir);
  }
  const double sampled = sum / n, sampledSigma = std::sqrt(std::max(0.0, sum2 / n - sampled * sampled) / n);
  EXPECT_LE(sampled, 1.0 + 3.0 * sampledSigma + 1e-4) << "the samples reflect more than arrives";
  ASSERT_GT(drawn.size(), std::size_t(n / 20));

  const double P = double(drawn.size()) / n, kUniform = 0.2;
  double esum = 0.0, esum2 = 0.0;
  std::size_t k = 0;
  const int m = int(0.95 * double(drawn.size()) / (1.0 - kUniform));
  for (int i = 0; i < m; i++) {
    Vector L;
    if (uni(rng) < kUniform || k >= drawn.size())
      L = f.at(2.0 * uni(rng) - 1.0, 2.0 * kPi * uni(rng));
    else
      L = drawn[k++];
    const double q = kUniform / (4.0 * kPi) + (1.0 - kUniform) * density(L) / (2.0 * kPi * P);
    Color light(1.0f), second(1.0f);
    const double e = double(hair.eval(rc, L, light, second, 1e18f, 3).r);
    ASSERT_TRUE(std::isfinite(e));
    ASSERT_GE(e, 0.0) << "negative light";
    const double v = q > 0.0 ? e / (kPi * q) : 0.0;
    esum += v;
    esum2 += v * v;
  }
  expectEvalFurnace(esum, esum2, m, sampled, sampledSigma, true, "eval reflects more than arrives");
}

TEST(EveryLobe, HairReflectsWhatItsSamplesDoWithoutGain) {
  for (float g : kGlossiness)
    for (float a : kIncidence) checkHair(g, a);
}

// Blend stacks: a white glossy coat (the car paint's Blinn) of blend weight w
// over a white diffuse base, as the blend material fills the core's layered
// BSDF, over the same range. The stack's samples (one layer chosen per
// path) and its eval reflect at most what arrives and the same as each
// other, and nothing from below; a white stack reflects what the coat's
// share and the base's share of it sum to, never more.
struct Stack : KUtils::LayeredBSDF {
  using KUtils::LayeredBSDF::layerWeights;
};

void checkStack(float g, float incidenceDeg, float w) {
  SCOPED_TRACE(testing::Message() << "stack of a coat of weight " << w << " g=" << g << " at " << incidenceDeg
                                  << " deg");
  ClosuresTesting::SpawningContext rc;
  place(rc, incidenceDeg);
  auto coat = std::make_unique<KUtils::BlinnBSDF>();
  KUtils::GlossyFillParams p;
  p.color = Color(1.0f);
  p.highlightGlossiness = p.reflectionGlossiness = g;
  p.subdivs = 2;
  p.fixBelow = 1;
  coat->fill(rc, p);
  KUtils::MyDiffuseBRDF base;
  base.diffuseColor = Color(1.0f);
  base.transparency = Color(0.0f);
  base.colorComplete = 1;
  base.storedNormal = base.evalNormal = rc.normal;
  Stack stack;
  stack.setNumBSDFs(rc, 2, 0);
  stack.setTransparency(Color(0.0f));
  stack.setBSDF(0, coat.get(), Color(1.0f - w), 0);
  stack.setBSDF(1, &base, Color(0.0f), 0);
  ASSERT_EQ(stack.getBRDF(KUtils::BSDFSide(0)), static_cast<KUtils::BRDFSampler*>(&stack));
  Color A[2];
  stack.layerWeights(rc, A);
  const double total = double(A[0].maxComponent() + A[1].maxComponent());
  const double share[2] = {A[0].maxComponent() / total, A[1].maxComponent() / total};
  const Vector V = rc.rayDir, gn = rc.gnormal, n = rc.normal;
  auto density = [&](const Vector& L) {
    if (!(KUtils::dot(L, gn) > 0.0f)) return 0.0;
    return share[0] * double(coat->samplingDensity(L, V)) + share[1] * std::max(0.0, 2.0 * double(KUtils::dot(L, n)));
  };

  constexpr int count = 12000;
  std::mt19937 rng(unsigned(g * 1e4f) * 17u + unsigned(incidenceDeg * 10.0f) + unsigned(w * 100.0f));
  std::uniform_real_distribution<double> uni(0.0, 1.0);
  rc.dmcKey = 0x57ac;
  std::vector<Vector> drawn;
  double sum = 0.0, sum2 = 0.0;
  for (int i = 0; i < count; i++) {
    rc.setSampleIndex(i, count);
    int id = 0;
    KUtils::KaloContext* nc = stack.getNewContext(rc, id, 1);
    ASSERT_NE(nc, nullptr);
    // The spawned context carries the layer's own weight from here on; its
    // own numbers (the azimuth) run with the sample.
    nc->sampleWeight = 0.0f;
    nc->setSampleIndex(i, count);
    const float s = stack.setupContext(rc, *nc, float(uni(rng)), 1);
    const double weight = double(nc->rayWeight.r) * s;
    ASSERT_TRUE(std::isfinite(weight));
    ASSERT_GE(weight, 0.0) << "a negative sample";
    if (s == 0.0f) continue;
    ASSERT_GT(KUtils::dot(nc->rayDir, gn), 0.0f) << "a reflection into the surface";
    sum += weight;
    sum2 += weight * weight;
    drawn.push_back(nc->rayDir);
  }
  const double sampled = sum / count, sampledSigma = std::sqrt(std::max(0.0, sum2 / count - sampled * sampled) / count);
  EXPECT_LE(sampled, 1.0 + 3.0 * sampledSigma + 1e-4) << "the stack's samples reflect more than arrives";

  const ClosuresTesting::Frame gf(gn);
  for (int i = 0; i < 128; i++) {
    const Vector below = gf.at(-uni(rng), 2.0 * kPi * uni(rng));
    EXPECT_EQ(evalAt(stack, rc, below), 0.0) << "light from below";
  }
  if (coat->reflectionExponent < 0.0f || openCase(Kind::blinn, g, incidenceDeg)) return;
  ASSERT_GT(drawn.size(), std::size_t(count / 20));
  double esum = 0.0, esum2 = 0.0;
  int m = 0;
  evalOverMixture(
      drawn.size(), count, [&](std::size_t k) { return drawn[k]; }, density,
      [&](const Vector& L) { return evalAt(stack, rc, L); }, gn, rng, uni, esum, esum2, m);
  if (::testing::Test::HasFatalFailure()) return;
  expectEvalFurnace(esum, esum2, m, sampled, sampledSigma, true, "the stack's eval reflects more than arrives");
}

TEST(EveryLobe, BlendStacksReflectWhatTheirSamplesDoWithoutGain) {
  for (float w : {0.5f, 1.0f})
    for (float g : kGlossiness)
      for (float a : kIncidence) checkStack(g, a, w);
}

}  // namespace
