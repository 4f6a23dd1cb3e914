// Objects placed by instances: shared geometry (measured), the same picture
// as copies, motion blur over the shutter interval, the ray's time seen by
// shading, object space through the instance; the ray server's user
// primitives, packets, removal and ids.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "kalo/camera.h"
#include "kalo/flags.h"
#include "kalo/geometry.h"
#include "kalo/interface.h"
#include "kalo/lights.h"
#include "kalo/render.h"
#include "kalo/shade.h"
#include "kalotest/heapbytes.h"
#include "render/scene_impl.h"
#include "render_setup.h"
#include "scene_builder.h"
#include "test_materials.h"

namespace KUtils {
using namespace testing;

using KaloTest::heapBytes;

namespace {

struct Flat : Shadeable {
  Color color{1, 1, 1};
  void shade(KaloInterface& ctx) override {
    ctx.result.setOpaqueBlack();
    ctx.result.color = color;
  }
};

KaloTransform translation(float x, float y, float z) {
  KaloTransform t;
  t.m[3][0] = x;
  t.m[3][1] = y;
  t.m[3][2] = z;
  return t;
}

// Rotation about z by `a` radians, then a translation.
KaloTransform rotationZ(float a, const Vector& move) {
  KaloTransform t;
  float c = std::cos(a), s = std::sin(a);
  t.m[0][0] = c;
  t.m[0][1] = s;
  t.m[1][0] = -s;
  t.m[1][1] = c;
  t.m[3][0] = move.x;
  t.m[3][1] = move.y;
  t.m[3][2] = move.z;
  return t;
}

// The mesh placed by a transform, as a copy of it in world space.
KaloMeshDesc placed(const KaloMeshDesc& m, const KaloTransform& t) {
  KaloMeshDesc out = m;
  for (std::size_t i = 0; i < out.positions.size(); i += 3) {
    Vector p = t.pointTo(Vector(out.positions[i], out.positions[i + 1], out.positions[i + 2]));
    out.positions[i] = p.x;
    out.positions[i + 1] = p.y;
    out.positions[i + 2] = p.z;
  }
  for (std::size_t i = 0; i < out.normals.size(); i += 3) {
    Vector n = t.vectorTo(Vector(out.normals[i], out.normals[i + 1], out.normals[i + 2]));
    n = safeNormalize(n);
    out.normals[i] = n.x;
    out.normals[i + 1] = n.y;
    out.normals[i + 2] = n.z;
  }
  return out;
}

}  // namespace

TEST(Instances, AThousandInstancesHoldOneMeshAndRenderLikeAThousandCopies) {
  const KaloMeshDesc ball = makeSphereMesh(Vector(0, 0, 0), 0.35f, 6, 8);
  auto grid = [](int i) {
    return translation(float(i % 10) - 4.5f, float((i / 10) % 10) * 1.2f, float(i / 100) - 4.5f);
  };
  auto renderWith = [&](bool instanced) {
    RenderSetup f(1);
    TestLambertMtl grey;
    Shadeable* sh = f.shadeable(&grey);
    KaloObjectDesc d;
    d.shadeable = sh;
    int object = instanced ? f.scene.addMeshObject(ball) : -1;
    for (int i = 0; i < 1000; i++) {
      d.renderId = i;
      if (instanced) {
        EXPECT_GE(f.scene.addInstance(object, grid(i), nullptr, d), 0);
      } else {
        KaloMeshDesc copy = placed(ball, grid(i));
        static_cast<KaloObjectDesc&>(copy) = d;
        EXPECT_GE(f.scene.addMesh(copy), 0);
      }
    }
    KaloPointLight light;
    light.position = Vector(3, -20, 8);
    light.intensity = 400.0f;
    f.scene.addLight(&light);
    f.core.getSettings().giOn = 0;
    f.scene.camera.setup(Vector(0, -18, 2), Vector(0, 1, -0.1f), Vector(0, 0, 1), 0.7f, 64, 48);
    EXPECT_EQ(f.scene.numTriangles(), 1000 * int(ball.faces.size() / 3));
    return f.render(64, 48);
  };
  std::vector<float> copies = renderWith(false), instances = renderWith(true);
  ASSERT_EQ(copies.size(), instances.size());
  ASSERT_FALSE(copies.empty());
  // The same triangles in world space; instances intersect them in object
  // space, so an edge pixel may round to the other side of a silhouette.
  int differ = 0, covered = 0;
  double sum = 0;
  for (std::size_t i = 0; i < copies.size(); i++) {
    float dlt = std::fabs(copies[i] - instances[i]);
    sum += dlt;
    if (dlt > 1e-3f) differ++;
    if (i % 4 == 3 && copies[i] > 0.5f) covered++;
  }
  EXPECT_GT(covered, 200);
  EXPECT_LT(differ, int(copies.size() / 100));
  EXPECT_LT(sum / double(copies.size()), 2e-3);

  // Memory: the heap a scene holds once built, for 1 and 1000 instances of
  // a large mesh, and for 1 and 10 copies of it.
  const KaloMeshDesc big = makeSphereMesh(Vector(0, 0, 0), 1.0f, 100, 100);
  KaloObjectDesc d;
  auto built = [&](int n, bool instanced) {
    std::size_t before = heapBytes();
    auto scene = std::make_unique<KaloScene>();
    int object = instanced ? scene->addMeshObject(big) : -1;
    for (int i = 0; i < n; i++) {
      if (instanced)
        scene->addInstance(object, grid(i), nullptr, d);
      else
        scene->addMesh(placed(big, grid(i)));
    }
    scene->impl().commit();
    std::size_t after = heapBytes();
    return std::make_pair(after > before ? after - before : 0, scene->geometryBytes());
  };
  auto one = built(1, true), thousand = built(1000, true), copy1 = built(1, false), copy10 = built(10, false);
  // The mesh's own share (vertices, indices, normals, coordinates and its
  // acceleration structure) dominates one instance.
  EXPECT_GT(one.first, 2'000'000u);
  // A thousand instances add their records and a top-level structure, not
  // meshes: well under one mesh more.
  EXPECT_LT(thousand.first, one.first + one.first / 2) << one.first << " " << thousand.first;
  EXPECT_LT(thousand.second, one.second + 1000 * 1024);
  // The measurement sees copies.
  EXPECT_GT(copy10.first, 8 * copy1.first);
}

TEST(MotionBlur, AMovingSphereCoversItsPathAsTheShutterSaysAndShadingSeesTheShutterTimes) {
  // An orthographic view down z onto a white sphere of radius r moving from
  // x = -a to x = +a while the shutter is open: at (x, 0) the coverage is
  // the share of the interval during which |x - c(t)| < r.
  const float r = 1.0f, a = 3.0f;
  const int W = 64, H = 16;
  RenderSetup f(8);
  struct Timed : Flat {
    std::mutex lock;
    TimeValue lo = 1 << 30, hi = -(1 << 30);
    float tlo = 2, thi = -1;
    void shade(KaloInterface& ctx) override {
      Flat::shade(ctx);
      TimeValue t = ctx.CurTime();
      std::lock_guard<std::mutex> g(lock);
      lo = std::min(lo, t);
      hi = std::max(hi, t);
    }
  } white;
  KaloObjectDesc d;
  d.shadeable = &white;
  const double c[3] = {0, 0, 0};
  int object = f.scene.addSphereObject(c, r);
  KaloTransform t0 = translation(-a, 0, 0), t1 = translation(a, 0, 0);
  ASSERT_GE(f.scene.addInstance(object, t0, &t1, d), 0);
  KaloOrthoCamera cam;
  cam.setFrame(Vector(0, 0, 10), Vector(0, 0, -1), Vector(0, 1, 0));
  cam.fieldWidth = 16.0f;  // 0.25 a pixel
  f.core.getSequenceData()->camera = &cam;
  KaloFrameData frame;
  frame.width = W;
  frame.height = H;
  frame.time = 1600;
  frame.shutterOpen = 1520;
  frame.shutterClose = 1680;
  f.session.begin(f.scene, 1600);
  ASSERT_EQ(f.session.frame(f.scene, frame), 1);
  f.session.end();
  std::vector<float> img = imageRGBA(f.core);
  const int row = H / 2;  // pixel centres at y = -0.125
  double worst = 0;
  for (int x = 0; x < W; x++) {
    double px = (x + 0.5 - W / 2.0) * 0.25, py = 0.125;
    double h = std::sqrt(r * r - py * py);
    double cover = std::max(0.0, std::min(px + h, double(a)) - std::max(px - h, double(-a))) / (2.0 * a);
    cover = std::min(1.0, cover);
    double v = pixelAt(img, W, x, row).r;
    // 64 samples a pixel: the quasi-random error stays well under the
    // binomial one, and the pixel's width spreads the edges.
    double sigma = std::sqrt(std::max(cover * (1 - cover), 0.02) / 64.0);
    worst = std::max(worst, std::fabs(v - cover) / sigma);
    EXPECT_NEAR(v, cover, 3.0 * sigma + 0.03) << "x = " << px;
  }
  // The ray's time in ticks at every shading call lay in the shutter, from
  // its opening to its close.
  EXPECT_GE(white.lo, 1520);
  EXPECT_LE(white.hi, 1680);
  EXPECT_LE(white.lo, 1524);
  EXPECT_GE(white.hi, 1676);

  // Shutter shut: every ray at the frame's time, the sphere where it is at
  // the opening.
  white.lo = 1 << 30;
  white.hi = -(1 << 30);
  frame.shutterOpen = frame.shutterClose = 1600;
  f.session.begin(f.scene, 1600);
  ASSERT_EQ(f.session.frame(f.scene, frame), 1);
  f.session.end();
  EXPECT_EQ(white.lo, 1600);
  EXPECT_EQ(white.hi, 1600);
  img = imageRGBA(f.core);
  EXPECT_FLOAT_EQ(pixelAt(img, W, W / 2 - 12, row).r, 1.0f);  // x = -2.9
  EXPECT_FLOAT_EQ(pixelAt(img, W, W / 2 + 12, row).r, 0.0f);
}

TEST(ObjectSpace, ATextureInObjectSpaceStaysOnAMovedAndRotatedObject) {
  // Colour from the object-space point: a rigid move of object and camera
  // together leaves the picture as it was. Node() is the instance's node.
  struct Checker : Shadeable {
    void* expectNode = nullptr;
    std::atomic<int> wrongNode{0};
    void shade(KaloInterface& ctx) override {
      Point3 p = ctx.PointTo(ctx.P(), REF_OBJECT);
      int k = int(std::floor(p.x * 4.0f)) + int(std::floor(p.y * 4.0f)) + int(std::floor(p.z * 4.0f));
      ctx.result.setOpaqueBlack();
      ctx.result.color = (k & 1) ? Color(1.0f) : Color(0.1f, 0.2f, 0.3f);
      if (static_cast<void*>(ctx.Node()) != expectNode) wrongNode++;
    }
  };
  auto renderWith = [](const KaloTransform& t, int& wrong) {
    RenderSetup f(2);
    Checker checker;
    int tag = 0;
    checker.expectNode = &tag;
    KaloObjectDesc d;
    d.shadeable = &checker;
    d.node = &tag;
    // Faces off the checker's cell borders, where rounding would pick either cell.
    int object = f.scene.addMeshObject(makeBox(Vector(-0.9f, -0.85f, -0.8f), Vector(1.05f, 0.95f, 0.9f), false));
    EXPECT_GE(f.scene.addInstance(object, t, nullptr, d), 0);
    Vector eye = t.pointTo(Vector(3, -4, 2.5f)), look = t.vectorTo(Vector(-3, 4, -2.5f)),
           up = t.vectorTo(Vector(0, 0, 1));
    f.scene.camera.setup(eye, look, up, 0.6f, 48, 48);
    std::vector<float> img = f.render(48, 48);
    wrong = checker.wrongNode.load();
    return img;
  };
  int w0 = 0, w1 = 0;
  std::vector<float> home = renderWith(KaloTransform(), w0);
  std::vector<float> away = renderWith(rotationZ(0.7f, Vector(5, -3, 2)), w1);
  EXPECT_EQ(w0, 0);
  EXPECT_EQ(w1, 0);
  ASSERT_EQ(home.size(), away.size());
  int differ = 0, bright = 0;
  for (std::size_t i = 0; i < home.size(); i += 4) {
    if (std::fabs(home[i] - away[i]) > 0.02f) differ++;
    if (home[i] > 0.9f) bright++;
  }
  EXPECT_GT(bright, 100);
  EXPECT_LT(differ, 48 * 48 / 50);

  // World-space objects answer object space as world space.
  RenderSetup g(1);
  struct Probe : Shadeable {
    Point3 p, o;
    void shade(KaloInterface& ctx) override {
      p = ctx.P();
      o = ctx.PointTo(p, REF_OBJECT);
      ctx.result.setOpaqueBlack();
    }
  } probe;
  KaloObjectDesc d;
  d.shadeable = &probe;
  const double c[3] = {0, 0, 0};
  g.scene.addSphere(c, 1.0, d);
  g.scene.camera.setup(Vector(0, -5, 0), Vector(0, 1, 0), Vector(0, 0, 1), 0.3f, 1, 1);
  g.core.renderSample(g.scene, 0, 0, 0, 1);
  EXPECT_FLOAT_EQ(probe.o.x, probe.p.x);
  EXPECT_FLOAT_EQ(probe.o.y, probe.p.y);

  // So do they for a context whose previous hit was on an instance: a ray
  // traced on through a moved box, then again from the camera at the sphere.
  RenderSetup h(1);
  struct Bouncer : Shadeable {
    int traced = 0;
    void shade(KaloInterface& ctx) override {
      ctx.result.setOpaqueBlack();
      if (ctx.rayDepth != 0) return;
      KaloInterface& c = ctx.newSpawnContext(raykind::kSpawned, Color(1.0f), 0x8002, ctx.rayDir)->getInterface();
      c.rayDir = c.rayDirDiff = ctx.rayDir;
      traced += c.traceAndShade();  // the box's far side
      const double eye[3] = {0.0, -5.0, 0.0};
      for (int i = 0; i < 3; i++) c.rayOrigin[i] = eye[i];
      c.rayDir = c.rayDirDiff = Vector(0, 1, 0);
      c.skipTag = -1;
      traced += c.traceAndShade();  // the sphere
      c.releaseContext();
    }
  } bouncer;
  probe.o = probe.p = Point3(7.0f, 7.0f, 7.0f);
  h.scene.addSphere(c, 1.0, d);
  KaloObjectDesc boxDesc;
  boxDesc.shadeable = &bouncer;
  int box = h.scene.addMeshObject(makeBox(Vector(-0.5f, -0.5f, -0.5f), Vector(0.5f, 0.5f, 0.5f), false));
  ASSERT_GE(h.scene.addInstance(box, translation(3, 0, 0), nullptr, boxDesc), 0);
  h.scene.camera.setup(Vector(3, -5, 0), Vector(0, 1, 0), Vector(0, 0, 1), 0.05f, 1, 1);
  h.core.renderSample(h.scene, 0, 0, 0, 1);
  EXPECT_EQ(bouncer.traced, 2);
  EXPECT_NEAR(probe.p.y, -1.0f, 1e-4f);
  EXPECT_FLOAT_EQ(probe.o.x, probe.p.x);
  EXPECT_FLOAT_EQ(probe.o.y, probe.p.y);
}

namespace {

// A disc in the plane z = 0 of radius r about the origin, facing +z.
struct Disc : GenericPrimitive {
  float r = 1.0f;
  std::atomic<int> tests{0};
  int intersectRay(RayRecord& ray) override {
    tests++;
    if (std::fabs(ray.dir.z) < 1e-12f) return 0;
    double t = -ray.origin[2] / double(ray.dir.z);
    if (!(t > ray.tmin) || !(t <= ray.tmax)) return 0;
    double x = ray.origin[0] + t * ray.dir.x, y = ray.origin[1] + t * ray.dir.y;
    if (x * x + y * y > double(r) * r) return 0;
    ray.hitDist = t;
    ray.hitId = 7;
    ray.u = float(x);
    ray.v = float(y);
    return 1;
  }
  Vector geometricNormal(const RayRecord&) override { return Vector(0, 0, 1); }
  void getBounds(KaloBBox& b) override {
    b.lo[0] = b.lo[1] = -r;
    b.hi[0] = b.hi[1] = r;
    b.lo[2] = -1e-6;
    b.hi[2] = 1e-6;
  }
};

}  // namespace

TEST(RayServer, UserPrimitivesTraceBesideMeshesAndCanBeRemoved) {
  RenderSetup f(4);
  Disc disc;
  disc.r = 2.0f;
  Flat white;
  KaloObjectDesc d;
  d.shadeable = &white;
  int index = f.scene.addPrimitive(&disc, d);
  ASSERT_GE(index, 0);
  KaloOrthoCamera cam;
  cam.setFrame(Vector(0, 0, 5), Vector(0, 0, -1), Vector(0, 1, 0));
  cam.fieldWidth = 8.0f;
  f.core.getSequenceData()->camera = &cam;
  std::vector<float> img = f.render(64, 64);
  ASSERT_FALSE(img.empty());
  double area = 0;
  for (std::size_t i = 0; i < img.size(); i += 4) area += img[i];
  area *= (8.0 / 64) * (8.0 / 64);
  EXPECT_NEAR(area, 3.14159265 * 4.0, 0.03 * 3.14159265 * 4.0);
  EXPECT_GT(disc.tests.load(), 0);

  // Packets answer what single rays answer.
  tracer::TraceRay rays[tracer::kMaxPacket];
  tracer::TraceHit hits[tracer::kMaxPacket], single;
  bool hit[tracer::kMaxPacket];
  for (int i = 0; i < tracer::kMaxPacket; i++) {
    rays[i].org[0] = -3.0 + 0.1 * i;
    rays[i].org[1] = 0.3;
    rays[i].org[2] = 4.0;
    rays[i].dir[0] = 0.0f;
    rays[i].dir[1] = 0.0f;
    rays[i].dir[2] = -1.0f;
  }
  const tracer::TraceScene& tr = f.scene.impl().tracer;
  int n = tr.intersectPacket(rays, hits, hit, tracer::kMaxPacket);
  int expect = 0;
  for (int i = 0; i < tracer::kMaxPacket; i++) {
    bool one = tr.intersect(rays[i], single);
    expect += one;
    EXPECT_EQ(one, hit[i]) << i;
    if (one && hit[i]) {
      EXPECT_EQ(single.t, hits[i].t);
      EXPECT_EQ(hits[i].primId, 7);
    }
  }
  EXPECT_EQ(n, expect);
  EXPECT_GT(n, 10);

  // Taken out between frames, nothing is left to see.
  EXPECT_TRUE(f.scene.removeObject(index));
  EXPECT_FALSE(f.scene.removeObject(index));
  img = f.render(64, 64);
  double left = 0;
  for (std::size_t i = 0; i < img.size(); i += 4) left += img[i];
  EXPECT_EQ(left, 0.0);

  // Ids are handed out once.
  int a = f.scene.reserveIds(10), b = f.scene.reserveIds(5);
  EXPECT_EQ(b, a + 10);
  EXPECT_EQ(f.scene.reserveIds(-1), -1);
}

TEST(Instances, RefusesUnknownObjectsAndSingularOrInfiniteTransforms) {
  KaloScene s;
  KaloObjectDesc d;
  KaloTransform zero;
  zero.m[0][0] = zero.m[1][1] = zero.m[2][2] = 0.0f;
  KaloTransform inf = translation(INFINITY, 0, 0);
  int object = s.addMeshObject(makeQuad(Vector(0, 0, 0), Vector(1, 0, 0), Vector(0, 1, 0)));
  ASSERT_GE(object, 0);
  EXPECT_EQ(s.addInstance(object + 5, KaloTransform(), nullptr, d), -1);
  EXPECT_EQ(s.addInstance(-1, KaloTransform(), nullptr, d), -1);
  EXPECT_EQ(s.addInstance(object, zero, nullptr, d), -1);
  EXPECT_EQ(s.addInstance(object, KaloTransform(), &inf, d), -1);
  KaloMeshDesc bad;
  bad.positions = {0, 0, 0};
  bad.faces = {0, 0, 3};
  EXPECT_EQ(s.addMeshObject(bad), -1);
  int inst = s.addInstance(object, KaloTransform(), nullptr, d);
  ASSERT_GE(inst, 0);
  EXPECT_TRUE(s.setInstanceTransforms(inst, translation(1, 0, 0), nullptr));
  EXPECT_FALSE(s.setInstanceTransforms(inst, zero, nullptr));
  EXPECT_FALSE(s.setInstanceTransforms(inst + 1, KaloTransform(), nullptr));
}

}  // namespace KUtils
