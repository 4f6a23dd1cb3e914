// The light the bridge's illuminator brings to a grid point: the renderer's
// lights through the white BRDF, the renderer's indirect estimate, the
// shadows the lights met, and the lighting context it asks them with.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "bridgefixture.h"
#include "kalo/camera.h"
#include "kalo/core.h"
#include "kalo/lights.h"
#include "kalo/scene.h"
#include "kalo/settings.h"
#include "render_setup.h"
#include "scene_builder.h"

namespace {

using BridgeTest::Context;
using KColor = KUtils::Color;
using V = KUtils::Vector;
using Il = VolumeShader::Illuminator;

// The renderer's indirect estimate: one colour everywhere.
struct FlatIndirect : KUtils::KaloGlobalLightManager {
  // The three channels differ, so a mix-up of channels, or a missing product with the albedo,
  // changes the expected numbers.
  KColor irradiance{0.5f, 1.0f, 2.0f};
  int calls = 0;
  KColor getIrradiance(KUtils::KaloContext&, int) override {
    calls++;
    return irradiance;
  }
};

// A lighting copy lit by one light along its normal whose shadow ray let
// half of it through, and what the illuminator set on the copy.
struct LitCopy : Context {
  // The qualified call assigns just the base part of the asking context. The object stays a
  // LitCopy, so the illuminator's lighting call still lands in the evalLight below.
  void take(const KUtils::KaloContext& c) { KUtils::KaloContext::operator=(c); }
  // Stands in for the renderer's loop over lights: one eval per light, then lightFinished. The
  // BRDF gets the shadowed light l and the unshadowed light u, so the shadow took u - l = (1, 2,
  // 4).
  KColor evalLight(KUtils::BRDFSampler& brdf) override {
    KColor l(1, 2, 4), u(2, 4, 8);
    KColor sum = brdf.eval(*this, normal, l, u, 1e18f, 1);
    brdf.lightFinished(1);
    return sum;
  }
};

struct Asking : Context {
  LitCopy copy;
  // The copy is a member, so the caller frees nothing and a second request overwrites the first.
  // Modes other than 0 get null.
  KUtils::KaloContext* newSameContext(int mode) override {
    if (mode != 0) return nullptr;
    copy.take(*this);
    return &copy;
  }
};

struct LightingBridge : CKaloBridge {
  std::uint32_t flagsSeen = 0;
  // Replaces the bridge's own preparation without calling it, and keeps the flags of the latest
  // call. The zero it starts from shows when no call came.
  void prepareLighting(KUtils::KaloContext& c) override { flagsSeen = c.rayFlags; }
};

TEST(BridgeIlluminator, APointsLightCarriesItsIndirectLightShadowsAndScale) {
  // The direct light is the albedo times evalLight's l: 0.5 * 1, 0.5 * 2 and 0.25 * 4 give (0.5,
  // 1, 1).
  const KColor albedo(0.5f, 0.5f, 0.25f), direct(0.5f, 1.0f, 1.0f), irradiance(0.5f, 1.0f, 2.0f);
  const KColor front(0.5f, 0.25f, 1.0f);
  const float pi = 3.1415925f;
  struct Case {
    const char* name;
    std::uint32_t kind;     // the context's ray kind
    std::uint8_t rayFlags;  // the illuminator's
    std::uint32_t visibility;
    int scatteringMode;
    // The scale is 1 for a plain ray, pi times the transparency in front for kind 0x20,
    // suppressedLightFactor under kNoLighting, and scatteringWeight when the scattering mode is 0.
    // The indirect light takes none of these.
    KColor directScale;  // of the light the lights brought
    bool gi;
  } cases[] = {
      {"plain", 0, 0, 3, 2, KColor(1, 1, 1), true},
      {"no_indirect_light", 0, 0, 1, 2, KColor(1, 1, 1), false},
      {"gi_engine_ray", 0x20, 0, 3, 2, KColor(pi * front.r, pi * front.g, pi * front.b), true},
      {"suppressed", 0, Il::kNoLighting, 3, 2, KColor(0.5f, 0.5f, 0.5f), true},
      {"no_scattering", 0, 0, 3, 0, KColor(0.25f, 0.25f, 0.25f), true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    LightingBridge b;
    b.visibilityFlags = k.visibility;
    b.scatteringMode = k.scatteringMode;
    b.scatteringWeight = 0.25f;
    b.suppressedLightFactor = 0.5f;
    b.giFactor = 2.0f;
    FlatIndirect indirect;
    Asking c;
    c.rayDir = V(0, 0, 1);
    c.rayFlags = k.kind;
    c.lightManager = &indirect;
    IlluminatorKalo il(&c);
    il.shader = &b;
    il.owner = &b;
    il.rayFlags = k.rayFlags;
    il.transparency = front;
    // Bit n asks for channel n: 0x10 is channel 4, the shadow with albedo, and 0x20 is channel 5,
    // the raw one.
    il.channelRequest = 0x30u;  // shadow and raw shadow
    // What an earlier sample left.
    il.channels[Il::kGiLighting] = KColor(9, 9, 9);
    // The no_indirect_light case expects zeros in both channels, so illuminate must write them
    // even when it brings no indirect light. Otherwise the old nines would count for this sample
    // too.
    il.channels[Il::kRawGi] = KColor(9, 9, 9);
    const KColor got = il.illuminate(V(1, 2, 3), albedo, nullptr);
    for (int i = 0; i < 3; i++) {
      const float d = direct[i] * k.directScale[i];
      // The 2 is giFactor. In blue this gives 0.25 * 2 * 2 = 1, while the raw channel keeps the
      // bare irradiance of 2, without albedo or factor.
      const float g = k.gi ? albedo[i] * irradiance[i] * 2.0f : 0.0f;
      EXPECT_FLOAT_EQ(got[i], d + g) << i;
      EXPECT_FLOAT_EQ(il.channels[Il::kGiLighting][i], g) << i;
      EXPECT_FLOAT_EQ(il.channels[Il::kRawGi][i], k.gi ? irradiance[i] : 0.0f) << i;
      // The light the shadow ray took: u - l, weighted and scaled as the
      // light was.
      const float taken = float(1 << i) * k.directScale[i];
      // In green, the no_scattering case gives 2 * 0.25 = 0.5 raw, and the albedo of 0.5 makes it
      // 0.25 in channel 4.
      EXPECT_FLOAT_EQ(il.channels[5][i], taken) << i;
      EXPECT_FLOAT_EQ(il.channels[4][i], taken * albedo[i]) << i;
    }
    EXPECT_EQ(indirect.calls, k.gi ? 1 : 0);
    // Both bits of the mask must be set by the time prepareLighting sees the context. Other bits
    // may be there as well.
    EXPECT_EQ((b.flagsSeen & 0x808000u), 0x808000u);
  }
}

TEST(BridgeIlluminator, ShadowsAreLeftUnfilledWhenNoneIsAsked) {
  LightingBridge b;
  Asking c;
  c.rayDir = V(0, 0, 1);
  IlluminatorKalo il(&c);
  il.shader = &b;
  il.owner = &b;
  il.channelRequest = 0x10u;  // the shadow only
  il.channels[5] = KColor(7, 7, 7);
  il.illuminate(V(1, 2, 3), KColor(1, 1, 1), nullptr);
  // The white albedo leaves blue at u - l = 8 - 4 = 4.
  EXPECT_FLOAT_EQ(il.channels[4].b, 4.0f);
  // A shadow channel that was not requested keeps its old value, unlike the indirect light's
  // channels, which are zeroed when there is nothing to bring.
  EXPECT_FLOAT_EQ(il.channels[5].b, 7.0f) << "the raw shadow was not asked for";
}

TEST(BridgeIlluminator, ALightCacheEntryHoldsDirectLightOnly) {
  // An entry is lit at depth 0: GI rays from it would fill further entries
  // at depth 0 without end.
  LightingBridge b;
  FlatIndirect indirect;
  Asking c;
  c.rayDir = V(0, 0, 1);
  c.lightManager = &indirect;
  IlluminatorKalo il(&c);
  il.shader = &b;
  il.owner = &b;
  il.rayFlags = Il::kComputingCacheEntry;
  const KColor got = il.illuminate(V(1, 2, 3), KColor(1, 1, 1), nullptr);
  EXPECT_EQ(indirect.calls, 0);
  // One normal brings l's blue of 4 through a white albedo. A cache entry gathers both sides,
  // hence 4 + 4 = 8.
  EXPECT_FLOAT_EQ(got.b, 8.0f) << "the light along each of the two sides' normals";
  EXPECT_EQ(il.channels[Il::kRawGi].g, 0.0f);
}

// With scattering on, direct light reaches a GI ray's point at diffuse depth 1, and then just if
// the ray's parent was not shading this same grid. With scattering mode 0, neither the depth nor
// the parent matters.
TEST(BridgeIlluminator, AGiRayScatteringInTheGridSeesItsLightOnce) {
  struct Case {
    const char* name;
    int scatteringMode, depth;
    bool parentOnThisGrid;
    bool lit;
  } cases[] = {
      {"first_bounce", 2, 1, false, true},
      {"second_bounce", 2, 2, false, false},
      {"spawned_by_this_grid", 2, 1, true, false},
      {"no_scattering_second_bounce", 0, 2, false, true},
      {"no_scattering_from_this_grid", 0, 1, true, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    LightingBridge b, other;
    b.scatteringMode = k.scatteringMode;
    // Leaves the indirect light out, so whatever colour comes back is direct light.
    b.visibilityFlags = 1;
    Context parent;
    // Both candidates are bridges of the same type, so the illuminator can tell them apart only by
    // which object the parent points to.
    parent.shadeable = k.parentOnThisGrid ? static_cast<KUtils::Shadeable*>(&b) : &other;
    Asking c;
    c.rayDir = V(0, 0, 1);
    c.rayFlags = 0x10u;
    c.diffuseDepth = k.depth;
    c.parent = &parent;
    IlluminatorKalo il(&c);
    il.shader = &b;
    il.owner = &b;
    const KColor got = il.illuminate(V(1, 2, 3), KColor(1, 1, 1), nullptr);
    EXPECT_EQ(got.g > 0.0f, k.lit) << got.g;
  }
}

TEST(BridgeIlluminator, TheLightingContextCountsTheRaysRemarchesAndTheCachesTime) {
  KUtils::KaloRenderSettings atStart, asRay;
  atStart.lightCacheAtIntervalStart = 1;
  struct Case {
    const char* name;
    std::uint8_t rayFlags;
    bool lightCache;
    const KUtils::KaloRenderSettings* settings;
    // A ray's level is its own 2 plus the depthOffset of 3, and its depths carry over. A cache
    // entry does not belong to one ray, so it starts from zero: level 0 + 3, and both depths 0.
    int transparencyLevel, rayDepth, diffuseDepth;
    // The time drops to 0 only when the light cache is on and the settings place it at the
    // interval's start. Either one alone keeps the ray's 0.75.
    float time;
  } cases[] = {
      {"ray", 0, true, &asRay, 2 + 3, 4, 1, 0.75f},
      {"ray_cache_at_start", 0, true, &atStart, 2 + 3, 4, 1, 0.0f},
      {"ray_no_cache", 0, false, &atStart, 2 + 3, 4, 1, 0.75f},
      {"cache_entry", Il::kComputingCacheEntry, true, &asRay, 3, 0, 0, 0.75f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    struct Recording : CKaloBridge {
      KUtils::KaloContext* seen = nullptr;
      // No case expects -1, so a prepareLighting that is not reached fails the checks.
      int level = -1, depth = -1, bounces = -1;
      float time = -1;
      std::uint32_t flags = 0;
      void prepareLighting(KUtils::KaloContext& c) override {
        level = c.transparencyLevel;
        depth = c.rayDepth;
        bounces = c.diffuseDepth;
        time = c.time;
        flags = c.rayFlags;
      }
    } b;
    b.setMode(1, 2, k.lightCache);
    Asking c;
    c.rayDir = V(0, 0, 1);
    c.rayFlags = 0x1011u;
    c.transparencyLevel = 2;
    c.rayDepth = 4;
    c.diffuseDepth = 1;
    c.time = 0.75f;
    c.settings = k.settings;
    IlluminatorKalo il(&c);
    il.shader = &b;
    il.owner = &b;
    il.rayFlags = k.rayFlags;
    il.depthOffset = 3;
    il.illuminate(V(1, 2, 3), KColor(1, 1, 1), nullptr);
    EXPECT_EQ(b.level, k.transparencyLevel);
    EXPECT_EQ(b.depth, k.rayDepth);
    EXPECT_EQ(b.bounces, k.diffuseDepth);
    EXPECT_EQ(b.time, k.time);
    if (k.rayFlags & Il::kComputingCacheEntry) {
      // A cache entry loses both ray kind bits that the context came with and gains 0x2000000,
      // whereas an ordinary ray's lighting keeps the two.
      EXPECT_EQ(b.flags & 0x1010u, 0u);
      EXPECT_NE(b.flags & 0x2000000u, 0u);
    } else {
      EXPECT_EQ(b.flags & 0x1010u, 0x1010u);
    }
  }
}

// The camera an illuminator over the renderer's context of the first
// camera-ray hit on the grid sees.
struct CameraSpy : CKaloBridge {
  bool seen = false;
  V x, y, dx, dy, point, dir;
  CameraView view;
  void shade(KUtils::KaloInterface& ci) override {
    CKaloBridge::shade(ci);
    KUtils::KaloContext& c = ci;
    // Keeps the first depth 0 hit with flag bit 1 set. Later hits must not overwrite it, since the
    // footprint, point and direction are compared with each other after the render.
    if (seen || !(c.rayFlags & 1u) || c.rayDepth != 0) return;
    seen = true;
    IlluminatorKalo il(&c);
    il.shader = this;
    il.pixelFootprint(x, y, dx, dy);
    il.cameraView(view);
    point = c.getHitPoint();
    dir = c.rayDir;
  }
};

TEST(BridgeIlluminator, ThePixelFootprintAndTheCameraAreTheRenderCamerasAtThePoint) {
  ShaderTest::Grid grid(8, 8, 8);
  grid.fill(2, 1.0f);
  CameraSpy b;
  ShaderTest::smokeShader(b, -0.5f);
  grid.attach(b);
  b.computeBBox();
  KUtils::testing::RenderSetup s;
  s.core.getSettings().giOn = 0;
  // The spy's members are written without a lock, so one render thread is needed.
  s.core.setNumThreads(1);
  // kRenderBegin sizes per-thread data from the core, so the thread count has to be set before it.
  b.onRenderEvent(CKaloBridge::kRenderBegin, &s.core);
  b.onRenderEvent(CKaloBridge::kFrameBegin, &s.core);
  KUtils::KaloObjectDesc desc;
  desc.shadeable = &b;
  ASSERT_GE(s.scene.addPrimitive(&b, desc), 0);
  const int w = 5;
  const float fov = 0.3f;
  const V eye(4, 4, -20);
  s.scene.camera.setup(eye, V(0, 0, 1), V(0, 1, 0), fov, w, w);
  ASSERT_FALSE(s.render(w, w).empty());
  ASSERT_TRUE(b.seen);
  const V rel = b.point - eye;
  const float e = std::sqrt(rel.x * rel.x + rel.y * rel.y + rel.z * rel.z);
  ASSERT_GT(e, 1.0f);
  // The angle of one pixel, 0.3 / 5 = 0.06. At a distance of 20 a pixel would span 20 * 0.06 = 1.2
  // units.
  const float px = fov / float(w);
  const V right = s.scene.camera.right, up = s.scene.camera.up;
  for (int a = 0; a < 3; a++) {
    EXPECT_NEAR(b.x[a], right[a] * e * px, 1e-5f) << a;
    EXPECT_NEAR(b.y[a], up[a] * e * px, 1e-5f) << a;
  }
  // Along the ray, the footprint grows by the pixel's angle times the
  // cosine between the ray and the line of sight to the point.
  const float cosine = (rel.x * b.dir.x + rel.y * b.dir.y + rel.z * b.dir.z) / e;
  EXPECT_GT(cosine, 0.9f);
  for (int a = 0; a < 3; a++) {
    EXPECT_NEAR(b.dx[a], right[a] * px * cosine, 1e-6f) << a;
    EXPECT_NEAR(b.dy[a], up[a] * px * cosine, 1e-6f) << a;
  }
  EXPECT_EQ(b.view.valid, 1);
  for (int a = 0; a < 3; a++) {
    EXPECT_FLOAT_EQ(b.view.placement[2][a], s.scene.camera.forward[a]) << "the view axis points into the scene";
    EXPECT_FLOAT_EQ(b.view.placement[3][a], eye[a]);
  }
  EXPECT_FLOAT_EQ(b.view.pixelAngle, fov / float(w));
  EXPECT_EQ(b.view.pixelWidth, 0.0f);
}

TEST(BridgeIlluminator, WithoutARenderCameraThereIsNoFootprintOrView) {
  LightingBridge b;
  Context c;
  IlluminatorKalo il(&c);
  il.shader = &b;
  V x(7, 7, 7), y = x, dx = x, dy = x;
  il.pixelFootprint(x, y, dx, dy);
  // With no camera the outputs are left as the caller set them, so a caller has to initialise
  // them.
  EXPECT_EQ(x.x, 7.0f);
  CameraView v;
  il.cameraView(v);
  EXPECT_EQ(v.valid, 0);
}

TEST(BridgeCameraView, PerspectiveAndOrthographicPixels) {
  const float placement[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {5, 6, 7}};
  CameraView p, o;
  EXPECT_EQ(CameraView::set(p, placement, 0.01f, false, 200, 1.0f, 3.0f), 200);
  EXPECT_EQ(p.valid, 1);
  // The field of view over the width, 1 / 200. The orthographic view below uses the last argument
  // instead, 3 / 200 = 0.015. Each kind leaves the other's pixel size at 0.
  EXPECT_FLOAT_EQ(p.pixelAngle, 0.005f);
  EXPECT_EQ(p.pixelWidth, 0.0f);
  // The third axis is turned round, from 1 to -1, while the first axis and the position are kept
  // as given.
  EXPECT_EQ(p.placement[2][2], -1.0f);
  EXPECT_EQ(p.placement[3][2], 7.0f);
  EXPECT_EQ(p.placement[0][0], 1.0f);
  CameraView::set(o, placement, 0.01f, true, 200, 1.0f, 3.0f);
  EXPECT_EQ(o.pixelAngle, 0.0f);
  EXPECT_FLOAT_EQ(o.pixelWidth, 0.015f);
}

}  // namespace

namespace {

// A lit smoke through the renderer without the light cache: its steps are
// lit where they are, so the light their own smoke keeps from them (a
// smoke this dense shadows its first step from the light) reaches the
// shadow channels, raw and through the albedo.
TEST(BridgeRender, TheLightTheSmokeKeepsFromItsStepsReachesTheShadowChannels) {
  BridgeTest::Bridge f(16, -60.0f);
  // Uneven channels, each below 1, let the checks tell the shadow with albedo from the raw one.
  f.bridge.meanSmokeColour = KColor(0.8f, 0.6f, 0.4f);
  f.bridge.setMode(1, 2, false);
  KUtils::testing::RenderSetup s;
  s.core.getSettings().giOn = 0;
  s.core.setNumThreads(1);
  // The fixture already sent these events with a bare thread count. They are sent again with the
  // core that will render.
  f.bridge.onRenderEvent(CKaloBridge::kRenderBegin, &s.core);
  f.bridge.onRenderEvent(CKaloBridge::kFrameBegin, &s.core);
  KUtils::KaloObjectDesc desc;
  desc.shadeable = &f.bridge;
  ASSERT_GE(s.scene.addPrimitive(&f.bridge, desc), 0);
  KUtils::KaloPointLight light;
  light.position = V(8, 8, -30);
  light.intensity = 2000.0f;
  s.scene.addLight(&light);
  const int w = 6;
  s.scene.camera.setup(V(8, 8, -40), V(0, 0, 1), V(0, 1, 0), 0.2f, w, w);
  // The channels have to be added before the render that fills them. The same numbers then read
  // them back.
  for (int alias : {105, 112}) s.addChannel(alias);
  const std::vector<float> img = s.render(w, w);
  ASSERT_EQ(img.size(), size_t(w * w * 4));
  auto at = [&](int alias) { return KUtils::testing::pixelAt(s.channel(alias), w, w / 2, w / 2); };
  const KColor shadow = at(105), rawShadow = at(112);
  for (int c = 0; c < 3; c++) {
    EXPECT_GT(rawShadow[c], 0.1f) << c;
    EXPECT_GT(shadow[c], 0.0f) << c;
    // Each albedo channel is below 1, so the product must be smaller than the raw shadow.
    EXPECT_LT(shadow[c], rawShadow[c]) << c;
  }
  EXPECT_NEAR(rawShadow.r, rawShadow.b, 1e-4f * rawShadow.r) << "a white light's";
  // The raw shadow is grey, so the order of the channels comes from the albedo, 0.8 in red against
  // 0.4 in blue.
  EXPECT_GT(shadow.r, shadow.b) << "the shadow of the light the albedo would have scattered";
}

}  // namespace
