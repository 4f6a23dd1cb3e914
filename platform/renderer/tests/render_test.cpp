// kalo-test: threads
// Scenes rendered through test materials on the core's bases: analytic
// radiance, white furnaces, flags of spawned rays, thread-count invariance,
// material lifecycle and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "kalo/core.h"
#include "kalo/flags.h"
#include "kalo/geometry.h"
#include "kalo/imagefilters.h"
#include "kalo/lights.h"
#include "kalo/render.h"
#include "kalo/scene.h"
#include "krender/log.h"
#include "krender/session.h"
#include "kutils/blockpool.h"
#include "kutils/exception.h"
#include "kutils/klregiondata.h"
#include "render_setup.h"
#include "scene_builder.h"
#include "test_materials.h"

namespace KUtils {
using namespace testing;

namespace {

constexpr float kPi = 3.14159265f;

// Every frame of these tests must render.
struct Fixture : RenderSetup {
  Fixture() : RenderSetup(2) {}
  std::vector<float> render(int w, int h) {
    std::vector<float> img = RenderSetup::render(w, h);
    EXPECT_FALSE(img.empty());
    return img;
  }
};

struct Stats {
  double mean = 0, sd = 0;
  int n = 0;
};

// Mean and spread of the pixels that are fully covered by a surface.
Stats coveredPixels(const std::vector<float>& rgba) {
  Stats s;
  double sum = 0, sq = 0;
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    if (rgba[i + 3] < 0.999f) continue;
    double v = (double(rgba[i]) + rgba[i + 1] + rgba[i + 2]) / 3.0;
    sum += v;
    sq += v * v;
    s.n++;
  }
  if (s.n) {
    s.mean = sum / s.n;
    s.sd = std::sqrt(std::max(0.0, sq / s.n - s.mean * s.mean));
  }
  return s;
}

}  // namespace

TEST(Render, DiffuseSphereUnderPointLightMatchesAnalyticRadiance) {
  Fixture f;
  TestLambertMtl lambert;
  lambert.color = Color(0.8f, 0.6f, 0.4f);
  f.addSphere(0, 0, 0, 1.0, &lambert);
  KaloPointLight light;
  light.position = Vector(2, 1, 3);
  light.intensity = 10.0f;
  f.scene.addLight(&light);
  f.core.getSettings().giOn = 0;
  const int W = 61;
  f.scene.camera.setup(Vector(0, 0, 4), Vector(0, 0, -1), Vector(0, 1, 0), 5.0f * kPi / 180.0f, W, W);
  auto img = f.render(W, W);
  // The centre pixel sees (0, 0, 1): normal (0, 0, 1), the light at
  // distance 3 under cos = 2/3.
  Color c = pixelAt(img, W, W / 2, W / 2);
  for (int k = 0; k < 3; k++) {
    float expected = lambert.color[k] / kPi * 10.0f * (2.0f / 3.0f) / 9.0f;
    EXPECT_NEAR(c[k], expected, 0.01f * expected) << "channel " << k;
  }
  // The pools are empty after the frame, and every context went back.
  EXPECT_EQ(lambert.inUseAtFrameEnd, 0);
  EXPECT_EQ(f.core.contextsInUse(), 0);
  EXPECT_GT(f.core.getStats().shadowRays, 0u);
}

TEST(Render, ShadowsDarkenAndTransparentOccludersLetLightThrough) {
  struct Row {
    const char* what;
    bool occluder;
    float transparency;
    float expectedShare;
  };
  const Row rows[] = {{"no occluder", false, 0.0f, 1.0f}, {"opaque", true, 0.0f, 0.0f}, {"half", true, 0.5f, 0.5f}};
  float lit = 0.0f;
  for (const Row& r : rows) {
    Fixture f;
    TestLambertMtl ground, blocker;
    ground.color = Color(0.5f);
    blocker.color = Color(0.5f);
    blocker.transparency = Color(r.transparency);
    f.addMesh(makeQuad(Vector(-5, -5, 0), Vector(10, 0, 0), Vector(0, 10, 0)), &ground);
    if (r.occluder) f.addMesh(makeQuad(Vector(-1, -1, 2), Vector(2, 0, 0), Vector(0, 2, 0)), &blocker);
    KaloPointLight light;
    light.position = Vector(0, 0, 4);
    light.intensity = 10.0f;
    f.scene.addLight(&light);
    f.core.getSettings().giOn = 0;
    // Looking at the ground from below the occluder's plane, at an angle
    // that misses the occluder.
    f.scene.camera.setup(Vector(0, -3, 1), Vector(0, 3, -1), Vector(0, 0, 1), 2.0f * kPi / 180.0f, 9, 9);
    auto img = f.render(9, 9);
    float v = pixelAt(img, 9, 4, 4).r;
    if (!r.occluder) lit = v;
    EXPECT_NEAR(v, r.expectedShare * lit, 0.02f * lit + 1e-6f) << r.what;
  }
  EXPECT_GT(lit, 0.0f);
}

