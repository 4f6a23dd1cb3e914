// The fast SSS material's host side, its cache, the light-map settings and
// the decisions its BSDF takes from a context, and its rough diffuse lobe.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "fastsssmtl.h"
#include "kalo/core.h"
#include "kalo/flags.h"
#include "kalo/irradiancemap.h"
#include "lightmap.h"
#include "materials_testing.h"
#include "max/params/iparamm2.h"

namespace {

using namespace KaloFastSSS;
using KaloMaterialsTesting::TestContext;
using KaloMaterialsTesting::TestTexmap;
using KUtils::Color;
using KUtils::Vector;
namespace rayflags = KUtils::rayflags;

class FastSSS : public ::testing::Test {
 protected:
  void SetUp() override {
    mtl = new KaloFastSSSMtl();
    pb = mtl->GetParamBlock(0);
  }
  void TearDown() override {
    mtl->renderEnd(&core);
    mtl->DeleteMe();
  }
  const FastSSSCache& update() {
    Interval valid = FOREVER;
    mtl->Update(0, valid);
    return mtl->cache();
  }
  KaloFastSSSMtl* mtl = nullptr;
  IParamBlock2* pb = nullptr;
  KUtils::KaloCore core;
};

TEST_F(FastSSS, TheBiasGivesTheRadiusExponent) {
  const struct {
    float bias, exponent;
  } cases[] = {{0.0f, 1.0f}, {1.0f, 2.0f}, {-1.0f, 0.5f}, {3.0f, 4.0f}, {-3.0f, 0.25f}};
  for (const auto& c : cases) {
    pb->SetValue(kBias, 0, c.bias);
    EXPECT_EQ(update().radiusExponent, c.exponent) << c.bias;
  }
}

TEST_F(FastSSS, UpdateCachesTheBlockAndTurnsSlotsOffBelowTheirThreshold) {
  const FastSSSCache& c = update();
  EXPECT_FLOAT_EQ(c.bumpAmount, 0.3f);
  EXPECT_EQ(c.shallowRadius, 5.0f);
  EXPECT_EQ(c.deepRadius, 10.0f);
  EXPECT_EQ(c.backRadius, 10.0f);
  EXPECT_EQ(c.subdivs, 8);
  EXPECT_EQ(c.algorithm, 1);
  EXPECT_EQ(c.diffuseRoughness, 0.25f);
  EXPECT_EQ(c.backscatterDepth, 0.0f);

  auto* map = new TestTexmap();
  map->requirements = MTLREQ_TRANSP;
  mtl->SetSubTexmap(1, map);
  pb->SetValue(kShallowTexmapMultiplier, 0, 0.0f);
  pb->SetValue(kTraceDepth, 0, 2.5f);
  const FastSSSCache& off = update();
  EXPECT_EQ(off.shallowMap, nullptr);
  EXPECT_EQ(off.shallowOn, 0);
  EXPECT_EQ(off.traceDepth, 2.5f);
  EXPECT_EQ(mtl->Requirements(-1) & MTLREQ_TRANSP, ULONG(MTLREQ_TRANSP)) << "the block, not the cache";
  // Exactly 1e-6 percent still counts as on.
  pb->SetValue(kShallowTexmapMultiplier, 0, 1e-6f);
  EXPECT_EQ(update().shallowMap, map);
  EXPECT_FLOAT_EQ(mtl->cache().shallowWeight, 1e-8f);
  // The flag off: no map, and no requirements from it.
  pb->SetValue(kShallowTexmapOn, 0, 0);
  EXPECT_EQ(update().shallowMap, nullptr);
  EXPECT_EQ(mtl->Requirements(-1) & MTLREQ_TRANSP, 0u);
  // A change empties the validity: the next Update reads again.
  pb->SetValue(kShallowRadius, 0, 0.75f);
  EXPECT_EQ(update().shallowRadius, 0.75f);
}

TEST_F(FastSSS, HostAnswers) {
  const ::Color d = mtl->GetDiffuse();
  EXPECT_FLOAT_EQ(d.r, 0.616f + 0.384f * 0.8f);
  EXPECT_FLOAT_EQ(d.g, 0.584f);
  EXPECT_FLOAT_EQ(d.b, 0.357f);
  EXPECT_EQ(mtl->GetSubTexmapSlotName(0), MSTR(u"Bump"));
  EXPECT_EQ(mtl->GetSubTexmapSlotName(3), MSTR(u"Back color"));
  EXPECT_EQ(mtl->GetSubTexmapSlotName(4), MSTR(u""));
  EXPECT_EQ(mtl->SubAnimName(0), MSTR(u"Params"));
  EXPECT_EQ(mtl->SubAnimName(2), MSTR(u"Shallow color"));
  auto* map = new TestTexmap();
  mtl->SetSubTexmap(3, map);
  EXPECT_EQ(pb->GetTexmap(kBackTexmap, 0), map);
  EXPECT_EQ(mtl->SubAnim(4), map);
  EXPECT_EQ(mtl->GetSubTexmap(7), nullptr);
  EXPECT_EQ(mtl->GetShininess(), 0.0f);
  EXPECT_EQ(mtl->GetSpecular().r + mtl->GetSpecular().g + mtl->GetSpecular().b, 0.0f);
}

TEST_F(FastSSS, RenderBeginRegistersTwoOwnersInTheFastModeOnly) {
  core.setNumThreads(3);
  mtl->renderBegin(0, &core);
  EXPECT_EQ(mtl->lightMap(0).index, 0);
  EXPECT_EQ(mtl->lightMap(1).index, 1);
  EXPECT_EQ(mtl->lightMap(0).threads, 3);
  EXPECT_EQ(core.getSequenceData()->hasLightMapOwners, 1);
  EXPECT_EQ(core.getIrradianceMapOwnerCount(), 2);
  core.endRender();
  mtl->renderEnd(&core);
  EXPECT_EQ(core.getSequenceData()->hasLightMapOwners, 0);
  pb->SetValue(kAlgorithm, 0, 0);
  mtl->renderBegin(0, &core);
  EXPECT_EQ(mtl->lightMap(0).index, -1);
  EXPECT_EQ(mtl->lightMap(1).index, -1);
  EXPECT_EQ(core.getIrradianceMapOwnerCount(), 0);
}

TEST_F(FastSSS, CloneCopiesTheBlockAndResetRestoresTheDefaults) {
  pb->SetValue(kDeepRadius, 0, 0.5f);
  pb->SetValue(kAlgorithm, 0, 0);
  update();
  RemapDir& remap = NewDefaultRemapDir();
  auto* copy = static_cast<KaloFastSSSMtl*>(mtl->Clone(remap));
  remap.DeleteThis();
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->GetParamBlock(0), pb);
  EXPECT_EQ(copy->GetParamBlock(0)->GetFloat(kDeepRadius), 0.5f);
  EXPECT_TRUE(copy->cachedValidity().Empty()) << "a clone reads its block again";
  Interval valid = FOREVER;
  copy->Update(0, valid);
  EXPECT_EQ(copy->cache().algorithm, 0);
  copy->DeleteMe();
  mtl->Reset();
  EXPECT_EQ(pb->GetFloat(kDeepRadius), 10.0f);
  EXPECT_EQ(update().algorithm, 1);
}

