// The physical camera through the path tracer: a lens opening that a bitmap
// draws, squeezes or that is bladed and squeezed, and rays that distortion
// bends, are traced as the camera makes them, for the eye's walks and the
// light's alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bptracer.h"
#include "camerarays.h"
#include "kalo/core.h"
#include "kalo/lights.h"
#include "kalo/render.h"
#include "kbitmaps/bitmapfactory.h"
#include "physcamera/bitmapaperture.h"
#include "physcamera/physicalcamera.h"
#include "render_setup.h"
#include "scene_builder.h"
#include "test_materials.h"

namespace {

using KaloBPTracer::convertScene;
using KUtils::AColor;
using KUtils::Color;
using KUtils::Vector;

constexpr double kPi = 3.14159265358979323846;

// A physical camera whose every record is `base`, with the thin-lens
// values worked out from its focal length, f-number and focus (lengths in
// scene units of one metre).
struct PhysCam final : KUtils::PhysicalCameraSampler {
  KUtils::PhysicalCameraParams base;
  PhysCam(float focal, float fNumber, float focus) {
    base.filmWidth = 0.036f;
    base.focalLength = focal;
    base.focalLengthMm = focal * 1000.0f;
    base.fNumber = fNumber;
    base.focusDistance = focus;
    base.distortionType = -1;
  }
  void computeParams(double, KUtils::PhysicalCameraParams& r, KUtils::KaloRenderer*, float focal) override {
    r = base;
    if (focal != 0.0f) {
      r.focalLength = focal;
      r.focalLengthMm = focal * 1000.0f;
    }
    r.apertureDiameter = r.focalLength / r.fNumber;
    r.imageDistance = r.focalLength * r.focusDistance / (r.focusDistance - r.focalLength);
  }
  int shutterPlacement(const KUtils::KaloSequenceData&) override { return 0; }
  int clipMode() override { return 0; }
  float clipNearAt(double) override { return 0.0f; }
  float clipFarAt(double) override { return 1e18f; }
  double timeUnitsPerFrame() override { return 160.0; }
  double metresPerSceneUnit() override { return 1.0; }
  double secondsPerTimeUnit() override { return 1.0 / 4800.0; }
  float radius() const { return record(0).apertureDiameter * 0.5f; }
};

// The camera set up for a w x h frame of the setup's core, depth of field
// on.
void frameCamera(KUtils::testing::RenderSetup& f, PhysCam& cam, int w, int h, KUtils::KaloFrameData& data) {
  cam.setFrame(Vector(0, 0, 0.5f), Vector(0, 1, 0), Vector(0, 0, 1));
  cam.width = w;
  cam.height = h;
  data.width = w;
  data.height = h;
  data.camera = &cam;
  f.core.getSequenceData()->dofOn = 1;
  cam.frameSetup(&f.core, *f.core.getSequenceData(), data);
}

std::unique_ptr<KUtils::MipMapBmpFloatBuf> image(int n, const std::function<AColor(int, int)>& px) {
  std::vector<AColor> p(std::size_t(n * n));
  for (int y = 0; y < n; y++)
    for (int x = 0; x < n; x++) p[std::size_t(y * n + x)] = px(x, y);
  std::unique_ptr<KUtils::MipMapBmpFloatBuf> b(KUtils::createBitmapBufferOfKind(1));
  EXPECT_EQ(b->initFromPixels(p.data(), n, n).getHead(), nullptr);
  return b;
}

// A lower-left triangle of tinted texels and one grey one apart: no
// symmetry a flip or a turn would keep.
AColor triangle(int x, int y) {
  if (x + y < 6) return AColor(0.9f, 0.3f + 0.08f * x, 0.1f + 0.1f * y, 1.0f);
  if (x == 6 && y == 6) return AColor(0.5f, 0.5f, 0.5f, 1.0f);
  return AColor(0.0f, 0.0f, 0.0f, 1.0f);
}

// The point of the camera's unit opening a lens point comes from, the
// squeeze undone: a > 0 widened it by 1 / (1 - a) and flattened it by
// 1 - a, a < 0 the other way round.
void unsqueeze(float a, double& x, double& y) {
  if (a > 0.0f) {
    x *= 1.0 - a;
    y /= 1.0 - a;
  } else {
    x /= 1.0 + a;
    y *= 1.0 + a;
  }
}

double chiBound(int bins) { return (bins - 1) + 5.0 * std::sqrt(2.0 * (bins - 1)); }

// A grey floor with two white balls under a point light, the view the
// lens tests compare with the renderer's.
void litFloorWithTwoBalls(KUtils::testing::RenderSetup& f, KUtils::testing::TestLambertMtl& grey,
                          KUtils::testing::TestLambertMtl& white, KUtils::KaloPointLight& light) {
  grey.color = Color(0.5f, 0.5f, 0.5f);
  white.color = Color(0.9f, 0.9f, 0.9f);
  f.addMesh(KUtils::testing::makeQuad(Vector(-4, 0.5f, 0), Vector(8, 0, 0), Vector(0, 8, 0)), &grey);
  f.addSphere(0.6, 3.0, 0.5, 0.5, &white);
  f.addSphere(-0.9, 2.2, 0.3, 0.3, &white);
  light.position = Vector(0.5f, 1.0f, 3.0f);
  light.intensity = 14.0f;
  f.scene.addLight(&light);
}

// The eye's lens points follow the camera's own opening: points drawn by
// the bitmap's light (each texel's share of it, no point on a dark texel),
// tinted by its colour over the mean luminance; squeezed by the
// anisotropy, widened one way and flattened the other; a squeezed disc or
// polygon uniform over its area. Chi-square over the texels, or over bins
// of equal area of the unsqueezed disc or polygon (bands of the squared
// share of the way out, by sector). The thin lens read from the rim, a
// disc, fails every case.
TEST(BPTCameraRays, TheEyesLensPointsFollowTheCamerasOwnOpening) {
  struct Case {
    const char* name;
    bool bitmap;
    float anisotropy;
    int blades;
    float rotation;
  };
  const Case cases[] = {{"bitmap", true, 0.0f, 0, 0.0f},
                        {"bitmap widened", true, 0.5f, 0, 0.0f},
                        {"bitmap narrowed", true, -0.35f, 0, 0.0f},
                        {"squeezed disc", false, 0.4f, 0, 0.0f},
                        {"five blades squeezed", false, -0.4f, 5, 0.3f}};
  constexpr int kW = 40, kH = 30, kN = 60000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KUtils::testing::RenderSetup f;
    PhysCam cam(0.036f, 1.0f, 2.0f);
    const int n = 8;
    auto img = image(n, triangle);
    KUtils::BitmapAperture bitmap;
    bitmap.build(*img, n);
    if (c.bitmap) cam.base.apertureSampler = &bitmap;
    cam.base.anisotropy = c.anisotropy;
    cam.base.bladeCount = c.blades;
    cam.base.bladeRotation = c.rotation;
    KUtils::KaloFrameData data;
    frameCamera(f, cam, kW, kH, data);
    KaloBPTracer::ConvertedScene s = convertScene(f.scene, &data, &cam, kW, kH);
    const bpt::Camera& got = s.scene.camera;
    ASSERT_NE(got.rays, nullptr) << "traced as a thin lens";
    const double R = cam.radius();
    // The texels' luminance as the camera's table reads it.
    std::vector<double> lum(std::size_t(n * n), 0.0);
    double total = 0.0, meanColour[3] = {0, 0, 0};
    for (int i = 0; i < n; i++)
      for (int j = 0; j < n; j++) {
        AColor px;
        img->getColor(px, KUtils::TexUV{(j + 0.5f) / n, (i + 0.5f) / n}, 1);
        const double l = (px.r + px.g + px.b) / 3.0;
        lum[std::size_t(i * n + j)] = l;
        total += l;
        if (l > 0.0)
          for (int k = 0; k < 3; k++) meanColour[k] += double((&px.r)[k]) / (n * n);
      }
    const int sectors = c.blades ? c.blades : 8, bands = 8;
    std::vector<double> counts(c.bitmap ? std::size_t(n * n) : std::size_t(sectors * bands), 0.0);
    double carried[3] = {0, 0, 0};
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> uni(0.0f, 1.0f);
    for (int k = 0; k < kN; k++) {
      bpt::Vec3 o, d, w;
      float pdf = 0.0f;
      const float u1 = uni(rng), u2 = uni(rng);
      ASSERT_TRUE(got.eyeRay(kW * 0.5f, kH * 0.5f, u1, u2, 0.0f, o, d, w, pdf));
      ASSERT_GT(pdf, 0.0f);
      const bpt::Vec3 off = o - bpt::Vec3(cam.position.x, cam.position.y, cam.position.z);
      double x = dot(off, bpt::Vec3(cam.right.x, cam.right.y, cam.right.z)) / R;
      double y = dot(off, bpt::Vec3(cam.up.x, cam.up.y, cam.up.z)) / R;
      unsqueeze(c.anisotropy, x, y);
      carried[0] += w.x / kN;
      carried[1] += w.y / kN;
      carried[2] += w.z / kN;
      if (c.bitmap) {
        ASSERT_LE(std::max(std::fabs(x), std::fabs(y)), 1.0 + 1e-4);
        const int j = std::clamp(int((x + 1.0) * 0.5 * n), 0, n - 1),
                  i = std::clamp(int((y + 1.0) * 0.5 * n), 0, n - 1);
        ASSERT_GT(lum[std::size_t(i * n + j)], 0.0) << "a lens point on a dark texel " << i << ", " << j;
        counts[std::size_t(i * n + j)]++;
      } else {
        // Which blade's triangle (or eighth of the disc), and how far out
        // toward its side, squared: equal areas for equal bands.
        double a = std::atan2(y, x) - (c.blades ? c.rotation : 0.0);
        a -= 2.0 * kPi * std::floor(a / (2.0 * kPi));
        const double step = 2.0 * kPi / sectors;
        const int sector = std::min(sectors - 1, int(a / step));
        const double edge = c.blades ? std::cos(step / 2) / std::cos(a - (sector + 0.5) * step) : 1.0;
        const double share = std::sqrt(x * x + y * y) / edge;
        ASSERT_LE(share, 1.0 + 1e-4);
        counts[std::size_t(sector * bands + std::min(bands - 1, int(share * share * bands)))]++;
      }
    }
    double chi2 = 0.0;
    int bins = 0;
    for (std::size_t b = 0; b < counts.size(); b++) {
      const double e = c.bitmap ? kN * lum[b] / total : double(kN) / double(counts.size());
      if (e <= 0.0) continue;
      chi2 += (counts[b] - e) * (counts[b] - e) / e;
      bins++;
    }
    EXPECT_LT(chi2, chiBound(bins)) << bins << " bins";
    // What the rays carry: the bitmap's mean colour over its mean
    // luminance (its luminance passes as a white disc's would), white for
    // the others.
    for (int k = 0; k < 3; k++) {
      const double want = c.bitmap ? meanColour[k] / (total / (n * n)) : 1.0;
      EXPECT_NEAR(carried[k], want, 0.015 * want) << "channel " << k;
    }
  }
}

