// The particle container: the tree's shape at its edge cases, point and ray
// queries on boxes' faces and along axes, transforms of the sources,
// smoothing, the moving build's matching and fallbacks, the interval
// buffers' growth, and the fall back to the plain tree when the voxel cache
// cannot be built.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "metaballfixture.h"

namespace {

using namespace mbtest;
using KMetaball::MetaballRay;
using KMetaball::MovingContainer;
using KMetaball::RayIntervalList;
using KMetaball::StaticContainer;

std::vector<KMetaball::RayInterval> intervalsOf(KMetaball::MTInterface& c, const MetaballRay& ray, double time = 0.0,
                                                int voxel = 0) {
  RayIntervalList list;
  EXPECT_EQ(c.collectRayIntervals(ray, list, time, voxel, nullptr), 1);
  std::vector<KMetaball::RayInterval> out;
  for (KMetaball::RayInterval* e = list.first(); e; e = e->next) out.push_back(*e);
  return out;
}

// A container of the sample's particles, still or moving (the sample at
// both ends), built to the depth and leaf size.
std::unique_ptr<KMetaball::MTInterface> builtOver(Sample& s, bool moving, int maxDepth, int leafSize) {
  std::unique_ptr<KMetaball::MTInterface> c;
  if (moving)
    c = std::make_unique<MovingContainer>();
  else
    c = std::make_unique<StaticContainer>();
  c->build(&s.data, moving ? &s.data : nullptr, maxDepth, leafSize);
  return c;
}

// ps moved far: each by 80 steps of its velocity, and two of every three
// also by one or two fixed strides, so the moving boxes grow and overlap.
std::vector<Particle> movedFar(std::vector<Particle> moved) {
  for (size_t i = 0; i < moved.size(); i++)
    moved[i].p = moved[i].p + Vector(0.7f, -1.1f, 0.3f) * static_cast<float>(i % 3) + moved[i].v * 80.0f;
  return moved;
}

TEST(MetaballTree, OneParticleMakesABranchWithAnEmptyAndAOneItemLeaf) {
  MetaballSystemParams params = defaultParams();
  Sample s({{Vector(1, 2, 3), 0.5f}}, &params);
  StaticContainer c;
  c.build(&s.data, nullptr, 30, 30);
  const KMetaball::TreeShape shape = c.shape();
  EXPECT_EQ(shape.branches, 1);
  EXPECT_EQ(shape.leaves, 2);
  EXPECT_EQ(shape.emptyLeaves, 1);
  EXPECT_EQ(shape.itemsInLeaves, 1);
  EXPECT_EQ(fieldAt(c, Vector(1, 2, 3), 0), 1.0f);
  const double o[3] = {-10, 2, 3};
  const float d[3] = {1, 0, 0};
  const auto iv = intervalsOf(c, MetaballRay(o, d, 0, 1e18));
  ASSERT_EQ(iv.size(), 1u);
  EXPECT_FLOAT_EQ(iv[0].tNear, 10.5f);
  EXPECT_FLOAT_EQ(iv[0].tFar, 11.5f);
  EXPECT_EQ(iv[0].kind, KMetaball::leafInterval);
  const KUtils::Box b = c.getBounds();
  EXPECT_EQ(b.pmin.x, 0.5f);
  EXPECT_EQ(b.pmax.z, 3.5f);
  EXPECT_EQ(c.intersectsAny(MetaballRay(o, d, 0, 1e18), 0.0), 1);
}

TEST(MetaballTree, ParticlesAtOnePositionSplitInHalvesIntoLeavesAtOnce) {
  MetaballSystemParams params = defaultParams();
  std::vector<Particle> ps(100, Particle{Vector(4, 4, 4), 1.0f});
  Sample s(ps, &params);
  StaticContainer c;
  c.build(&s.data, nullptr, 30, 30);
  const KMetaball::TreeShape shape = c.shape();
  EXPECT_EQ(shape.branches, 1);
  EXPECT_EQ(shape.leaves, 2);
  EXPECT_EQ(shape.emptyLeaves, 0);
  EXPECT_EQ(shape.maxDepth, 2);
  EXPECT_FLOAT_EQ(fieldAt(c, Vector(4, 4, 4), 0), 100.0f);
}

TEST(MetaballTree, BuildKeepsEveryParticleInOneLeafAndRespectsDepthAndLeafSize) {
  MetaballSystemParams params = defaultParams();
  for (int n : {2, 29, 30, 31, 1000, 20000}) {
    Sample s(randomParticles(n, 11u + static_cast<unsigned>(n), 50.0f, 0.5f, 3.0f), &params);
    for (int depth : {1, 3, 30}) {
      StaticContainer c;
      c.build(&s.data, nullptr, depth, 30);
      const KMetaball::TreeShape shape = c.shape();
      EXPECT_EQ(shape.itemsInLeaves, n);
      EXPECT_LE(shape.maxDepth, depth + 1);
      // Every particle's field reaches its own centre.
      for (int i = 0; i < n; i += n / 7 + 1) {
        CountingVisitor v(c.getPositions(0)[i]);
        c.evalField(v, 0.0);
        EXPECT_NE(std::find(v.seen.begin(), v.seen.end(), i), v.seen.end()) << n << " " << depth << " " << i;
      }
      EXPECT_GT(c.getTreeBytes(), 0);
      EXPECT_GE(c.getMemUsage(), c.getTreeBytes() + static_cast<std::int64_t>(n) * (12 * 2 + 4));
    }
  }
}

TEST(MetaballTree, RaysParallelToAnAxisGetClampedReciprocalsAndStillHit) {
  const float d[3] = {1.0f, 0.0f, -0.0f};
  const double o[3] = {-5.0, 0.5, 0.5};
  MetaballRay ray(o, d, 0.0, 1e18);
  EXPECT_EQ(ray.rcp[0], 1.0f);
  EXPECT_EQ(ray.rcp[1], 1e18f);
  EXPECT_EQ(ray.rcp[2], -1e18f);
  EXPECT_EQ(ray.sign[1], 0);
  EXPECT_EQ(ray.sign[2], 1);
  const float in0[3] = {0, 0, 0}, in1[3] = {1, 1, 1};
  double tn, tf;
  ASSERT_TRUE(KMetaball::slabTest(ray, in0, in1, tn, tf));
  EXPECT_EQ(tn, 5.0);
  EXPECT_EQ(tf, 6.0);
  // Beside the box in y or z: a miss, however close.
  const float up0[3] = {0, 0.5001f, 0}, up1[3] = {1, 2, 1};
  EXPECT_FALSE(KMetaball::slabTest(ray, up0, up1, tn, tf));
  const float below0[3] = {0, 0, 0.5001f}, below1[3] = {1, 1, 2};
  EXPECT_FALSE(KMetaball::slabTest(ray, below0, below1, tn, tf));
  // Lying in the box's face counts as inside it.
  const float face0[3] = {0, 0.5f, 0}, face1[3] = {1, 1, 1};
  EXPECT_TRUE(KMetaball::slabTest(ray, face0, face1, tn, tf));
  // Through the container: a particle row along x.
  MetaballSystemParams params = defaultParams();
  std::vector<Particle> ps;
  for (int i = 0; i < 200; i++) ps.push_back({Vector(static_cast<float>(i), 0.5f, 0.5f), 0.75f});
  Sample s(ps, &params);
  StaticContainer c;
  c.build(&s.data, nullptr, 30, 30);
  const auto iv = intervalsOf(c, ray);
  ASSERT_FALSE(iv.empty());
  EXPECT_FLOAT_EQ(iv.front().tNear, 5.0f - 0.75f);
  EXPECT_FLOAT_EQ(iv.back().tFar, 5.0f + 199.75f);
  for (size_t i = 1; i < iv.size(); i++) EXPECT_LE(iv[i - 1].tNear, iv[i].tNear);
  const double off[3] = {-5.0, 2.0, 0.5};
  EXPECT_TRUE(intervalsOf(c, MetaballRay(off, d, 0.0, 1e18)).empty());
  EXPECT_EQ(c.intersectsAny(MetaballRay(off, d, 0.0, 1e18), 0.0), 0);
}

TEST(MetaballTree, SlabTestHasARelativeToleranceOfTwoToTheMinusTwenty) {
  // A ray grazing the box's edge at t = 1: tFar falls below tNear by eps.
  const float b0[3] = {0, 0, 0}, b1[3] = {1, 1, 1};
  const float d[3] = {1, 1, 0};
  struct Case {
    double eps;
    bool hit;
  };
  for (const Case& k :
       {Case{0.0, true}, Case{-1e-3, true}, Case{5e-7, true}, Case{9e-7, true}, Case{1e-6, false}, Case{2e-6, false}}) {
    const double o[3] = {-1.0, k.eps, 0.5};
    MetaballRay ray(o, d, 0.0, 1e18);
    double tn, tf;
    EXPECT_EQ(KMetaball::slabTest(ray, b0, b1, tn, tf), k.hit) << k.eps;
  }
}

TEST(MetaballTree, APointOnABoxFaceIsInsideAndNaNIsOutside) {
  MetaballSystemParams params = defaultParams();
  Sample s({{Vector(0, 0, 0), 1.0f}}, &params);
  StaticContainer c;
  c.build(&s.data, nullptr, 30, 30);
  struct Case {
    Vector p;
    int calls;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const Case& k : {Case{Vector(1, 0, 0), 1}, Case{Vector(-1, -1, -1), 1}, Case{Vector(1, 1, 1), 1},
                        Case{Vector(1.0001f, 0, 0), 0}, Case{Vector(nan, 0, 0), 0}, Case{Vector(0, 0, nan), 0}}) {
    CountingVisitor v(k.p);
    c.evalField(v, 0.0);
    // The one-item leaf; the empty one never contains a point.
    EXPECT_EQ(v.calls, k.calls) << k.p.x << " " << k.p.y << " " << k.p.z;
  }
  // On the rim the particle is reached but adds nothing.
  EXPECT_EQ(fieldAt(c, Vector(1, 0, 0), 0), 0.0f);
}

TEST(MetaballTree, SourcesTransformTheirOwnParticlesAtTheSampleTime) {
  MetaballSystemParams params = defaultParams();
  Sample s({{Vector(1, 0, 0), 1.0f, Color(1, 0, 0), Vector(1, 0, 0)},
            {Vector(1, 0, 0), 1.0f, Color(0, 1, 0), Vector(1, 0, 0)}},
           &params, false, true, 2);
  // Source 1: rotated 90 degrees about z and moved by (0, 0, 10) at t = 0,
  // by (0, 0, 20) at t = 2; the sample is at t = 0.5.
  MetaballSource& src = s.sources[1];
  src.transforms.setCount(0);
  src.times.setCount(0);
  const KUtils::Matrix rot(Vector(0, 1, 0), Vector(-1, 0, 0), Vector(0, 0, 1));
  src.transforms.append(KUtils::PreciseTransform(rot, 0, 0, 10));
  src.transforms.append(KUtils::PreciseTransform(rot, 0, 0, 20));
  src.times.append(0.0);
  src.times.append(2.0);
  s.data.time = 0.5;
  StaticContainer c;
  c.build(&s.data, nullptr, 30, 30);
  ASSERT_EQ(c.getCount(), 2);
  const Vector* p = c.getPositions(0);
  EXPECT_EQ(p[0].x, 1.0f);
  EXPECT_EQ(p[0].z, 0.0f);
  EXPECT_NEAR(p[1].x, 0.0f, 1e-6f);
  EXPECT_NEAR(p[1].y, 1.0f, 1e-6f);
  EXPECT_FLOAT_EQ(p[1].z, 12.5f);
  // Velocities turn with the matrix and take no offset.
  const Vector* v = c.getVelocities(0);
  ASSERT_NE(v, nullptr);
  EXPECT_NEAR(v[1].y, 1.0f, 1e-6f);
  EXPECT_EQ(v[1].z, 0.0f);
  EXPECT_EQ(c.getColors(0)[1].g, 1.0f);
  EXPECT_EQ(c.getPositions(1), nullptr);
  EXPECT_EQ(c.getRadii(2), nullptr);
  // Key lookup: before, between and after the keys.
  EXPECT_EQ(src.transformAt(-1.0).offs[2], 10.0);
  EXPECT_EQ(src.transformAt(1.0).offs[2], 15.0);
  EXPECT_EQ(src.transformAt(3.0).offs[2], 20.0);
  MetaballSource none;
  EXPECT_EQ(none.transformAt(1.0).m.f[0].x, 1.0f);
  // A sample without velocities gives a container without them.
  Sample noVel({{Vector(0, 0, 0), 1.0f}}, &params, false, false);
  StaticContainer c2;
  c2.build(&noVel.data, nullptr, 30, 30);
  EXPECT_EQ(c2.getVelocities(0), nullptr);
}

TEST(MetaballTree, ASourceWithoutParticlesPassesItsTransformToNoOne) {
  MetaballSystemParams params = defaultParams();
  std::vector<Particle> ps(3, Particle{Vector(0, 0, 0), 1.0f, Color(1, 1, 1), Vector(0, 0, 0), 0});
  for (int i = 0; i < 3; i++) ps[static_cast<size_t>(i)].id = i;
  for (bool moving : {false, true}) {
    Sample s(ps, &params, true, true, 3);
    // Counts 2, 0, 1 with offsets 10, 20, 30 along x.
    s.data.sourceCounts.setCount(0);
    for (int c : {2, 0, 1}) s.data.sourceCounts.append(c);
    for (int k = 0; k < 3; k++) {
      s.sources[k].transforms.setCount(0);
      s.sources[k].transforms.append(KUtils::PreciseTransform(KUtils::Matrix::identity(), 10.0 * (k + 1), 0, 0));
    }
    const std::unique_ptr<KMetaball::MTInterface> c = builtOver(s, moving, 30, 30);
    ASSERT_EQ(c->getCount(), 3) << moving;
    EXPECT_EQ(c->getPositions(0)[0].x, 10.0f);
    EXPECT_EQ(c->getPositions(0)[1].x, 10.0f);
    EXPECT_EQ(c->getPositions(0)[2].x, 30.0f);
    if (moving) {
      for (int i = 0; i < 3; i++) EXPECT_EQ(c->getPositions(1)[i].x, 0.0f) << i;
    }
  }
}

TEST(MetaballTree, SmoothingWidensRadiiAndDividesTheThreshold) {
  struct Case {
    float expansion;
    float expectedOver;
  };
  for (const Case& k : {Case{2.0f, 0.25f}, Case{0.0001f, 500.0f}, Case{0.0f, 500.0f}}) {
    MetaballSystemParams params = defaultParams(0, 0.5f);
    params.smoothing = 1;
    params.smoothRadius = 0.5f;
    params.smoothExpansion = k.expansion;
    Sample s({{Vector(0, 0, 0), 2.0f}, {Vector(5, 0, 0), -1.0f}}, &params);
    StaticContainer c;
    c.build(&s.data, nullptr, 30, 30);
    EXPECT_FLOAT_EQ(params.thresholdOverExpansion, k.expectedOver);
    EXPECT_EQ(c.getRadii(0)[0], 3.0f);
    EXPECT_EQ(c.getRadii(0)[1], -1.5f);
    EXPECT_EQ(params.effectiveThreshold(), params.thresholdOverExpansion);
  }
}

TEST(MetaballTree, EmptySamplesGiveAnEmptyContainer) {
  MetaballSystemParams params = defaultParams();
  Sample none(std::vector<Particle>{}, &params);
  Sample one({{Vector(0, 0, 0), 1.0f}}, &params, true, false);
  StaticContainer c;
  c.build(&none.data, nullptr, 30, 30);
  EXPECT_EQ(c.getCount(), 0);
  EXPECT_EQ(c.getRoot(), nullptr);
  EXPECT_TRUE(c.getBounds().isEmpty());
  EXPECT_EQ(c.getBounds().pmin.x, 1e20f);
  const double o[3] = {0, 0, 0};
  const float d[3] = {1, 0, 0};
  EXPECT_TRUE(intervalsOf(c, MetaballRay(o, d, 0, 1e18)).empty());
  EXPECT_EQ(fieldAt(c, Vector(0, 0, 0), 0), 0.0f);
  c.build(nullptr, nullptr, 30, 30);
  EXPECT_EQ(c.getCount(), 0);
  MovingContainer m;
  // No end sample; ids on, an empty end; ids off, no velocities.
  m.build(&one.data, nullptr, 30, 30);
  EXPECT_EQ(m.getCount(), 0);
  Sample emptyEnd(std::vector<Particle>{}, &params, true);
  m.build(&one.data, &emptyEnd.data, 30, 30);
  EXPECT_EQ(m.getCount(), 0);
  Sample noIds({{Vector(0, 0, 0), 1.0f}}, &params, false, false);
  m.build(&noIds.data, &noIds.data, 30, 30);
  EXPECT_EQ(m.getCount(), 0);
  EXPECT_TRUE(m.getBounds().isEmpty());
}

TEST(MetaballTree, MovingBuildMatchesIdsAndRendersOnlyMatchedParticles) {
  MetaballSystemParams params = defaultParams();
  std::vector<Particle> start, end;
  for (int id : {1, 2, 3, 5, 8}) start.push_back({Vector(10.0f * id, 0, 0), 1.0f, Color(0, 0, 0), Vector(0, 0, 0), id});
  for (int id : {1, 3, 4, 5, 6}) end.push_back({Vector(10.0f * id, 2, 0), 2.0f, Color(1, 1, 1), Vector(1, 0, 0), id});
  Sample a(start, &params, true, true);
  Sample b(end, &params, true, true);
  MovingContainer c;
  c.build(&a.data, &b.data, 30, 30);
  ASSERT_EQ(c.getCount(), 3);  // 1, 3, 5
  const int* ids = a.data.ids.get();
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[1], -1);
  EXPECT_EQ(ids[2], 3);
  EXPECT_EQ(ids[3], 5);
  // 8: the end walk ran out; dropped, its id left as it was.
  EXPECT_EQ(ids[4], 8);
  const Vector* p = c.getPositions(0);
  const Vector* dp = c.getPositions(1);
  EXPECT_EQ(p[1].x, 30.0f);
  EXPECT_EQ(dp[1].y, 2.0f);
  EXPECT_EQ(c.getRadii(1)[1], 1.0f);
  EXPECT_EQ(c.getColors(1)[1].r, 1.0f);
  EXPECT_EQ(c.getVelocities(1)[1].x, 1.0f);
  // At time 0.5 particle 3 sits at (30, 1, 0) with radius 1.5.
  EXPECT_EQ(fieldAt(c, Vector(30, 1, 0), 0, 0.5), 1.0f);
  EXPECT_EQ(fieldAt(c, Vector(20, 0, 0), 0, 0.0), 0.0f);  // unmatched 2
  EXPECT_EQ(fieldAt(c, Vector(80, 0, 0), 0, 0.0), 0.0f);  // dropped 8
  // Bounds sweep the start and end boxes.
  const KUtils::Box bb = c.getBounds();
  EXPECT_EQ(bb.pmin.y, -1.0f);
  EXPECT_EQ(bb.pmax.y, 4.0f);
  // Intervals at the segment's end follow the particles.
  const double o[3] = {30, 20, 0};
  const float d[3] = {0, -1, 0};
  const auto late = intervalsOf(c, MetaballRay(o, d, 0, 1e18), 1.0);
  ASSERT_FALSE(late.empty());
  EXPECT_LE(late.front().tNear, 16.0f);
}

