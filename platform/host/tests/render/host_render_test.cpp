// kalo-test: threads
// Renders of host scenes through the renderer's host plug-in: the white
// furnace, inverse-square falloff and thread-count invariance on the host
// scene path; the same picture as the core's own scene; render objects
// shared by the nodes of one object; moving nodes and a moving camera over
// the shutter; a target camera node framed as the camera factory frames a
// position and a target; the settings hook and the light pipeline's seam; the frame
// buffer's files and the display transform of saved 8-bit colour.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <png.h>
#include <tiffio.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "kalo/camera.h"
#include "kalo/cameratypes.h"
#include "kalo/context.h"
#include "kalo/factory.h"
#include "kalo/ids.h"
#include "kalo/imagefilters.h"
#include "kalo/intersectionshader.h"
#include "kalo/lights.h"
#include "kalo/parenttransform.h"
#include "kalo/shade.h"
#include "kalohost/host.h"
#include "kimage/imagewriter.h"
#include "krender/frameoutput.h"
#include "krender/globalcontext.h"
#include "krender/kalokfb.h"
#include "krender/log.h"
#include "krender/renderer.h"
#include "krender/session.h"
#include "kutils/klregiondata.h"
#include "max/core/interface.h"
#include "max/render/atmospheric.h"
#include "max/scene/inode.h"
#include "scene_builder.h"

namespace {

using namespace KUtils;
using KUtils::testing::imageRGBA;
using KUtils::testing::pixelAt;

struct HostRender {
  // Before the renderer, which points at them until it goes.
  std::deque<KaloPointLight> lights;
  kalohost::Scene scene;
  KaloHostRenderer renderer;
  KaloLog log;
  std::unique_ptr<KaloCamera3> camera;
  RendParams params;

  explicit HostRender(const std::string& description, int w = 32, int h = 24) {
    std::string err = kalohost::BuildScene(scene, description);
    EXPECT_EQ(err, "");
    log.setEchoLevel(-1);
    renderer.getCore().setProgressCallback(&log);
    renderer.getCore().setNumThreads(1);
    renderer.getSettings().pixelSubdivs = 2;
    params.width = w;
    params.height = h;
  }
  void look(const Vector& from, const Vector& at, float fovDegrees) {
    KaloParamList p;
    p.set("position", from);
    p.set("target", at);
    p.set("fov", double(fovDegrees));
    std::string why;
    camera = KaloCameraFactory::create("pinhole", p, why);
    renderer.setCamera(camera.get());
  }
  // A point light of this intensity at p, added to the renderer.
  KaloPointLight& addPointLight(const Vector& p, float intensity) {
    KaloPointLight& light = lights.emplace_back();
    light.position = p;
    light.intensity = intensity;
    renderer.addLight(&light);
    return light;
  }
  // Renders the frames; the image of the last.
  std::vector<float> render(std::vector<TimeValue> times = {0}) {
    if (!renderer.Open(scene.RootNode(), nullptr, nullptr, params, nullptr)) return {};
    int ok = 1;
    for (TimeValue t : times) {
      FrameRendParams frp;
      ok = ok && renderer.Render(t, nullptr, frp, nullptr);
    }
    std::vector<float> img = ok ? imageRGBA(renderer.getCore()) : std::vector<float>();
    renderer.Close(nullptr);
    return img;
  }
};

const char* kBall = R"({"objects": [{"name": "ball", "class": "Sphere", "params": {"radius": 1}}],
  "nodes": [{"name": "ball", "object": "ball", "position": [0, 0, 1], "wireColor": [255, 255, 255]}]})";

}  // namespace

TEST(HostRender, AWhiteSphereInAWhiteFurnaceVanishes) {
  HostRender r(kBall, 24, 24);
  r.look(Vector(0, -6, 1), Vector(0, 0, 1), 30.0f);
  KaloDomeLight dome;
  dome.subdivs = 4;
  r.renderer.addLight(&dome, &dome);
  r.renderer.getSettings().giDepth = 6;
  r.renderer.getSettings().giRays = 16;
  r.renderer.getScene().setBackground(KUtils::Color(0.0f));
  std::vector<float> img = r.render();
  ASSERT_FALSE(img.empty());
  double sum = 0;
  int n = 0;
  for (std::size_t i = 0; i < img.size(); i += 4) {
    if (img[i + 3] < 0.999f) continue;
    sum += img[i];
    n++;
  }
  ASSERT_GT(n, 100);
  // Six bounces of a white surface in a white dome: 1 less the light
  // beyond the last bounce, which a convex surface never sends back.
  EXPECT_NEAR(sum / n, 1.0, 2e-3);
}

TEST(HostRender, APointLightFallsOffWithTheSquareOfItsDistance) {
  const char* plane = R"({"objects": [{"name": "floor", "mesh": {"verts": [[-50,-50,0],[50,-50,0],[50,50,0],[-50,50,0]],
      "faces": [[0,1,2],[0,2,3]], "smoothing": [1, 1]}}],
    "nodes": [{"name": "floor", "object": "floor", "wireColor": [255, 255, 255]}]})";
  std::vector<double> seen;
  for (float d : {2.0f, 4.0f, 8.0f}) {
    HostRender r(plane, 3, 3);
    r.look(Vector(0, 0, 20), Vector(0, 0, 0), 0.05f);
    r.renderer.getSettings().giOn = 0;
    r.addPointLight(Vector(0, 0, d), 10.0f);
    std::vector<float> img = r.render();
    ASSERT_FALSE(img.empty());
    double v = pixelAt(img, 3, 1, 1).r;
    EXPECT_NEAR(v, 10.0 / (3.14159265358979 * d * d), 1e-4 * v) << d;
    seen.push_back(v);
  }
  EXPECT_NEAR(seen[0] / seen[1], 4.0, 4e-4);
  EXPECT_NEAR(seen[1] / seen[2], 4.0, 4e-4);
}

TEST(HostRender, OneAndFifteenThreadsGiveTheSameImage) {
  const std::string scene = R"({"objects": [{"name": "ball", "class": "Sphere", "params": {"radius": 1}},
      {"name": "floor", "class": "Plane", "params": {"length": 20, "width": 20}},
      {"name": "box", "class": "Box", "params": {"length": 1, "width": 1, "height": 1}}],
    "nodes": [{"name": "ball", "object": "ball", "position": [0, 0, 1], "wireColor": [60, 120, 230]},
              {"name": "floor", "object": "floor", "wireColor": [180, 180, 160]},
              {"name": "box1", "object": "box", "position": [2, 0, 0], "rotation": [0, 0, 30], "wireColor": [200, 40, 40]},
              {"name": "box2", "object": "box", "position": [-2, 1, 0], "wireColor": [200, 40, 40]}]})";
  auto renderWith = [&](int threads) {
    HostRender r(scene, 40, 30);
    r.renderer.getCore().setNumThreads(threads);
    r.renderer.getCore().bucketSize = 8;
    r.look(Vector(0, -7, 3), Vector(0, 0, 0.5f), 50.0f);
    KaloPointLight light;
    light.position = Vector(3, -3, 6);
    light.intensity = 30.0f;
    KaloDomeLight dome;
    dome.intensity = 0.3f;
    dome.subdivs = 2;
    r.renderer.addLight(&light);
    r.renderer.addLight(&dome, &dome);
    r.renderer.getSettings().giRays = 4;
    std::vector<float> img = r.render();
    EXPECT_EQ(r.renderer.getCore().contextsInUse(), 0);
    return img;
  };
  std::vector<float> one = renderWith(1), fifteen = renderWith(15);
  ASSERT_FALSE(one.empty());
  ASSERT_EQ(one.size(), fifteen.size());
  EXPECT_EQ(std::memcmp(one.data(), fifteen.data(), one.size() * sizeof(float)), 0);
}

TEST(HostRender, TheHostScenePathRendersWhatTheCoresOwnSceneRendered) {
  const char* scene = R"({"objects": [{"name": "ball", "class": "Sphere", "params": {"radius": 1}},
      {"name": "floor", "mesh": {"verts": [[-5,-5,0],[5,-5,0],[5,5,0],[-5,5,0]], "faces": [[0,1,2],[0,2,3]], "smoothing": [1, 1]}}],
    "nodes": [{"name": "floor", "object": "floor", "wireColor": [255, 255, 255]},
              {"name": "ball", "object": "ball", "position": [0.5, 0, 1], "wireColor": [51, 102, 204]}]})";
  HostRender r(scene, 40, 30);
  r.look(Vector(0, -6, 3), Vector(0, 0, 1), 50.0f);
  KaloPointLight& light = r.addPointLight(Vector(3, -3, 6), 30.0f);
  r.renderer.getSettings().giRays = 4;
  std::vector<float> host = r.render();
  ASSERT_FALSE(host.empty());

  // The same scene made directly: world-space quad and analytic sphere.
  KaloCore core;
  KaloLog log;
  log.setEchoLevel(-1);
  core.setProgressCallback(&log);
  core.getSettings().pixelSubdivs = 2;
  core.getSettings().giRays = 4;
  KaloRenderSession session(core);
  KaloScene flat;
  KaloMeshDesc quad;
  quad.positions = {-5, -5, 0, 5, -5, 0, 5, 5, 0, -5, 5, 0};
  quad.faces = {0, 1, 2, 0, 2, 3};
  quad.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
  quad.shadeable = session.shadeableFor(nullptr, nullptr, 0, ::Color(1.0f, 1.0f, 1.0f));
  quad.renderId = 0;
  flat.addMesh(quad);
  KaloObjectDesc ball;
  ball.shadeable = session.shadeableFor(nullptr, nullptr, 0, ::Color(51 / 255.0f, 102 / 255.0f, 204 / 255.0f));
  ball.renderId = 1;
  const double c[3] = {0.5, 0, 1};
  flat.addSphere(c, 1.0, ball);
  flat.addLight(&light);
  flat.camera.setup(Vector(0, -6, 3), Vector(0, 6, -2), Vector(0, 0, 1), 50.0f * 3.14159265f / 180.0f, 40, 30);
  ASSERT_EQ(session.render(flat, 40, 30), 1);
  std::vector<float> direct = imageRGBA(core);
  ASSERT_EQ(direct.size(), host.size());
  EXPECT_EQ(std::memcmp(direct.data(), host.data(), host.size() * sizeof(float)), 0);
}

