// The material library's lobes as statistical code: sampling against the
// pdf (chi-square), each sample's weight against value / pdf, the albedo
// by sampling and by integrating the value (white furnace), no negative or
// non-finite light anywhere, and Fresnel's exact values.
#include "mtlklmat/microfacet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kalotest/chisquare.h"

using namespace KLmatLobes;

namespace {

constexpr double kPi = 3.14159265358979323846;

Vector viewAt(float mu) { return Vector(std::sqrt(std::max(0.0f, 1.0f - mu * mu)), 0.0f, mu); }

Vector dirOf(double z, double phi) {
  const double r = std::sqrt(std::max(0.0, 1.0 - z * z));
  return Vector(float(r * std::cos(phi)), float(r * std::sin(phi)), float(z));
}

bool finiteNonNegative(const Color& c) {
  return std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b) && c.r >= 0.0f && c.g >= 0.0f && c.b >= 0.0f;
}

// One lobe behind a common face: its sampling, value and pdf.
struct Lobe {
  std::string name;
  std::function<Sample(const Vector&, float, float, float)> sample;
  std::function<Color(const Vector&, const Vector&)> value;
  std::function<float(const Vector&, const Vector&)> pdf;
};

Lobe reflection(const std::string& name, GlossyReflection g) {
  return {name, [g](const Vector& v, float a, float b, float) { return g.sample(v, a, b); },
          [g](const Vector& v, const Vector& l) { return g.value(v, l); },
          [g](const Vector& v, const Vector& l) { return g.pdf(v, l); }};
}

Lobe dielectric(const std::string& name, Dielectric d) {
  return {name, [d](const Vector& v, float a, float b, float c) { return d.sample(v, a, b, c); },
          [d](const Vector& v, const Vector& l) { return d.value(v, l); },
          [d](const Vector& v, const Vector& l) { return d.pdf(v, l); }};
}

GlossyReflection glossy(float alpha, GlossyReflection::Fresnel f, Color tint = Color(1.0f), float eta = 1.5f) {
  GlossyReflection g;
  g.alpha = alpha;
  g.fresnel = f;
  g.tint = tint;
  g.eta = eta;
  return g;
}

Dielectric glass(float alpha, float eta, Color tint = Color(1.0f)) {
  Dielectric d;
  d.alpha = alpha;
  d.eta = eta;
  d.tint = tint;
  return d;
}

// Every rough lobe kind, to the roughest, inside and outside the glass.
std::vector<Lobe> roughLobes() {
  using F = GlossyReflection::Fresnel;
  std::vector<Lobe> all;
  for (float a : {0.1f, 0.35f, 1.0f}) {
    const std::string s = std::to_string(int(a * 100));
    all.push_back(reflection("tint_a" + s, glossy(a, F::tint)));
    all.push_back(reflection("conductor_a" + s, glossy(a, F::conductor, Color(0.9f, 0.6f, 0.2f))));
    all.push_back(reflection("coat_a" + s, glossy(a, F::dielectric)));
    all.push_back(dielectric("glass_in_a" + s, glass(a, 1.5f)));
    all.push_back(dielectric("glass_out_a" + s, glass(a, 1.0f / 1.5f)));
  }
  all.push_back(dielectric("dense_glass_a35", glass(0.35f, 10.0f)));
  return all;
}

}  // namespace