TEST(MetaballTree, MovingBuildWithFewerEndVelocitiesFallsBackInsteadOfReadingPastThem) {
  MetaballSystemParams params = defaultParams();
  std::vector<Particle> start, end;
  for (int id = 0; id < 4; id++) {
    start.push_back({Vector(10.0f * id, 0, 0), 1.0f, Color(0, 0, 0), Vector(1, 0, 0), id});
    end.push_back({Vector(10.0f * id, 0, 0), 1.0f, Color(0, 0, 0), Vector(3, 0, 0), id});
  }
  Sample a(start, &params, true, true);
  Sample b(end, &params, true, true);
  // The end sample keeps one velocity for its four particles.
  b.data.velocities.create(1)[0] = Vector(3, 0, 0);
  MovingContainer c;
  c.build(&a.data, &b.data, 30, 30);
  ASSERT_EQ(c.getCount(), 4);
  const Vector* dv = c.getVelocities(1);
  ASSERT_NE(dv, nullptr);
  EXPECT_EQ(dv[0].x, 2.0f);
  for (int i = 1; i < 4; i++) EXPECT_EQ(dv[i].x, 0.0f) << i;
}

TEST(MetaballTree, MovingBuildWithoutIdsMovesByTheStartVelocity) {
  MetaballSystemParams params = defaultParams();
  Sample a({{Vector(0, 0, 0), 1.0f, Color(1, 0, 0), Vector(0, 5, 0)}}, &params, false, true);
  Sample b({{Vector(100, 0, 0), 1.0f}, {Vector(200, 0, 0), 1.0f}}, &params, false, true);
  MovingContainer c;
  c.build(&a.data, &b.data, 30, 30);
  ASSERT_EQ(c.getCount(), 1);
  EXPECT_EQ(c.getPositions(1)[0].y, 5.0f);
  EXPECT_EQ(c.getRadii(1)[0], 0.0f);
  EXPECT_EQ(fieldAt(c, Vector(0, 5, 0), 0, 1.0), 1.0f);
  EXPECT_EQ(fieldAt(c, Vector(0, 5, 0), 0, 0.0), 0.0f);
}

