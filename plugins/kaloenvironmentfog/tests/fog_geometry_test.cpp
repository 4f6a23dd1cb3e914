/*
 * Checks the fog's geometry from the bottom up: where a segment enters and leaves a shape, how
 * those crossings are cut into stretches, how stretches turn into colour and transmittance, and
 * how the plugin host builds its shapes and settings for a frame. Small factories make shapes in
 * gizmo space, and the tests pass them to the shading call either directly or through a box tree
 * and a reusable segment pool. Both shortcuts are held to the plain path with exact comparisons,
 * so they may save work but not alter a result. The host tests write parameters first and call
 * Update before reading the frame's gizmos and settings. Expected numbers come from closed forms,
 * from hand-worked distances or from a brute-force search.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "environmentfog.h"
#include "foggizmos.h"
#include "fogsegments.h"
#include "fogshading.h"
#include "gizmoboxtree.h"
#include "max/core/classdesc.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "max/scene/object.h"

using namespace KaloFog;

namespace {

// Gives the exit expected for a segment that starts and ends inside a shape: nothing cuts it, so
// entry is 0 and exit is its whole length.
double length(const WorldPoint& a, const WorldPoint& b) {
  return std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y) + (b.z - a.z) * (b.z - a.z));
}

// The sphere is centred on the gizmo's origin, so a ray along x from -5 meets radius 2 at
// distances 3 and 7.
std::unique_ptr<KEFGizmoInfoBase> sphere(float r) {
  auto s = std::make_unique<KEFGizmoSphere>();
  s->radius = r;
  return s;
}
// The point given is the centre of the box's base, not of the box: it is centred in x and y but
// rises from z = 0. A box (2, 2, 2) at (10, 0, 0) therefore fills x 9 to 11 and z 0 to 2. The
// translation is negated because the matrix takes world points into gizmo space.
std::unique_ptr<KEFGizmoInfoBase> box(float w, float l, float h, Point3 at = Point3(0, 0, 0)) {
  auto b = std::make_unique<KEFGizmoBox>();
  b->width = w;
  b->length = l;
  b->height = h;
  b->worldToGizmo.SetTrans(Point3(-at.x, -at.y, -at.z));
  return b;
}
// Stands on z = 0 like the box, with its axis along z, so rays meant to cross its side run at a
// height between 0 and h.
std::unique_ptr<KEFGizmoInfoBase> cylinder(float r, float h) {
  auto c = std::make_unique<KEFGizmoCylinder>();
  c->radius = r;
  c->height = h;
  return c;
}

}  // namespace

// Entry and exit are distances from the segment's start in world units, cut to the segment itself:
// a ray ending at a sphere's centre reports its own end, 5, as the exit.
TEST(FogGizmos, CrossingTable) {
  struct Case {
    const char* what;
    std::unique_ptr<KEFGizmoInfoBase> shape;
    WorldPoint a, b;
    int result;
    double entry, exit;
  };
  Case cases[] = {
      {"segment inside a sphere", sphere(10), {1, 2, 0}, {-3, 1, 4}, 2, 0.0, length({1, 2, 0}, {-3, 1, 4})},
      {"through a sphere", sphere(2), {-5, 0, 0}, {5, 0, 0}, 2, 3.0, 7.0},
      {"tangent to a sphere", sphere(2), {-5, 2, 0}, {5, 2, 0}, 0, 0, 0},
      {"missing a sphere", sphere(2), {-5, 3, 0}, {5, 3, 0}, 0, 0, 0},
      {"ending inside a sphere", sphere(2), {-5, 0, 0}, {0, 0, 0}, 2, 3.0, 5.0},
      {"through a box on x", box(4, 2, 2), {-5, 0, 1}, {5, 0, 1}, 2, 3.0, 7.0},
      {"box starting at z = 0", box(4, 2, 2), {0, 0, -1}, {0, 0, 5}, 2, 1.0, 3.0},
      {"box moved along x", box(2, 2, 2, Point3(10, 0, 0)), {0, 0, 1}, {20, 0, 1}, 2, 9.0, 11.0},
      {"above a box", box(4, 2, 2), {-5, 0, 3}, {5, 0, 3}, 0, 0, 0},
      {"through a cylinder", cylinder(1, 4), {-5, 0, 2}, {5, 0, 2}, 2, 4.0, 6.0},
      {"along the cylinder axis", cylinder(1, 4), {0, 0, -1}, {0, 0, 5}, 0, 0, 0},
      {"beside a cylinder", cylinder(1, 4), {-5, 2, 2}, {5, 2, 2}, 0, 0, 0},
  };
  for (Case& c : cases) {
    // Preset to -1, which no row expects, so a call that reports 2 without writing the distances
    // fails.
    double entry = -1, exit = -1;
    const int r = c.shape->clipSegment(c.a, c.b, entry, exit);
    EXPECT_EQ(r, c.result) << c.what;
    // Distances are compared only when a crossing was both expected and found; a wrong result is
    // already reported by the line above.
    if (r == 2 && c.result == 2) {
      EXPECT_NEAR(entry, c.entry, 1e-5) << c.what;
      EXPECT_NEAR(exit, c.exit, 1e-5) << c.what;
    }
  }
}

TEST(FogSegments, OverlapsAreCutAtEveryBoundary) {
  // Each crossing is entry, exit, gizmo index. The boundaries 1, 3, 5 and 8 give three stretches,
  // and only the middle one, [3, 5], lies in both gizmos.
  const std::vector<FogSegment> s = splitCrossings({{1, 5, 0}, {3, 8, 1}});
  ASSERT_EQ(s.size(), 3u);
  const double want[3][2] = {{1, 3}, {3, 5}, {5, 8}};
  const int count[3] = {1, 2, 1};
  // The last stretch has left gizmo 0 behind, so its first gizmo is 1.
  const int first[3] = {0, 0, 1};
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(s[size_t(i)].t0, want[i][0]);
    EXPECT_EQ(s[size_t(i)].t1, want[i][1]);
    EXPECT_EQ(s[size_t(i)].numGizmos, count[i]);
    EXPECT_EQ(s[size_t(i)].firstGizmo, first[i]);
  }
  // Gaps between gizmos are no stretch; nested crossings count twice.
  const std::vector<FogSegment> g = splitCrossings({{0, 1, 0}, {2, 3, 1}});
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[1].t0, 2.0);
  // Gizmo 1 lies wholly within gizmo 0, which splits the outer one into [0, 4], [4, 6] and [6,
  // 10]; both count in the middle stretch.
  const std::vector<FogSegment> n = splitCrossings({{0, 10, 0}, {4, 6, 1}});
  ASSERT_EQ(n.size(), 3u);
  EXPECT_EQ(n[1].numGizmos, 2);
}

TEST(FogSegments, APoolGivesTheSameStretchesCallAfterCall) {
  // One pool through rays of many, then fewer, stretches: each ray's
  // segments are exactly its own (nothing left over from the ray before).
  const std::vector<std::vector<FogCrossing>> rays = {
      {{1, 5, 0}, {3, 8, 1}, {2, 9, 2}, {10, 12, 3}},
      {{0, 10, 4}, {4, 6, 1}},
      {{2, 2, 0}},  // empty
      {},
      {{3, 4, 7}},
      {{1, 5, 0}, {1, 5, 1}},
  };
  FogSegmentPool pool;
  // The second pass also puts the first, busiest ray straight after the last one, so the pool has
  // to grow again as well as shrink.
  for (int pass = 0; pass < 2; pass++)
    for (const auto& ray : rays) {
      const std::vector<FogSegment> want = splitCrossings(ray);
      // The order matters: reset the pool, fill in its crossings, then split. The split reads its
      // input from the pool and leaves its output there too.
      pool.reset();
      pool.crossings = ray;
      splitCrossings(pool);
      // The number of valid records is pool.used, so the loop below reads just that many entries
      // of pool.segments.
      ASSERT_EQ(size_t(pool.used), want.size());
      for (size_t i = 0; i < want.size(); i++) {
        EXPECT_EQ(pool.segments[i].t0, want[i].t0);
        EXPECT_EQ(pool.segments[i].t1, want[i].t1);
        EXPECT_EQ(pool.segments[i].numGizmos, want[i].numGizmos);
        EXPECT_EQ(pool.segments[i].firstGizmo, want[i].firstGizmo);
        EXPECT_EQ(pool.segments[i].gizmos, want[i].gizmos);
      }
    }
}

// Shades the same rays with and without a pool, over a cluster dense enough that a stretch lies in
// several gizmos at once.
TEST(FogShading, ThePoolChangesNoResult) {
  FogFrameSettings s;
  s.extinction = 1.0f / 5.0f;
  s.cutoffThreshold = 0.0f;
  s.mergeMode = kOverlap;
  std::vector<std::unique_ptr<KEFGizmoInfoBase>> g;
  // Box centres are 2 apart in x and 1 apart in y while each box is 3 wide, so neighbours overlap.
  // For example i = 5 lands at x = -1, y = 0. With kOverlap each extra gizmo adds extinction, so a
  // lost or leftover gizmo would change the transmittance.
  for (int i = 0; i < 12; i++) g.push_back(box(3, 3, 3, Point3(float(i % 4) * 2.0f - 3.0f, float(i / 4) - 1.0f, 1.0f)));
  GizmoBoxTree tree;
  std::vector<GizmoBoxItem> items;
  for (size_t i = 0; i < g.size(); i++) {
    GizmoBoxItem it;
    ASSERT_TRUE(worldBoxOf(*g[i], it));
    // The index ties a box in the tree to its shape's place in g, which is how the shading finds
    // the shape again; the two must stay in step.
    it.index = int(i);
    items.push_back(it);
  }
  tree.build(items);
  // One pool serves all 50 rays, so anything kept from one ray would show up in the next.
  FogSegmentPool pool;
  std::mt19937 rng(4);
  std::uniform_real_distribution<double> y(-3, 3), z(-1, 3);
  for (int k = 0; k < 50; k++) {
    // The boxes fill z from 1 to 4 while the rays reach down to -1, so some rays can pass below
    // all of them.
    const WorldPoint a{-10, y(rng), z(rng)}, b{10, y(rng), z(rng)};
    const FogResult plain = shadeSegment(s, g, a, b, false, nullptr, nullptr, &tree);
    const FogResult pooled =
        shadeSegment(s, g, a, b, false, nullptr, nullptr, &tree, nullptr, nullptr, 0.0, nullptr, &pool);
    // Compared exactly, not within a tolerance: the pool changes where records are stored, not the
    // arithmetic or its order.
    EXPECT_EQ(pooled.transmittance.r, plain.transmittance.r) << k;
    EXPECT_EQ(pooled.color.g, plain.color.g) << k;
  }
}

// Pools are indexed by thread number, and a number outside the range gives null instead of a pool.
// Asking for the same count again keeps the existing pools, so pointers to them stay good; another
// count makes new ones, and the old pointer is not used after that.
TEST(FogPools, OnePerThreadRemadeForAnotherCount) {
  FogThreadPools p;
  EXPECT_EQ(p.forThread(0), nullptr) << "none before the first shading";
  p.ensure(3);
  EXPECT_EQ(p.count(), 3);
  FogSegmentPool* first = p.forThread(0);
  ASSERT_NE(first, nullptr);
  EXPECT_NE(p.forThread(1), first);
  EXPECT_EQ(p.forThread(3), nullptr);
  EXPECT_EQ(p.forThread(-1), nullptr);
  p.ensure(3);
  EXPECT_EQ(p.forThread(0), first) << "the same count keeps them";
  p.ensure(5);
  EXPECT_EQ(p.count(), 5);
  EXPECT_NE(p.forThread(4), nullptr);
  p.clear();
  EXPECT_EQ(p.count(), 0);
  EXPECT_EQ(p.forThread(0), nullptr);
  // A request for no threads still makes one pool, so thread 0 has one after any ensure.
  p.ensure(0);
  EXPECT_EQ(p.count(), 1) << "at least one";
}

TEST(FogPools, AHeldPoolIsNotHandedOutAgain) {
  // A shadow ray of the fog's own scattering shades again on the same
  // thread while the outer walk still holds its pool's records.
  FogThreadPools p;
  p.ensure(2);
  // take hands out the same object as forThread but also marks it as held, and it stays held until
  // give.
  FogSegmentPool* outer = p.take(0);
  ASSERT_EQ(outer, p.forThread(0));
  EXPECT_EQ(p.take(0), nullptr) << "the nested call walks without it";
  EXPECT_EQ(p.take(1), p.forThread(1)) << "another thread's pool is its own";
  // give needs only the pool, not the set it came from, so the holder can return it without
  // knowing its thread number.
  FogThreadPools::give(outer);
  EXPECT_EQ(p.take(0), outer) << "given back, it serves the next ray";
  EXPECT_EQ(p.take(7), nullptr);
  // take may have returned null, so give has to accept null; a caller can then pair the two
  // without a test.
  FogThreadPools::give(nullptr);
}

// With constant density the transmittance is exp(-extinction * length), so no marching error is
// allowed for here.
TEST(FogShading, HomogeneousTransmittanceIsTheClosedForm) {
  FogFrameSettings s;
  s.extinction = 1.0f / 7.0f;
  s.cutoffThreshold = 0.0f;
  std::vector<std::unique_ptr<KEFGizmoInfoBase>> one;
  one.push_back(box(4, 4, 4));  // x in [-2, 2]
  // The ray runs at z = 1 because the box stands on z = 0. It covers 4 units of fog at extinction
  // 1/7, which leaves exp(-4/7), about 0.565.
  const FogResult r = shadeSegment(s, one, {-10, 0, 1}, {10, 0, 1}, false);
  // The expected value uses the stored float extinction, not 1.0 / 7.0, so the rounding of 1/7 is
  // the same on both sides.
  EXPECT_FLOAT_EQ(r.transmittance.r, float(std::exp(-4.0 * double(s.extinction))));

  // Two boxes over the same stretch: the extinctions add up in "Overlap",
  // one medium in "Blend".
  std::vector<std::unique_ptr<KEFGizmoInfoBase>> two;
  // Two identical boxes share both boundaries, so there is one stretch with two gizmos. Overlap
  // gives exp(-8/7), about 0.319, and Blend stays at the 0.565 of a single box.
  two.push_back(box(4, 4, 4));
  two.push_back(box(4, 4, 4));
  s.mergeMode = kOverlap;
  EXPECT_FLOAT_EQ(shadeSegment(s, two, {-10, 0, 1}, {10, 0, 1}, false).transmittance.g,
                  float(std::exp(-8.0 * double(s.extinction))));
  s.mergeMode = kBlend;
  EXPECT_FLOAT_EQ(shadeSegment(s, two, {-10, 0, 1}, {10, 0, 1}, false).transmittance.g,
                  float(std::exp(-4.0 * double(s.extinction))));
}

TEST(FogShading, EmissionIsBoundedAndShadowsGetOnlyTransparency) {
  FogFrameSettings s;
  s.extinction = 0.5f;
  s.cutoffThreshold = 0.0f;
  s.emissionColor = Color(1.0f, 0.5f, 0.0f);
  std::vector<std::unique_ptr<KEFGizmoInfoBase>> g;
  g.push_back(box(2, 2, 2));
  g.push_back(box(2, 2, 2, Point3(5, 0, 0)));
  const FogResult r = shadeSegment(s, g, {-10, 0, 1}, {10, 0, 1}, false);
  // Each box is 2 wide at extinction 0.5, an optical depth of 1, so each lets through exp(-1),
  // about 0.368.
  const float t = std::exp(-1.0f);
  // The near box emits 1 - t = 0.632; the far one emits as much but is seen through the near one,
  // adding 0.233. The sum 0.865 is 1 - t * t.
  EXPECT_NEAR(r.color.r, (1 - t) + t * (1 - t), 1e-6);
  // The tolerance is zero: a channel with no emission must stay exactly black.
  EXPECT_NEAR(r.color.b, 0.0f, 0.0f);
  EXPECT_LE(r.color.r + r.transmittance.r, 1.0f + 1e-6f);  // emission 1 never adds light beyond itself
  // The last argument marks a shadow ray. It gets the same transmittance as the camera ray, here t
  // * t = 0.135, but no colour.
  const FogResult sh = shadeSegment(s, g, {-10, 0, 1}, {10, 0, 1}, true);
  EXPECT_EQ(sh.color.r, 0.0f);
  EXPECT_FLOAT_EQ(sh.transmittance.r, t * t);
}

// Each switch must act on its own kind of ray and leave the others alone. A shadow ray cast from a
// camera hit counts as a shadow ray, so turning the camera off does not remove it.
TEST(FogShading, RayFilter) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*off)(FogFrameSettings&);
    FogRay ray;
    bool affected;
  };
  const Case cases[] = {
      {"camera off, camera ray", [](FogFrameSettings& s) { s.affectCamera = false; }, {0x1, 0, false}, false},
      {"camera off, shadow ray of a camera hit",
       [](FogFrameSettings& s) { s.affectCamera = false; },
       {0x8, 0, false},
       true},
      {"camera off, reflection", [](FogFrameSettings& s) { s.affectCamera = false; }, {0x2, 1, false}, true},
      {"reflections off", [](FogFrameSettings& s) { s.affectReflections = false; }, {0x2, 1, false}, false},
      {"refractions off", [](FogFrameSettings& s) { s.affectRefractions = false; }, {0x4, 1, false}, false},
      {"shadows off", [](FogFrameSettings& s) { s.affectShadows = false; }, {0x8, 1, false}, false},
      {"GI off", [](FogFrameSettings& s) { s.affectGI = false; }, {0x10, 1, false}, false},
      {"background off, sky", [](FogFrameSettings& s) { s.affectBackground = false; }, {0x1, 0, true}, false},
      {"background off, hit", [](FogFrameSettings& s) { s.affectBackground = false; }, {0x1, 0, false}, true},
  };
  for (const Case& c : cases) {
    FogFrameSettings s;
    // Checked before the switch is turned off: with default settings the ray is affected, so a
    // later false comes from that one switch.
    EXPECT_TRUE(isRayAffected(s, c.ray)) << c.what;
    c.off(s);
    EXPECT_EQ(isRayAffected(s, c.ray), c.affected) << c.what;
  }
}

TEST(FogHost, DefaultsAndDefaultRegionBelowHeight) {
  KaloEnvironmentFog* fog = new KaloEnvironmentFog();
  EXPECT_FLOAT_EQ(fog->mainBlock->GetFloat(fog_distance), 100.0f);
  EXPECT_FLOAT_EQ(fog->mainBlock->GetFloat(fog_height), 100.0f);
  EXPECT_EQ(fog->mainBlock->GetInt(affect_camera), TRUE);
  EXPECT_EQ(fog->nodeBlock->GetInt(use_all_lights), TRUE);
  EXPECT_EQ(fog->NumGizmos(), 0);
  EXPECT_EQ(fog->nodeBlock->Count(per_gizmo_fadeout), 0);
  EXPECT_EQ(fog->GetParamBlockByID(7), nullptr);
  EXPECT_EQ(fog->SubAnimName(2), MSTR(u""));
  // Values the host would not produce itself, so seeing them again proves that an index beyond the
  // table writes nothing.
  int enabled = 7;
  float radius = 3.0f;
  EXPECT_EQ(fog->getGizmoFadeout(4, enabled, radius), 7);  // beyond the table: the caller's values
  EXPECT_EQ(radius, 3.0f);

  fog->mainBlock->SetValue(fog_height, 0, 10.0f);
  // A distance of 5 acts as an extinction of 1/5, so the 10 units of fog below the height have an
  // optical depth of 2.
  fog->mainBlock->SetValue(fog_distance, 0, 5.0f);
  fog->mainBlock->SetValue(cutoff_threshold, 0, 0.0f);
  Interval valid = FOREVER;
  // The frame's settings and gizmos are built here from the parameters; values set later would
  // need another Update.
  fog->Update(0, valid);
  // With no gizmo in the list, Update supplies one region of its own, the space below the fog
  // height.
  ASSERT_EQ(fog->frameGizmos().size(), 1u);
  // A vertical ray from 0 to 30 sees fog over its first 10 units only.
  const FogResult r = shadeSegment(fog->frameSettings(), fog->frameGizmos(), {0, 0, 0}, {0, 0, 30}, false);
  EXPECT_NEAR(r.transmittance.r, std::exp(-2.0f), 1e-6);
  // Starts above the height of 10 and only rises, so it meets no fog and the result is exactly 1.
  const FogResult above = shadeSegment(fog->frameSettings(), fog->frameGizmos(), {0, 0, 11}, {50, 0, 40}, false);
  EXPECT_EQ(above.transmittance.r, 1.0f);
  fog->DeleteMe();
}

TEST(FogShading, MarchedFalloffConvergesToTheIntegral) {
  // A box 4 wide along the ray whose fog fades in over 1 unit from every
  // face: optical depth sigma (4 - 1). The march takes the density at the
  // middle of each step; its error falls as step_size shrinks.
  FogFrameSettings s;
  // Density climbs from 0 to 1 over the first unit and falls again over the last. Each ramp counts
  // for half a unit and the middle for 2, so 3 units at 0.5 give an optical depth of 1.5.
  s.extinction = 0.5f;
  s.cutoffThreshold = 0.0f;
  // Far above the roughly 308 steps of 0.013 that fit in the box, so the step size alone sets the
  // accuracy.
  s.maxSteps = 1000000;
  std::vector<std::unique_ptr<KEFGizmoInfoBase>> g;
  // The base at z = -50 puts the ray 50 units from the y and z faces, so only the two x faces fade
  // the fog along it.
  g.push_back(box(4, 100, 100, Point3(0, 0, -50)));
  g[0]->falloffRadius = 1.0f;
  const double exact = std::exp(-0.5 * 3.0);
  double last = 1e9;
  // At 4 the box is a single step whose middle has full density, which gives exp(-2) = 0.135
  // against the exact 0.223. The later sizes do not divide the box evenly, so steps are also cut
  // at its faces.
  for (float step : {4.0f, 1.3f, 0.37f, 0.11f, 0.013f}) {
    s.stepSize = step;
    const double err = std::fabs(double(shadeSegment(s, g, {-10, 0, 0}, {10, 0, 0}, false).transmittance.r) - exact);
    // The small allowance covers float rounding once the error itself is close to nothing.
    EXPECT_LT(err, last + 1e-7) << "step " << step;
    last = err;
  }
  EXPECT_LT(last, 2e-4);
  // Without a falloff the same box is homogeneous: the closed form exp(-4 sigma).
  g[0]->falloffRadius = 0.0f;
  // The step size is still the last one from the loop; without a fade the stretch is not marched,
  // so the result matches the closed form.
  EXPECT_FLOAT_EQ(shadeSegment(s, g, {-10, 0, 0}, {10, 0, 0}, false).transmittance.r, float(std::exp(-2.0)));
}

// The second argument is the width of the fade band. A negative depth does not by itself mean
// outside: the sphere also returns -1 for a point deeper than the band, where gizmoFade gives full
// density.
TEST(FogGizmos, DepthBelowTheSurfaceAndFade) {
  auto s = sphere(10);
  auto b = box(4, 4, 4);
  auto c = cylinder(2, 4);
  KEFGizmoBoundaryBox bb;
  // This shape is given by its two corners instead of by sizes and a matrix. The point at y = 4.5
  // is 0.5 below the face at 5.
  bb.boxMin[0] = bb.boxMin[1] = bb.boxMin[2] = -5;
  bb.boxMax[0] = bb.boxMax[1] = bb.boxMax[2] = 5;
  struct Case {
    const char* what;
    const KEFGizmoInfoBase* g;
    WorldPoint p;
    float r, depth;
  } cases[] = {
      {"sphere, within the band", s.get(), {9, 0, 0}, 2, 1},
      {"sphere, deeper than the band", s.get(), {0, 0, 0}, 2, -1},
      {"sphere, outside", s.get(), {12, 0, 0}, 2, -2},
      {"box, nearest face x", b.get(), {1.5, 0, 2}, 1, 0.5},
      {"box, outside", b.get(), {3, 0, 2}, 1, -1},
      {"cylinder, near the cap", c.get(), {0, 0, 3.75}, 1, 0.25},
      {"boundary box, near a face", &bb, {0, 4.5, 0}, 1, 0.5},
  };
  for (const Case& k : cases) EXPECT_NEAR(k.g->distanceToBoundary(k.p, k.r), k.depth, 1e-5) << k.what;
  s->falloffRadius = 2;
  // The fade is depth over radius: 1 below the surface with a band of 2 gives 0.5.
  EXPECT_FLOAT_EQ(gizmoFade(*s, {9, 0, 0}), 0.5f);
  EXPECT_FLOAT_EQ(gizmoFade(*s, {0, 0, 0}), 1.0f);
  // A radius of 0 turns the fade off, so even a point just under the surface has full density, and
  // nothing is divided by zero.
  s->falloffRadius = 0;
  EXPECT_FLOAT_EQ(gizmoFade(*s, {9.9, 0, 0}), 1.0f);
}

TEST(FogHost, AppendedGizmosRememberTheGlobalFadeOut) {
  ClassDesc* cd = ClassDirectory::GetInstance().FindClass(HELPER_CLASS_ID, kBoxGizmoClassId);
  ASSERT_NE(cd, nullptr);
  INode* node = GetCOREInterface()->CreateObjectNode(static_cast<Object*>(static_cast<Animatable*>(cd->Create(FALSE))));
  KaloEnvironmentFog* fog = new KaloEnvironmentFog();
  // Set before the gizmo is added, because the new table entry is made from the global radius at
  // that moment.
  fog->mainBlock->SetValue(gizmo_falloff_radius, 0, 5.0f);
  EXPECT_FALSE(fog->OKGizmo(nullptr));
  fog->AppendGizmo(node);
  fog->AppendGizmo(node);  // once only
  ASSERT_EQ(fog->NumGizmos(), 1);
  EXPECT_EQ(fog->GetGizmo(0), node);
  ASSERT_EQ(fog->nodeBlock->Count(per_gizmo_fadeout), 1);
  // A table entry holds both the switch and the radius. Zero or more means the gizmo's own fade is
  // on with that radius; an entry that is off stores -(radius + 1), so 5 becomes -6. The extra 1
  // keeps a remembered radius of 0 apart from one that is on.
  EXPECT_FLOAT_EQ(fog->nodeBlock->GetFloat(per_gizmo_fadeout, 0, 0), -6.0f);
  int enabled = 1;
  float radius = 0;
  // The caller's 1 is replaced by the entry's 0, and the radius is decoded as 6 - 1 = 5 even
  // though the fade is off.
  EXPECT_EQ(fog->getGizmoFadeout(0, enabled, radius), 0);
  EXPECT_FLOAT_EQ(radius, 5.0f);
  // Its own fade-out on: the radius it stores is its own.
  fog->nodeBlock->SetValue(per_gizmo_fadeout, 0, 2.5f, 0);
  EXPECT_EQ(fog->getGizmoFadeout(0, enabled, radius), 1);
  EXPECT_FLOAT_EQ(radius, 2.5f);
  // The gizmo node shapes the frame's fog: a box gizmo of the host's sizes.
  Interval valid = FOREVER;
  fog->Update(0, valid);
  ASSERT_EQ(fog->frameGizmos().size(), 1u);
  // Type 1 is the box, so the scene node's class chose the shape.
  EXPECT_EQ(fog->frameGizmos()[0]->getType(), 1);
  EXPECT_FLOAT_EQ(fog->frameGizmos()[0]->falloffRadius, 2.5f);
  fog->DeleteGizmo(0);
  EXPECT_EQ(fog->NumGizmos(), 0);
  fog->DeleteMe();
}

namespace {

// A closed cube [lo, hi]^3 of 12 outward-facing triangles.
void addCube(KEFGizmoMesh& m, Point3 lo, Point3 hi, int& face) {
  // Corners 0 to 3 run round the bottom and 4 to 7 sit above them in the same order, which the
  // quads below rely on.
  const Point3 c[8] = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z},
                       {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
  const int q[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {0, 4, 7, 3}};
  for (const auto& s : q) {
    // Each quad is split along the diagonal from its first to its third corner, and both halves
    // keep its winding so that they face outward. The face number is passed by reference, so a
    // second cube carries on from 12 instead of repeating numbers.
    m.addFace(c[s[0]], c[s[1]], c[s[2]], face++);
    m.addFace(c[s[0]], c[s[2]], c[s[3]], face++);
  }
}

}  // namespace

TEST(FogGizmos, ClosedMeshGivesEntryAndExitPairs) {
  KEFGizmoMesh mesh;
  int face = 0;
  addCube(mesh, Point3(-1, -1, -1), Point3(1, 1, 1), face);
  addCube(mesh, Point3(3, -1, -1), Point3(5, 1, 1), face);
  // Must follow the last addFace and come before the first query.
  mesh.build();
  // The distances come in entry and exit pairs, so the count is even. From x = -3 the cubes at -1
  // to 1 and 3 to 5 give 2, 4, 6, 8. An end inside a cube stands in for the missing face, so a
  // segment wholly inside still gives the pair 0 and its length.
  struct Case {
    const char* what;
    WorldPoint a, b;
    std::vector<double> want;
  } cases[] = {
      {"through both cubes", {-3, 0.2, 0.1}, {7, 0.2, 0.1}, {2, 4, 6, 8}},
      {"starting inside the first", {0, 0.3, 0}, {7, 0.3, 0}, {0, 1, 3, 5}},
      {"ending inside the second", {-3, 0, 0.4}, {4, 0, 0.4}, {2, 4, 6, 7}},
      {"wholly inside", {-0.5, 0, 0}, {0.5, 0, 0}, {0, 1}},
      {"between them", {1.5, 0, 0}, {2.5, 0, 0}, {}},
      {"missing both", {-3, 3, 0}, {7, 3, 0}, {}},
  };
  for (const Case& c : cases) {
    double d[128];
    const int n = mesh.intersect(c.a, c.b, d, 128);
    ASSERT_EQ(n, int(c.want.size())) << c.what;
    for (int i = 0; i < n; i++) EXPECT_NEAR(d[i], c.want[size_t(i)], 1e-4) << c.what << " " << i;
  }
  // The same stretches as the box shape of the same cube, over random segments.
  auto cube = box(2, 2, 2, Point3(0, 0, -1));
  // Segments in a cube of side 6 round the shape give a mix of misses, full crossings and ends
  // inside.
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> pos(-3, 3);
  for (int i = 0; i < 2000; i++) {
    const WorldPoint a{pos(rng), pos(rng), pos(rng)}, b{pos(rng), pos(rng), pos(rng)};
    double dm[128], db[2];
    const int nm = mesh.intersect(a, b, dm, 128), nb = cube->intersect(a, b, db, 2);
    // (The second cube lies beyond x = 3 and is never reached.)
    ASSERT_EQ(nm, nb) << "segment " << i;
    for (int k = 0; k < nb; k++) EXPECT_NEAR(dm[k], db[k], 1e-4) << "segment " << i;
  }
  // Depth below the surface: the nearest face within the radius.
  EXPECT_NEAR(mesh.distanceToBoundary({0.75, 0, 0}, 0.5f), 0.25f, 1e-5);
  // The nearest face is 1 away, beyond the radius, so the mesh returns the radius itself, unlike
  // the sphere's -1.
  EXPECT_FLOAT_EQ(mesh.distanceToBoundary({0, 0, 0}, 0.5f), 0.5f);
}

TEST(FogGizmos, BoxTreeFindsTheGizmosBruteForceDoes) {
  // Random spheres, boxes and cylinders, moved and turned: the tree's
  // candidates are exactly the shapes whose world boxes a segment crosses,
  // and the fog through the tree is the fog through every shape.
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> pos(-50, 50), size(0.5f, 6), angle(0, 6.28f);
  std::vector<std::unique_ptr<KEFGizmoInfoBase>> shapes;
  std::vector<GizmoBoxItem> items;
  for (int i = 0; i < 300; i++) {
    // The order in which the arguments draw from the generator is up to the compiler, so the scene
    // may differ between builds. That is harmless here, as results are compared with each other
    // and not with fixed numbers.
    std::unique_ptr<KEFGizmoInfoBase> g = i % 3 == 0   ? sphere(size(rng))
                                          : i % 3 == 1 ? box(size(rng), size(rng), size(rng))
                                                       : cylinder(size(rng), size(rng));
    Matrix3 toWorld;
    // The first axis is a random horizontal direction, the second is world up and the third their
    // cross product, so the rows form a rotation without scale. The two angle draws are separate,
    // hence the Normalize.
    toWorld.SetRow(0, Point3(std::cos(angle(rng)), std::sin(angle(rng)), 0.0f).Normalize());
    toWorld.SetRow(1, Point3(0, 0, 1));
    toWorld.SetRow(2, CrossProd(toWorld.GetRow(0), toWorld.GetRow(1)));
    toWorld.SetTrans(Point3(pos(rng), pos(rng), pos(rng)));
    g->worldToGizmo = toWorld.Inverse();
    GizmoBoxItem it;
    it.index = i;
    ASSERT_TRUE(worldBoxOf(*g, it));
    items.push_back(it);
    shapes.push_back(std::move(g));
  }
  GizmoBoxTree tree;
  tree.build(items);
  // Makes sure the tree has really split; in a single leaf the search below would prove little.
  EXPECT_GT(tree.depth(), 3);
  FogFrameSettings s;
  s.extinction = 0.2f;
  s.cutoffThreshold = 0.0f;
  s.emissionColor = Color(1.0f, 1.0f, 1.0f);
  int crossing = 0;
  for (int i = 0; i < 10000; i++) {
    const WorldPoint a{pos(rng), pos(rng), pos(rng)}, b{pos(rng), pos(rng), pos(rng)};
    std::vector<int> got, want;
    tree.query(a, b, got);
    const double p0[3] = {a.x, a.y, a.z}, p1[3] = {b.x, b.y, b.z};
    for (const GizmoBoxItem& it : items) {
      // u0 and u1 are fractions of the segment. Each axis narrows them, and the loop ends at the
      // first axis that leaves nothing.
      double u0 = 0, u1 = 1;
      bool in = true;
      for (int k = 0; k < 3 && in; k++) in = clipSlab(p0[k], p1[k], it.lo[k], it.hi[k], u0, u1);
      if (in && u0 <= u1) want.push_back(it.index);
    }
    // Compares order as well as content: the brute-force list rises by index, so the query must
    // also return its indices in ascending order. Shading then visits the shapes in the same order
    // on both paths.
    ASSERT_EQ(got, want) << "segment " << i;
    crossing += !want.empty();
    // Shading through all 300 shapes is the slow part, so only every tenth segment does it.
    if (i % 10 == 0) {
      const FogResult all = shadeSegment(s, shapes, a, b, false);
      const FogResult viaTree = shadeSegment(s, shapes, a, b, false, nullptr, nullptr, &tree);
      EXPECT_EQ(all.transmittance.r, viaTree.transmittance.r) << "segment " << i;
      EXPECT_EQ(all.color.g, viaTree.color.g) << "segment " << i;
    }
  }
  // Guards against an empty success: if nearly all segments missed, the comparisons above would
  // match trivially.
  EXPECT_GT(crossing, 1000);
  // Every shape's box holds the shape: points on its crossings lie inside.
  for (size_t i = 0; i < shapes.size(); i++) {
    const WorldPoint a{-60, -60, -60}, b{60, 60, 60};
    double d[2];
    if (shapes[i]->intersect(a, b, d, 2) != 2) continue;
    // The distances are in world units and the diagonal is sqrt(3 * 120 * 120) long, so this is
    // the middle of the crossing as a fraction of it. These shapes are convex, so that point lies
    // inside.
    const double f = 0.5 * (d[0] + d[1]) / std::sqrt(3.0 * 120 * 120);
    const double q[3] = {-60 + 120 * f, -60 + 120 * f, -60 + 120 * f};
    for (int k = 0; k < 3; k++) {
      EXPECT_GE(q[k], items[i].lo[k] - 1e-3);
      EXPECT_LE(q[k], items[i].hi[k] + 1e-3);
    }
  }
}

namespace {

TEST(FogGizmos, MovingShapesStandWhereTheRayTimePutsThem) {
  // Each shape moves 10 along x over the shutter and grows: rays meet it
  // at the blend of its two ends, and its world box holds both.
  struct Case {
    const char* what;
    std::unique_ptr<KEFGizmoInfoBase> g;
    // half-width along the x axis at the start and at the end
    double startHalf, endHalf;
  };
  std::vector<Case> cases;
  {
    // The plain fields hold the state at the start of the shutter and those ending in End the
    // state at its close; both have to be filled for a moving shape.
    auto s = std::make_unique<KEFGizmoSphere>();
    s->radius = 1.0f;
    s->radiusEnd = 2.0f;
    cases.push_back({"sphere", std::move(s), 1.0, 2.0});
  }
  {
    auto b = std::make_unique<KEFGizmoBox>();
    b->width = 2.0f, b->length = 4.0f, b->height = 4.0f;
    b->widthEnd = 4.0f, b->lengthEnd = 4.0f, b->heightEnd = 4.0f;
    cases.push_back({"box", std::move(b), 1.0, 2.0});
  }
  {
    auto c = std::make_unique<KEFGizmoCylinder>();
    c->radius = 1.0f, c->height = 4.0f;
    c->radiusEnd = 2.0f, c->heightEnd = 4.0f;
    cases.push_back({"cylinder", std::move(c), 1.0, 2.0});
  }
  for (Case& c : cases) {
    // (Box and cylinder stand on z = 0: the ray runs at z = 1.)
    const float z = c.g->getType() == 0 ? -1.0f : 0.0f;  // the sphere's centre on the ray
    c.g->worldToGizmo.SetTrans(Point3(0.0f, 0.0f, z));
    // The matrix goes from world to gizmo, so -10 here moves the shape to x = +10.
    c.g->worldToGizmoEnd.SetTrans(Point3(-10.0f, 0.0f, z));
    c.g->moving = 1;
    for (double t : {0.0, 0.25, 1.0}) {
      double d[4];
      const int n = intersectAt(*c.g, t, {-20, 0, 1}, {40, 0, 1}, d, 4);
      ASSERT_EQ(n, 2) << c.what << " at " << t;
      // At t = 0.25 the centre is at 2.5 and the half-width is 1.25, so a ray from x = -20 enters
      // at 21.25 and leaves at 23.75.
      const double centre = 10.0 * t, half = (1 - t) * c.startHalf + t * c.endHalf;
      EXPECT_NEAR(d[0], 20.0 + centre - half, 1e-4) << c.what << " at " << t;
      EXPECT_NEAR(d[1], 20.0 + centre + half, 1e-4) << c.what << " at " << t;
    }
    GizmoBoxItem item;
    ASSERT_TRUE(worldBoxOf(*c.g, item));
    // The tree's boxes know nothing of ray time, so one box has to hold the whole sweep, here from
    // -1 to 12. Otherwise a ray at another time could miss the shape.
    EXPECT_LE(item.lo[0], -c.startHalf);
    EXPECT_GE(item.hi[0], 10.0 + c.endHalf);
    // Not moving: the start alone, whatever the time.
    c.g->moving = 0;
    double d[4];
    // The end state is still stored and the time is 1, yet the entry is 19, that of the start
    // shape: the moving flag alone decides.
    ASSERT_EQ(intersectAt(*c.g, 1.0, {-20, 0, 1}, {40, 0, 1}, d, 4), 2);
    EXPECT_NEAR(d[0], 20.0 - c.startHalf, 1e-4) << c.what;
  }
}

}  // namespace