TEST(KLmatLobes, SamplingFollowsThePdfOverTheWholeSphere) {
  // Rows even in the polar angle (fine about the poles, where a lobe seen
  // head-on is narrow, most of all a refracted one, and about the horizon,
  // where a rough glass's refraction at grazing changes fast), columns even
  // in azimuth; the expected share of a bin is the pdf integrated over it
  // (d omega = sin(theta) d theta d phi), the samples that fail (the pdf's
  // missing mass) a bin of their own.
  constexpr int kZ = 36, kPhi = 32, kSubT = 24, kSubPhi = 16, kSamples = 200000;
  const auto rowOf = [&](float z) {
    return std::min(kZ - 1, int(std::acos(std::max(-1.0f, std::min(1.0f, z))) / kPi * kZ));
  };
  for (const Lobe& lobe : roughLobes())
    for (float mu : {1.0f, 0.6f, 0.15f}) {
      SCOPED_TRACE(lobe.name + " mu=" + std::to_string(mu));
      const Vector v = viewAt(mu);
      std::vector<double> expected(kZ * kPhi + 1, 0.0);
      double total = 0.0;
      for (int i = 0; i < kZ; ++i)
        for (int j = 0; j < kPhi; ++j) {
          // The rows at the poles, where a head-on lobe peaks, and at the
          // horizon, where a rough refraction seen at grazing turns, the
          // finest.
          const bool fine = i < 2 || i >= kZ - 2 || std::abs(i - kZ / 2) <= 2;
          const int subT = fine ? 8 * kSubT : kSubT;
          double sum = 0.0;
          for (int a = 0; a < subT; ++a)
            for (int b = 0; b < kSubPhi; ++b) {
              const double theta = kPi * (i + (a + 0.5) / subT) / kZ;
              const double phi = 2.0 * kPi * (j + (b + 0.5) / kSubPhi) / kPhi;
              sum += lobe.pdf(v, dirOf(std::cos(theta), phi)) * std::sin(theta);
            }
          const double e = sum / (subT * kSubPhi) * (kPi / kZ) * (2.0 * kPi / kPhi);
          expected[i * kPhi + j] = e;
          total += e;
        }
      ASSERT_LT(total, 1.01) << "the pdf integrates above 1";
      expected[kZ * kPhi] = std::max(0.0, 1.0 - total);
      std::vector<double> seen(expected.size(), 0.0);
      std::mt19937 rng(7);
      std::uniform_real_distribution<float> u(0.0f, 1.0f);
      for (int n = 0; n < kSamples; ++n) {
        const Sample s = lobe.sample(v, u(rng), u(rng), u(rng));
        if (!s.valid) {
          seen[kZ * kPhi] += 1;
          continue;
        }
        double phi = std::atan2(s.l.y, s.l.x);
        if (phi < 0) phi += 2.0 * kPi;
        const int j = std::min(kPhi - 1, int(phi / (2.0 * kPi) * kPhi));
        seen[rowOf(s.l.z) * kPhi + j] += 1;
      }
      std::vector<double> counts(kZ * kPhi), expectedCounts(kZ * kPhi);
      for (int k = 0; k < kZ * kPhi; ++k) {
        counts[std::size_t(k)] = seen[std::size_t(k)];
        expectedCounts[std::size_t(k)] = expected[std::size_t(k)] * kSamples;
      }
      const kalotest::ChiSquareResult r =
          kalotest::pooledChiSquare(counts, expectedCounts, seen[kZ * kPhi], expected[kZ * kPhi] * kSamples);
      // 48 cases: each held to a tail that many times smaller than 3.5 sigma.
      EXPECT_GT(r.pValue, kalotest::kPValueBeyondThreeAndAHalfSigma / 48)
          << "chi2 " << r.statistic << " over " << r.dof;
    }
}

TEST(KLmatLobes, EachSampleCarriesValueOverPdf) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (const Lobe& lobe : roughLobes())
    for (float mu : {1.0f, 0.5f, 0.05f, 0.002f}) {
      SCOPED_TRACE(lobe.name + " mu=" + std::to_string(mu));
      const Vector v = viewAt(mu);
      int checked = 0;
      for (int n = 0; n < 2000; ++n) {
        const Sample s = lobe.sample(v, u(rng), u(rng), u(rng));
        if (!s.valid) continue;
        EXPECT_FALSE(s.delta);
        EXPECT_EQ(s.transmitted, s.l.z < 0.0f);
        const float p = lobe.pdf(v, s.l);
        ASSERT_GT(p, 0.0f);
        EXPECT_NEAR(s.pdf, p, 1e-4f * p);
        const Color expect = lobe.value(v, s.l) / p;
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(s.weight[c], expect[c], 2e-3f * std::max(1.0f, expect[c]));
        checked++;
      }
      EXPECT_GT(checked, 900);
    }
}

TEST(KLmatLobes, WhiteFurnaceNeverGainsAndSmoothLobesLoseLittle) {
  // The albedo two ways: the mean sample weight, and the value integrated
  // over the sphere by uniform directions; both at most 1, and the same.
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (const Lobe& lobe : roughLobes())
    for (float mu : {1.0f, 0.7f, 0.3f, 0.05f, 0.001f}) {
      SCOPED_TRACE(lobe.name + " mu=" + std::to_string(mu));
      const Vector v = viewAt(mu);
      constexpr int kN = 100000;
      double sampled = 0.0, sampled2 = 0.0, integrated = 0.0, integrated2 = 0.0;
      for (int n = 0; n < kN; ++n) {
        const Sample s = lobe.sample(v, u(rng), u(rng), u(rng));
        const double w = s.valid ? s.weight.maxComponent() : 0.0;
        sampled += w;
        sampled2 += w * w;
        const Vector l = dirOf(2.0 * u(rng) - 1.0, 2.0 * kPi * u(rng));
        const double f = lobe.value(v, l).maxComponent() * 4.0 * kPi;
        integrated += f;
        integrated2 += f * f;
      }
      const double ms = sampled / kN, mi = integrated / kN;
      const double ss = std::sqrt(std::max(0.0, sampled2 / kN - ms * ms) / kN);
      const double si = std::sqrt(std::max(0.0, integrated2 / kN - mi * mi) / kN);
      EXPECT_LE(ms, 1.0 + 4.0 * ss + 1e-6);
      EXPECT_LE(mi, 1.0 + 4.0 * si + 1e-6);
      EXPECT_NEAR(ms, mi, 5.0 * (ss + si) + 2e-3);
    }
  // A white reflection that is only roughness loses only what the
  // shadowing and the directions under the surface take: little at normal
  // incidence for a smooth one, GGX's single-scattering share for a rough.
  const struct { float alpha, least; } kept[] = {{0.01f, 0.995f}, {0.1f, 0.97f}, {0.35f, 0.8f}};
  for (const auto& k : kept) {
    const float alpha = k.alpha;
    const GlossyReflection g = glossy(alpha, GlossyReflection::Fresnel::tint);
    double sum = 0.0;
    for (int n = 0; n < 20000; ++n) {
      const Sample s = g.sample(viewAt(1.0f), u(rng), u(rng));
      sum += s.valid ? s.weight.r : 0.0;
    }
    EXPECT_GT(sum / 20000, k.least) << alpha;
  }
}

