// The sun in a render: a Lambertian floor lit through the sun's render light
// reflects in proportion to max(0, N . sunDir) times the sun's light colour;
// a switched-off sun gives nothing; and the sun's light samples and the
// sky's disc share the disc by the power heuristic, so that it counts once.
#include <gtest/gtest.h>

#include <cmath>

#include "kalo/atmosphere.h"
#include "kalo/flags.h"
#include "kalo/interface.h"
#include "kalo/lights.h"
#include "krender/krenderlight.h"
#include "lightbrdfs/lightbrdfs.h"
#include "materials_testing.h"
#include "render_setup.h"
#include "scene_builder.h"
#include "skymodel/sunsamplers.h"
#include "skyplugin.h"

namespace KaloSkyPlugin {
namespace {

Matrix3 facing(const Point3& z) {
  const Point3 w = z / std::sqrt(z.x * z.x + z.y * z.y + z.z * z.z);
  Point3 u = std::fabs(w.z) < 0.9f ? CrossProd(Point3(0, 0, 1), w) : CrossProd(Point3(1, 0, 0), w);
  u = u / std::sqrt(u.x * u.x + u.y * u.y + u.z * u.z);
  return Matrix3(u, CrossProd(w, u), w, Point3(0, 0, 50));
}

// A grey Lambert floor filling a W x W view, and a sun on a node of its own
// under a scene root.
struct SunOverFloor {
  static constexpr int W = 3;
  KUtils::testing::RenderSetup f{1};
  KUtils::testing::TestLambertMtl white;
  INode root;
  INode* node = new INode();
  KaloSun* sun = new KaloSun();
  KUtils::KaloLightPipeline pipe;