// A camera the thin lens stands for keeps it (no camera of its own in the
// core: the walks take the thin lens's cheaper rays); one it does not
// stand for, whatever tells them apart, gets the camera's own rays.
TEST(BPTCameraRays, OnlyACameraTheThinLensCannotStandForTracesItsOwnRays) {
  struct Case {
    const char* name;
    std::function<void(PhysCam&)> set;
    bool own;
  };
  const Case cases[] = {
      {"a round opening", [](PhysCam&) {}, false},
      {"six blades", [](PhysCam& c) { c.base.bladeCount = 6; }, false},
      {"squeezed", [](PhysCam& c) { c.base.anisotropy = 0.1f; }, true},
      {"drawn toward the centre", [](PhysCam& c) { c.base.centerBias = 1.0f; }, true},
      {"quadratic distortion", [](PhysCam& c) { c.base.distortionType = 0, c.base.distortion = 0.3f; }, true},
      {"cubic distortion", [](PhysCam& c) { c.base.distortionType = 1, c.base.distortion = 0.05f; }, true},
      {"vignetting", [](PhysCam& c) { c.base.vignetting = 0.8f; }, true},
      {"lens shift", [](PhysCam& c) { c.base.horizontalShift = 0.2f; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KUtils::testing::RenderSetup f;
    PhysCam cam(0.036f, 2.0f, 3.0f);
    c.set(cam);
    KUtils::KaloFrameData data;
    frameCamera(f, cam, 40, 30, data);
    KaloBPTracer::ConvertedScene s = convertScene(f.scene, &data, &cam, 40, 30);
    EXPECT_EQ(s.scene.camera.rays != nullptr, c.own);
    EXPECT_EQ(s.cameraRays.get(), s.scene.camera.rays);
  }
}

// A squeezed thin lens going `travel` per host tick: its rays at host time
// t leave from where it stands then.
struct MovingSqueezedLens final : KUtils::KaloPinholeCamera {
  Vector base{0, -5, 1}, travel{0.02f, 0, 0};
  int getScreenRay(double x, double y, double time, float u1, float u2, KUtils::KaloScreenRay& ray) override {
    KaloPinholeCamera::getScreenRay(x, y, time, u1, u2, ray);
    const Vector at = base + travel * float(time);
    const Vector focus = ray.dir * (3.0f / KUtils::dot(ray.dir, forward));
    const float r = 0.2f * std::sqrt(u1), a = 6.2831853f * u2;
    const Vector lens = right * (2.0f * r * std::cos(a)) + up * (0.5f * r * std::sin(a));
    for (int k = 0; k < 3; k++) ray.origin[k] = double(at[k]) + lens[k];
    ray.dir = KUtils::normalize(focus - lens);
    return 1;
  }
  int canDoDOF() override { return 1; }
};

// Over an open shutter the core's time t of a pixel sample is the host's
// time open + t (close - open) for the camera's own rays: the lens stands
// where the camera puts it at that time, for the eye's walks and the
// light's.
TEST(BPTCameraRays, TheCamerasOwnRaysAreTakenAtTheSamplesTimeOnTheShutter) {
  KUtils::testing::RenderSetup f;
  MovingSqueezedLens cam;
  cam.setup(cam.base, Vector(0, 1, 0), Vector(0, 0, 1), 0.8f, 32, 24);
  KUtils::KaloFrameData data;
  data.width = 32;
  data.height = 24;
  data.shutterOpen = 40.0;
  data.shutterClose = 60.0;
  KaloBPTracer::ConvertedScene s = convertScene(f.scene, &data, &cam, 32, 24);
  bpt::Scene& scene = s.scene;
  ASSERT_NE(scene.camera.rays, nullptr);
  ASSERT_TRUE(scene.moves);
  for (const float t : {0.0f, 0.25f, 0.9f}) {
    SCOPED_TRACE(t);
    const double ticks = 40.0 + 20.0 * t;
    KUtils::KaloScreenRay own;
    ASSERT_EQ(cam.getScreenRay(10.5, 7.5, ticks, 0.3f, 0.6f, own), 1);
    bpt::Vec3 o, d, w;
    float pdf = 0;
    ASSERT_TRUE(scene.camera.eyeRay(10.5f, 7.5f, 0.3f, 0.6f, t, o, d, w, pdf));
    EXPECT_NEAR(o.x, float(own.origin[0]), 1e-5f);
    EXPECT_NEAR(o.y, float(own.origin[1]), 1e-5f);
    EXPECT_NEAR(o.z, float(own.origin[2]), 1e-5f);
    // The light's walks see a point from the same lens point at that time,
    // at the image point the camera's ray through it has then.
    const bpt::Vec3 p = o + d * 4.0f;
    bpt::Vec3 lens, carried;
    float sx = 0, sy = 0, density = 0;
    ASSERT_TRUE(scene.camera.lensView(0.3f, 0.6f, t, p, lens, sx, sy, carried, density));
    EXPECT_NEAR(sx, 10.5f, 1e-2f);
    EXPECT_NEAR(sy, 7.5f, 1e-2f);
    EXPECT_LT(length(lens - o), 1e-5f);
  }
}

// Distortion bends the rays: a world point the camera sees is found by the
// light's walks at the image point whose ray, from the lens point their
// lens numbers pick, passes through it (where the thin lens would put it
// is pixels away), with the density of that ray's direction the eye's
// walk gives it there. Over the whole image, corners and lens rim too.
TEST(BPTCameraRays, TheLightsWalksFindThePixelWhoseBentRayPassesThroughAPoint) {
  struct Case {
    const char* name;
    int type;
    float distortion;
  };
  const Case cases[] = {{"barrel, quadratic", 0, 1.2f}, {"pincushion, quadratic", 0, -1.0f}, {"cubic", 1, 0.09f}};
  constexpr int kW = 48, kH = 32;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KUtils::testing::RenderSetup f;
    PhysCam cam(0.03f, 1.5f, 2.5f);
    cam.base.distortionType = c.type;
    cam.base.distortion = c.distortion;
    KUtils::KaloFrameData data;
    frameCamera(f, cam, kW, kH, data);
    KaloBPTracer::ConvertedScene s = convertScene(f.scene, &data, &cam, kW, kH);
    const bpt::Camera& got = s.scene.camera;
    ASSERT_NE(got.rays, nullptr);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> uni(0.0f, 1.0f);
    double farthest = 0.0;
    for (int k = 0; k < 300; k++) {
      // A point the camera sees: along an eye ray, 0.5 to 8 units out.
      const float sx = uni(rng) * kW, sy = uni(rng) * kH, u1 = uni(rng), u2 = uni(rng);
      bpt::Vec3 o, d, w;
      float pdf = 0.0f;
      KUtils::KaloScreenRay own;
      // (A strong distortion leaves the camera no ray in the image's far
      // corners.)
      if (!cam.getScreenRay(sx, sy, 0.0, u1, u2, own)) continue;
      ASSERT_TRUE(got.eyeRay(sx, sy, u1, u2, 0.0f, o, d, w, pdf));
      const bpt::Vec3 p = o + d * (0.5f + 7.5f * uni(rng));
      // Seen from another lens point.
      const float v1 = uni(rng), v2 = uni(rng);
      bpt::Vec3 lens, carried;
      float x = 0, y = 0, density = 0;
      if (!got.lensView(v1, v2, 0.0f, p, lens, x, y, carried, density)) {
        ADD_FAILURE() << "not seen: " << sx << ", " << sy;
        continue;
      }
      KUtils::KaloScreenRay r;
      ASSERT_EQ(cam.getScreenRay(x, y, 0.0, v1, v2, r), 1);
      const bpt::Vec3 from(float(r.origin[0]), float(r.origin[1]), float(r.origin[2]));
      EXPECT_LT(length(from - lens), 1e-6f);
      const bpt::Vec3 dir = normalize(bpt::Vec3(r.dir.x, r.dir.y, r.dir.z));
      EXPECT_LT(length(cross(dir, normalize(p - lens))), 2e-5f) << "at " << x << ", " << y;
      bpt::Vec3 o2, d2, w2;
      float eyePdf = 0.0f;
      ASSERT_TRUE(got.eyeRay(x, y, v1, v2, 0.0f, o2, d2, w2, eyePdf));
      EXPECT_NEAR(density, eyePdf, 1e-4f * eyePdf);
      // Where the thin lens read from the rays would have put it.
      float tx = 0, ty = 0;
      bpt::Camera thin = got;
      thin.rays = nullptr;
      if (thin.projectFrom(lens, p, 0.0f, tx, ty)) farthest = std::max(farthest, double(std::hypot(tx - x, ty - y)));
    }
    EXPECT_GT(farthest, 1.0) << "the distortion bends too little to tell";
  }
}

// The renderer's own image and the path tracer's of one scene through one
// camera (the same engine settings otherwise), and the path tracer's by
// eye and by light paths alone.
struct Renders {
  std::vector<float> core, eye, light;
};

// A scene through the camera `camera` makes for each render (engine 0 the
// renderer's, 1 the eye's walks, 2 the light's): `scene` fills it;
// `passes` of the path tracer, `subdivs` of the core's camera samples per
// pixel side.
Renders renderWith(const std::function<KUtils::KaloCamera3&(int)>& camera,
                   const std::function<void(KUtils::testing::RenderSetup&)>& scene, int w, int h, int passes,
                   int subdivs, bool lightToo) {
  Renders out;
  for (int engine = 0; engine < (lightToo ? 3 : 2); engine++) {
    KUtils::testing::RenderSetup f{engine ? 1 : subdivs};
    scene(f);
    KUtils::KaloCamera3& cam = camera(engine);
    f.core.getSequenceData()->dofOn = 1;
    KaloBPTracer::BPTLightManager tracer;
    if (engine) {
      bpt::BPTSettings& s = tracer.engine().settings;
      s.algorithm = engine == 1 ? bpt::kEyePathsOnly : bpt::kLightPathsOnly;
      s.mergeMode = 0;
      s.iterationCount = passes;
      tracer.frameBufferOn = true;
      f.core.getSequenceData()->ownFrameBuffer = 1;
      f.core.getSequenceData()->lightManager = &tracer;
    }
    f.core.setNumThreads(2);
    EXPECT_EQ(f.session.begin(f.scene, 0), 1);
    KUtils::KaloFrameData data;
    data.width = w;
    data.height = h;
    data.camera = &cam;
    EXPECT_EQ(f.session.frame(f.scene, data), 1);
    f.session.end();
    f.core.getSequenceData()->lightManager = nullptr;
    std::vector<float>& img = engine == 0 ? out.core : engine == 1 ? out.eye : out.light;
    img = KUtils::testing::imageRGBA(f.core);
    EXPECT_EQ(img.size(), std::size_t(w * h * 4));
  }
  return out;
}

// The same through a physical camera that `lens` sets.
Renders renderThrough(const std::function<void(PhysCam&)>& lens,
                      const std::function<void(KUtils::testing::RenderSetup&)>& scene, int w, int h, int passes,
                      int subdivs, bool lightToo) {
  std::vector<std::unique_ptr<PhysCam>> cams;
  return renderWith(
      [&](int) -> KUtils::KaloCamera3& {
        cams.push_back(std::make_unique<PhysCam>(0.036f, 0.6f, 0.15f));
        PhysCam& cam = *cams.back();
        lens(cam);
        cam.setFrame(Vector(0, 0, 0.5f), Vector(0, 1, 0), Vector(0, 0, 1));
        return cam;
      },
      scene, w, h, passes, subdivs, lightToo);
}

struct Moments {
  double total = 0, cx = 0, cy = 0, xx = 0, yy = 0, xy = 0;
};

Moments momentsOf(const std::vector<float>& rgba, int w) {
  Moments m;
  const int h = int(rgba.size() / 4) / w;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const float* p = &rgba[(std::size_t(y) * w + x) * 4];
      const double v = double(p[0]) + p[1] + p[2];
      m.total += v;
      m.cx += v * x;
      m.cy += v * y;
      m.xx += v * x * x;
      m.yy += v * y * y;
      m.xy += v * x * y;
    }
  if (m.total > 0) {
    m.cx /= m.total;
    m.cy /= m.total;
    m.xx = m.xx / m.total - m.cx * m.cx;
    m.yy = m.yy / m.total - m.cy * m.cy;
    m.xy = m.xy / m.total - m.cx * m.cy;
  }
  return m;
}