TEST(MetaballTree, IntervalBuffersGrowByDoublingAndReportWhenTheyCannot) {
  KMetaball::RayIntervalSlot slot;
  {
    RayIntervalList list(&slot);
    for (int i = 0; i < 1000; i++) ASSERT_TRUE(list.append(static_cast<float>(1000 - i), 2000.0f, nullptr, 0));
    EXPECT_EQ(slot.capacity, 1024);
    list.sort();
    list.link();
    int n = 0;
    float last = -1.0f;
    for (KMetaball::RayInterval* e = list.first(); e; e = e->next, n++) {
      EXPECT_GT(e->tNear, last);
      last = e->tNear;
    }
    EXPECT_EQ(n, 1000);
    EXPECT_FALSE(list.failed());
  }
  // The grown buffer stays with its slot for the next ray.
  EXPECT_EQ(slot.capacity, 1024);
  {
    RayIntervalList list(&slot);
    list.setCapacityLimit(1024);
    for (int i = 0; i < 1024; i++) ASSERT_TRUE(list.append(1.0f, 2.0f, nullptr, 0));
    EXPECT_FALSE(list.append(1.0f, 2.0f, nullptr, 0));
    EXPECT_TRUE(list.failed());
    EXPECT_EQ(list.count(), 1024);
  }
  delete[] slot.entries;
  // A query whose intervals do not fit says so.
  MetaballSystemParams params = defaultParams();
  std::vector<Particle> ps;
  for (int i = 0; i < 3000; i++) ps.push_back({Vector(static_cast<float>(i), 0, 0), 0.6f});
  Sample s(ps, &params);
  StaticContainer c;
  c.build(&s.data, nullptr, 30, 2);
  const double o[3] = {-5, 0, 0};
  const float d[3] = {1, 0, 0};
  KMetaball::RayIntervalSlot small;
  RayIntervalList limited(&small);
  limited.setCapacityLimit(64);
  EXPECT_EQ(c.collectRayIntervals(MetaballRay(o, d, 0, 1e18), limited, 0.0, 0, nullptr), 0);
  EXPECT_TRUE(limited.failed());
  delete[] small.entries;
}

TEST(MetaballTree, AVoxelCacheThatCannotBeBuiltIsLoggedAndTheTreeServes) {
  LoggingCore lc;
  RefusingManager refusing;
  MetaballSystemParams params = defaultParams();
  params.useCache = 1;
  params.core = &lc.core;
  params.threadManager = &refusing;
  params.numThreads = 4;
  Sample s({{Vector(0, 0, 0), 1.0f}, {Vector(0.5f, 0, 0), 1.0f}}, &params);
  KMetaball::MetaballBase base(false);
  ASSERT_EQ(base.init(&s.data, nullptr), 1);
  EXPECT_EQ(lc.sink.count(9998, "Internal error on building Metaball voxel tree"), 1);
  EXPECT_EQ(base.getParams().useCache, 0);
  EXPECT_FALSE(base.getContainer()->getVoxelCache().isBuilt());
  // The next query takes the plain tree path: leaf intervals only.
  const double o[3] = {-5, 0, 0};
  const float d[3] = {1, 0, 0};
  RayIntervalList list;
  ASSERT_EQ(base.getContainer()->collectRayIntervals(MetaballRay(o, d, 0, 1e18), list, 0.0, 1, nullptr), 1);
  ASSERT_NE(list.first(), nullptr);
  for (KMetaball::RayInterval* e = list.first(); e; e = e->next) EXPECT_EQ(e->kind, KMetaball::leafInterval);
  KMetaball::SurfaceHit hit;
  // The refusing pool has no thread index: the ray uses a buffer of its own.
  EXPECT_EQ(base.traceRay(nullptr, o, d, 0, 1e18, 0, hit), 1);
  EXPECT_EQ(lc.sink.count(9998, "KaloMetaball: no ray interval buffer for this render thread"), 1);
  EXPECT_EQ(base.traceRay(nullptr, o, d, 0, 1e18, 0, hit), 1);
  EXPECT_EQ(lc.sink.count(9998, "KaloMetaball: no ray interval buffer for this render thread"), 1);
}

