// kalo-test: threads FastSSSRender
// The fast SSS material rendered through the renderer stand-in: white
// furnaces in the light-map and the naive mode (no energy gain, the
// layers' colour where every point of the surface receives the same light,
// convergence as the samples grow), the same image on any thread count,
// and the scatter origin in a thin object.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <vector>

#include "fastsssmtl.h"
#include "kalo/flags.h"
#include "kalo/irradiancemap.h"
#include "krender/krendermtl.h"
#include "lightmap.h"
#include "materials_testing.h"
#include "max/params/iparamm2.h"
#include "scene_builder.h"

namespace {

using namespace KaloFastSSS;
using KaloMaterialsTesting::TestRender;
using KUtils::Color;
using KUtils::Vector;

struct Furnace {
  double mean = 0.0, se = 0.0, rms = 0.0;
  int covered = 0;
  std::vector<float> image;
};

struct FurnaceSetup {
  int algorithm = 1;
  ::Color shallow{1.0f, 1.0f, 1.0f};
  ::Color deep{0.0f, 0.0f, 0.0f};
  int lightSubdivs = 2;
  int subdivs = 2;
  int threads = 4;
  bool giFurnace = false;  // light from GI rays seeing a white background instead of a dome light
  bool slab = false;       // a thin slab in place of the sphere
  int prepassRate = -1;
  int interp = 128;
};

// Renders a sphere (or a thin slab) of the material under a uniform white
// dome, and compares every fully covered pixel with `expect`.
Furnace furnace(const FurnaceSetup& s, double expect) {
  auto* mtl = new KaloFastSSSMtl();
  IParamBlock2* pb = mtl->GetParamBlock(0);
  pb->SetValue(kAlgorithm, 0, s.algorithm);
  pb->SetValue(kShallowColor, 0, s.shallow);
  pb->SetValue(kDeepColor, 0, s.deep);
  pb->SetValue(kShallowRadius, 0, 0.2f);
  pb->SetValue(kDeepRadius, 0, 0.4f);
  pb->SetValue(kSubdivs, 0, s.subdivs);
  pb->SetValue(kPrepassRate, 0, s.prepassRate);
  pb->SetValue(kInterpolationSamples, 0, s.interp);
  Furnace f;
  {
    TestRender r(s.threads);
    r.width = r.height = 24;
    r.core.getSettings().pixelSubdivs = 1;
    r.core.getSettings().lightSubdivs = s.lightSubdivs;
    r.light.intensity = 0.0f;
    if (s.giFurnace) {
      r.core.getSettings().giOn = 1;
      r.core.getSettings().giDepth = 1;
      r.core.getSettings().giRays = 64;
      r.scene.setBackground(Color(1.0f));
    } else {
      r.dome.color = Color(1.0f);
      r.dome.intensity = 1.0f;
      r.scene.addLight(&r.dome, &r.dome);
    }
    if (s.slab) {
      KUtils::KaloMeshDesc box = KUtils::testing::makeBox(Vector(-3, -0.05f, -3), Vector(3, 0.05f, 3), false);
      box.shadeable = r.shadeable(mtl);
      EXPECT_GE(r.scene.addMesh(box), 0);
      r.camera(Vector(0, -6, 0), Vector(0, 0, 0), 20.0f);
    } else {
      EXPECT_GE(r.addSphere(0, 0, 0, 1.5, KUtils::getKRenderMtl(mtl), mtl), 0);
    }
    f.image = r.render();
    EXPECT_FALSE(f.image.empty());
  }
  mtl->DeleteMe();
  double sum = 0, sum2 = 0, err2 = 0;
  for (std::size_t i = 0; i + 3 < f.image.size(); i += 4) {
    if (f.image[i + 3] < 0.999f) continue;
    const double v = (double(f.image[i]) + f.image[i + 1] + f.image[i + 2]) / 3.0;
    for (int k = 0; k < 3; k++) EXPECT_GE(f.image[i + std::size_t(k)], 0.0f) << "no negative light";
    sum += v;
    sum2 += v * v;
    err2 += (v - expect) * (v - expect);
    f.covered++;
  }
  if (f.covered) {
    f.mean = sum / f.covered;
    f.se = std::sqrt(std::fmax(0.0, sum2 / f.covered - f.mean * f.mean) / f.covered);
    f.rms = std::sqrt(err2 / f.covered);
  }
  return f;
}

TEST(FastSSSRender, WhiteFurnaceGivesTheLayersColourAndNeverMore) {
  // S = 1: the deep layer is hidden (D' = 0), every point 1. S = 0.5 over
  // D = 0.8: S + (1 - S) D = 0.9 of the light.
  struct Case {
    const char* name;
    int algorithm;
    ::Color shallow, deep;
    double expect;
    bool gi;
  } cases[] = {
      {"light maps, white", 1, {1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f}, 1.0, false},
      {"light maps, two layers", 1, {0.5f, 0.5f, 0.5f}, {0.8f, 0.8f, 0.8f}, 0.9, false},
      {"light maps, GI furnace", 1, {0.5f, 0.5f, 0.5f}, {0.8f, 0.8f, 0.8f}, 0.9, true},
      {"naive, white", 0, {1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f}, 1.0, false},
      {"naive, two layers", 0, {0.5f, 0.5f, 0.5f}, {0.8f, 0.8f, 0.8f}, 0.9, false},
      {"naive, deep only", 0, {0.0f, 0.0f, 0.0f}, {0.7f, 0.7f, 0.7f}, 0.7, false},
  };
  for (const Case& c : cases) {
    FurnaceSetup s;
    s.algorithm = c.algorithm;
    s.shallow = c.shallow;
    s.deep = c.deep;
    s.giFurnace = c.gi;
    // Pixels share the prepass samples: their spread understates the
    // error of the mean, so the maps get enough samples to be near it.
    s.lightSubdivs = 4;
    s.prepassRate = 0;
    s.subdivs = 4;
    const Furnace f = furnace(s, c.expect);
    ASSERT_GT(f.covered, 150) << c.name;
    EXPECT_NEAR(f.mean, c.expect, 4.0 * f.se + 0.01) << c.name;
    EXPECT_LT(f.rms, 0.1) << c.name;
    EXPECT_LE(f.mean, 1.0 + 4.0 * f.se + 1e-3) << c.name << ": no energy gain";
  }
}

TEST(FastSSSRender, EachModeConvergesAsItsSamplesGrow) {
  // The light maps: more light samples at each prepass point. The naive
  // mode: more scatter rays per point.
  for (int algorithm : {1, 0}) {
    double last = 1e9;
    std::vector<double> errors;
    for (int n : {1, 2, 4}) {
      FurnaceSetup s;
      s.algorithm = algorithm;
      s.shallow = ::Color(0.5f, 0.5f, 0.5f);
      s.deep = ::Color(0.8f, 0.8f, 0.8f);
      s.lightSubdivs = algorithm == 1 ? n : 1;
      s.subdivs = algorithm == 0 ? n : 1;
      const Furnace f = furnace(s, 0.9);
      errors.push_back(f.rms);
      EXPECT_LT(f.rms, last) << "algorithm " << algorithm << ", " << n;
      last = f.rms;
    }
    // Four times the samples per side: the error at least halves.
    EXPECT_LT(errors.back(), 0.5 * errors.front()) << "algorithm " << algorithm;
  }
}

TEST(FastSSSRender, TheSameImageOnOneAndEightThreads) {
  for (int algorithm : {1, 0}) {
    FurnaceSetup s;
    s.algorithm = algorithm;
    s.shallow = ::Color(0.5f, 0.4f, 0.3f);
    s.deep = ::Color(0.8f, 0.2f, 0.1f);
    s.threads = 1;
    const Furnace one = furnace(s, 0.0);
    s.threads = 8;
    const Furnace eight = furnace(s, 0.0);
    EXPECT_EQ(one.image, eight.image) << "algorithm " << algorithm;
  }
}

TEST(FastSSSRender, AThinObjectStartsItsScatterRaysInsideIt) {
  // A slab 0.1 thick, far thinner than the trace depth below the point
  // (the deep radius 0.4): the scatter rays start at half its thickness and
  // leave through the lit face; started below the slab they would meet it
  // from outside and bring nothing.
  FurnaceSetup s;
  s.algorithm = 0;
  s.slab = true;
  s.subdivs = 2;
  const Furnace f = furnace(s, 1.0);
  ASSERT_GT(f.covered, 150);
  EXPECT_GT(f.mean, 0.9);
  EXPECT_LE(f.mean, 1.0 + 4.0 * f.se + 1e-3);
}

// Light that crosses a thin leaf: a slab 0.1 thick lit only from behind,
// seen from the front. Its front faces no light, so what the camera sees is
// the back scattering: none with a depth of 0 (the default) or below the
// thickness, faded by 1 - d / depth with the distance d it crosses.
TEST(FastSSSRender, BackScatteringCrossesTheObjectWithinItsDepth) {
  auto front = [](float depth) {
    auto* mtl = new KaloFastSSSMtl();
    IParamBlock2* pb = mtl->GetParamBlock(0);
    pb->SetValue(kShallowColor, 0, ::Color(0.05f, 0.05f, 0.05f));
    pb->SetValue(kDeepColor, 0, ::Color(0.0f, 0.0f, 0.0f));
    pb->SetValue(kBackColor, 0, ::Color(1.0f, 1.0f, 1.0f));
    pb->SetValue(kBackRadius, 0, 0.2f);
    pb->SetValue(kBackscatterDepth, 0, depth);
    double sum = 0.0;
    int n = 0;
    {
      TestRender r(4);
      r.width = r.height = 16;
      r.core.getSettings().pixelSubdivs = 1;
      r.light.position = Vector(0.0f, 4.0f, 0.0f);
      r.light.intensity = 40.0f;
      KUtils::KaloMeshDesc box = KUtils::testing::makeBox(Vector(-3, -0.05f, -3), Vector(3, 0.05f, 3), false);
      box.shadeable = r.shadeable(mtl);
      EXPECT_GE(r.scene.addMesh(box), 0);
      r.camera(Vector(0, -6, 0), Vector(0, 0, 0), 20.0f);
      const std::vector<float> img = r.render();
      EXPECT_FALSE(img.empty());
      for (std::size_t i = 0; i + 3 < img.size(); i += 4) {
        sum += img[i];
        n++;
      }
    }
    mtl->DeleteMe();
    return n ? sum / n : 0.0;
  };
  const double none = front(0.0f), thin = front(0.08f), half = front(0.2f), deep = front(1.0f);
  EXPECT_EQ(none, 0.0);
  EXPECT_EQ(thin, 0.0) << "a depth below the thickness reaches no exit";
  ASSERT_GT(deep, 0.01);
  // 1 - 0.1 / 0.2 = 0.5 against 1 - 0.1 / 1 = 0.9.
  EXPECT_NEAR(half / deep, 0.5 / 0.9, 0.03);
}

// A two-sided wrapper: the back of a sheet shaded by the front lobe of the
// wrapped material, the context still on the back side (as a two-sided
// material shades a sheet's far face).
class BothSides : public KUtils::KRenderMtl {
 public:
  explicit BothSides(KUtils::KRenderMtl* inner) : inner(inner) {}
  KUtils::BSDFSampler* getBSDF(KUtils::KaloContext& ctx, int flags) override {
    // The far face's normals turned to it while it is shaded.
    const int flip = ctx.backSide && !ctx.normalFlipped;
    if (flip) ctx.flipNormal();
    KUtils::BSDFSampler* b = inner->getBSDF(ctx, flags);
    if (!b) {
      if (flip) ctx.flipNormal();
      return nullptr;
    }
    auto* w = new Wrapped;
    w->b = b;
    w->flipped = flip;
    return w;
  }
  void releaseBSDF(KUtils::KaloContext& ctx, KUtils::BSDFSampler* bsdf) override {
    auto* w = static_cast<Wrapped*>(bsdf);
    if (!w) return;
    inner->releaseBSDF(ctx, w->b);
    if (w->flipped) ctx.flipNormal();
    delete w;
  }