// The share of light two images put in different places: half the sum of
// |a - b| over 4 x 4 blocks, each image over its own total.
double misplaced(const std::vector<float>& a, const std::vector<float>& b, int w) {
  const int h = int(a.size() / 4) / w;
  const Moments ma = momentsOf(a, w), mb = momentsOf(b, w);
  double d = 0.0;
  for (int by = 0; by < h; by += 4)
    for (int bx = 0; bx < w; bx += 4) {
      double sa = 0, sb = 0;
      for (int y = by; y < std::min(h, by + 4); y++)
        for (int x = bx; x < std::min(w, bx + 4); x++)
          for (int k = 0; k < 3; k++) {
            sa += a[(std::size_t(y) * w + x) * 4 + k];
            sb += b[(std::size_t(y) * w + x) * 4 + k];
          }
      d += std::fabs(sa / ma.total - sb / mb.total);
    }
  return 0.5 * d;
}

// A small light far behind the focus, seen through a bitmap opening
// squeezed by the anisotropy: its bokeh is the opening's shape, as large,
// as bright, as tinted and in the same place as in the renderer's own
// render through the same camera, by the eye's walks and by the light's
// (which meet the camera through lens points of their own).
TEST(BPTCameraRays, ABokehThroughABitmapOpeningIsTheRenderersOwn) {
  constexpr int kW = 48, kH = 32;
  auto img = image(8, triangle);
  KUtils::BitmapAperture bitmap;
  bitmap.build(*img, 8);
  KUtils::KaloAreaLight light;
  const Renders r = renderThrough(
      [&](PhysCam& c) {
        c.base.apertureSampler = &bitmap;
        c.base.anisotropy = 0.35f;
      },
      [&](KUtils::testing::RenderSetup& f) {
        light.center = Vector(0.1f, 4.0f, 0.45f);
        light.uHalf = Vector(0.1f, 0, 0);
        light.vHalf = Vector(0, 0, 0.1f);
        light.normal = Vector(0, -1, 0);
        light.intensity = 60.0f;
        light.addToScene(f.scene);
        f.scene.addLight(&light);
      },
      kW, kH, 256, 24, true);
  const Moments core = momentsOf(r.core, kW);
  ASSERT_GT(core.total, 0.0);
  // The bokeh is wide: a spot of a few pixels would tell nothing.
  ASSERT_GT(std::sqrt(core.xx), 3.0);
  for (const auto* traced : {&r.eye, &r.light}) {
    SCOPED_TRACE(traced == &r.eye ? "eye paths" : "light paths");
    const Moments m = momentsOf(*traced, kW);
    EXPECT_NEAR(m.total / core.total, 1.0, 0.04);
    EXPECT_NEAR(m.cx, core.cx, 0.3);
    EXPECT_NEAR(m.cy, core.cy, 0.3);
    EXPECT_NEAR(std::sqrt(m.xx / core.xx), 1.0, 0.04);
    EXPECT_NEAR(std::sqrt(m.yy / core.yy), 1.0, 0.04);
    EXPECT_NEAR(m.xy / std::sqrt(core.xx * core.yy), core.xy / std::sqrt(core.xx * core.yy), 0.08);
    EXPECT_LT(misplaced(*traced, r.core, kW), 0.06);
    // The tint: red over green over blue as the renderer's.
    double sum[2][3] = {{0, 0, 0}, {0, 0, 0}};
    for (std::size_t i = 0; i < r.core.size(); i += 4)
      for (int k = 0; k < 3; k++) {
        sum[0][k] += r.core[i + std::size_t(k)];
        sum[1][k] += (*traced)[i + std::size_t(k)];
      }
    EXPECT_NEAR(sum[1][1] / sum[1][0], sum[0][1] / sum[0][0], 0.04 * sum[0][1] / sum[0][0]);
    EXPECT_NEAR(sum[1][2] / sum[1][0], sum[0][2] / sum[0][0], 0.04 * sum[0][2] / sum[0][0]);
  }
}