TEST(HostRender, NodesOfOneObjectShareItsRenderObjectAndMovingNodesBlur) {
  // Two nodes show one box; a ball moves along x over frames 0..10 and is
  // marked for motion blur.
  const char* scene = R"({"time": {"frameRate": 30, "start": 0, "end": 30},
    "objects": [{"name": "box", "class": "Box", "params": {"length": 1, "width": 1, "height": 1}},
                {"name": "ball", "class": "Sphere", "params": {"radius": 0.5}}],
    "nodes": [{"name": "a", "object": "box", "position": [-2, 0, 0], "wireColor": [255, 255, 255]},
              {"name": "b", "object": "box", "position": [2, 0, 0], "wireColor": [255, 255, 255]},
              {"name": "ball", "object": "ball", "wireColor": [255, 255, 255], "motionBlur": true,
               "position": {"keys": [[0, [-3, 0, 2]], [10, [3, 0, 2]]]}}]})";
  HostRender r(scene, 48, 24);
  r.look(Vector(0, -12, 1.5f), Vector(0, 0, 1.5f), 40.0f);
  r.renderer.getSettings().giOn = 0;
  KaloDomeLight dome;
  dome.subdivs = 1;
  r.renderer.addLight(&dome, &dome);
  ASSERT_TRUE(r.renderer.Open(r.scene.RootNode(), nullptr, nullptr, r.params, nullptr));
  EXPECT_EQ(r.renderer.numRenderObjects(), 2);
  EXPECT_EQ(r.renderer.numRenderInstances(), 3);
  FrameRendParams frp;
  // Without motion blur: one transform sample each.
  ASSERT_TRUE(r.renderer.Render(5 * 160, nullptr, frp, nullptr));
  for (int i = 0; i < 3; i++) EXPECT_EQ(r.renderer.getRenderInstance(i)->getNumGeometrySamples(nullptr, 0), 1);
  std::vector<float> sharp = imageRGBA(r.renderer.getCore());
  // With it: the ball has two, the boxes still one; the shutter spans the
  // frame, and the ball smears.
  r.renderer.getSequenceData().moblur.on = 1;
  r.renderer.getSequenceData().moblur.duration = 1.0f;
  ASSERT_TRUE(r.renderer.Render(5 * 160, nullptr, frp, nullptr));
  EXPECT_EQ(r.renderer.getFrameData().shutterOpen, 720.0);
  EXPECT_EQ(r.renderer.getFrameData().shutterClose, 880.0);
  EXPECT_EQ(r.renderer.getRenderInstance(0)->getNumGeometrySamples(nullptr, 0), 1);
  EXPECT_EQ(r.renderer.getRenderInstance(2)->getNumGeometrySamples(nullptr, 0), 2);
  std::vector<float> blurred = imageRGBA(r.renderer.getCore());
  r.renderer.Close(nullptr);
  ASSERT_EQ(sharp.size(), blurred.size());
  // Coverage along the ball's row: the blurred ball covers more pixels
  // partly, with the same total (it moves 0.6 units of 1 diameter).
  auto row = [](const std::vector<float>& img, int& partial) {
    double sum = 0;
    partial = 0;
    for (int x = 0; x < 48; x++) {
      float a = img[(std::size_t(9) * 48 + std::size_t(x)) * 4 + 3];  // through the ball
      sum += a;
      if (a > 0.05f && a < 0.95f) partial++;
    }
    return sum;
  };
  int ps = 0, pb = 0;
  double ss = row(sharp, ps), sb = row(blurred, pb);
  EXPECT_GT(pb, ps + 2);
  EXPECT_NEAR(sb, ss, 0.15 * ss);
}

// The width over which a row's coverage climbs from 0 to 1, in pixels: the
// spread of its steps (a ramp of width W through pixels of width 1 has the
// variance (W^2 + 1) / 12).
double edgeWidth(const std::vector<float>& img, int w, int h) {
  double mass = 0, first = 0, second = 0;
  for (int y = 0; y < h; y++)
    for (int x = 0; x + 1 < w; x++) {
      const double d = double(img[(std::size_t(y) * w + x + 1) * 4 + 3]) - img[(std::size_t(y) * w + x) * 4 + 3];
      mass += d;
      first += d * x;
      second += d * x * x;
    }
  if (!(std::fabs(mass) > 1e-6)) return -1;
  const double mean = first / mass, var = second / mass - mean * mean;
  return std::sqrt(std::fmax(0.0, 12.0 * var - 1.0));
}

TEST(HostRender, ACameraMovingOverTheShutterBlursAStaticEdgeByItsPathOnTheImage) {
  // A wall whose left edge is at x = 0, seen square on from 10 units by a
  // camera node at the edge at frame 5; thin, so that no side of it shows.
  // The shutter spans frames 4.5 to 5.5.
  constexpr int W = 64, H = 8;
  const double pixel = 2.0 * std::tan(0.375) / W;  // image plane at 1, fov 0.75 rad
  struct Case {
    const char* name;
    const char* motion;
    double expected;  // pixels the edge crosses over the shutter
  } cases[] = {
      // One unit along x at 10 units.
      {"track", R"("position": {"keys": [[0, [-5, -10, 10]], [10, [5, -10, 10]]], "interpolation": "linear"},
                   "rotation": [90, 0, 0])",
       0.1 / pixel},
      // Ten degrees about the vertical, the edge at the image's centre.
      {"pan", R"("position": [0, -10, 10],
                 "rotation": {"keys": [[0, [90, 0, -50]], [10, [90, 0, 50]]], "interpolation": "linear"})",
       2.0 * std::tan(5.0 * 3.14159265358979 / 180.0) / pixel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string scene = std::string(R"({"time": {"frameRate": 30, "start": 0, "end": 10},
      "objects": [{"name": "wall", "class": "Box", "params": {"length": 0.001, "width": 40, "height": 40}},
                  {"name": "lens", "class": "FreeCamera", "params": {"fov": 0.75}}],
      "nodes": [{"name": "wall", "object": "wall", "position": [20, 0.0005, -10]},
                {"name": "camera", "object": "lens", )") +
                              c.motion + "}]}";
    HostRender r(scene, W, H);
    r.renderer.getSettings().giOn = 0;
    r.renderer.getSettings().pixelSubdivs = 8;
    INode* camera = r.scene.FindNode(u"camera");
    ASSERT_NE(camera, nullptr);
    ASSERT_TRUE(r.renderer.Open(r.scene.RootNode(), camera, nullptr, r.params, nullptr));
    FrameRendParams frp;
    ASSERT_TRUE(r.renderer.Render(5 * 160, nullptr, frp, nullptr));
    const double sharp = edgeWidth(imageRGBA(r.renderer.getCore()), W, H);
    r.renderer.getSequenceData().moblur.on = 1;
    r.renderer.getSequenceData().moblur.duration = 1.0f;
    r.renderer.getSequenceData().moblur.intervalCenter = 0.5f;
    ASSERT_TRUE(r.renderer.Render(5 * 160, nullptr, frp, nullptr));
    const double blurred = edgeWidth(imageRGBA(r.renderer.getCore()), W, H);
    r.renderer.Close(nullptr);
    EXPECT_LT(sharp, 1.0);
    EXPECT_NEAR(blurred, c.expected, 0.03 * c.expected);
  }
}

TEST(HostRender, AWorldCopiedNodeThatMovesBetweenFramesIsWhereTheNodeIsInEachFrame) {
  // One box on one node, no motion blur: the driver places it as a world
  // copy of its triangles. Keyed from x = -2 at frame 0 to x = 2 at frame
  // 10, it must be taken out and put back where the node is now.
  const char* scene = R"({"time": {"frameRate": 30, "start": 0, "end": 30},
    "objects": [{"name": "box", "class": "Box", "params": {"length": 1, "width": 1, "height": 1}}],
    "nodes": [{"name": "box", "object": "box", "wireColor": [255, 255, 255],
               "position": {"keys": [[0, [-2, 0, 0]], [10, [2, 0, 0]]]}}]})";
  HostRender r(scene, 48, 24);
  r.look(Vector(0, -12, 0.5f), Vector(0, 0, 0.5f), 40.0f);
  r.renderer.getSettings().giOn = 0;
  ASSERT_TRUE(r.renderer.Open(r.scene.RootNode(), nullptr, nullptr, r.params, nullptr));
  // Alpha of the middle row summed over the left and right halves.
  auto halves = [](const std::vector<float>& img) {
    std::pair<double, double> lr{0, 0};
    for (int x = 0; x < 48; x++)
      (x < 24 ? lr.first : lr.second) += img[(std::size_t(12) * 48 + std::size_t(x)) * 4 + 3];
    return lr;
  };
  struct Frame {
    TimeValue t;
    bool left;
  };
  FrameRendParams frp;
  const KRenderInstance* inst = r.renderer.getRenderInstance(0);
  for (Frame f : {Frame{0, true}, Frame{10 * 160, false}, Frame{10 * 160, false}, Frame{0, true}}) {
    ASSERT_TRUE(r.renderer.Render(f.t, nullptr, frp, nullptr));
    EXPECT_FALSE(inst->sceneIsInstance);
    EXPECT_EQ(r.renderer.getScene().numTriangles(), 12) << "the copy of the last frame is gone";
    auto [left, right] = halves(imageRGBA(r.renderer.getCore()));
    const double seen = f.left ? left : right, other = f.left ? right : left;
    EXPECT_GT(seen, 2.5) << "t " << f.t;
    EXPECT_EQ(other, 0.0) << "t " << f.t;
  }
  r.renderer.Close(nullptr);
}

