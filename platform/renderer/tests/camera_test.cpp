// The camera interface and the built-in cameras: the pinhole through the
// frame's camera slot renders what the default camera rendered, bit for bit;
// thin-lens rays meet on the focus plane and spread off it in proportion to
// the aperture; orthographic rays are parallel; the film-transform hook
// moves the image; frustum distances have the right sign.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "camera/pinhole_rays.h"
#include "kalo/camera.h"
#include "kalo/cameratypes.h"
#include "kalo/factory.h"
#include "kalo/ids.h"
#include "kalo/interface.h"
#include "kalo/lights.h"
#include "kalo/render.h"
#include "kalo/shade.h"
#include "kutils/messagesink.h"
#include "render_setup.h"
#include "scene_builder.h"
#include "test_materials.h"
#include "tracer/tracer.h"

namespace KUtils {
using namespace testing;

namespace {

constexpr float kPi = 3.14159265f;

KaloParamList cameraParams(const char* type) {
  KaloParamList p;
  p.set("position", Vector(0, -6, 3));
  p.set("target", Vector(0, 0, 1));
  p.set("up", Vector(0, 0, 1));
  p.set("fov", 50.0);
  (void)type;
  return p;
}

// A lit scene with GI: every sample's path depends on the camera ray.
struct LitScene : RenderSetup {
  TestLambertMtl ground, ball;
  KaloPointLight light;
  LitScene() : RenderSetup(2) {
    core.bucketSize = 8;
    ground.color = Color(0.7f, 0.7f, 0.6f);
    ball.color = Color(0.3f, 0.5f, 0.9f);
    addMesh(makeQuad(Vector(-10, -10, 0), Vector(20, 0, 0), Vector(0, 20, 0)), &ground);
    addSphere(0, 0, 1, 1.0, &ball);
    light.position = Vector(3, -3, 6);
    light.intensity = 30.0f;
    scene.addLight(&light);
    core.getSettings().giRays = 4;
  }
  std::vector<float> renderWith(KaloCamera3* camera, int w, int h) {
    KaloFrameData frame;
    frame.width = w;
    frame.height = h;
    frame.camera = camera;
    if (session.begin(scene, 0) != 1) return {};
    int ok = session.frame(scene, frame);
    session.end();
    return ok ? imageRGBA(core) : std::vector<float>();
  }
};

// A surface of one colour, seen without lights.
struct Flat : Shadeable {
  Color color{1, 1, 1};
  void shade(KaloInterface& ctx) override {
    ctx.result.setOpaqueBlack();
    ctx.result.color = color;
  }
};

}  // namespace

TEST(Camera, PinholeInTheFrameSlotRendersExactlyWhatTheDefaultCameraRendered) {
  const int W = 40, H = 30;
  LitScene a;
  a.scene.camera.setup(Vector(0, -6, 3), Vector(0, 6, -2), Vector(0, 0, 1), 50.0f * kPi / 180.0f, W, H);
  std::vector<float> before = a.render(W, H);
  ASSERT_FALSE(before.empty());

  std::string why;
  for (const char* type : {"pinhole", "thinlens"}) {
    LitScene b;
    // The thin lens without an aperture is the pinhole.
    std::unique_ptr<KaloCamera3> cam = KaloCameraFactory::create(type, cameraParams(type), why);
    ASSERT_TRUE(cam) << why;
    std::vector<float> after = b.renderWith(cam.get(), W, H);
    ASSERT_EQ(after.size(), before.size()) << type;
    EXPECT_EQ(std::memcmp(after.data(), before.data(), before.size() * sizeof(float)), 0) << type;
  }
  // The sequence's camera slot is the same camera for every frame.
  LitScene c;
  std::unique_ptr<KaloCamera3> cam = KaloCameraFactory::create("pinhole", cameraParams("pinhole"), why);
  c.core.getSequenceData()->camera = cam.get();
  std::vector<float> seq = c.render(W, H);
  ASSERT_EQ(seq.size(), before.size());
  EXPECT_EQ(std::memcmp(seq.data(), before.data(), before.size() * sizeof(float)), 0);

  // And a different camera gives a different picture.
  LitScene d;
  KaloParamList p = cameraParams("orthographic");
  p.set("fieldWidth", 6.0);
  std::unique_ptr<KaloCamera3> ortho = KaloCameraFactory::create("orthographic", p, why);
  ASSERT_TRUE(ortho) << why;
  std::vector<float> other = d.renderWith(ortho.get(), W, H);
  ASSERT_EQ(other.size(), before.size());
  EXPECT_NE(std::memcmp(other.data(), before.data(), before.size() * sizeof(float)), 0);
}

// The pinhole's rays of a pixel's samples, made four at a time, are each
// the ray made alone to the bit: every component of the direction and of
// its differentials, in every lane, for cameras of narrow and wide fields
// and positions on, between, far outside and off the image (huge, infinite,
// not a number: the camera sample's test of the ray refuses those after).
TEST(Camera, FourPinholeRaysAtOnceAreEachTheRayMadeAlone) {
  const float inf = INFINITY, nan = std::nanf("");
  const struct {
    const char* what;
    Vector position, look, up;
    float fov;
    int width, height;
  } cameras[] = {
      {"the bench's", Vector(0, -6, 2), Vector(0, 6, -1), Vector(0, 0, 1), 45.0f * kPi / 180.0f, 640, 480},
      {"a narrow field", Vector(1, 2, 3), Vector(-0.3f, 0.2f, -1), Vector(0, 1, 0), 1e-4f, 33, 17},
      {"a field of nearly half a turn", Vector(0, 0, 0), Vector(1, 1, 1), Vector(0, 0, 1), 3.1f, 1000, 7},
      {"up along the view", Vector(5, 5, 5), Vector(0, 0, -1), Vector(0, 0, 1), 1.0f, 64, 64},
  };
  const float xs[] = {0.0f, 0.5f, 319.75f, 640.0f, 12.3456f, -1e6f, 1e7f, 1e30f, -inf, nan, 3.0f, 0.999999f};
  const float ys[] = {0.0f, 479.999f, 240.0f, 0.25f, -7.5f, 1e8f, -1e30f, 2.0f, nan, inf, 16.5f, 1e-30f};
  constexpr int kPositions = sizeof(xs) / sizeof(xs[0]);
  static_assert(kPositions == sizeof(ys) / sizeof(ys[0]));
  auto same = [](float a, float b) {
    std::uint32_t ua, ub;
    std::memcpy(&ua, &a, 4);
    std::memcpy(&ub, &b, 4);
    return ua == ub || (std::isnan(a) && std::isnan(b));
  };
  for (const auto& cam : cameras) {
    SCOPED_TRACE(cam.what);
    KaloPinholeCamera c;
    c.setup(cam.position, cam.look, cam.up, cam.fov, cam.width, cam.height);
    const PinholeRays rays(c, c.pixelSize());
    // Every position in every lane, beside every other.
    for (int start = 0; start < kPositions; start++) {
      float x[4], y[4], dir[3][4], ddx[3][4], ddy[3][4];
      for (int i = 0; i < 4; i++) {
        x[i] = xs[(start + i) % kPositions];
        y[i] = ys[(start + 3 * i) % kPositions];
      }
      rays.rays4(x, y, dir, ddx, ddy);
      for (int i = 0; i < 4; i++) {
        Vector d, dx, dy;
        rays.ray(x[i], y[i], d, dx, dy);
        const float alone[9] = {d.x, d.y, d.z, dx.x, dx.y, dx.z, dy.x, dy.y, dy.z};
        const float packed[9] = {dir[0][i], dir[1][i], dir[2][i], ddx[0][i], ddx[1][i],
                                 ddx[2][i], ddy[0][i], ddy[1][i], ddy[2][i]};
        for (int k = 0; k < 9; k++)
          EXPECT_TRUE(same(packed[k], alone[k])) << "lane " << i << " at (" << x[i] << ", " << y[i] << "), value " << k
                                                 << ": " << packed[k] << " against " << alone[k];
      }
    }
  }
}

TEST(Camera, FactoriesKnowTheBuiltInKindsAndRefuseBadOnes) {
  std::string why;
  for (const char* t : {"pinhole", "thinlens", "orthographic"})
    EXPECT_TRUE(KaloCameraFactory::create(t, cameraParams(t), why)) << t << ": " << why;
  EXPECT_FALSE(KaloCameraFactory::create("fisheye", cameraParams("x"), why));
  EXPECT_NE(why.find("fisheye"), std::string::npos);
  KaloParamList bad = cameraParams("thinlens");
  bad.set("aperture", -1.0);
  EXPECT_FALSE(KaloCameraFactory::create("thinlens", bad, why));
  EXPECT_NE(why.find("aperture"), std::string::npos);
  KaloParamList same = cameraParams("pinhole");
  same.set("target", Vector(0, -6, 3));
  EXPECT_FALSE(KaloCameraFactory::create("pinhole", same, why));
  KaloMadeLight none = KaloLightFactory::create("laser", KaloParamList(), why);
  EXPECT_FALSE(none.owner);
  KaloMadeLight dome = KaloLightFactory::create("dome", KaloParamList(), why);
  ASSERT_TRUE(dome.owner);
  EXPECT_TRUE(dome.light && dome.environment);
}

TEST(Camera, OrthographicRaysAreParallelAndSpanTheFieldWidth) {
  KaloOrthoCamera c;
  c.setFrame(Vector(1, 2, 3), Vector(0, 1, -1), Vector(0, 0, 1));
  c.fieldWidth = 8.0f;
  c.width = 80;
  c.height = 40;
  KaloScreenRay r0, r1, r2;
  ASSERT_TRUE(c.getScreenRay(0.0, 0.0, 0.0, 0.5f, 0.5f, r0));
  ASSERT_TRUE(c.getScreenRay(80.0, 40.0, 0.0, 0.5f, 0.5f, r1));
  ASSERT_TRUE(c.getScreenRay(40.0, 20.0, 0.0, 0.5f, 0.5f, r2));
  for (int i = 0; i < 3; i++) {
    EXPECT_FLOAT_EQ(r0.dir[i], c.forward[i]);
    EXPECT_FLOAT_EQ(r1.dir[i], c.forward[i]);
    EXPECT_NEAR(r2.origin[i], c.position[i], 1e-6);
  }
  // Corner to corner: the field's width along right, its height along up.
  Vector span(float(r1.origin[0] - r0.origin[0]), float(r1.origin[1] - r0.origin[1]),
              float(r1.origin[2] - r0.origin[2]));
  EXPECT_NEAR(dot(span, c.right), 8.0f, 1e-5f);
  EXPECT_NEAR(dot(span, c.up), -4.0f, 1e-5f);
  EXPECT_FLOAT_EQ(r2.dDdx.length(), 0.0f);
  EXPECT_NEAR(r2.dPdx.length(), 0.1f, 1e-6f);
  double x, y;
  ASSERT_TRUE(c.mapPointToScreen(
      Vector(float(r0.origin[0]), float(r0.origin[1]), float(r0.origin[2])) + c.forward * 5.0f, x, y));
  EXPECT_NEAR(x, 0.0, 1e-4);
  EXPECT_NEAR(y, 0.0, 1e-4);
  EXPECT_LT(c.distToFrustrum(c.position + c.forward * 2.0f), 0.0);
  EXPECT_GT(c.distToFrustrum(c.position + c.right * 10.0f + c.forward * 2.0f), 0.0);
}

TEST(Camera, ThinLensRaysMeetOnTheFocusPlaneAndSpreadWithTheAperture) {
  auto spreadAt = [](float aperture, float distance) {
    KaloThinLensCamera c;
    c.setup(Vector(0, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1), 0.8f, 64, 48);
    c.aperture = aperture;
    c.focusDistance = 10.0f;
    EXPECT_EQ(c.canDoDOF(), aperture > 0.0f ? 1 : 0);
    // Where rays of one image position with different lens samples meet
    // the plane y = distance.
    double lo[2] = {1e30, 1e30}, hi[2] = {-1e30, -1e30};
    for (int i = 0; i < 16; i++)
      for (int j = 0; j < 16; j++) {
        KaloScreenRay r;
        c.getScreenRay(20.3, 30.7, 0.0, (float(i) + 0.5f) / 16.0f, (float(j) + 0.5f) / 16.0f, r);
        EXPECT_NEAR(r.dir.length(), 1.0f, 1e-5f);
        double t = (distance - r.origin[1]) / double(r.dir.y);
        double px = r.origin[0] + t * r.dir.x, pz = r.origin[2] + t * r.dir.z;
        lo[0] = std::min(lo[0], px);
        hi[0] = std::max(hi[0], px);
        lo[1] = std::min(lo[1], pz);
        hi[1] = std::max(hi[1], pz);
      }
    return std::max(hi[0] - lo[0], hi[1] - lo[1]);
  };
  // Sharp on the focus plane whatever the aperture.
  for (float a : {0.0f, 0.5f, 2.0f}) EXPECT_LT(spreadAt(a, 10.0f), 1e-4) << a;
  // Off it the circle of confusion is aperture * |d - f| / f.
  for (float a : {0.25f, 0.5f, 1.0f}) {
    double near = spreadAt(a, 5.0f), far = spreadAt(a, 20.0f);
    EXPECT_NEAR(near, a * 0.5, a * 0.5 * 0.08) << a;
    EXPECT_NEAR(far, a * 1.0, a * 1.0 * 0.08) << a;
  }
  EXPECT_GT(spreadAt(1.0f, 5.0f), 1.9 * spreadAt(0.5f, 5.0f));
}

TEST(Camera, DepthOfFieldInAPictureGrowsWithTheAperture) {
  // A white square on black at the focus plane stays sharp; one nearer
  // blurs more with a wider lens. Blur is counted as pixels that are
  // neither background nor square.
  auto blurredPixels = [](float aperture, float squareDistance) {
    RenderSetup f(4);
    Flat white;
    KaloObjectDesc d;
    d.shadeable = &white;
    KaloMeshDesc quad = makeQuad(Vector(-1, squareDistance, -1), Vector(0, 0, 2), Vector(2, 0, 0));
    static_cast<KaloObjectDesc&>(quad) = d;
    f.scene.addMesh(quad);
    KaloThinLensCamera cam;
    cam.setup(Vector(0, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1), 0.5f, 48, 48);
    cam.aperture = aperture;
    cam.focusDistance = 10.0f;
    f.core.getSequenceData()->camera = &cam;
    std::vector<float> img = f.render(48, 48);
    int partial = 0;
    for (std::size_t i = 0; i < img.size(); i += 4)
      if (img[i] > 0.05f && img[i] < 0.95f) partial++;
    return partial;
  };
  // On the focus plane only the edges' own pixels are partial, as through
  // the pinhole.
  int pinhole = blurredPixels(0.0f, 10.0f), sharp = blurredPixels(1.0f, 10.0f);
  EXPECT_LE(sharp, pinhole + 8);
  int a = blurredPixels(0.2f, 6.0f), b = blurredPixels(0.5f, 6.0f), c = blurredPixels(1.0f, 6.0f);
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_GT(c, 3 * sharp);
}

TEST(Camera, TheFilmTransformHookMovesTheImageOnlyWhenActive) {
  struct Shift : KaloFrameDataCameraFilmTrans {
    int calls = 0;
    void transformScreenRay(double& x, double&, int w, int) override {
      calls++;
      x += 0.25 * w;
    }
  } shift;
  auto centroid = [&](bool active) {
    RenderSetup f(2);
    Flat white;
    KaloObjectDesc d;
    d.shadeable = &white;
    const double c[3] = {0, 0, 0};
    f.scene.addSphere(c, 1.0, d);
    f.scene.camera.setup(Vector(0, -8, 0), Vector(0, 1, 0), Vector(0, 0, 1), 0.6f, 40, 40);
    KaloFrameData frame;
    frame.width = frame.height = 40;
    shift.active = active ? 1 : 0;
    shift.calls = 0;
    frame.setItem(ids::kFilmTransform, &shift);
    f.session.begin(f.scene, 0);
    EXPECT_EQ(f.session.frame(f.scene, frame), 1);
    f.session.end();
    std::vector<float> img = imageRGBA(f.core);
    double sx = 0, n = 0;
    for (int y = 0; y < 40; y++)
      for (int x = 0; x < 40; x++) {
        float v = img[(std::size_t(y) * 40 + std::size_t(x)) * 4];
        sx += v * (x + 0.5);
        n += v;
      }
    return n > 0 ? sx / n : -1.0;
  };
  double still = centroid(false);
  EXPECT_EQ(shift.calls, 0);
  double moved = centroid(true);
  EXPECT_EQ(shift.calls, 40 * 40 * 4);
  EXPECT_NEAR(still, 20.0, 0.2);
  EXPECT_NEAR(moved, 10.0, 0.3);  // the film sees a quarter width further right
}

TEST(Camera, FrustumDistanceIsNegativeInsideAndGrowsOutside) {
  KaloPinholeCamera c;
  c.setup(Vector(0, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1), 1.0f, 64, 64);
  c.clipNear = 0.5;
  c.clipFar = 100.0;
  EXPECT_LT(c.distToFrustrum(Vector(0, 10, 0)), 0.0);
  EXPECT_GT(c.distToFrustrum(Vector(0, -1, 0)), 0.0);    // behind
  EXPECT_GT(c.distToFrustrum(Vector(0, 200, 0)), 99.0);  // past far
  double side = c.distToFrustrum(Vector(20, 10, 0));
  EXPECT_GT(side, 0.0);
  EXPECT_GT(c.distToFrustrum(Vector(40, 10, 0)), side);
  // The default of the interface.
  struct Bare : KaloCamera3 {
    int getScreenRay(double, double, double, float, float, KaloScreenRay&) override { return 0; }
  } bare;
  EXPECT_EQ(bare.distToFrustrum(Vector(0, 0, 0)), -1.0);
  double x, y;
  EXPECT_EQ(bare.mapPointToScreen(Vector(0, 0, 0), x, y), 0);
  EXPECT_EQ(bare.canDoDOF(), 0);
  EXPECT_FLOAT_EQ(bare.getExposure().r, 1.0f);
}

TEST(Camera, ACameraWithoutARayLeavesThePixelEmpty) {
  // A camera that gives rays for the left half only.
  struct Half : KaloPinholeCamera {
    int getScreenRay(double x, double y, double t, float u1, float u2, KaloScreenRay& r) override {
      return x < 0.5 * width ? KaloPinholeCamera::getScreenRay(x, y, t, u1, u2, r) : 0;
    }
  } cam;
  RenderSetup f(1);
  f.scene.setBackground(Color(1.0f));
  cam.setup(Vector(0, -5, 0), Vector(0, 1, 0), Vector(0, 0, 1), 0.7f, 20, 10);
  f.core.getSequenceData()->camera = &cam;
  std::vector<float> img = f.render(20, 10);
  ASSERT_EQ(img.size(), 20u * 10u * 4u);
  EXPECT_FLOAT_EQ(pixelAt(img, 20, 3, 5).r, 1.0f);
  EXPECT_FLOAT_EQ(pixelAt(img, 20, 15, 5).r, 0.0f);
}

// A ray Embree cannot take (a number that is not finite, an origin beyond
// the renderer's reach, no direction, a range starting behind the
// origin) is refused where the camera makes it:
// no sample there, the rest of the image whole, and one error line in the
// render's log however many rays were refused. Such rays once aborted the
// process inside the ray tracer.
TEST(Camera, RaysTheTracerCannotTakeAreRefusedWithOneErrorLine) {
  struct Log final : MessageSink {
    std::vector<std::pair<int, std::string>> lines;
    std::mutex lock;
    void received(int level, const std::string& text) override {
      std::lock_guard<std::mutex> g(lock);
      lines.push_back({level, text});
    }
  };
  const float nan = std::nanf(""), inf = INFINITY;
  const struct {
    const char* what;
    double origin[3];
    float dir[3];
    double tmin = 0.0;
  } cases[] = {
      {"an origin beyond reach", {1e20, 0, 0}, {0, 1, 0}},
      {"a negative origin beyond reach", {0, -1e30, 0}, {0, 1, 0}},
      {"an infinite origin", {0, 0, double(inf)}, {0, 1, 0}},
      {"a NaN origin", {double(nan), 0, 0}, {0, 1, 0}},
      {"a NaN direction", {0, -5, 0}, {0, nan, 0}},
      {"an infinite direction", {0, -5, 0}, {inf, 1, 0}},
      {"no direction", {0, -5, 0}, {0, 0, 0}},
      {"a range from behind the origin", {0, -5, 0}, {0, 1, 0}, -1.0},
      {"a range from a hair behind it", {0, -5, 0}, {0, 1, 0}, -1e-300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // (Were the tracer to take the ray, Embree would abort the program.)
    tracer::TraceRay ray;
    for (int i = 0; i < 3; i++) {
      ray.org[i] = c.origin[i];
      ray.dir[i] = c.dir[i];
    }
    ray.tmin = c.tmin;
    ASSERT_FALSE(tracer::traceable(ray));
    // Good rays for the left half, the case's ray for the right.
    struct Half : KaloPinholeCamera {
      const double* origin;
      const float* dir;
      double tmin;
      int getScreenRay(double x, double y, double t, float u1, float u2, KaloScreenRay& r) override {
        const int ok = KaloPinholeCamera::getScreenRay(x, y, t, u1, u2, r);
        if (x >= 0.5 * width) {
          for (int i = 0; i < 3; i++) r.origin[i] = origin[i];
          r.dir = Vector(dir[0], dir[1], dir[2]);
          r.tmin = tmin;
        }
        return ok;
      }
    } cam;
    cam.origin = c.origin;
    cam.dir = c.dir;
    cam.tmin = c.tmin;
    RenderSetup f(2);
    Log log;
    f.core.setProgressCallback(&log);
    f.scene.setBackground(Color(1.0f));
    cam.setup(Vector(0, -5, 0), Vector(0, 1, 0), Vector(0, 0, 1), 0.7f, 20, 10);
    f.core.getSequenceData()->camera = &cam;
    std::vector<float> img = f.render(20, 10);
    f.core.setProgressCallback(nullptr);
    ASSERT_EQ(img.size(), 20u * 10u * 4u);
    EXPECT_FLOAT_EQ(pixelAt(img, 20, 3, 5).r, 1.0f);
    EXPECT_FLOAT_EQ(pixelAt(img, 20, 15, 5).r, 0.0f);
    int refusals = 0;
    for (const auto& [level, text] : log.lines)
      if (text.find("camera ray") != std::string::npos) {
        refusals++;
        EXPECT_LE(level, int(levelError)) << text;
      }
    EXPECT_EQ(refusals, 1);
  }
}

// The scene's own pinhole makes its rays in place (a pixel's samples
// together): one that the tracer cannot take is refused there too, with
// one error line, one sample or many a pixel.
TEST(Camera, ThePinholesRaysTheTracerCannotTakeAreRefusedWithOneErrorLine) {
  struct Log final : MessageSink {
    std::vector<std::string> lines;
    std::mutex lock;
    void received(int, const std::string& text) override {
      std::lock_guard<std::mutex> g(lock);
      lines.push_back(text);
    }
  };
  const struct {
    const char* what;
    Vector position;
    float fov;
    bool refused;
  } cases[] = {
      {"a camera within reach", Vector(0, -5, 0), 0.7f, false},
      {"a camera beyond reach", Vector(0, -1e20f, 0), 0.7f, true},
      {"a camera at infinity", Vector(INFINITY, 0, 0), 0.7f, true},
      {"a field that is not a number", Vector(0, -5, 0), std::nanf(""), true},
  };
  for (const auto& c : cases)
    for (int subdivs : {1, 2, 3}) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(subdivs * subdivs) + " samples a pixel");
      RenderSetup f(subdivs);
      Log log;
      f.core.setProgressCallback(&log);
      f.scene.setBackground(Color(1.0f));
      f.scene.camera.setup(c.position, Vector(0, 1, 0), Vector(0, 0, 1), c.fov, 12, 8);
      std::vector<float> img = f.render(12, 8);
      f.core.setProgressCallback(nullptr);
      ASSERT_EQ(img.size(), 12u * 8u * 4u);
      // No sample where the rays are refused, else the background.
      for (int y = 0; y < 8; y++)
        for (int x = 0; x < 12; x++) ASSERT_EQ(pixelAt(img, 12, x, y).r, c.refused ? 0.0f : 1.0f) << x << ", " << y;
      int refusals = 0;
      for (const std::string& text : log.lines) refusals += text.find("camera ray") != std::string::npos;
      EXPECT_EQ(refusals, c.refused ? 1 : 0);
    }
}

}  // namespace KUtils