// A lit floor with a ball through a barrel-distorted lens: the path
// tracer's image by the eye's walks and by the light's walks alone is the
// renderer's own, block by block (the light's walks reach the image only
// through the bent rays and the density of their directions).
TEST(BPTCameraRays, ADistortedViewIsTheRenderersOwnByEitherWalk) {
  constexpr int kW = 40, kH = 28;
  KUtils::testing::TestLambertMtl grey, white;
  KUtils::KaloPointLight light;
  const Renders r = renderThrough(
      [](PhysCam& c) {
        c.base.distortionType = 0;
        c.base.distortion = 0.7f;
        c.base.fNumber = 16.0f;
        c.base.focusDistance = 3.0f;
      },
      [&](KUtils::testing::RenderSetup& f) { litFloorWithTwoBalls(f, grey, white, light); }, kW, kH, 128, 8, true);
  ASSERT_GT(momentsOf(r.core, kW).total, 0.0);
  for (const auto* traced : {&r.eye, &r.light}) {
    SCOPED_TRACE(traced == &r.eye ? "eye paths" : "light paths");
    EXPECT_NEAR(momentsOf(*traced, kW).total / momentsOf(r.core, kW).total, 1.0, 0.04);
    EXPECT_LT(misplaced(*traced, r.core, kW), 0.05);
  }
}