TEST(LightMapSettings, TheMaterialsRecord) {
  KUtils::IrradianceMapSettings s;
  for (auto& f : s.fields) f.i = 0x11223344;
  fillLightMapSettings(s, 77, -2);
  const float floats[][2] = {{0, 1.0f},  {1, 1.0f},  {3, 0.8f},  {22, 1.0f}, {23, 1.0f},
                             {24, 1.0f}, {26, 1.0f}, {30, 1.0f}, {34, 1.0f}};
  for (const auto& f : floats) EXPECT_EQ(s.fields[int(f[0])].f, f[1]) << f[0];
  const int ints[][2] = {{2, 0},  {4, 0},  {5, 77},  {6, 1},   {7, 1},  {8, 0},  {9, 4},  {10, 0},
                         {11, 0}, {12, 1}, {13, -2}, {14, -2}, {15, 0}, {16, 0}, {19, 0}, {20, 0},
                         {21, 1}, {25, 0}, {27, 0},  {28, 0},  {29, 0}, {31, 0}, {32, 0}, {33, 0}};
  for (const auto& i : ints) EXPECT_EQ(s.fields[i[0]].i, i[1]) << i[0];
  for (int i = 36; i < 44; i++) EXPECT_EQ(s.fields[i].i, 0) << i;
  for (int i : {17, 18, 35}) EXPECT_EQ(s.fields[i].i, 0x11223344) << "field " << i << " is not written";
}

