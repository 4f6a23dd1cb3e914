// The laws of the core's layered and two-sided BSDFs, seen in rendered
// images through test-only wrapper materials.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "kalo/core.h"
#include "kalo/layered.h"
#include "kalo/lights.h"
#include "kalo/scene.h"
#include "krender/krendermtl.h"
#include "krender/log.h"
#include "krender/session.h"
#include "kutils/blockpool.h"
#include "render_setup.h"
#include "scene_builder.h"
#include "test_materials.h"

namespace KUtils {
using namespace testing;

namespace {

constexpr float kPi = 3.14159265f;

// A stack of sub-materials (null entries allowed) with a transparency each.
class LayeredTestMtl : public PooledRecordingMtl<LayeredBSDF> {
 public:
  struct Slot {
    KRenderMtl* mtl;
    Color transparency;
  };
  std::vector<Slot> slots;
  int additive = 0;

  BSDFSampler* getBSDF(KaloContext& ctx, int flags) override {
    if (!pools.hasPools()) return nullptr;
    record(ctx);
    LayeredBSDF* l = take(ctx);
    l->setNumBSDFs(ctx, int(slots.size()), additive);
    l->setTransparency(Color(0.0f));
    for (int i = 0; i < int(slots.size()); i++)
      l->setBSDF(i, slots[std::size_t(i)].mtl ? slots[std::size_t(i)].mtl->getBSDF(ctx, flags) : nullptr,
                 slots[std::size_t(i)].transparency, 0);
    return static_cast<BSDFSampler*>(l);
  }
  void releaseBSDF(KaloContext& ctx, BSDFSampler* bsdf) override {
    if (!bsdf) return;
    auto* l = static_cast<LayeredBSDF*>(bsdf);
    for (int i = 0; i < int(slots.size()); i++)
      if (slots[std::size_t(i)].mtl && l->getBSDF(i)) slots[std::size_t(i)].mtl->releaseBSDF(ctx, l->getBSDF(i));
    giveBack(ctx, bsdf);
  }
};

// Front and back material of a sheet, handed to the core's two-sided BSDF
// the way the two-sided material does: the hit side's material first, built
// with the normal facing the viewer, the other one with the opposite normal,
// both with the flip state 0.
struct TwoSidedSheet : TwoSidedBSDF {
  int backHit = 0;
};

class TwoSidedTestMtl : public PooledRecordingMtl<TwoSidedSheet> {
 public:
  KRenderMtl *front = nullptr, *back = nullptr;
  Color translucency{0.5f, 0.5f, 0.5f};