namespace KUtils {
namespace {

std::unique_ptr<KaloCamera3> madeByPlugIn(const KaloParamList&, std::string&) {
  return std::make_unique<KaloPinholeCamera>();
}
std::unique_ptr<KaloCamera3> otherMaker(const KaloParamList&, std::string&) { return nullptr; }

TEST(Camera, APlugInsKindComesAndGoesWithIt) {
  std::string why;
  ASSERT_TRUE(KaloCameraFactory::add("plugin_kind", madeByPlugIn));
  EXPECT_FALSE(KaloCameraFactory::add("plugin_kind", otherMaker));
  EXPECT_TRUE(KaloCameraFactory::create("plugin_kind", KaloParamList(), why));
  // Only its own maker takes it out; the built-in kinds stay.
  EXPECT_FALSE(KaloCameraFactory::remove("plugin_kind", otherMaker));
  EXPECT_FALSE(KaloCameraFactory::remove("pinhole", madeByPlugIn));
  EXPECT_TRUE(KaloCameraFactory::remove("plugin_kind", madeByPlugIn));
  EXPECT_FALSE(KaloCameraFactory::create("plugin_kind", KaloParamList(), why));
  EXPECT_TRUE(KaloCameraFactory::create("pinhole", KaloParamList(), why)) << why;
}

}  // namespace
}  // namespace KUtils

