// kalo-test: threads ScatterVolumeRender
// The scatter-volume material: its defaults and Update, a segment of its
// medium on its own (degenerate segments, absorption only, the path-visit
// guard, the channel draw), and slabs rendered through the renderer
// stand-in: without scattering the light behind comes through as
// exp(-sigma_t L) per channel; with scattering nothing exceeds the
// incident light; a white medium under a white sky returns it all with
// the bounce limit raised, and at the default limit loses what an
// independent random walk says the later bounces carry.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "materials_testing.h"
#include "max/params/iparamb2.h"
#include "max/scene/control.h"
#include "scattervolume.h"
#include "scene_builder.h"

namespace {

using namespace KaloFastSSS2;
using KaloMaterialsTesting::TestContext;
using KaloMaterialsTesting::TestRender;
using KUtils::Color;
using KUtils::Vector;

KaloScatterVolume* makeVolume() {
  return static_cast<KaloScatterVolume*>(static_cast<Mtl*>(scatterVolumeClassDesc()->Create(FALSE)));
}

void update(KaloScatterVolume* m) {
  Interval v = FOREVER;
  m->Update(0, v);
}

TEST(ScatterVolume, DefaultsAndWhatUpdateFills) {
  KaloScatterVolume* m = makeVolume();
  ASSERT_NE(m, nullptr);
  const ::Color d = m->GetDiffuse();
  EXPECT_EQ(Color(d.r, d.g, d.b), Color(1.0f, 0.5f, 0.25f));
  update(m);
  const ScatterVolumeData& r = m->data();
  EXPECT_EQ(r.bounces, 5);
  EXPECT_EQ(r.subdivs, 1);
  EXPECT_EQ(r.colorMode, 0);
  EXPECT_FLOAT_EQ(r.scatterRadius, 1.0f);
  EXPECT_FLOAT_EQ(r.cmPerUnit, 100.0f * r.masterScale);
  EXPECT_EQ(r.params.tableValid, 1);
  EXPECT_FLOAT_EQ(r.params.boundaryA, 1.0034057f);
  EXPECT_NEAR(r.params.singleScatterCoefficient, 0.14771205f, 1e-6f);
  EXPECT_EQ(m->cache().sssColor, Color(0.5f, 0.5f, 0.5f));
  EXPECT_EQ(m->cache().overallColor, Color(1.0f, 1.0f, 1.0f));
  // Scatter channels of 0 and 1 are used as 1e-5 and 0.99999.
  m->GetParamBlock(0)->SetValue(kSVScatterColor, 0, ::Color(0.0f, 1.0f, 0.5f));
  update(m);
  EXPECT_EQ(m->cache().scatterColor, Color(1e-5f, 0.99999f, 0.5f));
  EXPECT_EQ(m->GetSubTexmapSlotName(1), MSTR(u"scatter_color_texture"));
  EXPECT_EQ(m->GetSubTexmapSlotName(4), MSTR(u"???"));
  m->DeleteMe();
}

TEST(ScatterVolume, AnimatedValuesAreReadAgain) {
  // Every animatable value narrows the validity: a radius keyed over time
  // gives a new extinction at the next frame.
  KaloScatterVolume* m = makeVolume();
  IParamBlock2* pb = m->GetParamBlock(0);
  AnimateOn();
  pb->SetValue(kSVScatterRadius, 0, 1.0f);
  pb->SetValue(kSVScatterRadius, 4800, 3.0f);
  AnimateOff();
  Interval v = FOREVER;
  m->Update(0, v);
  EXPECT_FLOAT_EQ(m->data().scatterRadius, 1.0f);
  EXPECT_FALSE(v.InInterval(4800)) << "the cache holds only while the radius does";
  v = FOREVER;
  m->Update(4800, v);
  EXPECT_FLOAT_EQ(m->data().scatterRadius, 3.0f);
  m->DeleteMe();
}

// A segment of the medium on a test context (no spawning: absorption only,
// or a degenerate segment).
class ScatterSegment : public ::testing::Test {
 protected:
  void SetUp() override {
    m = makeVolume();
    IParamBlock2* pb = m->GetParamBlock(0);
    pb->SetValue(kSVColorMode, 0, 1);
    pb->SetValue(kSVSSSColor, 0, ::Color(0.0f, 0.0f, 0.0f));
    pb->SetValue(kSVScatterColor, 0, ::Color(0.2f, 0.5f, 0.9f));
    pb->SetValue(kSVBounces, 0, 0);
    update(m);
    m->frameBegin(0, nullptr);
  }
  void TearDown() override { m->DeleteMe(); }
  void segment(double L, bool store = true) {
    ctx.rayDir = Vector(0.0f, 0.0f, 1.0f);
    for (int i = 0; i < 3; i++) ctx.rayOrigin[i] = 0.0;
    ctx.hitPoint[0] = ctx.hitPoint[1] = 0.0;
    ctx.hitPoint[2] = L;
    ctx.hitState = 1;
    ctx.thread.storeVolumeData(nullptr, 0);
    if (store) m->getVolume(ctx);
    ctx.result.setOpaqueBlack();
    ctx.result.color = Color(7.0f);
  }
  KaloScatterVolume* m = nullptr;
  TestContext ctx;
};

TEST_F(ScatterSegment, DegenerateAbsorbingAndVisitedSegments) {
  const double k = 1.0 / m->data().cmPerUnit;
  const double sigma[3] = {1.0 / (0.2 * k), 1.0 / (0.5 * k), 1.0 / (0.9 * k)};
  const struct {
    double L;
    bool store;
    bool passes;  // no effect
  } cases[] = {{5e-7, true, true}, {0.3, false, true}, {0.3, true, false}, {2e-6, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "L " << c.L << " stored " << c.store);
    m->frameBegin(0, nullptr);
    ctx.pathSerial++;
    segment(c.L, c.store);
    m->volume().sample(ctx);
    EXPECT_EQ(ctx.result.color, Color(0.0f));
    const float T[3] = {ctx.result.transparency.r, ctx.result.transparency.g, ctx.result.transparency.b};
    for (int ch = 0; ch < 3; ch++) {
      const double want = c.passes ? 1.0 : std::exp(-sigma[ch] * c.L);
      EXPECT_NEAR(T[ch], want, 1e-6 + 1e-5 * want) << ch;
      EXPECT_NEAR(ctx.result.alpha[ch], 1.0 - want, 1e-5) << ch;
    }
  }
  // The same serial at the same depth again passes unchanged; the next
  // frame forgets it.
  ctx.pathSerial = 4242;
  segment(0.3);
  m->volume().sample(ctx);
  ASSERT_LT(ctx.result.transparency.r, 0.999f);
  segment(0.3);
  m->volume().sample(ctx);
  EXPECT_EQ(ctx.result.transparency, Color(1.0f));
  // A deeper ray grows the table, the entries between zero.
  ctx.rayDepth = 47;
  segment(0.3);
  m->volume().sample(ctx);
  EXPECT_LT(ctx.result.transparency.r, 0.999f);
  ASSERT_GE(m->data().visits[0].size(), 48u);
  EXPECT_EQ(m->data().visits[0][20].serial, 0u);
  EXPECT_EQ(m->data().visits[0].capacity() % 30, 0u);
  ctx.rayDepth = 0;
  m->frameBegin(0, nullptr);
  segment(0.3);
  m->volume().sample(ctx);
  EXPECT_LT(ctx.result.transparency.r, 0.999f);
}

TEST(ScatterChannel, DrawsByTheProbabilitiesAndNeverDividesByZero) {
  const float P[3] = {0.2f, 0.3f, 0.5f};
  const float cdf[3] = {0.2f, 0.5f, 1.0f};
  const struct {
    float u;
    int k;
    float uAfter;
  } cases[] = {{0.1f, 0, 0.5f}, {0.35f, 1, 0.5f}, {0.75f, 2, 0.5f}, {0.0f, 0, 0.0f}};
  for (const auto& c : cases) {
    float u = c.u, prob = 0.0f;
    EXPECT_EQ(chooseChannel(1, cdf, P, Color(1.0f), u, prob), c.k) << c.u;
    EXPECT_FLOAT_EQ(prob, P[c.k]);
    EXPECT_NEAR(u, c.uAfter, 1e-6f);
  }
  // Every weight zero: no channel, nothing to divide by.
  const float zero[3] = {0.0f, 0.0f, 0.0f};
  float u = 0.4f, prob = 7.0f;
  EXPECT_EQ(chooseChannel(1, zero, zero, Color(0.0f), u, prob), -1);
  // A grey medium: the largest path weight, probability 1.
  u = 0.4f;
  EXPECT_EQ(chooseChannel(0, cdf, P, Color(0.1f, -0.9f, 0.3f), u, prob), 1);
  EXPECT_EQ(prob, 1.0f);
  EXPECT_EQ(u, 0.4f);
  EXPECT_EQ(chooseChannel(0, cdf, P, Color(0.1f, 0.2f, 0.3f), u, prob), 2);
}

struct Slab {
  int colorMode = 1;
  ::Color sss{0.0f, 0.0f, 0.0f};      // mode 1: the albedo
  ::Color scatter{0.2f, 0.5f, 0.9f};  // mode 1: the extinction is cm per unit / (this x radius)
  float radius = 1.0f;                // times cm per unit
  float g = 0.0f;
  int bounces = 5;
  int subdivs = 1;
  float thickness = 1.0f;
  Color sky{1.0f, 1.0f, 1.0f};
  int pixelSubdivs = 4;
  int threads = 4;
  bool dome = false;  // the sky as a dome light (the light loop) instead of the background
};

struct SlabShot {
  Color mean{0.0f}, se{0.0f};
  float lowest = 0.0f;
  float highest = 0.0f;
  std::vector<float> image;
  int inUse = -1;
};

SlabShot renderSlab(const Slab& s) {
  KaloScatterVolume* m = makeVolume();
  IParamBlock2* pb = m->GetParamBlock(0);
  update(m);
  const float cm = m->data().cmPerUnit;
  pb->SetValue(kSVColorMode, 0, s.colorMode);
  pb->SetValue(kSVSSSColor, 0, s.sss);
  pb->SetValue(kSVScatterColor, 0, s.scatter);
  pb->SetValue(kSVScatterRadius, 0, s.radius * cm);
  pb->SetValue(kSVPhaseFunction, 0, s.g);
  pb->SetValue(kSVBounces, 0, s.bounces);
  pb->SetValue(kSVSubdivs, 0, s.subdivs);
  update(m);
  SlabShot out;
  {
    TestRender r(s.threads);
    r.width = r.height = 12;
    r.core.getSettings().pixelSubdivs = s.pixelSubdivs;
    r.light.intensity = 0.0f;
    if (s.dome) {
      r.dome.color = s.sky;
      r.dome.intensity = 1.0f;
      r.scene.addLight(&r.dome, &r.dome);
    } else {
      r.scene.setBackground(s.sky);
    }
    KUtils::KaloMeshDesc box =
        KUtils::testing::makeBox(Vector(-6, -0.5f * s.thickness, -6), Vector(6, 0.5f * s.thickness, 6), false);
    box.shadeable = r.shadeable(m);
    EXPECT_GE(r.scene.addMesh(box), 0);
    // A narrow view: every camera ray crosses the slab square on.
    r.camera(Vector(0, -8, 0), Vector(0, 0, 0), 1.0f);
    out.image = r.render();
    EXPECT_FALSE(out.image.empty());
    out.inUse = m->pools().active() ? m->pools().totalInUse() : 0;
    out.mean = r.mean(out.image, 0, 0, r.width, r.height, &out.se);
  }
  m->DeleteMe();
  out.lowest = 1e30f;
  out.highest = -1e30f;
  for (std::size_t i = 0; i + 3 < out.image.size(); i += 4)
    for (int k = 0; k < 3; k++) {
      out.lowest = std::min(out.lowest, out.image[i + std::size_t(k)]);
      out.highest = std::max(out.highest, out.image[i + std::size_t(k)]);
    }
  return out;
}

TEST(ScatterVolumeRender, WithoutScatteringTheSlabLetsThroughItsAnalyticTransmittance) {
  for (float L : {0.5f, 1.0f, 2.5f}) {
    Slab s;
    s.thickness = L;
    s.sky = Color(0.9f, 0.6f, 1.2f);
    const SlabShot r = renderSlab(s);
    const double sigma[3] = {1.0 / 0.2, 1.0 / 0.5, 1.0 / 0.9};
    const float got[3] = {r.mean.r, r.mean.g, r.mean.b};
    const float sky[3] = {s.sky.r, s.sky.g, s.sky.b};
    for (int c = 0; c < 3; c++) {
      const double want = sky[c] * std::exp(-sigma[c] * L);
      EXPECT_NEAR(got[c], want, 2e-4 * sky[c] + 1e-3 * want) << "thickness " << L << " channel " << c;
    }
    EXPECT_EQ(r.inUse, 0) << "every see-through BSDF back in its pool";
  }
}

TEST(ScatterVolumeRender, ScatteredLightNeverExceedsTheIncidentLight) {
  const struct {
    ::Color albedo;
    float g;
  } cases[] = {{{0.8f, 0.5f, 0.95f}, 0.0f}, {{0.9f, 0.9f, 0.9f}, 0.7f}, {{0.95f, 0.3f, 0.6f}, -0.6f}};
  for (const auto& c : cases) {
    Slab s;
    s.sss = c.albedo;
    s.g = c.g;
    s.scatter = ::Color(0.5f, 0.4f, 0.3f);
    const SlabShot r = renderSlab(s);
    SCOPED_TRACE(testing::Message() << "g " << c.g);
    EXPECT_GE(r.lowest, 0.0f) << "no negative light";
    EXPECT_LE(r.mean.r, 1.0f + 3.0f * r.se.r);
    EXPECT_LE(r.mean.g, 1.0f + 3.0f * r.se.g);
    EXPECT_LE(r.mean.b, 1.0f + 3.0f * r.se.b);
    // And it does scatter: more than the light that passes unscattered.
    EXPECT_GT(r.mean.r, std::exp(-2.0f) + 0.05f);
    EXPECT_EQ(r.inUse, 0);
  }
}

// The share of walks into a slab of optical depth tau, isotropic and
// lossless scattering, that leave it after at most N scatterings: what a
// white slab under a white sky returns when events past N absorb.
double escapeWithin(double tau, int N, int walks) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  int escaped = 0;
  for (int w = 0; w < walks; w++) {
    double z = 0.0, mu = 1.0;
    for (int n = 0;; n++) {
      z += mu * -std::log(1.0 - u(rng));
      if (z < 0.0 || z > tau) {
        escaped++;
        break;
      }
      if (n == N) break;
      mu = 2.0 * u(rng) - 1.0;
    }
  }
  return double(escaped) / walks;
}

