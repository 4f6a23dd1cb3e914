// The bridge in front of the renderer: what a ray hits in the grid, what is
// kept of it between calls, and what its hits show.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "bridgefixture.h"
#include "kalo/atmosphere.h"
#include "kalo/channelsink.h"
#include "kalo/core.h"
#include "kalo/fragment.h"
#include "kalo/geometrygenerator.h"
#include "kalo/ids.h"
#include "kalo/interface.h"
#include "kalo/scene.h"
#include "render_setup.h"
#include "scene_builder.h"
#include "volumegrid/fastexp.h"

namespace {

using BridgeTest::Bridge;
using BridgeTest::Context;
using KColor = KUtils::Color;
using KUtils::RayRecord;
using V = KUtils::Vector;

struct Composite {
  KColor colour{0, 0, 0}, transparency{1, 1, 1};
  int hits = 0;
  bool negative = false;
};

// Follows one ray through the grid as the renderer does: intersect, shade,
// and continue behind the hit, either from the same origin with tMin at the
// hit or from the hit itself (the stand-in's continuation).
Composite followRay(CKaloBridge& b, const double o[3], const V& d, bool moveOrigin, Context& c) {
  Composite out;
  double origin[3] = {o[0], o[1], o[2]};
  double tmin = 0;
  for (int guard = 0; guard < 10000; guard++) {
    RayRecord r = BridgeTest::ray(origin, d, &c, tmin);
    const int kind = b.intersectRay(r);
    if (kind == 0) break;
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(r.hitPrim, static_cast<KUtils::GenericPrimitive*>(&b));
    c.result.setTransparentBlack();
    b.shade(c);
    for (int k = 0; k < 3; k++) {
      if (c.result.color[k] < 0 || c.result.transparency[k] < 0) out.negative = true;
      out.colour[k] += out.transparency[k] * c.result.color[k];
      out.transparency[k] *= c.result.transparency[k];
    }
    out.hits++;
    if (moveOrigin) {
      for (int a = 0; a < 3; a++) origin[a] += r.hitDist * double(d[a]);
      tmin = 0;
    } else {
      tmin = r.hitDist;
    }
  }
  return out;
}

TEST(BridgeRays, ContinuedHitsCompositeToTheSegmentListsColour) {
  for (bool moveOrigin : {false, true}) {
    Bridge f(16, -0.1f, true);
    const double o[3] = {-5.0, 8.5, 7.25};
    const V d(1, 0, 0);
    Context c(77);
    const Composite got = followRay(f.bridge, o, d, moveOrigin, c);

    IlluminatorKalo il;
    VolumeShader* list[1] = {&f.bridge};
    SegmentList segs(&il, true, false);
    ASSERT_EQ(BuildSegments(segs, list, 1, V(-5, 8.5f, 7.25f), V(40, 8.5f, 7.25f), 0), 0);
    KColor colour, opacity(0, 0, 0);
    segs.Shade(colour, opacity, il, 0);
    EXPECT_EQ(got.hits, 20) << "16 cells in steps of 0.8";
    EXPECT_FALSE(got.negative);
    for (int k = 0; k < 3; k++) {
      EXPECT_NEAR(got.colour[k], colour[k], 1e-4) << "channel " << k << " moved origin " << moveOrigin;
      EXPECT_NEAR(1.0f - got.transparency[k], opacity[k], 1e-4) << "channel " << k;
    }
    EXPECT_GT(colour.r, 0.05f) << "the fire shows";
  }
}

TEST(BridgeRays, APacketHitsWhatItsRaysHitAlone) {
  Bridge f(8, -0.2f);
  KUtils::RayBunch rays;
  KUtils::HitBunch hits;
  hits.reset();
  double lower[64], upper[64];
  int list[64];
  for (int i = 0; i < 64; i++) {
    rays.origin[i][0] = -2.0 + 0.01 * i;
    rays.origin[i][1] = 0.15 * i - 0.5;
    rays.origin[i][2] = 4.0;
    const float dy = 0.02f * float(i % 5) - 0.04f;
    const float len = std::sqrt(1.0f + dy * dy);
    rays.dir[i][0] = 1.0f / len;
    rays.dir[i][1] = dy / len;
    rays.dir[i][2] = 0.0f;
    rays.time[i] = 0;
    lower[i] = 0.001 * i;
    upper[i] = i % 7 == 0 ? 3.0 : 1e18;
    list[i] = i;
  }
  const int any = f.bridge.intersectPacket(rays, hits, lower, upper, list, 64);
  int hitCount = 0;
  for (int i = 0; i < 64; i++) {
    RayRecord r;
    for (int a = 0; a < 3; a++) r.origin[a] = rays.origin[i][a];
    r.dir = V(rays.dir[i][0], rays.dir[i][1], rays.dir[i][2]);
    r.tmin = lower[i];
    r.tmax = upper[i];
    r.hitDist = 1e18;
    Context c(1000 + std::uint64_t(i));
    r.ctx = &c;
    const int kind = f.bridge.intersectRay(r);
    EXPECT_EQ(hits.hit[i] != 0, kind == 2) << i;
    if (kind == 2) {
      hitCount++;
      EXPECT_EQ(hits.dist[i], r.hitDist) << i;
      EXPECT_EQ(hits.prim[i], static_cast<KUtils::GenericPrimitive*>(&f.bridge));
    }
  }
  EXPECT_EQ(any, hitCount > 0 ? 1 : 0);
  EXPECT_GT(hitCount, 10);
  EXPECT_LT(hitCount, 64) << "some rays pass above the grid or end before it";
}

TEST(BridgeRays, IntersectionCases) {
  struct Row {
    const char* name;
    std::uint32_t visibility;
    std::uint32_t kind;
    int level;
    bool hits;
  };
  const Row rows[] = {
      {"a camera ray", 3, 1, 0, true},
      {"a camera ray of an excluded kind", 3 | 0x20, 1, 0, false},
      {"a reflection ray of an excluded kind", 3 | 0x40, 2, 1, false},
      {"a refraction ray of an excluded kind", 3 | 0x80, 4, 1, false},
      {"a shadow ray of a grid that casts none", 3 | 4, 8, 1, false},
      {"a shadow ray of a grid that casts them", 3, 8, 1, true},
      {"a reflection ray when camera rays are excluded", 3 | 0x20, 2, 1, true},
  };
  for (const Row& row : rows) {
    Bridge f(8, -0.2f);
    f.bridge.visibilityFlags = row.visibility;
    Context c(5, row.level, row.kind);
    const double o[3] = {-3, 4, 4};
    RayRecord r = BridgeTest::ray(o, V(1, 0, 0), &c);
    EXPECT_EQ(f.bridge.intersectRay(r), row.hits ? 2 : 0) << row.name;
    EXPECT_EQ(r.hitDist, row.hits ? r.hitDist : 1e18) << row.name << ": a miss leaves the ray";
  }
}

TEST(BridgeRays, AGridThatIsNotInitialisedOrARayBesideItIsNotHit) {
  Bridge f(8, -0.2f);
  Context c(5);
  const double beside[3] = {-3, 9, 4};
  RayRecord r = BridgeTest::ray(beside, V(1, 0, 0), &c);
  EXPECT_EQ(f.bridge.intersectRay(r), 0);
  const double o0[3] = {-3, 4, 4};
  r = BridgeTest::ray(o0, V(1, 0, 0), nullptr);
  EXPECT_EQ(f.bridge.intersectRay(r), 0) << "a ray without context";
  r = BridgeTest::ray(o0, V(1, 0, 0), &c);
  EXPECT_EQ(f.bridge.intersectRay(r), 2) << "the same ray with its context";
  f.bridge.setMode(1, 4, false);
  Context fresh(6);
  r = BridgeTest::ray(o0, V(1, 0, 0), &fresh);
  EXPECT_EQ(f.bridge.intersectRay(r), 0);
}

// The renderer's rays reach a grid rendered as geometry ("geommode" on,
// bit 0.4 clear) as well as a volumetric one; a solid one (bit 0.3) is hit
// only where its surface argument passes the level, which this grid has
// not.
TEST(BridgeRays, AGridInGeometryModeIsHitAndASolidOneWithoutSurfaceIsNot) {
  const struct {
    const char* name;
    bool volumetric, solid;
    int want;
  } cases[] = {
      {"volumetric", true, false, 2},
      {"geometry mode", false, false, 2},
      {"solid", false, true, 0},
  };
  for (const auto& k : cases) {
    Bridge f(8, -0.2f);
    f.bridge.setMode(0, 4, k.volumetric);
    f.bridge.setMode(0, 3, k.solid);
    Context c(5);
    const double o[3] = {-3, 4, 4};
    RayRecord r = BridgeTest::ray(o, V(1, 0, 0), &c);
    EXPECT_EQ(f.bridge.intersectRay(r), k.want) << k.name;
  }
}

TEST(BridgeRays, AStoredStepBeforeTheNewStartMarchesOneStepAndTheSameStartKeepsIt) {
  Bridge f(8, -0.2f);
  Context c(9);
  const double o[3] = {-3, 4, 4};
  RayRecord r = BridgeTest::ray(o, V(1, 0, 0), &c);
  ASSERT_EQ(f.bridge.intersectRay(r), 2);
  const double first = r.hitDist;
  EXPECT_NEAR(first, 3.8, 1e-6) << "the first step ends 0.8 cells into the box";
  RayData p;
  ASSERT_TRUE(CKaloBridge::loadRayData(f.bridge.rayTables[0], c, p));
  EXPECT_EQ(p.segment.remarchCount, 0);

  // The same start: the stored step again, not marched.
  r = BridgeTest::ray(o, V(1, 0, 0), &c, 0.0);
  ASSERT_EQ(f.bridge.intersectRay(r), 2);
  EXPECT_EQ(r.hitDist, first);
  ASSERT_TRUE(CKaloBridge::loadRayData(f.bridge.rayTables[0], c, p));
  EXPECT_EQ(p.segment.remarchCount, 0);

  // Behind it: exactly one step further.
  r = BridgeTest::ray(o, V(1, 0, 0), &c, first);
  ASSERT_EQ(f.bridge.intersectRay(r), 2);
  EXPECT_NEAR(r.hitDist, first + 0.8, 1e-6);
  ASSERT_TRUE(CKaloBridge::loadRayData(f.bridge.rayTables[0], c, p));
  EXPECT_EQ(p.segment.remarchCount, 1);
  const float t = TorvinPreview::fastExp(-0.2f * 0.8f);
  EXPECT_NEAR(p.illuminator.transparency.r, t, 1e-6) << "the transparency in front of the step";
}

TEST(BridgeRays, AGrazingRayWithinTheToleranceHits) {
  // A ray across the box's edge x = 8, y = 8: it enters the x slab where it
  // leaves the y slab. Moved outwards by delta, the entry comes later than
  // the exit by delta / 4 relative to the distance: within 2^-20 it is
  // still a hit.
  struct Row {
    double delta;
    bool hits;
  };
  for (const Row& row : {Row{0.0, true}, Row{2e-6, true}, Row{4e-3, false}}) {
    Bridge f(8, -0.2f);
    Context c(3);
    const double o[3] = {12.0 + row.delta, 4, 4};
    const float h = float(1.0 / std::sqrt(2.0));
    RayRecord r = BridgeTest::ray(o, V(-h, h, 0), &c);
    EXPECT_EQ(f.bridge.intersectRay(r) == 2, row.hits) << row.delta;
  }
}

TEST(BridgeShading, WhatAHitShows) {
  // A shadow ray's step is not shaded: black, with its alpha and
  // transparency; an opacity above 1 lets nothing through, never less.
  Bridge f(8, -0.2f, true);
  {
    Context c(11, 1, 8);
    const double o[3] = {-3, 4, 4};
    RayRecord r = BridgeTest::ray(o, V(1, 0, 0), &c);
    ASSERT_EQ(f.bridge.intersectRay(r), 2);
    c.result.setTransparentBlack();
    c.result.color = KColor(5, 5, 5);
    f.bridge.shade(c);
    EXPECT_EQ(c.result.color.r, 0.0f);
    EXPECT_EQ(c.result.color.g, 0.0f);
    EXPECT_GT(c.result.alpha.r, 0.0f);
    EXPECT_NEAR(c.result.transparency.r, 1.0f - c.result.alpha.r, 1e-7);
  }
  {
    Context c(12);
    RayData p;
    p.segment.flags = VolumeSegment::kShaded;
    p.segment.opacity = KColor(1.5f, 0.25f, 1.0f);
    p.segment.emission = KColor(0.1f, 0.2f, 0.3f);
    CKaloBridge::storeRayData(f.bridge.rayTables[0], c, p);
    f.bridge.shade(c);
    EXPECT_EQ(c.result.transparency.r, 0.0f);
    EXPECT_FLOAT_EQ(c.result.transparency.g, 0.75f);
    EXPECT_EQ(c.result.transparency.b, 0.0f);
    EXPECT_EQ(c.result.alphaTransparency.r, 0.0f);
    EXPECT_FLOAT_EQ(c.result.color.b, 0.3f);
  }
  {
    // No record (another ray's identifier): the result stays as it was.
    Context c(13);
    c.result.color = KColor(0.5f, 0.5f, 0.5f);
    c.result.transparency = KColor(0.25f, 0.25f, 0.25f);
    f.bridge.shade(c);
    EXPECT_EQ(c.result.color.r, 0.5f);
    EXPECT_EQ(c.result.transparency.r, 0.25f);
  }
}

// Heat haze: the hit turns opaque, and a continuation along the ray (here
// unbent) brings what lies behind, dimmed by the step's transparency.
struct Behind : Context {
  explicit Behind(std::uint64_t serial, std::uint32_t flags = 1) : Context(serial, 0, flags) {}
  KColor traceDir(const KUtils::Vector& d, const KColor& filter, std::uint32_t flags, int, double maxDist) override {
    calls++;
    dir = d;
    seenFilter = filter;
    seenFlags = flags;
    seenMax = maxDist;
    return KColor(0.5f * filter.r, 0.25f * filter.g, 0.125f * filter.b);
  }
  int calls = 0;
  KUtils::Vector dir{0, 0, 0};
  KColor seenFilter{0, 0, 0};
  std::uint32_t seenFlags = 0;
  double seenMax = 0;
};

TEST(BridgeShading, HeatHazeMakesTheHitOpaqueAndTracesWhatLiesBehind) {
  const struct {
    const char* name;
    bool haze;
    std::uint32_t flags;
    int traces;
  } cases[] = {
      {"heat haze", true, 1, 1},
      {"no heat haze", false, 1, 0},
      {"heat haze, a transparency-only ray", true, 8, 0},
  };
  for (const auto& k : cases) {
    Bridge f(8, -0.2f, true);
    f.bridge.setMode(0, 2, k.haze);
    Behind c(21, k.flags);
    c.rayDir = V(0, 0, 2);
    const double o[3] = {4, 4, -3};
    RayRecord r = BridgeTest::ray(o, V(0, 0, 2), &c);
    ASSERT_EQ(f.bridge.intersectRay(r), 2) << k.name;
    RayData p;
    ASSERT_TRUE(CKaloBridge::loadRayData(f.bridge.rayTables[0], c, p));
    c.result.setTransparentBlack();
    f.bridge.shade(c);
    EXPECT_EQ(c.calls, k.traces) << k.name;
    if (k.traces == 0) {
      EXPECT_LT(c.result.alpha.g, 1.0f) << k.name;
      EXPECT_GT(c.result.transparency.g, 0.0f) << k.name;
      continue;
    }
    for (int ch = 0; ch < 3; ch++) {
      EXPECT_EQ(c.result.alpha[ch], 1.0f) << k.name;
      EXPECT_EQ(c.result.transparency[ch], 0.0f) << k.name;
      EXPECT_EQ(c.result.alphaTransparency[ch], 0.0f) << k.name;
      EXPECT_FLOAT_EQ(c.seenFilter[ch], std::max(0.0f, 1.0f - p.segment.opacity[ch])) << k.name;
    }
    EXPECT_FLOAT_EQ(c.result.color.r, p.segment.emission.r + 0.5f * c.seenFilter.r) << k.name;
    EXPECT_FLOAT_EQ(c.result.color.b, p.segment.emission.b + 0.125f * c.seenFilter.b) << k.name;
    EXPECT_NEAR(c.dir.z, 1.0f, 1e-6) << k.name << ": the ray's direction, normalised";
    EXPECT_EQ(c.seenFlags, 0x8000u);
    EXPECT_EQ(c.seenMax, 9.999999843067494e17);
  }
}

// The continuation of a heat-haze ray goes on with its parent's march
// state (not a first march); less than 2% of a step left is not hit.
struct MarchSpy : CKaloBridge {
  std::vector<bool> firsts;
  bool march(VolumeSegment& s, Illuminator& il, float time, bool first) override {
    firsts.push_back(first);
    return CKaloBridge::march(s, il, time, first);
  }
};

TEST(BridgeRays, AHeatHazeContinuationMarchesOnFromItsParentsRecord) {
  for (const bool haze : {true, false}) {
    ShaderTest::Grid grid(8, 8, 8);
    grid.fill(2, 1.0f);
    MarchSpy b;
    ShaderTest::smokeShader(b, -0.2f);
    grid.attach(b);
    b.computeBBox();
    b.onRenderEvent(CKaloBridge::kRenderBegin, 1);
    b.onRenderEvent(CKaloBridge::kFrameBegin, 1);
    b.setMode(0, 2, haze);
    Context parent(31);
    const double o[3] = {-3, 4, 4};
    RayRecord r = BridgeTest::ray(o, V(1, 0, 0), &parent);
    ASSERT_EQ(b.intersectRay(r), 2);
    Context bent(32);
    bent.parent = &parent;
    const double from[3] = {-3 + r.hitDist, 4, 4.5};
    RayRecord c = BridgeTest::ray(from, V(1, 0, 0.1f), &bent);
    ASSERT_EQ(b.intersectRay(c), 2);
    ASSERT_EQ(b.firsts.size(), 2u);
    EXPECT_TRUE(b.firsts[0]);
    EXPECT_EQ(b.firsts[1], !haze) << (haze ? "heat haze" : "no heat haze");
    // A ray with 1% of a step left in the box.
    Context tiny(33);
    const double edge[3] = {8 - 0.008, 4, 4};
    RayRecord t = BridgeTest::ray(edge, V(1, 0, 0), &tiny);
    EXPECT_EQ(b.intersectRay(t) == 0, haze) << (haze ? "heat haze" : "no heat haze");
  }
}

struct NotShadeable : CKaloBridge {
  bool isShadeable(KUtils::KaloContext&) override { return false; }
};

TEST(BridgeShading, AnObjectThatIsNotShadeableShowsNothing) {
  NotShadeable b;
  Context c(1);
  c.result.color = KColor(1, 1, 1);
  c.result.transparency = KColor(0, 0, 0);
  b.shade(c);
  EXPECT_EQ(c.result.color.g, 0.0f);
  EXPECT_EQ(c.result.transparency.g, 1.0f);
  EXPECT_EQ(c.result.alpha.g, 0.0f);
  EXPECT_EQ(c.result.alphaTransparency.g, 1.0f);
}

TEST(BridgeRecords, TablesGrowByTraceLevelAndForgetTheLastFrame) {
  Bridge f(4, -0.2f, false, 2);
  LaneEntry& lane = f.bridge.rayTables[0];
  Context deep(41, 5);
  RayData p;
  p.segment.t = 1.25;
  CKaloBridge::storeRayData(lane, deep, p);
  ASSERT_EQ(lane.tables[0]->count, 6);
  for (int i = 0; i < 5; i++) EXPECT_EQ(lane.tables[0]->items[i].id, 0u) << i;
  EXPECT_EQ(lane.tables[1]->count, 0) << "the other thread's table";
  RayData q;
  ASSERT_TRUE(CKaloBridge::loadRayData(lane, deep, q));
  EXPECT_EQ(q.segment.t, 1.25);
  // Lower levels hold nothing, even for a ray without identifier.
  for (std::uint64_t serial : {std::uint64_t(0), std::uint64_t(41)}) {
    Context low(serial, 2);
    EXPECT_FALSE(CKaloBridge::loadRayData(lane, low, q)) << serial;
  }
  Context noId(0, 5);
  EXPECT_FALSE(CKaloBridge::loadRayData(lane, noId, q)) << "identifier 0 matches nothing";
  Context other(42, 5);
  EXPECT_FALSE(CKaloBridge::loadRayData(lane, other, q));

  // A context that reports an absurd depth grows nothing and is not hit.
  Context absurd(43, 1 << 30);
  CKaloBridge::storeRayData(lane, absurd, p);
  EXPECT_EQ(lane.tables[0]->count, 6);
  const double o[3] = {-3, 2, 2};
  RayRecord r = BridgeTest::ray(o, V(1, 0, 0), &absurd);
  EXPECT_EQ(f.bridge.intersectRay(r), 0);
  Context deepest(44, CKaloBridge::kMaxTraceLevel);
  r = BridgeTest::ray(o, V(1, 0, 0), &deepest);
  EXPECT_EQ(f.bridge.intersectRay(r), 2);
  EXPECT_EQ(lane.tables[0]->count, CKaloBridge::kMaxTraceLevel + 1);

  f.bridge.onRenderEvent(CKaloBridge::kFrameBegin, 2);
  EXPECT_FALSE(CKaloBridge::loadRayData(lane, deep, q)) << "after frame begin";
  EXPECT_EQ(lane.tables[0]->count, CKaloBridge::kMaxTraceLevel + 1) << "the table is kept for the next frame";

  // More threads at frame begin than at render begin: every thread gets a
  // table.
  f.bridge.onRenderEvent(CKaloBridge::kFrameBegin, 5);
  ASSERT_EQ(lane.count, 5);
  f.bridge.onRenderEvent(CKaloBridge::kRenderEnd, 5);
  EXPECT_EQ(lane.tables, nullptr);
  EXPECT_FALSE(CKaloBridge::loadRayData(lane, deep, q));
}

TEST(BridgeRecords, ARayIdentifierIsNeverZeroForARayThatHasOne) {
  for (std::uint64_t s : {1ull, 0xffffffffull, 0x100000001ull, 0xdeadbeefcafef00dull}) {
    Context c(s);
    EXPECT_NE(CKaloBridge::rayIdOf(c), 0u) << s;
  }
  Context none(0);
  EXPECT_EQ(CKaloBridge::rayIdOf(none), 0u);
}

TEST(BridgeIlluminator, TheOwnGeneratorIsTheClassicLcg) {
  IlluminatorKalo il;
  const float x = il.nextRandom();
  EXPECT_EQ(il.randomState, 3429651764u);
  EXPECT_FLOAT_EQ(x, float(3429651764.0 / 4294967295.0) * 0.99999899f);
  EXPECT_NEAR(x, 0.7985, 1e-4);
  for (int i = 0; i < 100000; i++) {
    const float v = il.nextRandom();
    ASSERT_GE(v, 0.0f);
    ASSERT_LT(v, 1.0f);
  }
}

TEST(BridgeIlluminator, FlagsFromTheContext) {
  struct Row {
    std::uint32_t kind;
    int depth, level;
    std::uint8_t flags;
    std::uint32_t mask;
  };
  using Il = VolumeShader::Illuminator;
  const Row rows[] = {
      {1, 0, 0, 0, 1u << 5},
      {1, 0, 1, 0, 0},
      {2, 1, 1, Il::kSecondary | Il::kRestricted | Il::kComputingLightCache, 1u << 6},
      {4 | 0x20, 0, 1, Il::kNoLighting | Il::kComputingLightCache, 1u << 7},
      {8 | 0x1000, 0, 1, Il::kTransparencyOnly | Il::kSimpleSampler, 0},
  };
  for (const Row& row : rows) {
    Context c(1, row.level, row.kind);
    c.diffuseDepth = row.depth;
    IlluminatorKalo il(&c);
    il.rayFlags = Il::kSelfQuery;
    il.exclusionMask = 0x1f;
    il.setFlagsFromContext();
    EXPECT_EQ(il.rayFlags, std::uint8_t(row.flags | Il::kSelfQuery)) << row.kind;
    EXPECT_EQ(il.exclusionMask, row.mask | 0x1fu) << row.kind;
  }
}

TEST(BridgeBox, TheBoxCoversTheCornersAtBothEndsWhenTheGridMoves) {
  Bridge f(4, -0.2f);
  CKaloBridge& b = f.bridge;
  KUtils::Transform toGrid = KUtils::Transform::identity();
  toGrid.offs = V(-10, 0, 0);  // world x = grid x + 10
  KUtils::Transform toGridEnd = toGrid;
  toGridEnd.offs = V(-20, 0, 0);
  b.inverseStart = KUtils::Transform::identity();
  b.inverseStart.offs = V(10, 0, 0);
  b.inverseEnd = KUtils::Transform::identity();
  b.inverseEnd.offs = V(20, 0, 0);
  b.transformStart = toGrid;
  b.transformEnd = toGridEnd;
  b.computeBBox();
  EXPECT_EQ(b.bbox.pmin.x, 10.0f);
  EXPECT_EQ(b.bbox.pmax.x, 14.0f) << "still: the start only";
  b.setMode(1, 5, true);
  b.computeBBox();
  EXPECT_EQ(b.bbox.pmin.x, 10.0f);
  EXPECT_EQ(b.bbox.pmax.x, 24.0f);
  EXPECT_EQ(b.bbox.pmax.y, 4.0f);

  KUtils::StaticBox lo, hi;
  b.splitBox(0, 30.0f, lo, hi);
  EXPECT_EQ(lo.pmax.x, 30.0f);
  EXPECT_GT(hi.pmin.x, hi.pmax.x) << "a split outside the box empties the upper half";
  EXPECT_EQ(lo.pmin.y, b.bbox.pmin.y);

  const int none[3] = {0, 0, 0};
  b.setMode(1, 5, false);
  b.InitVolume(none);
  b.computeBBox();
  EXPECT_EQ(b.bbox.pmin.x, 10.0f);
  EXPECT_EQ(b.bbox.pmax.x, 10.0f) << "a grid without cells is the point of its origin";
  EXPECT_EQ(b.primitiveKind(), 0x4F5A2931u);
}

TEST(BridgeRender, TheRendererSeesTheBackgroundThroughTheSmoke) {
  // A 16^3 smoke grid of extinction 0.05 a cell, the camera looking down
  // its z axis at a white background: every pixel gets the attenuation of
  // 16 cells, and nothing is negative.
  const float sigma = -0.05f;
  Bridge f(16, sigma);
  KUtils::testing::RenderSetup s;
  s.core.getSettings().giOn = 0;
  s.core.setNumThreads(4);
  f.bridge.onRenderEvent(CKaloBridge::kRenderBegin, &s.core);
  f.bridge.onRenderEvent(CKaloBridge::kFrameBegin, &s.core);
  KUtils::KaloObjectDesc desc;
  desc.shadeable = &f.bridge;
  ASSERT_GE(s.scene.addPrimitive(&f.bridge, desc), 0);
  s.scene.setBackground(KColor(1, 1, 1));
  const int w = 12;
  s.scene.camera.setup(V(8, 8, -40), V(0, 0, 1), V(0, 1, 0), 0.05f * 3.14159265f / 180.0f, w, w);
  const std::vector<float> img = s.render(w, w);
  ASSERT_EQ(img.size(), size_t(w * w * 4));
  const double expected = std::exp(double(sigma) * 16.0);
  for (int y = 0; y < w; y++)
    for (int x = 0; x < w; x++) {
      const KColor p = KUtils::testing::pixelAt(img, w, x, y);
      for (int k = 0; k < 3; k++) {
        ASSERT_GE(p[k], 0.0f);
        ASSERT_NEAR(p[k], expected, 3e-3) << x << " " << y;
      }
    }
  f.bridge.onRenderEvent(CKaloBridge::kRenderEnd, &s.core);
}

}  // namespace