  SunOverFloor() {
    white.color = KUtils::Color(0.5f);
    f.addFloorView(&white, W);
    root.SetIsRootNode(TRUE);
    root.AttachChild(node, FALSE);
    node->SetObjectRef(sun);
  }
  // Turns the sun's node to face along dir, starts the render and builds the
  // frame's render lights into `frame` and the scene.
  void begin(const Point3& dir, KUtils::KaloFrameData& frame) {
    node->SetNodeTM(0, facing(dir));
    pipe.renderBegin({node}, f.core);
    pipe.frameBegin(0, frame, f.core);
    for (auto* l : frame.lights) f.scene.addLight(l);
  }
};

// The sun's light flags for GI rays: specular light is left out when the
// renderer's settings say so (secondary reflections off, or the lights' own
// switch), diffuse light always stays.
TEST(SunRender, GIRaysGetNoSpecularLightWhereTheRendererSaysSo) {
  KaloSky::SkyParams p;
  p.sunDir = KUtils::Vector(0, 0, 1);
  std::unique_ptr<KaloSky::SunSkyModel> m;
  KaloSky::setupSunSkyModel(m, p, 1);
  KUtils::testing::RenderSetup f{1};
  KUtils::testing::TestLambertMtl white;
  f.addFloorView(&white, 1);
  ASSERT_TRUE(f.renderAtCameraHit(white, 0, 0, 1, 1, [&](KUtils::KaloContext& ctx) {
    struct Case {
      bool gi;
      int secondaryReflections, giNoSpecularLights;
      bool specular;
    } const cases[] = {
        {false, 0, 0, true}, {false, 0, 1, true}, {true, 0, 0, false}, {true, 1, 0, true}, {true, 1, 1, false},
    };
    const KUtils::KaloRenderSettings* saved = ctx.settings;
    const std::uint32_t rayFlags = ctx.rayFlags;
    for (const Case& c : cases) {
      KUtils::KaloRenderSettings s = *saved;
      s.secondaryReflections = c.secondaryReflections;
      s.giNoSpecularLights = c.giNoSpecularLights;
      ctx.settings = &s;
      ctx.rayFlags = c.gi ? (rayFlags | KUtils::rayflags::kGI) : (rayFlags & ~KUtils::rayflags::kGI);
      KaloSky::SunLightSampler sampler;
      sampler.model = m.get();
      KUtils::WhiteBRDF brdf;
      float value = 0.0f;
      int flags = 0;
      KUtils::KaloContext* sc = sampler.initPoint(ctx, brdf, value, flags);
      ASSERT_NE(sc, nullptr);
      sc->releaseContext();
      EXPECT_EQ((flags & KUtils::lightflags::kSpecular) != 0, c.specular)
          << c.gi << " " << c.secondaryReflections << " " << c.giNoSpecularLights;
      EXPECT_NE(flags & KUtils::lightflags::kDiffuse, 0) << "the diffuse light stays";
    }
    ctx.settings = saved;
    ctx.rayFlags = rayFlags;
  }));
}

struct MisManager : KUtils::KaloGlobalLightManager {
  int useMIS(const KUtils::KaloContext&) override { return 1; }
};

}  // namespace

TEST(SunRender, LambertFloorFollowsTheCosineOfTheSun) {
  const int W = SunOverFloor::W;
  double ratio0 = -1;
  for (double elevation : {1.5707963, 1.0, 0.5, 0.15, -0.1, -0.3}) {
    SunOverFloor s;
    auto& f = s.f;
    INode* node = s.node;
    KaloSun* sun = s.sun;
    KUtils::KaloLightPipeline& pipe = s.pipe;
    const Point3 dir(float(std::cos(elevation) * 0.6), float(std::cos(elevation) * -0.8), float(std::sin(elevation)));
    KUtils::KaloFrameData frame;
    s.begin(dir, frame);
    ASSERT_EQ(frame.lights.size(), 1u);
    const std::vector<float> img = f.render(W, W);
    ASSERT_FALSE(img.empty());
    const KUtils::Color px = KUtils::testing::pixelAt(img, W, 1, 1);
    // The light colour the render light built for this frame.
    SkyParams p;
    Interval v = FOREVER;
    sun->fillSkyParams(node, 0, p, v);
    p.unitsMult = 3.1415927f / 1500.0f;
    std::unique_ptr<SunSkyModel> m;
    KaloSky::setupSunSkyModel(m, p, 0);
    const double cosN = std::max(0.0, std::sin(elevation));
    for (int k = 0; k < 3; k++) {
      EXPECT_TRUE(std::isfinite(px[k]));
      EXPECT_GE(px[k], 0.0f);
    }
    if (cosN * m->sunLightColor.g <= 0.0) {
      EXPECT_EQ(px.g, 0.0f) << elevation;
      continue;
    }
    const double ratio = px.g / (m->sunLightColor.g * cosN);
    if (ratio0 < 0) ratio0 = ratio;
    // The disc's radius widens the cone a little at grazing sun.
    EXPECT_NEAR(ratio, ratio0, ratio0 * 2e-3) << elevation;
    EXPECT_NEAR(px.r / px.g, m->sunLightColor.r / m->sunLightColor.g, 1e-3 * px.r / px.g) << elevation;
    // Switched off, the sun lights nothing.
    sun->pblock->SetValue(kSunEnabled, 0, FALSE);
    KUtils::KaloFrameData next;
    pipe.frameBegin(0, next, f.core);
    EXPECT_TRUE(next.lights.empty());
    // Its render light, still in the scene, answers black.
    const std::vector<float> off = f.render(W, W);
    ASSERT_FALSE(off.empty());
    EXPECT_EQ(KUtils::testing::pixelAt(off, W, 1, 1).g, 0.0f);
    pipe.renderEnd(f.core);
  }
  // Lambert reflects albedo * the light the sun hands it (2 sunLightColor).
  EXPECT_NEAR(ratio0, 2.0 * 0.5, 0.01);
}

TEST(SunRender, LightSamplesAndTheSkyDiscShareTheDiscByThePowerHeuristic) {
  // A point lit by the sun through the white BRDF with the light manager's
  // weighting, and the same point seeing the sun's disc along cosine-sampled
  // rays (density 2 cos): the two weights add to one for any cosine and any
  // size of sun, so the disc is neither lost nor counted twice.
  KaloMaterialsTesting::TestContext ctx;
  ctx.normal = KUtils::Vector(0, 0, 1);
  MisManager lm;
  ctx.lightManager = &lm;
  for (float size : {0.5f, 1.0f, 4.0f, 40.0f}) {
    SkyParams p;
    p.sunSizeMult = size;
    for (double elevation : {1.5, 0.8, 0.2, 0.02}) {
      p.sunDir = KUtils::Vector(float(std::cos(elevation)), 0.0f, float(std::sin(elevation)));
      std::unique_ptr<SunSkyModel> m;
      KaloSky::setupSunSkyModel(m, p, 0);
      const float q = m->sunSampleDensity();
      const float cosT = p.sunDir.z;
      KUtils::WhiteBRDF brdf;
      KUtils::Color L(1.0f), L2(1.0f);
      const double lightWeight = brdf.eval(ctx, p.sunDir, L, L2, q, KUtils::kEvalDiffuse).g / cosT;
      const float rayDensity = 2.0f * cosT;
      const KUtils::Color withDisc = m->evalSky(p.sunDir, rayDensity, 0);
      const KUtils::Color without = m->evalSky(p.sunDir, rayDensity, SunSkyModel::kNoSunDisc);
      const double skyWeight = (withDisc.g - without.g) / (m->sunDiscColor.g * m->skyMult);
      EXPECT_NEAR(lightWeight + skyWeight, 1.0, 2e-3) << size << " " << elevation;
    }
  }
}

}  // namespace KaloSkyPlugin