TEST(MetaballTree, SampleCopiesShareOnlyTheArraysAsked) {
  MetaballSystemParams params = defaultParams();
  Sample s({{Vector(1, 2, 3), 1.0f, Color(1, 0, 0), Vector(0, 1, 0), 7}}, &params, true, true);
  s.data.time = 2.5;
  KMetaball::MetaballData out;
  KMetaball::copySampleData(s.data, out, KMetaball::samplePositions | KMetaball::sampleIds);
  EXPECT_EQ(out.time, 2.5);
  EXPECT_EQ(out.params, &params);
  EXPECT_EQ(out.sources, &s.sources);
  EXPECT_EQ(out.sourceCounts.count(), 1);
  EXPECT_EQ(out.positions.get(), s.data.positions.get());
  EXPECT_EQ(out.ids.get(), s.data.ids.get());
  EXPECT_EQ(out.radii.count(), 0);
  EXPECT_EQ(out.velocities.count(), 0);
  EXPECT_EQ(out.colors.count(), 0);
  KMetaball::copySampleData(s.data, out,
                            KMetaball::sampleRadii | KMetaball::sampleVelocities | KMetaball::sampleColors);
  EXPECT_EQ(out.positions.count(), 0);
  EXPECT_EQ(out.radii.get(), s.data.radii.get());
  EXPECT_EQ(out.velocities.get(), s.data.velocities.get());
  EXPECT_EQ(out.colors.get(), s.data.colors.get());
}

// The container's point query sums the leaves that hold the point in the
// tree's own order, as its nodes' queries do, to the bit: values and
// gradients, still and moving, among particles so crowded that a point
// lies in many leaves and the order of their sums shows in the last bits.
TEST(MetaballTree, PointQueriesSumTheLeavesInTheNodesOrderToTheBit) {
  MetaballSystemParams params = defaultParams(1);
  const std::vector<Particle> ps = randomParticles(3000, 21, 3.0f, 0.3f, 2.5f);
  std::vector<Particle> moved = ps;
  for (Particle& q : moved) q.p = q.p + Vector(0.4f, -0.3f, 0.2f) + q.v * 50.0f;
  Sample s(ps, &params, true), e(moved, &params, true);
  StaticContainer still;
  still.build(&s.data, nullptr, 30, 8);
  MovingContainer moving;
  moving.build(&s.data, &e.data, 30, 8);
  auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-4.0f, 4.0f);
  int differing = 0;
  for (int i = 0; i < 400; i++) {
    const Vector p(u(rng), u(rng), u(rng));
    for (KMetaball::MTInterface* c :
         {static_cast<KMetaball::MTInterface*>(&still), static_cast<KMetaball::MTInterface*>(&moving)}) {
      const double time = c->isMoving() ? 0.37 : 0.0;
      KMetaball::FieldValueMoving vm(c->getPositions(0), c->getPositions(1), c->getRadii(0), c->getRadii(1), p, 1);
      KMetaball::FieldValue vs(c->getPositions(0), c->getRadii(0), p, 1);
      KMetaball::FieldBase& v = c->isMoving() ? static_cast<KMetaball::FieldBase&>(vm) : vs;
      c->evalField(v, time);
      const float walked = v.value;
      v.reset(p);
      c->getRoot()->evalField(v, time);
      EXPECT_EQ(bits(walked), bits(v.value)) << i;
      KMetaball::FieldNormalMoving nm(c->getPositions(0), c->getPositions(1), c->getRadii(0), c->getRadii(1), p, 1,
                                      1.0f);
      KMetaball::FieldNormal ns(c->getPositions(0), c->getRadii(0), p, 1);
      c->evalField(c->isMoving() ? static_cast<KMetaball::FieldBase&>(nm) : ns, time);
      const Vector g = c->isMoving() ? nm.gradient : ns.gradient;
      KMetaball::FieldNormalMoving nm2(c->getPositions(0), c->getPositions(1), c->getRadii(0), c->getRadii(1), p, 1,
                                       1.0f);
      KMetaball::FieldNormal ns2(c->getPositions(0), c->getRadii(0), p, 1);
      c->getRoot()->evalField(c->isMoving() ? static_cast<KMetaball::FieldBase&>(nm2) : ns2, time);
      const Vector h = c->isMoving() ? nm2.gradient : ns2.gradient;
      EXPECT_EQ(bits(g.x), bits(h.x)) << i;
      EXPECT_EQ(bits(g.y), bits(h.y)) << i;
      EXPECT_EQ(bits(g.z), bits(h.z)) << i;
      // Whether the order shows: the same leaves summed the other way round.
      struct Reversed : KMetaball::FieldBase {
        KMetaball::FieldBase& inner;
        std::vector<std::vector<int>> leaves;
        Reversed(KMetaball::FieldBase& f) : KMetaball::FieldBase(f.type, f.point), inner(f) {}
        void accumulate(const int* items, int count, double) override { leaves.emplace_back(items, items + count); }
      } rev(v);
      c->evalField(rev, time);
      v.reset(p);
      for (auto it = rev.leaves.rbegin(); it != rev.leaves.rend(); ++it)
        v.accumulate(it->data(), static_cast<int>(it->size()), time);
      differing += bits(v.value) != bits(walked);
    }
  }
  EXPECT_GT(differing, 20);
}

// A tree deeper than the walks' own stack (particles on the diagonal at powers of
// two, each split leaving one of them on its own) is queried through its nodes: the
// point queries and the ray's leaves are the tree's all the same.
TEST(MetaballTree, ATreeDeeperThanTheWalksStackIsQueriedThroughItsNodes) {
  MetaballSystemParams params = defaultParams();
  std::vector<Particle> ps;
  for (int k = 0; k < 125; k++)
    ps.push_back(Particle{Vector(std::ldexp(1.0f, k), std::ldexp(1.0f, k), std::ldexp(1.0f, k)), 0.25f});
  Sample s(ps, &params);
  for (int moving = 0; moving < 2; moving++) {
    const std::unique_ptr<KMetaball::MTInterface> c = builtOver(s, moving, 200, 2);
    if (!moving) {
      ASSERT_GT(static_cast<StaticContainer&>(*c).shape().maxDepth, 66);
    }
    for (int k = 0; k < 125; k += 7)
      EXPECT_EQ(fieldAt(*c, Vector(std::ldexp(1.0f, k), std::ldexp(1.0f, k), std::ldexp(1.0f, k)), 0, 0.5), 1.0f) << k;
    EXPECT_EQ(fieldAt(*c, Vector(3.0f, 3.0f, 3.0f), 0, 0.5), 0.0f);
    // Along the diagonal through every particle: each leaf of them once.
    const double o[3] = {-1, -1, -1};
    const float d[3] = {1, 1, 1};
    int items = 0;
    for (const KMetaball::RayInterval& e : intervalsOf(*c, MetaballRay(o, d, 0, 1e38), 0.5)) {
      const int* it = nullptr;
      int n = 0;
      e.leaf->getItems(it, n);
      items += n;
    }
    EXPECT_EQ(items, 125) << moving;
    for (int before = 0; before < 2; before++) {
      KMetaball::RayIntervalList part;
      if (before)
        ASSERT_EQ(c->collectRayIntervalsBefore(MetaballRay(o, d, 0, 1e38), part, 0.5, 1e38), 1);
      else
        ASSERT_EQ(c->collectRayIntervalsBetween(MetaballRay(o, d, 0, 1e38), part, 0.5, 0.0f, 1e38f), 1);
      int taken = 0;
      for (int i = 0; i < part.count(); i++) {
        const int* it = nullptr;
        int n = 0;
        part[i].leaf->getItems(it, n);
        taken += n;
      }
      EXPECT_EQ(taken, 125) << moving << before;
    }
  }
}