namespace {

struct Parent : KRenderParentTransform2 {
  KaloTransform start, end;
  int count = 1;
  int overrides = 0;
  KaloTransform getTransform(float t) override { return KaloTransform::lerp(start, end, t); }
  int getNumTransforms() override { return count; }
  int overridesNodeProperties() override { return overrides; }
};

KaloTransform moved(float x, float y, float z) {
  KaloTransform t;
  t.m[3][0] = x;
  t.m[3][1] = y;
  t.m[3][2] = z;
  return t;
}

}  // namespace

TEST(HostRender, ParentTransformsNestAndAreWithdrawnByIdentity) {
  KaloCore core;
  Parent a, b, stranger;
  EXPECT_EQ(core.getParentTransform(), nullptr);
  core.makeParentTransformCurrent(&a, 0);
  core.makeParentTransformCurrent(&b, 0);
  EXPECT_EQ(core.getParentTransform(), &b);
  core.withdrawParentTransform(&stranger);
  EXPECT_EQ(core.getParentTransform(), &b);
  core.withdrawParentTransform(&b);
  EXPECT_EQ(core.getParentTransform(), &a);
  core.withdrawParentTransform(&a);
  EXPECT_EQ(core.getParentTransform(), nullptr);
  EXPECT_EQ(a.getInterfaceID(), 0x2016020123ull);
  EXPECT_STREQ(a.getInterfaceName(), "KRENDER_PARENT_TRANSFORM2_EXT");
}

TEST(HostRender, InstancesMadeWhileAParentTransformIsCurrentArePlacedUnderIt) {
  const char* scene = R"({"objects": [{"name": "ball", "class": "Sphere", "params": {"radius": 1}}],
    "nodes": [{"name": "ball", "object": "ball", "position": [0, 0, 1], "wireColor": [255, 255, 255],
               "motionBlur": true}]})";
  HostRender r(scene, 48, 24);
  r.look(Vector(0, -12, 1), Vector(0, 0, 1), 40.0f);
  r.renderer.getSettings().giOn = 0;
  auto halves = [](const std::vector<float>& img) {
    std::pair<double, double> lr{0, 0};
    for (int x = 0; x < 48; x++)
      (x < 24 ? lr.first : lr.second) += img[(std::size_t(12) * 48 + std::size_t(x)) * 4 + 3];
    return lr;
  };
  Parent parent;
  parent.start = moved(3, 0, 0);
  FrameRendParams frp;
  // Current while the driver makes the instances, withdrawn before the
  // frame: the instance keeps it.
  r.renderer.getCore().makeParentTransformCurrent(&parent, 0);
  ASSERT_TRUE(r.renderer.Open(r.scene.RootNode(), nullptr, nullptr, r.params, nullptr));
  r.renderer.getCore().withdrawParentTransform(&parent);
  ASSERT_TRUE(r.renderer.Render(0, nullptr, frp, nullptr));
  const KRenderInstance* inst = r.renderer.getRenderInstance(0);
  EXPECT_EQ(inst->objToWorld.GetTrans(), Point3(3, 0, 0)) << "the parent's transform in place of the node's";
  auto [left, right] = halves(imageRGBA(r.renderer.getCore()));
  EXPECT_EQ(left, 0.0);
  EXPECT_GT(right, 4.0);
  EXPECT_EQ(inst->getNumGeometrySamples(nullptr, 0), 1);
  r.renderer.Close(nullptr);

  // A moving parent (two transforms) moves the instance over the shutter;
  // a static one (one transform) does not, whatever its end says; with the
  // shutter shut neither does.
  parent.end = moved(4, 0, 0);
  struct Case {
    int count;
    bool blur;
    int samples;
  };
  for (Case c : {Case{2, true, 2}, Case{1, true, 1}, Case{2, false, 1}}) {
    parent.count = c.count;
    r.renderer.getCore().makeParentTransformCurrent(&parent, 0);
    ASSERT_TRUE(r.renderer.Open(r.scene.RootNode(), nullptr, nullptr, r.params, nullptr));
    r.renderer.getCore().withdrawParentTransform(&parent);
    r.renderer.getSequenceData().moblur.on = c.blur ? 1 : 0;
    r.renderer.getSequenceData().moblur.duration = 1.0f;
    ASSERT_TRUE(r.renderer.Render(0, nullptr, frp, nullptr));
    const KRenderInstance* i = r.renderer.getRenderInstance(0);
    EXPECT_EQ(i->getNumGeometrySamples(nullptr, 0), c.samples) << c.count << " " << c.blur;
    EXPECT_EQ(i->objToWorld.GetTrans(), Point3(3, 0, 0));
    EXPECT_EQ(i->objToWorld2.GetTrans(), c.samples == 2 ? Point3(4, 0, 0) : Point3(3, 0, 0));
    r.renderer.Close(nullptr);
  }

  // Without one, the ball is back at its node.
  r.renderer.getSequenceData().moblur.on = 0;
  ASSERT_TRUE(r.renderer.Open(r.scene.RootNode(), nullptr, nullptr, r.params, nullptr));
  ASSERT_TRUE(r.renderer.Render(0, nullptr, frp, nullptr));
  EXPECT_EQ(r.renderer.getRenderInstance(0)->objToWorld.GetTrans(), Point3(0, 0, 1));
  std::tie(left, right) = halves(imageRGBA(r.renderer.getCore()));
  EXPECT_GT(left, 2.0) << "nothing of the earlier renders is left";
  EXPECT_NEAR(left, right, 0.25 * left);
  r.renderer.Close(nullptr);
}

// A parent whose node properties override the source's: the instance keeps
// the properties its creator gives it (here no motion blur, no shadows, half
// visible) over the frames; otherwise every frame asks the source node.
TEST(HostRender, InstancesUnderAParentThatOverridesNodePropertiesKeepTheirCreatorsProperties) {
  const char* scene = R"({"objects": [{"name": "ball", "class": "Sphere", "params": {"radius": 1}}],
    "nodes": [{"name": "ball", "object": "ball", "position": [0, 0, 1], "wireColor": [255, 255, 255],
               "motionBlur": true}]})";
  for (int overrides : {0, 1}) {
    SCOPED_TRACE(overrides);
    HostRender r(scene, 8, 8);
    r.look(Vector(0, -12, 1), Vector(0, 0, 1), 40.0f);
    Parent parent;
    parent.start = moved(3, 0, 0);
    parent.end = moved(4, 0, 0);
    parent.count = 2;
    parent.overrides = overrides;
    r.renderer.getSequenceData().moblur.on = 1;
    r.renderer.getSequenceData().moblur.duration = 1.0f;
    r.renderer.getCore().makeParentTransformCurrent(&parent, 0);
    ASSERT_TRUE(r.renderer.Open(r.scene.RootNode(), nullptr, nullptr, r.params, nullptr));
    r.renderer.getCore().withdrawParentTransform(&parent);
    KRenderInstance* inst = r.renderer.getRenderInstance(0);
    EXPECT_EQ(inst->nodePropertiesOverridden, overrides == 1);
    // What an instancer copies from its own node after making the instance.
    inst->renderFlags &= ~(NODE_RENDER_MOTION_BLUR | NODE_RENDER_CAST_SHADOWS);
    inst->visibility = 0.5f;
    FrameRendParams frp;
    for (TimeValue t : {0, 160}) {
      ASSERT_TRUE(r.renderer.Render(t, nullptr, frp, nullptr));
      EXPECT_EQ(inst->getNumGeometrySamples(nullptr, 0), overrides ? 1 : 2);
      EXPECT_EQ(inst->visibility, overrides ? 0.5f : 1.0f);
    }
    r.renderer.Close(nullptr);
  }
}

