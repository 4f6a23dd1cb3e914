// kalo-test: threads HairRayServerThreads
// Strands traced through the core's on-demand ray server: expanded when a
// ray first reaches them, collapsed again to keep under a memory limit.
#include "kalo/rayserver.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <thread>

#include "hairfixture.h"
#include "khair/hairpools.h"

using namespace KUtils;
using namespace hairtest;

namespace {

constexpr int kKnots = 5;

// Random 5-knot strands in [-1, 1]^3, each one a top-level primitive.
struct HairScene {
  Source source;
  std::vector<std::unique_ptr<StrandKnots>> knots;
  std::vector<std::unique_ptr<StaticHairStrand>> strands;
  KaloRayServer server;
  HairScene(int n, unsigned seed) {
    source.knots = kKnots;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> uni(-1, 1);
    for (int s = 0; s < n; s++) {
      std::vector<Vector> p;
      Vector at(uni(rng), uni(rng), uni(rng));
      for (int k = 0; k < kKnots; k++) {
        p.push_back(at);
        at += Vector(uni(rng), uni(rng), uni(rng)) * 0.1f;
      }
      knots.emplace_back(new StrandKnots(p, std::vector<float>(kKnots, 0.01f)));
      strands.emplace_back(new StaticHairStrand);
      StaticHairStrand& st = *strands.back();
      st.id = s;
      st.init(&source, knots.back()->p.data(), knots.back()->a.data(), knots.back()->b.data(), 1, nullptr);
      server.addPrimitive(0, &st, nullptr, s);
    }
  }
  ~HairScene() { server.collapseAll(0); }
};

std::vector<RayRecord> rayGrid(int side) {
  std::vector<RayRecord> rays;
  for (int y = 0; y < side; y++)
    for (int x = 0; x < side; x++) {
      RayRecord r;
      r.origin[0] = -1.2 + 2.4 * (x + 0.5) / side;
      r.origin[1] = -1.2 + 2.4 * (y + 0.5) / side;
      r.origin[2] = -3;
      r.dir = Vector(0.05f, -0.03f, 1.0f);
      rays.push_back(r);
    }
  return rays;
}

struct Seen {
  bool hit;
  int strand;
  double dist;
  float u, v;
};

Seen trace(KaloRayServer& server, RayRecord ray, int thread) {
  const bool hit = server.intersect(ray, thread);
  return {hit, hit ? ray.strand : -1, hit ? ray.hitDist : 0.0, hit ? ray.u : 0.0f, hit ? ray.v : 0.0f};
}

}  // namespace

TEST(HairRayServerThreads, ExpandsAndCollapsesUnderTheMemoryLimit) {
  const int kStrands = 1500, kThreads = 8;
  const std::vector<RayRecord> rays = rayGrid(60);
  std::vector<Seen> want;
  {
    HairScene free(kStrands, 3);
    for (const RayRecord& r : rays) want.push_back(trace(free.server, r, 0));
    // Without a limit every strand reached stays expanded.
    EXPECT_EQ(free.server.bytesHeld(), free.server.numExpansions() * (kKnots - 1) * kSegmentLineElementBytes);
  }
  int hits = 0;
  for (const Seen& s : want) hits += s.hit;
  ASSERT_GT(hits, 300);

  const std::int64_t perStrand = (kKnots - 1) * kSegmentLineElementBytes;
  const std::int64_t limit = 30 * perStrand;
  HairScene capped(kStrands, 3);
  capped.server.setMemoryLimit(limit);
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back([&, t] {
      // Each thread its own order through the rays, twice over.
      for (int pass = 0; pass < 2; pass++)
        for (size_t i = 0; i < rays.size(); i++) {
          const size_t r = (i * 7 + size_t(t) * 131 + size_t(pass) * 17) % rays.size();
          const Seen got = trace(capped.server, rays[r], t);
          const Seen& w = want[r];
          if (got.hit != w.hit || got.strand != w.strand || got.dist != w.dist || got.u != w.u || got.v != w.v)
            wrong[size_t(t)]++;
        }
    });
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; t++) EXPECT_EQ(wrong[size_t(t)], 0) << t;
  // Over the limit only by what the threads had expanded at once, each
  // inside at most the strands along its one ray.
  EXPECT_LE(capped.server.peakBytes(), limit + 2 * std::int64_t(kThreads) * perStrand);
  EXPECT_LE(capped.server.bytesHeld(), limit + std::int64_t(kThreads) * perStrand);
  // Strands were collapsed and expanded again.
  EXPECT_GT(capped.server.numExpansions(), kStrands);
  capped.server.collapseAll(0);
  EXPECT_EQ(capped.server.bytesHeld(), 0);
  EXPECT_EQ(staticSegmentLinePool().getBlockCount(), 0);
}
