// The grid as a solid: rays hit the isosurface of the surface argument,
// from outside or from inside the liquid, and the clipping geometry cuts
// the liquid where it leaves it.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bridgefixture.h"
#include "controls/debuglog.h"
#include "kalotest/tempfolder.h"

namespace {

using BridgeTest::Context;
using KUtils::RayRecord;
using V = KUtils::Vector;

constexpr float kLevel = 1500.0f;

// A solid grid of n^3 cells whose surface argument is kLevel + 100 per cell
// inside a sphere of radius r around c, falling off outside it.
struct Solid {
  ShaderTest::Grid grid;
  CKaloBridge bridge;
  Solid(int n, float cx, float cy, float cz, float r) : grid(n, n, n) {
    grid.fill(3, [=](int x, int y, int z) {
      const float dx = float(x) - cx, dy = float(y) - cy, dz = float(z) - cz;
      return kLevel + 100.0f * (r - std::sqrt(dx * dx + dy * dy + dz * dz));
    });
    init();
  }
  explicit Solid(int n) : grid(n, n, n) {}
  void init() {
    bridge.setMode(0, 3, true);
    bridge.setMode(0, 4, false);
    bridge.surfaceLevel = kLevel;
    grid.attach(bridge);
    bridge.computeBBox();
    bridge.onRenderEvent(CKaloBridge::kRenderBegin, 1);
    bridge.onRenderEvent(CKaloBridge::kFrameBegin, 1);
  }
  float value(const double o[3], const V& d, double t) const {
    const V p(float(o[0] + d.x * t), float(o[1] + d.y * t), float(o[2] + d.z * t));
    return bridge.surfaceValue(p, -1, 0.0f);
  }
  // The first crossing of the level along a grid-space ray, found by
  // dense sampling and bisection of the shader's own field.
  double crossing(const double o[3], const V& d, double from, double to) const {
    const bool start = value(o, d, from) > kLevel;
    const int n = 20000;
    for (int i = 1; i <= n; i++) {
      double b = from + (to - from) * i / n;
      if ((value(o, d, b) > kLevel) != start) {
        double a = from + (to - from) * (i - 1) / n;
        for (int k = 0; k < 60; k++) {
          const double m = 0.5 * (a + b);
          ((value(o, d, m) > kLevel) != start ? b : a) = m;
        }
        return 0.5 * (a + b);
      }
    }
    return -1;
  }
};

RayData stored(CKaloBridge& b, const Context& c) {
  RayData p;
  EXPECT_TRUE(CKaloBridge::loadRayData(b.rayTables[0], c, p));
  return p;
}

TEST(SolidRays, ARayFromOutsideHitsTheSurfaceWhereTheFieldCrossesTheLevel) {
  Solid s(32, 16, 16, 16, 6);
  const struct {
    const char* name;
    double o[3];
    V d;
  } cases[] = {
      {"along x", {-4, 16, 16}, V(1, 0, 0)},
      {"oblique", {2, 3, 5}, V(0.6f, 0.64f, 0.48f)},
      {"from above, unnormalised", {16.3, 15.2, 40}, V(0, 0, -2)},
  };
  for (const auto& k : cases) {
    Context c(11);
    RayRecord r = BridgeTest::ray(k.o, k.d, &c);
    ASSERT_EQ(s.bridge.intersectRay(r), 1) << k.name;
    EXPECT_EQ(r.hitPrim, static_cast<KUtils::GenericPrimitive*>(&s.bridge));
    const double want = s.crossing(k.o, k.d, 0, 60);
    EXPECT_NEAR(r.hitDist, want, 1e-3) << k.name;
    const RayData p = stored(s.bridge, c);
    EXPECT_EQ(p.side, 2) << k.name << ": from outside";
    // The normal faces the ray and points out of the sphere.
    const V n = p.normal;
    EXPECT_LT(n.x * k.d.x + n.y * k.d.y + n.z * k.d.z, 0.0f) << k.name;
    const V h(float(k.o[0] + k.d.x * r.hitDist) - 16, float(k.o[1] + k.d.y * r.hitDist) - 16,
              float(k.o[2] + k.d.z * r.hitDist) - 16);
    const float hl = std::sqrt(h.x * h.x + h.y * h.y + h.z * h.z);
    EXPECT_GT((n.x * h.x + n.y * h.y + n.z * h.z) / hl, std::cos(3.0f * 3.14159265f / 180.0f)) << k.name;
  }
}

TEST(SolidRays, MissesLeaveTheRayAndStoreNothing) {
  const struct {
    const char* name;
    double o[3];
    V d;
    bool surfaceData;
  } cases[] = {
      {"beside the sphere", {-4, 16, 26}, V(1, 0, 0), true},
      {"beside the box", {-4, 40, 16}, V(1, 0, 0), true},
      {"away from the box", {-4, 16, 16}, V(-1, 0, 0), true},
      {"no surface argument", {-4, 16, 16}, V(1, 0, 0), false},
  };
  for (const auto& k : cases) {
    Solid s(32);
    if (k.surfaceData)
      s.grid.fill(3, [](int x, int y, int z) {
        const float dx = float(x) - 16, dy = float(y) - 16, dz = float(z) - 16;
        return kLevel + 100.0f * (6.0f - std::sqrt(dx * dx + dy * dy + dz * dz));
      });
    s.init();
    Context c(12);
    RayRecord r = BridgeTest::ray(k.o, k.d, &c);
    EXPECT_EQ(s.bridge.intersectRay(r), 0) << k.name;
    EXPECT_EQ(r.hitDist, 1e18) << k.name;
    EXPECT_EQ(r.hitPrim, nullptr) << k.name;
    RayData p;
    EXPECT_FALSE(CKaloBridge::loadRayData(s.bridge.rayTables[0], c, p)) << k.name;
  }
}

// From inside the liquid the ray leaves through the surface (side 1, the
// normal along the ray); a shadow ray from the same point stores side 2.
TEST(SolidRays, FromInsideTheLiquidSideOneAndAShadowRayStoresSideTwo) {
  Solid s(32, 16, 16, 16, 6);
  const double o[3] = {15, 16.5, 16};
  const V d(1, 0, 0);
  const double want = s.crossing(o, d, 0, 30);
  ASSERT_GT(want, 5.0);
  Context camera(21, 0, 1);
  RayRecord r = BridgeTest::ray(o, d, &camera);
  ASSERT_EQ(s.bridge.intersectRay(r), 1);
  EXPECT_NEAR(r.hitDist, want, 1e-3);
  RayData p = stored(s.bridge, camera);
  EXPECT_EQ(p.side, 1);
  EXPECT_GT(p.normal.x, 0.9f) << "leaving, the normal points along the ray";

  Context shadow(22, 0, 8);
  r = BridgeTest::ray(o, d, &shadow);
  ASSERT_EQ(s.bridge.intersectRay(r), 1);
  EXPECT_NEAR(r.hitDist, want, 1e-3);
  p = stored(s.bridge, shadow);
  EXPECT_EQ(p.side, 2);
}

// A ray that left this grid knows its side from the hit it left: along
// the hit's normal it is outside (entries wanted), against it inside
// (exits wanted), whatever the field says at its start.
TEST(SolidRays, ARayLeavingTheGridTakesItsSideFromTheHitItLeft) {
  Solid s(32, 16, 16, 16, 6);
  // The hit left: the sphere's left side, normal pointing out (-x).
  Context hit(81);
  hit.shadeable = &s.bridge;
  hit.normal = V(-1, 0, 0);
  const double o[3] = {10.5, 16, 16};
  const struct {
    const char* name;
    V d;
    int side;
    double to;  // the crossing looked for lies before this distance
  } cases[] = {
      {"into the liquid: an exit", V(1, 0, 0), 1, 30},
      {"away from the liquid: nothing to enter", V(-1, 0, 0), 2, 30},
  };
  for (const auto& k : cases) {
    Context ray(82);
    ray.parent = &hit;
    ray.rayDir = k.d;
    RayRecord r = BridgeTest::ray(o, k.d, &ray, 0.01);
    const int kind = s.bridge.intersectRay(r);
    if (k.side == 2) {
      EXPECT_EQ(kind, 0) << k.name;
      continue;
    }
    ASSERT_EQ(kind, 1) << k.name;
    EXPECT_NEAR(r.hitDist, s.crossing(o, k.d, 1, k.to), 1e-3) << k.name << ": the far side of the sphere";
    const RayData p = stored(s.bridge, ray);
    EXPECT_EQ(p.side, k.side) << k.name;
    EXPECT_TRUE(p.sideKnown) << k.name;
  }
}

// A shadow ray from another grid that ignores this one's shadows passes.
TEST(SolidRays, AShadowRayFromAGridThatIgnoresThisOnePasses) {
  struct Other : CKaloBridge {
    bool ignore = false;
    CKaloBridge* asked = nullptr;
    bool ignoresShadowsFrom(CKaloBridge* b, KUtils::KaloContext&) override {
      asked = b;
      return ignore;
    }
  };
  for (const bool ignore : {false, true}) {
    Solid s(32, 16, 16, 16, 6);
    Other other;
    other.ignore = ignore;
    Context from(91);
    from.shadeable = &other;
    Context shadow(92, 0, 8);
    shadow.parent = &from;
    const double o[3] = {-4, 16, 16};
    RayRecord r = BridgeTest::ray(o, V(1, 0, 0), &shadow);
    EXPECT_EQ(s.bridge.intersectRay(r), ignore ? 0 : 1) << ignore;
    EXPECT_EQ(other.asked, &s.bridge);
    // A camera ray from there is hit whatever the other grid says.
    Context camera(93, 0, 1);
    camera.parent = &from;
    r = BridgeTest::ray(o, V(1, 0, 0), &camera);
    EXPECT_EQ(s.bridge.intersectRay(r), 1);
  }
}

// The record of a solid ray continues it: behind the first sphere the next
// entry is the second sphere's, and behind that there is nothing.
TEST(SolidRays, AContinuedRayFindsTheNextEntry) {
  Solid s(40);
  s.grid.fill(3, [](int x, int y, int z) {
    auto ball = [&](float cx) {
      const float dx = float(x) - cx, dy = float(y) - 20.0f, dz = float(z) - 20.0f;
      return 5.0f - std::sqrt(dx * dx + dy * dy + dz * dz);
    };
    return kLevel + 100.0f * std::max(ball(10), ball(30));
  });
  s.init();
  const double o[3] = {-2, 20, 20};
  const V d(1, 0, 0);
  Context c(31);
  for (const bool moveOrigin : {false, true}) {
    SCOPED_TRACE(moveOrigin ? "from the hit point" : "from the same origin");
    s.bridge.onRenderEvent(CKaloBridge::kFrameBegin, 1);
    RayRecord r = BridgeTest::ray(o, d, &c);
    ASSERT_EQ(s.bridge.intersectRay(r), 1);
    const double first = r.hitDist;
    EXPECT_NEAR(first, s.crossing(o, d, 0, 20), 1e-3);
    double origin[3] = {o[0], o[1], o[2]};
    double tmin = first + 1e-3;
    if (moveOrigin) {
      origin[0] += first + 1e-3;
      tmin = 0;
    }
    r = BridgeTest::ray(origin, d, &c, tmin);
    ASSERT_EQ(s.bridge.intersectRay(r), 1);
    const double second = origin[0] - o[0] + r.hitDist;
    EXPECT_NEAR(second, s.crossing(o, d, 20, 40), 1e-3);
    EXPECT_EQ(stored(s.bridge, c).side, 2);
    if (moveOrigin) {
      origin[0] += r.hitDist + 1e-3;
      tmin = 0;
    } else {
      tmin = r.hitDist + 1e-3;
    }
    r = BridgeTest::ray(origin, d, &c, tmin);
    EXPECT_EQ(s.bridge.intersectRay(r), 0);
  }
}

// Liquid filling the whole box: a ray from outside hits the box face with
// the face's normal against the ray.
TEST(SolidRays, LiquidAtTheBoxFaceIsHitThere) {
  Solid s(16);
  s.grid.fill(3, kLevel + 500.0f);
  s.init();
  const struct {
    double o[3];
    V d, n;
    double t;
  } cases[] = {
      {{-3, 8, 8}, V(1, 0, 0), V(-1, 0, 0), 3},
      {{8, 20, 8}, V(0, -1, 0), V(0, 1, 0), 4},
      {{8, 8, -1}, V(0, 0, 2), V(0, 0, -1), 0.5},
      // From inside the liquid the ray leaves through the far face.
      {{8, 8, 8}, V(1, 0, 0), V(1, 0, 0), 8},
      {{4, 8, 8}, V(0, -0.5f, 0), V(0, -1, 0), 16},
  };
  for (const auto& k : cases) {
    Context c(41);
    RayRecord r = BridgeTest::ray(k.o, k.d, &c);
    ASSERT_EQ(s.bridge.intersectRay(r), 1);
    EXPECT_NEAR(r.hitDist, k.t, 1e-9);
    const V n = stored(s.bridge, c).normal;
    EXPECT_EQ(n.x, k.n.x);
    EXPECT_EQ(n.y, k.n.y);
    EXPECT_EQ(n.z, k.n.z);
  }
}

// A half space z <= c as clipping geometry: one plane, entered going
// down, left going up; its face normal points up.
class HalfSpace : public ClippingGeometry {
 public:
  explicit HalfSpace(double c) : level(c) {}
  double level;
  bool stuck = false;
  int calls = 0;
  int nextCrossing(const double o[3], const float d[3], double from, double to, float, int skip, double& h,
                   int& side) override {
    calls++;
    if (stuck) {
      // A wall at the same place for ever, entered, whatever is skipped.
      (void)from;
      h = 3.0;
      side = 1;
      return 0;
    }
    if (d[2] == 0.0f || skip == 0) return -1;
    const double t = (level - o[2]) / double(d[2]);
    if (!(t > from && t <= to)) return -1;
    h = t;
    side = d[2] < 0.0f ? 1 : 2;
    return 0;
  }
  V faceNormal(int, const float[3], float) override { return V(0, 0, 1); }
};

TEST(SolidGizmo, TheClippingGeometryCutsTheLiquid) {
  const struct {
    const char* name;
    bool inverted;
    double o[3];
    V d;
    int kind;
    double t;  // < 0: the sphere's crossing
    int clipped;
    V n;  // on the face
  } cases[] = {
      {"surface inside the geometry", false, {-4, 16, 13}, V(1, 0, 0), 1, -1, 0, V()},
      {"through the cut", false, {16, 16, 40}, V(0, 0, -1), 1, 24 - 0.02, 1, V(0, 0, 1)},
      {"all outside the geometry", false, {-4, 16, 19}, V(1, 0, 0), 0, 0, 0, V()},
      {"beside the liquid", false, {30, 16, 40}, V(0, 0, -1), 0, 0, 0, V()},
      {"inverted: the upper half kept", true, {16, 16, 40}, V(0, 0, -1), 1, -1, 0, V()},
      {"inverted: from below through the cut", true, {16, 16, -10}, V(0, 0, 1), 1, 26 - 0.02, 1, V(0, 0, -1)},
  };
  for (const auto& k : cases) {
    Solid s(32, 16, 16, 16, 6);
    HalfSpace g(16);
    s.bridge.gizmo = &g;
    s.bridge.setMode(2, 3, k.inverted);
    Context c(51);
    RayRecord r = BridgeTest::ray(k.o, k.d, &c);
    ASSERT_EQ(s.bridge.intersectRay(r), k.kind) << k.name;
    if (k.kind == 0) {
      EXPECT_EQ(r.hitDist, 1e18) << k.name;
      continue;
    }
    const double want = k.t < 0 ? s.crossing(k.o, k.d, 0, 60) : k.t;
    EXPECT_NEAR(r.hitDist, want, 1e-3) << k.name;
    const RayData p = stored(s.bridge, c);
    EXPECT_EQ(p.clipped, k.clipped) << k.name;
    if (k.clipped) {
      EXPECT_NEAR(p.normal.x, k.n.x, 1e-6) << k.name;
      EXPECT_NEAR(p.normal.y, k.n.y, 1e-6) << k.name;
      EXPECT_NEAR(p.normal.z, k.n.z, 1e-6) << k.name;
    }
  }
}

// Horizontal planes z = z[i], each entered or left (downSide) by a ray
// going down; a crossing at the query's start counts.
class Planes : public ClippingGeometry {
 public:
  std::vector<double> z;
  std::vector<int> downSide;
  int nextCrossing(const double o[3], const float d[3], double from, double to, float, int skip, double& h,
                   int& side) override {
    if (d[2] == 0.0f) return -1;
    int best = -1;
    for (int i = 0; i < int(z.size()); i++) {
      const double t = (z[size_t(i)] - o[2]) / double(d[2]);
      if (i == skip || t < from || t > to || (best >= 0 && t >= h)) continue;
      best = i;
      h = t;
      side = d[2] < 0.0f ? downSide[size_t(i)] : 3 - downSide[size_t(i)];
    }
    return best;
  }
  V faceNormal(int, const float[3], float) override { return V(0, 0, 1); }
};

// Inside below z = 16 and between z = 24 and 30: a ray going down meets
// the sphere's top in the gap, two faces in empty space, and the cut at
// z = 16 through the liquid.
TEST(SolidGizmo, FacesInEmptySpaceArePassedOneAfterAnother) {
  Solid s(32, 16, 16, 16, 6);
  Planes g;
  g.z = {30, 24, 16};
  g.downSide = {1, 2, 1};
  s.bridge.gizmo = &g;
  Context c(55);
  const double o[3] = {16, 16, 40};
  RayRecord r = BridgeTest::ray(o, V(0, 0, -1), &c);
  ASSERT_EQ(s.bridge.intersectRay(r), 1);
  EXPECT_NEAR(r.hitDist, 24 - 0.02, 1e-6);
  EXPECT_EQ(stored(s.bridge, c).clipped, 1);
}

// What the renderer is told of a solid hit's normal: the surface's in
// world space, the clipping face's through the geometry's normal matrix.
TEST(SolidGizmo, TheHitNormalComesFromTheSurfaceOrTheClippingFace) {
  Solid s(32, 16, 16, 16, 6);
  HalfSpace g(16);
  s.bridge.gizmo = &g;
  // The clipping geometry's normals are turned a quarter about x.
  const float turn[3][3] = {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}};
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) s.bridge.gizmoNormalMatrix[i][j] = turn[i][j];
  Context below(71);
  const double side[3] = {-4, 16, 13};
  RayRecord r = BridgeTest::ray(side, V(1, 0, 0), &below);
  ASSERT_EQ(s.bridge.intersectRay(r), 1);
  const V surface = s.bridge.geometricNormal(r);
  const RayData p = stored(s.bridge, below);
  EXPECT_NEAR(surface.x, p.normal.x, 1e-6);
  EXPECT_NEAR(surface.z, p.normal.z, 1e-6);
  EXPECT_LT(surface.x, -0.5f);

  Context above(72);
  const double top[3] = {16, 16, 40};
  r = BridgeTest::ray(top, V(0, 0, -1), &above);
  ASSERT_EQ(s.bridge.intersectRay(r), 1);
  ASSERT_EQ(stored(s.bridge, above).clipped, 1);
  const V face = s.bridge.geometricNormal(r);
  // (0, 0, 1) by the rows of the matrix: (0, -1, 0).
  EXPECT_NEAR(face.x, 0, 1e-6);
  EXPECT_NEAR(face.y, -1, 1e-6);
  EXPECT_NEAR(face.z, 0, 1e-6);
}