// A point that lies in every box of a tree deeper than the walks' stack
// (each particle's sphere holds the origin) keeps both children of every
// branch waiting at once: the query is still the nodes' own, every particle
// summed once, in their order, and nothing is written past the stack.
TEST(MetaballTree, APointInEveryBoxOfATreeDeeperThanTheWalksStackIsQueriedThroughItsNodes) {
  MetaballSystemParams params = defaultParams();
  std::vector<Particle> ps;
  for (int k = -60; k < 62; k++)
    ps.push_back(
        Particle{Vector(std::ldexp(1.0f, k), std::ldexp(1.0f, k), std::ldexp(1.0f, k)), std::ldexp(1.0f, k + 1)});
  Sample s(ps, &params);
  struct Counting : KMetaball::FieldBase {
    int items = 0;
    Counting() : KMetaball::FieldBase(0, Vector(0, 0, 0)) {}
    void accumulate(const int*, int count, double) override { items += count; }
  };
  for (int moving = 0; moving < 2; moving++) {
    const std::unique_ptr<KMetaball::MTInterface> c = builtOver(s, moving, 200, 1);
    if (!moving) {
      ASSERT_GT(static_cast<StaticContainer&>(*c).shape().maxDepth, 66);
    }
    const float walked = fieldAt(*c, Vector(0, 0, 0), 0, 0.5);
    EXPECT_GT(walked, 0.0f);
    KMetaball::FieldValueMoving vm(c->getPositions(0), c->getPositions(1), c->getRadii(0), c->getRadii(1),
                                   Vector(0, 0, 0), 0);
    KMetaball::FieldValue vs(c->getPositions(0), c->getRadii(0), Vector(0, 0, 0), 0);
    KMetaball::FieldBase& v = moving ? static_cast<KMetaball::FieldBase&>(vm) : vs;
    c->getRoot()->evalField(v, 0.5);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(walked), std::bit_cast<std::uint32_t>(v.value)) << moving;
    Counting n;
    c->evalField(n, 0.5);
    EXPECT_EQ(n.items, static_cast<int>(ps.size())) << moving;
  }
}

}  // namespace

namespace {

// The tree's queries as the nodes' boxes define them, written plainly: a
// box at a time is box.at's, a ray meets it as slabTest says and a point is
// in it when it lies between its corners. `reach` lists the leaves a query
// from the root reaches, in the nodes' order (left before right).
template <class BoxT, int M>
void reachByRay(const KMetaball::BVHNodeM<BoxT, M>* node, const MetaballRay& ray, double time,
                std::vector<std::pair<const KMetaball::FieldInterface*, std::array<double, 2>>>& reach) {
  float lo[3], hi[3];
  node->box.at(time, lo, hi);
  double tn, tf;
  if (!KMetaball::slabTest(ray, lo, hi, tn, tf)) return;
  if (node->leaf) {
    reach.push_back({node, {tn, tf}});
    return;
  }
  auto* b = static_cast<const KMetaball::BVHBranchM<BoxT, M>*>(node);
  reachByRay<BoxT, M>(b->left, ray, time, reach);
  reachByRay<BoxT, M>(b->right, ray, time, reach);
}

template <class BoxT, int M>
void reachByPoint(const KMetaball::BVHNodeM<BoxT, M>* node, const Vector& p, double time,
                  std::vector<const int*>& reach) {
  float lo[3], hi[3];
  node->box.at(time, lo, hi);
  if (!(p.x >= lo[0] && p.x <= hi[0] && p.y >= lo[1] && p.y <= hi[1] && p.z >= lo[2] && p.z <= hi[2])) return;
  if (node->leaf) {
    const int* items = nullptr;
    int n = 0;
    const_cast<KMetaball::BVHNodeM<BoxT, M>*>(node)->getItems(items, n);
    reach.push_back(items);
    return;
  }
  auto* b = static_cast<const KMetaball::BVHBranchM<BoxT, M>*>(node);
  reachByPoint<BoxT, M>(b->left, p, time, reach);
  reachByPoint<BoxT, M>(b->right, p, time, reach);
}

// Corners of the leaves' boxes at the time, where a point on a face or a
// ray along one tests each comparison's edge.
template <class BoxT, int M>
void leafCorners(const KMetaball::BVHNodeM<BoxT, M>* node, double time, std::vector<Vector>& out) {
  if (!node->leaf) {
    auto* b = static_cast<const KMetaball::BVHBranchM<BoxT, M>*>(node);
    leafCorners<BoxT, M>(b->left, time, out);
    leafCorners<BoxT, M>(b->right, time, out);
    return;
  }
  float lo[3], hi[3];
  node->box.at(time, lo, hi);
  if (lo[0] > hi[0]) return;
  out.push_back(Vector(lo[0], lo[1], lo[2]));
  out.push_back(Vector(hi[0], hi[1], hi[2]));
  out.push_back(Vector(lo[0], hi[1], lo[2]));
}

template <class BoxT, int M>
void expectWalksAreTheBoxesTests(KMetaball::MTContainer<BoxT, M>& c, double time, unsigned seed) {
  auto* root = static_cast<const KMetaball::BVHNodeM<BoxT, M>*>(c.getRoot());
  auto fbits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
  std::vector<Vector> corners;
  leafCorners<BoxT, M>(root, time, corners);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  // Directions with every sign on every axis, zeros of either sign (whose
  // reciprocals are clamped), and origins outside the cloud, inside it and
  // on leaves' corners, the ray's own range starting at 0 or part way.
  std::vector<MetaballRay> rays;
  const float zeroDirs[][3] = {{1, 0, 0},  {-1, 0, 0}, {0, 1, -0.0f}, {-0.0f, -1, 0}, {0, 0, 1},
                               {0, 0, -1}, {1, -1, 0}, {-1, 0, 1},    {0, -1, -1},    {-1, -1, -1}};
  for (int i = 0; i < 160; i++) {
    float d[3];
    if (i < 40) {
      for (int a = 0; a < 3; a++) d[a] = zeroDirs[i % 10][a];
    } else {
      for (float& x : d) x = u(rng);
    }
    double o[3];
    if (i % 4 == 0) {
      // From outside, across the cloud.
      for (int a = 0; a < 3; a++) o[a] = -8.0 * d[a] + u(rng);
    } else if (i % 4 == 1) {
      const Vector& k = corners[static_cast<size_t>(i) % corners.size()];
      o[0] = k.x;
      o[1] = k.y;
      o[2] = k.z;
    } else {
      for (double& x : o) x = 3.0 * u(rng);
    }
    const double tMin = i % 3 == 0 ? 0.0 : i % 3 == 1 ? 1.5 : -2.0;
    rays.emplace_back(o, d, tMin, i % 5 == 0 ? 4.0 : 1e18);
  }
  int reached = 0;
  for (size_t i = 0; i < rays.size(); i++) {
    const MetaballRay& ray = rays[i];
    std::vector<std::pair<const KMetaball::FieldInterface*, std::array<double, 2>>> want;
    reachByRay<BoxT, M>(root, ray, time, want);
    std::map<const KMetaball::FieldInterface*, std::array<double, 2>> byLeaf(want.begin(), want.end());
    reached += static_cast<int>(want.size());
    // The whole ray: each leaf the plain queries reach, at their distances.
    const auto all = intervalsOf(c, ray, time);
    ASSERT_EQ(all.size(), want.size()) << i;
    for (const KMetaball::RayInterval& e : all) {
      auto it = byLeaf.find(e.leaf);
      ASSERT_NE(it, byLeaf.end()) << i;
      EXPECT_EQ(fbits(e.tNear), fbits(static_cast<float>(it->second[0]))) << i;
      EXPECT_EQ(fbits(e.tFar), fbits(static_cast<float>(it->second[1]))) << i;
    }
    // Windows: those whose start, in single precision, lies within each.
    const float cuts[] = {-std::numeric_limits<float>::infinity(), -1.0f, 0.0f, 1.5f, 2.75f, 4.0f, 6.5f,
                          std::numeric_limits<float>::infinity()};
    // And the same windows taken one after another, the walk going on.
    KMetaball::TreeWindowWalk walk;
    for (size_t w = 0; w + 1 < std::size(cuts); w++) {
      KMetaball::RayIntervalList part, goingOn;
      ASSERT_EQ(c.collectRayIntervalsBetween(ray, part, time, cuts[w], cuts[w + 1]), 1);
      ASSERT_EQ(c.collectRayIntervalsInWindow(ray, goingOn, time, cuts[w], cuts[w + 1], walk), 1);
      ASSERT_EQ(goingOn.count(), part.count()) << i << " " << w;
      for (int k = 0; k < part.count(); k++) {
        EXPECT_EQ(goingOn[k].leaf, part[k].leaf) << i << " " << w;
        EXPECT_EQ(fbits(goingOn[k].tNear), fbits(part[k].tNear)) << i << " " << w;
      }
      size_t inWindow = 0;
      for (const auto& [leaf, t] : want) {
        const float near = static_cast<float>(t[0]);
        if (near >= cuts[w] && near < cuts[w + 1]) inWindow++;
      }
      ASSERT_EQ(static_cast<size_t>(part.count()), inWindow) << i << " " << w;
      for (int k = 0; k < part.count(); k++) {
        auto it = byLeaf.find(part[k].leaf);
        ASSERT_NE(it, byLeaf.end()) << i;
        EXPECT_EQ(fbits(part[k].tNear), fbits(static_cast<float>(it->second[0]))) << i;
        EXPECT_EQ(fbits(part[k].tFar), fbits(static_cast<float>(it->second[1]))) << i;
      }
    }
    // Before a limit: at least the leaves that start before it.
    KMetaball::RayIntervalList before;
    ASSERT_EQ(c.collectRayIntervalsBefore(ray, before, time, 2.75), 1);
    std::map<const KMetaball::FieldInterface*, int> got;
    for (int k = 0; k < before.count(); k++) got[before[k].leaf]++;
    for (const auto& [leaf, t] : want) {
      if (t[0] < 2.75) {
        EXPECT_EQ(got[leaf], 1) << i;
      }
    }
  }
  EXPECT_GT(reached, 400);
  // Points: random, on the leaves' corners and faces, and NaN on each axis.
  std::vector<Vector> points = corners;
  for (int i = 0; i < 300; i++) points.push_back(Vector(3.5f * u(rng), 3.5f * u(rng), 3.5f * u(rng)));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  points.push_back(Vector(nan, 0, 0));
  points.push_back(Vector(0, nan, 0));
  points.push_back(Vector(0, 0, nan));
  int inLeaves = 0;
  for (size_t i = 0; i < points.size(); i++) {
    std::vector<const int*> want;
    reachByPoint<BoxT, M>(root, points[i], time, want);
    struct Leaves : KMetaball::FieldBase {
      std::vector<const int*> seen;
      explicit Leaves(const Vector& p) : FieldBase(0, p) {}
      void accumulate(const int* items, int, double) override { seen.push_back(items); }
    } v(points[i]);
    c.evalField(v, time);
    EXPECT_EQ(v.seen, want) << i;
    inLeaves += static_cast<int>(want.size());
  }
  EXPECT_GT(inLeaves, 300);
}

}  // namespace