namespace KaloSkyPlugin {

TEST(SunRender, ContributionsAndTheChannelsParts) {
  // The floor under a sun 60 degrees up, at three settings of the diffuse
  // switch and contribution.
  struct Case {
    int affectDiffuse;
    float contribution, scale;
  } const cases[] = {{1, 1.0f, 1.0f}, {1, 0.5f, 0.5f}, {1, 0.0f, 0.0f}, {0, 1.0f, 0.0f}};
  const int W = SunOverFloor::W;
  float full = -1.0f;
  for (const Case& c : cases) {
    SunOverFloor s;
    auto& f = s.f;
    s.sun->pblock->SetValue(kSunAffectDiffuse, 0, c.affectDiffuse);
    s.sun->pblock->SetValue(kSunDiffuseContribution, 0, c.contribution);
    KUtils::KaloFrameData frame;
    s.begin(Point3(0.5f, 0.0f, 0.8660254f), frame);
    ASSERT_EQ(frame.lights.size(), 1u);
    const std::vector<float> img = f.render(W, W);
    ASSERT_FALSE(img.empty());
    const float g = KUtils::testing::pixelAt(img, W, 1, 1).g;
    if (full < 0) full = g;
    EXPECT_NEAR(g, full * c.scale, full * 1e-5f) << c.affectDiffuse << " " << c.contribution;
    s.pipe.renderEnd(f.core);
  }
  ASSERT_GT(full, 0.0f);
}

// A medium that lets half of what a shadow ray carries through and leaves
// every other ray as it is.
struct HalvingShadowMedium final : KUtils::KaloAtmosphere {
  int shadowSegments = 0;
  void shadeSegment(KUtils::KaloInterface& rc, const double*, const double*, KUtils::Color& color, KUtils::Color& trans,
                    int) override {
    color = KUtils::Color(0.0f);
    const bool shadow = (rc.rayFlags & KUtils::rayflags::kShadow) != 0;
    if (shadow) shadowSegments++;
    trans = KUtils::Color(shadow ? 0.5f : 1.0f);
  }
};

TEST(SunRender, AtmosphericShadowsPassTheSunsShadowRaysThroughTheMedium) {
  const int W = SunOverFloor::W;
  float lit[2] = {-1.0f, -1.0f};
  int segments[2] = {0, 0};
  for (int on : {1, 0}) {
    SunOverFloor s;
    auto& f = s.f;
    s.sun->pblock->SetValue(kSunAtmosShadows, 0, on);
    KUtils::KaloFrameData lights;
    s.begin(Point3(0.5f, 0.0f, 0.8660254f), lights);
    ASSERT_EQ(lights.lights.size(), 1u);
    HalvingShadowMedium medium;
    ASSERT_EQ(f.session.begin(f.scene, 0), 1);
    KUtils::KaloFrameData data;
    data.width = data.height = W;
    data.atmospheres.push_back(&medium);
    ASSERT_EQ(f.session.frame(f.scene, data), 1);
    f.session.end();
    lit[on] = KUtils::testing::pixelAt(KUtils::testing::imageRGBA(f.core), W, 1, 1).g;
    segments[on] = medium.shadowSegments;
    s.pipe.renderEnd(f.core);
  }
  ASSERT_GT(lit[0], 0.0f);
  EXPECT_GT(segments[1], 0);
  EXPECT_EQ(segments[0], 0) << "off: the sun's shadow rays meet no atmosphere";
  EXPECT_NEAR(lit[1], 0.5f * lit[0], lit[0] * 1e-4f);
}

TEST(SunRender, TheSumsBesideTheResult) {
  const int W = 3;
  KUtils::testing::RenderSetup f(1);
  KUtils::testing::TestLambertMtl white;
  white.color = KUtils::Color(0.5f);
  f.addFloorView(&white, W);
  SkyParams p;
  p.sunDir = KUtils::Vector(0.6f, 0.0f, 0.8f);
  p.unitsMult = 0.002f;
  p.specularContribution = 0.5f;
  std::unique_ptr<SunSkyModel> m;
  KaloSky::setupSunSkyModel(m, p, 0);
  bool ran = false;
  ASSERT_TRUE(f.renderAtCameraHit(white, 1, 1, W, W, [&](KUtils::KaloContext& ctx) {
    KUtils::WhiteBRDF brdf;
    KaloSky::SunChannelSums sums;
    const KUtils::Color c = m->illuminate(ctx, brdf, 1, nullptr, 1.0f, &sums);
    // Nothing stands between the floor and the sun: the light times the
    // cosine, all of it diffuse for a white Lambertian surface.
    const float want = 2.0f * m->sunLightColor.g * 0.8f;
    EXPECT_NEAR(sums.raw.g, want, want * 2e-3f);
    EXPECT_NEAR(sums.diffuse.g, want, want * 2e-3f);
    EXPECT_EQ(sums.specular.g, 0.0f);
    EXPECT_NEAR(c.g, sums.diffuse.g + sums.specular.g, 1e-6f);
    // Twice the light scale, half the light (other samples of the cone).
    KaloSky::SunChannelSums half;
    KUtils::WhiteBRDF b2;
    const KUtils::Color h = m->illuminate(ctx, b2, 1, nullptr, 2.0f, &half);
    EXPECT_NEAR(h.g, c.g * 0.5f, c.g * 1e-3f);
    EXPECT_NEAR(half.raw.g, sums.raw.g * 0.5f, sums.raw.g * 1e-3f);
    ran = true;
  }));
  EXPECT_TRUE(ran);
}

}  // namespace KaloSkyPlugin