TEST(SolidGizmo, AGeometryThatRejectsEveryCrossingStopsAndLogs) {
  KaloTest::TempFolder dir{"gizmolog"};
  const std::string path = dir.file("plugin.log");
  setDebugLogPath(path.c_str(), 1);
  Solid s(32, 16, 16, 16, 6);
  HalfSpace g(16);
  g.stuck = true;
  s.bridge.gizmo = &g;
  Context c(61);
  const double o[3] = {-4, 16, 16};
  RayRecord r = BridgeTest::ray(o, V(1, 0, 0), &c);
  EXPECT_EQ(s.bridge.intersectRay(r), 0);
  EXPECT_EQ(r.hitDist, 1e18);
  // 101 passes of at most an inside test and two face queries each.
  EXPECT_GE(g.calls, 101);
  EXPECT_LE(g.calls, 3 * 102);
  setDebugLogPath("", 0);
  std::ifstream f(path, std::ios::binary);
  std::stringstream text;
  text << f.rdbuf();
  EXPECT_NE(text.str().find("Liquid gizmo infinite loop!!!\n"), std::string::npos);
}

// The isosurface search on its own: entries or exits as asked, a step of
// nothing or a ray beside the box finds nothing.
TEST(SolidSurface, TheSearchAcceptsTheCrossingsItIsAskedFor) {
  Solid s(32);
  // A slab of liquid between x = 10 and x = 20.
  s.grid.fill(3, [](int x, int, int) { return kLevel + 100.0f * (5.0f - std::fabs(float(x) - 15.0f)); });
  s.init();
  const double o[3] = {-2, 16, 16};
  const float d[3] = {1, 0, 0};
  const V dv(1, 0, 0);
  const double entry = s.crossing(o, dv, 0, 17), exit = s.crossing(o, dv, 17, 34);
  const struct {
    const char* name;
    int mask;
    float step;
    bool found;
    double t;
    float nx;
  } cases[] = {
      {"entries", 2, 0.8f, true, entry, -1}, {"exits", 1, 0.8f, true, exit, 1},
      {"both", 3, 0.8f, true, entry, -1},    {"entries, fine steps", 2, 0.05f, true, entry, -1},
      {"none", 0, 0.8f, false, 0, 0},        {"no step", 3, 0.0f, false, 0, 0},
  };
  for (const auto& k : cases) {
    SlabRay ray(o, d, 0, 100);
    V n;
    bool inside = true;
    ASSERT_EQ(s.bridge.intersectSurface(ray, &n, k.mask, k.step, -1, false, 0, &inside), k.found) << k.name;
    if (!k.found) continue;
    EXPECT_FALSE(inside) << k.name;
    EXPECT_NEAR(ray.end, k.t, 1e-4) << k.name;
    EXPECT_NEAR(n.x, k.nx, 1e-4) << k.name;
  }
  // A field that bends hard inside one coarse step: the bracketing search
  // still lands on the crossing.
  {
    Solid c(32);
    c.grid.fill(3, [](int x, int, int) {
      const float u = float(x) - 10.3f;
      return kLevel + 2.0f * u * u * u;
    });
    c.init();
    const double want = c.crossing(o, dv, 0, 30);
    SlabRay coarse(o, d, 0, 100);
    ASSERT_TRUE(c.bridge.intersectSurface(coarse, nullptr, 2, 5.0f, -1, false, 0, nullptr));
    EXPECT_NEAR(coarse.end, want, 1e-3);
    // The field there is the level within a millionth of the step's rise.
    EXPECT_NEAR(c.value(o, dv, coarse.end), kLevel, 2e-3);
  }
  // Stopping at every cell face finds the same crossing.
  SlabRay ray(o, d, 0, 100);
  V n;
  ASSERT_TRUE(s.bridge.intersectSurface(ray, &n, 2, 3.0f, -1, true, 0, nullptr));
  EXPECT_NEAR(ray.end, entry, 1e-4);
}