// The renderer's orthographic camera, looking down a lit floor with two
// balls at a slant: the path tracer reads its film (the rays all parallel,
// their origins over a plane) and renders the renderer's own picture, in
// the same place block by block and as bright, by the eye's walks and by
// the light's alone (which reach the film along its one direction, with
// the film's area for their measure). Before, the camera was read as a
// thin lens at its position: the picture of a perspective view.
TEST(BPTCameraRays, AnOrthographicViewIsTheRenderersOwnByEitherWalk) {
  constexpr int kW = 40, kH = 28;
  KUtils::testing::TestLambertMtl grey, white;
  KUtils::KaloPointLight light;
  std::vector<std::unique_ptr<KUtils::KaloOrthoCamera>> cams;
  const Renders r = renderWith(
      [&](int) -> KUtils::KaloCamera3& {
        cams.push_back(std::make_unique<KUtils::KaloOrthoCamera>());
        KUtils::KaloOrthoCamera& cam = *cams.back();
        cam.setFrame(Vector(0.2f, -1.0f, 2.5f), Vector(0, 1, -0.8f), Vector(0, 0, 1));
        cam.fieldWidth = 3.2f;
        cam.width = kW;
        cam.height = kH;
        return cam;
      },
      [&](KUtils::testing::RenderSetup& f) {
        grey.color = Color(0.5f, 0.5f, 0.5f);
        white.color = Color(0.9f, 0.9f, 0.9f);
        f.addMesh(KUtils::testing::makeQuad(Vector(-4, -2, 0), Vector(8, 0, 0), Vector(0, 8, 0)), &grey);
        f.addSphere(0.6, 1.5, 0.5, 0.5, &white);
        f.addSphere(-0.7, 0.9, 0.3, 0.3, &white);
        light.position = Vector(0.5f, 0.0f, 3.0f);
        light.intensity = 14.0f;
        f.scene.addLight(&light);
      },
      kW, kH, 128, 8, true);
  // The film as the scene reading finds it.
  {
    KUtils::testing::RenderSetup f;
    KUtils::KaloFrameData data;
    data.width = kW;
    data.height = kH;
    KaloBPTracer::ConvertedScene s = convertScene(f.scene, &data, cams.front().get(), kW, kH);
    const bpt::Camera& c = s.scene.camera;
    EXPECT_TRUE(c.orthographic);
    EXPECT_EQ(c.rays, nullptr);
    EXPECT_NEAR(c.filmWidth, 3.2f, 1e-4f);
    EXPECT_NEAR(length(c.forward - normalize(bpt::Vec3(0, 1, -0.8f))), 0.0f, 1e-5f);
    EXPECT_NEAR(length(c.position - bpt::Vec3(0.2f, -1.0f, 2.5f)), 0.0f, 1e-5f);
  }
  ASSERT_GT(momentsOf(r.core, kW).total, 0.0);
  for (const auto* traced : {&r.eye, &r.light}) {
    SCOPED_TRACE(traced == &r.eye ? "eye paths" : "light paths");
    const double ratio = momentsOf(*traced, kW).total / momentsOf(r.core, kW).total;
    EXPECT_NEAR(ratio, 1.0, 0.03);
    EXPECT_LT(misplaced(*traced, r.core, kW), 0.04);
    std::printf("orthographic view, %s over the renderer's: %.4f, misplaced %.4f\n", traced == &r.eye ? "eye" : "light",
                ratio, misplaced(*traced, r.core, kW));
  }
}