TEST(ScatterPick, LayersRadiiAndTheRadiusExponent) {
  FastSSSSampler::Pick p{};
  EXPECT_FALSE(FastSSSSampler::pick(0.3f, 0.5f, 0.0f, 0.0f, 1.0f, 2.0f, 1.0f, p)) << "black layers: no sample";
  // Shallow white: the deep share is 0, every sample the shallow layer
  // with weight 1, within the shallow radius.
  for (float u : {0.0f, 0.25f, 0.999f}) {
    ASSERT_TRUE(FastSSSSampler::pick(0.125f, u, 1.0f, 0.0f, 1.0f, 2.0f, 1.0f, p));
    EXPECT_FALSE(p.deep);
    EXPECT_EQ(p.weight, 1.0f);
    EXPECT_NEAR(std::hypot(p.x, p.y), std::sqrt(u), 1e-6f);
  }
  // Deep share 1: every u in [0, 1) takes the deep layer, weight 1,
  // between the shallow and the deep radius.
  for (float u : {0.0f, 0.5f, 0.999f}) {
    ASSERT_TRUE(FastSSSSampler::pick(0.7f, u, 0.0f, 0.4f, 1.0f, 3.0f, 1.0f, p));
    EXPECT_TRUE(p.deep);
    EXPECT_EQ(p.weight, 1.0f);
    EXPECT_NEAR(std::hypot(p.x, p.y), 1.0f + 2.0f * std::sqrt(u), 1e-5f);
  }
  // Mixed: weights are the inverse shares.
  ASSERT_TRUE(FastSSSSampler::pick(0.0f, 0.9f, 0.3f, 0.1f, 1.0f, 2.0f, 1.0f, p));
  EXPECT_FALSE(p.deep);
  EXPECT_FLOAT_EQ(p.weight, 1.0f / 0.75f);
  ASSERT_TRUE(FastSSSSampler::pick(0.0f, 0.1f, 0.3f, 0.1f, 1.0f, 2.0f, 1.0f, p));
  EXPECT_TRUE(p.deep);
  EXPECT_FLOAT_EQ(p.weight, 4.0f);
  // The angle: a quarter turn points along the second tangent.
  ASSERT_TRUE(FastSSSSampler::pick(0.25f, 0.64f, 1.0f, 0.0f, 1.0f, 2.0f, 1.0f, p));
  EXPECT_NEAR(p.x, 0.0f, 1e-6f);
  EXPECT_NEAR(p.y, 0.8f, 1e-6f);
  // Exponent above 1 pulls an offset in, below 1 pushes it out towards the
  // deep radius: R (r / R)^e.
  const struct { float e, expect; } exps[] = {{1.0f, 0.5f}, {2.0f, 2.0f * 0.0625f}, {0.5f, 2.0f * 0.5f}};
  for (const auto& c : exps) {
    ASSERT_TRUE(FastSSSSampler::pick(0.0f, 0.25f, 1.0f, 0.0f, 1.0f, 2.0f, c.e, p));
    EXPECT_NEAR(p.x, c.expect, 1e-6f) << c.e;
  }
}

