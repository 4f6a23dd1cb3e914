// kalo-test: threads ToonHitCacheThreads
// The toon's per-thread hit cache: a ray continued past a see-through hit
// takes its probes from that hit, so an object seen through glass keeps the
// line width it has in the open.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kalo/lights.h"
#include "krender/hostatmosphere.h"
#include "render_setup.h"
#include "scene_builder.h"
#include "test_materials.h"
#include "toon.h"

namespace {

using namespace KaloToonFx;
using KUtils::testing::RenderSetup;

// A white sphere seen head on with red lines, optionally behind a fully
// see-through black sheet halfway to the camera.
struct SphereBehindSheet {
  RenderSetup f{1};
  KUtils::testing::TestLambertMtl white, glass;
  KUtils::KaloPointLight light;
  SkeletonAtmospheric* toon = new SkeletonAtmospheric();
  KUtils::KaloHostAtmosphere atmosphere{toon};
  static constexpr int kSize = 64;

  explicit SphereBehindSheet(bool sheet) {
    white.color = KUtils::Color(1.0f);
    f.addSphere(0, 0, 0, 1.0, &white);
    if (sheet) {
      glass.color = KUtils::Color(0.0f);
      glass.transparency = KUtils::Color(1.0f);
      f.addMesh(KUtils::testing::makeQuad(KUtils::Vector(-3, -3, 3), KUtils::Vector(6, 0, 0), KUtils::Vector(0, 6, 0)),
                &glass);
    }
    light.position = KUtils::Vector(0, 0, 50);
    light.intensity = 2000.0f;
    f.scene.addLight(&light);
    f.core.getSettings().giOn = 0;
    f.scene.camera.setup(KUtils::Vector(0, 0, 5), KUtils::Vector(0, 0, -1), KUtils::Vector(0, 1, 0),
                         30.0f * 3.14159265f / 180.0f, kSize, kSize);
    toon->pblock->SetValue(linePixels, 0, 6.0f);
    toon->pblock->SetValue(color, 0, ::Color(1.0f, 0.0f, 0.0f));
  }
  ~SphereBehindSheet() { toon->DeleteMe(); }
  // The pixels the red line covers.
  int lineCount(bool cache) {
    toon->useHitCache(cache);
    const std::vector<float> img = f.renderWithAtmosphere(*toon, &atmosphere, kSize);
    EXPECT_FALSE(img.empty());
    int n = 0;
    for (size_t i = 0; i < img.size(); i += 4) n += img[i] - img[i + 1] > 0.5f;
    return n;
  }
};

TEST(ToonHitCache, SphereThroughASheetKeepsItsLineWidth) {
  const int open = SphereBehindSheet(false).lineCount(true);
  ASSERT_GT(open, 50);
  // Without a sheet no ray continues anything: the cache changes nothing.
  EXPECT_EQ(SphereBehindSheet(false).lineCount(false), open);
  const int through = SphereBehindSheet(true).lineCount(true);
  EXPECT_NEAR(through, open, open / 50) << "line through the sheet";
  // Probes taken from the continuation's own start (the sheet, with the
  // camera's differentials) draw a line about 60 % as wide.
  const int uncached = SphereBehindSheet(true).lineCount(false);
  EXPECT_LT(uncached, open * 8 / 10);
}

TEST(ToonHitCache, RecordsPerThreadAndDepth) {
  ToonHitCache c;
  EXPECT_FALSE(c.ready());
  EXPECT_EQ(c.find(0, 0), nullptr);
  c.ensure(2);
  ASSERT_TRUE(c.ready());
  ToonHitRecord r;
  r.key = 7;
  r.p[0] = 1.5f;
  c.store(1, 3, r);
  // The table grew past depths never written: those count as unwritten.
  EXPECT_EQ(c.find(1, 0), nullptr);
  EXPECT_EQ(c.find(1, 2), nullptr);
  ASSERT_NE(c.find(1, 3), nullptr);
  EXPECT_EQ(c.find(1, 3)->key, 7u);
  EXPECT_EQ(c.find(1, 3)->p[0], 1.5f);
  EXPECT_EQ(c.find(0, 3), nullptr) << "another thread's table";
  // Out of range threads and depths are neither read nor written.
  c.store(2, 0, r);
  c.store(-1, 0, r);
  c.store(0, -1, r);
  EXPECT_EQ(c.find(2, 0), nullptr);
  EXPECT_EQ(c.find(-1, 0), nullptr);
  EXPECT_EQ(c.find(0, -1), nullptr);
  // A second ensure keeps what is there; a reset drops it.
  c.ensure(5);
  EXPECT_EQ(c.threads(), 2);
  ASSERT_NE(c.find(1, 3), nullptr);
  c.reset();
  EXPECT_FALSE(c.ready());
  EXPECT_EQ(c.find(1, 3), nullptr);
}

TEST(ToonHitCacheThreads, EveryThreadKeepsItsOwnRecords) {
  constexpr int kThreads = 12;
  for (int round = 0; round < 20; round++) {
    ToonHitCache c;
    std::atomic<int> wrong{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; t++)
      pool.emplace_back([&, t] {
        // Every thread asks for the tables; only the first makes them.
        if (!c.ready()) c.ensure(kThreads);
        for (int i = 0; i < 2000; i++) {
          const int depth = i % 9;
          ToonHitRecord r;
          r.key = std::uint64_t(t) * 100000 + std::uint64_t(i) + 1;
          c.store(t, depth, r);
          const ToonHitRecord* got = c.find(t, depth);
          if (!got || got->key != r.key) wrong++;
        }
      });
    for (std::thread& th : pool) th.join();
    EXPECT_EQ(wrong.load(), 0) << "round " << round;
    EXPECT_EQ(c.threads(), kThreads);
  }
}

TEST(ToonHitCache, UpdateDropsTheCache) {
  SphereBehindSheet s(true);
  s.lineCount(true);
  EXPECT_TRUE(s.toon->hitCache().ready());
  Interval valid = FOREVER;
  s.toon->Update(0, valid);
  EXPECT_FALSE(s.toon->hitCache().ready());
}

}  // namespace