// An occluder whose shadeable declares itself opaque for shadows ends
// shadow rays unshaded; the image is the one its shading gives (zero
// transparency), with a half-transparent sheet before it on some rays and
// behind it on others.
TEST(Render, OccludersKnownOpaqueStopShadowRaysUnshadedWithTheSameImage) {
  struct Counting : Shadeable {
    Shadeable* inner = nullptr;
    int opaque = 0;
    std::atomic<int> shadowShades{0};
    void shade(KaloInterface& ctx) override {
      if (ctx.rayFlags & rayflags::kShadow) shadowShades++;
      inner->shade(ctx);
    }
    int isOpaqueForShadows() override { return opaque; }
  };
  std::vector<float> images[2];
  KaloRenderStats stats[2];
  for (int declared = 0; declared < 2; declared++) {
    Fixture f;
    TestLambertMtl ground, blocker, sheet;
    ground.color = Color(0.5f);
    blocker.color = Color(0.5f);
    sheet.color = Color(0.5f);
    sheet.transparency = Color(0.5f);
    Counting blockerShade;
    blockerShade.inner = f.shadeable(&blocker);
    blockerShade.opaque = declared;
    f.addMesh(makeQuad(Vector(-5, -5, 0), Vector(10, 0, 0), Vector(0, 10, 0)), &ground);
    f.addMesh(makeQuad(Vector(-3, -3, 1), Vector(3, 0, 0), Vector(0, 6, 0)), &sheet);
    f.addMesh(makeQuad(Vector(-3, -3, 3), Vector(3, 0, 0), Vector(0, 6, 0)), &sheet);
    KaloMeshDesc box = makeQuad(Vector(-1.5f, -1.5f, 2), Vector(3, 0, 0), Vector(0, 3, 0));
    box.shadeable = &blockerShade;
    f.scene.addMesh(box);
    KaloPointLight light;
    light.position = Vector(0, 0, 6);
    light.intensity = 40.0f;
    f.scene.addLight(&light);
    f.core.getSettings().giOn = 0;
    f.core.setNumThreads(4);
    f.scene.camera.setup(Vector(0, -9, 0.5f), Vector(0, 9, -0.5f), Vector(0, 0, 1), 40.0f * kPi / 180.0f, 24, 24);
    images[declared] = f.render(24, 24);
    stats[declared] = f.core.getStats();
    if (declared)
      EXPECT_EQ(blockerShade.shadowShades.load(), 0);
    else
      EXPECT_GT(blockerShade.shadowShades.load(), 0);
  }
  ASSERT_EQ(images[0].size(), images[1].size());
  EXPECT_EQ(0, std::memcmp(images[0].data(), images[1].data(), images[0].size() * sizeof(float)));
  EXPECT_EQ(stats[0].rays, stats[1].rays);
  EXPECT_EQ(stats[0].shadowRays, stats[1].shadowRays);
  // Some ground pixels are in the blocker's shadow, some lit.
  int dark = 0, lit = 0;
  for (std::size_t i = 0; i < images[1].size(); i += 4) {
    if (images[1][i + 3] < 0.999f) continue;
    (images[1][i] == 0.0f ? dark : lit)++;
  }
  EXPECT_GT(dark, 0);
  EXPECT_GT(lit, 0);
}

TEST(Render, WhiteFurnaces) {
  struct Row {
    const char* what;
    float albedo;
    bool domeLight;
    bool background;
    int gi;
    int giDepth;
  };
  const Row rows[] = {
      {"dome light, GI off", 1.0f, true, false, 0, 1},
      {"dome light, GI off", 0.5f, true, false, 0, 1},
      {"background, brute-force GI depth 1", 1.0f, false, true, 1, 1},
      {"background, brute-force GI depth 1", 0.5f, false, true, 1, 1},
      {"dome light, GI on", 1.0f, true, false, 1, 2},
      {"dome light, GI on", 0.5f, true, false, 1, 2},
  };
  for (const Row& r : rows) {
    Fixture f;
    TestLambertMtl lambert;
    lambert.color = Color(r.albedo);
    f.addSphere(0, 0, 0, 1.0, &lambert);
    KaloDomeLight dome;
    dome.intensity = 1.0f;
    if (r.domeLight) f.scene.addLight(&dome, &dome);
    if (r.background) f.scene.setBackground(Color(1.0f));
    f.core.getSettings().giOn = r.gi;
    f.core.getSettings().giDepth = r.giDepth;
    f.core.getSettings().giRays = 16;
    f.core.getSettings().lightSubdivs = 6;
    f.scene.camera.setup(Vector(0, 0, 4), Vector(0, 0, -1), Vector(0, 1, 0), 30.0f * kPi / 180.0f, 24, 24);
    Stats s = coveredPixels(f.render(24, 24));
    ASSERT_GT(s.n, 50) << r.what;
    // Pixels are independent estimates: their mean is a * L within 3
    // standard errors (plus rounding for the noise-free rows).
    double tol = 3.0 * s.sd / std::sqrt(double(s.n)) + 1e-4;
    EXPECT_NEAR(s.mean, r.albedo, tol) << r.what << " sd " << s.sd;
    if (r.albedo == 1.0f) {
      EXPECT_LE(s.mean, 1.0 + tol) << r.what;
    }
  }
}

TEST(Render, SpawnedRaysCarryTheFlagsAndDepthsOfTheirKind) {
  Fixture f;
  TestSpecularMtl mirror, glass;
  glass.refract = 1;
  TestLambertMtl ground, ball;
  for (RecordingMtl* m : {static_cast<RecordingMtl*>(&mirror), static_cast<RecordingMtl*>(&glass),
                          static_cast<RecordingMtl*>(&ground), static_cast<RecordingMtl*>(&ball)})
    m->recordContexts = true;
  f.addSphere(-1.2, 0, 1, 1.0, &mirror);
  f.addSphere(1.2, 0, 1, 1.0, &glass);
  f.addSphere(0, 3, 2, 2.0, &ball);
  f.addMesh(makeQuad(Vector(-10, -10, 0), Vector(20, 0, 0), Vector(0, 20, 0)), &ground);
  KaloPointLight light;
  light.position = Vector(0, -2, 6);
  light.intensity = 20.0f;
  f.scene.addLight(&light);
  f.core.getSettings().giOn = 1;
  f.core.getSettings().giDepth = 3;
  f.core.getSettings().giRays = 4;
  f.scene.camera.setup(Vector(0, -6, 3), Vector(0, 6, -2), Vector(0, 0, 1), 50.0f * kPi / 180.0f, 16, 12);
  f.render(16, 12);

  auto has = [](const std::vector<SeenContext>& v, auto pred) { return std::any_of(v.begin(), v.end(), pred); };
  auto m = mirror.seen(), g = glass.seen(), l = ground.seen(), b = ball.seen();
  // Camera rays.
  EXPECT_TRUE(has(l, [](const SeenContext& s) { return s.rayFlags == rayflags::kCamera && s.rayDepth == 0; }));
  // Reflection and refraction rays: one level deeper, diffuse depth kept.
  EXPECT_TRUE(has(l, [](const SeenContext& s) {
    return (s.rayFlags & 0xFFFF) == 0x8002 && s.rayDepth == 1 && s.diffuseDepth == 0;
  }));
  EXPECT_TRUE(has(l, [](const SeenContext& s) {
    return (s.rayFlags & 0xFFFF) == 0x8004 && s.rayDepth >= 1 && s.diffuseDepth == 0;
  }));
  // Shadow rays: flag 8 and the host's shadow mode.
  EXPECT_TRUE(has(m, [](const SeenContext& s) { return s.rayFlags == rayflags::kShadow && s.mode == 1; }));
  // GI rays: 0x10 raises the diffuse depth by one per bounce.
  EXPECT_TRUE(has(m, [](const SeenContext& s) { return (s.rayFlags & rayflags::kGI) && s.diffuseDepth == 1; }));
  for (int depth = 1; depth <= 3; depth++)
    EXPECT_TRUE(has(l, [&](const SeenContext& s) { return (s.rayFlags & rayflags::kGI) && s.diffuseDepth == depth; }) ||
                has(b, [&](const SeenContext& s) { return (s.rayFlags & rayflags::kGI) && s.diffuseDepth == depth; }))
        << "GI depth " << depth;
  // A reflection spawned from a GI hit keeps the diffuse depth of the GI ray.
  EXPECT_TRUE(has(l, [](const SeenContext& s) { return (s.rayFlags & 0xFFFF) == 0x8002 && s.diffuseDepth == 1; }));
  for (const auto* v : {&m, &g, &l, &b})
    for (const SeenContext& s : *v) {
      // Never deeper than the settings' GI depth; a GI ray is at least one bounce deep.
      EXPECT_LE(s.diffuseDepth, 3);
      if (s.rayFlags & rayflags::kGI) {
        EXPECT_GE(s.diffuseDepth, 1);
      }
      if (s.rayFlags & rayflags::kShadow) {
        EXPECT_EQ(s.mode, 1u);
      }
    }
  EXPECT_EQ(f.core.contextsInUse(), 0);
}