namespace {

struct Hook : KRenderSettings {
  int sequences = 0, frames = 0;
  KaloCamera3* swapTo = nullptr;
  KaloImageFilter* filter = nullptr;
  KaloRegionDoneCallback* link = nullptr;
  INode* cameraNode = nullptr;  // as the sequence named it
  void setupSequence(KaloSequenceData& seq) override {
    sequences++;
    cameraNode = seq.cameraNode;
    if (swapTo) {
      seq.camera = swapTo;
      seq.cameraType = KUtils::cameratype::kOrthographic;
    }
    if (filter) seq.imageFilter = filter;
    if (link) seq.regionDone.push_back(link);
  }
  void adjustFrameSize(KaloFrameData&) override { frames++; }
};

struct Pipeline : KRenderLightPipeline {
  KaloPointLight light;
  std::vector<std::string> calls;
  void renderBegin(const std::vector<INode*>& nodes, KaloCore&) override {
    calls.push_back("renderBegin " + std::to_string(nodes.size()));
  }
  void frameBegin(TimeValue t, KaloFrameData& frame, KaloCore&) override {
    calls.push_back("frameBegin " + std::to_string(t));
    frame.lights.push_back(&light);
  }
  void frameEnd(KaloCore&) override { calls.push_back("frameEnd"); }
  void renderEnd(KaloCore&) override { calls.push_back("renderEnd"); }
};

}  // namespace

TEST(HostRender, HooksHandedInBeforeARenderTakePartInTheNextRenderOnly) {
  HostRender r(kBall, 4, 4);
  r.look(Vector(0, -6, 1), Vector(0, 0, 1), 20.0f);
  r.renderer.getSettings().giOn = 0;
  Hook kept, removed;
  KUtils::addRenderSettingsHook(&kept);
  KUtils::addRenderSettingsHook(&kept);  // once, however often it is handed in
  KUtils::addRenderSettingsHook(&removed);
  KUtils::removeRenderSettingsHook(&removed);
  KUtils::removeRenderSettingsHook(&removed);  // not there: nothing happens
  ASSERT_FALSE(r.render({0, 160}).empty());
  EXPECT_EQ(kept.sequences, 1);
  EXPECT_EQ(kept.frames, 2);
  EXPECT_EQ(removed.sequences, 0);
  EXPECT_EQ(removed.frames, 0);
  // The next render was handed nothing.
  ASSERT_FALSE(r.render().empty());
  EXPECT_EQ(kept.sequences, 1);
}

TEST(HostRender, SettingsHooksAndTheLightPipelineTakePartInTheRender) {
  HostRender r(kBall, 8, 8);
  r.look(Vector(0, -6, 1), Vector(0, 0, 1), 20.0f);
  r.renderer.getSettings().giOn = 0;
  Hook hook;
  KaloOrthoCamera ortho;
  ortho.setFrame(Vector(0, -6, 1), Vector(0, 1, 0), Vector(0, 0, 1));
  ortho.fieldWidth = 1.0f;
  hook.swapTo = &ortho;
  Pipeline lights;
  lights.light.position = Vector(0, -6, 1);
  lights.light.intensity = 50.0f;
  r.renderer.addSettingsHook(&hook);
  r.renderer.setLightPipeline(&lights);
  std::vector<float> img = r.render({0, 160});
  ASSERT_FALSE(img.empty());
  EXPECT_EQ(hook.sequences, 1);
  EXPECT_EQ(hook.frames, 2);
  EXPECT_EQ(lights.calls, (std::vector<std::string>{"renderBegin 0", "frameBegin 0", "frameEnd", "frameBegin 160",
                                                    "frameEnd", "renderEnd"}));
  // The hook's orthographic camera sees the ball fill the image, lit by the
  // pipeline's light.
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) EXPECT_GT(pixelAt(img, 8, x, y).r, 0.1f) << x << " " << y;
}

// What a hook installs in the sequence is the hook's: when the render ends
// the sequence has the driver's own camera, camera type, filter and
// region-done chain again, and a later render without the hook never
// reaches the hook's objects.
TEST(HostRender, TheRenderEndPutsBackWhatTheHooksSwapped) {
  HostRender r(kBall, 8, 8);
  r.look(Vector(0, -6, 1), Vector(0, 0, 1), 20.0f);
  r.renderer.getSettings().giOn = 0;
  r.addPointLight(Vector(0, -6, 1), 50.0f);
  std::vector<float> before = r.render();
  ASSERT_FALSE(before.empty());
  KaloSequenceData& seq = r.renderer.getSequenceData();
  EXPECT_EQ(seq.camera, r.camera.get());
  const int type = seq.cameraType;
  {
    struct Camera : KaloOrthoCamera {
      std::vector<std::string> calls;
      void renderBegin(KaloRenderer*) override { calls.push_back("renderBegin"); }
      void renderEnd(KaloRenderer*) override { calls.push_back("renderEnd"); }
    } ortho;
    ortho.setFrame(Vector(0, -6, 1), Vector(0, 1, 0), Vector(0, 0, 1));
    ortho.fieldWidth = 1.0f;
    struct Counting : KaloRegionDoneCallback {
      int regions = 0;
      void regionDone(KLRegionData&, int) override { regions++; }
    } link;
    KaloGaussianFilter gaussian;
    Hook hook;
    hook.swapTo = &ortho;
    hook.filter = &gaussian;
    hook.link = &link;
    r.renderer.addSettingsHook(&hook);
    ASSERT_TRUE(r.renderer.Open(r.scene.RootNode(), nullptr, nullptr, r.params, nullptr));
    EXPECT_EQ(seq.camera, &ortho);
    FrameRendParams frp;
    EXPECT_TRUE(r.renderer.Render(0, nullptr, frp, nullptr));
    EXPECT_GT(link.regions, 0);
    r.renderer.Close(nullptr);
    // The swapped camera saw its whole render before it was taken out.
    EXPECT_EQ(ortho.calls, (std::vector<std::string>{"renderBegin", "renderEnd"}));
    EXPECT_EQ(seq.camera, r.camera.get());
    EXPECT_EQ(seq.cameraType, type);
    EXPECT_EQ(seq.imageFilter, nullptr);
    EXPECT_TRUE(seq.regionDone.empty());
  }
  // The hook and its objects are gone; the next render is the first one's.
  std::vector<float> after = r.render();
  EXPECT_EQ(after, before);
}

// The hooks learn which node the render looks through (a stereo helper's
// camera rig), for that render only.
TEST(HostRender, TheSequenceNamesTheCameraNodeOfTheRenderWhileItRuns) {
  const char* scene = R"({"objects": [{"name": "lens", "class": "FreeCamera", "params": {"fov": 0.75}}],
      "nodes": [{"name": "camera", "object": "lens", "position": [0, -5, 0]}]})";
  HostRender r(scene, 4, 4);
  INode* camera = r.scene.FindNode(u"camera");
  ASSERT_NE(camera, nullptr);
  KaloSequenceData& seq = r.renderer.getSequenceData();
  for (INode* through : {camera, static_cast<INode*>(nullptr)}) {
    Hook hook;
    hook.cameraNode = r.scene.RootNode();
    r.renderer.addSettingsHook(&hook);
    ASSERT_TRUE(r.renderer.Open(r.scene.RootNode(), through, nullptr, r.params, nullptr));
    EXPECT_EQ(hook.sequences, 1);
    EXPECT_EQ(hook.cameraNode, through);
    EXPECT_EQ(seq.cameraNode, through);
    r.renderer.Close(nullptr);
    EXPECT_EQ(seq.cameraNode, nullptr);
  }
}

// The nodes' render flags reach the shadow rays: a blocker that casts no
// shadows lets the light through, a floor that receives none is lit through
// any blocker; the blocker stays in the scene for camera rays either way.
TEST(HostRender, ShadowRaysHonourTheNodesCastAndReceiveShadowFlags) {
  struct Row {
    bool blockerCasts, floorReceives;
    bool lit;
  } rows[] = {{true, true, false}, {false, true, true}, {true, false, true}, {false, false, true}};
  const double litValue = 10.0 / (3.14159265358979 * 16.0);
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "casts " << row.blockerCasts << " receives " << row.floorReceives);
    const std::string scene =
        std::string(R"({"objects": [{"name": "floor", "class": "Plane", "params": {"length": 40, "width": 40}},
          {"name": "box", "class": "Box", "params": {"length": 1, "width": 1, "height": 1}}],
        "nodes": [{"name": "floor", "object": "floor", "wireColor": [255, 255, 255], "receiveShadows": )") +
        (row.floorReceives ? "true" : "false") +
        R"(}, {"name": "blocker", "object": "box", "position": [0, 0, 2], "wireColor": [255, 255, 255], "castShadows": )" +
        (row.blockerCasts ? "true" : "false") + "}]}";
    HostRender r(scene, 3, 3);
    // Low, from the side: the camera sees the floor's centre, not the box.
    r.look(Vector(0, -3, 0.5f), Vector(0, 0, 0), 0.05f);
    r.renderer.getSettings().giOn = 0;
    r.addPointLight(Vector(0, 0, 4), 10.0f);
    std::vector<float> img = r.render();
    ASSERT_FALSE(img.empty());
    const double v = pixelAt(img, 3, 1, 1).r;
    if (row.lit)
      EXPECT_NEAR(v, litValue, 1e-3 * litValue);
    else
      EXPECT_EQ(v, 0.0);
  }
  // A blocker that casts no shadows is still seen.
  HostRender r(R"({"objects": [{"name": "box", "class": "Box", "params": {"length": 1, "width": 1, "height": 1}}],
      "nodes": [{"name": "blocker", "object": "box", "wireColor": [255, 255, 255], "castShadows": false}]})",
               3, 3);
  r.look(Vector(0, -5, 0.5f), Vector(0, 0, 0.5f), 1.0f);
  r.addPointLight(Vector(0, -5, 0.5f), 10.0f);
  std::vector<float> img = r.render();
  ASSERT_FALSE(img.empty());
  EXPECT_GT(pixelAt(img, 3, 1, 1).r, 0.01f);
}