 private:
  struct Wrapped final : KUtils::BSDFSampler {
    KUtils::BSDFSampler* b = nullptr;
    int flipped = 0;
    KUtils::BRDFSampler* getBRDF(KUtils::BSDFSide) override { return b->getBRDF(0); }
  };
  KUtils::KRenderMtl* inner;
};

// The back of a surface takes no shallow light from the map: the map holds
// the light that enters through the front. A sheet under a white dome
// facing the camera shows its shallow layer; seen from behind through a
// two-sided wrapper it is black from that layer, in the map's estimate
// points (the prepass) and the image's points alike.
TEST(FastSSSRender, TheBackOfASurfaceTakesNoShallowLight) {
  auto view = [](float cameraY) {
    auto* mtl = new KaloFastSSSMtl();
    IParamBlock2* pb = mtl->GetParamBlock(0);
    pb->SetValue(kShallowColor, 0, ::Color(0.8f, 0.8f, 0.8f));
    pb->SetValue(kDeepColor, 0, ::Color(0.0f, 0.0f, 0.0f));
    pb->SetValue(kBackColor, 0, ::Color(0.0f, 0.0f, 0.0f));
    pb->SetValue(kShallowRadius, 0, 0.2f);
    BothSides both(KUtils::getKRenderMtl(mtl));
    double sum = 0.0;
    int n = 0;
    {
      TestRender r(4);
      r.width = r.height = 12;
      r.core.getSettings().pixelSubdivs = 1;
      r.core.getSettings().lightSubdivs = 2;
      r.light.intensity = 0.0f;
      r.dome.color = Color(1.0f);
      r.dome.intensity = 1.0f;
      r.scene.addLight(&r.dome, &r.dome);
      r.add(mtl);
      // Facing -y, one-sided.
      KUtils::KaloMeshDesc quad = KUtils::testing::makeQuad(Vector(-4, 0, -4), Vector(8, 0, 0), Vector(0, 0, 8));
      quad.shadeable = r.RenderSetup::shadeable(&both, mtl);
      EXPECT_GE(r.scene.addMesh(quad), 0);
      r.camera(Vector(0.0f, cameraY, 0.0f), Vector(0, 0, 0), 30.0f);
      const std::vector<float> img = r.render();
      EXPECT_FALSE(img.empty());
      for (std::size_t i = 0; i + 3 < img.size(); i += 4) {
        if (img[i + 3] < 0.999f) continue;
        sum += img[i];
        n++;
      }
    }
    mtl->DeleteMe();
    EXPECT_GT(n, 100);
    return n ? sum / n : 0.0;
  };
  EXPECT_GT(view(-6.0f), 0.1) << "the front";
  EXPECT_EQ(view(6.0f), 0.0) << "the back";
}

// The material's own light map against brute force at every camera hit: a
// wrapper that, before the material shades a point of the image, reads the
// map the material's prepass filled with the material's own sampler (its
// colour and roughness, at the shallow and at the deep radius) and the
// sampler's value at the hit itself.
class MapAgainstBruteForce : public KUtils::KRenderMtl {
 public:
  explicit MapAgainstBruteForce(KaloFastSSSMtl* mtl) : mtl(mtl), inner(KUtils::getKRenderMtl(mtl)) {}
  KUtils::BSDFSampler* getBSDF(KUtils::KaloContext& ctx, int flags) override {
    if ((ctx.rayFlags & KUtils::rayflags::kCamera) && !KUtils::isPrepassContext(ctx)) compare(ctx);
    return inner->getBSDF(ctx, flags);
  }
  void releaseBSDF(KUtils::KaloContext& ctx, KUtils::BSDFSampler* bsdf) override { inner->releaseBSDF(ctx, bsdf); }