TEST(Render, OneAndSixteenThreadsGiveTheSameImage) {
  auto renderWith = [](int threads) {
    Fixture f;
    f.core.setNumThreads(threads);
    f.core.bucketSize = 8;
    BallOnGround scene(f);
    KaloDomeLight dome;
    dome.intensity = 0.3f;
    dome.subdivs = 2;
    f.scene.addLight(&dome, &dome);
    f.core.getSettings().giOn = 1;
    f.core.getSettings().giRays = 4;
    f.scene.camera.setup(Vector(0, -6, 3), Vector(0, 6, -2), Vector(0, 0, 1), 50.0f * kPi / 180.0f, 40, 30);
    auto img = f.render(40, 30);
    EXPECT_EQ(f.core.contextsInUse(), 0);
    EXPECT_EQ(scene.ground.inUseAtFrameEnd, 0);
    EXPECT_EQ(scene.ball.inUseAtFrameEnd, 0);
    return img;
  };
  auto one = renderWith(1);
  auto again = renderWith(1);
  auto sixteen = renderWith(16);
  ASSERT_EQ(one.size(), sixteen.size());
  EXPECT_EQ(std::memcmp(one.data(), again.data(), one.size() * sizeof(float)), 0);
  EXPECT_EQ(std::memcmp(one.data(), sixteen.data(), one.size() * sizeof(float)), 0);
}

namespace {

// A user primitive far from every ray of the scene it is put in: it is
// never met, and it does not answer by the ray alone (the ray server's
// primitives read the context that traces them).
struct FarAway : GenericPrimitive {
  std::atomic<int> tests{0};
  int intersectRay(RayRecord&) override {
    tests++;
    return 0;
  }
  Vector geometricNormal(const RayRecord&) override { return Vector(0, 0, 1); }
  void getBounds(KaloBBox& b) override {
    for (int i = 0; i < 3; i++) {
      b.lo[i] = 900.0;
      b.hi[i] = 901.0;
    }
  }
};

}  // namespace

TEST(Render, CameraRaysTracedTogetherGiveTheImageOfRaysTracedAlone) {
  // A pixel's camera rays traced in packets (four and nine samples a pixel:
  // a packet of four lanes and a partly filled one of sixteen) against the
  // same scene traced ray by ray (a primitive that reads its tracing
  // context keeps the pixels' rays apart): the ball, the ground, an area
  // light the camera sees and GI rays from every hit, to the bit; each
  // camera sample's path serial is the one it has ray by ray.
  for (int subdivs : {2, 3}) {
    struct Rendered {
      std::vector<float> image;
      std::vector<std::array<std::uint64_t, 4>> serials;
    };
    auto renderWith = [subdivs](bool alone) {
      Fixture f;
      f.core.getSettings().pixelSubdivs = subdivs;
      BallOnGround scene(f);
      KaloAreaLight panel;
      panel.center = Vector(-2.5f, 2.0f, 1.8f);
      panel.normal = Vector(0, -1, 0);
      panel.uHalf = Vector(0.8f, 0, 0);
      panel.vHalf = Vector(0, 0, 0.6f);
      panel.intensity = 4.0f;
      panel.subdivs = 2;
      f.scene.addLight(&panel);
      panel.addToScene(f.scene);
      FarAway far;
      TestLambertMtl farMtl;
      KaloObjectDesc d;
      d.shadeable = f.shadeable(&farMtl);
      if (alone) {
        EXPECT_GE(f.scene.addPrimitive(&far, d), 0);
      }
      f.core.getSettings().giOn = 1;
      f.core.getSettings().giRays = 2;
      f.scene.camera.setup(Vector(0, -6, 3), Vector(0, 6, -2), Vector(0, 0, 1), 50.0f * kPi / 180.0f, 24, 18);
      Rendered r;
      std::mutex m;
      auto record = [&](KaloContext& ctx) {
        if (ctx.rayFlags != rayflags::kCamera) return;
        std::lock_guard<std::mutex> lock(m);
        r.serials.push_back(
            {std::uint64_t(ctx.pixelX), std::uint64_t(ctx.pixelY), std::uint64_t(ctx.cameraSample), ctx.pathSerial});
      };
      scene.ball.onGetBSDF = record;
      scene.ground.onGetBSDF = record;
      f.core.setNumThreads(1);
      r.image = f.render(24, 18);
      EXPECT_EQ(far.tests.load(), 0);
      EXPECT_EQ(f.core.contextsInUse(), 0);
      return r;
    };
    const Rendered packed = renderWith(false), alone = renderWith(true);
    ASSERT_EQ(packed.image.size(), alone.image.size());
    ASSERT_FALSE(packed.image.empty());
    EXPECT_EQ(std::memcmp(packed.image.data(), alone.image.data(), packed.image.size() * sizeof(float)), 0)
        << subdivs << " x " << subdivs << " samples a pixel";
    // (Some pixels see the panel, which shines brighter than any surface.)
    EXPECT_GT(*std::max_element(packed.image.begin(), packed.image.end()), 3.0f);
    EXPECT_GT(packed.serials.size(), 24u * 18u);
    EXPECT_TRUE(packed.serials == alone.serials) << subdivs << " x " << subdivs << " samples a pixel";
  }
}

}  // namespace KUtils