TEST(ScatterVolumeRender, AWhiteSlabIsAFurnaceWithEnoughBouncesAndLosesTheLaterOnes) {
  Slab s;
  s.sss = ::Color(1.0f, 1.0f, 1.0f);
  s.scatter = ::Color(0.5f, 0.5f, 0.5f);  // sigma_t 2: optical depth 2
  s.thickness = 1.0f;
  s.pixelSubdivs = 6;
  s.bounces = 1000;
  const SlabShot all = renderSlab(s);
  for (float v : {all.mean.r, all.mean.g, all.mean.b}) EXPECT_NEAR(v, 1.0f, 4.0f * all.se.r + 0.01f);
  s.bounces = 5;
  const SlabShot five = renderSlab(s);
  const double want = escapeWithin(2.0 * 0.99999, 5, 400000);
  ASSERT_LT(want, 0.97);
  EXPECT_NEAR(five.mean.g, want, 4.0f * five.se.g + 0.01);
  EXPECT_LT(five.mean.g, all.mean.g - 0.01f);
  s.bounces = 0;
  const SlabShot none = renderSlab(s);
  EXPECT_NEAR(none.mean.g, std::exp(-2.0 / 0.99999), 1e-3);
  // A medium whose extinction differs by channel: the distances are drawn
  // by one channel and weighted over all three, and each channel is still a
  // furnace.
  s.scatter = ::Color(0.25f, 0.5f, 1.0f);
  s.bounces = 1000;
  const SlabShot coloured = renderSlab(s);
  EXPECT_NEAR(coloured.mean.r, 1.0f, 4.0f * coloured.se.r + 0.015f);
  EXPECT_NEAR(coloured.mean.g, 1.0f, 4.0f * coloured.se.g + 0.015f);
  EXPECT_NEAR(coloured.mean.b, 1.0f, 4.0f * coloured.se.b + 0.015f);
}

TEST(ScatterVolumeRender, ADomeLightGivesWhatTheSkyGives) {
  // The scattering points see a dome light through the light loop (and
  // their traced rays through its sampling weight): a white medium under a
  // white dome is a furnace as under a white sky.
  Slab s;
  s.sss = ::Color(1.0f, 1.0f, 1.0f);
  s.scatter = ::Color(0.5f, 0.5f, 0.5f);
  s.bounces = 1000;
  s.dome = true;
  for (float g : {0.0f, 0.6f}) {
    s.g = g;
    const SlabShot r = renderSlab(s);
    EXPECT_NEAR(r.mean.g, 1.0f, 4.0f * r.se.g + 0.02f) << "g " << g;
  }
}

TEST(ScatterVolumeRender, TheSameImageOnOneAndEightThreads) {
  Slab s;
  s.sss = ::Color(0.9f, 0.7f, 0.5f);
  s.scatter = ::Color(0.3f, 0.5f, 0.8f);
  s.subdivs = 2;
  s.threads = 1;
  const SlabShot one = renderSlab(s);
  s.threads = 8;
  const SlabShot eight = renderSlab(s);
  EXPECT_EQ(one.image, eight.image);
}

}  // namespace