namespace {
std::string outputPath(const char* name) {
  return ::testing::TempDir() + "kalo_frameoutput_" + std::to_string(long(getpid())) + "_" + name;
}
std::string bytesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
}  // namespace

// With files the frames go into the frame buffer alone: its EXR holds the
// very floats the core renders without it, and the core keeps no image.
TEST(HostRender, TheFrameBuffersEXRHoldsTheRenderedFloatsAndTheCoreNoImageOfItsOwn) {
  HostRender r(kBall, 20, 14);
  r.look(Vector(0, -6, 1), Vector(0, 0, 1), 35.0f);
  r.addPointLight(Vector(2, -3, 4), 20.0f);
  r.renderer.getCore().setNumThreads(3);
  const std::vector<float> direct = r.render();
  ASSERT_FALSE(direct.empty());
  const std::string exr = outputPath("floats.exr"), png = outputPath("floats.png");
  r.renderer.output().setFiles({png, exr}, false);
  ASSERT_TRUE(r.renderer.Open(r.scene.RootNode(), nullptr, nullptr, r.params, nullptr));
  FrameRendParams frp;
  ASSERT_TRUE(r.renderer.Render(0, nullptr, frp, nullptr));
  EXPECT_TRUE(r.renderer.output().errors().empty());
  EXPECT_EQ(r.renderer.output().written(), (std::vector<std::string>{exr, png}));
  EXPECT_EQ(r.renderer.getCore().getImage(), nullptr);
  r.renderer.Close(nullptr);

  Imf::InputFile in(exr.c_str());
  std::vector<float> read(direct.size(), -1.0f);
  Imf::FrameBuffer fb;
  const char* names[4] = {"R", "G", "B", "A"};
  for (int c = 0; c < 4; c++)
    fb.insert(names[c], Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(read.data() + c), 4 * sizeof(float),
                                   4 * sizeof(float) * 20));
  in.setFrameBuffer(fb);
  in.readPixels(0, 13);
  EXPECT_EQ(std::memcmp(read.data(), direct.data(), direct.size() * sizeof(float)), 0);
  EXPECT_GT(bytesOf(png).size(), 8u);
  std::remove(exr.c_str());
  std::remove(png.c_str());
}

// After a frame rendered to files the renderer's frame buffer holds the
// frame's floats to the bit, also when the frame output's image is changed
// for the next frame before anything read it; the next frame then replaces
// it.
TEST(HostRender, TheFrameBufferHoldsEachFrameRenderedToFilesUntilTheNext) {
  HostRender r(kBall, 20, 14);
  r.look(Vector(0, -6, 1), Vector(0, 0, 1), 35.0f);
  KaloPointLight& light = r.addPointLight(Vector(2, -3, 4), 20.0f);
  r.renderer.getCore().setNumThreads(3);
  const std::vector<float> first = r.render();
  light.intensity = 40.0f;
  const std::vector<float> second = r.render();
  ASSERT_FALSE(first.empty());
  ASSERT_NE(first, second);
  const std::string png = outputPath("held.png");
  r.renderer.output().setFiles({png}, false);
  ASSERT_TRUE(r.renderer.Open(r.scene.RootNode(), nullptr, nullptr, r.params, nullptr));
  FrameRendParams frp;
  light.intensity = 20.0f;
  ASSERT_TRUE(r.renderer.Render(0, nullptr, frp, nullptr));
  // The next frame begins over the frame output's image (a region of it
  // painted over, as the render would) before the frame buffer was read.
  KaloFrameData frame;
  frame.width = 20;
  frame.height = 14;
  r.renderer.output().beginFrame(frame);
  if (KLRegionData* img = r.renderer.output().image()) {
    const int color = img->findChannelByAlias(kAliasImageColor);
    if (ChunkedBuffer* b = img->getChannelBuffer(color))
      for (int i = 0; i < b->getCount(); i++) std::memset(b->element(i), 0x7f, 12);
  }
  const std::vector<float>& held = r.renderer.getKFB().imagePixels();
  ASSERT_EQ(held.size(), first.size());
  EXPECT_EQ(std::memcmp(held.data(), first.data(), first.size() * sizeof(float)), 0);
  r.renderer.output().finishFrame(false);
  light.intensity = 40.0f;
  ASSERT_TRUE(r.renderer.Render(0, nullptr, frp, nullptr));
  const std::vector<float>& next = r.renderer.getKFB().imagePixels();
  ASSERT_EQ(next.size(), second.size());
  EXPECT_EQ(std::memcmp(next.data(), second.data(), second.size() * sizeof(float)), 0);
  r.renderer.Close(nullptr);
  std::remove(png.c_str());
}

// An engine in the light-manager slot renders into the core's own image:
// the frame buffer's files hold what it rendered.
TEST(HostRender, AnEnginesImageReachesTheFrameBuffersFiles) {
  struct Flat : KaloGlobalLightManager {
    float first = 0.25f;  // the red of the first pixel
    void renderBegin(void*) override {}
    void renderImage(void* rc) override {
      KLRegionData* image = static_cast<KaloRenderContext*>(rc)->frameBuffer->getImage();
      const int color = image->findChannelByAlias(kAliasImageColor);
      for (int i = 0; i < image->getWidth() * image->getHeight(); i++) {
        float* c = reinterpret_cast<float*>(image->getChannelBuffer(color)->element(i));
        c[0] = 0.25f;
        c[1] = 0.5f;
        c[2] = 2.0f;
      }
      reinterpret_cast<float*>(image->getChannelBuffer(color)->element(0))[0] = first;
      // A bad value goes to the blue of the last pixel as well, rows away
      // (another thread's to count).
      const int last = image->getWidth() * image->getHeight() - 1;
      if (!(first >= 0.0f)) reinterpret_cast<float*>(image->getChannelBuffer(color)->element(last))[2] = first;
    }
    void renderEnd() override {}
  } engine;
  HostRender r(kBall, 6, 4);
  r.look(Vector(0, -6, 1), Vector(0, 0, 1), 35.0f);
  r.renderer.getSequenceData().lightManager = &engine;
  const std::string exr = outputPath("engine.exr"), png = outputPath("engine.png");
  r.renderer.output().setFiles({exr, png}, false);
  ASSERT_TRUE(r.renderer.Open(r.scene.RootNode(), nullptr, nullptr, r.params, nullptr));
  FrameRendParams frp;
  ASSERT_TRUE(r.renderer.Render(0, nullptr, frp, nullptr));
  EXPECT_TRUE(r.renderer.output().errors().empty());
  EXPECT_EQ(r.renderer.output().badValues(), 0);
  // Values no light gives are counted, and the files still written.
  const std::string other = outputPath("engine_negative.exr");
  r.renderer.output().setFiles({other}, false);
  for (const int threads : {1, 3})
    for (float bad : {-0.5f, std::nanf("")}) {
      r.renderer.getCore().setNumThreads(threads);
      engine.first = bad;
      ASSERT_TRUE(r.renderer.Render(0, nullptr, frp, nullptr));
      EXPECT_EQ(r.renderer.output().badValues(), 2) << bad << " on " << threads << " threads";
      EXPECT_EQ(r.renderer.output().written(), std::vector<std::string>{other});
    }
  r.renderer.Close(nullptr);
  r.renderer.getSequenceData().lightManager = nullptr;
  std::remove(other.c_str());
  Imf::InputFile in(exr.c_str());
  std::vector<float> blue(24, -1.0f);
  Imf::FrameBuffer fb;
  fb.insert("B", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(blue.data()), sizeof(float), sizeof(float) * 6));
  in.setFrameBuffer(fb);
  in.readPixels(0, 3);
  for (float b : blue) EXPECT_EQ(b, 2.0f);
  // The PNG shows the colour through the display transform, hue kept.
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, png.c_str()));
  image.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> bytes(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr));
  ASSERT_EQ(image.width, 6u);
  const float linear[3] = {0.25f, 0.5f, 2.0f};
  float shown[3];
  KaloFrameOutput::displayColor(linear, shown);
  for (int c = 0; c < 3; c++) EXPECT_NEAR(bytes[std::size_t(c)], shown[c] * 255.0f, 1.0f) << c;
  EXPECT_LT(bytes[2], 255);  // the blue rolled off, not clipped
  std::remove(exr.c_str());
  std::remove(png.c_str());
}

// The TIFF settings of the renderer's image writer, as a host sets them.
TiffSettingsInterface* tiffSettingsOf(ImageWriterInterface* writer) {
  if (!writer) return nullptr;
  return static_cast<TiffSettingsInterface*>(writer->getPlugin()->getInterface(TiffSettingsInterface::kInterfaceID));
}

