// The ray walk through the gizmo box tree: the stretches it hands out one
// at a time are those of gathering every crossing and cutting them (the
// same cuts, gizmos and order), it stops walking as soon as the first can
// be handed out, each gizmo is asked once however many leaves hold it, and
// the surface points come from the thread's hit pool, all given back.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "foggizmos.h"
#include "fograywalker.h"
#include "fogsegments.h"
#include "gizmoboxtree.h"
#include "gizmohitpool.h"

using namespace KaloFog;

namespace {

using Gizmos = std::vector<std::unique_ptr<KEFGizmoInfoBase>>;

Matrix3 placed(const Point3& at, float turn) {
  Matrix3 toWorld;
  toWorld.SetRow(0, Point3(std::cos(turn), std::sin(turn), 0.0f));
  toWorld.SetRow(1, Point3(-std::sin(turn), std::cos(turn), 0.0f));
  toWorld.SetRow(2, Point3(0, 0, 1));
  toWorld.SetTrans(at);
  return toWorld.Inverse();
}

void addCube(KEFGizmoMesh& m, Point3 lo, Point3 hi, int& face) {
  const Point3 c[8] = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z},
                       {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
  const int q[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {0, 4, 7, 3}};
  for (const auto& s : q) {
    m.addFace(c[s[0]], c[s[1]], c[s[2]], face++);
    m.addFace(c[s[0]], c[s[2]], c[s[3]], face++);
  }
}

// Spheres, boxes, cylinders and two-cube meshes (each crossed up to four
// times) in a cube of half-size `spread`, turned about z.
Gizmos randomGizmos(int n, float spread, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> pos(-spread, spread), size(0.5f, 6.0f), turn(0.0f, 6.28f);
  Gizmos g;
  for (int i = 0; i < n; i++) {
    std::unique_ptr<KEFGizmoInfoBase> s;
    switch (i % 4) {
      case 0: {
        auto sp = std::make_unique<KEFGizmoSphere>();
        sp->radius = size(rng);
        s = std::move(sp);
        break;
      }
      case 1: {
        auto b = std::make_unique<KEFGizmoBox>();
        b->width = size(rng);
        b->length = size(rng);
        b->height = size(rng);
        s = std::move(b);
        break;
      }
      case 2: {
        auto c = std::make_unique<KEFGizmoCylinder>();
        c->radius = size(rng);
        c->height = size(rng);
        s = std::move(c);
        break;
      }
      default: {
        auto m = std::make_unique<KEFGizmoMesh>();
        int face = 0;
        const float a = size(rng);
        addCube(*m, Point3(-a, -1.0f, -1.0f), Point3(0.0f, 1.0f, 1.0f), face);
        addCube(*m, Point3(1.0f, -1.0f, -1.0f), Point3(1 + a, 1.0f, 1.0f), face);
        m->localBox = Box3(Point3(-a, -1.0f, -1.0f), Point3(1 + a, 1.0f, 1.0f));
        m->build();
        s = std::move(m);
      }
    }
    s->worldToGizmo = placed(Point3(pos(rng), pos(rng), pos(rng)), turn(rng));
    g.push_back(std::move(s));
  }
  return g;
}

void buildTree(const Gizmos& g, GizmoBoxTree& tree) {
  std::vector<GizmoBoxItem> items;
  for (size_t i = 0; i < g.size(); i++) {
    GizmoBoxItem it;
    it.index = int(i);
    ASSERT_TRUE(worldBoxOf(*g[i], it));
    items.push_back(it);
  }
  tree.build(items);
}

// Today's gather-and-cut: every crossing of every candidate, then cut.
std::vector<FogSegment> gatherAndCut(const Gizmos& g, const GizmoBoxTree* tree, const WorldPoint& a,
                                     const WorldPoint& b) {
  std::vector<int> candidates;
  if (tree && !tree->empty()) {
    tree->query(a, b, candidates);
  } else {
    for (size_t i = 0; i < g.size(); i++) candidates.push_back(int(i));
  }
  std::vector<FogCrossing> crossings;
  double d[128];
  for (int i : candidates) {
    const int n = intersectAt(*g[size_t(i)], 0.0, a, b, d, 128);
    for (int k = 0; k + 1 < n; k += 2) crossings.push_back({d[k], d[k + 1], i});
  }
  return splitCrossings(crossings);
}

std::vector<FogSegment> walked(FogSegmentPool& pool, const Gizmos& g, const GizmoBoxTree* tree, const WorldPoint& a,
                               const WorldPoint& b) {
  FogRayWalker walk(pool, g, tree, a, b, 0.0);
  std::vector<FogSegment> out;
  FogSegment s;
  // (Bounded: a walk that handed out stretches for ever fails the test.)
  while (out.size() < 100000 && walk.nextSegment(s)) out.push_back(s);
  EXPECT_LT(out.size(), 100000u) << "the walk does not end";
  return out;
}

WorldPoint along(const WorldPoint& a, const WorldPoint& b, double t) {
  const double d[3] = {b.x - a.x, b.y - a.y, b.z - a.z};
  const double l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  return WorldPoint{a.x + d[0] * t / l, a.y + d[1] * t / l, a.z + d[2] * t / l};
}

void expectSame(const std::vector<FogSegment>& got, const std::vector<FogSegment>& want, const WorldPoint& a,
                const WorldPoint& b) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t k = 0; k < want.size(); k++) {
    EXPECT_EQ(got[k].t0, want[k].t0) << k;
    EXPECT_EQ(got[k].t1, want[k].t1) << k;
    EXPECT_EQ(got[k].numGizmos, want[k].numGizmos) << k;
    EXPECT_EQ(got[k].firstGizmo, want[k].firstGizmo) << k;
    EXPECT_EQ(got[k].gizmos, want[k].gizmos) << k;
    // The surface points bounding it, where the ray meets them.
    const WorldPoint p = along(a, b, got[k].t0), q = along(a, b, got[k].t1);
    const double tol = 1e-5 * (1.0 + std::fabs(got[k].t1));
    EXPECT_NEAR(got[k].entry.x, p.x, tol) << k;
    EXPECT_NEAR(got[k].entry.z, p.z, tol) << k;
    EXPECT_NEAR(got[k].exit.y, q.y, tol) << k;
  }
}

}  // namespace