TEST(FastSSSDecisions, WhichPointsUseTheMapsAndHowManyNaiveSamples) {
  TestContext ctx;
  const struct {
    std::uint32_t flags;
    int diffuseDepth, rayClass;
    bool withoutMaps;
    int samples;
  } cases[] = {
      {rayflags::kCamera, 0, 0, false, 64},
      {rayflags::kCamera | rayflags::kGI, 0, 0, true, 1},
      {rayflags::kCamera | rayflags::kWeightRecord, 0, 0, true, 1},
      {rayflags::kCamera | rayflags::kSampled, 0, 0, true, 64},
      {rayflags::kCamera | rayflags::kIndirectClass, 0, 0, true, 64},
      {rayflags::kCamera, 1, 0, true, 64},
      {rayflags::kReflect, 0, 0, true, 64},
      {rayflags::kCamera, 0, 3, false, 1},
  };
  for (const auto& c : cases) {
    ctx.rayFlags = c.flags;
    ctx.diffuseDepth = c.diffuseDepth;
    ctx.rayClass = c.rayClass;
    EXPECT_EQ(FastSSSBSDF::shadedWithoutMaps(ctx), c.withoutMaps) << std::hex << c.flags;
    EXPECT_EQ(FastSSSBSDF::naiveSampleCount(ctx, 8), c.samples) << std::hex << c.flags;
  }
  // The render-wide setting sends every point the naive way.
  KUtils::KaloCore core;
  ctx.core = &core;
  ctx.rayFlags = rayflags::kCamera;
  ctx.diffuseDepth = 0;
  core.getSequenceData()->naiveLightMaps = 1;
  EXPECT_TRUE(FastSSSBSDF::shadedWithoutMaps(ctx));
  core.getSequenceData()->naiveLightMaps = 0;
  EXPECT_FALSE(FastSSSBSDF::shadedWithoutMaps(ctx));
  ctx.core = nullptr;
}

TEST_F(FastSSS, EvalIsBlackWhereTheMapsServeAndShadowRaysTraceNothing) {
  mtl->renderBegin(0, &core);
  update();
  TestContext ctx;
  ctx.normal = Vector(0, 0, 1);
  ctx.rayDir = Vector(0, 0, -1);
  ctx.rayFlags = rayflags::kCamera;
  KUtils::BSDFSampler* b = mtl->getBSDF(ctx, 0);
  ASSERT_NE(b, nullptr);
  KUtils::BRDFSampler* brdf = b->getBRDF(0);
  ASSERT_NE(brdf, nullptr);
  EXPECT_EQ(b->getBRDF(1), nullptr);
  Color light(1.0f), second(1.0f);
  EXPECT_EQ(brdf->eval(ctx, Vector(0, 0, 1), light, second, 1.0f, KUtils::kEvalDiffuse), Color(0.0f));
  EXPECT_EQ(light, Color(0.0f));
  EXPECT_EQ(second, Color(0.0f));
  // A shadow ray: black and opaque, no scattering work.
  ctx.rayFlags = rayflags::kShadow;
  ctx.result.setTransparentBlack();
  brdf->traceForward(ctx, 1);
  EXPECT_EQ(ctx.result.color, Color(0.0f));
  EXPECT_EQ(ctx.result.alpha, Color(1.0f));
  EXPECT_EQ(ctx.result.transparency, Color(0.0f));
  mtl->releaseBSDF(ctx, b);

  // Behind a diffuse bounce the lobe of the total colour lights the point.
  ctx.rayFlags = rayflags::kCamera | rayflags::kGI;
  ctx.diffuseDepth = 1;
  b = mtl->getBSDF(ctx, 0);
  auto* f = static_cast<FastSSSBSDF*>(b);
  EXPECT_EQ(f->naive, 1);
  const Color S(0.616f, 0.584f, 0.357f);
  const Color total = S + Color(0.384f * 0.8f, 0.0f, 0.0f);
  EXPECT_NEAR(f->total.r, total.r, 1e-6f);
  light = Color(1.0f);
  const Color lit = b->getBRDF(0)->eval(ctx, Vector(0, 0, 1), light, second, 1.0f, KUtils::kEvalDiffuse);
  // Straight overhead: c = 1, f = (2 - r) / 2.
  EXPECT_NEAR(lit.r, total.r * (2.0f - 0.25f) * 0.5f, 1e-6f);
  EXPECT_NEAR(lit.g, total.g * (2.0f - 0.25f) * 0.5f, 1e-6f);
  mtl->releaseBSDF(ctx, b);
  mtl->releaseBSDF(ctx, nullptr);

  // In the naive mode the scatter rays bring every point its direct light,
  // there too: the lobe stays black rather than count it twice.
  pb->SetValue(kAlgorithm, 0, 0);
  update();
  b = mtl->getBSDF(ctx, 0);
  light = Color(1.0f);
  EXPECT_EQ(b->getBRDF(0)->eval(ctx, Vector(0, 0, 1), light, second, 1.0f, KUtils::kEvalDiffuse), Color(0.0f));
  mtl->releaseBSDF(ctx, b);
}