namespace {

TEST(BridgeLighting, TheWhiteBrdfLightsOnlyTheViewersSideAndWeighsAgainstItsOwnSamples) {
  KUtils::KaloCore core;
  struct Row {
    const char* name;
    V direction;
    int mis;
    float probability;
    int flags;
    float factor;  // of colour * light; negative: below the normal
  };
  const Row rows[] = {
      {"a light above", V(0, 0, 1), 0, 0.5f, 1, 1.0f},
      {"a light below", V(0, 0, -1), 0, 0.5f, 1, -1.0f},
      {"weighted against BSDF samples at p = 0.5", V(0, 0, 1), 1, 0.5f, 1, 0.5f},
      {"weighted at a delta light's density", V(0, 0.6f, 0.8f), 1, 1e18f, 1, 1.0f},
      {"a specular-only request", V(0, 0, 1), 0, 0.5f, 2, 0.0f},
  };
  for (const Row& row : rows) {
    core.getSettings().giMIS = row.mis;
    Context c(1);
    c.normal = V(0, 0, 1);
    c.settings = &core.getSettings();
    c.lightManager = core.getLightManager();
    MyWhiteBRDF b;
    b.colour = KColor(0.5f, 0.25f, 1.0f);
    V sum(0, 0, 0);
    b.lightDirectionSum = &sum;
    KColor light(2, 2, 2), unshadowed(3, 3, 3);
    const KColor r = b.eval(c, row.direction, light, unshadowed, row.probability, row.flags);
    if (row.factor < 0) {
      EXPECT_EQ(r.r, 0.0f) << row.name;
      EXPECT_EQ(light.r, 2.0f) << row.name << ": the light is left to the caller";
      EXPECT_EQ(unshadowed.g, 3.0f) << row.name;
      EXPECT_EQ(sum.z, 0.0f) << row.name;
      continue;
    }
    EXPECT_NEAR(r.r, 0.5f * 2.0f * row.factor, 1e-6) << row.name;
    EXPECT_NEAR(r.g, 0.25f * 2.0f * row.factor, 1e-6) << row.name;
    EXPECT_EQ(light.r, 0.0f) << row.name;
    EXPECT_EQ(unshadowed.b, 0.0f) << row.name;
    EXPECT_NEAR(sum.z, 6.0f * row.direction.z, 1e-6) << row.name;
    if (row.flags & 1) {
      EXPECT_NEAR(b.currentShadow.r, 1.0f * row.factor, 1e-6) << row.name;
    }
  }
  core.getSettings().giMIS = 0;
}

TEST(BridgeLighting, ShadowsAreSummedPerLightOnlyWhenTracked) {
  for (bool tracking : {false, true}) {
    Context c(1);
    c.normal = V(0, 0, 1);
    MyWhiteBRDF b;
    b.shadowTracking = tracking;
    for (int light = 0; light < 2; light++) {
      KColor l(1, 1, 1), u(2, 2, 2);
      b.eval(c, V(0, 0, 1), l, u, 1e18f, 1);
      b.multiplyLight(0.5f);
      b.lightFinished(1);
    }
    EXPECT_FLOAT_EQ(b.totalShadow.r, tracking ? 1.0f : 0.0f) << tracking;
  }
}

TEST(BridgeRender, ALightedSmokeIsBrighterThanItsBackgroundShowsAndNeverNegative) {
  const float sigma = -0.2f;
  float centre[2];
  for (int lit = 0; lit < 2; lit++) {
    Bridge f(16, sigma);
    f.bridge.meanSmokeColour = KColor(0.8f, 0.8f, 0.8f);
    KUtils::testing::RenderSetup s;
    s.core.getSettings().giOn = 0;
    s.core.setNumThreads(2);
    f.bridge.onRenderEvent(CKaloBridge::kRenderBegin, &s.core);
    f.bridge.onRenderEvent(CKaloBridge::kFrameBegin, &s.core);
    KUtils::KaloObjectDesc desc;
    desc.shadeable = &f.bridge;
    ASSERT_GE(s.scene.addPrimitive(&f.bridge, desc), 0);
    KUtils::KaloPointLight light;
    light.position = V(8, 8, -30);
    light.intensity = 2000.0f;
    if (lit) s.scene.addLight(&light);
    s.scene.setBackground(KColor(0.1f, 0.1f, 0.1f));
    const int w = 8;
    s.scene.camera.setup(V(8, 8, -40), V(0, 0, 1), V(0, 1, 0), 0.2f, w, w);
    const std::vector<float> img = s.render(w, w);
    ASSERT_EQ(img.size(), size_t(w * w * 4));
    for (float v : img) ASSERT_GE(v, 0.0f);
    centre[lit] = KUtils::testing::pixelAt(img, w, w / 2, w / 2).g;
  }
  EXPECT_NEAR(centre[0], 0.1 * std::exp(-0.2 * 16.0), 2e-3) << "unlit: the background through the smoke";
  EXPECT_GT(centre[1], centre[0] + 0.05f) << "the light scattered towards the camera";
}

}  // namespace