TEST(FogRayWalk, HandsOutTheStretchesGatherAndCutGives) {
  struct Scene {
    const char* what;
    int gizmos;
    float spread;
    unsigned seed;
    bool tree;
  } const scenes[] = {
      {"sparse, through the tree", 300, 50.0f, 5, true},
      {"dense overlaps, through the tree", 200, 6.0f, 6, true},
      {"a crowd, each overlapping all, through the tree", 96, 0.3f, 9, true},
      {"a few, every gizmo one leaf", 7, 4.0f, 7, false},
      {"many without a tree", 60, 8.0f, 8, false},
  };
  for (const Scene& sc : scenes) {
    SCOPED_TRACE(sc.what);
    const Gizmos g = randomGizmos(sc.gizmos, sc.spread, sc.seed);
    GizmoBoxTree tree;
    if (sc.tree) buildTree(g, tree);
    FogSegmentPool pool;
    std::mt19937 rng(sc.seed * 31u);
    std::uniform_real_distribution<double> pos(-1.2 * sc.spread, 1.2 * sc.spread);
    int stretches = 0;
    for (int i = 0; i < 1500; i++) {
      WorldPoint a{pos(rng), pos(rng), pos(rng)}, b{pos(rng), pos(rng), pos(rng)};
      // Some along an axis: parallel to the tree's planes, in one of them.
      if (i % 5 == 1) b.y = a.y, b.z = a.z;
      if (i % 5 == 2) a.x = b.x = 0.0;
      const std::vector<FogSegment> want = gatherAndCut(g, sc.tree ? &tree : nullptr, a, b);
      const std::vector<FogSegment> got = walked(pool, g, sc.tree ? &tree : nullptr, a, b);
      SCOPED_TRACE(::testing::Message() << "segment " << i);
      expectSame(got, want, a, b);
      stretches += int(want.size());
      ASSERT_EQ(pool.hits.inUse(), 0) << "every hit point went back";
      if (HasFatalFailure()) return;
    }
    EXPECT_GT(stretches, 500);
  }
}

