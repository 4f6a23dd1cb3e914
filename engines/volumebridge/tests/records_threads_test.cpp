// kalo-test: threads BridgeThreads
// Render threads keeping their rays' records in one bridge at once: each
// thread touches only its own table, and a ray never finds another's.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "bridgefixture.h"
#include "kalo/context.h"
#include "kalo/lights.h"
#include "kalo/scene.h"
#include "render_setup.h"
#include "scene_builder.h"

namespace {

using BridgeTest::Bridge;
using BridgeTest::Context;
using V = KUtils::Vector;

// A context of render thread `thread` of the core.
struct ThreadContext : Context {
  ThreadContext(KUtils::KaloCore& core, int thread, std::uint64_t serial, int level) : Context(serial, level) {
    threadData = core.getThreadData(thread);
  }
};

TEST(BridgeThreads, RaysOfEightThreadsNeverFindAnotherRaysRecord) {
  constexpr int kThreads = 8, kRays = 100000;
  Bridge f(8, -0.2f, false, kThreads);
  KUtils::KaloCore core;
  core.setNumThreads(kThreads);
  std::atomic<int> wrong{0}, missing{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < kThreads; t++)
    pool.emplace_back([&, t]() {
      for (int i = 0; i < kRays; i++) {
        // Serials overlap between threads on purpose: the thread index
        // keeps them apart.
        const std::uint64_t serial = std::uint64_t(i) + 1;
        const int level = i % 4;
        ThreadContext c(core, t, serial, level);
        ASSERT_EQ(c.getThreadIndex(), t);
        RayData p;
        p.segment.t = double(t) * 1e6 + i;
        CKaloBridge::storeRayData(f.bridge.rayTables[(i / 4) % 64], c, p);
        RayData q;
        if (!CKaloBridge::loadRayData(f.bridge.rayTables[(i / 4) % 64], c, q))
          missing++;
        else if (q.segment.t != p.segment.t)
          wrong++;
        // The ray stored one level down earlier is another ray.
        if (level > 0) {
          ThreadContext other(core, t, serial, level - 1);
          if (CKaloBridge::loadRayData(f.bridge.rayTables[(i / 4) % 64], other, q)) wrong++;
        }
      }
    });
  for (auto& th : pool) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(missing.load(), 0);
  for (int t = 0; t < kThreads; t++) EXPECT_EQ(f.bridge.rayTables[0].tables[t]->count, 4) << t;
}

TEST(BridgeThreads, APictureOnManyThreadsIsTheOneOfOneThread) {
  // A grid seen at an angle, so that rays cross different steps: the
  // records of one thread's rays must never leak into another's. The lit
  // smoke before a wall sends shadow rays through the grid from its own
  // steps (while their ray's march goes on) and from the wall behind it.
  struct Case {
    const char* name;
    bool fire, lit;
  } const cases[] = {{"a fire", true, false}, {"a lit smoke casting shadows", false, true}};
  for (const Case& c : cases) {
    std::vector<float> pictures[2];
    const int threads[2] = {1, 8};
    for (int k = 0; k < 2; k++) {
      Bridge f(12, -0.15f, c.fire);
      f.bridge.meanSmokeColour = KUtils::Color(0.8f, 0.6f, 0.4f);
      KUtils::testing::RenderSetup s;
      s.core.getSettings().giOn = 0;
      s.core.setNumThreads(threads[k]);
      f.bridge.onRenderEvent(CKaloBridge::kRenderBegin, &s.core);
      f.bridge.onRenderEvent(CKaloBridge::kFrameBegin, &s.core);
      KUtils::KaloObjectDesc desc;
      desc.shadeable = &f.bridge;
      ASSERT_GE(s.scene.addPrimitive(&f.bridge, desc), 0);
      KUtils::testing::TestLambertMtl floor;
      KUtils::KaloPointLight light;
      if (c.lit) {
        ASSERT_GE(s.addMesh(KUtils::testing::makeQuad(V(-60, -60, 30), V(120, 0, 0), V(0, 120, 0)), &floor), 0);
        light.position = V(8, 4, -20);
        light.intensity = 3000.0f;
        s.scene.addLight(&light);
      }
      s.scene.setBackground(KUtils::Color(0.2f, 0.3f, 0.4f));
      s.scene.camera.setup(V(-10, -8, -14), V(16, 14, 20), V(0, 1, 0), 0.9f, 24, 24);
      pictures[k] = s.render(24, 24);
      ASSERT_EQ(pictures[k].size(), size_t(24 * 24 * 4)) << c.name;
      f.bridge.onRenderEvent(CKaloBridge::kRenderEnd, &s.core);
    }
    int grid = 0;
    for (size_t i = 0; i < pictures[0].size(); i++) {
      ASSERT_EQ(pictures[0][i], pictures[1][i]) << c.name << " " << i;
      ASSERT_GE(pictures[0][i], 0.0f) << c.name << " " << i;
      if (i % 4 == 0 && pictures[0][i] != 0.2f) grid++;
    }
    EXPECT_GT(grid, 50) << c.name << ": the grid is in the picture";
  }
}

}  // namespace

namespace {

TEST(BridgeThreads, EachThreadTakesBsdfsFromItsOwnPool) {
  constexpr int kThreads = 8;
  Bridge f(4, -0.2f, false, 1);
  KUtils::KaloCore core;
  core.setNumThreads(kThreads);
  {
    ThreadContext c(core, 3, 1, 0);
    EXPECT_EQ(f.bridge.newBSDF(c), nullptr) << "thread 3 has no pool before a render of 8 threads";
  }
  f.bridge.onRenderEvent(CKaloBridge::kRenderBegin, &core);
  std::atomic<int> wrong{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < kThreads; t++)
    pool.emplace_back([&, t]() {
      ThreadContext c(core, t, 1, 0);
      std::vector<KUtils::BSDFSampler*> held;
      for (int round = 0; round < 2000; round++) {
        for (int i = 0; i < 70; i++) held.push_back(f.bridge.newBSDF(c));
        for (KUtils::BSDFSampler* b : held) {
          if (!b || b->getBRDF(0) != static_cast<MyWhiteBRDF*>(static_cast<MyWhiteBRDF2*>(b))) wrong++;
          static_cast<MyWhiteBRDF2*>(b)->weight += 1.0f;  // a write another thread would race with
        }
        for (KUtils::BSDFSampler* b : held) f.bridge.deleteBSDF(c, b);
        held.clear();
      }
    });
  for (auto& th : pool) th.join();
  EXPECT_EQ(wrong.load(), 0);
  for (int t = 0; t < kThreads; t++) {
    EXPECT_EQ(f.bridge.brdfPools[size_t(t)].inUse, 0) << t;
    EXPECT_EQ(f.bridge.brdfPools[size_t(t)].blocks.size(), 2u) << t << ": freed BRDFs are taken again";
  }
  ThreadContext c(core, 0, 1, 0);
  KUtils::BSDFSampler* a = f.bridge.newBSDF(c);
  f.bridge.deleteBSDF(c, a);
  EXPECT_EQ(f.bridge.newBSDF(c), a);
  f.bridge.scatteringMode = 0;
  EXPECT_EQ(static_cast<MyWhiteBRDF2*>(f.bridge.newBSDF(c))->weight, 1.0f);
  f.bridge.scatteringMode = 2;
  EXPECT_EQ(static_cast<MyWhiteBRDF2*>(f.bridge.newBSDF(c))->weight, 0.0f);
  f.bridge.deleteBSDF(c, nullptr);
}

}  // namespace