namespace {

struct Moving : CKaloBridge {
  void velocityAt(V& out, const V& p) override { out = V(1, 0, 0.5f * p.z); }
};

TEST(BridgeShadeInstance, ObjectSpaceAtTheRaysTimeBetweenTheShuttersEnds) {
  Moving b;
  b.onRenderEvent(CKaloBridge::kRenderBegin, 1);
  KUtils::Transform start = KUtils::Transform::identity();
  start.m.at(0, 0) = 2.0f;
  start.m.at(0, 1) = 0.5f;
  start.m.at(2, 1) = -1.0f;
  start.m.at(1, 2) = 3.0f;
  start.offs = V(1, 2, 3);
  KUtils::Transform end = start;
  end.offs = V(5, 2, 3);
  b.shadeInst.setTransform(start, &end);
  // The inverse undoes the placement.
  const V p(0.3f, -1.7f, 2.5f);
  const V w = start.transformPoint(p);
  const V back = b.shadeInst.toObject.transformPoint(w);
  for (int k = 0; k < 3; k++) EXPECT_NEAR(back[k], p[k], 1e-5) << k;

  struct Row {
    float time;
    float offsetX;
  };
  for (const Row& row : {Row{0.0f, 1.0f}, Row{0.5f, 3.0f}, Row{1.0f, 5.0f}}) {
    Context c(21);
    RayData r;
    r.illuminator.rayTime = row.time;
    CKaloBridge::storeRayData(b.rayTables[0], c, r);
    c.shadeInstance = &b.shadeInst;
    KUtils::ObjectSpaceInterface* os = KUtils::getObjectSpace(c);
    ASSERT_EQ(os, static_cast<KUtils::ObjectSpaceInterface*>(&b.shadeInst));
    const V o = os->pointToObject(c, os->pointFromObject(c, p));
    for (int k = 0; k < 3; k++) EXPECT_NEAR(o[k], p[k], 1e-5) << row.time;
    EXPECT_NEAR(os->pointFromObject(c, V(0, 0, 0)).x, row.offsetX, 1e-6) << row.time;
  }
  EXPECT_EQ(b.shadeInst.getInterface(0x77770020u), nullptr);

  // A singular placement stands in as the identity rather than infinities.
  KUtils::Transform flat = KUtils::Transform::identity();
  flat.m.at(2, 2) = 0.0f;
  const KUtils::Transform inv = ShadeInst::inverseOf(flat);
  EXPECT_EQ(inv.m.at(2, 2), 1.0f);

  // Without an end placement the node stands still.
  b.shadeInst.setTransform(start);
  EXPECT_EQ(b.shadeInst.worldToObjectAt(1.0f).offs.x, b.shadeInst.toObject.offs.x);
}

TEST(BridgeShadeInstance, TheVelocityIsTheGridsInWorldSpace) {
  Moving b;
  b.onRenderEvent(CKaloBridge::kRenderBegin, 1);
  // Grid to world doubles every length.
  b.inverseStart = KUtils::Transform::identity();
  for (int i = 0; i < 3; i++) b.inverseStart.m.at(i, i) = 2.0f;
  b.transformStart = ShadeInst::inverseOf(b.inverseStart);
  Context c(4);
  c.hitPoint[0] = 2;
  c.hitPoint[1] = 2;
  c.hitPoint[2] = 8;  // grid z = 4
  const V v = b.shadeInst.velocity(c);
  EXPECT_NEAR(v.x, 2.0f, 1e-6);
  EXPECT_NEAR(v.z, 4.0f, 1e-6);
}

}  // namespace