TEST(KLmatLobes, NoNegativeOrNonFiniteLightToGrazingAndToTheExtremes) {
  using F = GlossyReflection::Fresnel;
  std::vector<Lobe> all = roughLobes();
  for (float a : {0.0f, 1e-4f, kSmoothAlpha, 0.002f, 0.01f}) {
    all.push_back(reflection("conductor", glossy(a, F::conductor, Color(0.0f, 0.5f, 1.0f))));
    all.push_back(reflection("coat", glossy(a, F::dielectric, Color(1.0f), 10.0f)));
    all.push_back(dielectric("glass", glass(a, 1.5f)));
    all.push_back(dielectric("glass_out", glass(a, 1.0f / 10.0f)));
    all.push_back(dielectric("no_bend", glass(a, 1.0f)));
  }
  const float edges[] = {0.0f, 1e-7f, 0.5f, 0.99999994f};
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (const Lobe& lobe : all)
    for (float mu : {1.0f, 0.5f, 1e-3f, 1e-6f}) {
      SCOPED_TRACE(lobe.name + " mu=" + std::to_string(mu));
      const Vector v = viewAt(mu);
      for (float a : edges)
        for (float b : edges)
          for (float c : edges) {
            const Sample s = lobe.sample(v, a, b, c);
            ASSERT_TRUE(finiteNonNegative(s.weight));
            ASSERT_TRUE(std::isfinite(s.pdf) && s.pdf >= 0.0f);
            if (s.valid) {
              ASSERT_NEAR(dot(s.l, s.l), 1.0f, 1e-4f);
            }
          }
      for (int n = 0; n < 3000; ++n) {
        const Vector l = dirOf(n % 100 == 0 ? 1e-6 * (n / 100 % 2 ? 1 : -1) : 2.0 * u(rng) - 1.0, 2.0 * kPi * u(rng));
        ASSERT_TRUE(finiteNonNegative(lobe.value(v, l))) << l.x << " " << l.y << " " << l.z;
        const float p = lobe.pdf(v, l);
        ASSERT_TRUE(std::isfinite(p) && p >= 0.0f);
        const Sample s = lobe.sample(v, u(rng), u(rng), u(rng));
        ASSERT_TRUE(finiteNonNegative(s.weight));
      }
    }
}

TEST(KLmatLobes, GlossyReflectionIsReciprocal) {
  using F = GlossyReflection::Fresnel;
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (F f : {F::tint, F::conductor, F::dielectric})
    for (float a : {0.05f, 0.4f, 1.0f}) {
      const GlossyReflection g = glossy(a, f, Color(0.8f, 0.5f, 0.3f));
      for (int n = 0; n < 500; ++n) {
        const Vector v = dirOf(0.01 + 0.99 * u(rng), 2.0 * kPi * u(rng));
        const Vector l = dirOf(0.01 + 0.99 * u(rng), 2.0 * kPi * u(rng));
        const Color fv = g.value(v, l) / l.z, fl = g.value(l, v) / v.z;
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(fv[c], fl[c], 1e-4f * std::max(1.0f, fv[c]));
      }
    }
}