// Optical vignetting: toward the image's corners the camera keeps only
// the lens points inside a circle moved out from the opening (a cat's eye),
// drawing again those outside it. The light's walks reach the image through
// the lens points it keeps, each counting as many times more as the eye's
// rays there are denser on them: the picture of a lit floor with two balls,
// far out of focus, is the renderer's own by either walk. Before, every light
// connection through a lens point the camera would not keep where it landed
// was dropped, and the rest counted once: light paths alone came out dark
// toward the corners.
TEST(BPTCameraRays, AnOpticallyVignettedViewIsTheRenderersOwnByEitherWalk) {
  constexpr int kW = 40, kH = 28;
  // An opening squeezed past the cut's circle is cut even at the image
  // centre: its lens numbers' own points are found where the image keeps
  // them (read at the centre, light paths alone came to 1.026 of the
  // renderer's picture; AVignettedCameraIsReached... tells it sharply).
  for (const float anisotropy : {0.0f, 0.3f}) {
    SCOPED_TRACE(anisotropy);
    KUtils::testing::TestLambertMtl grey, white;
    KUtils::KaloPointLight light;
    const Renders r = renderThrough(
        [&](PhysCam& c) {
          c.base.fNumber = 1.4f;
          c.base.focusDistance = 1.2f;
          c.base.opticalVignetting = anisotropy > 0.0f ? 1.5f : 1.0f;
          c.base.anisotropy = anisotropy;
        },
        [&](KUtils::testing::RenderSetup& f) { litFloorWithTwoBalls(f, grey, white, light); }, kW, kH, 384, 12, true);
    ASSERT_GT(momentsOf(r.core, kW).total, 0.0);
    for (const auto* traced : {&r.eye, &r.light}) {
      SCOPED_TRACE(traced == &r.eye ? "eye paths" : "light paths");
      const double ratio = momentsOf(*traced, kW).total / momentsOf(r.core, kW).total;
      EXPECT_NEAR(ratio, 1.0, 0.03);
      EXPECT_LT(misplaced(*traced, r.core, kW), 0.05);
      std::printf("optically vignetted view (anisotropy %.1f), %s over the renderer's: %.4f, misplaced %.4f\n",
                  anisotropy, traced == &r.eye ? "eye" : "light", ratio, misplaced(*traced, r.core, kW));
    }
  }
}

