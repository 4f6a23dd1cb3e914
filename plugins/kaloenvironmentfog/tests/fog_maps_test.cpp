// The fog's maps: density, scattering colour and emission read through the
// fog's texture sampler in each gizmo's own space, mixed by their amounts.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "environmentfog.h"
#include "fogshading.h"
#include "max/shading/imtl.h"
#include "texturesampler.h"

using namespace KaloFog;

namespace {

// A map whose colour is a function of the sampler it is read at.
class FieldMap final : public Texmap {
 public:
  explicit FieldMap(std::function<AColor(ShadeContext&)> f) : field(std::move(f)) {}
  Class_ID ClassID() override { return Class_ID(0x7e570f09, 1); }
  AColor EvalColor(ShadeContext& sc) override { return field(sc); }
  void Update(TimeValue, Interval&) override { updates++; }
  void Reset() override {}
  Interval Validity(TimeValue) override { return FOREVER; }
  ParamDlg* CreateParamDlg(HWND, IMtlParams*) override { return nullptr; }
  RefTargetHandle Clone(RemapDir&) override { return new FieldMap(field); }
  std::function<AColor(ShadeContext&)> field;
  int updates = 0;
};

AColor grey(float v) { return AColor(v, v, v, 1.0f); }

// A box gizmo of width w along x (length and height 100) centred on x = cx,
// its z range about the rays along y = 0, z = 0.
std::unique_ptr<KEFGizmoInfoBase> slab(float w, float cx) {
  auto b = std::make_unique<KEFGizmoBox>();
  b->width = w;
  b->length = b->height = 100.0f;
  b->worldToGizmo.SetTrans(Point3(-cx, 0.0f, 50.0f));
  b->localBox = Box3(Point3(-0.5f * w, -50.0f, 0.0f), Point3(0.5f * w, 50.0f, 100.0f));
  return b;
}

FogFrameSettings marchedSettings(float sigma) {
  FogFrameSettings s;
  s.extinction = sigma;
  s.cutoffThreshold = 0.0f;
  s.stepSize = 0.5f;
  s.maxSteps = 100000;
  return s;
}

TEST(FogMaps, DensityMapScalesTheExtinction) {
  // (m - 1) amount + 1 of the map's mono value m; mode 1 adds the fade
  // (1 here) less one; never a negative extinction.
  struct Case {
    float mono, amount;
    int falloffMode;
    double weight;  // expected density factor
  } cases[] = {
      {1.0f, 1.0f, 0, 1.0}, {0.0f, 1.0f, 0, 0.0},   {0.5f, 1.0f, 0, 0.5},  {0.5f, 0.5f, 0, 0.75},
      {2.0f, 1.0f, 0, 2.0}, {0.25f, 1.0f, 1, 0.25}, {-1.0f, 1.0f, 0, 0.0}, {-1.0f, 1.0f, 1, 0.0},
  };
  for (const Case& c : cases) {
    FieldMap map([&](ShadeContext&) { return grey(c.mono); });
    FogFrameSettings s = marchedSettings(0.25f);
    s.maps.density = &map;
    s.maps.densityAmount = c.amount;
    s.falloffMode = c.falloffMode;
    std::vector<std::unique_ptr<KEFGizmoInfoBase>> g;
    g.push_back(slab(4.0f, 0.0f));
    const FogResult r = shadeSegment(s, g, {-10, 0, 0}, {10, 0, 0}, false);
    EXPECT_NEAR(r.transmittance.r, std::exp(-0.25 * 4.0 * c.weight), 1e-6)
        << "mono " << c.mono << " amount " << c.amount << " mode " << c.falloffMode;
    EXPECT_LE(r.transmittance.r, 1.0f);
  }
}

TEST(FogMaps, MapsAreReadInTheGizmosOwnSpace) {
  // A slab 4 wide centred on x = 100: the map is dense only in the half of
  // the gizmo below its own x = 0 (world x 98..100), told by the object
  // point or by the point relative to the gizmo's box.
  struct Case {
    const char* what;
    std::function<AColor(ShadeContext&)> field;
  } cases[] = {
      {"PObj", [](ShadeContext& sc) { return grey(sc.PObj().x < 0.0f ? 1.0f : 0.0f); }},
      {"PObjRelBox", [](ShadeContext& sc) { return grey(sc.PObjRelBox().x < 0.0f ? 1.0f : 0.0f); }},
      {"ObjectBox",
       [](ShadeContext& sc) { return grey(sc.ObjectBox().pmin.x == -2.0f && sc.P().x < 100.0f ? 1.0f : 0.0f); }},
  };
  for (const Case& c : cases) {
    FieldMap map(c.field);
    FogFrameSettings s = marchedSettings(0.5f);
    s.maps.density = &map;
    s.maps.densityAmount = 1.0f;
    std::vector<std::unique_ptr<KEFGizmoInfoBase>> g;
    g.push_back(slab(4.0f, 100.0f));
    const FogResult r = shadeSegment(s, g, {90, 0, 0}, {110, 0, 0}, false);
    EXPECT_NEAR(r.transmittance.g, std::exp(-0.5 * 2.0), 1e-6) << c.what;
  }
}

TEST(FogMaps, MarchedEmissionFollowsTheMergeModeAndColourIsTheWeightedMean) {
  // Slabs of extinction 0.2, 4 wide, on the ray: each step's scattering
  // colour is the density-weighted mean of the gizmos' (so the scattered
  // part is the mixed colour times 1 - T when the light is 1 through the
  // scattering colour). The emission is the plain sum of the gizmos' over
  // the density sum in "Overlap" (e / 0.2 with one or two gizmos) and the
  // density-weighted sum in "Blend" (e 0.2 n); every step emits it times
  // 1 - tau, 1 - exp(-0.8) = 0.550671 in all over one slab's depth,
  // 1 - exp(-1.6) = 0.798103 over two in "Overlap".
  const AColor mapColor(0.2f, 0.4f, 0.6f, 1.0f);
  struct Case {
    const char* what;
    int gizmos, mergeMode;
    float amount, alpha;
    Color mixed;     // the map mixed over white
    Color emission;  // hand-computed: the marched stretch's emission
  } cases[] = {
      {"one, full", 1, kOverlap, 1.0f, 1.0f, Color(0.2f, 0.4f, 0.6f), Color(0.550671f, 1.101342f, 1.652013f)},
      {"one, half", 1, kOverlap, 0.5f, 1.0f, Color(0.6f, 0.7f, 0.8f), Color(1.652013f, 1.927349f, 2.202684f)},
      {"one, half, clear map", 1, kOverlap, 0.5f, 0.0f, Color(1.1f, 1.2f, 1.3f),
       Color(3.028691f, 3.304026f, 3.579362f)},
      {"two overlapping", 2, kOverlap, 1.0f, 1.0f, Color(0.2f, 0.4f, 0.6f), Color(0.798103f, 1.596207f, 2.394310f)},
      {"one blended", 1, kBlend, 1.0f, 1.0f, Color(0.2f, 0.4f, 0.6f), Color(0.022027f, 0.044054f, 0.066081f)},
      {"two blended", 2, kBlend, 1.0f, 1.0f, Color(0.2f, 0.4f, 0.6f), Color(0.044054f, 0.088107f, 0.132161f)},
  };
  const float sigma = 0.2f;
  for (const Case& c : cases) {
    FieldMap map([&](ShadeContext&) { return AColor(mapColor.r, mapColor.g, mapColor.b, c.alpha); });
    std::vector<std::unique_ptr<KEFGizmoInfoBase>> g;
    for (int k = 0; k < c.gizmos; k++) g.push_back(slab(4.0f, 0.0f));
    const double depth = sigma * 4.0 * (c.mergeMode == kOverlap ? c.gizmos : 1);
    const float T = float(std::exp(-depth));

    for (bool emission : {true, false}) {
      FogFrameSettings s = marchedSettings(sigma);
      s.mergeMode = c.mergeMode;
      s.emissionColor = emission ? Color(1.0f, 1.0f, 1.0f) : Color(0.0f, 0.0f, 0.0f);
      s.fogColor = Color(1.0f, 1.0f, 1.0f);
      (emission ? s.maps.emission : s.maps.color) = &map;
      (emission ? s.maps.emissionAmount : s.maps.colorAmount) = c.amount;
      const PointLightFn light = [](const WorldPoint&, const Color& albedo, double, double) { return albedo; };
      const FogResult r = shadeSegment(s, g, {-10, 0, 0}, {10, 0, 0}, false, nullptr, emission ? nullptr : light);
      EXPECT_NEAR(r.transmittance.r, T, 1e-6) << c.what;
      const Color want = emission ? c.emission : c.mixed * (1.0f - T);
      for (int k = 0; k < 3; k++)
        EXPECT_NEAR(r.color[k], want[k], 2e-5) << c.what << (emission ? " emission " : " colour ") << k;
    }
  }
  // Without a map the same emission takes the closed form, e (1 - T).
  FogFrameSettings s = marchedSettings(sigma);
  s.emissionColor = Color(0.2f, 0.4f, 0.6f);
  std::vector<std::unique_ptr<KEFGizmoInfoBase>> g;
  g.push_back(slab(4.0f, 0.0f));
  EXPECT_NEAR(shadeSegment(s, g, {-10, 0, 0}, {10, 0, 0}, false).color.b, 0.6f * (1.0f - std::exp(-0.8f)), 1e-6);
}

TEST(FogMaps, ShadowRaysReadOnlyTheDensity) {
  int colourReads = 0;
  FieldMap density([](ShadeContext&) { return grey(0.5f); });
  FieldMap colour([&](ShadeContext&) {
    colourReads++;
    return grey(1.0f);
  });
  FogFrameSettings s = marchedSettings(0.5f);
  s.maps.density = &density;
  s.maps.densityAmount = 1.0f;
  s.maps.color = s.maps.emission = &colour;
  s.maps.colorAmount = s.maps.emissionAmount = 1.0f;
  s.emissionColor = Color(1.0f, 1.0f, 1.0f);
  std::vector<std::unique_ptr<KEFGizmoInfoBase>> g;
  g.push_back(slab(4.0f, 0.0f));
  const FogResult r = shadeSegment(s, g, {-10, 0, 0}, {10, 0, 0}, true);
  EXPECT_NEAR(r.transmittance.r, std::exp(-0.5 * 4.0 * 0.5), 1e-6);
  EXPECT_EQ(r.color.r, 0.0f);
  EXPECT_EQ(colourReads, 0);
}

TEST(FogMaps, TheUpdateTakesAMapOnlyWhenSwitchedOnWithAnAmount) {
  struct Case {
    BOOL on;
    float multiplier;
    bool counts;
  } cases[] = {{TRUE, 100.0f, true}, {TRUE, 50.0f, true}, {FALSE, 100.0f, false}, {TRUE, 0.0f, false}};
  for (const Case& c : cases) {
    KaloEnvironmentFog* fog = new KaloEnvironmentFog();
    FieldMap* map = new FieldMap([](ShadeContext&) { return grey(1.0f); });
    fog->mainBlock->SetValue(texmap_fog_density, 0, map);
    fog->mainBlock->SetValue(texmap_fog_density_on, 0, c.on);
    fog->mainBlock->SetValue(texmap_fog_density_multiplier, 0, c.multiplier);
    fog->mainBlock->SetValue(texture_samples, 0, 7);
    Interval valid = FOREVER;
    fog->Update(0, valid);
    const FogMaps& m = fog->frameSettings().maps;
    EXPECT_EQ(m.hasDensity(), c.counts) << c.on << " " << c.multiplier;
    EXPECT_EQ(m.density != nullptr, c.on != FALSE);
    EXPECT_FLOAT_EQ(m.densityAmount, c.multiplier * 0.01f);
    EXPECT_EQ(m.textureSamples, 7);
    EXPECT_EQ(map->updates, c.on ? 1 : 0);
    EXPECT_FALSE(m.hasColor() || m.hasEmission());
    fog->DeleteMe();
  }
}

TEST(FogMaps, TheSamplerStartsNeutralAndResets) {
  Matrix3 w;
  w.SetTrans(Point3(-1, -2, -3));
  const Box3 b(Point3(-1, -1, -1), Point3(1, 1, 3));
  TextureSampler ts(&w, &b, 160);
  ts.point = Point3(1, 2, 4);
  EXPECT_EQ(ts.CurTime(), 160);
  EXPECT_EQ(ts.PObj(), Point3(0, 0, 1));
  EXPECT_EQ(ts.PObjRelBox(), Point3(0, 0, 0));
  EXPECT_EQ(ts.Normal(), Point3(0, 0, 1));
  EXPECT_EQ(ts.V(), Point3(0, 0, -1));
  EXPECT_EQ(ts.PointTo(Point3(5, 6, 7), REF_OBJECT), Point3(5, 6, 7));
  EXPECT_EQ(ts.ReflectVector(), Point3(0, 0, 1));
  ts.SetNormal(Point3(1, 0, 0));
  ts.SetView(Point3(0, 1, 0));
  ts.reset(nullptr, nullptr, 0);
  EXPECT_EQ(ts.Normal(), Point3(0, 0, 1));
  EXPECT_EQ(ts.V(), Point3(0, 0, -1));
  EXPECT_EQ(ts.PObj(), ts.point);
}

}  // namespace