// Every pixel of a saved 8-bit file is its float through the display
// transform, whichever thread turned its row: an engine's pattern over the
// knee and below it, read back beside the frame's EXR.
TEST(HostRender, EveryPixelOfAn8BitFileIsItsFloatThroughTheDisplayTransform) {
  struct Pattern : KaloGlobalLightManager {
    void renderBegin(void*) override {}
    void renderImage(void* rc) override {
      KLRegionData* image = static_cast<KaloRenderContext*>(rc)->frameBuffer->getImage();
      const int color = image->findChannelByAlias(kAliasImageColor);
      const int alpha = image->findChannelByAlias(kAliasImageAlpha);
      const int w = image->getWidth();
      for (int i = 0; i < w * image->getHeight(); i++) {
        const int x = i % w, y = i / w;
        float* c = reinterpret_cast<float*>(image->getChannelBuffer(color)->element(i));
        // Neighbours along a row share their red in threes, their blue in
        // twos and their alpha in fours: some share all, some all but one
        // component.
        c[0] = float(x / 3) * 0.15f;
        c[1] = float(y) * 0.1f;
        c[2] = float((x / 2 + 3 * y) % 7) * 0.4f;
        float* a = reinterpret_cast<float*>(image->getChannelBuffer(alpha)->element(i));
        a[0] = a[1] = a[2] = float((x / 4 * y) % 5) * 0.25f;
      }
    }
    void renderEnd() override {}
  } engine;
  const int W = 37, H = 23;
  // A second 8-bit file of the same frame (a TIFF of 8 bits, which reads
  // its rows in another layout) is turned on its own and agrees as well,
  // to its writer's rounding.
  ImageWriterInterface* writer = newDefaultKFBImageWriter();
  TiffSettingsInterface* tiff = tiffSettingsOf(writer);
  ASSERT_NE(tiff, nullptr);
  const int keepBits = tiff->getBitsPerChannel();
  tiff->setBitsPerChannel(8);
  for (const int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    HostRender r(kBall, W, H);
    r.look(Vector(0, -6, 1), Vector(0, 0, 1), 35.0f);
    r.renderer.getCore().setNumThreads(threads);
    r.renderer.getSequenceData().lightManager = &engine;
    const std::string exr = outputPath("pattern.exr"), png = outputPath("pattern.png"), tif = outputPath("pattern.tif");
    r.renderer.output().setFiles({exr, png, tif}, false);
    ASSERT_TRUE(r.renderer.Open(r.scene.RootNode(), nullptr, nullptr, r.params, nullptr));
    FrameRendParams frp;
    ASSERT_TRUE(r.renderer.Render(0, nullptr, frp, nullptr));
    EXPECT_TRUE(r.renderer.output().errors().empty());
    r.renderer.Close(nullptr);
    r.renderer.getSequenceData().lightManager = nullptr;

    std::vector<float> floats(std::size_t(W) * H * 4, -1.0f);
    {
      Imf::InputFile in(exr.c_str());
      Imf::FrameBuffer fb;
      const char* names[4] = {"R", "G", "B", "A"};
      for (int c = 0; c < 4; c++)
        fb.insert(names[c], Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(floats.data() + c), 4 * sizeof(float),
                                       4 * sizeof(float) * W));
      in.setFrameBuffer(fb);
      in.readPixels(0, H - 1);
    }
    auto wanted = [&](int x, int y, unsigned char want[4]) {
      const float* in = &floats[(std::size_t(y) * W + std::size_t(x)) * 4];
      float shown[4];
      KaloFrameOutput::displayColor(in, shown);
      shown[3] = in[3];
      convertAColor(shown, want, kPixelRGBA8, 0, 0);
    };
    FILE* f = std::fopen(png.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    png_structp rd = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(rd);
    png_init_io(rd, f);
    png_read_info(rd, info);
    ASSERT_EQ(png_get_image_width(rd, info), png_uint_32(W));
    ASSERT_EQ(png_get_color_type(rd, info), PNG_COLOR_TYPE_RGBA);
    ASSERT_EQ(png_get_bit_depth(rd, info), 8);
    std::vector<unsigned char> row(std::size_t(W) * 4);
    int bad = 0;
    for (int y = 0; y < H; y++) {
      png_read_row(rd, row.data(), nullptr);
      for (int x = 0; x < W; x++) {
        unsigned char want[4];
        wanted(x, y, want);
        for (int k = 0; k < 4; k++)
          if (row[std::size_t(x) * 4 + std::size_t(k)] != want[k] && bad++ < 3)
            ADD_FAILURE() << x << "," << y << " channel " << k;
      }
    }
    png_destroy_read_struct(&rd, &info, nullptr);
    std::fclose(f);
    EXPECT_EQ(bad, 0);

    TIFF* t = TIFFOpen(tif.c_str(), "r");
    ASSERT_NE(t, nullptr);
    std::uint16_t bits = 0, planar = 0;
    TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    ASSERT_EQ(bits, 8);
    ASSERT_EQ(planar, PLANARCONFIG_SEPARATE);
    std::vector<unsigned char> plane(std::size_t(TIFFScanlineSize(t)));
    for (int y = 0; y < H; y++)
      for (int k = 0; k < 3; k++) {
        ASSERT_GE(TIFFReadScanline(t, plane.data(), std::uint32_t(y), std::uint16_t(k)), 0);
        for (int x = 0; x < W; x++) {
          // (The TIFF writer rounds to its own 8 bits: within one step.)
          const float* in = &floats[(std::size_t(y) * W + std::size_t(x)) * 4];
          float shown[3];
          KaloFrameOutput::displayColor(in, shown);
          const float got = float(plane[std::size_t(x)]) / 255.0f;
          if (std::fabs(got - shown[k]) > 1.0f / 255.0f + 1e-6f && bad++ < 3)
            ADD_FAILURE() << "tiff " << x << "," << y << " channel " << k << ": " << got << ", not " << shown[k];
        }
      }
    TIFFClose(t);
    EXPECT_EQ(bad, 0);
    std::remove(exr.c_str());
    std::remove(png.c_str());
    std::remove(tif.c_str());
  }
  tiff->setBitsPerChannel(keepBits);
  delete writer;
}

// A TIFF of 32-bit floats holds the scene's values, as its profile says
// (linear), values above 1 included; one of 8 bits what the display shows,
// as its sRGB profile says. The float file held the display's values.
TEST(HostRender, AFloatTIFFKeepsTheScenesValuesAndAnIntegerOneShowsThem) {
  struct Pattern : KaloGlobalLightManager {
    void renderBegin(void*) override {}
    void renderImage(void* rc) override {
      KLRegionData* image = static_cast<KaloRenderContext*>(rc)->frameBuffer->getImage();
      const int color = image->findChannelByAlias(kAliasImageColor);
      const int w = image->getWidth();
      for (int i = 0; i < w * image->getHeight(); i++) {
        float* c = reinterpret_cast<float*>(image->getChannelBuffer(color)->element(i));
        c[0] = float(i % w) * 0.25f;
        c[1] = float(i / w) * 0.125f;
        c[2] = 0.5f;
      }
    }
    void renderEnd() override {}
  } engine;
  const int W = 16, H = 8;
  // The renderer's writer settings, set as a host sets them.
  ImageWriterInterface* writer = newDefaultKFBImageWriter();
  TiffSettingsInterface* tiff = tiffSettingsOf(writer);
  ASSERT_NE(tiff, nullptr);
  const int keepBits = tiff->getBitsPerChannel();
  for (const int bits : {32, 8}) {
    SCOPED_TRACE(bits);
    tiff->setBitsPerChannel(bits);
    HostRender r(kBall, W, H);
    r.look(Vector(0, -6, 1), Vector(0, 0, 1), 35.0f);
    r.renderer.getSequenceData().lightManager = &engine;
    const std::string tif = outputPath(bits == 32 ? "pattern32.tif" : "pattern8.tif");
    r.renderer.output().setFiles({tif}, false);
    ASSERT_TRUE(r.renderer.Open(r.scene.RootNode(), nullptr, nullptr, r.params, nullptr));
    FrameRendParams frp;
    ASSERT_TRUE(r.renderer.Render(0, nullptr, frp, nullptr));
    EXPECT_TRUE(r.renderer.output().errors().empty());
    r.renderer.Close(nullptr);
    r.renderer.getSequenceData().lightManager = nullptr;

    TIFF* t = TIFFOpen(tif.c_str(), "r");
    ASSERT_NE(t, nullptr);
    std::uint16_t samplesBits = 0, planar = 0;
    TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &samplesBits);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    EXPECT_EQ(samplesBits, bits);
    std::vector<unsigned char> row(std::size_t(TIFFScanlineSize(t)));
    int bad = 0;
    for (int y = 0; y < H; y++)
      for (int k = 0; k < 3; k++) {
        ASSERT_EQ(planar, PLANARCONFIG_SEPARATE);
        ASSERT_GE(TIFFReadScanline(t, row.data(), std::uint32_t(y), std::uint16_t(k)), 0);
        for (int x = 0; x < W; x++) {
          const float in[3] = {float(x) * 0.25f, float(y) * 0.125f, 0.5f};
          float shown[3];
          KaloFrameOutput::displayColor(in, shown);
          float got;
          if (bits == 32)
            std::memcpy(&got, &row[std::size_t(x) * 4], 4);
          else
            got = float(row[std::size_t(x)]) / 255.0f;
          const float want = bits == 32 ? in[k] : shown[k];
          if (std::fabs(got - want) > (bits == 32 ? 1e-6f : 1.0f / 255.0f) && bad++ < 3)
            ADD_FAILURE() << x << "," << y << " channel " << k << ": " << got << ", not " << want;
        }
      }
    TIFFClose(t);
    EXPECT_EQ(bad, 0);
    std::remove(tif.c_str());
  }
  tiff->setBitsPerChannel(keepBits);
  delete writer;
}