namespace KUtils {
namespace {

// The default camera samplers: which camera a type gets, where the frame
// puts it, what it takes of the camera it stands for, and that only what
// was made is deleted.
TEST(Camera, DefaultCameraSamplersOfEachTypeStandWhereTheFramePutsThem) {
  struct Case {
    int type, ortho;
    bool made, parallel;
  } const cases[] = {
      {cameratype::kPinhole, 0, true, false},
      {cameratype::kPinhole, 1, true, true},
      {cameratype::kOrthographic, 0, true, true},
      {cameratype::kOrthographic, 1, true, true},
      {cameratype::kThinLens, 0, false, false},
      {1, 0, false, false},  // the renderer's spherical panorama
      {9, 1, false, false},
      {-1, 0, false, false},
  };
  KaloFrameData frame;
  frame.camToWorld.m = Matrix(Vector(1, 0, 0), Vector(0, 0, 1), Vector(0, -1, 0));  // looks along +y, z up
  frame.camToWorld.offs[0] = 1.0;
  frame.camToWorld.offs[1] = 2.0;
  frame.camToWorld.offs[2] = 3.0;
  frame.nearClip = 0.5f;
  frame.farClip = 50.0f;
  KaloSequenceData seq;
  const int before = liveDefaultCameraSamplers();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << c.type << " ortho " << c.ortho);
    KaloCamera3* s = newDefaultCameraSampler(c.type, c.ortho, nullptr);
    ASSERT_EQ(s != nullptr, c.made);
    if (!s) continue;
    EXPECT_EQ(liveDefaultCameraSamplers(), before + 1);
    s->width = 64;
    s->height = 32;
    s->frameSetup(nullptr, seq, frame);
    EXPECT_EQ(s->position, Vector(1, 2, 3));
    EXPECT_EQ(s->forward, Vector(0, 1, 0));
    EXPECT_EQ(s->clipNear, 0.5);
    EXPECT_EQ(s->clipFar, 50.0);
    KaloScreenRay a, b;
    ASSERT_EQ(s->getScreenRay(8.5, 4.5, 0.0, 0.5f, 0.5f, a), 1);
    ASSERT_EQ(s->getScreenRay(40.5, 20.5, 0.0, 0.5f, 0.5f, b), 1);
    EXPECT_EQ(a.dir == b.dir, c.parallel) << "orthographic rays are parallel, a pinhole's spread";
    if (!c.parallel) {
      for (int i = 0; i < 3; i++) EXPECT_EQ(a.origin[i], b.origin[i]) << "a pinhole's rays start at its position";
    }
    EXPECT_GT(a.dir.y, 0.0f);
    deleteDefaultCameraSampler(s);
    EXPECT_EQ(liveDefaultCameraSamplers(), before);
  }
  // A camera it did not make is its owner's, and null is nothing.
  KaloPinholeCamera theirs;
  deleteDefaultCameraSampler(&theirs);
  deleteDefaultCameraSampler(nullptr);
  EXPECT_EQ(liveDefaultCameraSamplers(), before);
}