// Small lamps far behind the focus toward the image's corners, through an
// optically vignetted lens: their bokeh is the cat's eye the camera keeps
// there, as large, as bright and in the same place as in the renderer's own
// render, by the eye's walks and by the light's alone (which reach the
// image only through the lens points the camera keeps at each image point,
// counted by the lens share: without it they give 0.38 of the renderer's
// light).
TEST(BPTCameraRays, CatsEyeBokehOfSmallFarLampsIsTheRenderersOwnByEitherWalk) {
  constexpr int kW = 96, kH = 64;
  KUtils::KaloAreaLight lamps[4];
  const Renders r = renderThrough(
      [](PhysCam& c) {
        c.base.fNumber = 1.0f;
        c.base.focusDistance = 0.4f;
        c.base.opticalVignetting = 1.5f;
      },
      [&](KUtils::testing::RenderSetup& f) {
        const float at[4][2] = {{-2.3f, 1.45f}, {2.2f, 1.3f}, {-1.2f, -0.9f}, {2.4f, -1.4f}};
        for (int i = 0; i < 4; i++) {
          KUtils::KaloAreaLight& l = lamps[i];
          l.center = Vector(at[i][0], 6.0f, 0.5f + at[i][1]);
          l.uHalf = Vector(0.04f, 0, 0);
          l.vHalf = Vector(0, 0, 0.04f);
          l.normal = Vector(0, -1, 0);
          l.intensity = 400.0f;
          l.addToScene(f.scene);
          f.scene.addLight(&l);
        }
      },
      kW, kH, 256, 16, true);
  const Moments core = momentsOf(r.core, kW);
  ASSERT_GT(core.total, 0.0);
  for (const auto* traced : {&r.eye, &r.light}) {
    SCOPED_TRACE(traced == &r.eye ? "eye paths" : "light paths");
    const double ratio = momentsOf(*traced, kW).total / core.total;
    std::printf("cat's-eye bokeh, %s over the renderer's: %.4f, misplaced %.4f\n", traced == &r.eye ? "eye" : "light",
                ratio, misplaced(*traced, r.core, kW));
    // The eye's walks meet a lamp this small with a few per cent of their
    // rays: at four times the passes they lay 0.97 to 1.03 of the
    // renderer's over lamps at the corners and near the centre, with or
    // without the cut, where the light's walks lay within 1.2 %.
    const bool light = traced == &r.light;
    EXPECT_NEAR(ratio, 1.0, light ? 0.03 : 0.08);
    EXPECT_LT(misplaced(*traced, r.core, kW), light ? 0.04 : 0.07);
  }
}