TEST(FogRayWalk, TwoGizmosOverlappingAreCutIntoThreeStretches) {
  // Boxes over x in [1, 5] and [3, 8], and two over [2, 4]: a segment along
  // x from 0 meets [1, 2] (one), [2, 3] (three), [3, 4] (four), [4, 5]
  // (two), [5, 8] (one).
  Gizmos g;
  const float spans[4][2] = {{1, 5}, {3, 8}, {2, 4}, {2, 4}};
  for (const auto& s : spans) {
    auto b = std::make_unique<KEFGizmoBox>();
    b->width = s[1] - s[0];
    b->length = 2;
    b->height = 2;
    b->worldToGizmo.SetTrans(Point3(-0.5f * (s[0] + s[1]), 0.0f, 1.0f));
    g.push_back(std::move(b));
  }
  FogSegmentPool pool;
  const WorldPoint a{0, 0, 0}, b{10, 0, 0};
  const std::vector<FogSegment> got = walked(pool, g, nullptr, a, b);
  const struct {
    double t0, t1;
    std::vector<int> gizmos;
  } want[] = {{1, 2, {0}}, {2, 3, {0, 2, 3}}, {3, 4, {0, 1, 2, 3}}, {4, 5, {0, 1}}, {5, 8, {1}}};
  ASSERT_EQ(got.size(), std::size(want));
  for (size_t k = 0; k < got.size(); k++) {
    EXPECT_NEAR(got[k].t0, want[k].t0, 1e-6) << k;
    EXPECT_NEAR(got[k].t1, want[k].t1, 1e-6) << k;
    EXPECT_EQ(got[k].gizmos, want[k].gizmos) << k;
    EXPECT_EQ(got[k].numGizmos, int(want[k].gizmos.size())) << k;
    EXPECT_EQ(got[k].firstGizmo, want[k].gizmos[0]) << k;
  }
  // A segment that misses them all: nothing.
  EXPECT_TRUE(walked(pool, g, nullptr, WorldPoint{0, 5, 0}, WorldPoint{10, 5, 0}).empty());
}

TEST(FogRayWalk, StopsAtTheFirstStretchAndMeetsEachGizmoOnce) {
  // 200 spheres in a row along x, each straddling the tree's planes about
  // it: the first stretch needs only the gizmos near the start; the whole
  // walk asks every gizmo once.
  Gizmos g;
  for (int i = 0; i < 200; i++) {
    auto s = std::make_unique<KEFGizmoSphere>();
    s->radius = 1.2f;
    s->worldToGizmo.SetTrans(Point3(-2.0f * float(i), 0.0f, 0.0f));
    g.push_back(std::move(s));
  }
  GizmoBoxTree tree;
  buildTree(g, tree);
  ASSERT_GT(tree.depth(), 4);
  FogSegmentPool pool;
  const WorldPoint a{-5, 0.1, 0.05}, b{405, 0.1, 0.05};
  {
    FogRayWalker walk(pool, g, &tree, a, b, 0.0);
    FogSegment s;
    ASSERT_TRUE(walk.nextSegment(s));
    EXPECT_EQ(s.gizmos, std::vector<int>{0});
    EXPECT_LT(walk.gizmosMet(), 20) << "the walk stops near the start";
  }
  {
    FogRayWalker walk(pool, g, &tree, a, b, 0.0);
    FogSegment s;
    int n = 0;
    while (walk.nextSegment(s)) n++;
    EXPECT_EQ(walk.gizmosMet(), 200);
    EXPECT_EQ(n, 399);  // alone, both, alone, ... : each overlap a stretch of its own
  }
  // The marks went with the walk: the next ray meets them again.
  for (unsigned char v : pool.visited) ASSERT_EQ(v, 0);
  EXPECT_EQ(walked(pool, g, &tree, a, b).size(), 399u);
}

TEST(FogRayWalk, CrossingsPastTheActiveSlotsAreLeftOutNotOverrun) {
  // Concentric spheres around the segment's start: each one's crossing is
  // active at once. Up to the slots the walk is the gather's; past them
  // the outermost are left out and the walk still ends.
  for (int n : {FogRayWalker::kActiveSlots, FogRayWalker::kActiveSlots + 44}) {
    SCOPED_TRACE(n);
    Gizmos g;
    for (int i = 0; i < n; i++) {
      auto s = std::make_unique<KEFGizmoSphere>();
      s->radius = 1.0f + 0.01f * float(i);
      g.push_back(std::move(s));
    }
    FogSegmentPool pool;
    const WorldPoint a{0, 0, 0}, b{10, 0, 0};
    const std::vector<FogSegment> got = walked(pool, g, nullptr, a, b);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].t0, 0.0);
    EXPECT_EQ(got[0].numGizmos, std::min(n, int(FogRayWalker::kActiveSlots)));
    if (n <= FogRayWalker::kActiveSlots) expectSame(got, gatherAndCut(g, nullptr, a, b), a, b);
    for (size_t k = 1; k < got.size(); k++) EXPECT_EQ(got[k].t0, got[k - 1].t1) << k;
    EXPECT_EQ(pool.hits.inUse(), 0);
  }
}