namespace {

TEST(BridgeRays, ARecordOfAnotherLineIsNotContinued) {
  // The same identifier and level, but another ray: it starts afresh at
  // its own first step instead of marching the stored one on.
  struct Row {
    const char* name;
    double origin[3];
    V dir;
    double tmin;
    double firstHit;
  };
  const Row rows[] = {
      {"another direction", {4, -3, 4}, V(0, 1, 0), 0.0, 3.8},
      {"a parallel line", {-3, 5, 4}, V(1, 0, 0), 0.0, 3.8},
      {"further along the same line", {-1, 4, 4}, V(1, 0, 0), 0.0, 1.0 + 0.8 * 2},
  };
  for (const Row& row : rows) {
    Bridge f(8, -0.2f);
    Context c(31);
    const double o[3] = {-3, 4, 4};
    RayRecord r = BridgeTest::ray(o, V(1, 0, 0), &c);
    ASSERT_EQ(f.bridge.intersectRay(r), 2);
    r = BridgeTest::ray(o, V(1, 0, 0), &c, r.hitDist);
    ASSERT_EQ(f.bridge.intersectRay(r), 2);
    ASSERT_NEAR(r.hitDist, 4.6, 1e-6);
    r = BridgeTest::ray(row.origin, row.dir, &c, row.tmin);
    ASSERT_EQ(f.bridge.intersectRay(r), 2) << row.name;
    // Further along the same line the stored march (at 4.6 from the first
    // origin, 2.6 from this one) is the hit: it lies beyond the new start.
    EXPECT_NEAR(r.hitDist, row.firstHit, 1e-6) << row.name;
  }
}

}  // namespace