// The walks test each node's box as box.at, slabTest and the corner
// comparisons do, to the bit: the leaves a ray or a point reaches and the
// distances of the ray's entries, on every axis's sign, for rays along axes
// (clamped reciprocals of either sign), from within boxes and from their
// corners, with part of the ray cut off, and for points on faces and NaNs.
TEST(MetaballTree, TheWalksBoxTestsAreThoseOfTheNodesBoxes) {
  MetaballSystemParams params = defaultParams();
  std::vector<Particle> ps = randomParticles(1500, 33, 3.0f, 0.2f, 0.9f);
  std::vector<Particle> moved = movedFar(ps);
  Sample s(ps, &params, true), e(moved, &params, true);
  StaticContainer still;
  still.build(&s.data, nullptr, 30, 8);
  expectWalksAreTheBoxesTests(still, 0.0, 1);
  MovingContainer moving;
  moving.build(&s.data, &e.data, 30, 8);
  for (const double time : {0.0, 0.37, 0.5, 1.0})
    expectWalksAreTheBoxesTests(moving, time, 2 + static_cast<unsigned>(time * 100));
}

namespace {

// Every corner of every leaf's box at the time.
template <class BoxT, int M>
void allLeafCorners(const KMetaball::BVHNodeM<BoxT, M>* node, double time, std::vector<Vector>& out) {
  if (!node->leaf) {
    auto* b = static_cast<const KMetaball::BVHBranchM<BoxT, M>*>(node);
    allLeafCorners<BoxT, M>(b->left, time, out);
    allLeafCorners<BoxT, M>(b->right, time, out);
    return;
  }
  float lo[3], hi[3];
  node->box.at(time, lo, hi);
  if (lo[0] > hi[0]) return;
  for (int k = 0; k < 8; k++)
    out.push_back(Vector(k & 1 ? hi[0] : lo[0], k & 2 ? hi[1] : lo[1], k & 4 ? hi[2] : lo[2]));
}

// A window's walk, from a leaf's corner along each diagonal and each axis,
// against slabTest on the nodes' boxes: the same leaves, and distances to
// the bit, the sign of a zero too.
template <class BoxT, int M>
void expectCornerRaysAreTheBoxesTests(KMetaball::MTContainer<BoxT, M>& c, double time, int& zeros, int& grazes) {
  auto* root = static_cast<const KMetaball::BVHNodeM<BoxT, M>*>(c.getRoot());
  auto fbits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
  std::vector<Vector> corners;
  allLeafCorners<BoxT, M>(root, time, corners);
  std::vector<std::array<float, 3>> dirs;
  for (int k = 0; k < 8; k++) dirs.push_back({k & 1 ? -1.0f : 1.0f, k & 2 ? -1.0f : 1.0f, k & 4 ? -1.0f : 1.0f});
  dirs.push_back({-1.0f, 0.0f, -0.0f});
  dirs.push_back({0.0f, 1.0f, 0.0f});
  dirs.push_back({-0.0f, 0.0f, -1.0f});
  // From the corner along each direction, and from afar aimed at the
  // corner, where the ray grazes the box: its distances in and out differ
  // by the reciprocals' roundings, either way, within the slab test's
  // tolerance.
  const double afar[3] = {-7.25, 5.5, -6.125};
  for (size_t i = 0; i < corners.size(); i++) {
    const double at[3] = {corners[i].x, corners[i].y, corners[i].z};
    for (size_t j = 0; j <= dirs.size(); j++) {
      const bool aimed = j == dirs.size();
      const float toCorner[3] = {static_cast<float>(at[0] - afar[0]), static_cast<float>(at[1] - afar[1]),
                                 static_cast<float>(at[2] - afar[2])};
      const double* o = aimed ? afar : at;
      const float* d = aimed ? toCorner : dirs[j].data();
      for (const double tMin : {0.0, -0.0}) {
        const MetaballRay ray(o, d, tMin, 1e18);
        std::vector<std::pair<const KMetaball::FieldInterface*, std::array<double, 2>>> want;
        reachByRay<BoxT, M>(root, ray, time, want);
        std::map<const KMetaball::FieldInterface*, std::array<double, 2>> byLeaf(want.begin(), want.end());
        KMetaball::TreeWindowWalk walk;
        RayIntervalList got;
        ASSERT_EQ(c.collectRayIntervalsInWindow(ray, got, time, -std::numeric_limits<float>::infinity(),
                                                std::numeric_limits<float>::infinity(), walk),
                  1);
        ASSERT_EQ(static_cast<size_t>(got.count()), want.size()) << i;
        for (int k = 0; k < got.count(); k++) {
          auto it = byLeaf.find(got[k].leaf);
          ASSERT_NE(it, byLeaf.end()) << i;
          EXPECT_EQ(fbits(got[k].tNear), fbits(static_cast<float>(it->second[0]))) << i;
          EXPECT_EQ(fbits(got[k].tFar), fbits(static_cast<float>(it->second[1]))) << i;
          zeros += got[k].tNear == 0.0f || got[k].tFar == 0.0f;
          grazes += it->second[0] > it->second[1];
        }
      }
    }
  }
}

}  // namespace

// A ray from a box's corner meets the box's faces at distances of zero of
// either sign (a face's distance is +0 or -0 by the direction's sign), and
// ties between the axes' distances and the ray's own start; a ray aimed at
// a corner grazes the box, in by a rounding after it is out: the window's
// walk, which tests a branch's two children side by side, keeps slabTest's
// choice in every tie (the sign of the zero included) and its tolerance,
// still and moving.
TEST(MetaballTree, CornerRaysMeetTheLeavesAsTheSlabTestDoesToTheSignOfZero) {
  MetaballSystemParams params = defaultParams();
  std::vector<Particle> ps = randomParticles(300, 35, 3.0f, 0.2f, 0.9f);
  std::vector<Particle> moved = movedFar(ps);
  Sample s(ps, &params, true), e(moved, &params, true);
  int zeros = 0, grazes = 0;
  StaticContainer still;
  still.build(&s.data, nullptr, 30, 4);
  expectCornerRaysAreTheBoxesTests(still, 0.0, zeros, grazes);
  MovingContainer moving;
  moving.build(&s.data, &e.data, 30, 4);
  for (const double time : {0.0, 0.37}) expectCornerRaysAreTheBoxesTests(moving, time, zeros, grazes);
  EXPECT_GT(zeros, 1000);
  EXPECT_GT(grazes, 20);
}

