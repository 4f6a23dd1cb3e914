// The procedural sphere: the ray test's table (grazing, starting on the
// sphere, the limits, a moving sphere's time), its normals, map
// coordinates, bounds and splits; the object's creation, circles, boxes
// and refusal to convert; its render instances' samples and the singular
// transform that renders nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>

#include "blank_context.h"
#include "kalo/ids.h"
#include "kalo/objectspace.h"
#include "kalo/render.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "max/ui/mouseproc.h"
#include "max/ui/viewexp.h"
#include "render_setup.h"
#include "sphereinstance.h"
#include "sphereobject.h"
#include "test_materials.h"

namespace {
using namespace KaloSpherePlugin;
using KUtils::Vector;

// The defaults leave the limits wide open and give a skip id of -1, which matches no primitive, so
// a test spells out just the values it is about. The time is not read by intersectSphere itself.
SphereRay ray(Vector o, Vector d, double tmin = 0.0, double tmax = 1e18, float time = 0.0f, long long skip = -1) {
  return SphereRay{{o.x, o.y, o.z}, d, tmin, tmax, time, skip};
}

// Sphere of radius 2 about (0, 0, 10) with id 7: a unit ray up the Z axis from the origin has its
// roots at 8 and 12, and most limit cases are set against those two numbers.
TEST(SphereIntersect, TheTableOfRaysAndTheirRoots) {
  const Vector c(0, 0, 10);
  struct Case {
    const char* what;
    SphereRay r;
    bool hit;
    double t;
  };
  // The skip id matters for the ray starting at (0, 0, 8): its roots are 0 and 4, and with tmin =
  // 0 the near root would be accepted as a hit on its own starting point. Pointing away gives
  // roots -12 and -8, both behind the near limit. In the grazing case q is (2, 0, 0) and 4 - 4 is
  // exactly 0 in floats, so the equality is tested without rounding.
  const Case cases[] = {
      {"head on, near root", ray(Vector(0, 0, 0), Vector(0, 0, 1)), true, 8.0},
      {"unnormalised direction", ray(Vector(0, 0, 0), Vector(0, 0, 4)), true, 2.0},
      {"grazing: the discriminant is exactly 0", ray(Vector(2, 0, 0), Vector(0, 0, 1)), true, 10.0},
      {"just past the edge", ray(Vector(2.001f, 0, 0), Vector(0, 0, 1)), false, 0.0},
      {"pointing away", ray(Vector(0, 0, 0), Vector(0, 0, -1)), false, 0.0},
      {"from inside: the far root", ray(Vector(0, 0, 10), Vector(1, 0, 0)), true, 2.0},
      {"on the sphere, centre ahead: only the far root", ray(Vector(0, 0, 8), Vector(0, 0, 1), 0.0, 1e18, 0, 7), true,
       4.0},
      {"on the sphere, centre behind", ray(Vector(0, 0, 12), Vector(0, 0, 1), 0.0, 1e18, 0, 7), false, 0.0},
      {"another primitive's skip id: the near root", ray(Vector(0, 0, 0), Vector(0, 0, 1), 0.0, 1e18, 0, 3), true, 8.0},
      {"near root equal to the near limit", ray(Vector(0, 0, 0), Vector(0, 0, 1), 8.0), true, 8.0},
      {"near root equal to the far limit", ray(Vector(0, 0, 0), Vector(0, 0, 1), 0.0, 8.0), false, 0.0},
      {"near limit past the near root: the far root", ray(Vector(0, 0, 0), Vector(0, 0, 1), 9.0), true, 12.0},
      {"far root equal to the near limit", ray(Vector(0, 0, 0), Vector(0, 0, 1), 12.0), false, 0.0},
      {"far root equal to the far limit", ray(Vector(0, 0, 0), Vector(0, 0, 1), 9.0, 12.0), false, 0.0},
  };
  for (const Case& k : cases) {
    // -1 is no distance in the table, so a hit that failed to write t would show up in the
    // comparison.
    double t = -1;
    const bool hit = intersectSphere(k.r, c, 2.0f, 7, t);
    EXPECT_EQ(hit, k.hit) << k.what;
    if (hit && k.hit) {
      EXPECT_DOUBLE_EQ(t, k.t) << k.what;
    }
  }
  double t;
  // A zero direction has dd = 0 and must be turned away before tca divides by it.
  EXPECT_FALSE(intersectSphere(ray(Vector(0, 0, 0), Vector(0, 0, 0)), c, 2.0f, 7, t)) << "no direction";
  // A sphere of radius 0 is still hit by a ray straight through its centre: q and R are both 0, so
  // disc is 0 and both roots fall on the centre at 10.
  EXPECT_TRUE(intersectSphere(ray(Vector(0, 0, 0), Vector(0, 0, 1)), c, 0.0f, 7, t)) << "radius 0 at the centre";
  EXPECT_DOUBLE_EQ(t, 10.0);
}

// Centre and radius both change: at time 0.5 the centre is (2, 0, 10) and the radius 1.5, so the
// near root is 10 - 1.5 = 8.5; at time 1 the radius is 2 and the root 8.
TEST(SphereIntersect, AMovingSphereFollowsItsCentreAndRadiusAndMissesTimesOutsideTheShutter) {
  MovingSpherePrim p;
  p.shape.centre0 = Vector(0, 0, 10);
  p.shape.centreDelta = Vector(4, 0, 0);
  p.shape.radius0 = 1.0f;
  p.shape.radiusDelta = 1.0f;
  p.primitiveID = 3;
  struct Case {
    float time;
    bool hit;
    double t;
  };
  // Each ray aims at the centre of its time (the clamped time for those
  // outside the shutter).
  for (Case k : {Case{0.0f, true, 9.0}, Case{1.0f, true, 8.0}, Case{0.5f, true, 8.5}, Case{-0.01f, false, 0},
                 Case{1.01f, false, 0}}) {
    KUtils::RayRecord r;
    r.dir = Vector(0, 0, 1);
    r.time = k.time;
    // Clamping the time for the aim keeps the rays at -0.01 and 1.01 pointed at the sphere, so
    // their misses come from the time check and not from the geometry.
    r.origin[0] = 4.0 * double(std::min(1.0f, std::max(0.0f, k.time)));
    EXPECT_EQ(p.intersectRay(r), k.hit ? 1 : 0) << k.time;
    if (k.hit) {
      EXPECT_DOUBLE_EQ(r.hitDist, k.t) << k.time;
      // The record's far limit must shrink to the hit, since that is what makes the next primitive
      // tested on this ray compete with it.
      EXPECT_DOUBLE_EQ(r.tmax, k.t);
      EXPECT_EQ(r.hitPrim, &p);
      EXPECT_EQ(r.hitId, 3);
    }
  }
}

// The ray starts at z = -10 and meets the sphere about (1, 2, 3) at z = 3 - 5 = -2, a distance of
// 8. The stored vector is then (0, 0, -5), and flipping negates it when the normal is asked for,
// not in the record.
TEST(SphereIntersect, TheNormalIsTheVectorFromTheCentreAndFlippingPointsItInward) {
  for (int flip : {0, 1}) {
    StaticSpherePrim p;
    p.primitiveID = 3;
    p.shape.centre = Vector(1, 2, 3);
    p.shape.radius = 5.0f;
    p.flip = flip;
    KUtils::RayRecord r;
    r.origin[0] = 1;
    r.origin[1] = 2;
    r.origin[2] = -10;
    r.dir = Vector(0, 0, 1);
    ASSERT_EQ(p.intersectRay(r), 1);
    EXPECT_DOUBLE_EQ(r.hitDist, 8.0);
    const Vector n = p.geometricNormal(r);
    EXPECT_FLOAT_EQ(n.z, flip ? 5.0f : -5.0f) << "unnormalised, of the radius' length";
    EXPECT_FLOAT_EQ(n.x, 0.0f);
    EXPECT_EQ(p.primitiveTypeFlags(), 0x704);
  }
}

TEST(SphereMapping, UIsZeroOnXAQuarterOnYAndVRunsFromTheLowerToTheUpperPole) {
  struct Case {
    Vector p;
    float u, v;
  };
  // The axis points of a sphere of radius 3 give exact quarters of u. On the poles x and y are 0,
  // atan2(0, 0) answers 0, and u is therefore 0 there while v reaches 1 or 0.
  for (Case c :
       {Case{Vector(3, 0, 0), 0.0f, 0.5f}, Case{Vector(0, 3, 0), 0.25f, 0.5f}, Case{Vector(-3, 0, 0), 0.5f, 0.5f},
        Case{Vector(0, -3, 0), 0.75f, 0.5f}, Case{Vector(0, 0, 3), 0.0f, 1.0f}, Case{Vector(0, 0, -3), 0.0f, 0.0f}}) {
    const SphericalHit h = sphericalCoordinates(c.p);
    EXPECT_NEAR(h.uvw.x, c.u, 1e-6f) << c.p.x << " " << c.p.y << " " << c.p.z;
    EXPECT_NEAR(h.uvw.y, c.v, 1e-6f);
    EXPECT_EQ(h.uvw.z, 0.0f);
    EXPECT_FLOAT_EQ(h.r, 3.0f);
  }
  // The centre has no direction, so its coordinates mean nothing; the requirement is that they
  // stay finite rather than turn into NaN from 0 / 0.
  const SphericalHit centre = sphericalCoordinates(Vector(0, 0, 0));
  EXPECT_TRUE(std::isfinite(centre.uvw.x) && std::isfinite(centre.uvw.y));
}

TEST(SphereBounds, SplitsCutTheFarSideToTheCircleAndAMovingSplitNeverDividesByZero) {
  StaticSphereShape s;
  s.centre = Vector(0, 0, 0);
  s.radius = 5.0f;
  KUtils::Box l, r;
  s.split(0, 3.0f, l, r);
  // The plane x = 3 cuts a circle of radius 4.
  EXPECT_FLOAT_EQ(r.pmin.x, 3.0f);
  EXPECT_FLOAT_EQ(r.pmax.x, 5.0f);
  EXPECT_FLOAT_EQ(r.pmax.y, 4.0f);
  EXPECT_FLOAT_EQ(l.pmin.x, -5.0f);
  EXPECT_FLOAT_EQ(l.pmax.x, 3.0f);
  EXPECT_FLOAT_EQ(l.pmax.y, 5.0f);
  // A plane on the negative side swaps the roles: at y = -3 the left box is the one beyond the
  // plane from the centre and shrinks to the circle of radius 4, and the right box keeps the full
  // radius.
  s.split(1, -3.0f, l, r);
  EXPECT_FLOAT_EQ(l.pmax.x, 4.0f);
  EXPECT_FLOAT_EQ(l.pmax.y, -3.0f);
  EXPECT_FLOAT_EQ(r.pmin.y, -3.0f);
  EXPECT_FLOAT_EQ(r.pmax.z, 5.0f);

  MovingSphereShape m;
  m.centre0 = Vector(0, 0, 0);
  m.centreDelta = Vector(10, 0, 0);
  m.radius0 = 5.0f;
  m.radiusDelta = 5.0f;
  KUtils::Box L[2], R[2];
  // dim = 0 is axis 0 in the start sample, so the boxes of index 0 are cut directly and those of
  // index 1 are derived. The radius doubles from 5 to 10, so the offset 3 becomes 10 + 3 * 2 = 16,
  // the half width 4 becomes 8, and the left edge -5 becomes 10 - 10 = 0.
  m.split(0, 3.0f, L, R);  // the plane in the start sample
  EXPECT_FLOAT_EQ(R[0].pmin.x, 3.0f);
  // The end's boxes: moved to (10, 0, 0) and scaled by 10 / 5 about it.
  EXPECT_FLOAT_EQ(R[1].pmin.x, 16.0f);
  EXPECT_FLOAT_EQ(R[1].pmax.y, 8.0f);
  EXPECT_FLOAT_EQ(L[1].pmin.x, 0.0f);
  // With the start radius at 0 the ratio 5 / 0 has no value. The end sphere about (10, 0, 0) has
  // radius 0 + 5, so both sides must report 5 to 15 on X.
  m.radius0 = 0.0f;
  m.split(0, 0.0f, L, R);
  for (const KUtils::Box* b : {&L[1], &R[1]}) {
    EXPECT_TRUE(std::isfinite(b->pmin.x) && std::isfinite(b->pmax.x));
    EXPECT_FLOAT_EQ(b->pmin.x, 10.0f - 5.0f) << "the other end's whole box";
    EXPECT_FLOAT_EQ(b->pmax.x, 10.0f + 5.0f);
  }
  KUtils::Box a, b;
  m.centreDelta = Vector(0, 0, 0);
  m.radiusDelta = 0.0f;
  m.radius0 = 2.0f;
  m.boxes(a, b);
  EXPECT_TRUE(a.pmin == b.pmin && a.pmax == b.pmax) << "a sphere that does not move";
}

// The object and its node are made by the member initialisers, after f and before the constructor
// body begins the session, so each test starts with a node in place and a session open. The
// destructor ends the session while f still exists.
struct SphereScene {
  KUtils::testing::RenderSetup f;
  KaloSphere* object = new KaloSphere();
  INode* node = GetCOREInterface()->CreateObjectNode(object);
  SphereScene() { f.session.begin(f.scene, 0); }
  ~SphereScene() { f.session.end(); }
};

TEST(SphereObject, ItsNameClassParametersBoxesAndConversions) {
  SphereScene s;
  MSTR name;
  s.object->InitNodeName(name);
  EXPECT_EQ(name, MSTR(u"KaloSphere"));
  // rfind from position 0 matches at the very start or not at all, so this is a prefix test and
  // the host may append something to the name.
  EXPECT_EQ(std::u16string(s.node->GetName()).rfind(u"KaloSphere", 0), 0u) << "a new node's name";
  EXPECT_EQ(s.object->ClassID(), Class_ID(0x0f7b1cac, 0x1df87067));
  EXPECT_FLOAT_EQ(s.object->radiusAt(0), 50.0f);
  // The control ids are handed out from a counter that starts at 100, so this holds as long as the
  // sphere's block is the first in the module to take any.
  EXPECT_EQ(firstControlId(), 100);
  Box3 box;
  // The local box depends on the radius alone, so the call has to work with neither a node nor a
  // viewport.
  s.object->GetLocalBoundBox(0, nullptr, nullptr, box);
  EXPECT_EQ(box.pmin, Point3(-50, -50, -50));
  EXPECT_EQ(box.pmax, Point3(50, 50, 50));
  // The deform box is the local one, moved by the matrix when one is given.
  Box3 deform;
  s.object->GetDeformBBox(0, deform);
  EXPECT_EQ(deform.pmin, box.pmin);
  EXPECT_EQ(deform.pmax, box.pmax);
  Matrix3 moved;
  moved.SetTrans(Point3(100, 0, 0));
  s.object->GetDeformBBox(0, deform, &moved);
  EXPECT_EQ(deform.pmin, Point3(50, -50, -50));
  EXPECT_EQ(deform.pmax, Point3(150, 50, 50));
  EXPECT_EQ(s.object->CanConvertToType(triObjectClassID), 0);
  EXPECT_EQ(s.object->ConvertToType(0, triObjectClassID), nullptr);
  View v;
  // Starting from TRUE shows that GetRenderMesh itself writes the flag: the mesh is a member of
  // the object, and a caller told to delete it would free memory it does not own.
  BOOL del = TRUE;
  EXPECT_EQ(s.object->GetRenderMesh(0, s.node, v, del)->getNumFaces(), 0);
  EXPECT_FALSE(del);
  EXPECT_NE(s.object->GetInterface(0x20122002), nullptr);
  Point3 seg[90][2];
  // Three circles of 30 segments fill the 90 pairs. Both ends of each segment must lie on the
  // sphere; the tolerance of 1e-4 leaves room for float sine and cosine.
  KaloSphere::circleSegments(10.0f, seg);
  for (auto& sg : seg)
    for (auto& p : sg) EXPECT_NEAR(p.Length(), 10.0f, 1e-4f);
  EXPECT_EQ(seg[0][0], Point3(10, 0, 0)) << "the circles start on the axes";
}

TEST(SphereObject, PressDragAndReleaseMakeASphereAndAClickInPlaceMakesNone) {
  SphereScene s;
  // A top view 200 units and 200 pixels wide: a pixel is a unit.
  ViewExp vpt;
  vpt.SetView(VIEW_TOP, Matrix3(), false, 200.0f, 200, 200);
  Matrix3 mat;
  CreateMouseCallBack* cb = s.object->GetCreateMouseCallBack();
  // The press fixes the centre and sets the radius to 0, so the default of 50 does not flash up
  // before the drag. Each later point sets the radius to its distance from the press: 104 - 100
  // gives 4, 110 - 100 gives 10.
  EXPECT_EQ(cb->proc(&vpt, MOUSE_POINT, 0, 0, IPoint2(100, 100), mat), CREATE_CONTINUE);
  EXPECT_EQ(s.object->radiusAt(0), 0.0f);
  EXPECT_EQ(cb->proc(&vpt, MOUSE_MOVE, 1, 0, IPoint2(104, 100), mat), CREATE_CONTINUE);
  EXPECT_FLOAT_EQ(s.object->radiusAt(0), 4.0f);
  EXPECT_EQ(cb->proc(&vpt, MOUSE_POINT, 1, 0, IPoint2(110, 100), mat), CREATE_STOP);
  EXPECT_FLOAT_EQ(s.object->radiusAt(0), 10.0f) << "a drag of 10";
  // Release on the pressing point: nothing.
  Matrix3 again;
  // A second press starts a new creation with a fresh matrix. Releasing on the same pixel makes a
  // radius of 0, which the callback answers with CREATE_ABORT instead of CREATE_STOP.
  cb->proc(&vpt, MOUSE_POINT, 0, 0, IPoint2(50, 50), again);
  EXPECT_EQ(cb->proc(&vpt, MOUSE_POINT, 1, 0, IPoint2(50, 50), again), CREATE_ABORT);
  EXPECT_EQ(cb->proc(&vpt, MOUSE_ABORT, 1, 0, IPoint2(0, 0), again), CREATE_ABORT);
}

TEST(SphereInstance, StaticOrMovingByTheRendersMotionBlurCentredOnTheNodeWithTheRadiusInWorldUnits) {
  for (int blur : {0, 1}) {
    SphereScene s;
    // The switch has to be set before newRenderInstance, because that call picks the moving or the
    // static instance; setting it later would leave the kind already chosen.
    s.f.core.getSequenceData()->moblur.on = blur;
    // The scale of 2 is there to be ignored by the radius: a radius of 3 about z = 7 puts the
    // lower surface at z = 4, which is 24 from the ray's start at -20. A scaled radius of 6 would
    // answer 21.
    Matrix3 tm = ScaleMatrix(Point3(2, 2, 2));
    tm.SetTrans(Point3(5, 6, 7));
    s.node->SetNodeTM(0, tm);
    s.object->pblock->SetValue(kRadius, 0, 3.0f);
    auto* inst = static_cast<KaloSphereInstanceBase*>(s.object->newRenderInstance(s.node, &s.f.core, 0));
    EXPECT_EQ(inst->movingInstance, blur);
    inst->frameBegin(0, &s.f.core);
    // Motion blur needs a sample at each end of the shutter, hence two; the static instance does
    // with one.
    EXPECT_EQ(inst->sampleCount, blur ? 2 : 1);
    const int before = s.f.scene.numObjects();
    inst->compileGeometry(&s.f.core, s.f.scene);
    EXPECT_EQ(s.f.scene.numObjects(), before + 1);
    KUtils::RayRecord r;
    r.origin[0] = 5;
    r.origin[1] = 6;
    r.origin[2] = -20;
    r.dir = Vector(0, 0, 1);
    ASSERT_EQ(inst->primitive()->intersectRay(r), 1);
    EXPECT_DOUBLE_EQ(r.hitDist, 24.0) << "radius 3, not scaled by the node";
    // The static instance's local frame is the node's: the hit's map
    // coordinates are those of the local -Z pole.
    if (!blur) {
      const Vector world(5, 6, 4);
      // The local point does go through the node's inverse, scale included: (5, 6, 4) lies 3 below
      // the centre, and 3 / 2 gives -1.5. The map coordinates divide by the length, so v is still
      // 0 at the lower pole.
      const Vector local = inst->localPoint(world, 0.0f);
      EXPECT_NEAR(local.z, -1.5f, 1e-5f);
      EXPECT_NEAR(sphericalCoordinates(local).uvw.y, 0.0f, 1e-6f);
    }
    s.object->deleteRenderInstance(inst);
    EXPECT_EQ(s.f.scene.numObjects(), before + 1) << "indices are not reused; the object left the scene";
  }
}

// A scale of 0 on Y makes the determinant 0, so no world-to-object transform exists. frameBegin
// marks the instance as singular, compileGeometry then adds nothing to the scene, and a message in
// the log tells the user why the object is missing.
TEST(SphereInstance, ANodeScaledToNothingRendersNothingAndSaysSo) {
  SphereScene s;
  s.node->SetNodeTM(0, ScaleMatrix(Point3(1, 0, 1)));
  auto* inst = static_cast<KaloSphereInstanceBase*>(s.object->newRenderInstance(s.node, &s.f.core, 0));
  inst->frameBegin(0, &s.f.core);
  EXPECT_TRUE(inst->singular);
  const int before = s.f.scene.numObjects();
  inst->compileGeometry(&s.f.core, s.f.scene);
  EXPECT_EQ(s.f.scene.numObjects(), before);
  bool said = false;
  for (const auto& m : s.f.log.messages())
    if (m.text.rfind("KaloSphere", 0) == 0 && m.text.find("no inverse") != std::string::npos) said = true;
  EXPECT_TRUE(said);
  s.object->deleteRenderInstance(inst);
}

// The off-diagonal entries and the last row matter: a matrix of pure scale would also pass with
// cofactors that were transposed or an offset that was not undone. The 3 by 3 part has determinant
// 24, well away from singular.
TEST(SphereInstance, TheCofactorInverseUndoesTheTransform) {
  KUtils::KaloTransform t;
  t.m[0][0] = 2;
  t.m[0][1] = 1;
  t.m[1][1] = 3;
  t.m[2][0] = 1;
  t.m[2][2] = 4;
  t.m[3][0] = 5;
  t.m[3][1] = -2;
  t.m[3][2] = 7;
  KUtils::KaloTransform inv;
  ASSERT_TRUE(invertTransform(t, inv));
  const Vector p(0.3f, -1.2f, 2.5f);
  const Vector back = inv.pointTo(t.pointTo(p));
  EXPECT_NEAR(back.x, p.x, 1e-5f);
  EXPECT_NEAR(back.y, p.y, 1e-5f);
  EXPECT_NEAR(back.z, p.z, 1e-5f);
  // Zeroing one diagonal entry flattens the transform along an axis; the inverse has to report
  // false instead of dividing by a determinant of 0.
  KUtils::KaloTransform flat;
  flat.m[2][2] = 0.0f;
  EXPECT_FALSE(invertTransform(flat, inv));
}

TEST(SphereInstance, MapCoordinatesFollowTheNodesLocalAxesOnlyWithoutMotionBlur) {
  // A node turned a quarter about X: its local Z is the world's -Y.
  for (int blur : {0, 1}) {
    SCOPED_TRACE(blur);
    SphereScene s;
    s.f.core.getSequenceData()->moblur.on = blur;
    s.node->SetNodeTM(0, RotAngleAxisMatrix(Point3(1, 0, 0), 3.14159265f / 2.0f));
    s.object->pblock->SetValue(kRadius, 0, 2.0f);
    auto* inst = static_cast<KaloSphereInstanceBase*>(s.object->newRenderInstance(s.node, &s.f.core, 0));
    inst->frameBegin(0, &s.f.core);
    KUtils::testing::BlankInterface ctx;
    float w[3];
    Vector corners[3];
    // The coordinates reach the renderer as three fixed corners and a set of weights for each hit,
    // so the test rebuilds uvw as the weighted sum of the corners, the way interpolation over a
    // face would.
    ASSERT_EQ(inst->shadeData.getFaceTexCoords(corners, 1, ctx), 1);
    // Which world point is the upper pole (v = 1)?
    for (Vector world : {Vector(0, 0, 2), Vector(0, -2, 0), Vector(0, 2, 0)}) {
      ctx.hitPoint[0] = world.x;
      ctx.hitPoint[1] = world.y;
      ctx.hitPoint[2] = world.z;
      inst->shadeData.hitBarycentrics(ctx, w);
      const Vector uvw = corners[0] * w[0] + corners[1] * w[1] + corners[2] * w[2];
      // Without blur the upper pole is the world point (0, -2, 0), the lower one (0, 2, 0), and
      // (0, 0, 2) lies on the equator with v = 0.5. With blur the map keeps to the world's axes,
      // so (0, 0, 2) is the upper pole and both Y points are on the equator.
      const bool upper = blur ? world.z > 1.0f : world.y < -1.0f;
      EXPECT_NEAR(uvw.y, upper ? 1.0f : (blur ? 0.5f : (world.y > 1.0f ? 0.0f : 0.5f)), 1e-4f)
          << world.x << " " << world.y << " " << world.z;
      EXPECT_EQ(uvw.z, 0.0f);
    }
    s.object->deleteRenderInstance(inst);
  }
}

// Packets answer lane by lane what single rays answer: the near limit by
// lane, the far limit by place in the list, only the listed lanes.
TEST(SpherePackets, EveryListedLaneAnswersAsItsSingleRayAndTheRestAreLeftAlone) {
  StaticSpherePrim still;
  still.shape.centre = Vector(0, 0, 10);
  still.shape.radius = 2.0f;
  still.primitiveID = 7;
  MovingSpherePrim moving;
  moving.shape.centre0 = Vector(0, 0, 10);
  moving.shape.centreDelta = Vector(4, 0, 0);
  moving.shape.radius0 = 2.0f;
  moving.shape.radiusDelta = 1.0f;
  moving.primitiveID = 7;
  struct Lane {
    Vector o, d;
    double lower, upper;
    float time;
    int skip;
  };
  const Lane lanes[] = {
      {{0, 0, 0}, {0, 0, 1}, 0.0, 1e18, 0.0f, -1},      // head on
      {{0, 0, 0}, {0, 0, 1}, 0.0, 7.5, 0.0f, -1},       // the far limit before the sphere
      {{2, 0, 0}, {0, 0, 1}, 0.0, 1e18, 0.0f, -1},      // grazing (static)
      {{0, 0, 8}, {0, 0, 1}, 0.0, 1e18, 0.0f, 7},       // on the sphere: the far root
      {{0, 0, 12}, {0, 0, 1}, 0.0, 1e18, 0.0f, 7},      // on it, centre behind
      {{4, 0, 0}, {0, 0, 1}, 0.0, 1e18, 1.0f, -1},      // where the moving one ends
      {{4, 0, 0}, {0, 0, 1}, 0.0, 1e18, 1.5f, -1},      // after the shutter
      {{0, 0, 0}, {0, 0, 1}, 9.0, 1e18, 0.5f, -1},      // near limit past the near root
      {{0, 5, 0}, {0, 0, 1}, 0.0, 1e18, 0.0f, -1},      // beside it
      {{0, 0, 0}, {0, 0.1f, 1}, 0.0, 1e18, -0.25f, -1}  // before the shutter
  };
  const int n = int(sizeof(lanes) / sizeof(lanes[0]));
  KUtils::RayBunch rays{};
  double lower[KUtils::RayBunch::kMax] = {}, upper[KUtils::RayBunch::kMax] = {};
  int list[KUtils::RayBunch::kMax];
  // Lane k of the table sits in packet lane 3 k + 1, listed in reverse.
  for (int k = 0; k < n; k++) {
    const int lane = 3 * k + 1;
    for (int c = 0; c < 3; c++) rays.origin[lane][c] = lanes[k].o[c];
    for (int c = 0; c < 3; c++) rays.dir[lane][c] = lanes[k].d[c];
    rays.time[lane] = lanes[k].time;
    rays.skipId[lane] = lanes[k].skip;
    lower[lane] = lanes[k].lower;
    list[n - 1 - k] = lane;
    upper[n - 1 - k] = lanes[k].upper;
  }
  // A lane that would hit but is not listed.
  rays.dir[0][2] = 1.0f;
  rays.skipId[0] = -1;
  // prim gives the single-ray answers and packetOf the packet's, both for the same sphere. The
  // filled hits are returned so that the caller can check chosen lanes and normals on them.
  auto check = [&](KUtils::GenericPrimitive& prim, auto& packetOf, const char* which) {
    KUtils::HitBunch hits;
    hits.reset();
    const double upperBefore[3] = {upper[0], upper[1], upper[2]};
    const int any = packetOf(rays, hits, lower, upper, list, n);
    bool anyHit = false;
    for (int k = 0; k < n; k++) {
      const int lane = 3 * k + 1;
      // The record is rebuilt for each lane, because a hit shortens its tmax and would narrow the
      // range of the next ray.
      KUtils::RayRecord r;
      for (int c = 0; c < 3; c++) r.origin[c] = lanes[k].o[c];
      r.dir = lanes[k].d;
      r.tmin = lanes[k].lower;
      r.tmax = lanes[k].upper;
      r.time = lanes[k].time;
      r.skipId = lanes[k].skip;
      const int single = prim.intersectRay(r);
      anyHit = anyHit || single;
      EXPECT_EQ(int(hits.hit[lane]), single) << which << " lane " << k;
      if (!single) {
        // A missed lane must keep the null primitive that reset gave it, as nothing may be written
        // for a miss.
        EXPECT_EQ(hits.prim[lane], nullptr) << which << " lane " << k;
        continue;
      }
      EXPECT_DOUBLE_EQ(hits.dist[lane], r.hitDist) << which << " lane " << k;
      EXPECT_EQ(hits.prim[lane], &prim) << which;
      EXPECT_EQ(hits.id[lane], 7) << which;
      // Exact equality is fair here: the single-ray and the packet path work out the hit vector
      // with the same float operations in the same order.
      EXPECT_EQ(Vector(hits.w[lane][0], hits.w[lane][1], hits.w[lane][2]), Vector(r.u, r.v, r.w)) << which << k;
    }
    EXPECT_EQ(any, anyHit ? 1 : 0) << which;
    EXPECT_EQ(int(hits.noHitYet), anyHit ? 0 : 1) << which;
    EXPECT_EQ(hits.hit[0], 0) << which << ": an unlisted lane";
    EXPECT_EQ(upper[0], upperBefore[0]) << which << ": far limits stay";
    EXPECT_EQ(upper[1], upperBefore[1]) << which;
    EXPECT_EQ(upper[2], upperBefore[2]) << which;
    return hits;
  };
  auto packetStill = [&](auto&... a) { return still.intersectPacket(a...); };
  auto packetMoving = [&](auto&... a) { return moving.intersectPacket(a...); };
  const KUtils::HitBunch h = check(still, packetStill, "static");
  // Lane numbers are 3 k + 1, so lanes 1, 4 and 10 are rows 0, 1 and 3 of the table. Row 3 starts
  // at z = 8 on the sphere and leaves it at z = 12, a distance of 4.
  EXPECT_EQ(h.hit[1], 1);             // head on
  EXPECT_EQ(h.hit[4], 0);             // the far limit of its place in the list
  EXPECT_DOUBLE_EQ(h.dist[10], 4.0);  // the far root from the sphere
  check(moving, packetMoving, "moving");
  // Normals: the hit vector, reversed when flipped.
  still.flip = 1;
  EXPECT_EQ(still.geometricNormalBunch(h, 1), Vector(0, 0, 2));
  still.flip = 0;
  EXPECT_EQ(still.geometricNormalBunch(h, 1), Vector(0, 0, -2));
  // 64 is one past the last lane; the answer is a zero vector instead of a read beyond the arrays.
  EXPECT_EQ(still.geometricNormalBunch(h, 64), Vector(0, 0, 0));
  // No lane hits: nothing answered, the packet still has no hit.
  KUtils::HitBunch none;
  none.reset();
  // Lane 25 is row 8, the ray that passes beside the sphere at y = 5. Being listed alone, it
  // leaves noHitYet set.
  const int onlyMiss[1] = {3 * 8 + 1};
  EXPECT_EQ(still.intersectPacket(rays, none, lower, upper, onlyMiss, 1), 0);
  EXPECT_EQ(none.noHitYet, 1);
  // A null lane list means no work and is answered with 0 before anything is indexed.
  EXPECT_EQ(still.intersectPacket(rays, none, lower, upper, nullptr, 1), 0);
}

// A node turned a quarter about X and moved: the shading parts at points
// over the sphere, against finite differences of the map.
TEST(SphereShading, DerivativesAreScreenStepsInTheMapsBasisAndTheBasesItsLocalDerivatives) {
  for (int blur : {0, 1}) {
    SCOPED_TRACE(blur);
    SphereScene s;
    s.f.core.getSequenceData()->moblur.on = blur;
    Matrix3 tm = RotAngleAxisMatrix(Point3(1, 0, 0), 3.14159265f / 2.0f);
    tm.SetTrans(Point3(3, -2, 5));
    s.node->SetNodeTM(0, tm);
    s.object->pblock->SetValue(kRadius, 0, 2.0f);
    auto* inst = static_cast<KaloSphereInstanceBase*>(s.object->newRenderInstance(s.node, &s.f.core, 0));
    inst->frameBegin(0, &s.f.core);
    const KUtils::KaloTransform& toWorld = inst->objToWorldSamples[0];
    // The world point of map coordinates (u, v) on the sphere of radius 2.
    auto at = [&](double u, double v) {
      const double phi = 6.283185307179586 * u, theta = 3.141592653589793 * v - 1.5707963267948966;
      const Vector local(float(2 * std::cos(theta) * std::cos(phi)), float(2 * std::cos(theta) * std::sin(phi)),
                         float(2 * std::sin(theta)));
      // The moving instance's frame is unturned about the node's position.
      return blur ? local + Vector(3, -2, 5) : toWorld.pointTo(local);
    };
    const double d = 1e-3;
    for (double u : {0.1, 0.3, 0.55, 0.8}) {
      for (double v : {0.2, 0.5, 0.7, 0.9}) {
        KUtils::testing::BlankInterface ctx;
        const Vector p = at(u, v);
        for (int c = 0; c < 3; c++) ctx.hitPoint[c] = p[c];
        // The screen steps are chosen as d along u and d along v, so the expected derivatives are
        // simply (d, 0) and (0, d). The 2 percent tolerance covers the chord between two points
        // standing in for the tangent.
        ctx.dPdx = at(u + d, v) - p;
        ctx.dPdy = at(u, v + d) - p;
        Vector derivs[2];
        inst->shadeData.getUVWderivs(ctx, derivs);
        EXPECT_NEAR(derivs[0].x, d, 0.02 * d) << u << " " << v;
        EXPECT_NEAR(derivs[0].y, 0.0, 0.02 * d) << u << " " << v;
        EXPECT_NEAR(derivs[1].x, 0.0, 0.02 * d) << u << " " << v;
        EXPECT_NEAR(derivs[1].y, d, 0.02 * d) << u << " " << v;
        // Off the tangent plane only by the chord's bow.
        EXPECT_NEAR(derivs[0].z, 0.0, 0.1 * d);
        EXPECT_NEAR(derivs[1].z, 0.0, 0.1 * d);
        // The bases: the local derivatives of the position, unit or not.
        Vector raw[3], unitBases[3];
        inst->shadeData.getUVWunnormalizedBases(ctx, raw);
        inst->shadeData.getUVWbases(ctx, unitBases);
        const Vector local = inst->shadeData.localPoint(ctx);
        auto localAt = [&](double uu, double vv) { return inst->localPoint(at(uu, vv), 0.0f); };
        // Central differences over 2 d cancel the first error term of a one-sided step. The
        // tolerance scales with the derivative's length, since the one along u shrinks with the
        // cosine of the latitude towards the poles.
        const Vector du = (localAt(u + d, v) - localAt(u - d, v)) * float(0.5 / d);
        const Vector dv = (localAt(u, v + d) - localAt(u, v - d)) * float(0.5 / d);
        for (int c = 0; c < 3; c++) {
          EXPECT_NEAR(raw[0][c], du[c], 1e-2f * KUtils::length(du)) << u << " " << v;
          EXPECT_NEAR(raw[1][c], dv[c], 1e-2f * KUtils::length(dv)) << u << " " << v;
          // The third basis is the outward direction of unit length, which for a sphere about the
          // local origin is the point divided by the radius of 2.
          EXPECT_NEAR(raw[2][c], local[c] / 2.0f, 1e-4f);
        }
        for (int i = 0; i < 3; i++) EXPECT_NEAR(KUtils::length(unitBases[i]), 1.0f, 1e-5f);
        // The dot product equals the raw length when the unit basis points the same way, so this
        // checks the direction and not just the normalisation.
        EXPECT_NEAR(KUtils::dot(unitBases[0], raw[0]), KUtils::length(raw[0]), 1e-3f * KUtils::length(raw[0]));
      }
    }
    // The poles: no basis to write a step in; every answer finite (exactly
    // on the pole, as the moving frame puts it, no step at all).
    KUtils::testing::BlankInterface pole;
    const Vector top = blur ? Vector(3, -2, 7) : toWorld.pointTo(Vector(0, 0, 2));
    for (int c = 0; c < 3; c++) pole.hitPoint[c] = top[c];
    pole.dPdx = Vector(0.01f, 0, 0);
    pole.dPdy = Vector(0, 0.01f, 0);
    Vector derivs[2], bases[3];
    inst->shadeData.getUVWderivs(pole, derivs);
    for (const Vector& dv : derivs) EXPECT_TRUE(std::isfinite(dv.x) && std::isfinite(dv.y) && std::isfinite(dv.z));
    // The moving frame puts (3, -2, 7) exactly 2 above its centre, where the derivative along u
    // vanishes. The static point passes through a rotation in floats and may land slightly off the
    // pole, so there it is held to finite values alone.
    if (blur) {
      EXPECT_EQ(derivs[0], Vector(0, 0, 0));
      EXPECT_EQ(derivs[1], Vector(0, 0, 0));
    }
    inst->shadeData.getUVWbases(pole, bases);
    for (const Vector& b : bases) EXPECT_TRUE(std::isfinite(b.x) && std::isfinite(b.y) && std::isfinite(b.z));
    // The normal of the map: the node's local Z in the world, -Y here.
    const Vector n = inst->shadeData.getUVWnormal(pole);
    // These values are expected with blur on and off alike, so this normal takes up the node's
    // turn even where the map coordinates keep to the world's axes.
    EXPECT_NEAR(n.x, 0.0f, 1e-6f);
    EXPECT_NEAR(n.y, -1.0f, 1e-6f);
    EXPECT_NEAR(n.z, 0.0f, 1e-6f);
    s.object->deleteRenderInstance(inst);
  }
}

// Rendered by the core: every hit's object space is the node's, turned and
// moved, so that its hit points lie on the sphere about the object origin.
TEST(SphereShading, TheCoreFindsTheNodesObjectSpaceAtEveryHit) {
  KUtils::testing::RenderSetup f{1};
  auto* object = new KaloSphere();
  INode* node = GetCOREInterface()->CreateObjectNode(object);
  Matrix3 tm = RotAngleAxisMatrix(Point3(1, 0, 0), 3.14159265f / 2.0f);
  tm.SetTrans(Point3(0, 0, 1));
  node->SetNodeTM(0, tm);
  object->pblock->SetValue(kRadius, 0, 1.5f);
  auto* inst = static_cast<KaloSphereInstanceBase*>(object->newRenderInstance(node, &f.core, 0));
  inst->frameBegin(0, &f.core);
  KUtils::testing::TestLambertMtl mtl;
  // Atomic counters let the material callback count from more than one render thread. They are
  // read once the render has returned.
  std::atomic<int> hits{0}, off{0}, missing{0};
  mtl.onGetBSDF = [&](KUtils::KaloContext& rc) {
    KUtils::ObjectSpaceInterface* os = KUtils::getObjectSpace(rc);
    if (!os) {
      missing++;
      return;
    }
    hits++;
    // Three things must agree at a hit: the object point lies 1.5 from the origin, its y equals
    // the world height above the centre at z = 1, and the way back gives the world point again.
    const Vector p = os->pointToObject(rc, rc.getHitPoint());
    const Vector back = os->pointFromObject(rc, p);
    // The node's local Y is the world's Z: a hit above the centre lies at
    // positive local y.
    const bool consistent = std::fabs(KUtils::length(p) - 1.5f) < 1e-3f &&
                            std::fabs(p.y - (rc.getHitPoint().z - 1.0f)) < 1e-3f &&
                            KUtils::length(back - rc.getHitPoint()) < 1e-3f;
    if (!consistent) off++;
  };
  // The material is attached before the geometry is compiled, so the sphere enters the scene
  // already able to call it.
  inst->shadeable = f.shadeable(&mtl);
  inst->compileGeometry(&f.core, f.scene);
  f.core.getSettings().giOn = 0;
  // The camera stands 8 in front of the sphere at the height of its centre and looks along +Y, so
  // the sphere sits in the middle of the 16 by 16 image.
  f.scene.camera.setup(Vector(0, -8, 1), Vector(0, 1, 0), Vector(0, 0, 1), 0.5f, 16, 16);
  ASSERT_FALSE(f.render(16, 16).empty());
  // Without this check a render that missed the sphere would pass, as both error counts would then
  // be 0 as well.
  EXPECT_GT(hits.load(), 0);
  EXPECT_EQ(off.load(), 0);
  EXPECT_EQ(missing.load(), 0);
  PluginInterface* part = inst->shadeInstance.getInterface(KUtils::ids::kObjectShadeInstance);
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->getPlugin(), nullptr);
  EXPECT_EQ(inst->shadeInstance.getInterface(KUtils::ids::kBSDFInterface), nullptr);
  KUtils::testing::BlankInterface ctx;
  // A quarter turn about X carries local Z to world -Y, so a world normal of (0, -1, 0) comes back
  // as local +Z; the two vector calls after it test the same pair in both directions.
  const Vector n = inst->shadeInstance.normalToObject(ctx, Vector(0, -1, 0));
  EXPECT_NEAR(n.z, 1.0f, 1e-6f);
  EXPECT_NEAR(inst->shadeInstance.vectorFromObject(ctx, Vector(0, 0, 1)).y, -1.0f, 1e-6f);
  EXPECT_NEAR(inst->shadeInstance.vectorToObject(ctx, Vector(0, -1, 0)).z, 1.0f, 1e-6f);
  EXPECT_EQ(inst->shadeInstance.velocity(ctx), Vector(0, 0, 0));
  object->deleteRenderInstance(inst);
  node->Delete(0);
}

}  // namespace
