// kalo-test: threads SkinRender
// The skin material: what Update and the viewport make of the defaults,
// the Fresnel factor and the weight caps of its layers, the prepass map's
// registration, the shadow-ray answer, the host shading, and renders
// through the renderer stand-in: white furnaces over the view angles to
// grazing and the parameters to their ends gain no energy and show no
// negative light, and after every frame both pools have every object back.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kalo/core.h"
#include "kalo/flags.h"
#include "kutils/messagesink.h"
#include "kutils/progress.h"
#include "materials_testing.h"
#include "max/core/interface.h"
#include "max/params/iparamb2.h"
#include "scene_builder.h"
#include "skinmtl.h"

namespace {

using namespace KaloFastSSS2;
using KaloMaterialsTesting::TestContext;
using KaloMaterialsTesting::TestRender;
using KUtils::Color;
using KUtils::Vector;

KaloSkinMtl* makeSkin(const MCHAR* name = u"skin") {
  auto* m = static_cast<KaloSkinMtl*>(static_cast<Mtl*>(skinClassDesc()->Create(FALSE)));
  m->SetName(MSTR(name));
  return m;
}
void update(KaloSkinMtl* m) {
  Interval v = FOREVER;
  m->Update(0, v);
}

TEST(Skin, ViewportColourOfTheDefaults) {
  KaloSkinMtl* m = makeSkin();
  const ::Color d = m->GetDiffuse();
  // Amounts 1, 1, 0.4 sum to 2.4 over the maximum 1; the diffuse amount is 0.
  const double k = 1.0 / 2.4;
  const double sh[3] = {198 / 255.0, 154 / 255.0, 139 / 255.0}, me[3] = {174 / 255.0, 104 / 255.0, 34 / 255.0},
               de[3] = {237 / 255.0, 20 / 255.0, 20 / 255.0};
  const float got[3] = {d.r, d.g, d.b};
  for (int c = 0; c < 3; c++) EXPECT_NEAR(got[c], k * sh[c] + k * me[c] + 0.4 * k * de[c], 1e-6) << c;
  // With a diffuse amount the four are divided by their sum past 1.
  m->GetParamBlock(0)->SetValue(kSkDiffuseAmount, 0, 1.0f);
  m->GetParamBlock(0)->SetValue(kSkDiffuseColor, 0, ::Color(1.0f, 0.0f, 0.0f));
  const ::Color e = m->GetDiffuse();
  EXPECT_NEAR(e.r, 0.5 + 0.5 * (k * sh[0] + k * me[0] + 0.4 * k * de[0]), 1e-6);
  m->DeleteMe();
}

TEST(Skin, UpdateTurnsTheRadiiIntoMeanFreePathsAndFillsTheTable) {
  KaloSkinMtl* m = makeSkin();
  update(m);
  const KUtils::FastSSS2Params& r = m->params();
  const float u = m->unitFactor();
  EXPECT_FLOAT_EQ(u, 100.0f * float(GetMasterScale(UNITS_METERS)));
  EXPECT_FLOAT_EQ(r.meanFreePath.r, 0.1f / u);
  EXPECT_FLOAT_EQ(r.meanFreePath.g, 0.5f / u);
  EXPECT_FLOAT_EQ(r.meanFreePath.b, 2.0f / u);
  EXPECT_EQ(r.singleScatterMode, 0);
  EXPECT_EQ(r.tableValid, 1);
  for (int c = 0; c < 3; c++) {
    EXPECT_LE(KUtils::dipoleRd(r.albedoTable[0][c], r.boundaryA), 1e-5f);
    EXPECT_NEAR(r.albedoTable[128][c], 1.0, std::ldexp(1.0, -21));
  }
  // Scale 2 doubles the paths.
  m->GetParamBlock(0)->SetValue(kSkScale, 0, 2.0f);
  update(m);
  EXPECT_FLOAT_EQ(m->params().meanFreePath.b, 2.0f * 2.0f / u);
  // A slot with multiplier 0 is off even with its toggle on.
  EXPECT_EQ(m->cache().slotOn[kSkSlotOpacity], 1);
  m->GetParamBlock(0)->SetValue(skinSlots()[kSkSlotOpacity].multiplier, 0, 0.0f);
  update(m);
  EXPECT_EQ(m->cache().slotOn[kSkSlotOpacity], 0);
  EXPECT_EQ(m->LocalRequirements(0), ULONG(0x10000000));
  m->GetParamBlock(0)->SetValue(kSkOpacity, 0, ::Color(0.5f, 0.5f, 0.5f));
  update(m);
  EXPECT_EQ(m->LocalRequirements(0), ULONG(0x8));
  EXPECT_EQ(m->GetSubTexmapSlotName(13), MSTR(u"deep_radius_texture"));
  EXPECT_EQ(m->GetSubTexmapSlotName(22), MSTR(u"???"));
  m->DeleteMe();
}

TEST(Skin, TheBlockHasItsParametersAndControlIdentifiers) {
  KaloSkinMtl* m = makeSkin();
  IParamBlock2* pb = m->GetParamBlock(0);
  EXPECT_EQ(pb->NumParams(), 130);
  EXPECT_EQ(skinFirstControlId(), 249);
  EXPECT_EQ(pb->GetInt(kSkMultipleScattering, 0), 2);
  EXPECT_FLOAT_EQ(pb->GetFloat(skinSlots()[kSkSlotBump].multiplier, 0), 30.0f);
  EXPECT_FLOAT_EQ(pb->GetFloat(kSkPrimaryFresnelIOR, 0), 1.33f);
  m->DeleteMe();
}

// An independent dielectric Fresnel reflectance for unpolarised light.
double fresnelRef(double cosI, double eta) {
  const double s2 = 1.0 - cosI * cosI;
  const double ct2 = 1.0 - s2 / (eta * eta);
  if (ct2 <= 0.0) return 1.0;
  const double ct = std::sqrt(ct2);
  const double rs = (cosI - eta * ct) / (cosI + eta * ct), rp = (eta * cosI - ct) / (eta * cosI + ct);
  return 0.5 * (rs * rs + rp * rp);
}

TEST(SkinLayers, LayerColoursAreNormalisedByTheirAmounts) {
  KaloSkinMtl* m = makeSkin();
  IParamBlock2* pb = m->GetParamBlock(0);
  TestContext ctx;
  const struct {
    float amounts[3];
    float share[3];
  } cases[] = {{{1, 1, 0.4f}, {1 / 2.4f, 1 / 2.4f, 0.4f / 2.4f}}, {{0, 0, 0}, {0, 0, 0}}, {{0, 3, 0}, {0, 1, 0}}};
  for (const auto& c : cases) {
    pb->SetValue(kSkShallowAmount, 0, c.amounts[0]);
    pb->SetValue(kSkMediumAmount, 0, c.amounts[1]);
    pb->SetValue(kSkDeepAmount, 0, c.amounts[2]);
    update(m);
    Color out[3];
    m->evalLayerColors(ctx, out);
    for (int i = 0; i < 3; i++) {
      const Color want = m->cache().layerColor[i] * c.share[i];
      EXPECT_NEAR(out[i].r, want.r, 1e-6f) << i;
      EXPECT_NEAR(out[i].b, want.b, 1e-6f) << i;
    }
  }
  m->DeleteMe();
}

// The material's texture callback: operation 0 is the point's total
// scattering colour (the three layer rows summed), operation 1 the rows;
// the record carries it only with "raytraced_scatter_textures" on.
TEST(SkinLayers, TheTextureCallbackGivesTheLayersAndTheRecordHoldsItOnlyWhenAsked) {
  KaloSkinMtl* m = makeSkin();
  IParamBlock2* pb = m->GetParamBlock(0);
  TestContext ctx;
  pb->SetValue(kSkShallowAmount, 0, 1.0f);
  pb->SetValue(kSkMediumAmount, 0, 0.0f);
  pb->SetValue(kSkDeepAmount, 0, 3.0f);
  for (int on : {0, 1, 0}) {
    SCOPED_TRACE(on);
    pb->SetValue(kSkRaytracedScatterTextures, 0, on);
    update(m);
    EXPECT_EQ(m->scatterTextures(), on ? static_cast<SSSColourSource*>(&m->textureCallback()) : nullptr);
  }
  Color rows[3];
  m->textureCallback().layerColours(ctx, rows);
  const Color total = m->textureCallback().colourAt(ctx);
  const Color want = m->cache().layerColor[0] * 0.25f + m->cache().layerColor[2] * 0.75f;
  for (int k = 0; k < 3; k++) {
    EXPECT_NEAR(total[k], want[k], 1e-6f) << k;
    EXPECT_NEAR(rows[0][k] + rows[1][k] + rows[2][k], total[k], 1e-6f) << k;
    EXPECT_EQ(rows[1][k], 0.0f) << k;
  }
  m->DeleteMe();
}

TEST(SkinLayers, FresnelFactorOverAnglesToGrazingAndIndicesToTheEnds) {
  const Vector n(0.0f, 0.0f, 1.0f);
  for (float eta : {1.0f, 1.0000001f, 1.33f, 2.0f, 100.0f}) {
    for (double cosI : {1.0, 0.8, 0.5, 0.2, 0.05, 0.001}) {
      const Vector d(float(std::sqrt(1.0 - cosI * cosI)), 0.0f, float(-cosI));
      const float f = skinFresnel(d, n, eta, 1);
      SCOPED_TRACE(testing::Message() << "eta " << eta << " cos " << cosI);
      EXPECT_GE(f, 0.0f);
      EXPECT_LE(f, 1.0f);
      if (std::fabs(eta - 1.0f) < 1e-6f)
        EXPECT_EQ(f, 0.0f) << "an index of 1 removes the layer";
      else
        EXPECT_NEAR(f, fresnelRef(cosI, eta), 2e-3 + 2e-3 * fresnelRef(cosI, eta));
      EXPECT_EQ(skinFresnel(d, n, eta, 0), 1.0f) << "Fresnel off";
    }
  }
  // From inside past the critical angle: total internal reflection.
  const Vector inside(0.9f, 0.0f, std::sqrt(1.0f - 0.81f));
  EXPECT_EQ(skinFresnel(inside, n, 1.33f, 1), 1.0f);
}

TEST(SkinLayers, WeightsAreCappedAsTheMaterialSays) {
  const struct {
    float a1, a2, f1, f2, maxRefl;
    float layers[3];
    float maxSSS, diffuse;
    int traced, gi;
    float g1, g2, s0, diffuseOut, total;
  } cases[] = {
      // Both reflections 1 without Fresnel, maximum 1: half each.
      {1, 1, 1, 1, 1, {0, 0, 0}, 1, 0, 1, 0, 0.5f, 0.5f, 0, 0, 1},
      // Defaults with a diffuse amount 1 and traced reflections: capped at 1.
      {1, 0, 0.2f, 0.2f, 1, {1, 1, 0.4f}, 1, 1, 1, 0, 0.2f / 2.2f, 0, 1 / 2.4f / 2.2f, 1 / 2.2f, 1},
      // The same on a GI ray: capped at 0.95.
      {1, 0, 0.2f, 0.2f, 1, {1, 1, 0.4f}, 1, 1, 1, 1, 0.95f * 0.2f / 2.2f, 0, 0.95f / 2.4f / 2.2f, 0.95f / 2.2f, 0.95f},
      // Untraced reflections are outside the cap.
      {1, 0, 1, 1, 1, {0.5f, 0, 0}, 1, 0.5f, 0, 0, 1, 0, 0.5f, 0.5f, 1},
      // Nothing at all.
      {0, 0, 1, 1, 1, {0, 0, 0}, 1, 0, 1, 0, 0, 0, 0, 0, 0},
      // Negative amounts count as 0.
      {-1, 0.5f, 1, 1, 1, {-1, 0.5f, 0}, 1, -2, 1, 0, 0, 0.5f, 0, 0, 1},
  };
  for (const auto& c : cases) {
    const SkinWeights w = skinWeights(c.a1, c.a2, c.f1, c.f2, c.maxRefl, c.layers, c.maxSSS, c.diffuse, c.traced, c.gi);
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    EXPECT_NEAR(w.g1, c.g1, 1e-6f);
    EXPECT_NEAR(w.g2, c.g2, 1e-6f);
    EXPECT_NEAR(w.s[0], c.s0, 1e-6f);
    EXPECT_NEAR(w.diffuse, c.diffuseOut, 1e-6f);
    const float sum = w.s[0] + w.s[1] + w.s[2] + w.diffuse + (c.traced ? w.g1 + w.g2 : 0.0f);
    EXPECT_NEAR(sum, c.total, 1e-5f);
  }
}

TEST(Skin, ShadowRaysGetTheOpacityAndHostShadingWritesEveryOutput) {
  for (float o : {1.0f, 0.0f, 0.3f}) {
    KaloSkinMtl* m = makeSkin();
    m->GetParamBlock(0)->SetValue(kSkOpacity, 0, ::Color(o, o, o));
    update(m);
    KUtils::KaloCore core;
    core.setNumThreads(1);
    m->renderBegin(0, &core);
    TestContext ctx;
    ctx.rayFlags = KUtils::rayflags::kShadow;
    KUtils::BSDFSampler* b = m->getBSDF(ctx, 0);
    ASSERT_NE(b, nullptr);
    const Color t = b->getBSDFTransparency(ctx);
    EXPECT_NEAR(t.r, 1.0f - o, 1e-6f) << "white opacity blocks, black lets all through";
    EXPECT_EQ(m->diffusePools().totalInUse(), 1);
    m->releaseBSDF(ctx, b);
    EXPECT_EQ(m->diffusePools().totalInUse(), 0);
    EXPECT_EQ(m->pools().totalInUse(), 0);
    // Host shading: an opaque black answer, with or without a G-buffer id.
    for (int id : {0, 7}) {
      m->SetGBufID(id);
      ctx.out.c = ::Color(0.3f, 0.3f, 0.3f);
      ctx.out.t = ::Color(0.4f, 0.4f, 0.4f);
      m->Shade(ctx);
      EXPECT_EQ(ctx.out.c.r, 0.0f);
      EXPECT_EQ(ctx.out.t.r, 0.0f);
    }
    m->renderEnd(&core);
    core.endRender();
    m->DeleteMe();
  }
}

class Sink : public KUtils::MessageSink {
 public:
  std::vector<std::string> lines;
  void received(int, const std::string& text) override { lines.push_back(text); }
  int count(const std::string& part) const {
    int n = 0;
    for (const auto& l : lines) n += l.find(part) != std::string::npos;
    return n;
  }
};

TEST(Skin, MaterialsWithOnePrepassIdRegisterTheMapOnce) {
  for (int id : {3, 0}) {
    KUtils::KaloCore core;
    Sink log;
    core.setProgressCallback(&log);
    KaloSkinMtl* a = makeSkin(u"first");
    KaloSkinMtl* b = makeSkin(u"second");
    for (KaloSkinMtl* m : {a, b}) {
      m->GetParamBlock(0)->SetValue(kSkMultipleScattering, 0, 0);
      m->GetParamBlock(0)->SetValue(kSkPrepassId, 0, id);
    }
    a->renderBegin(0, &core);
    b->renderBegin(0, &core);
    EXPECT_EQ(core.getIrradianceMapOwnerCount(), id ? 1 : 2) << id;
    EXPECT_EQ(log.count("Registering SSS prepass illumination map for material \"first\""), id ? 1 : 0) << id;
    EXPECT_EQ(log.count("Registering"), id ? 1 : 0) << id;
    a->renderEnd(&core);
    b->renderEnd(&core);
    EXPECT_EQ(core.getInterface(SSSPrepassID::kID), nullptr) << "the table leaves with its owner";
    core.endRender();
    a->DeleteMe();
    b->DeleteMe();
  }
}

struct Look {
  Color layer{1.0f, 1.0f, 1.0f};
  float amounts[3] = {1.0f, 1.0f, 0.4f};
  float radius = 0.3f;  // scene units, every layer
  float diffuse = 0.0f;
  float primary = 1.0f, secondary = 0.0f;
  float gloss1 = 0.6f, gloss2 = 0.8f;
  float ior = 1.33f;
  int trace = 1;
  int multipleScattering = 2;
  int threads = 4;
};

struct Shot {
  Color mean{0.0f}, se{0.0f};
  float lowest = 0.0f;
  int skinsInUse = -1, diffusesInUse = -1;
  std::vector<float> image;
};

Shot renderSphere(const Look& l) {
  KaloSkinMtl* m = makeSkin();
  IParamBlock2* pb = m->GetParamBlock(0);
  update(m);
  const float u = m->unitFactor();
  const ::Color white(l.layer.r, l.layer.g, l.layer.b);
  pb->SetValue(kSkShallowColor, 0, white);
  pb->SetValue(kSkMediumColor, 0, white);
  pb->SetValue(kSkDeepColor, 0, white);
  pb->SetValue(kSkShallowAmount, 0, l.amounts[0]);
  pb->SetValue(kSkMediumAmount, 0, l.amounts[1]);
  pb->SetValue(kSkDeepAmount, 0, l.amounts[2]);
  for (ParamID r : {kSkShallowRadius, kSkMediumRadius, kSkDeepRadius}) pb->SetValue(r, 0, l.radius * u);
  pb->SetValue(kSkDiffuseAmount, 0, l.diffuse);
  pb->SetValue(kSkDiffuseColor, 0, white);
  pb->SetValue(kSkPrimaryAmount, 0, l.primary);
  pb->SetValue(kSkSecondaryAmount, 0, l.secondary);
  pb->SetValue(kSkPrimaryGlossiness, 0, l.gloss1);
  pb->SetValue(kSkSecondaryGlossiness, 0, l.gloss2);
  pb->SetValue(kSkPrimaryFresnelIOR, 0, l.ior);
  pb->SetValue(kSkSecondaryFresnelIOR, 0, l.ior);
  pb->SetValue(kSkPrimarySubdivs, 0, 3);
  pb->SetValue(kSkSecondarySubdivs, 0, 3);
  pb->SetValue(kSkRaytracedSubdivs, 0, 4);
  pb->SetValue(kSkReflectTrace, 0, l.trace);
  pb->SetValue(kSkMultipleScattering, 0, l.multipleScattering);
  update(m);
  Shot s;
  {
    TestRender r(l.threads);
    r.width = r.height = 16;
    r.core.getSettings().pixelSubdivs = 2;
    r.core.getSettings().lightSubdivs = 2;
    r.light.intensity = 0.0f;
    r.dome.color = Color(1.0f);
    r.dome.intensity = 1.0f;
    r.scene.addLight(&r.dome, &r.dome);
    EXPECT_GE(r.addSphere(0, 0, 0, 1.5, KUtils::getKRenderMtl(m), m), 0);
    r.camera(Vector(0, -6, 0), Vector(0, 0, 0), 32.0f);
    s.image = r.render();
    EXPECT_FALSE(s.image.empty());
    s.skinsInUse = m->pools().active() ? m->pools().totalInUse() : 0;
    s.diffusesInUse = m->diffusePools().active() ? m->diffusePools().totalInUse() : 0;
  }
  m->DeleteMe();
  double sum[3] = {}, sum2 = 0.0;
  int n = 0;
  s.lowest = 1e30f;
  for (std::size_t i = 0; i + 3 < s.image.size(); i += 4) {
    if (s.image[i + 3] < 0.999f) continue;
    for (int k = 0; k < 3; k++) {
      s.lowest = std::min(s.lowest, s.image[i + std::size_t(k)]);
      sum[k] += s.image[i + std::size_t(k)];
    }
    sum2 += double(s.image[i + 1]) * s.image[i + 1];
    n++;
  }
  if (n) {
    s.mean = Color(float(sum[0] / n), float(sum[1] / n), float(sum[2] / n));
    const double m1 = sum[1] / n;
    s.se = Color(float(std::sqrt(std::fmax(0.0, sum2 / n - m1 * m1) / n)));
  }
  return s;
}

TEST(SkinRender, WhiteFurnacesGainNoEnergyAndShowNoNegativeLight) {
  // Every layer white, the parameters to their ends: glossiness 0 and
  // 0.9999, indices near 1 and large, reflections traced and not, the
  // diffuse layer alone and with the subsurface layers. The sphere's rim
  // gives every view angle to grazing.
  std::vector<Look> looks(7);
  looks[1].gloss1 = 0.9999f;
  looks[1].secondary = 1.0f;
  looks[1].gloss2 = 0.0f;
  looks[2].ior = 1.0000001f;
  looks[3].ior = 100.0f;
  looks[3].diffuse = 1.0f;
  looks[4].trace = 0;
  looks[4].diffuse = 1.0f;
  looks[5].amounts[0] = looks[5].amounts[1] = looks[5].amounts[2] = 0.0f;
  looks[5].diffuse = 1.0f;
  looks[6].radius = 1e-4f;
  for (std::size_t i = 0; i < looks.size(); i++) {
    SCOPED_TRACE(testing::Message() << "look " << i);
    const Shot s = renderSphere(looks[i]);
    EXPECT_GE(s.lowest, 0.0f) << "no negative light";
    for (float v : {s.mean.r, s.mean.g, s.mean.b}) EXPECT_LE(v, 1.0f + 4.0f * s.se.r + 0.02f);
    EXPECT_GT(s.mean.g, 0.9f) << "a white skin under a white dome stays near white";
    EXPECT_EQ(s.skinsInUse, 0) << "every skin BSDF back in its pool";
    EXPECT_EQ(s.diffusesInUse, 0) << "every shadow-ray BSDF back in its pool";
  }
}

TEST(SkinRender, FresnelIndexOneRemovesThePrimaryLayer) {
  // Without subsurface and diffuse layers only the reflection is left: at
  // an index of 1 the sphere is black, above it reflects the sky.
  Look l;
  l.amounts[0] = l.amounts[1] = l.amounts[2] = 0.0f;
  l.ior = 1.0f;
  const Shot none = renderSphere(l);
  EXPECT_EQ(none.mean.g, 0.0f);
  l.ior = 1.5f;
  const Shot some = renderSphere(l);
  EXPECT_GT(some.mean.g, 0.02f);
}

TEST(SkinRender, TheSameImageOnOneAndEightThreads) {
  Look l;
  l.threads = 1;
  const Shot one = renderSphere(l);
  l.threads = 8;
  const Shot eight = renderSphere(l);
  EXPECT_EQ(one.image, eight.image);
}

// The medium inside a skin object: Beer's law over a segment, thicker
// layers' radii let more through, a shadow ray along the refracted path is
// slanted and cosine-weighted, and the least-extinguished channel over one
// unit is what the medium reports.
TEST(SkinVolume, SegmentsFollowBeersLawOverTheLayersRadii) {
  KaloSkinMtl* m = makeSkin();
  update(m);
  FastSSS2Volume<KaloSkinMtl>& v = m->volume();
  auto through = [&](double length, std::uint32_t flags, const Vector& dir) {
    TestContext rc;
    rc.rayOrigin[0] = rc.rayOrigin[1] = rc.rayOrigin[2] = 0.0;
    rc.hitPoint[0] = rc.hitPoint[1] = 0.0;
    rc.hitPoint[2] = length;
    rc.normal = Vector(0, 0, 1);
    rc.rayDir = dir;
    rc.rayFlags = flags;
    v.sample(rc);
    EXPECT_EQ(rc.result.color, Color(0.0f)) << "the medium adds no light";
    for (int k = 0; k < 3; k++) {
      EXPECT_GE(rc.result.transparency[k], 0.0f);
      EXPECT_LE(rc.result.transparency[k], 1.0f);
      EXPECT_NEAR(rc.result.alpha[k], std::max(0.0f, 1.0f - rc.result.transparency[k]), 1e-7f);
    }
    return rc.result.transparency;
  };
  const Vector down(0, 0, 1);
  const Color t1 = through(0.01, 0, down), t2 = through(0.02, 0, down);
  for (int k = 0; k < 3; k++) {
    EXPECT_LT(t1[k], 1.0f) << "the medium extinguishes, channel " << k;
    EXPECT_GT(t1[k], 0.0f) << k;
    EXPECT_NEAR(t2[k], t1[k] * t1[k], 1e-5f) << "twice the length, the square, channel " << k;
  }
  // Default radii grow from shallow to deep: the deep (blue) channel
  // travels furthest.
  EXPECT_LT(t1.r, t1.b);
  // A shadow ray at cosine c to the normal: the refracted path's length
  // and a weight c.
  const float c = 0.6f, eta = m->params().ior;
  const double slant = 0.01 * c / std::sqrt(1.0 - (1.0 - c * c) / (eta * eta));
  const Color ts = through(0.01, KUtils::rayflags::kShadow, Vector(std::sqrt(1.0f - c * c), 0, c));
  const Color tl = through(slant, 0, down);
  for (int k = 0; k < 3; k++) EXPECT_NEAR(ts[k], c * tl[k], 1e-5f) << k;
  TestContext at;
  EXPECT_NEAR(v.getMinTransmittance(at),
              std::max({through(1.0, 0, down).r, through(1.0, 0, down).g, through(1.0, 0, down).b}), 1e-5f);
  EXPECT_EQ(v.getIOR(), eta);
  // No scattering layers: the layer rows are all zero and the medium a
  // pure absorber, its transmittance still finite and never negative.
  for (int id : {kSkShallowAmount, kSkMediumAmount, kSkDeepAmount}) m->GetParamBlock(0)->SetValue(id, 0, 0.0f);
  update(m);
  TestContext p;
  Color rows[3];
  m->evalLayerColors(p, rows);
  for (const Color& r : rows) EXPECT_EQ(r, Color(0.0f));
  const Color clear = through(0.01, 0, down);
  for (int k = 0; k < 3; k++) EXPECT_TRUE(std::isfinite(clear[k]) && clear[k] >= 0.0f) << k;
  m->DeleteMe();
}

}  // namespace