TEST(KLmatLobes, FresnelAtItsKnownPoints) {
  EXPECT_NEAR(dielectricFresnel(1.0f, 1.5f), 0.04f, 1e-7f);
  EXPECT_NEAR(dielectricFresnel(1.0f, 1.0f / 1.5f), 0.04f, 1e-7f);
  EXPECT_FLOAT_EQ(dielectricFresnel(0.0f, 1.5f), 1.0f);
  EXPECT_EQ(dielectricFresnel(1.0f, 1.0f), 0.0f);
  // Past the critical angle from inside (sin 60 deg * 1.5 > 1), and just
  // short of it.
  EXPECT_EQ(dielectricFresnel(0.5f, 1.0f / 1.5f), 1.0f);
  EXPECT_LT(dielectricFresnel(std::cos(std::asin(1.0f / 1.5f) - 0.01f), 1.0f / 1.5f), 1.0f);
  // The same boundary crossed either way reflects alike.
  for (float ci : {0.9f, 0.5f, 0.2f}) {
    const float st = std::sqrt(1.0f - ci * ci) / 1.5f;
    EXPECT_NEAR(dielectricFresnel(ci, 1.5f), dielectricFresnel(std::sqrt(1.0f - st * st), 1.0f / 1.5f), 1e-6f);
  }
  const Color s1 = schlickFresnel(Color(0.2f, 0.5f, 0.9f), 1.0f), s0 = schlickFresnel(Color(0.2f, 0.5f, 0.9f), 0.0f);
  EXPECT_EQ(s1, Color(0.2f, 0.5f, 0.9f));
  EXPECT_EQ(s0, Color(1.0f, 1.0f, 1.0f));
  EXPECT_EQ(alphaOfGlossiness(1.0f), 0.0f);
  EXPECT_EQ(alphaOfGlossiness(0.0f), 1.0f);
  EXPECT_EQ(alphaOfGlossiness(2.0f), 0.0f);
  EXPECT_EQ(alphaOfGlossiness(-1.0f), 1.0f);
  EXPECT_FLOAT_EQ(alphaOfGlossiness(0.8f), 0.04f);
  EXPECT_TRUE(isSmooth(alphaOfGlossiness(0.99f)));
  EXPECT_FALSE(isSmooth(alphaOfGlossiness(0.9f)));
}

TEST(KLmatLobes, SmoothGlassSplitsByFresnelAndBendsBySnell) {
  for (float eta : {1.5f, 1.0f / 1.5f, 4.0f})
    for (float mu : {1.0f, 0.8f, 0.4f, 0.05f}) {
      const Dielectric d = glass(0.0f, eta, Color(0.6f, 0.9f, 0.7f));
      const Vector v = viewAt(mu);
      const float f = dielectricFresnel(mu, eta);
      int reflected = 0;
      constexpr int kN = 1000;
      for (int n = 0; n < kN; ++n) {
        const Sample s = d.sample(v, 0.3f, 0.6f, (n + 0.5f) / kN);
        ASSERT_TRUE(s.valid && s.delta);
        if (!s.transmitted) {
          reflected++;
          EXPECT_NEAR(s.l.x, -v.x, 1e-6f);
          EXPECT_NEAR(s.l.z, v.z, 1e-6f);
          EXPECT_EQ(s.weight, Color(1.0f));
          continue;
        }
        // Snell: the sines in the ratio of the indices; tinted.
        const float sinOut = std::sqrt(s.l.x * s.l.x + s.l.y * s.l.y);
        EXPECT_NEAR(sinOut * eta, std::sqrt(1.0f - mu * mu), 1e-5f);
        EXPECT_LT(s.l.z, 0.0f);
        if (mu < 1.0f) {
          EXPECT_LT(s.l.x, 0.0f);
        }
        EXPECT_EQ(s.weight, Color(0.6f, 0.9f, 0.7f));
      }
      EXPECT_NEAR(reflected / double(kN), f, 1.5 / kN) << eta << " " << mu;
    }
}

TEST(KLmatLobes, CoatReflectanceBoundsWhatTheCoatReflects) {
  // A white base under a coat keeps 1 - the table's share: with the coat's
  // own albedo the sum is never above 1, nor far below it for a smooth coat.
  std::mt19937 rng(13);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (float alpha : {0.0f, 0.02f, 0.2f, 0.8f})
    for (float eta : {1.1f, 1.5f, 3.0f}) {
      CoatReflectance table;
      table.build(alpha, eta);
      const GlossyReflection coat = glossy(alpha, GlossyReflection::Fresnel::dielectric, Color(1.0f), eta);
      for (float mu : {1.0f, 0.6f, 0.2f, 0.02f}) {
        double sum = 0.0;
        constexpr int kN = 40000;
        for (int n = 0; n < kN; ++n) {
          const Sample s = coat.sample(viewAt(mu), u(rng), u(rng));
          sum += s.valid ? s.weight.r : 0.0;
        }
        const double coatAlbedo = sum / kN;
        EXPECT_LE(coatAlbedo + (1.0 - table.at(mu)), 1.0 + 3e-3) << alpha << " " << eta << " " << mu;
        if (alpha == 0.0f) {
          EXPECT_NEAR(table.at(mu), dielectricFresnel(std::max(mu, 1e-3f), eta), 2e-2);
        }
      }
      EXPECT_GE(table.at(0.0f), table.at(1.0f));
    }
}
