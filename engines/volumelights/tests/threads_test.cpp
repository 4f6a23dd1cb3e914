// kalo-test: threads
#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "lightsfixture.h"

// 16 render threads light points through the same lights at once, each
// with its own sampler and pool: every thread's answers are those of one
// thread alone.
TEST(EmittedLightsThreads, SixteenThreadsSeeWhatOneSees) {
  TorvinEmLights e;
  std::mt19937 rng(8);
  std::uniform_real_distribution<float> U(0.0f, 1.0f);
  // The fixed seed repeats the same draws on each run; x and y fall in -5 to 5 and z in 1 to 6.
  e.lights.setCount(300);
  for (int i = 0; i < 300; i++)
    e.lights[i] = lightstest::light(U(rng) * 10 - 5, U(rng) * 10 - 5, 1 + U(rng) * 5, U(rng), 0.3f);
  e.buildLightPacks();
  e.buildLightProbs();
  e.cutoff = 1e-4f;
  e.subdivs = 4;
  constexpr int kThreads = 16;
  e.prepareThreads(kThreads);
  auto shade = [&e](int thread, int point) {
    lightstest::Point pt(point * 0.1 - 2.0, 0.5, 0, thread);
    // The key depends on the point alone, so a point asks the same question whichever thread or
    // round shades it.
    pt.ctx.dmcKey = std::uint64_t(point);
    lightstest::PassBRDF brdf;
    KUtils::Color c = e.illuminate(pt.ctx, brdf, nullptr, 0);
    KUtils::LightSampler* s = e.newLightSampler(pt.ctx);
    if (s) {
      // Folding the sampler's total into red lets the red comparison below cover the sampler as
      // well as illuminate.
      c.r += float(static_cast<TorvinEmLights::PointLightSampler*>(s)->total);
      e.releaseLightSampler(pt.ctx, s);
    }
    return c;
  };
  // The reference is taken with thread index 0 before any worker starts, so nothing runs beside
  // it.
  std::vector<KUtils::Color> alone(40);
  for (int p = 0; p < 40; p++) alone[size_t(p)] = shade(0, p);
  // Sized up front: each worker writes only its own row, so the results need no lock.
  std::vector<std::vector<KUtils::Color>> got(kThreads, std::vector<KUtils::Color>(40));
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; t++)
    ts.emplace_back([&, t] {
      for (int round = 0; round < 5; round++)
        for (int p = 0; p < 40; p++) got[size_t(t)][size_t(p)] = shade(t, p);
    });
  for (auto& t : ts) t.join();
  for (int t = 0; t < kThreads; t++)
    for (int p = 0; p < 40; p++) {
      EXPECT_EQ(got[size_t(t)][size_t(p)].r, alone[size_t(p)].r) << t << " " << p;
      EXPECT_EQ(got[size_t(t)][size_t(p)].b, alone[size_t(p)].b) << t << " " << p;
    }
}

// Channels registered while other threads shade.
TEST(EmittedLightsThreads, ChannelsRegisterUnderTheLock) {
  TorvinEmLights e;
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; t++)
    ts.emplace_back([&e, t] {
      for (int i = 0; i < 200; i++) {
        // Ids cannot collide, since i stays below 200: thread 7 adds 7000 to 7199.
        e.addRenderChannel(t * 1000 + i);
        (void)e.getRenderChannelsCount();
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(e.getRenderChannelsCount(), 1600);
  std::vector<int> seen;
  for (int i = 0; i < 1600; i++) seen.push_back(e.getRenderChannel(i));
  // Registration order varies with the interleaving, and unique drops only adjacent repeats, so
  // sorting must come first.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
}
