// The infinite plane: what its primitive hits and misses, where its UVW
// lie under a scaled node, and which plane counts as clipper geometry.
#include <gtest/gtest.h>

#include "kalo/ids.h"
#include "planeinstance.h"

namespace KaloClipperPlugin {
namespace {

TEST(PlanePrimitive, MissesParallelRaysRaysFromThePlaneAndFarHits) {
  PlanePrimitive p;
  p.origin = KUtils::Vector(0, 0, 2);
  p.normal = KUtils::Vector(0, 0, 3);  // not normalised
  struct Case {
    const char* what;
    double o[3];
    KUtils::Vector d;
    bool hits;
    double t;
  } cases[] = {
      {"straight down onto it", {0, 0, 5}, {0, 0, -1}, true, 3.0},
      {"up from below", {1, 1, -1}, {0, 0, 1}, true, 3.0},
      {"parallel above", {0, 0, 3}, {1, 0, 0}, false, 0},
      {"parallel within", {0, 0, 2}, {0, 1, 0}, false, 0},
      {"starting on it", {4, 4, 2}, {0, 0, -1}, false, 0},
      {"away from it", {0, 0, 5}, {0, 0, 1}, false, 0},
      {"beyond 1e8", {0, 0, 2 + 2e8}, {0, 0, -1}, false, 0},
      {"just within 1e8", {0, 0, 2 + 9e7}, {0, 0, -1}, true, 9e7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KUtils::RayRecord r;
    for (int k = 0; k < 3; k++) r.origin[k] = c.o[k];
    r.dir = c.d;
    r.tmin = 0.0;
    r.tmax = 1e18;
    EXPECT_EQ(p.intersectRay(r) != 0, c.hits);
    if (c.hits) {
      EXPECT_NEAR(r.hitDist, c.t, 1e-6 * c.t);
    }
  }
  // A hit nearer than the best so far is needed.
  double best = 2.0;
  const double o[3] = {0, 0, 5};
  EXPECT_FALSE(p.intersect(o, KUtils::Vector(0, 0, -1), 0, 1e8, -1, best));
  // The skip tag keeps a ray from the plane it leaves.
  p.tag = 7;
  best = 1e18;
  EXPECT_FALSE(p.intersect(o, KUtils::Vector(0, 0, -1), 0, 1e8, 7, best));
  EXPECT_TRUE(p.intersect(o, KUtils::Vector(0, 0, -1), 0, 1e8, 8, best));
}

TEST(PlanePrimitive, PacketMarksOnlyTheLanesThatHit) {
  PlanePrimitive p;
  KUtils::RayPacket pk;
  KUtils::RayPacketHits hits;
  for (int i = 0; i < 4; i++) {
    pk.origin[i][0] = pk.origin[i][1] = 0;
    pk.origin[i][2] = 1;
    pk.dir[i][0] = pk.dir[i][1] = 0;
    pk.dir[i][2] = i % 2 ? 1.0f : -1.0f;
    pk.tmin[i] = 0;
    hits.dist[i] = 1e18;
    hits.hit[i] = 0;
  }
  const int lanes[3] = {0, 1, 3};
  const double ends[3] = {1e18, 1e18, 1e18};
  EXPECT_TRUE(p.intersectPacket(pk, lanes, 3, ends, hits));
  EXPECT_EQ(hits.hit[0], 1);
  EXPECT_EQ(hits.hit[1], 0);
  EXPECT_EQ(hits.hit[2], 0);  // not in the lane list
  EXPECT_EQ(hits.noHitYet, 0);
  EXPECT_DOUBLE_EQ(hits.dist[0], 1.0);
  const int up[1] = {1};
  hits.noHitYet = 1;
  EXPECT_FALSE(p.intersectPacket(pk, up, 1, ends, hits));
  EXPECT_EQ(hits.noHitYet, 1);
}

TEST(InfinitePlaneInstance, UvwFollowObjectSpaceUnderANonUniformScale) {
  InfinitePlaneInstance inst(nullptr, nullptr, nullptr, 3);
  Matrix3 tm;
  tm.SetRow(0, Point3(2, 0, 0));
  tm.SetRow(1, Point3(0, 5, 0));
  tm.SetRow(2, Point3(0.0f, 0.0f, 0.5f));
  tm.SetTrans(Point3(10, 20, 30));
  inst.setPlaneTransform(tm);
  // Object (100, 200, 0) lies at world (210, 1020, 30).
  const Point3 world = Point3(100, 200, 0) * tm;
  const Point3 uvw = inst.uvw(world);
  EXPECT_NEAR(uvw.x, 1.0f, 1e-5f);
  EXPECT_NEAR(uvw.y, 2.0f, 1e-5f);
  EXPECT_NEAR(uvw.z, 0.0f, 1e-5f);
  const Point3 back = inst.objectToWorldPoint(inst.worldToObjectPoint(world));
  EXPECT_NEAR(back.x, world.x, 1e-3f);
  EXPECT_NEAR(back.y, world.y, 1e-3f);
  const Point3 du = inst.uvwDerivative(Point3(2, 0, 0));
  EXPECT_NEAR(du.x, 0.01f, 1e-7f);
  const Point3 n = inst.uvwNormal();
  EXPECT_NEAR(n.z, 1.0f, 1e-6f);
  float bary[3];
  inst.barycentric(Point3(10.0f + 2 * 0.25f, 20.0f + 5 * 0.5f, 30.0f), bary);
  EXPECT_NEAR(bary[0], 0.25f, 1e-5f);
  EXPECT_NEAR(bary[1], 0.25f, 1e-5f);
  EXPECT_NEAR(bary[2], 0.5f, 1e-5f);
}

TEST(InfinitePlaneInstance, OnlyTheClippersPlaneIsClipperShadable) {
  InfinitePlaneInstance ground(nullptr, nullptr, nullptr, 1), clipper(nullptr, nullptr, nullptr, 2);
  clipper.clipperGeometry = 1;
  const InterfaceID id = InterfaceID(KUtils::ids::kClipperShadable);
  EXPECT_EQ(ground.getInterface(id), nullptr);
  PluginInterface* part = clipper.getInterface(id);
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->getInterfaceID(), id);
}

}  // namespace
}  // namespace KaloClipperPlugin