namespace {

// A lighting copy lit by a fixed light along its normal and another
// behind it, through whatever BRDF it is handed.
struct ScratchContext : Context {
  KColor evalLight(KUtils::BRDFSampler& brdf) override {
    KColor l(1, 2, 4), u(1, 2, 4);
    KColor sum = brdf.eval(*this, normal, l, u, 1e18f, 1);
    KColor l2(8, 8, 8), u2(8, 8, 8);
    sum += brdf.eval(*this, -normal, l2, u2, 1e18f, 1);
    return sum;
  }
};

// A context whose lighting copies are its scratch context.
struct LightingContext : Context {
  ScratchContext scratch;
  KUtils::KaloContext* newSameContext(int mode) override {
    if (mode != 0) return nullptr;
    scratch.rayDir = rayDir;
    return &scratch;
  }
};

struct PreparingBridge : CKaloBridge {
  int prepared = 0;
  KUtils::KaloContext* last = nullptr;
  void prepareLighting(KUtils::KaloContext& c) override {
    prepared++;
    last = &c;
  }
};

TEST(BridgeIlluminator, LightsAGridPointThroughTheRenderersLightsOnTheViewersSide) {
  PreparingBridge b;
  b.inverseStart = KUtils::Transform::identity();
  b.inverseStart.offs = V(100, 0, 0);  // grid to world
  LightingContext c;
  c.rayDir = V(0, 0, 2);
  IlluminatorKalo il(&c);
  il.shader = &b;
  il.owner = &b;
  V dir(7, 7, 7);
  const KColor got = il.illuminate(V(1, 2, 3), KColor(0.5f, 0.5f, 0.25f), &dir);
  EXPECT_FLOAT_EQ(got.r, 0.5f);
  EXPECT_FLOAT_EQ(got.g, 1.0f);
  EXPECT_FLOAT_EQ(got.b, 1.0f) << "the light behind the point's normal adds nothing";
  EXPECT_EQ(b.prepared, 1);
  EXPECT_EQ(b.last, static_cast<KUtils::KaloContext*>(&c.scratch));
  EXPECT_EQ(c.scratch.hitPoint[0], 101.0);
  EXPECT_EQ(c.scratch.hitPoint[2], 3.0);
  EXPECT_EQ(c.scratch.normal.z, -1.0f) << "facing the viewer";
  EXPECT_NEAR(dir.z, -1.0f, 1e-6) << "the light direction summed by intensity, normalised";

  // No context or no shader: no light.
  IlluminatorKalo alone;
  EXPECT_EQ(alone.illuminate(V(1, 2, 3), KColor(1, 1, 1), nullptr).g, 0.0f);
}

// The renderer's copy of a context asked in the middle of its ray's trace
// holds the hit the ray made before: the surface its shadow rays would
// skip, that surface's flags and object.
struct MidTraceContext : LightingContext {
  KUtils::KaloContext* newSameContext(int mode) override {
    KUtils::KaloContext* l = LightingContext::newSameContext(mode);
    if (!l) return nullptr;
    l->skipTag = skipTag;
    l->surfaceFlags = surfaceFlags;
    l->shadeable = shadeable;
    return l;
  }
};

TEST(BridgeIlluminator, APointIsLitAsAPointOfTheGridWhicheverRayAsks) {
  // Which ray reaches a light-cache corner first depends on the render
  // threads: the light there must not depend on that ray's last hit.
  using Il = VolumeShader::Illuminator;
  PreparingBridge b, other;
  MidTraceContext c;
  c.rayDir = V(0, 0, 1);
  c.skipTag = (std::int64_t(3) << 32) | 9;
  c.surfaceFlags = ~0;
  c.shadeable = &other;
  for (std::uint8_t flags : {std::uint8_t(0), std::uint8_t(Il::kComputingCacheEntry)}) {
    IlluminatorKalo il(&c);
    il.shader = &b;
    il.owner = &b;
    il.rayFlags = flags;
    il.illuminate(V(1, 2, 3), KColor(1, 1, 1), nullptr);
    EXPECT_EQ(c.scratch.skipTag, -1) << "the shadow rays skip nothing: they start inside the grid";
    EXPECT_EQ(c.scratch.surfaceFlags, 0) << "the point receives shadows";
    EXPECT_EQ(c.scratch.shadeable, static_cast<KUtils::Shadeable*>(&b)) << "the point lies in this grid";
    EXPECT_EQ(c.scratch.geomId, -1);
  }
}

}  // namespace

namespace {

// The render channels of a lit smoke through the renderer: a smoke dense
// enough that its first step hides the rest (the renderer lays a layer's
// channels over the front's), whose total and direct lighting channels
// hold the light the step scatters, and the diffuse filter its albedo.
TEST(BridgeRender, TheSmokesLightingReachesItsRenderChannels) {
  const float sigma = -60.0f;
  Bridge f(16, sigma);
  f.bridge.meanSmokeColour = KColor(0.8f, 0.6f, 0.4f);
  // A smoke this dense would shadow its own first step from the light.
  f.bridge.visibilityFlags |= 4u;
  KUtils::testing::RenderSetup s;
  s.core.getSettings().giOn = 0;
  s.core.setNumThreads(1);
  f.bridge.onRenderEvent(CKaloBridge::kRenderBegin, &s.core);
  f.bridge.onRenderEvent(CKaloBridge::kFrameBegin, &s.core);
  KUtils::KaloObjectDesc desc;
  desc.shadeable = &f.bridge;
  ASSERT_GE(s.scene.addPrimitive(&f.bridge, desc), 0);
  KUtils::KaloPointLight light;
  light.position = V(8, 8, -30);
  light.intensity = 2000.0f;
  s.scene.addLight(&light);
  const int w = 8;
  s.scene.camera.setup(V(8, 8, -40), V(0, 0, 1), V(0, 1, 0), 0.2f, w, w);
  s.addChannel(129);
  s.addChannel(107);
  s.addChannel(101);
  const std::vector<float> img = s.render(w, w);
  ASSERT_EQ(img.size(), size_t(w * w * 4));
  auto channel = [&](int alias, int x, int y) { return KUtils::testing::pixelAt(s.channel(alias), w, x, y); };
  ASSERT_EQ(s.channel(129).size(), img.size());
  const KColor beauty = KUtils::testing::pixelAt(img, w, w / 2, w / 2);
  const KColor total = channel(129, w / 2, w / 2), direct = channel(107, w / 2, w / 2);
  const KColor filter = channel(101, w / 2, w / 2);
  for (int c = 0; c < 3; c++) {
    // The background is black: the beauty is the scattered light alone.
    EXPECT_NEAR(total[c], beauty[c], 1e-4 + 1e-3 * beauty[c]) << c;
    EXPECT_NEAR(direct[c], total[c], 1e-4 + 1e-3 * total[c]) << c << ": without GI all light is direct";
    EXPECT_GT(total[c], 0.01f) << c;
    EXPECT_GT(filter[c], 0.0f) << c;
  }
  EXPECT_GT(total.r, total.b) << "the albedo's colour";
  EXPECT_GT(filter.r, filter.b);
}

}  // namespace