TEST_F(FastSSS, LayerColoursAndTheColourExponent) {
  mtl->renderBegin(0, &core);
  pb->SetValue(kShallowColor, 0, ::Color(0.5f, 0.2f, 1.0f));
  pb->SetValue(kDeepColor, 0, ::Color(0.5f, 1.0f, 0.3f));
  pb->SetValue(kBackColor, 0, ::Color(1.0f, 1.0f, 1.0f));
  struct Case {
    float exponent;
    Color s, d;
  } cases[] = {{1.0f, Color(0.5f, 0.2f, 1.0f), Color(0.5f, 1.0f, 0.3f)},
               {2.0f, Color(0.25f, 0.04f, 1.0f), Color(0.25f, 1.0f, 0.09f)}};
  for (const Case& c : cases) {
    pb->SetValue(kColorMultiplier, 0, c.exponent);
    update();
    TestContext ctx;
    ctx.rayFlags = rayflags::kCamera;
    auto* f = static_cast<FastSSSBSDF*>(mtl->getBSDF(ctx, 0));
    ASSERT_NE(f, nullptr);
    const Color a(1.0f - c.s.r, 1.0f - c.s.g, 1.0f - c.s.b), ad(1.0f - c.d.r, 1.0f - c.d.g, 1.0f - c.d.b);
    for (int k = 0; k < 3; k++) {
      const float* S = &f->shallow.r;
      EXPECT_NEAR(S[k], (&c.s.r)[k], 1e-6f);
      EXPECT_NEAR((&f->deep.r)[k], (&a.r)[k] * (&c.d.r)[k], 1e-6f) << "the deep layer under the shallow one";
      EXPECT_NEAR((&f->back.r)[k], (&a.r)[k] * (&ad.r)[k], 1e-6f) << "the back under both";
      EXPECT_LE(S[k] + (&f->deep.r)[k] + (&f->back.r)[k], 1.0f + 1e-6f);
    }
    mtl->releaseBSDF(ctx, f);
  }
  // A map blends over its layer colour by its alpha and weight.
  auto* map = new TestTexmap();
  map->color = AColor(0.0f, 1.0f, 0.0f, 0.5f);
  mtl->SetSubTexmap(1, map);
  pb->SetValue(kShallowTexmapMultiplier, 0, 50.0f);
  pb->SetValue(kColorMultiplier, 0, 1.0f);
  update();
  TestContext ctx;
  auto* f = static_cast<FastSSSBSDF*>(mtl->getBSDF(ctx, 0));
  EXPECT_NEAR(f->shallow.r, 0.5f * (1.0f - 0.25f), 1e-6f);
  EXPECT_NEAR(f->shallow.g, 0.2f * 0.75f + 0.5f, 1e-6f);
  mtl->releaseBSDF(ctx, f);
}