namespace {

// The windows of one ray taken one after another by collectRayIntervalsInWindow
// against each window taken on its own: the same entries in the same order,
// to the bit. Counts the walks that went on from kept nodes and those that
// kept too many and began again at the root.
struct WindowWalks {
  int held = 0, overflowed = 0, entries = 0;
};

void expectWindowsGoOn(KMetaball::MTInterface& c, const MetaballRay& ray, double time, const std::vector<float>& cuts,
                       WindowWalks& seen, int room = KMetaball::TreeWindowWalk::capacity) {
  auto fbits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
  KMetaball::TreeWindowWalk walk;
  walk.room = room;
  for (size_t w = 0; w + 1 < cuts.size(); w++) {
    RayIntervalList alone, goingOn;
    ASSERT_EQ(c.collectRayIntervalsBetween(ray, alone, time, cuts[w], cuts[w + 1]), 1);
    ASSERT_EQ(c.collectRayIntervalsInWindow(ray, goingOn, time, cuts[w], cuts[w + 1], walk), 1);
    ASSERT_EQ(goingOn.count(), alone.count()) << w;
    for (int k = 0; k < alone.count(); k++) {
      EXPECT_EQ(goingOn[k].leaf, alone[k].leaf) << w << " " << k;
      EXPECT_EQ(fbits(goingOn[k].tNear), fbits(alone[k].tNear)) << w << " " << k;
      EXPECT_EQ(fbits(goingOn[k].tFar), fbits(alone[k].tFar)) << w << " " << k;
    }
    seen.entries += alone.count();
    (walk.held ? seen.held : seen.overflowed)++;
  }
}

}  // namespace

// A ray's windows taken one after another go on where the last one left the
// tree and give what each window gives on its own: through a scattered
// cloud and through a lattice (whose leaves start together, in ties), still
// and moving (particles moving far apart too), in short windows and long ones, by walks that keep more nodes
// than they hold (and begin the next window at the root), and through a
// tree deeper than the walks' stack.
TEST(MetaballTree, WindowsTakenOneAfterAnotherGoOnWhereTheLastLeftTheTree) {
  MetaballSystemParams params = defaultParams();
  std::vector<Particle> cloud = randomParticles(4000, 71, 4.0f, 0.1f, 0.6f);
  std::vector<Particle> lattice;
  for (int z = 0; z < 12; z++)
    for (int y = 0; y < 12; y++)
      for (int x = 0; x < 12; x++) lattice.push_back({Vector(0.5f * x - 3.0f, 0.5f * y - 3.0f, 0.5f * z - 3.0f), 0.4f});
  std::vector<Particle> diagonal;
  for (int k = 0; k < 125; k++)
    diagonal.push_back(Particle{Vector(std::ldexp(1.0f, k), std::ldexp(1.0f, k), std::ldexp(1.0f, k)), 0.25f});
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  WindowWalks seen;
  // Spread: particles that move far and apart, so that a moving branch's
  // box at a time can miss a child's by a rounding.
  std::vector<Particle> spread = randomParticles(1500, 33, 3.0f, 0.2f, 0.9f);
  for (const std::vector<Particle>* ps : {&cloud, &lattice, &spread}) {
    std::vector<Particle> moved = *ps;
    for (size_t i = 0; i < moved.size(); i++)
      moved[i].p = ps == &spread
                       ? moved[i].p + Vector(0.7f, -1.1f, 0.3f) * static_cast<float>(i % 3) + moved[i].v * 80.0f
                       : moved[i].p + Vector(0.3f, -0.2f, 0.5f) * (i % 2 ? 1.0f : 0.0f);
    Sample s(*ps, &params, true), e(moved, &params, true);
    StaticContainer still;
    still.build(&s.data, nullptr, 30, 1);
    MovingContainer moving;
    moving.build(&s.data, &e.data, 30, 1);
    for (int i = 0; i < 40; i++) {
      float d[3] = {u(rng), u(rng), u(rng)};
      // Along the lattice's axes too, where its leaves start in ties.
      if (i % 4 == 0) d[0] = 1.0f, d[1] = d[2] = 0.0f;
      if (i % 4 == 1) d[0] = -0.0f, d[1] = -1.0f, d[2] = 0.0f;
      const double o[3] = {-8.0 * d[0] + 0.1 * u(rng), -8.0 * d[1] + 0.1 * u(rng), -8.0 * d[2] + 0.1 * u(rng)};
      const MetaballRay ray(o, d, 0.0, 1e18);
      // Windows growing from short to long, as the search takes them, or
      // one short one and then the rest of the ray.
      std::vector<float> cuts = {-std::numeric_limits<float>::infinity()};
      if (i % 2 == 0) {
        for (float t = 4.0f, w = 0.05f; t < 14.0f; t += w, w *= 2.0f) cuts.push_back(t);
      } else {
        cuts.push_back(8.0f);
      }
      cuts.push_back(std::numeric_limits<float>::infinity());
      // Every fourth walk holds too few nodes for what it keeps.
      const int room = i % 4 == 3 ? 4 : KMetaball::TreeWindowWalk::capacity;
      expectWindowsGoOn(still, ray, 0.0, cuts, seen, room);
      for (const double time : {0.0, 0.6}) expectWindowsGoOn(moving, ray, time, cuts, seen, room);
    }
  }
  EXPECT_GT(seen.held, 200);
  EXPECT_GT(seen.overflowed, 20);
  EXPECT_GT(seen.entries, 5000);
  Sample s(diagonal, &params);
  StaticContainer deep;
  deep.build(&s.data, nullptr, 200, 2);
  ASSERT_GT(deep.shape().maxDepth, 66);
  const double o[3] = {-1, -1, -1};
  const float d[3] = {1, 1, 1};
  WindowWalks deepSeen;
  expectWindowsGoOn(
      deep, MetaballRay(o, d, 0, 1e38), 0.0,
      {-std::numeric_limits<float>::infinity(), 2.0f, 1e6f, 1e20f, std::numeric_limits<float>::infinity()}, deepSeen);
  EXPECT_GT(deepSeen.entries, 10);
}

// The normal visitors, told that their arrays are the container's, read a
// leaf's own rows instead, to the bits of the arrays: still and moving (at
// the segment's ends and between), for every kernel, with negative
// particles, the normal's widened radii and the smoothing's grown ones.
TEST(MetaballTree, TheNormalsFromTheLeavesRowsAreThoseFromTheArrays) {
  auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
  std::mt19937 rng(12);
  std::uniform_real_distribution<float> u(-3.5f, 3.5f);
  int nonzero = 0;
  for (int kernel = 0; kernel < 8; kernel++) {
    MetaballSystemParams params = defaultParams(kernel);
    if (kernel % 2) {
      params.smoothing = 1;
      params.smoothRadius = 0.5f;
    }
    std::vector<Particle> ps = randomParticles(1200, 40 + static_cast<unsigned>(kernel), 3.0f, 0.3f, 1.2f);
    for (size_t i = 0; i < ps.size(); i += 5) ps[i].r = -ps[i].r;
    std::vector<Particle> moved = ps;
    for (size_t i = 0; i < moved.size(); i++) {
      moved[i].p = moved[i].p + Vector(0.4f, -0.6f, 0.2f) * static_cast<float>(i % 3);
      moved[i].r = moved[i].r * (i % 2 ? 1.3f : 0.8f);
    }
    Sample s(ps, &params, true), e(moved, &params, true);
    StaticContainer still;
    still.build(&s.data, nullptr, 30, 8);
    MovingContainer moving;
    moving.build(&s.data, &e.data, 30, 8);
    for (int i = 0; i < 60; i++) {
      const Vector p(u(rng), u(rng), u(rng));
      const float scale = i % 2 ? 1.0f : 1.2f;
      KMetaball::FieldNormal arrays(still.getPositions(0), still.getRadii(0), p, kernel),
          fromRows(still.getPositions(0), still.getRadii(0), p, kernel);
      arrays.radiusScale = fromRows.radiusScale = scale;
      fromRows.leafRows = true;
      still.evalField(arrays, 0.0);
      still.evalField(fromRows, 0.0);
      for (int a = 0; a < 3; a++) EXPECT_EQ(bits(fromRows.gradient[a]), bits(arrays.gradient[a])) << kernel << " " << i;
      nonzero += arrays.gradient.x != 0.0f;
      for (const double time : {0.0, 0.3, 1.0}) {
        KMetaball::FieldNormalMoving marrays(moving.getPositions(0), moving.getPositions(1), moving.getRadii(0),
                                             moving.getRadii(1), p, kernel, scale),
            mrows(moving.getPositions(0), moving.getPositions(1), moving.getRadii(0), moving.getRadii(1), p, kernel,
                  scale);
        mrows.leafRows = true;
        moving.evalField(marrays, time);
        moving.evalField(mrows, time);
        for (int a = 0; a < 3; a++)
          EXPECT_EQ(bits(mrows.gradient[a]), bits(marrays.gradient[a])) << kernel << " " << i << " " << time;
        nonzero += marrays.gradient.x != 0.0f;
      }
    }
  }
  EXPECT_GT(nonzero, 1000);
}