TEST(Camera, ADefaultSamplerTakesFieldOfViewExposureAndFieldWidthOfTheCameraItStandsFor) {
  struct Exposed final : KaloOrthoCamera {
    Color getExposure() override { return Color(0.25f, 0.5f, 2.0f); }
  } theirs;
  theirs.fov = 0.3f;
  theirs.fieldWidth = 4.0f;
  KaloSequenceData seq;
  KaloFrameData frame;
  std::unique_ptr<KaloCamera3, void (*)(KaloCamera3*)> ortho(
      newDefaultCameraSampler(cameratype::kOrthographic, 0, &theirs),
      [](KaloCamera3* c) { deleteDefaultCameraSampler(c); });
  std::unique_ptr<KaloCamera3, void (*)(KaloCamera3*)> pinhole(newDefaultCameraSampler(0, 0, &theirs),
                                                               [](KaloCamera3* c) { deleteDefaultCameraSampler(c); });
  ASSERT_TRUE(ortho && pinhole);
  for (KaloCamera3* s : {ortho.get(), pinhole.get()}) {
    s->width = 40;
    s->height = 20;
    s->frameSetup(nullptr, seq, frame);
    EXPECT_EQ(s->fov, 0.3f);
    EXPECT_EQ(s->getExposure(), Color(0.25f, 0.5f, 2.0f));
  }
  // The orthographic one spans the field width of the camera it stands for.
  KaloScreenRay a, b;
  ASSERT_EQ(ortho->getScreenRay(0.0, 10.0, 0.0, 0.5f, 0.5f, a), 1);
  ASSERT_EQ(ortho->getScreenRay(40.0, 10.0, 0.0, 0.5f, 0.5f, b), 1);
  EXPECT_NEAR(b.origin[0] - a.origin[0], 4.0, 1e-6);
  // The pinhole's edge rays open at its field of view.
  ASSERT_EQ(pinhole->getScreenRay(40.0, 10.0, 0.0, 0.5f, 0.5f, b), 1);
  EXPECT_NEAR(std::atan2(b.dir.x, -b.dir.z), 0.15f, 1e-5f);
  // Without a camera: white.
  std::unique_ptr<KaloCamera3, void (*)(KaloCamera3*)> alone(newDefaultCameraSampler(0, 0, nullptr),
                                                             [](KaloCamera3* c) { deleteDefaultCameraSampler(c); });
  EXPECT_EQ(alone->getExposure(), Color(1.0f));
}

}  // namespace
}  // namespace KUtils
