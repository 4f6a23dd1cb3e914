#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "kalotest/chisquare.h"
#include "kutils/geometry.h"
#include "kutils/microfacet.h"

using namespace KUtils;

namespace {

// Uniform floats in [0, 1) from the 24 high bits of the generator.
struct Rand {
  std::mt19937 g;
  explicit Rand(unsigned seed) : g(seed) {}
  float operator()() { return float(g() >> 8) * (1.0f / 16777216.0f); }
};

// A tilted orthonormal frame: F local-to-world, W its transpose.
struct Frame {
  Matrix F, W;
  Vector N;
  Frame() {
    composeMatrix(F, Vector(0.4f, -0.3f, 0.9f), Vector(1, 1, 1), Vector(0, 0, 0));
    W = F.transposed();
    N = F.f[2];
  }
  // Incoming direction (toward the surface) at angle theta from -N.
  Vector incoming(float thetaDeg) const {
    float t = thetaDeg * 3.14159265f / 180.0f;
    return F * Vector(-std::sin(t) * 0.8f, -std::sin(t) * 0.6f, -std::cos(t));
  }
};

constexpr int kSamples = 100000;
constexpr double kSignificance = 1e-4;  // per case; the cases are deterministic

// Every distribution the library offers with every masking it offers: the
// GGX flag, or the exponent's closed forms (0 to 4) and the spline between
// them. For GTR1 and GGX the exponent chooses only the masking; for the free
// exponent it shapes the distribution too.
struct Pairing {
  const char* name;
  int kind;
  float gamma;
  int ggxMasking;
};
void PrintTo(const Pairing& p, std::ostream* os) { *os << p.name; }

const Pairing kPairings[] = {
    {"GTR1_GGXflag", microfacetGTR1, 1.0f, 1},
    {"GTR1_gamma0", microfacetGTR1, 0.0f, 0},
    {"GTR1_gamma1", microfacetGTR1, 1.0f, 0},
    {"GTR1_gamma2", microfacetGTR1, 2.0f, 0},
    {"GTR1_gamma3", microfacetGTR1, 3.0f, 0},
    {"GTR1_gamma4", microfacetGTR1, 4.0f, 0},
    {"GTR1_spline1_5", microfacetGTR1, 1.5f, 0},
    {"GTR1_spline2_5", microfacetGTR1, 2.5f, 0},
    {"GGX_GGXflag", microfacetGGX, 2.0f, 1},
    {"GGX_gamma0", microfacetGGX, 0.0f, 0},
    {"GGX_gamma1", microfacetGGX, 1.0f, 0},
    {"GGX_gamma2", microfacetGGX, 2.0f, 0},
    {"GGX_gamma3", microfacetGGX, 3.0f, 0},
    {"GGX_gamma4", microfacetGGX, 4.0f, 0},
    {"GGX_spline1_5", microfacetGGX, 1.5f, 0},
    {"GGX_spline2_5", microfacetGGX, 2.5f, 0},
    {"GGX_spline0_5", microfacetGGX, 0.5f, 0},
    {"GTR0_5", microfacetGTR, 0.5f, 0},
    {"GTR1_0", microfacetGTR, 1.0f, 0},
    {"GTR1_5", microfacetGTR, 1.5f, 0},
    {"GTR1_5_GGXflag", microfacetGTR, 1.5f, 1},
    {"GTR2_5", microfacetGTR, 2.5f, 0},
    {"GTR3", microfacetGTR, 3.0f, 0},
    {"GTR3_GGXflag", microfacetGTR, 3.0f, 1},
    {"GTR4", microfacetGTR, 4.0f, 0},
    {"OtherKindAsGGX", 7, 2.0f, 0},
};
const std::initializer_list<float> kAlphas = {0.15f, 0.4f, 0.8f, 1.0f};
const float kThetas[] = {0.0f, 30.0f, 60.0f, 75.0f, 85.0f, 89.0f};

// Albedo by quadrature of a value (2pi f cos_o) over the outgoing hemisphere.
// z = (1 - cos(pi t)) / 2: fine at the horizon, where the lobes of grazing
// light lie, and at the normal, where the sharp ones of normal light do; the
// grid is finer still for light that grazes (its lobes are thin slivers).
template <class Value>
double albedoByQuadrature(const Frame& fr, float thetaDeg, Value value) {
  double quad = 0;
  const int nt = thetaDeg >= 85.0f ? 2048 : 512, np = nt / 2;
  for (int a = 0; a < nt; a++) {
    double t = (a + 0.5) / nt, z = 0.5 * (1 - std::cos(M_PI * t)), dz = 0.5 * M_PI * std::sin(M_PI * t) / nt;
    double sn = std::sqrt(1 - z * z);
    for (int b = 0; b < np; b++) {
      double phi = (b + 0.5) * 2 * M_PI / np;
      quad += dz * value(fr.F * Vector(float(sn * std::cos(phi)), float(sn * std::sin(phi)), float(z)));
    }
  }
  return quad * (2 * M_PI / np) / (2 * M_PI);
}

// Mean and standard error of sample weights, a white furnace.
struct Furnace {
  double sum = 0, sum2 = 0;
  int n = 0;
  void add(double w) {
    sum += w;
    sum2 += w * w;
    n++;
  }
  double mean() const { return sum / n; }
  double sigma() const { return std::sqrt(std::max(0.0, sum2 / n - mean() * mean()) / n); }
};

void expectFurnace(const Furnace& f, double albedo) {
  EXPECT_NEAR(f.mean(), albedo, 4 * f.sigma() + 3e-3 * albedo + 1e-4);
  EXPECT_LE(f.mean(), 1.0 + 4 * f.sigma());
  EXPECT_LE(albedo, 1.0 + 2e-3);
}

class MicrofacetTable : public ::testing::TestWithParam<Pairing> {};

// A sampler's sweep: for every value of its parameter and every incidence,
// body(value, theta, i, rnd, hist) with the incoming direction i, a fresh
// generator of `seed` and an empty histogram that leaves out the mirror
// singularity (every microfacet lobe's density grows without bound there).
template <class Body>
void sweep(const Frame& fr, const std::string& what, std::initializer_list<float> values, unsigned seed, Body body) {
  for (float v : values)
    for (float theta : kThetas) {
      SCOPED_TRACE(testing::Message() << what << " " << v << " theta " << theta);
      const Vector i = fr.incoming(theta);
      Rand rnd(seed);
      kalotest::DirectionHistogram hist(16, 32);
      hist.setSingularity(fr.W * i, 0.05);
      body(v, theta, i, rnd, hist);
    }
}

// The plain sampler: the directions it draws follow the density it reports
// (and evaluation reports the same density), and its weights average to the
// albedo, never above 1, from normal incidence to grazing.
TEST_P(MicrofacetTable, PlainLobeFollowsItsDensityAndKeepsTheFurnace) {
  const Pairing& k = GetParam();
  Frame fr;
  sweep(fr, std::string(k.name) + " alpha", kAlphas, 1234,
        [&](float alpha, float theta, const Vector& i, Rand& rnd, kalotest::DirectionHistogram& hist) {
          Furnace furnace;
          for (int s = 0; s < kSamples; s++) {
            Vector o;
            float pdf, w = -1;
            sampleMicrofacetBRDF(o, rnd(), rnd(), alpha, k.kind, k.gamma, i, fr.F, &pdf, &w, k.ggxMasking);
            // Density 0: the half vector had no height; the sample
            // carries no weight and counts as missed.
            if (pdf == 0.0f) {
              EXPECT_EQ(w, 0.0f);
              hist.addMissed();
              furnace.add(0.0);
              continue;
            }
            hist.add(fr.W * o);
            furnace.add(dot(o, fr.N) > 0 ? w : 0.0f);
            if (s % 97 == 0 && pdf < 1e17f && dot(o, fr.N) > 0.01f) {
              float evalPdf;
              evalMicrofacetBRDF(i, o, alpha, k.kind, k.gamma, fr.N, fr.F, fr.W, &evalPdf, k.ggxMasking);
              EXPECT_NEAR(pdf, evalPdf, 1e-3f * evalPdf + 1e-5f);
            }
          }
          auto r = hist.test([&](const Vector& local) {
            float pdf;
            evalMicrofacetBRDF(i, fr.F * local, alpha, k.kind, k.gamma, fr.N, fr.F, fr.W, &pdf, k.ggxMasking);
            return double(pdf);
          });
          EXPECT_GT(r.pValue, kSignificance) << r.detail;
          EXPECT_EQ(hist.invalid(), 0);
          // A smooth GGX surface under normal light reflects nearly all.
          if (k.kind == microfacetGGX && k.ggxMasking && alpha < 0.2f && theta == 0.0f) {
            EXPECT_GT(furnace.mean(), 0.95);
          }
          expectFurnace(furnace, albedoByQuadrature(fr, theta, [&](const Vector& o) {
                          float pdf;
                          return evalMicrofacetBRDF(i, o, alpha, k.kind, k.gamma, fr.N, fr.F, fr.W, &pdf, k.ggxMasking);
                        }));
        });
}

// The mixed sampler: uniform hemisphere with probability alpha, else the
// lobe, against the mixed density evaluation reports.
TEST_P(MicrofacetTable, MixedLobeFollowsItsDensityAndKeepsTheFurnace) {
  const Pairing& k = GetParam();
  Frame fr;
  sweep(fr, std::string(k.name) + " alpha", kAlphas, 99,
        [&](float alpha, float theta, const Vector& i, Rand& rnd, kalotest::DirectionHistogram& hist) {
          Furnace furnace;
          for (int s = 0; s < kSamples; s++) {
            Vector o;
            float pdf, w;
            float u1 = rnd(), u2 = rnd();
            sampleMicrofacetLobe(o, u1, u2, alpha, k.kind, k.gamma, i, fr.F, &pdf, &w, k.ggxMasking, fr.W);
            furnace.add(dot(o, fr.N) > 0 ? w : 0.0f);
            if (u1 >= alpha) {
              // A lobe sample whose half vector had no height has no
              // weight: missed, as in the plain sampler.
              Vector o2;
              float p2, w2;
              sampleMicrofacetBRDF(o2, (u1 - alpha) / (1 - alpha), u2, alpha, k.kind, k.gamma, i, fr.F, &p2, &w2,
                                   k.ggxMasking);
              if (p2 == 0.0f) {
                EXPECT_EQ(w, 0.0f);
                hist.addMissed();
                continue;
              }
            }
            hist.add(fr.W * o);
          }
          // The uniform part covers the upper hemisphere only; below the
          // surface the evaluated density still carries alpha (callers
          // never use it there, the value is 0), so only the lobe counts.
          auto r = hist.test([&](const Vector& local) {
            float pdf;
            Vector o = fr.F * local;
            if (local.z > 0) {
              evalMicrofacetLobe(i, o, alpha, k.kind, k.gamma, fr.N, fr.F, fr.W, &pdf, k.ggxMasking);
            } else {
              evalMicrofacetBRDF(i, o, alpha, k.kind, k.gamma, fr.N, fr.F, fr.W, &pdf, k.ggxMasking);
              pdf *= 1.0f - alpha;
            }
            return double(pdf);
          });
          EXPECT_GT(r.pValue, kSignificance) << r.detail;
          EXPECT_EQ(hist.invalid(), 0);
          expectFurnace(furnace, albedoByQuadrature(fr, theta, [&](const Vector& o) {
                          float pdf;
                          return evalMicrofacetLobe(i, o, alpha, k.kind, k.gamma, fr.N, fr.F, fr.W, &pdf, k.ggxMasking);
                        }));
        });
}

INSTANTIATE_TEST_SUITE_P(Pairings, MicrofacetTable, ::testing::ValuesIn(kPairings),
                         [](const auto& info) { return std::string(info.param.name); });

// The masking of a distribution's own Smith term (GTR1: exponent 1, GGX: the
// GGX form, the free exponent: its own) passes the weak white furnace: the
// visible projected area of the microfacets seen from any direction is the
// projected area of the surface, int G1(v, m) D(m) max(0, v.m) dm = cos_v.
TEST(MicrofacetMasking, OwnSmithTermKeepsTheVisibleProjectedArea) {
  struct Own {
    int kind;
    float gamma;
    int ggxMasking;
  } owns[] = {{microfacetGTR1, 1.0f, 0},
              {microfacetGGX, 2.0f, 1},
              {microfacetGTR, 1.5f, 0},
              {microfacetGTR, 3.0f, 0},
              {microfacetGTR, 4.0f, 0}};
  const Vector N(0, 0, 1);
  for (const Own& k : owns)
    for (float alpha : {0.15f, 0.4f, 0.8f, 1.0f})
      for (float theta : {0.0f, 45.0f, 75.0f, 85.0f}) {
        const float t = theta * 3.14159265f / 180.0f;
        const Vector v(std::sin(t), 0, std::cos(t));
        double sum = 0;
        const int nt = 1000, np = 128;
        for (int a = 0; a < nt; a++) {
          // Finer towards the normal, where the rough lobes peak.
          double z = 1 - std::pow((a + 0.5) / nt, 2.0), dz = 2 * (a + 0.5) / nt / nt;
          for (int b = 0; b < np; b++) {
            double phi = (b + 0.5) * 2 * M_PI / np, sn = std::sqrt(1 - z * z);
            Vector m(float(sn * std::cos(phi)), float(sn * std::sin(phi)), float(z));
            double vm = dot(v, m);
            if (vm <= 0) continue;
            sum += microfacetMasking(v, m, N, alpha, k.gamma, k.ggxMasking) *
                   gtrDistribution(float(z), alpha, k.kind, k.gamma) * vm * dz * (2 * M_PI / np);
          }
        }
        // The spline between the closed forms is near the exact term.
        const bool closedForm = k.ggxMasking || k.gamma == std::round(k.gamma);
        EXPECT_NEAR(sum / std::cos(t), 1.0, closedForm ? 0.01 : 0.02)
            << "kind " << k.kind << " gamma " << k.gamma << " alpha " << alpha << " theta " << theta;
      }
}

// 2pi times the density of the Beckmann half-vector construction itself. A
// normal facing away from the ray reflects too, so o comes from the normal
// along o - i or from its opposite, whichever lies above the surface.
double beckmannConstructionDensity(const Vector& o, const Vector& i, float a, const Vector& N) {
  Vector h = normalize(o - i);
  double c = std::fabs(dot(h, N));
  if (c == 0) return 0.0;
  double tan2 = (1 - c * c) / (c * c);
  double D = std::exp(-tan2 / a) / (M_PI * a * c * c * c * c);
  return 2 * M_PI * D * c / (4 * std::fabs(dot(o, h)));
}

// The Beckmann sampler reports the density of what it draws, so that the
// Cook-Torrance term over it averages to the term's albedo, never above 1.
TEST(MicrofacetSampling, BeckmannNormalsReportTheirDensityAndKeepTheFurnace) {
  Frame fr;
  sweep(fr, "a", {0.02f, 0.1f, 0.4f, 1.0f}, 5,
        [&](float a, float theta, const Vector& i, Rand& rnd, kalotest::DirectionHistogram& hist) {
          Furnace furnace;
          for (int s = 0; s < kSamples; s++) {
            Vector o;
            float pdf;
            sampleBeckmannNormal(o, rnd(), rnd(), a, i, fr.F, &pdf);
            hist.add(fr.W * o);
            furnace.add(dot(o, fr.N) > 0 ? beckmannGlossyTerm(o, a, fr.N, i, fr.W, fr.F) / pdf : 0.0);
            // Rebuilt from o alone, the half vector loses digits as the
            // light grazes, and the density's 1 / |o.H| then more still:
            // compared away from microfacets seen edge-on.
            if (s % 101 == 0 && std::fabs(dot(o, normalize(o - i))) > 0.2f) {
              const double truth = beckmannConstructionDensity(o, i, a, fr.N);
              const double tol = 2e-3 + 1e-4 / (a * -dot(i, fr.N));
              EXPECT_NEAR(pdf, truth, tol * truth + 1e-6);
            }
          }
          auto r =
              hist.test([&](const Vector& local) { return beckmannConstructionDensity(fr.F * local, i, a, fr.N); });
          EXPECT_GT(r.pValue, kSignificance) << r.detail;
          EXPECT_EQ(hist.invalid(), 0);
          expectFurnace(furnace, albedoByQuadrature(fr, theta, [&](const Vector& o) {
                          return beckmannGlossyTerm(o, a, fr.N, i, fr.W, fr.F);
                        }));
        });
  // A frame scaled for anisotropy: the density carries the frame's Jacobian.
  Matrix F = fr.F;
  F.f[0] = F.f[0] * 2.0f;
  Vector i = fr.incoming(40);
  Rand rnd(6);
  kalotest::DirectionHistogram hist(16, 32);
  hist.setSingularity(fr.W * i, 0.05);
  Matrix W = fr.W;
  std::vector<std::pair<Vector, float>> checks;
  for (int s = 0; s < kSamples; s++) {
    Vector o;
    float pdf;
    sampleBeckmannNormal(o, rnd(), rnd(), 0.2f, i, F, &pdf);
    hist.add(W * o);
  }
  // The density of H = normalize(F h), h Beckmann in the frame's space.
  auto density = [&](const Vector& local) {
    Vector o = fr.F * local;
    Vector H = normalize(o - i);
    if (dot(H, fr.N) < 0) H = -H;
    // The frame's-space half vector and the Jacobian of h -> F h / |F h|.
    Vector hl = W * H;
    hl.x *= 0.5f;
    float len = hl.length();
    hl = hl / len;
    double c = hl.z;
    if (c <= 0) return 0.0;
    double tan2 = (1 - c * c) / (c * c);
    double Dc = std::exp(-tan2 / 0.2) / (M_PI * 0.2 * c * c * c);
    Vector Fh = F * hl;
    double L = Fh.length();
    return 2 * M_PI * Dc * L * L * L / 2.0 / (4 * std::fabs(dot(o, H)));
  };
  auto r = hist.test(density);
  EXPECT_GT(r.pValue, kSignificance) << r.detail;
  Vector o;
  float pdf;
  sampleBeckmannNormal(o, 0.3f, 0.7f, 0.2f, i, F, &pdf);
  EXPECT_NEAR(pdf, density(W * o), 2e-3 * pdf);
}

TEST(MicrofacetSampling, GlossyReflectionFollowsItsDensity) {
  Frame fr;
  sweep(fr, "glossiness", {0.0f, 0.3f, 0.7f}, 77,
        [&](float c, float, const Vector& i, Rand& rnd, kalotest::DirectionHistogram& hist) {
          for (int s = 0; s < kSamples; s++) {
            Vector o;
            float pdf;
            sampleGlossyReflection(o, rnd(), rnd(), c, i, fr.F, &pdf, fr.W);
            hist.add(fr.W * o);
            if (s % 89 == 0) {
              float back = glossyReflectionPdf(o, c, i, fr.W);
              EXPECT_NEAR(pdf, back, 2e-3f * pdf + 1e-4f) << s;
            }
          }
          auto r = hist.test([&](const Vector& local) { return glossyReflectionPdf(fr.F * local, c, i, fr.W); });
          EXPECT_GT(r.pValue, kSignificance) << r.detail;
          EXPECT_EQ(hist.invalid(), 0);
          EXPECT_NEAR(r.expectedTotal, 1.0, 5e-3) << r.detail;
        });
  // Glossiness 0 is the cosine lobe: density 2 cos(theta).
  Vector i = fr.incoming(30);
  Vector o = fr.F * normalize(Vector(0.3f, 0.1f, 0.8f));
  EXPECT_NEAR(glossyReflectionPdf(o, 0.0f, i, fr.W), 2 * dot(o, fr.N), 1e-4f);
}

// Simpson's rule of f over [a, b] with n (even) intervals.
template <class Fn>
double simpson(Fn f, double a, double b, int n) {
  double h = (b - a) / n, s = f(a) + f(b);
  for (int k = 1; k < n; k++) s += f(a + k * h) * (k % 2 ? 4 : 2);
  return s * h / 3;
}

TEST(MicrofacetDistribution, IntegratesToOneOverProjectedArea) {
  struct Kind {
    int kind;
    float gamma;
  } kinds[] = {{0, 0}, {1, 0}, {2, 0.5f}, {2, 1.0f}, {2, 1.5f}, {2, 2.5f}, {2, 4.0f}};
  for (const Kind& k : kinds)
    for (float alpha : {0.05f, 0.2f, 0.5f, 0.9f, 0.9999f, 1.0f}) {
      double integral = simpson(
          [&](double c) { return 2 * M_PI * gtrDistribution(float(c), alpha, k.kind, k.gamma) * c; }, 0.0, 1.0, 400000);
      EXPECT_NEAR(integral, 1.0, 1e-3) << "kind " << k.kind << " gamma " << k.gamma << " alpha " << alpha;
    }
  // GGX along the normal is 1 / (pi alpha^2).
  for (float alpha : {0.1f, 0.5f, 1.0f})
    EXPECT_NEAR(gtrDistribution(1.0f, alpha, microfacetGGX, 2.0f), 1.0 / (M_PI * alpha * alpha),
                1e-6 / (alpha * alpha));
  EXPECT_EQ(gtrDistribution(0.001f, 0.5f, microfacetGGX, 2.0f), 0.0f);
  // At alpha 1 every kind is 1 / pi (the 0 / 0 of GTR1 and of the free
  // exponent resolved to its limit), and so is the free exponent 1's.
  for (int kind : {microfacetGTR1, microfacetGGX, microfacetGTR})
    for (float c : {0.2f, 0.9f}) EXPECT_NEAR(gtrDistribution(c, 1.0f, kind, 1.5f), 1.0 / M_PI, 1e-6) << kind;
  EXPECT_NEAR(gtrDistribution(0.7f, 0.5f, microfacetGTR, 1.0f), gtrDistribution(0.7f, 0.5f, microfacetGTR1, 0.0f),
              1e-6);
}

TEST(MicrofacetMasking, StaysInUnitRangeForEveryExponent) {
  Vector N(0, 0, 1);
  for (float alpha : {0.01f, 0.1f, 0.3f, 0.6f, 1.0f, 1.5f})
    for (float gamma = -1.0f; gamma <= 5.0f; gamma += 0.05f)
      for (float k = 0.0005f; k < 1.0f; k += 0.01f) {
        Vector w(std::sqrt(1 - k * k), 0, k);
        for (int flag : {0, 1}) {
          float G = microfacetMasking(w, N, N, alpha, gamma, flag);
          ASSERT_TRUE(G >= 0.0f && G <= 1.0f) << alpha << " " << gamma << " " << k << " -> " << G;
        }
      }
}

TEST(MicrofacetMasking, EdgesAndSplineBetweenClosedForms) {
  Vector N(0, 0, 1);
  Vector grazing(std::sqrt(1 - 0.001f * 0.001f), 0, 0.001f);
  EXPECT_EQ(microfacetMasking(grazing, N, N, 0.3f, 2.0f, 1), 0.0f);
  Vector w = normalize(Vector(1, 0, 1));
  Vector behind = normalize(Vector(-1, 0, 0.2f));  // microfacet facing away from w
  EXPECT_EQ(microfacetMasking(w, behind, N, 0.3f, 2.0f, 1), 0.0f);
  EXPECT_EQ(microfacetMasking(Vector(0, 0, 1), N, N, 0.3f, 1.5f, 0), 1.0f);
  EXPECT_EQ(microfacetMasking(normalize(Vector(0.001f, 0, 1)), N, N, 0.3f, 1.5f, 0), 1.0f);
  // The GGX closed form.
  float k = 0.5f, q = k / std::sqrt(1 - k * k), alpha = 0.4f;
  Vector wk(std::sqrt(1 - k * k), 0, k);
  EXPECT_NEAR(microfacetMasking(wk, N, N, alpha, 2.0f, 0), 2 / (1 + std::sqrt(1 + alpha * alpha / (q * q))), 1e-6);
  // Exponent 2.5 lies on the natural cubic spline through the closed forms
  // at 0..4, solved here independently in double precision.
  for (float kk : {0.2f, 0.5f, 0.8f})
    for (float a : {0.1f, 0.4f, 0.7f}) {
      Vector v(std::sqrt(1 - kk * kk), 0, kk);
      double y[5];
      for (int j = 0; j < 5; j++) y[j] = microfacetMasking(v, N, N, a, float(j), 0);
      double r1 = 6 * (y[2] - 2 * y[1] + y[0]), r2 = 6 * (y[3] - 2 * y[2] + y[1]), r3 = 6 * (y[4] - 2 * y[3] + y[2]);
      // [4 1 0; 1 4 1; 0 1 4] M = r, inverse times 1/56.
      double M1 = (15 * r1 - 4 * r2 + r3) / 56, M2 = (-4 * r1 + 16 * r2 - 4 * r3) / 56,
             M3 = (r1 - 4 * r2 + 15 * r3) / 56;
      for (double x : {0.5, 1.5, 2.5, 3.3}) {
        int j = int(x);
        double M[5] = {0, M1, M2, M3, 0};
        double s = M[j] * std::pow(j + 1 - x, 3) / 6 + M[j + 1] * std::pow(x - j, 3) / 6 +
                   (y[j] - M[j] / 6) * (j + 1 - x) + (y[j + 1] - M[j + 1] / 6) * (x - j);
        s = std::clamp(s, 0.0, 1.0);
        EXPECT_NEAR(microfacetMasking(v, N, N, a, float(x), 0), s, 2e-6) << kk << " " << a << " " << x;
      }
    }
}

TEST(MicrofacetLobes, EdgeCases) {
  Frame fr;
  Vector i = fr.incoming(35);
  EXPECT_EQ(beckmannLobeValue(fr.N, 1e-7f, fr.N, i, fr.W), 1e18f);

  Rand rnd(8);
  for (int s = 0; s < 2000; s++) {
    Vector o = normalize(Vector(rnd() - 0.5f, rnd() - 0.5f, rnd() - 0.5f));
    for (float alpha : {0.1f, 0.6f, 1.0f}) {
      float pdf;
      evalMicrofacetLobe(i, o, alpha, microfacetGGX, 2.0f, fr.N, fr.F, fr.W, &pdf, 1);
      ASSERT_GE(pdf, alpha);
      ASSERT_GE(evalMicrofacetDistribution(o, alpha, microfacetGTR, 1.5f, fr.N, i), alpha);
    }
    // Below alpha, the mixed sampler picks the uniform hemisphere.
    Vector out;
    float pdf, w;
    float alpha = 0.4f;
    sampleMicrofacetLobe(out, rnd() * alpha * 0.999f, rnd(), alpha, microfacetGGX, 2.0f, i, fr.F, &pdf, &w, 1, fr.W);
    ASSERT_GE(dot(out, fr.N), 0.0f);
    ASSERT_GE(pdf, alpha);
  }
  // Glossiness 1 is the mirror.
  Vector mirror = i - fr.N * (2 * dot(i, fr.N));
  for (int s = 0; s < 10; s++) {
    Vector o;
    float pdf;
    sampleGlossyReflection(o, rnd(), rnd(), 1.0f, i, fr.F, &pdf, fr.W);
    EXPECT_NEAR(o.x, mirror.x, 1e-5f);
    EXPECT_NEAR(o.y, mirror.y, 1e-5f);
    EXPECT_NEAR(o.z, mirror.z, 1e-5f);
  }
  // Plain and frame-based densities agree for an orthonormal frame.
  Vector o = fr.F * normalize(Vector(0.2f, -0.1f, 0.9f));
  float pdf;
  evalMicrofacetBRDF(i, o, 0.3f, microfacetGGX, 2.0f, fr.N, fr.F, fr.W, &pdf, 1);
  EXPECT_NEAR(microfacetBRDFPdf(o, 0.3f, microfacetGGX, 2.0f, fr.N, i), pdf, 1e-4f * pdf);
  // The Cook-Torrance term is finite and non-negative around the lobe.
  for (float a : {0.01f, 0.1f, 0.5f}) {
    float g = beckmannGlossyTerm(o, a, fr.N, i, fr.W, fr.F);
    EXPECT_TRUE(std::isfinite(g) && g >= 0.0f) << a;
  }
  EXPECT_EQ(beckmannGlossyTerm(o, 0.1f, fr.N, -i, fr.W, fr.F), 0.0f);  // arriving from below
}

}  // namespace