  BSDFSampler* getBSDF(KaloContext& ctx, int flags) override {
    if (!pools.hasPools()) return nullptr;
    record(ctx);
    TwoSidedSheet* b = take(ctx);
    // Each side's material builds with the normal facing its own side, as
    // a front hit: flip state and back-side report 0.
    auto sub = [&](KRenderMtl* m) -> BSDFSampler* {
      if (!m) return nullptr;
      const int savedFlip = ctx.normalFlipped, savedSide = ctx.backSide;
      ctx.normalFlipped = 0;
      ctx.backSide = 0;
      BSDFSampler* r = m->getBSDF(ctx, flags);
      ctx.normalFlipped = savedFlip;
      ctx.backSide = savedSide;
      return r;
    };
    bool flipped = false;
    if (ctx.backSide && ctx.normalFlipped == 0) {
      ctx.flipNormal();
      flipped = true;
    }
    b->backHit = ctx.backSide;
    BSDFSampler* first = sub(ctx.backSide ? back : front);
    ctx.flipNormal();
    BSDFSampler* second = sub(ctx.backSide ? front : back);
    ctx.flipNormal();
    if (flipped) ctx.flipNormal();
    b->init(ctx, translucency, first, second, 0, Color(0.0f));
    return static_cast<BSDFSampler*>(static_cast<TwoSidedBSDF*>(b));
  }
  void releaseBSDF(KaloContext& ctx, BSDFSampler* bsdf) override {
    if (!bsdf) return;
    auto* b = static_cast<TwoSidedSheet*>(bsdf);
    KRenderMtl *hit = b->backHit ? back : front, *other = b->backHit ? front : back;
    if (hit && b->getFirst()) hit->releaseBSDF(ctx, b->getFirst());
    if (other && b->getSecond()) other->releaseBSDF(ctx, b->getSecond());
    giveBack(ctx, bsdf);
  }
};

// A sphere on a ground plane under a point light and a dome, with GI: every
// light path the layers take part in.
// With `sheet`, a quad facing the camera takes the sphere's place: it is only
// ever hit from its front.
// Without `ground` nothing but the object itself is in the scene.
std::vector<float> renderScene(KRenderMtl& sphereMtl, std::vector<KRenderMtl*> also, bool domeOnly = false,
                               bool sheet = false, bool withGround = true) {
  RenderSetup r;
  KaloCore& core = r.core;
  KaloScene& scene = r.scene;
  core.getSettings().giRays = 4;
  core.getSettings().lightSubdivs = 3;
  for (KRenderMtl* m : also) r.session.addMaterial(m);
  if (sheet)
    r.addMesh(makeQuad(Vector(-1, 0, 0.2f), Vector(2, 0, 0), Vector(0, 0, 1.6f)), &sphereMtl);
  else
    r.addSphere(0, 0, 1, 1.0, &sphereMtl);
  TestLambertMtl ground;
  ground.color = Color(0.5f);
  if (!domeOnly && withGround) r.addMesh(makeQuad(Vector(-10, -10, 0), Vector(20, 0, 0), Vector(0, 20, 0)), &ground);
  KaloPointLight light;
  light.position = Vector(2, -3, 5);
  light.intensity = 20.0f;
  KaloDomeLight dome;
  dome.intensity = domeOnly ? 1.0f : 0.2f;
  if (!domeOnly) scene.addLight(&light);
  scene.addLight(&dome, &dome);
  if (domeOnly) core.getSettings().giOn = 0;
  scene.camera.setup(domeOnly ? Vector(0, 0, 5) : Vector(0, -5, 2.5f),
                     domeOnly ? Vector(0, 0, -1) : Vector(0, 5, -1.5f), Vector(0, 0, 1),
                     (domeOnly ? 30.0f : 45.0f) * kPi / 180.0f, 24, 18);
  std::vector<float> img = r.render(24, 18);
  EXPECT_FALSE(img.empty());
  EXPECT_EQ(core.contextsInUse(), 0);
  return img;
}

bool sameImage(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

double meanCovered(const std::vector<float>& rgba) {
  double s = 0;
  int n = 0;
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4)
    if (rgba[i + 3] >= 0.999f) {
      s += (double(rgba[i]) + rgba[i + 1] + rgba[i + 2]) / 3.0;
      n++;
    }
  return n ? s / n : -1.0;
}

}  // namespace

TEST(Layered, OneOpaqueLayerIsTheBareBRDF) {
  TestLambertMtl base;
  base.color = Color(0.2f, 0.6f, 0.4f);
  auto bare = renderScene(base, {});
  LayeredTestMtl stack;
  stack.slots = {{&base, Color(0.0f)}};
  EXPECT_TRUE(sameImage(renderScene(stack, {&base}), bare));
}

TEST(Layered, ALayerOfTransparencyOneIsAbsent) {
  TestLambertMtl base, coat;
  base.color = Color(0.2f, 0.6f, 0.4f);
  coat.color = Color(0.9f, 0.1f, 0.1f);
  LayeredTestMtl plain;
  plain.slots = {{&base, Color(0.0f)}};
  LayeredTestMtl withAbsent;
  withAbsent.slots = {{&coat, Color(1.0f)}, {&base, Color(0.0f)}};
  EXPECT_TRUE(sameImage(renderScene(withAbsent, {&base, &coat}), renderScene(plain, {&base})));
}

TEST(Layered, NullLayersAnywhereGiveTheSameImage) {
  TestLambertMtl base, coat;
  base.color = Color(0.2f, 0.6f, 0.4f);
  coat.color = Color(0.9f, 0.1f, 0.1f);
  LayeredTestMtl a, b, c;
  a.slots = {{&coat, Color(0.4f)}, {&base, Color(0.0f)}};
  b.slots = {{nullptr, Color(0.3f)}, {&coat, Color(0.4f)}, {&base, Color(0.0f)}};
  c.slots = {{&coat, Color(0.4f)}, {nullptr, Color(0.7f)}, {&base, Color(0.0f)}, {nullptr, Color(0.0f)}};
  auto ia = renderScene(a, {&base, &coat});
  EXPECT_TRUE(sameImage(renderScene(b, {&base, &coat}), ia));
  EXPECT_TRUE(sameImage(renderScene(c, {&base, &coat}), ia));
}

TEST(Layered, BlendWeightsInAWhiteFurnace) {
  // Coat of weight w (transparency 1 - w) over a base, lit by a uniform
  // dome of radiance 1, GI off: the image is w a_c + (1 - w) a_b, or
  // w a_c + a_b in additive mode; a white stack never exceeds 1 in
  // normal mode.
  struct Row {
    float w, ac, ab;
    int additive;
  };
  const Row rows[] = {{0.0f, 0.8f, 0.4f, 0}, {0.3f, 0.8f, 0.4f, 0}, {1.0f, 0.8f, 0.4f, 0},
                      {0.3f, 1.0f, 1.0f, 0}, {0.3f, 0.8f, 0.4f, 1}, {0.5f, 0.6f, 0.2f, 1}};
  for (const Row& r : rows) {
    TestLambertMtl base, coat;
    base.color = Color(r.ab);
    coat.color = Color(r.ac);
    LayeredTestMtl stack;
    stack.additive = r.additive;
    stack.slots = {{&coat, Color(1.0f - r.w)}, {&base, Color(0.0f)}};
    double m = meanCovered(renderScene(stack, {&base, &coat}, true));
    double expected = r.additive ? r.w * r.ac + r.ab : r.w * r.ac + (1.0 - r.w) * r.ab;
    // Dome sampling noise over a few hundred pixels.
    EXPECT_NEAR(m, expected, 0.02 * expected + 1e-3) << "w " << r.w << " additive " << r.additive;
    if (!r.additive && r.ac == 1.0f && r.ab == 1.0f) {
      EXPECT_LE(m, 1.0 + 0.02);
    }
  }
}

TEST(TwoSided, TranslucencyZeroIsTheFrontMaterial) {
  TestLambertMtl front, back;
  front.color = Color(0.8f, 0.3f, 0.1f);
  back.color = Color(0.1f, 0.3f, 0.8f);
  // Sub-materials single-sided, as the two-sided material asks them.
  front.doubleSided = back.doubleSided = 0;
  // Only front hits: from behind, a single-sided material is not there at
  // all while a two-sided one is, so a sheet alone under the lights.
  auto bare = renderScene(front, {}, false, true, false);
  TwoSidedTestMtl two;
  two.front = &front;
  two.back = &back;
  two.translucency = Color(0.0f);
  EXPECT_TRUE(sameImage(renderScene(two, {&front, &back}, false, true, false), bare));
}

TEST(TwoSided, ASheetLitFromBehindShowsTheBackMaterialAndLeavesTheNormalAlone) {
  // A sheet in z = 0 seen from above. With translucency 1 and the light
  // below, it looks like the back material lit from its own front.
  auto render = [](KRenderMtl& m, std::vector<KRenderMtl*> also, float lightZ) {
    RenderSetup r;
    r.core.getSettings().giOn = 0;
    for (KRenderMtl* a : also) r.session.addMaterial(a);
    r.addMesh(makeQuad(Vector(-2, -2, 0), Vector(4, 0, 0), Vector(0, 4, 0)), &m);
    KaloPointLight light;
    light.position = Vector(0.5f, 0.2f, lightZ);
    light.intensity = 10.0f;
    r.scene.addLight(&light);
    r.scene.camera.setup(Vector(0, 0, 5), Vector(0, 0, -1), Vector(0, 1, 0), 20.0f * kPi / 180.0f, 16, 16);
    std::vector<float> img = r.render(16, 16);
    EXPECT_FALSE(img.empty());
    return img;
  };
  TestLambertMtl front, back;
  front.color = Color(0.8f, 0.3f, 0.1f);
  back.color = Color(0.1f, 0.3f, 0.8f);
  front.doubleSided = back.doubleSided = 0;
  back.recordContexts = true;
  int flippedDuringBack = 0;
  back.onGetBSDF = [&](KaloContext& ctx) { flippedDuringBack += ctx.normal.z < 0.0f; };
  TwoSidedTestMtl two;
  two.front = &front;
  two.back = &back;
  two.translucency = Color(1.0f);
  Vector before, after;
  int flipBefore = -1, flipAfter = -1;
  two.onGetBSDF = [&](KaloContext& ctx) {
    before = ctx.normal;
    flipBefore = ctx.normalFlipped;
  };
  front.onGetBSDF = [&](KaloContext& ctx) {
    after = ctx.normal;
    flipAfter = ctx.normalFlipped;
  };
  auto behind = render(two, {&front, &back}, -3.0f);
  back.onGetBSDF = nullptr;
  auto reference = render(back, {}, 3.0f);
  ASSERT_EQ(behind.size(), reference.size());
  for (std::size_t i = 0; i < behind.size(); i++) EXPECT_NEAR(behind[i], reference[i], 1e-5f + 1e-5f * reference[i]);
  EXPECT_GT(flippedDuringBack, 0);
  // The front sees the context as the core handed it over.
  EXPECT_EQ(flipBefore, 0);
  EXPECT_EQ(flipAfter, 0);
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

// Engines that continue one path pick one layer by its weight. With the
// weights 0.16 and 0.97 the shares sum to 1 - 2^-24 in float, so the
// largest quasi-random value lies past the running sum: it still picks the
// last layer that has weight, even when an empty layer follows.
TEST(Layered, APathAlwaysContinuesThroughALayer) {
  struct Lobe : BRDFSampler, BSDFSampler {
    int asked = 0;
    Color getDiffuseColor(Color&) override { return Color(0.0f); }
    Color getLightMult(Color&) override { return Color(0.0f); }
    Color eval(const KaloContext&, const Vector&, Color&, Color&, float, int) override { return Color(0.0f); }
    int getNumSamples(const KaloContext&, int) override { return 0; }
    Color getTransparency(const KaloContext&) override { return Color(0.0f); }
    KaloContext* getNewContext(const KaloContext& rc, int&, int) override {
      asked++;
      return const_cast<KaloContext*>(&rc);  // a marker, never traced
    }
    float setupContext(const KaloContext&, KaloContext&, float, int) override { return 0.0f; }
    BRDFSampler* getBRDF(BSDFSide) override { return this; }
  } upper, lower;
  TestLambertMtl host;
  bool done = false;
  host.onGetBSDF = [&](KaloContext& ctx) {
    if (done) return;
    done = true;
    LayeredBSDF stack;
    stack.setNumBSDFs(ctx, 3, 1);
    stack.setBSDF(0, &upper, Color(0.84f), 0);
    stack.setBSDF(1, &lower, Color(0.03f), 0);
    stack.setBSDF(2, nullptr, Color(0.0f), 0);
    ASSERT_EQ(stack.getBRDF(0), static_cast<BRDFSampler*>(&stack));
    const float sum =
        (1.0f - 0.84f) / ((1.0f - 0.84f) + (1.0f - 0.03f)) + (1.0f - 0.03f) / ((1.0f - 0.84f) + (1.0f - 0.03f));
    ASSERT_LT(sum, 1.0f);
    // A sample of this context whose choice value lies past the sum.
    const int savedIndex = ctx.sampleIndex, savedCount = ctx.sampleCount;
    bool found = false;
    for (int i = 0; i < (1 << 27) && !found; i++) {
      ctx.setSampleIndex(i, 1 << 27);
      found = BRDFSampler::getDMCParam(ctx, 15) >= sum;
    }
    ASSERT_TRUE(found);
    int id = 0;
    EXPECT_EQ(stack.getNewContext(ctx, id, 1), &ctx);
    EXPECT_EQ(upper.asked, 0);
    EXPECT_EQ(lower.asked, 1);
    ctx.setSampleIndex(savedIndex, savedCount);
  };
  RenderSetup r;
  r.core.getSettings().giOn = 0;
  r.addMesh(makeQuad(Vector(-1, -1, 0), Vector(2, 0, 0), Vector(0, 2, 0)), &host);
  r.scene.camera.setup(Vector(0, 0, 5), Vector(0, 0, -1), Vector(0, 1, 0), 10.0f * kPi / 180.0f, 2, 2);
  EXPECT_FALSE(r.render(2, 2).empty());
  EXPECT_TRUE(done);
}

}  // namespace KUtils