namespace {

// A moving leaf whose box at a time starts on an axis where its parent
// branch's does, the ray along that axis meeting both boxes.
struct Tight {
  KMetaball::BVHNodeM<KUtils::MovingBox, 1>* branch = nullptr;
  const KMetaball::BVHNodeM<KUtils::MovingBox, 1>* leaf = nullptr;
  int axis = 0;
};

void findTight(KMetaball::BVHNodeM<KUtils::MovingBox, 1>* node, double time, std::vector<Tight>& out) {
  if (node->leaf) return;
  auto* b = static_cast<KMetaball::BVHBranchM<KUtils::MovingBox, 1>*>(node);
  float lo[3], hi[3];
  b->box.at(time, lo, hi);
  for (auto* child : {b->left, b->right}) {
    if (child->leaf) {
      float clo[3], chi[3];
      child->box.at(time, clo, chi);
      for (int a = 0; a < 3; a++) {
        const int p = (a + 1) % 3, q = (a + 2) % 3;
        const bool shared =
            std::max(clo[p], lo[p]) < std::min(chi[p], hi[p]) && std::max(clo[q], lo[q]) < std::min(chi[q], hi[q]);
        if (clo[a] == lo[a] && clo[a] < chi[a] && shared) {
          out.push_back({node, child, a});
          break;
        }
      }
    }
    findTight(child, time, out);
  }
}

}  // namespace

// A moving branch's box at a time can miss its child leaf's by a rounding of
// its lerp. When a window's limit falls between where the ray enters the
// leaf and where it enters the branch, the branch looks as if it lay past
// the limit; the windows' walk must test it again by its grown box and go
// down to the leaf within this window, as the window taken alone does, or
// the leaf is lost: the next window starts at the limit, after the leaf's
// start. The fixture moves such branches' starts up by one rounding.
TEST(MetaballTree, AWindowsWalkGoesDownABranchItsChildStickOutOfByARounding) {
  MetaballSystemParams params = defaultParams();
  std::vector<Particle> ps = randomParticles(1500, 33, 3.0f, 0.2f, 0.9f);
  std::vector<Particle> moved = movedFar(ps);
  Sample s(ps, &params, true), e(moved, &params, true);
  int tried = 0;
  for (const double time : {0.0, 0.5, 1.0}) {
    MovingContainer moving;
    moving.build(&s.data, &e.data, 30, 1);
    auto* root = static_cast<KMetaball::BVHNodeM<KUtils::MovingBox, 1>*>(
        const_cast<KMetaball::FieldInterface*>(static_cast<const KMetaball::FieldInterface*>(moving.getRoot())));
    std::vector<Tight> found;
    findTight(root, time, found);
    for (const Tight& t : found) {
      const int a = t.axis, p = (a + 1) % 3, q = (a + 2) % 3;
      float& start = t.branch->box.mn[a];
      const float kept = start;
      start = std::nextafter(start, std::numeric_limits<float>::infinity());
      float lo[3], hi[3], clo[3], chi[3];
      t.branch->box.at(time, lo, hi);
      t.leaf->box.at(time, clo, chi);
      if (!(clo[a] < lo[a]) || !(std::fabs(clo[a]) > 0.01f)) {
        start = kept;
        continue;
      }
      // From a power of two below the leaf's start, no more than half its
      // size, so that the distances along the axis are the coordinates'
      // differences exactly, in single precision too.
      double o[3];
      o[a] = static_cast<double>(clo[a]) - std::ldexp(1.0, std::ilogb(clo[a]) - 1);
      o[p] = 0.5 * (std::max(clo[p], lo[p]) + std::min(chi[p], hi[p]));
      o[q] = 0.5 * (std::max(clo[q], lo[q]) + std::min(chi[q], hi[q]));
      float d[3] = {0.0f, 0.0f, 0.0f};
      d[a] = 1.0f;
      const MetaballRay ray(o, d, 0.0, 1e18);
      const float limit = static_cast<float>(static_cast<double>(lo[a]) - o[a]);
      ASSERT_LT(static_cast<float>(static_cast<double>(clo[a]) - o[a]), limit);
      // The window taken alone holds the leaf.
      RayIntervalList alone;
      ASSERT_EQ(moving.collectRayIntervalsBetween(ray, alone, time, -std::numeric_limits<float>::infinity(), limit), 1);
      bool held = false;
      for (int k = 0; k < alone.count(); k++) held = held || alone[k].leaf == t.leaf;
      ASSERT_TRUE(held) << time;
      WindowWalks seen;
      expectWindowsGoOn(moving, ray, time,
                        {-std::numeric_limits<float>::infinity(), limit, std::numeric_limits<float>::infinity()}, seen);
      start = kept;
      tried++;
    }
  }
  EXPECT_GT(tried, 10);
}

namespace {

// The leaves a ray meets as (start, end, the leaf's particles), in the list's
// order.
std::vector<std::pair<std::array<float, 2>, std::vector<int>>> leavesMet(KMetaball::MTInterface& c,
                                                                         const MetaballRay& ray) {
  std::vector<std::pair<std::array<float, 2>, std::vector<int>>> out;
  for (const KMetaball::RayInterval& e : intervalsOf(c, ray)) {
    const int* items;
    int n;
    e.leaf->getItems(items, n);
    out.push_back({{e.tNear, e.tFar}, std::vector<int>(items, items + n)});
  }
  return out;
}

}  // namespace

// Leaves a ray enters at one distance are summed in the tree's order, not in
// that of their addresses: a tree built on a heap full of holes lists them
// as one built on a fresh heap, so a hit's bits do not depend on what the
// process did before.
TEST(MetaballTree, LeavesOfOneStartComeInTheTreesOrderWhereverTheyLie) {
  MetaballSystemParams params = defaultParams(1);
  // A lattice: many leaves share their faces, so rays along the axes enter
  // rows of them at one distance.
  std::vector<Particle> ps;
  for (int x = 0; x < 8; x++)
    for (int y = 0; y < 8; y++)
      for (int z = 0; z < 8; z++) ps.push_back({Vector(float(x), float(y), float(z)), 0.75f});
  Sample s(ps, &params);
  StaticContainer fresh;
  fresh.build(&s.data, nullptr, 30, 2);
  // Every other block of a leaf's size freed, from the highest down, the
  // rest held: the holes cannot merge, and the allocator hands them back in
  // an order of its own.
  std::vector<void*> blocks(20000);
  for (void*& b : blocks) b = ::operator new(sizeof(KMetaball::BVHLeafM<KUtils::StaticBox, 0>));
  std::sort(blocks.begin(), blocks.end());
  for (size_t k = blocks.size(); k >= 2; k -= 2) ::operator delete(blocks[k - 2]);
  StaticContainer reused;
  reused.build(&s.data, nullptr, 30, 2);
  for (size_t k = 1; k < blocks.size(); k += 2) ::operator delete(blocks[k]);
  int tied = 0;
  for (int a = 0; a < 3; a++)
    for (int i = 0; i < 8; i++)
      for (int j = 0; j < 8; j++) {
        double o[3] = {double(i) + 0.25, double(j) - 0.125, 0.0};
        // Each axis in turn, the other two through the lattice's rows.
        double origin[3];
        float d[3] = {0, 0, 0};
        origin[a] = -3.0;
        origin[(a + 1) % 3] = o[0];
        origin[(a + 2) % 3] = o[1];
        d[a] = 1.0f;
        const MetaballRay ray(origin, d, 0.0, 1e18);
        const auto want = leavesMet(fresh, ray), got = leavesMet(reused, ray);
        ASSERT_EQ(want.size(), got.size());
        for (size_t k = 0; k < want.size(); k++) {
          EXPECT_EQ(want[k], got[k]) << "axis " << a << " row " << i << "," << j << " entry " << k;
          tied += k > 0 && want[k].first[0] == want[k - 1].first[0];
        }
      }
  EXPECT_GT(tied, 100);
}
