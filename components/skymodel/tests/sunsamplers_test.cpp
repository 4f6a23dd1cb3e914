// kalo-test: threads SunSamplerPools
// The sun's cone sampling against the density it reports (chi-square over
// the cone, the solid angle behind the density), and the per-thread sampler
// pools under many threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "kalo/flags.h"
#include "materials_testing.h"
#include "skymodel/sunsamplers.h"
#include "skytest_support.h"

using namespace KaloSky;
using KUtils::Vector;

TEST(SunCone, DirectionsAreUniformInTheDiscsCone) {
  for (float size : {1.0f, 10.0f, 100.0f, 200.0f}) {
    SkyParams p;
    p.sunSizeMult = size;
    p.sunDir = skytest::sunAt(0.7, 2.0);
    auto m = skytest::modelFor(p);
    const Vector U = m->sunToWorld.row[0], V = m->sunToWorld.row[1], W = m->sunToWorld.row[2];
    const double c0 = m->sunCosRadius;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> uni(0.0f, 1.0f);
    // Bins of equal solid angle: 8 bands of cos t, 8 sectors of phi.
    const int nb = 8, ns = 8, n = 64000;
    std::vector<int> count(nb * ns, 0);
    for (int i = 0; i < n; i++) {
      const Vector d = sunConeDirection(U, V, W, m->sunCosRadius, uni(rng), uni(rng));
      ASSERT_NEAR(d.length(), 1.0f, 1e-5f);
      // 1 - cos t from sin^2 t, which keeps its precision in a cone as
      // narrow as the sun's (the cosine itself is within float steps of 1).
      const double ct = KUtils::dotd(d, W);
      const Vector x = KUtils::crossd(d, W);
      const double omc = (double(x.x) * x.x + double(x.y) * x.y + double(x.z) * x.z) / (1.0 + ct);
      const double f = omc / (1.0 - c0);
      ASSERT_LE(f, 1.0 + 1e-3);
      int b = int(f * nb);
      b = std::min(nb - 1, std::max(0, b));
      double phi = std::atan2(double(KUtils::dot(d, V)), double(KUtils::dot(d, U)));
      if (phi < 0) phi += 2 * M_PI;
      const int s = std::min(ns - 1, int(phi / (2 * M_PI) * ns));
      count[b * ns + s]++;
    }
    double chi2 = 0;
    const double e = double(n) / (nb * ns);
    for (int c : count) chi2 += (c - e) * (c - e) / e;
    // 63 degrees of freedom: 99.9% below about 103.
    EXPECT_LT(chi2, 103.0) << size << " " << c0;
  }
}

TEST(SunCone, ReportedDensityIsTwoPiOverTheConesSolidAngle) {
  for (float size : {20.0f, 60.0f, 150.0f}) {
    SkyParams p;
    p.sunSizeMult = size;
    auto m = skytest::modelFor(p);
    // The cone's solid angle by uniform sphere directions.
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> uni(0.0, 1.0);
    const int n = 400000;
    int inside = 0;
    for (int i = 0; i < n; i++) {
      const double z = 1 - 2 * uni(rng), r = std::sqrt(1 - z * z), ph = 2 * M_PI * uni(rng);
      const Vector d(float(r * std::cos(ph)), float(r * std::sin(ph)), float(z));
      inside += KUtils::dotd(d, p.sunDir) > m->sunCosRadius;
    }
    const double solid = 4 * M_PI * inside / n;
    const double want = 2 * M_PI / solid;
    EXPECT_NEAR(m->sunSampleDensity(), want, want * 4.0 / std::sqrt(double(inside))) << size;
  }
  // A point-like or invisible sun is a delta light.
  SkyParams p;
  p.sunSizeMult = 0.0f;
  EXPECT_EQ(skytest::modelFor(p)->sunSampleDensity(), 1e18f);
  p.sunSizeMult = 1.0f;
  p.sunInvisible = 1;
  EXPECT_EQ(skytest::modelFor(p)->sunSampleDensity(), 1e18f);
}

TEST(SunSamplerPools, EachThreadTakesAndGivesBackItsOwn) {
  SkyParams p;
  std::unique_ptr<SunSkyModel> m;
  const int threads = 8;
  setupSunSkyModel(m, p, threads);
  ASSERT_EQ(m->samplerPools->pools.getCount(), threads);
  std::atomic<int> wrongModel{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; t++)
    workers.emplace_back([&, t] {
      KaloMaterialsTesting::TestContext ctx(t);
      std::vector<KUtils::LightSampler*> held;
      for (int round = 0; round < 200; round++) {
        for (int k = 0; k < 1 + round % 17; k++) {
          KUtils::LightSampler* s = m->newLightSampler(ctx, nullptr);
          if (!s || static_cast<SunLightSampler*>(s)->model != m.get()) wrongModel++;
          held.push_back(s);
        }
        while (!held.empty()) {
          m->releaseLightSampler(ctx, held.back());
          held.pop_back();
        }
      }
      m->releaseLightSampler(ctx, nullptr);  // nothing
    });
  for (auto& w : workers) w.join();
  EXPECT_EQ(wrongModel.load(), 0);
  for (int t = 0; t < threads; t++) {
    EXPECT_EQ(m->samplerPools->pools.getPool(t).getInUse(), 0) << t;
    // At most the 17 held at once were ever made.
    EXPECT_LE(m->samplerPools->pools.getPool(t).getSequence().getCount(), 17) << t;
  }
  // A thread outside the pools, or a model without them, gets none.
  KaloMaterialsTesting::TestContext outside(threads);
  EXPECT_EQ(m->newLightSampler(outside, nullptr), nullptr);
  setupSunSkyModel(m, p, 0);
  KaloMaterialsTesting::TestContext first(0);
  EXPECT_EQ(m->newLightSampler(first, nullptr), nullptr);
}

TEST(SunSamplerPools, EmissionDensitiesOnAndOffTheDisc) {
  SkyParams p;
  p.sunDir = Vector(0, 0, 1);
  p.sunPosition = Vector(0, 0, 100);
  p.photonRadius = 10.0f;
  auto m = skytest::modelFor(p);
  KaloMaterialsTesting::TestContext ctx;
  const float disc = 1.0f / (float(M_PI) * 100.0f);
  struct Case {
    Vector origin;
    std::uint32_t flags;
    float light, area;
  } const cases[] = {
      {{3, 4, 0}, 0, 1.0f, disc},
      {{30, 4, 0}, 0, 1.0f, disc},  // the emission query does not test the disc
      {{3, 4, 0}, KUtils::rayflags::kStartedOnLight, disc, 1e18f},
      {{30, 4, 0}, KUtils::rayflags::kStartedOnLight, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    for (int k = 0; k < 3; k++) ctx.rayOrigin[k] = c.origin[k];
    ctx.rayFlags = c.flags;
    float l = -1, a = -1;
    m->getEmitDensities(ctx, l, a);
    EXPECT_FLOAT_EQ(l, c.light) << c.origin.x << " " << c.flags;
    EXPECT_FLOAT_EQ(a, c.area);
  }
  SunLightSampler s;
  s.model = m.get();
  for (int k = 0; k < 3; k++) ctx.rayOrigin[k] = Vector(30, 4, 0)[k];
  ctx.rayFlags = 0;
  float l, a;
  s.getDensities(ctx, l, a);
  EXPECT_EQ(l, 1.0f);
  EXPECT_EQ(a, 1e18f);
  for (int k = 0; k < 3; k++) ctx.hitPoint[k] = Vector(3, 4, 50)[k];
  m->getEmitAreaDensity(ctx, a);
  EXPECT_FLOAT_EQ(a, disc);
}