// The rough lobe keeps the cosine's energy: over the hemisphere of a white
// surface lit from every direction with light 1 the reflected light is 1
// (with the core's light colours, (1/pi) * integral of f), at every
// roughness up to the range's end; never negative, black below the
// surface, and black without the diffuse flag.
TEST(RoughDiffuse, WhiteFurnaceAtEveryRoughness) {
  TestContext ctx;
  ctx.normal = Vector(0, 0, 1);
  ctx.rayDir = Vector(0.3f, 0.0f, -1.0f);
  DiffuseBRDF_roughness brdf;
  brdf.color = Color(1.0f);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> uni(0.0f, 1.0f);
  for (float r : {0.0f, 0.25f, 0.5f, 0.9f, 0.99f, 0.999f}) {
    brdf.roughness = r;
    // Uniform directions over the sphere (density 1/(4 pi)); the estimate
    // of (1/pi) * integral f dw is 4 * mean(f).
    double sum = 0.0, sum2 = 0.0;
    const int n = 400000;
    for (int i = 0; i < n; i++) {
      const float z = 2.0f * uni(rng) - 1.0f, phi = 6.2831855f * uni(rng);
      const float s = std::sqrt(std::fmax(0.0f, 1.0f - z * z));
      const Vector L(s * std::cos(phi), s * std::sin(phi), z);
      Color light(1.0f), second(1.0f);
      const Color v = brdf.eval(ctx, L, light, second, 1.0f, KUtils::kEvalDiffuse);
      ASSERT_GE(v.r, 0.0f);
      if (z <= 0.0f) {
        ASSERT_EQ(v.r, 0.0f);
      }
      ASSERT_EQ(light, Color(0.0f));
      const double x = 4.0 * double(v.r);
      sum += x;
      sum2 += x * x;
    }
    const double mean = sum / n, se = std::sqrt((sum2 / n - mean * mean) / n);
    EXPECT_NEAR(mean, 1.0, 4.0 * se + 1e-4) << "roughness " << r;
    // And the exact integral, by quadrature in the cosine: 2 int_0^1 f dc.
    double q = 0.0;
    const int steps = 200000;
    for (int i = 0; i < steps; i++) q += 2.0 * double(DiffuseBRDF_roughness::lobe((i + 0.5) / steps, r)) / steps;
    EXPECT_NEAR(q, 1.0, r > 0.99f ? 2e-3 : 1e-4) << "roughness " << r;
    EXPECT_LE(q, 1.0 + 1e-6);
  }
  // Grazing light: tiny but not negative, and larger with more roughness.
  Color l1(1.0f), l2(1.0f), s(1.0f);
  brdf.roughness = 0.0f;
  const float smooth = brdf.eval(ctx, Vector(0.9999f, 0.0f, 0.0141f), l1, s, 1.0f, KUtils::kEvalDiffuse).r;
  brdf.roughness = 0.999f;
  const float rough = brdf.eval(ctx, Vector(0.9999f, 0.0f, 0.0141f), l2, s, 1.0f, KUtils::kEvalDiffuse).r;
  EXPECT_GT(smooth, 0.0f);
  EXPECT_GT(rough, smooth);
  Color l3(1.0f);
  EXPECT_EQ(brdf.eval(ctx, Vector(0, 0, 1), l3, s, 1.0f, KUtils::kEvalSpecular), Color(0.0f));
  EXPECT_EQ(l3, Color(0.0f)) << "the light is used up either way";
}