TEST(GizmoHitPool, GivenRecordsAreTakenAgainBeforeTheStoreGrows) {
  GizmoHitPool pool;
  std::vector<GizmoHitPoint*> taken;
  for (int i = 0; i < 2500; i++) taken.push_back(pool.take());
  EXPECT_EQ(pool.inUse(), 2500);
  EXPECT_EQ(pool.made(), 2500);
  for (size_t i = 1; i < taken.size(); i++) ASSERT_NE(taken[i], taken[i - 1]);
  GizmoHitPoint* last = taken.back();
  for (GizmoHitPoint* p : taken) pool.give(p);
  EXPECT_EQ(pool.inUse(), 0);
  // The free list first, last given first taken; the store does not grow.
  EXPECT_EQ(pool.take(), last);
  for (int i = 0; i < 2499; i++) pool.take();
  EXPECT_EQ(pool.made(), 2500);
  EXPECT_EQ(pool.inUse(), 2500);
  pool.take();
  EXPECT_EQ(pool.made(), 2501);
}

TEST(FogRayWalk, RenderThreadsWalkWithTheirOwnPoolsAtOnce) {
  const Gizmos g = randomGizmos(120, 10.0f, 11);
  GizmoBoxTree tree;
  buildTree(g, tree);
  FogThreadPools pools;
  pools.ensure(8);
  // What one thread alone gets, ray by ray.
  std::vector<std::pair<WorldPoint, WorldPoint>> rays;
  std::mt19937 rng(12);
  std::uniform_real_distribution<double> pos(-12, 12);
  for (int i = 0; i < 400; i++) rays.push_back({{pos(rng), pos(rng), pos(rng)}, {pos(rng), pos(rng), pos(rng)}});
  std::vector<std::vector<FogSegment>> want;
  {
    FogSegmentPool alone;
    for (const auto& r : rays) want.push_back(walked(alone, g, &tree, r.first, r.second));
  }
  std::vector<int> wrong(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++)
    threads.emplace_back([&, t] {
      for (int pass = 0; pass < 3; pass++)
        for (size_t i = size_t(t); i < rays.size(); i += 3) {
          FogSegmentPool* p = pools.take(t);
          if (!p) {
            wrong[size_t(t)]++;
            continue;
          }
          const std::vector<FogSegment> got = walked(*p, g, &tree, rays[i].first, rays[i].second);
          FogThreadPools::give(p);
          bool same = got.size() == want[i].size();
          for (size_t k = 0; same && k < got.size(); k++)
            same = got[k].t0 == want[i][k].t0 && got[k].t1 == want[i][k].t1 && got[k].gizmos == want[i][k].gizmos;
          wrong[size_t(t)] += same ? 0 : 1;
        }
    });
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < 8; t++) {
    EXPECT_EQ(wrong[size_t(t)], 0) << t;
    EXPECT_EQ(pools.forThread(t)->hits.inUse(), 0) << t;
  }
}

TEST(FogRayWalk, ACrowdOfOverlappingGizmosBuildsASmallTree) {
  // Gizmos that all overlap one another cannot be told apart by any plane:
  // the tree stays a few nodes instead of copying the crowd into both sides
  // of every level down to the deepest.
  for (int n : {16, 64, 96, 2000}) {
    SCOPED_TRACE(n);
    const Gizmos g = randomGizmos(n, 0.2f, unsigned(n));
    GizmoBoxTree tree;
    buildTree(g, tree);
    EXPECT_LE(tree.references(), GizmoBoxTree::kMaxReferences * n);
    EXPECT_LE(tree.nodeCount(), 2 * GizmoBoxTree::kMaxReferences * n);
    // (Up to the walk's active slots: a meshes' two cubes cross twice.)
    if (n > 100) continue;
    FogSegmentPool pool;
    const WorldPoint a{-9, 0.1, 0.2}, b{9, -0.1, 0.3};
    expectSame(walked(pool, g, &tree, a, b), gatherAndCut(g, &tree, a, b), a, b);
  }
}