  float edgeWidth = 0.1f;
  double sum[2][2][2] = {};  // [radius: shallow, deep][face, edge][map, brute force]
  int count[2] = {0, 0}, lit = 0, black = 0, farOff = 0;

 private:
  void compare(KUtils::KaloContext& ctx) {
    KUtils::IrradianceMap* map = mtl->lightMap(0).current(ctx);
    if (!map || !map->isFinished()) return;
    const FastSSSCache& cache = mtl->cache();
    SSSLightMapSampler lms;
    lms.ctx = &ctx;
    lms.color = Color(1.0f);
    lms.roughness = cache.diffuseRoughness;
    const Color white(1.0f);
    int near = 0;
    for (int k = 0; k < 3; k++) near += std::fabs(ctx.hitPoint[k]) > 1.0 - double(edgeWidth) ? 1 : 0;
    const int edge = near >= 2 ? 1 : 0;
    const Color want = lms.sample(ctx, 0, 0, nullptr);
    Color got[2];
    const float radius[2] = {cache.shallowRadius, cache.deepRadius};
    for (int i = 0; i < 2; i++) {
      lms.radius = radius[i];
      got[i] = map->lookup(ctx, lms, 0.0f, &white, nullptr);
    }
    std::lock_guard<std::mutex> g(lock);
    count[edge]++;
    for (int i = 0; i < 2; i++) {
      sum[i][edge][0] += got[i].r;
      sum[i][edge][1] += want.r;
    }
    if (want.r > 0.05f) {
      lit++;
      for (const Color& c : got) {
        if (c.r < 0.01f * want.r) black++;
        if (std::fabs(c.r - want.r) > 0.5f * want.r) farOff++;
      }
    }
  }
  std::mutex lock;
  KaloFastSSSMtl* mtl;
  KUtils::KRenderMtl* inner;
};

// A box of the material in its light-map mode under a point light, seen
// across a corner (three faces, their edges, the silhouette), the map
// built by its own prepass: what the map gives at each point of the image
// is within 2 % of the light computed at the point itself, over the faces
// and over the points near the edges, at the shallow and the deep radius;
// no lit point black or far off. Rates, radii and a low camera that sees
// the top at grazing.
TEST(FastSSSRender, TheLightMapOfABoxMatchesBruteForceEdgesIncluded) {
  const struct {
    int rate;
    float shallow, deep, eye;
  } cases[] = {{-1, 0.05f, 0.1f, 3.5f}, {0, 0.02f, 0.08f, 3.5f}, {-2, 0.1f, 0.15f, 3.5f},
               {0, 0.03f, 0.06f, 1.3f}, {-1, 0.1f, 0.25f, 3.5f}, {-2, 0.2f, 0.4f, 3.5f},
               {-1, 0.2f, 0.4f, 1.3f},  {-2, 0.05f, 0.1f, 1.3f}, {-2, 0.2f, 0.4f, 1.3f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "rate " << c.rate << " radii " << c.shallow << " " << c.deep << " eye "
                                      << c.eye);
    auto* mtl = new KaloFastSSSMtl();
    IParamBlock2* pb = mtl->GetParamBlock(0);
    pb->SetValue(kAlgorithm, 0, 1);
    pb->SetValue(kShallowColor, 0, ::Color(1.0f, 1.0f, 1.0f));
    pb->SetValue(kDeepColor, 0, ::Color(0.0f, 0.0f, 0.0f));
    pb->SetValue(kBackColor, 0, ::Color(0.0f, 0.0f, 0.0f));
    pb->SetValue(kShallowRadius, 0, c.shallow);
    pb->SetValue(kDeepRadius, 0, c.deep);
    pb->SetValue(kPrepassRate, 0, c.rate);
    MapAgainstBruteForce check(mtl);
    check.edgeWidth = std::fmin(2.0f * c.deep, 0.25f);
    {
      TestRender r(4);
      r.width = r.height = 48;
      r.core.getSettings().pixelSubdivs = 1;
      r.light.position = Vector(3.0f, -4.0f, 5.0f);
      r.light.intensity = 30.0f;
      r.add(mtl);
      KUtils::KaloMeshDesc box = KUtils::testing::makeBox(Vector(-1, -1, -1), Vector(1, 1, 1), false);
      box.shadeable = r.RenderSetup::shadeable(&check, mtl);
      EXPECT_GE(r.scene.addMesh(box), 0);
      r.scene.camera.setup(Vector(4.0f, -5.0f, c.eye), Vector(-4.0f, 5.0f, -c.eye), Vector(0, 0, 1),
                           34.0f * 3.14159265f / 180.0f, r.width, r.height);
      EXPECT_FALSE(r.render().empty());
    }
    mtl->DeleteMe();
    ASSERT_GT(check.count[0], 150);
    ASSERT_GT(check.count[1], 40);
    for (int i = 0; i < 2; i++) {
      const char* which = i == 0 ? "shallow" : "deep";
      EXPECT_NEAR(check.sum[i][0][0] / check.sum[i][0][1], 1.0, 0.02) << which << ", faces";
      EXPECT_NEAR(check.sum[i][1][0] / check.sum[i][1][1], 1.0, 0.02) << which << ", edges";
    }
    EXPECT_EQ(check.black, 0) << "of " << check.lit << " lit points";
    EXPECT_EQ(check.farOff, 0) << "of " << check.lit << " lit points";
  }
}

}  // namespace