// The depth element in an 8-bit file spans the frame's depth range, the
// nearest white and the farthest black, pixels of no hit black; its EXR
// keeps the distances and the empty value as floats.
TEST(HostRender, TheDepthElementsPNGSpansTheFramesDepthsAndItsEXRKeepsThem) {
  constexpr float kEmpty = -1e18f;
  constexpr int W = 9, H = 5;
  struct Case {
    const char* name;
    float (*depth)(int x, int y);
  };
  const Case cases[] = {
      // Raw metres, far above 1: written as bytes they would all be 255.
      {"spread", [](int x, int y) { return (x + y) % 4 == 3 ? kEmpty : 2.5f + float(x) * 1.5f + float(y) * 0.25f; }},
      {"closeAndFar", [](int x, int y) { return x == 0 && y == 0 ? 0.01f : (x == W - 1 ? 4000.0f : 7.0f); }},
      {"noDistance",
       [](int x, int y) {
         return x == 1 ? std::numeric_limits<float>::infinity() : x == 2 ? std::nanf("") : 3.0f + float(y);
       }},
      {"oneDepth", [](int x, int) { return x % 2 ? kEmpty : 12.0f; }},
      {"nothingHit", [](int, int) { return kEmpty; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct Depths : KaloGlobalLightManager {
      float (*depth)(int, int) = nullptr;
      void renderBegin(void*) override {}
      void renderImage(void* rc) override {
        KLRegionData* image = static_cast<KaloRenderContext*>(rc)->frameBuffer->getImage();
        ChunkedBuffer* b = image->getChannelBuffer(image->findChannelByAlias(kAliasDepth));
        if (!b) return;
        for (int i = 0; i < W * H; i++) {
          const float d = depth(i % W, i / W);
          std::memcpy(b->element(i), &d, sizeof d);
        }
      }
      void renderEnd() override {}
    } engine;
    engine.depth = c.depth;
    HostRender r(kBall, W, H);
    r.look(Vector(0, -6, 1), Vector(0, 0, 1), 35.0f);
    ASSERT_TRUE(r.renderer.AddRenderElement(std::string("zdepth")));
    r.renderer.getSequenceData().lightManager = &engine;
    const std::string base = std::string("depth_") + c.name;
    const std::string exr = outputPath((base + ".exr").c_str()), png = outputPath((base + ".png").c_str());
    r.renderer.output().setFiles({exr, png}, true);
    ASSERT_TRUE(r.renderer.Open(r.scene.RootNode(), nullptr, nullptr, r.params, nullptr));
    FrameRendParams frp;
    ASSERT_TRUE(r.renderer.Render(0, nullptr, frp, nullptr));
    r.renderer.Close(nullptr);
    r.renderer.getSequenceData().lightManager = nullptr;
    EXPECT_TRUE(r.renderer.output().errors().empty());
    std::string depthPng, depthExr;
    for (const std::string& f : r.renderer.output().written()) {
      if (f.find("depth", outputPath("").size() + base.size()) == std::string::npos) continue;
      (f.size() > 4 && f.compare(f.size() - 4, 4, ".png") == 0 ? depthPng : depthExr) = f;
    }
    ASSERT_FALSE(depthPng.empty());
    ASSERT_FALSE(depthExr.empty());

    float nearest = 3e38f, farthest = 0.0f;
    for (int i = 0; i < W * H; i++) {
      const float d = c.depth(i % W, i / W);
      if (d >= 0.0f && std::isfinite(d)) nearest = std::fmin(nearest, d), farthest = std::fmax(farthest, d);
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, depthPng.c_str()));
    image.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> bytes(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr));
    ASSERT_EQ(image.width, unsigned(W));
    ASSERT_EQ(image.height, unsigned(H));
    int bad = 0;
    for (int i = 0; i < W * H; i++) {
      const float d = c.depth(i % W, i / W);
      int want = 0;  // no hit, or no distance
      if (d >= 0.0f && std::isfinite(d))
        want = farthest > nearest ? int(std::lround(255.0 * (farthest - d) / (farthest - nearest))) : 255;
      const int got = bytes[std::size_t(i) * 4];
      if (std::abs(got - want) > 1 && bad++ < 3) ADD_FAILURE() << "pixel " << i << ": " << got << ", not " << want;
      EXPECT_EQ(bytes[std::size_t(i) * 4 + 1], got);
      EXPECT_EQ(bytes[std::size_t(i) * 4 + 2], got);
    }
    EXPECT_EQ(bad, 0);

    Imf::InputFile in(depthExr.c_str());
    ASSERT_NE(in.header().channels().begin(), in.header().channels().end());
    EXPECT_EQ(in.header().channels().begin().channel().type, Imf::FLOAT);
    std::vector<float> floats(W * H, 0.5f);
    Imf::FrameBuffer fb;
    fb.insert(in.header().channels().begin().name(),
              Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(floats.data()), sizeof(float), sizeof(float) * W));
    in.setFrameBuffer(fb);
    in.readPixels(0, H - 1);
    for (int i = 0; i < W * H; i++) {
      const float d = c.depth(i % W, i / W);
      if (std::isnan(d))
        EXPECT_TRUE(std::isnan(floats[std::size_t(i)])) << i;
      else
        EXPECT_EQ(floats[std::size_t(i)], d) << i;
    }
    for (const std::string& f : r.renderer.output().written()) std::remove(f.c_str());
  }
}

// A frame that did not render leaves the files that were there.
TEST(HostRender, AFrameThatFailsLeavesThePreviousFilesAsTheyWere) {
  const std::string exr = outputPath("kept.exr"), png = outputPath("kept.png");
  for (const std::string& f : {exr, png}) std::ofstream(f, std::ios::binary) << "previous " << f;
  KaloCore core;
  KaloFrameOutput output(core);
  output.setFiles({exr, png}, true);
  KaloFrameData frame;
  frame.width = 8;
  frame.height = 4;
  output.beginFrame(frame);
  EXPECT_FALSE(output.finishFrame(false));
  EXPECT_TRUE(output.written().empty());
  for (const std::string& f : {exr, png}) EXPECT_EQ(bytesOf(f), "previous " + f);
  // A file that cannot be made is an error of the frame, not a crash.
  output.setFiles({outputPath("no such folder/x.exr")}, false);
  output.beginFrame(frame);
  EXPECT_FALSE(output.finishFrame(true));
  EXPECT_FALSE(output.errors().empty());
  std::remove(exr.c_str());
  std::remove(png.c_str());
}

// The display transform of saved 8-bit colour.
TEST(HostRender, TheDisplayTransformKeepsTheHueOfBrightColoursAndNeverClips) {
  auto srgb = [](float v) { return v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f; };
  const float nan = std::nanf("");
  struct Case {
    float in[3];
  } cases[] = {{{0.0f, 0.0f, 0.0f}},   {{0.5f, 0.25f, 0.1f}},  {{0.8f, 0.1f, 0.0f}},
               {{0.85f, 0.15f, 0.1f}}, {{2.5f, 0.44f, 0.29f}}, {{3.0f, 3.0f, 2.9f}},
               {{43.0f, 41.0f, 39.f}}, {{1e30f, 1.0f, 0.0f}},  {{nan, -1.0f, 0.5f}}};
  for (const Case& c : cases) {
    float out[3];
    KaloFrameOutput::displayColor(c.in, out);
    const float top = std::fmax(std::fmax(c.in[0], c.in[1]), c.in[2]);
    for (int k = 0; k < 3; k++) {
      SCOPED_TRACE(std::to_string(c.in[0]) + " " + std::to_string(c.in[1]) + " " + std::to_string(c.in[2]));
      EXPECT_GE(out[k], 0.0f);
      EXPECT_LE(out[k], 1.0f);
      if (!(c.in[k] > 0.0f) && top <= 4.0f) {
        EXPECT_EQ(out[k], 0.0f);
      } else if (top <= 0.8f) {
        EXPECT_EQ(out[k], srgb(c.in[k]));  // below the knee the values as they are
      }
    }
  }
  // Above the knee the components keep their ratios (the red ball stays
  // red), and brighter stays brighter.
  float a[3], b[3];
  const float red[3] = {2.5f, 0.44f, 0.29f}, redder[3] = {5.0f, 0.88f, 0.58f};
  KaloFrameOutput::displayColor(red, a);
  KaloFrameOutput::displayColor(redder, b);
  auto linear = [](float s) { return s <= 0.04045f ? s / 12.92f : std::pow((s + 0.055f) / 1.055f, 2.4f); };
  EXPECT_NEAR(linear(a[1]) / linear(a[0]), 0.44f / 2.5f, 1e-3f);
  EXPECT_NEAR(linear(a[2]) / linear(a[0]), 0.29f / 2.5f, 1e-3f);
  EXPECT_GT(b[0], a[0]);
}