// Optical vignetting's camera seen by the light's walks: every lens point
// it keeps at an image point is found there (the search steps only through
// rays from that lens point), with the eye's own density of the ray, under
// a distortion too, where the thin lens's first guess may fall where the
// lens point is cut off (the search starts again on the way to the image
// centre: before, 9 of the points of the pincushion case and one of the
// cubic one were lost), and through an opening squeezed past the cut's
// circle, which the camera cuts even at the image centre (each lens
// number's own point, as its twin without the cut draws it, is found where
// the image keeps it: read from the centre's redraw, 130 points were lost
// and the share was off by 0.78 to 1.19); and the lens share, the ratio the
// kept lens points count more by, is the camera's own (valid rays over
// kept lens numbers) across the image.
TEST(BPTCameraRays, AVignettedCameraIsReachedThroughTheLensPointsItKeeps) {
  constexpr int kW = 40, kH = 28;
  struct Case {
    float vignetting;
    int distortionType;
    float distortion, anisotropy;
  } cases[] = {{1.0f, -1, 0.0f, 0.0f}, {2.5f, -1, 0.0f, 0.0f}, {2.5f, 0, 0.3f, 0.0f},
               {1.5f, 1, 0.05f, 0.0f}, {2.5f, 0, -0.3f, 0.0f}, {1.5f, -1, 0.0f, 0.3f}};
  for (const Case& c : cases) {
    const float vignetting = c.vignetting;
    SCOPED_TRACE(testing::Message() << vignetting << " distortion " << c.distortionType << " " << c.distortion
                                    << " anisotropy " << c.anisotropy);
    // The camera, and its twin without the cut, whose rays leave from each
    // lens number's own lens point everywhere.
    KUtils::testing::RenderSetup f, twinSetup;
    PhysCam cam(0.036f, 1.4f, 1.2f), twinCam(0.036f, 1.4f, 1.2f);
    for (PhysCam* p : {&cam, &twinCam}) {
      p->base.opticalVignetting = p == &cam ? vignetting : 0.0f;
      p->base.distortionType = c.distortionType;
      p->base.distortion = c.distortion;
      p->base.anisotropy = c.anisotropy;
    }
    KUtils::KaloFrameData data, twinData;
    frameCamera(f, cam, kW, kH, data);
    frameCamera(twinSetup, twinCam, kW, kH, twinData);
    cam.setImage(kW, kH, 1.0f);
    twinCam.setImage(kW, kH, 1.0f);
    KaloBPTracer::ConvertedScene s = convertScene(f.scene, &data, &cam, kW, kH);
    KaloBPTracer::ConvertedScene twinScene = convertScene(twinSetup.scene, &twinData, &twinCam, kW, kH);
    const bpt::Camera& got = s.scene.camera;
    // (A plain lens without the cut is the thin lens: its centre keeps
    // every lens point.)
    const bpt::CameraRays* ownRays = twinScene.scene.camera.rays ? twinScene.scene.camera.rays : got.rays;
    ASSERT_NE(got.rays, nullptr) << "the thin lens does not keep the camera's cat's eye";
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> uni(0.0f, 1.0f);
    int kept = 0;
    for (int k = 0; k < 1500; k++) {
      const float sx = uni(rng) * kW, sy = uni(rng) * kH, u1 = uni(rng), u2 = uni(rng);
      bpt::Vec3 own, o, d, w;
      ASSERT_TRUE(ownRays->ray(kW * 0.5, kH * 0.5, 0.0f, u1, u2, own, d, w));
      if (!got.rays->ray(sx, sy, 0.0f, u1, u2, o, d, w) || length(o - own) > 1e-6f) continue;
      kept++;
      const bpt::Vec3 p = o + d * (0.5f + 5.0f * uni(rng));
      bpt::Vec3 lens, carried;
      float x = 0, y = 0, density = 0;
      if (!got.lensView(u1, u2, 0.0f, p, lens, x, y, carried, density)) {
        ADD_FAILURE() << "not seen: " << sx << ", " << sy;
        continue;
      }
      EXPECT_LT(std::hypot(x - sx, y - sy), 1e-2f) << sx << ", " << sy;
      bpt::Vec3 o2, d2, w2;
      float eyePdf = 0.0f;
      ASSERT_TRUE(got.eyeRay(x, y, u1, u2, 0.0f, o2, d2, w2, eyePdf));
      EXPECT_NEAR(density, eyePdf, 1e-3f * eyePdf);
    }
    // Enough of the image keeps some lens points and cuts others.
    EXPECT_GT(kept, 300);
    EXPECT_LT(kept, 1400);
    double largest = 0.0;
    for (float fy : {0.1f, 0.5f, 0.9f})
      for (float fx : {0.1f, 0.3f, 0.5f, 0.7f, 0.9f}) {
        int keeps = 0, valid = 0;
        for (int j = 0; j < 64; j++)
          for (int i = 0; i < 64; i++) {
            const float u1 = (i + 0.5f) / 64, u2 = (j + 0.5f) / 64;
            bpt::Vec3 own, o, d, w;
            ownRays->ray(kW * 0.5, kH * 0.5, 0.0f, u1, u2, own, d, w);
            if (!got.rays->ray(fx * kW, fy * kH, 0.0f, u1, u2, o, d, w)) continue;
            if (w.x + w.y + w.z > 0.0f) valid++;
            if (length(o - own) < 1e-6f) keeps++;
          }
        if (keeps < 500) continue;
        const double share = double(valid) / keeps;
        largest = std::max(largest, share);
        EXPECT_NEAR(got.lensShare(fx * kW, fy * kH) / share, 1.0, 0.03) << "at " << fx << ", " << fy;
      }
    EXPECT_GT(largest, 1.5);
  }
}

}  // namespace