namespace {

TEST(BridgeRender, TheSmokeShadowsTheFloorByItsTransmittance) {
  // A 16^3 smoke grid (box (0,0,0)-(16,16,16), extinction sigma a cell)
  // above a floor at z = -4; the camera looks at the floor point (8, 8, -4)
  // from beside the grid. The floor seen with the grid over it, divided by
  // the floor seen without, is what the smoke lets through along the
  // shadow ray to the light: exp(sigma * cells crossed).
  struct Row {
    const char* name;
    V light;
    std::uint32_t visibility;
    double cells;  // crossed by the shadow ray from the floor point
    int height;    // of the grid, in cells
    float sigma;
  };
  const Row rows[] = {
      {"a light straight above", V(8, 8, 60), 3, 16.0, 16, -0.1f},
      {"a light at 45 degrees, the ray leaving by the side", V(72, 8, 60), 3, 4.0 * std::sqrt(2.0), 16, -0.1f},
      {"a grid that casts no shadows", V(8, 8, 60), 3 | 4, 0.0, 16, -0.1f},
      {"a light whose rays pass under the grid", V(100, 8, 20), 3, 0.0, 16, -0.1f},
      // Far more steps than the renderer's 50 transparency levels.
      {"a shadow through 200 cells", V(8, 8, 400), 3, 200.0, 200, -0.02f},
  };
  for (const Row& row : rows) {
    const float sigma = row.sigma;
    float seen[2];
    for (int withGrid = 0; withGrid < 2; withGrid++) {
      Bridge f(Bridge::Cells{16, 16, row.height}, sigma);
      f.bridge.visibilityFlags = row.visibility;
      KUtils::testing::RenderSetup s;
      s.core.getSettings().giOn = 0;
      s.core.setNumThreads(2);
      f.bridge.onRenderEvent(CKaloBridge::kRenderBegin, &s.core);
      f.bridge.onRenderEvent(CKaloBridge::kFrameBegin, &s.core);
      KUtils::testing::TestLambertMtl floor;
      ASSERT_GE(s.addMesh(KUtils::testing::makeQuad(V(-100, -100, -4), V(200, 0, 0), V(0, 200, 0)), &floor), 0);
      if (withGrid) {
        KUtils::KaloObjectDesc desc;
        desc.shadeable = &f.bridge;
        ASSERT_GE(s.scene.addPrimitive(&f.bridge, desc), 0);
      }
      KUtils::KaloPointLight light;
      light.position = row.light;
      // As bright at the floor from any height.
      light.intensity =
          5000.0f * std::max(1.0f, (row.light.z + 4.0f) / 64.0f) * std::max(1.0f, (row.light.z + 4.0f) / 64.0f);
      s.scene.addLight(&light);
      s.scene.setBackground(KColor(0, 0, 0));
      const int w = 4;
      // (The camera's rays meet the floor before they come near the box.)
      s.scene.camera.setup(V(8, -30, 10), V(0, 38, -14), V(0, 0, 1), 0.05f * 3.14159265f / 180.0f, w, w);
      const std::vector<float> img = s.render(w, w);
      ASSERT_EQ(img.size(), size_t(w * w * 4)) << row.name;
      for (float v : img) ASSERT_GE(v, 0.0f) << row.name;
      seen[withGrid] = KUtils::testing::pixelAt(img, w, w / 2, w / 2).g;
      f.bridge.onRenderEvent(CKaloBridge::kRenderEnd, &s.core);
    }
    ASSERT_GT(seen[0], 0.01f) << row.name << ": the light reaches the bare floor";
    const double expected = std::exp(double(sigma) * row.cells);
    EXPECT_NEAR(seen[1] / seen[0], expected, 0.01 * expected + 1e-4) << row.name;
  }
}

}  // namespace

namespace {

// An atmosphere that lets a fixed share through and records what it was
// asked about.
struct Fog final : KUtils::KaloAtmosphere {
  KColor share{1, 1, 1};
  double from[3] = {0, 0, 0}, to[3] = {0, 0, 0};
  KColor baseSeen{0, 0, 0};
  double referenceSeen = 0;
  int calls = 0;
  void shadeSegment(KUtils::KaloInterface& rc, const double f[3], const double t[3], KColor& colour, KColor& trans,
                    int) override {
    calls++;
    for (int k = 0; k < 3; k++) {
      from[k] = f[k];
      to[k] = t[k];
    }
    baseSeen = rc.atmosphereBase;
    referenceSeen = rc.atmosphereReference;
    colour = KColor(0, 0, 0);
    trans = share;
  }
};

struct Scratch : Context {
  int released = 0;
  void releaseContext() override { released++; }
};

// A ray's context whose scratch copy is `scratch` (its ray and what the
// atmospheres saw up to the reference).
struct Seen : Context {
  Scratch scratch;
  KUtils::KaloContext* newSameContext(int) override {
    for (int a = 0; a < 3; a++) scratch.rayOrigin[a] = rayOrigin[a];
    scratch.rayDir = rayDir;
    scratch.rayFlags = rayFlags;
    scratch.atmosphereBase = atmosphereBase;
    scratch.atmosphereReference = atmosphereReference;
    return &scratch;
  }
};

TEST(BridgeIlluminator, EmissionSeenThroughTheAtmospheresAtItsOwnDistance) {
  // Reference distance 10, the step at 20: a = 20 / 10 - 1 = 1, so a
  // channel of base b is scaled by b; a base above 0.9999 leaves its
  // channel; one below 1e-17 becomes 1e-18 and its channel is the first
  // atmosphere's transmittance to the step over that base.
  struct Row {
    const char* name;
    std::uint32_t flags;
    int atmospheres;
    double reference, t;
    KColor base;
    KColor expected;  // of emission (1, 1, 1)
    KColor baseAfter;
    bool fogAsked;
  };
  const float tiny = 1e-20f;
  const KColor fogShare(0.5f, 0.5f, 3e-19f);
  const Row rows[] = {
      {"a camera ray", 1, 1, 10, 20, KColor(0.5f, 1.0f, 0.25f), KColor(0.5f, 1.0f, 0.25f), KColor(0.5f, 1.0f, 0.25f),
       false},
      {"a step nearer than the reference", 1, 1, 10, 5, KColor(0.25f, 0.99995f, 1.0f),
       KColor(float(std::pow(0.25, -0.5)), 1.0f, 1.0f), KColor(0.25f, 0.99995f, 1.0f), false},
      {"a base too small to scale", 1, 1, 10, 20, KColor(0.5f, 1.0f, tiny), KColor(0.5f, 1.0f, 0.3f),
       KColor(0.5f, 1.0f, 1e-18f), true},
      {"not a camera ray", 2, 1, 10, 20, KColor(0.5f, 1.0f, tiny), KColor(1, 1, 1), KColor(0.5f, 1.0f, tiny), false},
      {"no atmospheres", 1, 0, 10, 20, KColor(0.5f, 1.0f, tiny), KColor(1, 1, 1), KColor(0.5f, 1.0f, tiny), false},
      {"no reference distance", 1, 1, 0, 20, KColor(0.5f, 1.0f, tiny), KColor(1, 1, 1), KColor(0.5f, 1.0f, tiny),
       false},
  };
  for (const Row& row : rows) {
    Fog fog;
    fog.share = fogShare;
    KUtils::KaloAtmosphere* list[1] = {&fog};
    Seen c;
    c.rayFlags = row.flags;
    c.rayOrigin[0] = 1;
    c.rayOrigin[1] = 2;
    c.rayOrigin[2] = 3;
    c.rayDir = V(0, 0.6f, 0.8f);
    c.atmospheres = list;
    c.numAtmospheres = row.atmospheres;
    c.atmosphereBase = row.base;
    c.atmosphereReference = row.reference;
    IlluminatorKalo il;
    il.context = &c;
    VolumeSegment s;
    s.t = row.t;
    KColor e(1, 1, 1);
    il.filterEmission(e, s);
    for (int k = 0; k < 3; k++) {
      EXPECT_NEAR(e[k], row.expected[k], 1e-5 * row.expected[k]) << row.name << " " << k;
      EXPECT_EQ(c.atmosphereBase[k], row.baseAfter[k]) << row.name << " " << k;
    }
    EXPECT_EQ(fog.calls, row.fogAsked ? 1 : 0) << row.name;
    EXPECT_EQ(c.scratch.released, row.fogAsked ? 1 : 0) << row.name << ": the scratch context goes back";
    if (!row.fogAsked) continue;
    // Over the ray from its start to the step, with the scratch's own
    // bases white and its reference at the step.
    EXPECT_EQ(fog.baseSeen, KColor(1, 1, 1)) << row.name;
    EXPECT_EQ(fog.referenceSeen, row.t) << row.name;
    const double want[3] = {1, 2 + 0.6 * row.t, 3 + 0.8 * row.t};
    for (int k = 0; k < 3; k++) {
      EXPECT_EQ(fog.from[k], c.rayOrigin[k]) << row.name;
      EXPECT_NEAR(fog.to[k], want[k], 1e-5) << row.name;
    }
  }
}

}  // namespace

