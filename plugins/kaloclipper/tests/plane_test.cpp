// The infinite plane: what its primitive hits and misses, where its UVW
// lie under a scaled node, which plane counts as clipper geometry, and
// that one instance answers every shading role the renderer asks it for.
#include <gtest/gtest.h>

#include <cmath>

#include "blank_context.h"
#include "kalo/geometrygenerator.h"
#include "kalo/ids.h"
#include "kalo/interface.h"
#include "planeinstance.h"
#include "render_setup.h"
#include "test_materials.h"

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

// A ray that goes on from where it met the plane (a camera ray through a
// cut, its hit point the renderer's origin + t * direction) or turns back
// from it never meets the plane again: a tilted plane met itself just past
// the start, and the clipper's demo floor was speckled with black pixels.
TEST(PlanePrimitive, ARayLeavingItsHitNeverMeetsThePlaneAgain) {
  struct Case {
    const char* name;
    KUtils::Vector origin, normal;
  } cases[] = {
      {"level", {0, 0, 1.1f}, {0, 0, 1}},
      {"tilted_8_degrees", {0, 0, 1.1f}, {0.0f, -0.1391731f, 0.9902681f}},
      {"steep_off_origin", {3.5f, -2.25f, 0.7f}, {0.6f, 0.48f, -0.64f}},
      {"far_from_the_world_origin", {1200.0f, -800.0f, 35.0f}, {0.2f, 0.3f, 0.9327379f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlanePrimitive p;
    p.origin = c.origin;
    p.normal = c.normal;
    int hits = 0, again = 0;
    for (int i = 0; i < 4000; i++) {
      // Rays from a camera-like point above towards points scattered
      // around the plane's origin.
      const double a = i * 2.399963, r = 0.05 * i;
      const double from[3] = {double(c.origin.x) + 0.3 + 4.0 * std::sin(i * 0.37),
                              double(c.origin.y) - 9.0 + std::cos(i * 0.11),
                              double(c.origin.z) + 6.0 * (c.normal.z < 0 ? -1 : 1)};
      const double to[3] = {double(c.origin.x) + r * std::cos(a), double(c.origin.y) + r * std::sin(a),
                            double(c.origin.z)};
      KUtils::Vector d(float(to[0] - from[0]), float(to[1] - from[1]), float(to[2] - from[2]));
      d = d * (1.0f / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z));
      KUtils::RayRecord ray;
      for (int k = 0; k < 3; k++) ray.origin[k] = from[k];
      ray.dir = d;
      ray.tmin = 0.0;
      ray.tmax = 1e18;
      if (!p.intersectRay(ray)) continue;
      hits++;
      const double t = ray.hitDist;
      for (const float turn : {1.0f, -1.0f}) {
        KUtils::RayRecord next;
        for (int k = 0; k < 3; k++) next.origin[k] = from[k] + t * double((&d.x)[k]);
        next.dir = d * turn;
        next.tmin = 0.0;
        next.tmax = 1e18;
        if (p.intersectRay(next)) again++;
      }
    }
    EXPECT_GT(hits, 1500);
    EXPECT_EQ(again, 0);
  }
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

// Object x = 2 world x, object y = 5 world y (less the translation): a
// plane scaled unevenly, turned upside down about x, and moved.
Matrix3 unevenPlane() {
  Matrix3 tm;
  tm.SetRow(0, Point3(0.5f, 0.0f, 0.0f));
  tm.SetRow(1, Point3(0.0f, -0.2f, 0.0f));
  tm.SetRow(2, Point3(0.0f, 0.0f, -4.0f));
  tm.SetTrans(Point3(3.0f, 4.0f, 1.0f));
  return tm;
}

TEST(InfinitePlaneInstance, AnswersEveryShadingRoleInOrder) {
  InfinitePlaneInstance plane(nullptr, nullptr, nullptr, 5), clipper(nullptr, nullptr, nullptr, 6);
  clipper.clipperGeometry = 1;
  struct Case {
    const char* what;
    std::uint64_t id;
    PluginInterface* expected;
  } cases[] = {
      {"BSDF provider", KUtils::ids::kBSDFInterface, static_cast<KUtils::BSDFInterface*>(&plane)},
      {"default shade data", KUtils::ids::kDefaultShadeData, static_cast<KUtils::DefaultKaloShadeData*>(&plane)},
      {"default shade instance", KUtils::ids::kDefaultShadeInstance,
       static_cast<KUtils::DefaultKaloShadeInstance*>(&plane)},
      {"object shade instance", KUtils::ids::kObjectShadeInstance, static_cast<KUtils::ObjectSpaceInterface*>(&plane)},
      {"clipper shadable on the ground plane", KUtils::ids::kClipperShadable, nullptr},
      {"an id no part answers", 0x12345678u, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PluginInterface* got = plane.getInterface(InterfaceID(c.id));
    EXPECT_EQ(got, c.expected);
    if (got) {
      EXPECT_EQ(got->getInterfaceID(), InterfaceID(c.id));
      EXPECT_EQ(got->getPlugin(), static_cast<PluginBase*>(static_cast<KUtils::DefaultShadeData*>(&plane)));
    }
  }
  EXPECT_STREQ(plane.getInterface(InterfaceID(KUtils::ids::kBSDFInterface))->getInterfaceName(), "EXT_BSDF");
  EXPECT_NE(clipper.getInterface(InterfaceID(KUtils::ids::kClipperShadable)), nullptr);
  // The instance's shade data answers its render id and the further id the
  // base keeps.
  plane.setInstanceID(11);
  KUtils::DefaultKaloShadeData& ids = plane;
  KUtils::testing::BlankInterface blank;
  KUtils::KaloContext& none = blank;
  EXPECT_EQ(ids.getRenderID(none), 5);
  EXPECT_EQ(ids.getOtherID(none), 11);
  // The part asked for by the shade instance's id is the renderer's own
  // interface (a render element's motion asks it for the point at the
  // shutter's opening and close): the still plane's hit point at each.
  blank.hitPoint[0] = 1.5, blank.hitPoint[1] = -2.0, blank.hitPoint[2] = 0.25;
  auto* motion = static_cast<KUtils::DefaultKaloShadeInstance*>(
      plane.getInterface(InterfaceID(KUtils::ids::kDefaultShadeInstance)));
  ASSERT_NE(motion, nullptr);
  for (const int when :
       {int(KUtils::DefaultKaloShadeInstance::kAtRayTime), int(KUtils::DefaultKaloShadeInstance::kShutterOpen),
        int(KUtils::DefaultKaloShadeInstance::kShutterClose)}) {
    const KUtils::Vector p = motion->getWorldPoint(none, when);
    EXPECT_EQ(p.x, 1.5f) << when;
    EXPECT_EQ(p.y, -2.0f) << when;
    EXPECT_EQ(p.z, 0.25f) << when;
  }
  // Without a node there is no material to take a BSDF from.
  KUtils::BSDFInterface& bsdf = plane;
  EXPECT_EQ(bsdf.getBSDF(none, 1), nullptr);
}

TEST(InfinitePlaneInstance, HitsCarryTheObjectPositionAsBarycentricsAndTheLocalFrame) {
  InfinitePlaneInstance plane(nullptr, nullptr, nullptr, 1);
  plane.setPlaneTransform(unevenPlane());
  KUtils::testing::RenderSetup f{1};
  plane.compileGeometry(&f.core, f.scene);
  // A ray straight down onto world (4, 3): object (2 (4 - 3), -5 (3 - 4)).
  KUtils::RayRecord r;
  r.origin[0] = 4;
  r.origin[1] = 3;
  r.origin[2] = 10;
  r.dir = KUtils::Vector(0, 0, -1);
  ASSERT_EQ(plane.primitive.intersectRay(r), 1);
  EXPECT_DOUBLE_EQ(r.hitDist, 9.0);
  EXPECT_FLOAT_EQ(r.u, 2.0f);
  EXPECT_FLOAT_EQ(r.v, 5.0f);
  KUtils::IntersectionData I;
  plane.primitive.hitData(r, &I);
  EXPECT_EQ(I.prim, &plane.primitive);
  EXPECT_EQ(I.shadeable, static_cast<KUtils::Shadeable*>(&plane));
  EXPECT_EQ(I.shadeInstance, static_cast<PluginBase*>(static_cast<KUtils::DefaultShadeData*>(&plane)));
  EXPECT_EQ(I.shadeData, I.shadeInstance);
  EXPECT_EQ(I.properties, &plane.surfaceProperties);
  EXPECT_DOUBLE_EQ(I.dist, 9.0);
  EXPECT_DOUBLE_EQ(I.point[2], 1.0);
  EXPECT_EQ(I.normal, KUtils::Vector(0, 0, -4.0f)) << "the Z row, not normalised";
  EXPECT_EQ(I.gnormal, I.normal);
  EXPECT_FLOAT_EQ(I.bary[0], 1.0f - 2.0f - 5.0f);
  EXPECT_FLOAT_EQ(I.bary[1], 2.0f);
  EXPECT_FLOAT_EQ(I.bary[2], 5.0f);
  EXPECT_EQ(I.frameOrigin, KUtils::Vector(3, 4, 1));
  EXPECT_EQ(I.frameX, KUtils::Vector(0.5f, 0, 0));
  EXPECT_EQ(I.frameY, KUtils::Vector(0, -0.2f, 0));
  // The packet form gives each lane the same.
  KUtils::RayPacket pk;
  pk.count = 2;
  KUtils::RayPacketHits hits;
  for (int i = 0; i < 2; i++) {
    for (int a = 0; a < 3; a++) pk.origin[i][a] = r.origin[a] + (a == 0 ? double(i) : 0.0);
    pk.dir[i][0] = pk.dir[i][1] = 0;
    pk.dir[i][2] = -1;
    pk.time[i] = 0;
    pk.tmin[i] = 0;
    hits.dist[i] = 1e18;
    hits.hit[i] = 0;
  }
  const int lanes[2] = {0, 1};
  const double ends[2] = {1e18, 1e18};
  ASSERT_TRUE(plane.primitive.intersectPacket(pk, lanes, 2, ends, hits));
  EXPECT_FLOAT_EQ(hits.u[1], 4.0f);
  EXPECT_FLOAT_EQ(hits.v[1], 5.0f);
  KUtils::IntersectionData out[2];
  for (int i = 0; i < 2; i++) {
    out[i].dist = hits.dist[i];
    out[i].prim = &plane.primitive;
  }
  plane.primitive.hitDataPacket(pk, out);
  EXPECT_FLOAT_EQ(out[1].bary[1], 4.0f);
  EXPECT_EQ(out[1].lane, 1);
  EXPECT_EQ(out[1].shadeData, I.shadeData);
}

TEST(InfinitePlaneInstance, RegistersItselfAsTheGeneratorOfItsPrimitiveOnce) {
  InfinitePlaneInstance plane(nullptr, nullptr, nullptr, 1);
  plane.setPlaneTransform(unevenPlane());
  KUtils::testing::RenderSetup f{1};
  auto* store = dynamic_cast<KUtils::GeometryRegistry*>(f.core.getInterface(KUtils::ids::kGeometryRegistration));
  ASSERT_NE(store, nullptr);
  const std::size_t before = store->registered().size();
  plane.compileGeometry(&f.core, f.scene);
  plane.compileGeometry(&f.core, f.scene);
  const auto entries = store->registered();
  ASSERT_EQ(entries.size(), before + 1);
  EXPECT_EQ(entries.back().generator, static_cast<KUtils::GenericPrimitive*>(&plane));
  EXPECT_EQ(entries.back().wrapped, &plane.primitive);
  EXPECT_EQ(entries.back().tag, plane.primitive.tag);
  EXPECT_GT(plane.primitive.tag, 0);
  EXPECT_EQ(plane.primitive.getShadeable(KUtils::RayRecord()), static_cast<KUtils::Shadeable*>(&plane));
}

// What a material sees at a camera hit on the plane: the object position
// times 0.01 in every channel, a footprint in those units, the object
// space of the plane and its bases.
TEST(InfinitePlaneInstance, AMaterialSeesTheObjectPositionAsUvwAndItsFootprint) {
  KUtils::testing::RenderSetup f{1};
  KUtils::testing::TestLambertMtl ground;
  InfinitePlaneInstance plane(nullptr, nullptr, &f.core, 1);
  plane.KRenderInstance::shadeable = f.shadeable(&ground);
  plane.setPlaneTransform(unevenPlane());
  plane.compileGeometry(&f.core, f.scene);
  f.core.getSettings().giOn = 0;
  f.scene.camera.setup(KUtils::Vector(20, 30, 50), KUtils::Vector(0, 0, -1), KUtils::Vector(0, 1, 0), 0.8f, 9, 9);
  bool seen = false;
  ASSERT_TRUE(f.renderAtCameraHit(ground, 4, 4, 9, 9, [&](KUtils::KaloContext& ctx) {
    seen = true;
    ShadeContext& sc = ctx.getInterface();
    const Point3 hit(float(ctx.hitPoint[0]), float(ctx.hitPoint[1]), float(ctx.hitPoint[2]));
    const Point3 object((hit.x - 3.0f) * 2.0f, (hit.y - 4.0f) * -5.0f, 0.0f);
    for (int ch : {0, 1, 2}) {
      const Point3 uvw = sc.UVW(ch);
      EXPECT_NEAR(uvw.x, object.x * 0.01f, 1e-4f) << ch;
      EXPECT_NEAR(uvw.y, object.y * 0.01f, 1e-4f) << ch;
      EXPECT_NEAR(uvw.z, 0.0f, 1e-6f) << ch;
    }
    // A pixel of this camera spans about 0.8 / 9 * 49 world units: in
    // UVW, the object's scale times 0.01 of it on each axis.
    ASSERT_TRUE(ctx.hasDerivs);
    const float step = std::fabs(ctx.dPdx.x) + std::fabs(ctx.dPdy.x);
    const Point3 duvw = sc.DUVW(1);
    EXPECT_GT(step, 0.0f);
    EXPECT_NEAR(duvw.x, 0.02f * step, 1e-3f * step);
    EXPECT_NEAR(duvw.y, 0.05f * (std::fabs(ctx.dPdx.y) + std::fabs(ctx.dPdy.y)), 1e-3f * step);
    Point3 bases[3];
    sc.DPdUVW(bases, 1);
    EXPECT_NEAR(bases[0].x, 1.0f, 1e-6f);
    EXPECT_NEAR(bases[1].y, -1.0f, 1e-6f);
    EXPECT_NEAR(bases[2].z, -1.0f, 1e-6f);
    KUtils::ObjectSpaceInterface* space = KUtils::getObjectSpace(ctx);
    ASSERT_EQ(space, static_cast<KUtils::ObjectSpaceInterface*>(&plane));
    const KUtils::Vector inObject = space->pointToObject(ctx, KUtils::Vector(hit.x, hit.y, hit.z));
    EXPECT_NEAR(inObject.x, object.x, 1e-3f);
    EXPECT_NEAR(inObject.y, object.y, 1e-3f);
    const KUtils::Vector back = space->pointFromObject(ctx, inObject);
    EXPECT_NEAR(back.x, hit.x, 1e-3f);
    // Normals go into object space with the transpose: the plane's normal
    // there is along z.
    const KUtils::Vector n = space->normalToObject(ctx, KUtils::Vector(0, 0, 1));
    EXPECT_NEAR(n.x, 0.0f, 1e-6f);
    EXPECT_NEAR(n.y, 0.0f, 1e-6f);
    EXPECT_EQ(space->velocity(ctx), KUtils::Vector(0, 0, 0));
  }));
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace KaloClipperPlugin