TEST(RoughDiffuse, MultipleImportanceWeightsTheLightByItsDensity) {
  TestContext ctx;
  ctx.normal = Vector(0, 0, 1);
  DiffuseBRDF_roughness brdf;
  brdf.color = Color(1.0f);
  brdf.roughness = 0.5f;
  brdf.multipleImportance = 1;
  const struct { float c, p; } cases[] = {{1.0f, 2.0f}, {0.5f, 0.1f}, {0.2f, 1e18f}, {0.9f, 0.0f}};
  for (const auto& k : cases) {
    const Vector L(std::sqrt(1.0f - k.c * k.c), 0.0f, k.c);
    Color light(1.0f), second(0.0f);
    const float v = brdf.eval(ctx, L, light, second, k.p, KUtils::kEvalDiffuse).r;
    const double f = DiffuseBRDF_roughness::lobe(double(L.z), 0.5f);
    const double p2 = double(k.p) * k.p;
    const double expect = f * p2 / (4.0 * double(L.z) * L.z + p2);
    EXPECT_NEAR(v, expect, 1e-5 * std::fmax(1.0, expect)) << k.c << " " << k.p;
    EXPECT_LE(v, f + 1e-6);
  }
  EXPECT_EQ(brdf.getBRDF(1), nullptr);
  brdf.twoSided = 1;
  EXPECT_EQ(brdf.getBRDF(1), &brdf);
}

// A context whose direct light is a fixed colour: what a light-map sampler
// stores is then known to the byte.
class FixedLightContext : public TestContext {
 public:
  Color light{0.0f, 0.0f, 0.0f};
  Color evalLight(KUtils::BRDFSampler&) override { return light; }
};

// Each sampler of the maps stores the light it answers in the map's record
// as the shared-exponent bytes (red, green, blue mantissas, then e - 128 of
// the largest magnitude), overwriting whatever the record held; black and
// colours below 1e-32 store four zero bytes.
TEST(LightMapSamplers, StoreTheirLightInTheRecordsSharedExponentBytes) {
  const struct {
    Color light;
    unsigned char bytes[4];
  } cases[] = {
      {Color(1.0f, 0.5f, 0.0f), {64, 32, 0, 129}}, {Color(0.25f, 0.25f, 0.125f), {64, 64, 32, 127}},
      {Color(3.0f, 0.0f, 1.5f), {96, 0, 48, 130}}, {Color(0.0f, 0.0f, 0.0f), {0, 0, 0, 0}},
      {Color(1e-33f, 0.0f, 0.0f), {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    FixedLightContext ctx;
    ctx.normal = Vector(0, 0, 1);
    ctx.rayDir = Vector(0, 0, -1);
    ctx.light = c.light;
    SSSLightMapSampler s;
    s.ctx = &ctx;
    s.color = Color(1.0f);
    KUtils::IrradianceMapSample record{};
    for (unsigned char& b : record.color) b = 0xab;
    const Color got = s.sample(ctx, 0, 0, &record);
    EXPECT_EQ(got, c.light);
    for (int k = 0; k < 4; k++) EXPECT_EQ(int(record.color[k]), int(c.bytes[k])) << c.light.r << " byte " << k;
    const Color back = KUtils::unpackRGBE(record.color);
    EXPECT_NEAR(back.r, c.light.r, 1e-6f);
    EXPECT_NEAR(back.b, c.light.b, 1e-6f);
    EXPECT_EQ(s.sample(ctx, 0, 0, nullptr), c.light) << "no record, the same light";
  }
  // The back scatter with no depth crosses nothing: black, stored as such.
  FixedLightContext ctx;
  ctx.light = Color(2.0f);
  SSSBackScatterSampler back;
  back.ctx = &ctx;
  back.color = Color(1.0f);
  KUtils::IrradianceMapSample record{};
  for (unsigned char& b : record.color) b = 0xab;
  EXPECT_EQ(back.sample(ctx, 0, 0, &record), Color(0.0f));
  for (int k = 0; k < 4; k++) EXPECT_EQ(int(record.color[k]), 0) << "byte " << k;
}

}  // namespace