namespace {

// The light of a point inside the grid, brought by a shadow ray that
// crosses the grid itself on the same thread and at the same trace level
// as the ray being marched (as the renderer's shadow rays from a lit step
// do).
struct ShadowedLight : Context {
  CKaloBridge* bridge = nullptr;
  bool crossing = false;
  int shadows = 0;
  KColor evalLight(KUtils::BRDFSampler&) override {
    if (crossing) {
      Context shadow(5000 + std::uint64_t(shadows), rayDepth, 8);
      const double o[3] = {hitPoint[0], hitPoint[1], hitPoint[2]};
      RayRecord r = BridgeTest::ray(o, KUtils::Vector(0, 0.6f, 0.8f), &shadow);
      r.tmax = 40.0;
      // Stores its record (an integrated stretch) where the marched ray's is.
      if (bridge->intersectRay(r) == 2) shadows++;
    }
    return KColor(0.5f, 0.5f, 0.5f);
  }
};

struct LitRay : Context {
  ShadowedLight light;
  LitRay() : Context(42) {}
  KUtils::KaloContext* newSameContext(int) override {
    light.rayDepth = rayDepth;
    light.rayDir = rayDir;
    return &light;
  }
};

TEST(BridgeRays, ShadowRaysCrossingTheGridWhileItsStepsAreLitLeaveTheRaysRecord) {
  // The same lit smoke followed through its continued hits, its steps lit
  // with and without shadow rays crossing the grid meanwhile: the hits and
  // what they show are the same.
  Composite seen[2];
  int shadows[2] = {0, 0};
  for (int crossing = 0; crossing < 2; crossing++) {
    Bridge f(12, -0.08f);
    f.bridge.meanSmokeColour = KColor(0.8f, 0.6f, 0.4f);
    LitRay c;
    c.light.bridge = &f.bridge;
    c.light.crossing = crossing != 0;
    const double o[3] = {-4.0, 6.25, 5.5};
    seen[crossing] = followRay(f.bridge, o, V(1, 0, 0), false, c);
    shadows[crossing] = c.light.shadows;
  }
  EXPECT_EQ(shadows[0], 0);
  EXPECT_GT(shadows[1], 10) << "the shadow rays met the grid";
  EXPECT_EQ(seen[1].hits, seen[0].hits);
  EXPECT_GT(seen[0].hits, 10);
  for (int k = 0; k < 3; k++) {
    EXPECT_EQ(seen[1].colour[k], seen[0].colour[k]) << k;
    EXPECT_EQ(seen[1].transparency[k], seen[0].transparency[k]) << k;
  }
  EXPECT_GT(seen[0].colour.r, 0.01f) << "the steps are lit";
}

TEST(BridgeRays, AShadowRayTakesTheWholeStretchInOneHit) {
  // 60 cells of smoke along the ray (0.8-cell steps: 75 of them): one hit
  // that lets through the product of the steps, exp(sigma * 60) within 1 %,
  // and nothing behind it; a light inside the grid ends the stretch there.
  const float sigma = -0.02f;
  struct Row {
    const char* name;
    double tmax;
    double cells;
  } rows[] = {{"through the grid", 1e18, 60.0}, {"to a light inside it", 34.0, 30.0}};
  for (const Row& row : rows) {
    Bridge f(Bridge::Cells{4, 4, 60}, sigma);
    Context shadow(9, 0, 8);
    const double o[3] = {2.0, 2.0, -4.0};
    RayRecord r = BridgeTest::ray(o, V(0, 0, 1), &shadow);
    r.tmax = row.tmax;
    ASSERT_EQ(f.bridge.intersectRay(r), 2) << row.name;
    const double first = r.hitDist;
    EXPECT_GT(first, 4.0) << row.name;
    EXPECT_LT(first, 7.0) << row.name;
    shadow.result.setTransparentBlack();
    f.bridge.shade(shadow);
    const double expected = std::exp(double(sigma) * row.cells);
    for (int k = 0; k < 3; k++) {
      EXPECT_NEAR(shadow.result.transparency[k], expected, 0.01 * expected) << row.name << " " << k;
      EXPECT_EQ(shadow.result.color[k], 0.0f) << row.name;
      EXPECT_NEAR(shadow.result.alpha[k], 1.0 - expected, 0.01 * expected) << row.name;
    }
    // The renderer asks again from the hit it let pass: nothing more.
    RayRecord again = BridgeTest::ray(o, V(0, 0, 1), &shadow, first);
    again.tmax = row.tmax;
    EXPECT_EQ(f.bridge.intersectRay(again), 0) << row.name;
  }
}

}  // namespace

namespace {

TEST(BridgeGenerator, RegisteredAtEventFourUnderTheFirstOfTwoNewTags) {
  KUtils::KaloCore core;
  auto* registry = dynamic_cast<KUtils::GeometryRegistry*>(core.getInterface(KUtils::ids::kGeometryRegistration));
  ASSERT_NE(registry, nullptr);
  EXPECT_EQ(registry->newTag(), 1) << "someone else's tag first";
  Bridge f(8, -0.2f);
  for (int event : {CKaloBridge::kRenderBegin, CKaloBridge::kFrameBegin, CKaloBridge::kFrameEnd})
    f.bridge.onRenderEvent(event, &core);
  EXPECT_TRUE(registry->registered().empty()) << "only event 4 registers";
  f.bridge.onRenderEvent(CKaloBridge::kRegister, &core);
  const auto entries = registry->registered();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].generator, static_cast<KUtils::GenericPrimitive*>(&f.bridge.geomGenerator));
  EXPECT_EQ(entries[0].wrapped, static_cast<KUtils::GenericPrimitive*>(&f.bridge.geomGenerator));
  EXPECT_EQ(entries[0].tag, 2) << "the first of the two new tags";
  EXPECT_EQ(f.bridge.geomGenerator.tag, 3) << "the second";
  EXPECT_EQ(f.bridge.core, &core);
  // Without a core nothing is registered and nothing breaks.
  f.bridge.onRenderEvent(CKaloBridge::kRegister, static_cast<KUtils::KaloCore*>(nullptr));
  EXPECT_EQ(registry->registered().size(), 1u);
}

TEST(BridgeGenerator, TheBridgesDetailSlotsAnswerThroughItsGenerator) {
  Bridge f(8, -0.2f);
  CKaloBridge& b = f.bridge;
  KUtils::GenericPrimitive& prim = b;
  Context c(31);
  const double o[3] = {-3.0, 4.25, 1.0};
  const V d(0.6f, 0.0f, 0.8f);
  RayRecord r = BridgeTest::ray(o, d, &c);
  ASSERT_EQ(b.intersectRay(r), 2);
  EXPECT_EQ(prim.getShadeable(r), static_cast<KUtils::Shadeable*>(&b));
  EXPECT_EQ(prim.getShadeInstance(r), static_cast<PluginBase*>(&b.shadeInst));
  EXPECT_EQ(prim.getShadeData(r), nullptr);
  EXPECT_EQ(prim.query14(), 0);
  EXPECT_EQ(prim.getSurfaceProperties(), nullptr);
  KUtils::IntersectionData I;
  prim.hitData(r, &I);
  EXPECT_EQ(I.prim, static_cast<KUtils::GenericPrimitive*>(&b));
  EXPECT_EQ(I.prim2, static_cast<KUtils::GenericPrimitive*>(&b));
  EXPECT_EQ(I.shadeable, static_cast<KUtils::Shadeable*>(&b));
  EXPECT_EQ(I.shadeInstance, static_cast<PluginBase*>(&b.shadeInst));
  EXPECT_EQ(I.dist, r.hitDist);
  for (int a = 0; a < 3; a++) EXPECT_EQ(I.point[a], o[a] + r.hitDist * double(d[a])) << a;
  EXPECT_EQ(I.normal, V(-0.6f, 0.0f, -0.8f)) << "a volume hit faces its ray";
  EXPECT_EQ(I.gnormal, I.normal);
  EXPECT_EQ(I.face, 0);

  // A packet's rays, their distances given: each faces its ray.
  KUtils::RayPacket p;
  p.count = 2;
  KUtils::IntersectionData lanes[2];
  for (int i = 0; i < 2; i++) {
    for (int a = 0; a < 3; a++) p.origin[i][a] = o[a] + i;
    p.dir[i][0] = i ? 0.0f : 1.0f;
    p.dir[i][1] = i ? 1.0f : 0.0f;
    p.dir[i][2] = 0.0f;
    p.time[i] = 0;
    lanes[i].dist = 2.0 + i;
  }
  prim.hitDataPacket(p, lanes);
  EXPECT_EQ(lanes[0].normal, V(-1, 0, 0));
  EXPECT_EQ(lanes[1].normal, V(0, -1, 0));
  EXPECT_EQ(lanes[1].point[1], o[1] + 1 + 3.0);
  EXPECT_EQ(lanes[1].lane, 1);
  EXPECT_EQ(lanes[1].shadeable, static_cast<KUtils::Shadeable*>(&b));
  // The generator's box is the bridge's.
  KUtils::StaticBox box;
  b.geomGenerator.getBox(box);
  EXPECT_EQ(box.pmax.x, b.bbox.pmax.x);
  EXPECT_EQ(box.pmin.z, b.bbox.pmin.z);
}

}  // namespace

