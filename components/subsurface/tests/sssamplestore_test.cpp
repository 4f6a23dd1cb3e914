// kalo-test: threads SSSSampleStoreThreads
// The illumination sample store against brute force, and the dipole
// profile against the closed-form total diffuse reflectance.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "subsurface/fastsss2params.h"
#include "subsurface/scattercoefficients.h"
#include "subsurface/sssamplestore.h"

namespace {

using KUtils::Color;
using KUtils::FastSSS2Coeffs;
using KUtils::SSSSample;
using KUtils::SSSSampleStore;

FastSSS2Coeffs coefficients(float albedo, float sigmaTr, float zr, float A) {
  FastSSS2Coeffs k;
  for (int c = 0; c < 3; c++) {
    k.albedo[c] = albedo;
    k.sigmaTr[c] = sigmaTr;
    k.zr[c] = zr;
    k.zv[c] = zr * (1.0f + 4.0f / 3.0f * A);
  }
  return k;
}

std::vector<SSSSample> randomSamples(int n, std::mt19937& rng) {
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  std::vector<SSSSample> s(n);
  for (SSSSample& x : s) {
    for (float& p : x.position) p = u(rng);
    for (float& e : x.irradiance) e = 4.0f * u(rng);
  }
  return s;
}

// Written apart from the store: the profile in double precision.
double profileRef(const FastSSS2Coeffs& k, double r2) {
  const double s = k.sigmaTr[0], zr = k.zr[0], zv = k.zv[0];
  const double dv = std::sqrt(r2 + zv * zv), dr = std::sqrt(r2 + zr * zr);
  return k.albedo[0] / 4.0 *
         (zv * (1 + s * dv) * std::exp(-s * dv) / (dv * dv * dv) +
          zr * (1 + s * dr) * std::exp(-s * dr) / (dr * dr * dr));
}

Color bruteForce(const std::vector<SSSSample>& s, const float q[3], const FastSSS2Coeffs& k) {
  double num[3] = {}, den = 0.0;
  for (const SSSSample& x : s) {
    double r2 = 0.0;
    for (int i = 0; i < 3; i++) r2 += (q[i] - x.position[i]) * (q[i] - x.position[i]);
    const double p = profileRef(k, r2);
    for (int c = 0; c < 3; c++) num[c] += p * x.irradiance[c];
    den += p;
  }
  return Color(num[0] / den, num[1] / den, num[2] / den);
}

TEST(SSSSampleStore, LookupMatchesBruteForceOverRandomSamples) {
  std::mt19937 rng(7);
  const std::vector<SSSSample> samples = randomSamples(10000, rng);
  SSSSampleStore store;
  store.setSamples(samples, SSSSampleStore::kGeometry);
  store.build();
  ASSERT_NE(store.root(), nullptr);
  EXPECT_EQ(store.root()->count, 10000);
  std::uniform_real_distribution<float> u(-0.2f, 1.2f);
  const struct {
    float inverseAccuracy, tolerance;
    FastSSS2Coeffs k;
  } cases[] = {
      // Inner nodes never taken whole: the exact weighted sum.
      {1e-30f, 1e-4f, coefficients(0.8f, 5.0f, 0.05f, 2.0f)},
      {1e-30f, 1e-4f, coefficients(0.99f, 0.5f, 0.5f, 1.0f)},
      // The finest accuracy the material offers (100): aggregated far
      // nodes, close to exact.
      {0.01f, 0.03f, coefficients(0.8f, 5.0f, 0.05f, 2.0f)},
      {0.01f, 0.03f, coefficients(0.5f, 20.0f, 0.01f, 2.5f)},
  };
  for (const auto& c : cases) {
    store.setInverseAccuracy(c.inverseAccuracy);
    for (int i = 0; i < 40; i++) {
      const float q[3] = {u(rng), u(rng), u(rng)};
      const Color got = store.lookup(q, c.k), want = bruteForce(samples, q, c.k);
      EXPECT_NEAR(got.r, want.r, c.tolerance * want.r) << c.inverseAccuracy << " " << i;
      EXPECT_NEAR(got.g, want.g, c.tolerance * want.g);
      EXPECT_NEAR(got.b, want.b, c.tolerance * want.b);
    }
  }
}

// A very shallow source at the sample's own place: the profile there
// outweighs every other sample, so the lookup is the nearest sample's.
TEST(SSSSampleStore, SharpProfileAnswersTheNearestSample) {
  std::mt19937 rng(11);
  const std::vector<SSSSample> samples = randomSamples(10000, rng);
  SSSSampleStore store;
  store.setSamples(samples, SSSSampleStore::kGeometry);
  store.build();
  const FastSSS2Coeffs k = coefficients(0.5f, 0.0f, 1e-5f, 1.0f);
  for (int i = 0; i < 200; i += 7) {
    const SSSSample& s = samples[i];
    // Brute-force nearest: the sample itself (distinct random positions).
    const Color got = store.lookup(s.position, k);
    EXPECT_NEAR(got.r, s.irradiance[0], 0.01f * s.irradiance[0] + 1e-3f) << i;
    EXPECT_NEAR(got.b, s.irradiance[2], 0.01f * s.irradiance[2] + 1e-3f) << i;
  }
}

TEST(SSSSampleStore, EdgeCasesOfTheTree) {
  const FastSSS2Coeffs k = coefficients(0.8f, 1.0f, 0.1f, 2.0f);
  const float q[3] = {3.0f, -1.0f, 0.5f};
  SSSSampleStore store;
  store.build();
  EXPECT_EQ(store.root(), nullptr);
  const Color empty = store.lookup(q, k);
  EXPECT_EQ(empty.r + empty.g + empty.b, 0.0f);

  // One sample: a leaf, and the sample's irradiance everywhere.
  SSSSample one{{1.0f, 2.0f, 3.0f}, {0.25f, 0.5f, 2.0f}, {}};
  store.setSamples({one}, SSSSampleStore::kGeometry);
  store.build();
  ASSERT_NE(store.root(), nullptr);
  EXPECT_EQ(store.root()->left, nullptr);
  EXPECT_FLOAT_EQ(store.lookup(q, k).b, 2.0f);
  EXPECT_FLOAT_EQ(store.root()->weightSum, (0.25f + 0.5f + 2.0f) / 3.0f + 0.001f);

  // Many samples at one place: the build ends and keeps every sample.
  std::vector<SSSSample> same(50000, one);
  store.setSamples(same, SSSSampleStore::kGeometry);
  store.build();
  EXPECT_EQ(store.root()->count, 50000);
  EXPECT_NEAR(store.lookup(q, k).g, 0.5f, 1e-5f);
  EXPECT_NEAR(store.lookup(one.position, k).g, 0.5f, 1e-5f);

  // Samples move by the origin of the frame they were made in.
  const double origin[3] = {10.0, 0.0, 0.0};
  store.setSamples({one}, SSSSampleStore::kGeometry, origin);
  store.build();
  EXPECT_FLOAT_EQ(store.root()->weightedPosition[0] / store.root()->weightSum, 11.0f);

  // Compact samples: mantissas times 2^(exponent - 135).
  SSSSample compact{{0.0f, 0.0f, 0.0f}, {}, {128, 64, 1, 136}};
  store.setSamples({compact}, SSSSampleStore::kCompact, origin);
  store.build();
  const Color e = store.lookup(q, k);
  EXPECT_FLOAT_EQ(e.r, 256.0f);
  EXPECT_FLOAT_EQ(e.g, 128.0f);
  EXPECT_FLOAT_EQ(e.b, 2.0f);
  EXPECT_FLOAT_EQ(store.root()->weightedPosition[0] / store.root()->weightSum, 10.0f) << "compact ones too";

  store.reset();
  EXPECT_EQ(store.root(), nullptr);
  EXPECT_EQ(store.sampleCount(), 0);
}

// Coarser accuracy takes nodes whole sooner: 0.1 (inverse 10) moves the
// answer further from the exact one than 1.
TEST(SSSSampleStore, AccuracyTradesExactness) {
  std::mt19937 rng(3);
  const std::vector<SSSSample> samples = randomSamples(4000, rng);
  SSSSampleStore store;
  store.setSamples(samples, SSSSampleStore::kGeometry);
  store.build();
  const FastSSS2Coeffs k = coefficients(0.8f, 5.0f, 0.05f, 2.0f);
  double err[2] = {};
  const float inv[2] = {1.0f, 10.0f};
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (int i = 0; i < 50; i++) {
    const float q[3] = {u(rng), u(rng), u(rng)};
    const Color want = bruteForce(samples, q, k);
    for (int a = 0; a < 2; a++) {
      store.setInverseAccuracy(inv[a]);
      err[a] += std::fabs(store.lookup(q, k).r - want.r);
    }
  }
  EXPECT_LT(err[0], err[1]);

  // Whatever nodes are taken whole, a uniform irradiance comes back as it
  // is: sums over counts, not over weights.
  std::vector<SSSSample> flat = samples;
  for (SSSSample& s : flat) s.irradiance[0] = s.irradiance[1] = s.irradiance[2] = 1.5f;
  store.setSamples(flat, SSSSampleStore::kGeometry);
  store.build();
  for (float a : {1.0f, 10.0f, 1e6f}) {
    store.setInverseAccuracy(a);
    const float q[3] = {0.3f, 2.0f, 0.1f};
    EXPECT_NEAR(store.lookup(q, k).g, 1.5f, 1e-5f) << a;
  }
}

// A semi-infinite slab: the profile over the surface plane carries, per
// unit of incident irradiance, pi times the closed-form Rd of its albedo.
TEST(DipoleProfile, IntegratesToTheClosedFormReflectance) {
  for (float ior : {1.0f, 1.3f, 1.5f}) {
    for (float albedo : {0.05f, 0.3f, 0.7f, 0.95f, 0.999f}) {
      for (float mfp : {0.1f, 1.0f, 10.0f}) {
        KUtils::FastSSS2Params p;
        p.ior = ior;
        p.singleScatterMode = 0;
        p.meanFreePath = Color(mfp);
        KUtils::refreshDerived(p);
        // Colour mode 0 with the colour that the albedo reaches.
        const double A = KUtils::boundaryTerm(ior);
        const double s3 = std::sqrt(3.0 * (1.0 - albedo));
        const double rd = 0.5 * (1 + std::exp(-4.0 / 3.0 * A * s3)) * std::exp(-s3) * albedo;
        FastSSS2Coeffs k;
        KUtils::computeScatterCoefficients(p, Color(static_cast<float>(rd)), Color(mfp), 1.0f, 0.0f, 0, k);
        ASSERT_NEAR(k.albedo[0], albedo, 2e-3) << ior << " " << albedo;
        // Integral over the plane in log-spaced rings.
        double total = 0.0;
        const double r0 = 1e-6 * mfp, r1 = 200.0 * mfp;
        const int n = 20000;
        for (int i = 0; i < n; i++) {
          const double a = r0 * std::pow(r1 / r0, double(i) / n), b = r0 * std::pow(r1 / r0, double(i + 1) / n);
          const double r = std::sqrt(a * b);
          total += KUtils::dipoleProfile(k, 0, static_cast<float>(r * r)) * 2.0 * M_PI * r * (b - a);
        }
        const double closed = M_PI * k.Rd.r;
        EXPECT_NEAR(total, closed, 0.02 * closed) << "ior " << ior << " albedo " << albedo << " mfp " << mfp;
        EXPECT_LE(k.Rd.r, 1.0f) << "no more out than in";
      }
    }
  }
}

TEST(DipoleProfile, NeverNegativeAndFalling) {
  const FastSSS2Coeffs k = coefficients(0.9f, 3.0f, 0.2f, 2.0f);
  float last = 1e30f;
  for (float r = 0.0f; r < 100.0f; r = r * 1.1f + 1e-3f) {
    const float v = KUtils::dipoleProfile(k, 1, r * r);
    EXPECT_GE(v, 0.0f) << r;
    EXPECT_LE(v, last) << r;
    last = v;
  }
}

TEST(SSSSampleStoreThreads, ConcurrentLookupsAgree) {
  std::mt19937 rng(5);
  SSSSampleStore store;
  store.setSamples(randomSamples(5000, rng), SSSSampleStore::kGeometry);
  store.build();
  const FastSSS2Coeffs k = coefficients(0.8f, 5.0f, 0.05f, 2.0f);
  std::vector<float> q(3 * 200);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (float& x : q) x = u(rng);
  std::vector<Color> want(200);
  for (int i = 0; i < 200; i++) want[i] = store.lookup(&q[3 * i], k);
  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++)
    threads.emplace_back([&, t] {
      for (int rep = 0; rep < 5; rep++)
        for (int i = 0; i < 200; i++) {
          const Color c = store.lookup(&q[3 * i], k);
          if (c.r != want[i].r || c.g != want[i].g || c.b != want[i].b) mismatches[t]++;
        }
    });
  for (auto& th : threads) th.join();
  for (int m : mismatches) EXPECT_EQ(m, 0);
}

}  // namespace