namespace {

TEST(FogShading, FreeFlightSamplesAverageToTheMarch) {
  // One free-flight sample per marched stretch: black letting everything
  // through, or the light of one point letting nothing through; over the
  // whole range of its value the mean is what the march gives. Cases that
  // march: a fade-out, a density map, overlapping gizmos in both modes.
  FieldMap density([](ShadeContext& sc) { return grey(0.5f + 0.4f * std::sin(sc.P().x)); });
  struct Case {
    const char* what;
    int gizmos, mergeMode;
    float fade;
    bool map;
  } cases[] = {
      {"fade-out", 1, kOverlap, 1.5f, false},
      {"density map", 1, kOverlap, 0.0f, true},
      {"overlap", 2, kOverlap, 1.0f, false},
      {"blend", 2, kBlend, 1.0f, true},
  };
  for (const Case& c : cases) {
    FogFrameSettings s = marchedSettings(0.3f);
    s.mergeMode = c.mergeMode;
    s.emissionColor = Color(0.2f, 0.1f, 0.05f);
    s.fogColor = Color(0.5f, 0.7f, 0.9f);
    if (c.map) {
      s.maps.density = &density;
      s.maps.densityAmount = 1.0f;
    }
    std::vector<std::unique_ptr<KEFGizmoInfoBase>> g;
    // (Overlapping exactly: one stretch, so that one value stands for the
    // whole ray and its range is swept evenly.)
    for (int k = 0; k < c.gizmos; k++) {
      g.push_back(slab(6.0f, 0.0f));
      g.back()->falloffRadius = c.fade * float(k + 1);
    }
    const PointLightFn light = [](const WorldPoint& p, const Color& albedo, double, double) {
      return albedo * float(1.0 + 0.1 * p.x);  // more light further on
    };
    const FogResult marched = shadeSegment(s, g, {-10, 0, 0}, {10, 0, 0}, false, nullptr, light);
    ASSERT_GT(marched.color.r, 0.0f) << c.what;
    const int n = 8192;
    double sum[3] = {0, 0, 0}, through = 0;
    for (int i = 0; i < n; i++) {
      const float u = (float(i) + 0.5f) / float(n);
      const FogResult r =
          shadeSegment(s, g, {-10, 0, 0}, {10, 0, 0}, false, nullptr, light, nullptr, nullptr, [u] { return u; });
      ASSERT_TRUE(r.transmittance.r == 0.0f || r.transmittance.r == 1.0f) << c.what;
      if (r.transmittance.r == 1.0f) {
        EXPECT_EQ(r.color.r, 0.0f) << c.what;
      }
      for (int k = 0; k < 3; k++) {
        EXPECT_GE(r.color[k], 0.0f);
        sum[k] += r.color[k];
      }
      through += r.transmittance.r;
    }
    EXPECT_NEAR(through / n, marched.transmittance.r, 2.0 / n) << c.what;
    for (int k = 0; k < 3; k++) EXPECT_NEAR(sum[k] / n, marched.color[k], 0.01 * marched.color[k]) << c.what << k;
    // Shadows march whatever the source says.
    const FogResult shadow =
        shadeSegment(s, g, {-10, 0, 0}, {10, 0, 0}, true, nullptr, nullptr, nullptr, nullptr, [] { return 0.5f; });
    EXPECT_FLOAT_EQ(shadow.transmittance.r, marched.transmittance.r) << c.what;
  }
}

}  // namespace