// A normal is turned to face against the ray for entries alone, along it
// for exits alone, and left for both.
TEST(SolidSurface, FaceRayOrientsTheNormalForTheCrossingsAsked) {
  const double o[3] = {0, 0, 0};
  const float d[3] = {0, 0, 2};
  const SlabRay ray(o, d, 0, 1);
  const struct {
    int mask;
    V n, want;
  } cases[] = {
      {2, V(0.6f, 0, 0.8f), V(0.6f, 0, -0.8f)}, {2, V(0.6f, 0, -0.8f), V(0.6f, 0, -0.8f)},
      {1, V(0.6f, 0, -0.8f), V(0.6f, 0, 0.8f)}, {1, V(0.6f, 0, 0.8f), V(0.6f, 0, 0.8f)},
      {3, V(0.6f, 0, 0.8f), V(0.6f, 0, 0.8f)},  {3, V(0.6f, 0, -0.8f), V(0.6f, 0, -0.8f)},
      {0, V(0.6f, 0, 0.8f), V(0.6f, 0, -0.8f)},
  };
  for (const auto& k : cases) {
    V n = k.n;
    faceRay(ray, n, k.mask);
    EXPECT_NEAR(n.x, k.want.x, 1e-6) << k.mask;
    EXPECT_NEAR(n.z, k.want.z, 1e-6) << k.mask;
  }
}

}  // namespace