// A light's core through the display: the profile across the middle of a
// warm light with bloom and glare, as the demo's lens-effects render holds
// it (the red spread wider than the blue, so the hue is most saturated
// part-way out). Past four times white, what is brighter must not show
// darker: a kept hue showed the saturated ring darker than the glow outside
// it, the core hollow. (Below, the hue is kept: a bright red ball stays
// red.) Far past white every colour burns out to white.
TEST(HostRender, ALightsCoreShowsSolidAndBurnsOutToWhite) {
  const float profile[][3] = {{666.0f, 592.5f, 429.75f},   {444.25f, 384.5f, 273.5f},   {55.625f, 48.562f, 34.094f},
                              {37.406f, 29.016f, 19.016f}, {23.172f, 16.219f, 10.148f}, {13.609f, 9.344f, 6.027f},
                              {8.117f, 6.23f, 4.336f},     {5.445f, 4.773f, 3.379f},    {4.238f, 3.73f, 2.5f},
                              {3.514f, 2.732f, 1.714f},    {2.055f, 1.264f, 0.833f},    {1.376f, 0.892f, 0.62f},
                              {0.608f, 0.49f, 0.335f}};
  // Brightness as the eye reads an sRGB picture: the luma of the encoded
  // values.
  auto luma = [](const float c[3]) { return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2]; };
  float before = 2.0f;
  for (const auto& p : profile) {
    SCOPED_TRACE(std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]));
    float shown[3];
    KaloFrameOutput::displayColor(p, shown);
    if (std::fmax(std::fmax(p[0], p[1]), p[2]) <= 4.0f) break;
    EXPECT_LE(luma(shown), before);
    before = luma(shown);
  }
  struct Case {
    float in[3];
    float least;  // every component at least this
  } cases[] = {{{1000.0f, 10.0f, 1.0f}, 0.97f},
               {{5.0f, 600.0f, 0.0f}, 0.97f},
               {{3e38f, 0.0f, 1.0f}, 0.999f},
               {{60.0f, 20.0f, 20.0f}, 0.85f}};
  for (const Case& c : cases) {
    float out[3];
    KaloFrameOutput::displayColor(c.in, out);
    for (int k = 0; k < 3; k++) {
      EXPECT_GE(out[k], c.least) << c.in[0] << " " << c.in[1] << " " << c.in[2] << " component " << k;
      EXPECT_LE(out[k], 1.0f);
    }
  }
  // On one hue, brighter is brighter in every component, and the order of
  // the components stays.
  float last[3] = {0.0f, 0.0f, 0.0f};
  for (float scale = 0.5f; scale < 5000.0f; scale *= 1.25f) {
    const float in[3] = {scale, 0.4f * scale, 0.1f * scale};
    float out[3];
    KaloFrameOutput::displayColor(in, out);
    for (int k = 0; k < 3; k++) EXPECT_GE(out[k], last[k]) << scale << " component " << k;
    EXPECT_GE(out[0], out[1]);
    EXPECT_GE(out[1], out[2]);
    std::copy(out, out + 3, last);
  }
}

TEST(HostRender, ATargetCameraNodeRendersWhatAFactoryCameraOfItsPositionAndTargetRenders) {
  // Positions off every axis, so that a frame taken from the look-at's
  // rows would differ from the factory's in the rays' last bits; straight
  // down the z axis the look-at takes y as up, as does the render.
  struct Case {
    const char* name;
    Vector from, at, up;
  } cases[] = {
      {"oblique", Vector(0.5f, -12.0f, 4.2f), Vector(0.3f, 0.0f, 1.0f), Vector(0, 0, 1)},
      {"low", Vector(-3.7f, -5.1f, 0.3f), Vector(0.2f, 0.1f, 0.9f), Vector(0, 0, 1)},
      {"from above", Vector(0.0f, 0.0f, 9.0f), Vector(0.0f, 0.0f, 1.0f), Vector(0, 1, 0)},
  };
  const double fov = 40.0 * 3.14159265358979 / 180.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char nodes[512];
    std::snprintf(nodes, sizeof nodes,
                  R"({"name": "aim", "object": "aim", "position": [%.9g, %.9g, %.9g]},
                     {"name": "camera", "object": "lens", "position": [%.9g, %.9g, %.9g], "target": "aim"})",
                  double(c.at.x), double(c.at.y), double(c.at.z), double(c.from.x), double(c.from.y), double(c.from.z));
    char lens[128];
    std::snprintf(lens, sizeof lens, R"({"name": "lens", "class": "TargetCamera", "params": {"fov": %.17g}})", fov);
    const std::string scene = std::string(R"({"objects": [{"name": "ball", "class": "Sphere", "params": {"radius": 1}},
        {"name": "floor", "class": "Box", "params": {"length": 8, "width": 8, "height": 0.1}},
        {"name": "aim", "class": "Target"}, )") +
                              lens + R"(], "nodes": [{"name": "ball", "object": "ball", "position": [0.4, 0.2, 1]},
        {"name": "floor", "object": "floor", "position": [0, 0, -0.1]}, )" +
                              nodes + "]}";
    HostRender byNode(scene, 48, 32);
    byNode.addPointLight(Vector(3, -4, 8), 60.0f);
    INode* camera = byNode.scene.FindNode(u"camera");
    ASSERT_NE(camera, nullptr);
    ASSERT_TRUE(byNode.renderer.Open(byNode.scene.RootNode(), camera, nullptr, byNode.params, nullptr));
    FrameRendParams frp;
    ASSERT_TRUE(byNode.renderer.Render(0, nullptr, frp, nullptr));
    const std::vector<float> node = imageRGBA(byNode.renderer.getCore());
    byNode.renderer.Close(nullptr);

    HostRender byFactory(scene, 48, 32);
    byFactory.addPointLight(Vector(3, -4, 8), 60.0f);
    KaloParamList p;
    p.set("position", c.from);
    p.set("target", c.at);
    p.set("up", c.up);
    p.set("fov", 40.0);
    std::string why;
    byFactory.camera = KaloCameraFactory::create("pinhole", p, why);
    ASSERT_NE(byFactory.camera, nullptr) << why;
    byFactory.renderer.setCamera(byFactory.camera.get());
    const std::vector<float> factory = byFactory.render();
    ASSERT_EQ(node.size(), factory.size());
    ASSERT_FALSE(node.empty());
    std::size_t differ = 0;
    for (std::size_t i = 0; i < node.size(); i++) differ += std::memcmp(&node[i], &factory[i], sizeof(float)) != 0;
    EXPECT_EQ(differ, 0u);
    float lit = 0.0f;
    for (float v : node) lit = std::fmax(lit, v);
    EXPECT_GT(lit, 0.05f);  // the ball and the floor are in view
  }
}

namespace {

// An atmospheric whose settings hook installs an after-shade callback that
// darkens every hit to half.
struct HalvingEffect final : Atmospheric, KRenderSettings, KaloAfterShadeCallback {
  int sequences = 0;
  std::atomic<int> hits{0};
  void Shade(ShadeContext&, const Point3&, const Point3&, ::Color&, ::Color&, BOOL) override {}
  void* GetInterface(ULONG id) override {
    if (id == ULONG(ids::kIdRenderSettingsHook)) return static_cast<KRenderSettings*>(this);
    return Atmospheric::GetInterface(id);
  }
  void setupSequence(KaloSequenceData& seq) override {
    sequences++;
    static_cast<KaloIntersectionShaderRegistry*>(seq.getInterface(int(ids::kIntersectionShaderRegistry)))
        ->afterShade.push_back(this);
  }
  void adjustFrameSize(KaloFrameData&) override {}
  void afterShade(KaloContext& rc) override {
    hits++;
    rc.result.color *= 0.5f;
  }
};

}  // namespace

TEST(HostRender, AtmosphericsBringTheirSettingsHooksForTheRender) {
  HostRender r(kBall, 8, 8);
  r.look(Vector(0, -6, 1), Vector(0, 0, 1), 20.0f);
  r.renderer.getSettings().giOn = 0;
  Pipeline lights;
  lights.light.position = Vector(0, -6, 1);
  lights.light.intensity = 50.0f;
  r.renderer.setLightPipeline(&lights);
  const std::vector<float> plain = r.render({0});
  ASSERT_FALSE(plain.empty());
  auto* effect = new HalvingEffect();
  GetCOREInterface()->AddAtmosphere(effect);
  const std::vector<float> halved = r.render({0});
  GetCOREInterface()->DeleteAtmosphere(GetCOREInterface()->NumAtmospheric() - 1);
  EXPECT_EQ(effect->sequences, 1);
  EXPECT_GT(effect->hits.load(), 0);
  ASSERT_EQ(halved.size(), plain.size());
  int darker = 0;
  for (size_t i = 0; i < plain.size(); i += 4) {
    EXPECT_LE(halved[i], plain[i]) << i;
    darker += halved[i] < plain[i] ? 1 : 0;
  }
  EXPECT_GT(darker, 0);
  // The render's end takes the callback out of the sequence again.
  const KaloSequenceData& seq = r.renderer.getSequenceData();
  EXPECT_TRUE(seq.intersectionShaders.empty());
  EXPECT_EQ(r.render({0}), plain);
  EXPECT_EQ(effect->sequences, 1);
  effect->DeleteMe();
}