namespace {

// A camera sample's fragment that keeps what is written into its channel
// table by index (three channels).
struct IndexedFragment final : KUtils::Fragment {
  std::map<int, std::array<float, 16>> byIndex;
  float scratch[16] = {};
  int getID() const override { return 0; }
  void setID(int) override {}
  void accumulate(const Fragment&, const float[3], int) override {}
  void scale(const float[3], int) override {}
  void setColor(const float[3]) override {}
  void getValueByIndex(int, void*) const override {}
  void setValueByIndex(int index, const void* value) override {
    std::memcpy(byIndex[index].data(), value, sizeof(float) * 16);
  }
  void* getValuePtrByIndex(int index) override { return index >= 0 && index < 3 ? scratch : nullptr; }
  void getValue(int, void*) const override {}
  void setValue(int, const void*) override {}
  void* getValuePtr(int) override { return nullptr; }
  void clear(int) override {}
  void applyColorMapping(KUtils::ColorMapper*, int, double, void*) override {}
  void getResult(float out[4]) const override { out[0] = out[1] = out[2] = out[3] = 0; }
};

// A camera ray's normal and depth channels come from the march: the normal
// from the opacity's gradient (here a density rising along x, crossed by a
// ray along y), the depth the steps' distances averaged by what each adds
// to the coverage. The hit itself keeps facing its ray, so that the
// renderer continues the ray on the ray.
TEST(BridgeChannels, ACameraRaysNormalAndDepthComeFromTheMarch) {
  Bridge f(8, -0.2f);
  f.grid.fill(2, [](int x, int, int) { return 0.1f * float(x + 1); });
  struct Case {
    const char* name;
    std::uint32_t flags;
    int level, rayClass;
    bool written;
  } cases[] = {{"a camera ray", 1, 0, 0, true},
               {"a camera ray of an estimate pass", 1, 0, 3, false},
               {"a reflection at trace level 1", 1, 1, 0, false},
               {"a ray not from the camera", 2, 0, 0, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    IndexedFragment frag;
    KUtils::RenderChannelSink sink(&frag);
    f.bridge.onRenderEvent(CKaloBridge::kFrameBegin, 1);
    Context c(41, k.level, k.flags);
    c.rayClass = k.rayClass;
    c.channels = &sink;
    c.rayDir = V(0, 1, 0);
    const double o[3] = {4.3, -2.0, 4.6};
    RayRecord r = BridgeTest::ray(o, V(0, 1, 0), &c);
    ASSERT_EQ(f.bridge.intersectRay(r), 2);
    RayData* p = CKaloBridge::findRayData(f.bridge.rayTables[0], c);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->illuminator.channelRequest & (IlluminatorKalo::kWantsNormal | IlluminatorKalo::kWantsDepth), 0u)
        << "no channel indexes: nothing asked";
    // The host's indexes, set before the ray's first march.
    f.bridge.onRenderEvent(CKaloBridge::kFrameBegin, 1);
    f.bridge.channelIndexes[0] = 0;
    f.bridge.channelIndexes[1] = 1;
    r = BridgeTest::ray(o, V(0, 1, 0), &c);
    ASSERT_EQ(f.bridge.intersectRay(r), 2);
    const double firstHit = r.hitDist;
    KUtils::IntersectionData I;
    static_cast<KUtils::GenericPrimitive&>(f.bridge).hitData(r, &I);
    EXPECT_EQ(I.normal, V(0, -1, 0)) << "the hit faces its ray";
    c.result.setTransparentBlack();
    f.bridge.shade(c);
    if (!k.written) {
      EXPECT_TRUE(frag.byIndex.empty());
      f.bridge.channelIndexes[0] = f.bridge.channelIndexes[1] = -1;
      continue;
    }
    ASSERT_EQ(frag.byIndex.count(0), 1u) << "the normal";
    ASSERT_EQ(frag.byIndex.count(1), 1u) << "the depth";
    const auto& n = frag.byIndex[0];
    EXPECT_NEAR(n[0], -1.0f, 1e-4f) << "against the rising density";
    EXPECT_NEAR(n[1], 0.0f, 1e-4f);
    EXPECT_NEAR(n[2], 0.0f, 1e-4f);
    EXPECT_GT(n[3], 0.0f) << "its squared length";
    // One step: its own distance (no frame camera: along the ray), over a
    // coverage of its opacity.
    const RayData* q = CKaloBridge::findRayData(f.bridge.rayTables[0], c);
    ASSERT_NE(q, nullptr);
    const float o1 = q->segment.opacity.g;
    EXPECT_NEAR(frag.byIndex[1][1], 1.00001f - (1.0f - o1), 1e-6f);
    EXPECT_NEAR(frag.byIndex[1][0], firstHit * o1 / (1.00001 - (1.0 - o1)), 1e-4);
    // The next step behind: the depth is the mean of the two, weighted by
    // what each adds to the coverage.
    r = BridgeTest::ray(o, V(0, 1, 0), &c, firstHit);
    ASSERT_EQ(f.bridge.intersectRay(r), 2);
    const double secondHit = r.hitDist;
    const float o2 = CKaloBridge::findRayData(f.bridge.rayTables[0], c)->segment.opacity.g;
    f.bridge.shade(c);
    const double w1 = o1, w2 = (1.0 - o1) * o2, cover = 1.00001 - (1.0 - o1) * (1.0 - o2);
    EXPECT_NEAR(frag.byIndex[1][1], cover, 1e-6);
    EXPECT_NEAR(frag.byIndex[1][0], (w1 * firstHit + w2 * secondHit) / cover, 1e-4);
    EXPECT_GT(secondHit, firstHit);
    f.bridge.channelIndexes[0] = f.bridge.channelIndexes[1] = -1;
  }
}

}  // namespace

namespace {

// A camera sample's fragment with colour channels by alias (four floats
// each), as a surface's shading left them.
struct AliasFragment final : KUtils::Fragment {
  std::map<int, std::array<float, 4>> byAlias;
  int getID() const override { return 0; }
  void setID(int) override {}
  void accumulate(const Fragment&, const float[3], int) override {}
  void scale(const float[3], int) override {}
  void setColor(const float[3]) override {}
  void getValueByIndex(int, void*) const override {}
  void setValueByIndex(int, const void*) override {}
  void* getValuePtrByIndex(int) override { return nullptr; }
  void getValue(int, void*) const override {}
  void setValue(int alias, const void* value) override {
    if (byAlias.count(alias)) std::memcpy(byAlias[alias].data(), value, sizeof(float) * 4);
  }
  void* getValuePtr(int alias) override { return byAlias.count(alias) ? byAlias[alias].data() : nullptr; }
  void clear(int) override {}
  void applyColorMapping(KUtils::ColorMapper*, int, double, void*) override {}
  void getResult(float out[4]) const override { out[0] = out[1] = out[2] = out[3] = 0; }
};

// A step's lighting channels are a layer of their own (the renderer lays
// what lies behind), unless the step's segment lies in front of a hit that
// has shaded already (an atmospheric's): then the hit's values show through
// the segment's transmittance, under the step's own.
TEST(BridgeChannels, ASegmentInFrontOfAShadedHitKeepsTheHitsValuesThroughIt) {
  const KColor own(0.1f, 0.2f, 0.3f), held(0.4f, 0.8f, 1.2f), through(0.25f, 0.5f, 1.0f);
  for (bool inFront : {false, true}) {
    SCOPED_TRACE(inFront ? "in front of a hit" : "a layer");
    AliasFragment frag;
    for (int alias : {KUtils::channel::kGI, KUtils::channel::kDirect})
      frag.byAlias[alias] = {held.r, held.g, held.b, 1.0f};
    KUtils::RenderChannelSink sink(&frag);
    Context c(7, 0, 1);
    c.channels = &sink;
    IlluminatorKalo il(nullptr);
    il.context = &c;
    il.prepareChannels(true);
    il.channels[VolumeShader::Illuminator::kGiLighting] = own;
    il.writeChannels(inFront ? &through : nullptr);
    for (int k = 0; k < 3; k++) {
      const float want = inFront ? own[k] + held[k] * through[k] : own[k];
      EXPECT_FLOAT_EQ(frag.byAlias[KUtils::channel::kGI][size_t(k)], want) << k;
      // A channel the step left black: the hit's, seen through.
      EXPECT_FLOAT_EQ(frag.byAlias[KUtils::channel::kDirect][size_t(k)], inFront ? held[k] * through[k] : 0.0f) << k;
    }
  }
}

}  // namespace