#include "kalo/channels/datachannel.h"
#include "kalo/channelsink.h"
#include "kalo/helpers.h"
#include "kalo/units.h"
#include "kutils/klregiondata.h"

namespace KUtils {

namespace {

// A Lambert lobe traced by the core's default sampling loop: uniform
// hemisphere directions, each weighted by 2 cos (colour / pi * cos over the
// density 1 / (2 pi)); its reflection channels are the core's.
class UniformLambertBRDF : public BRDFSampler, public BSDFSampler {
 public:
  Color color{0.6f, 0.6f, 0.6f};
  int samples = 16;
  static inline std::atomic<int> hits{0};
  Color getDiffuseColor(Color& lm) override {
    lm.makeZero();
    return Color(0.0f);
  }
  Color getLightMult(Color& lm) override { return getDiffuseColor(lm); }
  Color eval(const KaloContext&, const Vector&, Color& l, Color& s, float, int) override {
    l.makeZero();
    s.makeZero();
    return Color(0.0f);
  }
  int getNumSamples(const KaloContext& rc, int) override { return rc.rayDepth == 0 ? samples : 0; }
  Color getTransparency(const KaloContext&) override { return Color(0.0f); }
  KaloContext* getNewContext(const KaloContext& rc, int& id, int) override {
    hits++;
    id = 77;
    return const_cast<KaloContext&>(rc).newSpawnContext(raykind::kSpawned, color,
                                                        rayflags::kSampled | rayflags::kReflect, rc.normal);
  }
  float setupContext(const KaloContext& rc, KaloContext& nc, float uc, int) override {
    Vector n = rc.getFacingNormal();
    Vector u =
        std::fabs(n.z) < 0.9f ? safeNormalize(cross(n, Vector(0, 0, 1))) : safeNormalize(cross(n, Vector(1, 0, 0)));
    Vector v = cross(n, u);
    float phi = kTwoPi * getDMCParam(nc, 1);
    float cosT = uc, sinT = std::sqrt(std::fmax(0.0f, 1.0f - uc * uc));
    Vector dir = u * (sinT * std::cos(phi)) + v * (sinT * std::sin(phi)) + n * cosT;
    setReflectDerivs(rc, nc, dir, 0, 1e18);
    nc.sampleWeight = 1.0f;  // uniform hemisphere
    nc.rayWeight = color;
    return 2.0f * cosT;
  }
  RenderChannelsInfo* getRenderChannels() override { return getReflectRefractChannels(); }
  BRDFSampler* getBRDF(BSDFSide) override { return this; }
};

class UniformLambertMtl : public PooledRecordingMtl<UniformLambertBRDF> {
 public:
  Color color{0.6f, 0.6f, 0.6f};
  BSDFSampler* getBSDF(KaloContext& ctx, int) override {
    UniformLambertBRDF* b = take(ctx);
    if (b) b->color = color;
    return b;
  }
  void releaseBSDF(KaloContext& ctx, BSDFSampler* bsdf) override { giveBack(ctx, bsdf); }
};

}  // namespace

TEST(Render, TheDefaultSamplingLoopInAWhiteFurnaceWritesItsChannels) {
  for (float a : {1.0f, 0.4f}) {
    Fixture f;
    UniformLambertMtl m;
    m.color = Color(a);
    f.addSphere(0, 0, 0, 1.0, &m);
    f.scene.setBackground(Color(1.0f));
    f.addChannel(channel::kReflection);
    f.addChannel(channel::kReflectionFilter);
    f.scene.camera.setup(Vector(0, 0, 4), Vector(0, 0, -1), Vector(0, 1, 0), 30.0f * kPi / 180.0f, 24, 24);
    auto img = f.render(24, 24);
    Stats s = coveredPixels(img);
    ASSERT_GT(s.n, 50);
    // The loop's estimate of the integral: a, within its noise.
    EXPECT_NEAR(s.mean, a, 3.0 * s.sd / std::sqrt(double(s.n)) + 1e-4) << a;
    auto refl = f.channel(channel::kReflection), filt = f.channel(channel::kReflectionFilter);
    for (std::size_t i = 0; i + 3 < img.size(); i += 4) {
      if (img[i + 3] < 0.999f) continue;
      // Reflection is the traced result; the filter is the ray weight.
      EXPECT_NEAR(refl[i], img[i], 1e-5f);
      EXPECT_NEAR(filt[i], a, 1e-5f);
    }
  }
}

namespace {

// A sheet the ray passes straight through, tinted, by the default loop; it
// answers `samples` to the loop and marks its ray sampled or not.
class PassThroughBRDF : public BRDFSampler, public BSDFSampler {
 public:
  Color color{1.0f, 0.5f, 0.25f};
  int samples = 0;
  bool sampled = false;
  Color getDiffuseColor(Color& lm) override {
    lm.makeZero();
    return Color(0.0f);
  }
  Color getLightMult(Color& lm) override { return getDiffuseColor(lm); }
  Color eval(const KaloContext&, const Vector&, Color& l, Color& s, float, int) override {
    l.makeZero();
    s.makeZero();
    return Color(0.0f);
  }
  int getNumSamples(const KaloContext&, int) override { return samples; }
  Color getTransparency(const KaloContext&) override { return Color(0.0f); }
  KaloContext* getNewContext(const KaloContext& rc, int&, int) override {
    return const_cast<KaloContext&>(rc).newSpawnContext(raykind::kSpawned, color, rayflags::kRefract, rc.rayDir);
  }
  float setupContext(const KaloContext& rc, KaloContext& nc, float, int) override {
    setReflectDerivs(rc, nc, rc.rayDir, 0, 1e18);
    if (sampled) nc.rayFlags |= rayflags::kSampled;
    nc.rayWeight = color;
    return 1.0f;
  }
  BRDFSampler* getBRDF(BSDFSide) override { return this; }
};

class PassThroughMtl : public PooledRecordingMtl<PassThroughBRDF> {
 public:
  int samples = 0;
  bool sampled = false;
  BSDFSampler* getBSDF(KaloContext& ctx, int) override {
    PassThroughBRDF* b = take(ctx);
    if (b) {
      b->samples = samples;
      b->sampled = sampled;
    }
    return b;
  }
  void releaseBSDF(KaloContext& ctx, BSDFSampler* bsdf) override { giveBack(ctx, bsdf); }
};

}  // namespace

// A BRDF that answers no samples has no lobe for the loop to estimate: its
// one sharp ray is traced all the same (once), a ray it samples is not.
TEST(Render, TheDefaultLoopTracesTheSharpRayOfABRDFThatAnswersNoSamples) {
  struct Case {
    const char* name;
    int samples;
    bool sampled;
    float seen;  // the share of the background seen through the sheet
  };
  const Case cases[] = {{"no samples, a sharp ray", 0, false, 1.0f},
                        {"no samples, a sampled ray", 0, true, 0.0f},
                        {"one sample, a sharp ray", 1, false, 1.0f},
                        {"four samples, a sampled ray", 4, true, 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    PassThroughMtl m;
    m.samples = c.samples;
    m.sampled = c.sampled;
    f.addMesh(makeQuad(Vector(-2, -2, 0), Vector(4, 0, 0), Vector(0, 4, 0)), &m);
    f.scene.setBackground(Color(0.8f, 0.6f, 0.4f));
    f.core.getSettings().giOn = 0;
    f.scene.camera.setup(Vector(0, 0, 5), Vector(0, 0, -1), Vector(0, 1, 0), 20.0f * kPi / 180.0f, 8, 8);
    auto img = f.render(8, 8);
    for (std::size_t i = 0; i + 3 < img.size(); i += 4) {
      EXPECT_NEAR(img[i], 0.8f * 1.0f * c.seen, 1e-5f);
      EXPECT_NEAR(img[i + 1], 0.6f * 0.5f * c.seen, 1e-5f);
      EXPECT_NEAR(img[i + 2], 0.4f * 0.25f * c.seen, 1e-5f);
    }
  }
}

// The light loop's result and the self-illumination each reach their
// channel, and make up the picture; the BSDF is asked for its
// self-illumination once per shaded hit, and told of each light's end once
// per light (its own overrides, not the defaults the core skips).
TEST(Render, DirectLightAndSelfIlluminationReachTheirChannels) {
  Fixture f;
  TestEmitMtl m;
  m.albedo = Color(0.5f, 0.4f, 0.3f);
  m.emission = Color(0.25f, 0.0f, 0.5f);
  f.addMesh(makeQuad(Vector(-2, -2, 0), Vector(4, 0, 0), Vector(0, 4, 0)), &m);
  KaloPointLight light;
  light.position = Vector(1, 0.5f, 3);
  light.intensity = 10.0f;
  f.scene.addLight(&light);
  KaloPointLight second;
  second.position = Vector(-1, -0.5f, 2);
  second.intensity = 4.0f;
  f.scene.addLight(&second);
  f.core.getSettings().giOn = 0;
  f.addChannel(channel::kDirect);
  f.addChannel(channel::kSelfIllum);
  f.scene.camera.setup(Vector(0, 0, 5), Vector(0, 0, -1), Vector(0, 1, 0), 20.0f * kPi / 180.0f, 12, 12);
  auto img = f.render(12, 12);
  auto direct = f.channel(channel::kDirect), self = f.channel(channel::kSelfIllum);
  ASSERT_EQ(direct.size(), img.size());
  ASSERT_EQ(self.size(), img.size());
  int covered = 0;
  for (std::size_t i = 0; i + 3 < img.size(); i += 4) {
    if (img[i + 3] < 0.999f) continue;
    covered++;
    EXPECT_GT(direct[i], 0.01f);
    for (int k = 0; k < 3; k++) {
      EXPECT_NEAR(self[i + k], m.emission[k], 1e-6f);
      EXPECT_NEAR(direct[i + k] + self[i + k], img[i + k], 1e-5f);
    }
  }
  EXPECT_EQ(covered, 144);
  EXPECT_EQ(m.selfIllumQueries.load(), m.getBSDFCalls());
  EXPECT_EQ(m.lightFinishedCalls.load(), 2 * m.getBSDFCalls());
}

namespace {

// A ball on the ground seen from above (every pixel shades) in a 16 x 12
// image of 4-pixel buckets. On more than one thread the first pixel of the
// top-left bucket is held until another thread has shaded a pixel of that
// bucket (at most 10 s), as a thread that is descheduled or on a costly
// pixel would hold it; the region-done chain records which slot reported
// which bucket.
struct HeldBucket : KaloRegionDoneCallback {
  RenderSetup f{2};
  BallOnGround scene{f};
  // The thread whose bucket holds the top-left pixels, and the first other
  // thread seen shading one of them.
  std::atomic<int> holder{-1}, helper{-1};
  std::atomic<bool> waited{false};
  bool helperThrows = false;
  // How long the owner waits for a helper.
  std::chrono::milliseconds wait{60000};
  // The row of the bucket where the owner waits (at its first pixel there);
  // -1: at its first shading.
  int holdRow = -1;
  // The pixels of the held bucket the other thread shaded, in order.
  std::mutex helperLock;
  std::vector<std::pair<int, int>> helperPixels;
  std::vector<std::pair<RegionRect, int>> done;

  explicit HeldBucket(int threads) {
    f.core.setNumThreads(threads);
    f.core.bucketSize = 4;
    f.scene.camera.setup(Vector(0, -4, 6), Vector(0, 4, -5.5f), Vector(0, 0, 1), 50.0f * kPi / 180.0f, 16, 12);
    f.core.getSequenceData()->regionDone.push_back(this);
    if (threads > 1) scene.ground.onGetBSDF = scene.ball.onGetBSDF = [this](KaloContext& c) { hold(c); };
  }
  void regionStart(const RegionRect& r, int slot) override {
    if (r.x0 == 0 && r.y0 == 0) holder.store(slot);
  }
  void regionDone(KLRegionData& region, int slot) override {
    RegionRect r;
    region.getRegion(&r);
    done.emplace_back(r, slot);
  }
  int slotOfTopLeft() const {
    for (const auto& [r, slot] : done)
      if (r.x0 == 0 && r.y0 == 0) return slot;
    return -1;
  }
  // The bucket's owner waits once, at its first shading, until another
  // thread has shaded one of its pixels. In whatever order the threads are
  // scheduled some pixel of the bucket is the other's: the owner takes one
  // pixel and waits, and the other takes from the back.
  void hold(KaloContext& ctx) {
    if (ctx.pixelX >= 4 || ctx.pixelY >= 4) return;
    const int t = ctx.getThreadIndex(), h = holder.load();
    if (h < 0) return;
    if (t != h) {
      int none = -1;
      helper.compare_exchange_strong(none, t);
      {
        std::lock_guard<std::mutex> g(helperLock);
        const std::pair<int, int> px{ctx.pixelX, ctx.pixelY};
        if (helperPixels.empty() || helperPixels.back() != px) helperPixels.push_back(px);
      }
      if (helperThrows) throw ExceptionMsg("a helper's pixel fails");
      return;
    }
    if (holdRow >= 0 && ctx.pixelY != holdRow) return;
    if (waited.exchange(true)) return;
    const auto until = std::chrono::steady_clock::now() + wait;
    while (helper.load() < 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

}  // namespace

TEST(Render, ThreadsWithoutABucketRenderPixelsOfTheOthersInTheirSlotAndImage) {
  HeldBucket alone(1);
  const std::vector<float> one = alone.f.render(16, 12);
  HeldBucket held(2);
  const std::vector<float> two = held.f.render(16, 12);
  ASSERT_FALSE(one.empty());
  ASSERT_EQ(one.size(), two.size());
  // The other thread finished its buckets and shaded the held one's pixels
  // while its owner waited.
  ASSERT_GE(held.holder.load(), 0);
  EXPECT_GE(held.helper.load(), 0);
  EXPECT_NE(held.helper.load(), held.holder.load());
  EXPECT_EQ(std::memcmp(one.data(), two.data(), one.size() * sizeof(float)), 0);
  // Every bucket reported once, the held one by the thread that rendered
  // it, with every context and pooled object back.
  EXPECT_EQ(held.done.size(), 12u);
  EXPECT_EQ(held.slotOfTopLeft(), held.holder.load());
  EXPECT_EQ(held.f.core.getStats().buckets, 12);
  EXPECT_EQ(held.f.core.getStats().cameraSamples, alone.f.core.getStats().cameraSamples);
  EXPECT_EQ(held.f.core.getStats().rays, alone.f.core.getStats().rays);
  EXPECT_EQ(held.f.core.contextsInUse(), 0);
  EXPECT_EQ(held.scene.ground.inUseAtFrameEnd, 0);
  EXPECT_EQ(held.scene.ball.inUseAtFrameEnd, 0);
}

// The owner takes its bucket's pixels a row at a time, but never more than
// half of what is left: held at the first pixel of its bucket's last row,
// it has left the rest of that row to the other thread, which shades it once
// its own buckets are done (the owner reaches that row long before: the
// other renders a whole bucket meanwhile).
TEST(Render, ABucketsOwnerLeavesHalfOfItsLastRowToThreadsWithoutABucket) {
  HeldBucket alone(1);
  const std::vector<float> one = alone.f.render(16, 12);
  // On a busy machine the owner may be kept off its processor until the
  // other thread has taken the whole row: such a try shows nothing, and
  // another is made.
  std::unique_ptr<HeldBucket> tried;
  std::vector<float> two;
  for (int attempt = 0; attempt < 10 && !(tried && tried->waited.load()); attempt++) {
    tried = std::make_unique<HeldBucket>(2);
    tried->holdRow = 3;
    tried->wait = std::chrono::milliseconds(5000);
    two = tried->f.render(16, 12);
  }
  HeldBucket& held = *tried;
  ASSERT_EQ(one.size(), two.size());
  ASSERT_GE(held.holder.load(), 0);
  EXPECT_TRUE(held.waited.load());
  EXPECT_GE(held.helper.load(), 0);
  EXPECT_NE(held.helper.load(), held.holder.load());
  EXPECT_EQ(std::memcmp(one.data(), two.data(), one.size() * sizeof(float)), 0);
  EXPECT_EQ(held.done.size(), 12u);
  EXPECT_EQ(held.slotOfTopLeft(), held.holder.load());
  EXPECT_EQ(held.f.core.getStats().cameraSamples, alone.f.core.getStats().cameraSamples);
  EXPECT_EQ(held.f.core.contextsInUse(), 0);
}

// A thread without a bucket takes a run of another's pixels from the back
// (a quarter of what is left, within the last row) and shades it left to
// right: held at its first pixel, the owner of the 4 x 4 top-left bucket has
// taken its first row, and the helper's first take is the last row but its
// first pixel.
TEST(Render, AHelperTakesARunOfPixelsFromTheBackOfABucket) {
  HeldBucket held(2);
  EXPECT_FALSE(held.f.render(16, 12).empty());
  ASSERT_GE(held.holder.load(), 0);
  ASSERT_GE(held.helper.load(), 0);
  std::lock_guard<std::mutex> g(held.helperLock);
  ASSERT_GE(held.helperPixels.size(), 3u);
  EXPECT_EQ(held.helperPixels[0], std::make_pair(1, 3));
  EXPECT_EQ(held.helperPixels[1], std::make_pair(2, 3));
  EXPECT_EQ(held.helperPixels[2], std::make_pair(3, 3));
}

TEST(Render, AHelpersFailingPixelFailsTheFrameAndItsBucketIsNotReported) {
  HeldBucket held(2);
  held.helperThrows = true;
  EXPECT_TRUE(held.f.render(16, 12).empty());
  EXPECT_GE(held.helper.load(), 0);
  EXPECT_TRUE(held.f.log.contains("a helper's pixel fails"));
  EXPECT_EQ(held.slotOfTopLeft(), -1);
  EXPECT_EQ(held.f.core.contextsInUse(), 0);
  // The next frame renders.
  held.scene.ground.onGetBSDF = held.scene.ball.onGetBSDF = nullptr;
  held.done.clear();
  EXPECT_FALSE(held.f.render(16, 12).empty());
  EXPECT_EQ(held.done.size(), 12u);
}

namespace {

// A link that wants every pixel's fragment list: its output region records
// what it is handed, then passes the pixel on to the region behind it.
struct FragmentTap : KaloRegionDoneCallback {
  struct Pixel {
    int x, y, slot;
    std::thread::id thread;
    std::vector<std::pair<int, float>> fragments;  // id, weight
    bool insideStartedRegion;
  };
  struct Tap : OutputRegion {
    FragmentTap& owner;
    OutputRegion& inner;
    int slot;
    Tap(FragmentTap& o, OutputRegion& i, int s) : owner(o), inner(i), slot(s) {}
    Fragment* newFragment() override { return inner.newFragment(); }
    int deleteFragment(Fragment* f) override { return inner.deleteFragment(f); }
    void getRegion(RegionRect* r) override { inner.getRegion(r); }
    void setRegion(const RegionRect* r) override { inner.setRegion(r); }
    void clearBuffers() override { inner.clearBuffers(); }
    int resetPools() override { return inner.resetPools(); }
    void storeFragments(int x, int y, FragmentList* list) override {
      Pixel p{x, y, slot, std::this_thread::get_id(), {}, false};
      for (Fragment* f = list->first; f; f = f->next) {
        float w = 0.0f;
        f->getValue(kAliasWeight, &w);
        p.fragments.emplace_back(f->getID(), w);
      }
      {
        std::lock_guard<std::mutex> g(owner.lock);
        const RegionRect& r = owner.started[std::size_t(slot)];
        p.insideStartedRegion = x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1;
        owner.pixels.push_back(std::move(p));
      }
      inner.storeFragments(x, y, list);
    }
  };
  std::mutex lock;
  std::vector<RegionRect> started = std::vector<RegionRect>(64);
  std::vector<Pixel> pixels;
  std::atomic<int> made{0}, released{0};
  int framesEnded = 0, releasedBeforeEnd = 0;

  void regionStart(const RegionRect& r, int slot) override {
    std::lock_guard<std::mutex> g(lock);
    started[std::size_t(slot)] = r;
  }
  OutputRegion* newOutputRegion(OutputRegion& inner, int slot) override {
    made++;
    return new Tap(*this, inner, slot);
  }
  void releaseOutputRegion(OutputRegion* r, int) override {
    released++;
    delete static_cast<Tap*>(r);
  }
  void endFrame(KaloFrameData&) override {
    framesEnded++;
    releasedBeforeEnd = released.load();
  }
};

}  // namespace

TEST(Render, ALinksOutputRegionHearsEveryPixelsFragmentsInItsSlot) {
  for (const bool filtered : {false, true}) {
    SCOPED_TRACE(filtered ? "wide filter" : "box filter");
    RenderSetup plain(2);
    BallOnGround plainScene(plain);
    plain.core.setNumThreads(4);
    plain.core.bucketSize = 4;
    plain.scene.camera.setup(Vector(0, -4, 6), Vector(0, 4, -5.5f), Vector(0, 0, 1), 50.0f * kPi / 180.0f, 16, 12);
    RenderSetup f(2);
    BallOnGround scene(f);
    f.core.setNumThreads(4);
    f.core.bucketSize = 4;
    f.scene.camera.setup(Vector(0, -4, 6), Vector(0, 4, -5.5f), Vector(0, 0, 1), 50.0f * kPi / 180.0f, 16, 12);
    KaloGaussianFilter gauss(1.5f);
    if (filtered) plain.core.getSequenceData()->imageFilter = f.core.getSequenceData()->imageFilter = &gauss;
    FragmentTap tap;
    f.core.getSequenceData()->regionDone.push_back(&tap);
    const std::vector<float> without = plain.render(16, 12);
    const std::vector<float> with = f.render(16, 12);
    ASSERT_FALSE(with.empty());
    // The pixels reach the image behind the tap unchanged.
    ASSERT_EQ(with.size(), without.size());
    EXPECT_EQ(std::memcmp(with.data(), without.data(), with.size() * sizeof(float)), 0);
    // One region a slot, given back before the frame's end.
    EXPECT_EQ(tap.made.load(), 4);
    EXPECT_EQ(tap.framesEnded, 1);
    EXPECT_EQ(tap.releasedBeforeEnd, 4);
    // Every pixel once, from the bucket its slot started, on one thread a
    // slot; the surfaces' own samples (by render id, -1 where no object
    // is hit) hold the pixel's whole weight of 2 x 2 samples.
    ASSERT_EQ(tap.pixels.size(), 16u * 12u);
    std::vector<int> seen(16 * 12, 0);
    std::vector<std::thread::id> threadOfSlot(4);
    for (const FragmentTap::Pixel& p : tap.pixels) {
      seen[std::size_t(p.y * 16 + p.x)]++;
      EXPECT_TRUE(p.insideStartedRegion) << p.x << "," << p.y;
      if (threadOfSlot[std::size_t(p.slot)] == std::thread::id()) threadOfSlot[std::size_t(p.slot)] = p.thread;
      EXPECT_EQ(threadOfSlot[std::size_t(p.slot)], p.thread);
      float surfaces = 0.0f;
      int sums = 0;
      for (const auto& [id, w] : p.fragments) {
        if (id != kFragmentIDSum) surfaces += w;
        if (id == kFragmentIDSum) sums++;
      }
      EXPECT_EQ(sums, 1);
      EXPECT_NEAR(surfaces, 1.0f, 1e-6f) << p.x << "," << p.y;
    }
    for (int n : seen) EXPECT_EQ(n, 1);
  }
}

namespace {

// A link that keeps every pixel's surface fragments whole: each one's id,
// its built-in values as their getters give them and its channels' data,
// by pixel.
struct SurfaceRecords : KaloRegionDoneCallback {
  struct Record {
    int id;
    std::vector<unsigned char> bytes;
    bool operator==(const Record& o) const { return id == o.id && bytes == o.bytes; }
  };
  std::mutex lock;
  std::vector<std::vector<Record>> pixels = std::vector<std::vector<Record>>(16 * 12);
  struct Tap : OutputRegion {
    SurfaceRecords& owner;
    OutputRegion& inner;
    Tap(SurfaceRecords& o, OutputRegion& i) : owner(o), inner(i) {}
    Fragment* newFragment() override { return inner.newFragment(); }
    int deleteFragment(Fragment* f) override { return inner.deleteFragment(f); }
    void getRegion(RegionRect* r) override { inner.getRegion(r); }
    void setRegion(const RegionRect* r) override { inner.setRegion(r); }
    void clearBuffers() override { inner.clearBuffers(); }
    int resetPools() override { return inner.resetPools(); }
    void storeFragments(int x, int y, FragmentList* list) override {
      std::vector<Record> kept;
      for (Fragment* f = list->first; f; f = f->next) {
        if (f->getID() == kFragmentIDSum) continue;
        Record r{f->getID(), {}};
        auto add = [&](const void* p, std::size_t n) {
          const auto* b = static_cast<const unsigned char*>(p);
          r.bytes.insert(r.bytes.end(), b, b + n);
        };
        for (int alias : {kAliasColor, kAliasAlpha, kAliasTransparency, kAliasBackground, kAliasDepth, kAliasRenderID,
                          kAliasNormal, kAliasAlphaTransparency, kAliasWeight}) {
          alignas(8) unsigned char v[16] = {};
          f->getValue(alias, v);
          add(v, sizeof(v));
        }
        const auto& k = static_cast<const KLFragment&>(*f);
        if (k.data && k.region) add(k.data, std::size_t(k.region->getFragmentDataSize()));
        kept.push_back(std::move(r));
      }
      {
        std::lock_guard<std::mutex> g(owner.lock);
        owner.pixels[std::size_t(y * 16 + x)] = std::move(kept);
      }
      inner.storeFragments(x, y, list);
    }
  };
  OutputRegion* newOutputRegion(OutputRegion& inner, int) override { return new Tap(*this, inner); }
  void releaseOutputRegion(OutputRegion* r, int) override { delete static_cast<Tap*>(r); }
};

}  // namespace

TEST(Render, EachSurfacesFragmentHoldsThePixelsSamplesThatMetIt) {
  // A pixel's surface fragments under the box filter hold, to the bit,
  // what the same samples leave in the unfiltered record a wide filter
  // keeps beside its sums (each sample added to its surface's fragment
  // there): their values, render ids and channels' data, in the same
  // order, at the ball's edge (two surfaces in a pixel) and inside it.
  std::vector<std::vector<SurfaceRecords::Record>> byFilter[2];
  int mixed = 0;
  for (const bool filtered : {false, true}) {
    RenderSetup f(2);
    TestLambertMtl ground, ball;
    ground.color = Color(0.7f, 0.7f, 0.6f);
    ball.color = Color(0.3f, 0.5f, 0.9f);
    KaloMeshDesc floor = makeQuad(Vector(-10, -10, 0), Vector(20, 0, 0), Vector(0, 20, 0));
    floor.shadeable = f.shadeable(&ground);
    floor.renderId = 3;
    ASSERT_GE(f.scene.addMesh(floor), 0);
    KaloObjectDesc sphere;
    sphere.shadeable = f.shadeable(&ball);
    sphere.renderId = 7;
    const double centre[3] = {0, 0, 1};
    ASSERT_GE(f.scene.addSphere(centre, 1.0, sphere), 0);
    KaloPointLight light;
    light.position = Vector(3, -3, 6);
    light.intensity = 30.0f;
    f.scene.addLight(&light);
    f.addChannel(channel::kDirect);
    f.core.setNumThreads(2);
    f.core.bucketSize = 4;
    f.scene.camera.setup(Vector(0, -4, 6), Vector(0, 4, -5.5f), Vector(0, 0, 1), 50.0f * kPi / 180.0f, 16, 12);
    KaloGaussianFilter gauss(1.5f);
    if (filtered) f.core.getSequenceData()->imageFilter = &gauss;
    SurfaceRecords records;
    f.core.getSequenceData()->regionDone.push_back(&records);
    ASSERT_FALSE(f.render(16, 12).empty());
    byFilter[filtered] = records.pixels;
  }
  for (int i = 0; i < 16 * 12; i++) {
    const auto& box = byFilter[0][std::size_t(i)];
    ASSERT_FALSE(box.empty()) << "pixel " << i;
    EXPECT_TRUE(box == byFilter[1][std::size_t(i)]) << "pixel " << i % 16 << "," << i / 16;
    // (Each surface's render id is its fragment's.)
    for (const auto& r : box) {
      std::int32_t rid;
      std::memcpy(&rid, &r.bytes[5 * 16], sizeof(rid));
      EXPECT_EQ(rid, r.id) << "pixel " << i;
    }
    if (box.size() > 1) mixed++;
  }
  // The ball's edge crosses pixels.
  EXPECT_GT(mixed, 4);
}

TEST(Render, BucketsAreNotSplitWhenALinkWrapsOrSplittingIsOff) {
  for (const bool wrap : {true, false}) {
    SCOPED_TRACE(wrap ? "a link wraps" : "splitting off");
    HeldBucket held(2);
    held.wait = std::chrono::milliseconds(300);
    FragmentTap tap;
    if (wrap)
      held.f.core.getSequenceData()->regionDone.insert(held.f.core.getSequenceData()->regionDone.begin(), &tap);
    else
      held.f.core.getSequenceData()->dynamicBucketSplitting = 0;
    EXPECT_FALSE(held.f.render(16, 12).empty());
    ASSERT_GE(held.holder.load(), 0);
    // No other thread shaded the held bucket's pixels.
    EXPECT_EQ(held.helper.load(), -1);
    EXPECT_EQ(held.done.size(), 12u);
  }
}

}  // namespace KUtils
