// The IES light at render time: inverse-square falloff and the profile's
// shape on a floor, the emitted flux against the file's lumens and the
// light's power, the soft-shadow sampler's sample count, its points against
// their density, its light without occluders, frames and colours.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "ies_test_support.h"
#include "kalo/flags.h"
#include "lightbrdfs/lightbrdfs.h"
#include "render_setup.h"
#include "scene_builder.h"

namespace KaloIESLight {
namespace {

using testing::LightOnNode;

// A floor at z = 0 in view; f runs at the camera's hit with a core context.
struct Floor {
  KUtils::testing::RenderSetup f{1};
  KUtils::testing::TestLambertMtl white;
  Floor() { f.addFloorView(&white, 1); }
  void at(const std::function<void(KUtils::KaloContext&)>& g) {
    ASSERT_TRUE(f.renderAtCameraHit(white, 0, 0, 1, 1, g));
  }
};

// The light at a point with the given normal, through a white surface.
KUtils::Color lightAt(KaloIESObjLightDesc& d, KUtils::KaloContext& ctx, const KUtils::Vector& p,
                      const KUtils::Vector& n) {
  double hit[3];
  for (int k = 0; k < 3; k++) hit[k] = ctx.hitPoint[k];
  const KUtils::Vector normal = ctx.normal, gnormal = ctx.gnormal, orig = ctx.origNormal, dir = ctx.rayDir;
  const int back = ctx.backSide;
  for (int k = 0; k < 3; k++) ctx.hitPoint[k] = p[k];
  ctx.normal = ctx.gnormal = ctx.origNormal = n;
  ctx.rayDir = -n;
  ctx.backSide = 0;
  KUtils::WhiteBRDF brdf;
  const KUtils::Color c = d.getIllumination(ctx, brdf, nullptr, 1.0f);
  for (int k = 0; k < 3; k++) ctx.hitPoint[k] = hit[k];
  ctx.normal = normal;
  ctx.gnormal = gnormal;
  ctx.origNormal = orig;
  ctx.rayDir = dir;
  ctx.backSide = back;
  return c;
}

IESFiles::FileDesc slopedProfile() {
  IESFiles::FileDesc s;
  s.vertical = IESFiles::range(0, 180, 36);
  s.candela.clear();
  for (float b : s.vertical) s.candela.push_back(1000.0f - 3.0f * b);
  return s;
}

TEST(IESRender, PointLightFallsOffWithTheSquareAndFollowsTheProfile) {
  LightOnNode l;
  const IESFiles::FileDesc s = slopedProfile();
  l.useProfile(s);
  l.light->pblock->SetValue(kShadowBias, 0, 0.0f);
  l.light->pblock->SetValue(kPower, 0, 1500.0f);
  Floor floor;
  const double c0 = 1000.0, c30 = 1000.0 - 90.0, cos30 = std::cos(M_PI / 6);
  double first = -1.0;
  for (float h : {1.0f, 2.0f, 5.0f, 12.0f}) {
    l.place(Point3(0.0f, 0.0f, h));
    KaloIESObjLightDesc& d = l.update();
    floor.at([&](KUtils::KaloContext& ctx) {
      const KUtils::Vector up(0, 0, 1);
      const double nadir = lightAt(d, ctx, KUtils::Vector(0, 0, 0), up).g;
      const double slanted = lightAt(d, ctx, KUtils::Vector(float(h * std::tan(M_PI / 6)), 0, 0), up).g;
      if (first < 0) first = nadir * h * h;
      EXPECT_NEAR(nadir * h * h, first, first * 1e-5) << h;
      EXPECT_NEAR(slanted / nadir, c30 / c0 * cos30 * cos30 * cos30, 1e-4) << h;
    });
  }
  // power / lumens x pi / 1500 per candela over pi, at one metre a unit.
  const double scale = 1500.0 / l.light->profile.getLumens() * M_PI / 1500.0;
  EXPECT_NEAR(first, scale * c0 / M_PI, first * 1e-4);
}

TEST(IESRender, EmittedFluxIsThePowerSpreadLikeTheFilesFlux) {
  // A sphere of points around the light, each facing it: the light summed
  // over the sphere's area is the flux. The profile's own integral sets
  // its lumens (absolute photometry), so the flux is power / 1500 (the
  // renderer's units: the physical scale); a file that claims twice its
  // table's flux emits half that.
  for (float claim : {-1.0f, 2.0f}) {
    LightOnNode l;
    IESFiles::FileDesc s = slopedProfile();
    s.horizontal = IESFiles::range(0, 180, 4);
    s.candela.clear();
    for (float a : s.horizontal)
      for (float b : s.vertical) s.candela.push_back(600.0f + 400.0f * std::cos(b * 0.0349f) + a);
    s.lumensPerLamp = -1.0f;
    l.useProfile(s);
    if (claim > 0.0f) {
      const float integral = l.light->profile.getLumens();
      s.lumensPerLamp = integral * claim;
      l.light->pblock->SetValue(kIesFile, 0, u"");
      l.useProfile(s, "claim.ies");
    }
    l.light->pblock->SetValue(kCastShadows, 0, FALSE);
    l.light->pblock->SetValue(kShadowBias, 0, 0.0f);
    l.light->pblock->SetValue(kPower, 0, 3000.0f);
    l.place(Point3(0.3f, -0.2f, 2.0f));
    KaloIESObjLightDesc& d = l.update();
    Floor floor;
    floor.at([&](KUtils::KaloContext& ctx) {
      const int nz = 200, nphi = 200;
      const double r = 3.0;
      double sum = 0.0;
      for (int i = 0; i < nz; i++)
        for (int j = 0; j < nphi; j++) {
          const double z = -1.0 + (i + 0.5) * 2.0 / nz, phi = (j + 0.5) * 2.0 * M_PI / nphi;
          const double rho = std::sqrt(1 - z * z);
          const KUtils::Vector w(float(rho * std::cos(phi)), float(rho * std::sin(phi)), float(z));
          const KUtils::Vector p = KUtils::Vector(0.3f, -0.2f, 2.0f) + w * float(r);
          sum += lightAt(d, ctx, p, -w).g;
        }
      const double flux = sum * r * r * 4.0 * M_PI / (nz * nphi);
      const double expected = 3000.0 / 1500.0 / (claim > 0.0f ? claim : 1.0f);
      EXPECT_NEAR(flux, expected, expected * 0.01) << claim;
    });
  }
}

// Counts the samples the renderer's loop takes.
class CountingSampler : public IESSoftShadowSampler {
 public:
  int generated = 0;
  int generateSample(KUtils::KaloContext& rc, KUtils::KaloContext& sc, float u) override {
    generated++;
    return IESSoftShadowSampler::generateSample(rc, sc, u);
  }
};

IESFiles::FileDesc discProfile(float diameter) {
  IESFiles::FileDesc s;
  s.header = {"IESNA:LM-63-2002"};
  s.width = s.length = -diameter;  // a disc, metres
  return s;
}

TEST(IESSoftShadows, ShapeSubdivisionsAskForTheirSquare) {
  LightOnNode l;
  l.useProfile(discProfile(0.5f));
  l.place(Point3(0, 0, 3));
  KaloIESObjLightDesc& d = l.update();
  ASSERT_EQ(d.useLightShape, 1);
  ASSERT_EQ(d.shapeSubdivs, 8);
  Floor floor;
  floor.at([&](KUtils::KaloContext& ctx) {
    CountingSampler s;
    s.setup(ctx, &d, 1.0f, d.frameAt(0), false);
    EXPECT_EQ(s.requestedSamples(ctx), 64);
    KUtils::WhiteBRDF brdf;
    const KUtils::Color c = s.eval(ctx, brdf, 0);
    EXPECT_EQ(s.generated, 64);
    EXPECT_GT(c.g, 0.0f);
    const int saved = ctx.rayClass;
    ctx.rayClass = 3;
    EXPECT_EQ(s.requestedSamples(ctx), 0);
    ctx.rayClass = saved;
  });
  // A point opening takes the point path whatever use_light_shape says.
  LightOnNode p;
  p.useProfile(IESFiles::FileDesc());
  p.light->pblock->SetValue(kUseLightShape, 0, 2);
  EXPECT_EQ(p.update().useLightShape, 0);
}

double chiSquare(const std::vector<int>& counts, const std::vector<double>& expected) {
  double x = 0;
  for (size_t i = 0; i < counts.size(); i++) x += (counts[i] - expected[i]) * (counts[i] - expected[i]) / expected[i];
  return x;
}

TEST(IESSoftShadows, OpeningPointsFollowTheirAreaDensity) {
  // Uniform sample numbers give area-uniform points on the disc (rings of
  // equal area), the sphere (Archimedes: equal bands of z), the rectangle
  // and the cylinder's side: chi-square over 16 cells against 30.6 (99.5%
  // for 15 degrees of freedom).
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u01(0.0f, 1.0f);
  const int N = 40000, cells = 16;
  struct Shape {
    int code;
    float w, l, h;
    // The cell of a point, all cells of equal area.
    int (*cell)(const KUtils::Vector&);
  } const shapes[] = {
      {2, -2.0f, -2.0f, 0.0f,
       [](const KUtils::Vector& p) {
         const float r2 = p.x * p.x + p.y * p.y;  // radius 1
         const int ring = std::min(3, int(r2 * 4));
         const float a = std::atan2(p.y, p.x) + float(M_PI);
         return ring * 4 + std::min(3, int(a / (M_PI / 2)));
       }},
      {3, -2.0f, -2.0f, -2.0f,
       [](const KUtils::Vector& p) {
         const int band = std::min(3, int((p.z + 1.0f) * 2));
         const float a = std::atan2(p.y, p.x) + float(M_PI);
         return band * 4 + std::min(3, int(a / (M_PI / 2)));
       }},
      {1, 2.0f, 1.0f, 0.0f,
       [](const KUtils::Vector& p) {
         return std::min(3, int((p.x + 1) * 2)) * 4 + std::min(3, int((p.y + 0.5f) * 4));
       }},
      {4, -2.0f, -2.0f, 3.0f,
       [](const KUtils::Vector& p) {
         const float a = std::atan2(p.y, p.x) + float(M_PI);
         return std::min(3, int((p.z + 1.5f) / 0.75f)) * 4 + std::min(3, int(a / (M_PI / 2)));
       }},
  };
  for (const Shape& sh : shapes) {
    IESProfile p;
    p.width = sh.w;
    p.length = sh.l;
    p.height = sh.h;
    p.setShapeCode(sh.code);
    std::vector<int> counts(cells, 0);
    for (int i = 0; i < N; i++) counts[size_t(sh.cell(p.sampleShapePoint(u01(rng), u01(rng), 1.0f)))]++;
    EXPECT_LT(chiSquare(counts, std::vector<double>(cells, double(N) / cells)), 30.6) << sh.code;
  }
}

TEST(IESSoftShadows, UnoccludedOpeningGivesTheCentresLightAndNeverNegative) {
  // For shadows only (use_light_shape 1) every sample carries the centre's
  // light: with nothing in the way the area path gives the point path's
  // light exactly. For illumination too (2) it spreads it: close to the
  // point's light far away, never negative, never more than the nearest
  // point of the opening would give.
  Floor floor;
  for (int shapeUse : {1, 2}) {
    LightOnNode l;
    l.useProfile(discProfile(0.6f));
    l.light->pblock->SetValue(kShadowBias, 0, 0.0f);
    l.light->pblock->SetValue(kUseLightShape, 0, shapeUse);
    l.place(Point3(0, 0, 4));
    KaloIESObjLightDesc& area = l.update();
    LightOnNode q;
    q.useProfile(discProfile(0.6f));
    q.light->pblock->SetValue(kShadowBias, 0, 0.0f);
    q.light->pblock->SetValue(kUseLightShape, 0, 0);
    q.place(Point3(0, 0, 4));
    KaloIESObjLightDesc& point = q.update();
    floor.at([&](KUtils::KaloContext& ctx) {
      for (float x : {0.0f, 1.0f, 3.0f, 8.0f}) {
        const KUtils::Vector p(x, 0, 0), up(0, 0, 1);
        const KUtils::Color a = lightAt(area, ctx, p, up), b = lightAt(point, ctx, p, up);
        for (int k = 0; k < 3; k++) EXPECT_GE(a[k], 0.0f);
        if (shapeUse == 1)
          EXPECT_NEAR(a.g, b.g, b.g * 1e-5f) << x;
        else
          EXPECT_NEAR(a.g, b.g, b.g * 0.03f) << x;
      }
    });
  }
}

TEST(IESSoftShadows, ABlockerHalfCoveringTheOpeningGivesAPenumbra) {
  // A wide plate halfway up, its edge under the opening's centre: the
  // point right below the edge sees half the disc, points well to either
  // side all or none of it.
  LightOnNode l, free;
  for (LightOnNode* x : {&l, &free}) {
    x->useProfile(discProfile(1.0f));
    x->light->pblock->SetValue(kShadowBias, 0, 0.0f);
    x->light->pblock->SetValue(kShapeSubdivs, 0, 16);
    x->place(Point3(0, 0, 4));
  }
  free.light->pblock->SetValue(kCastShadows, 0, FALSE);
  KaloIESObjLightDesc& d = l.update();
  KaloIESObjLightDesc& unshadowed = free.update();
  Floor floor;
  KUtils::testing::TestLambertMtl black;
  floor.f.addMesh(
      KUtils::testing::makeQuad(KUtils::Vector(0, -50, 2), KUtils::Vector(50, 0, 0), KUtils::Vector(0, 100, 0)),
      &black);
  floor.at([&](KUtils::KaloContext& ctx) {
    const KUtils::Vector up(0, 0, 1);
    for (float x : {-3.0f, 0.0f, 3.0f}) {
      const float lit = lightAt(d, ctx, KUtils::Vector(x, 0, 0), up).g;
      const float all = lightAt(unshadowed, ctx, KUtils::Vector(x, 0, 0), up).g;
      ASSERT_GT(all, 0.0f);
      const float share = x < 0 ? 1.0f : (x > 0 ? 0.0f : 0.5f);
      EXPECT_NEAR(lit / all, share, 0.06f) << x;
    }
  });
}

TEST(IESRenderFrames, RotationsTurnTheNodeAxes) {
  LightOnNode l;
  l.place(Point3(1, 2, 3));
  LightFrame f;
  KaloIESObjLightDesc& d = l.update();
  d.computeFrame(0, f, KUtils::Color(1.0f));
  EXPECT_EQ(f.axis[0].x, 1.0f);
  EXPECT_EQ(f.axis[2].z, 1.0f);
  EXPECT_EQ(f.position.z, 3.0f);
  l.light->pblock->SetValue(kRotationY, 0, 90.0f);
  d.computeFrame(0, f, KUtils::Color(1.0f));
  // The light's x axis becomes the node's negated z axis.
  EXPECT_NEAR(f.axis[0].x, 0.0f, 1e-6f);
  EXPECT_NEAR(f.axis[0].z, -1.0f, 1e-6f);
  // The inverse undoes it.
  const KUtils::Vector w = f.toWorld(KUtils::Vector(0.3f, -0.7f, 2.0f));
  const KUtils::Vector back = f.rotateToLight(w) + f.inversePosition;
  EXPECT_NEAR(back.x, 0.3f, 1e-5f);
  EXPECT_NEAR(back.y, -0.7f, 1e-5f);
  EXPECT_NEAR(back.z, 2.0f, 1e-5f);
}

TEST(IESRenderFrames, RaysBetweenGeometrySamplesBlendTheirFrames) {
  LightOnNode l;
  KaloIESObjLightDesc& d = l.update();
  d.frames.assign(3, LightFrame());
  d.frames[0].position = KUtils::Vector(0, 0, 0);
  d.frames[1].position = KUtils::Vector(2, 0, 0);
  d.frames[2].position = KUtils::Vector(2, 4, 0);
  d.frames[0].color = KUtils::Color(1.0f);
  d.frames[1].color = KUtils::Color(3.0f);
  EXPECT_EQ(d.frameAt(0.25f).position.x, 1.0f);
  EXPECT_EQ(d.frameAt(0.25f).color.g, 2.0f);
  EXPECT_EQ(d.frameAt(0.75f).position.y, 2.0f);
  EXPECT_EQ(d.frameAt(1.0f).position.y, 4.0f);
  EXPECT_EQ(d.frameAt(0.0f).position.x, 0.0f);
}

TEST(IESRenderFrames, ColourIsNormalisedByItsMeanAndBlackStaysBlack) {
  LightOnNode l;
  l.light->pblock->SetValue(kColor, 0, ::Color(0.5f, 1.0f, 1.5f));
  LightFrame f;
  KaloIESObjLightDesc& d = l.update();
  d.computeFrame(0, f, KUtils::Color(1.0f));
  const float s = l.light->getIESIntensity(0, true);
  EXPECT_NEAR(f.color.r, 0.5f * s, 1e-6f * s);
  EXPECT_NEAR(f.color.b, 1.5f * s, 1e-6f * s);
  for (const ::Color c : {::Color(0.0f, 0.0f, 0.0f), ::Color(1.0f, -1.0f, 0.0f)}) {
    l.light->pblock->SetValue(kColor, 0, c);
    d.computeFrame(0, f, KUtils::Color(1.0f));
    for (int k = 0; k < 3; k++) EXPECT_EQ(f.color[k], 0.0f) << "a colour without a mean lights nothing";
  }
}

TEST(IESRenderFrames, IntensityScaleWithAndWithoutTheFilesFlux) {
  LightOnNode l;
  l.light->pblock->SetValue(kPower, 0, 1700.0f);
  // No file: the flux is 0, so power is spread as over 4 pi^2.
  EXPECT_NEAR(l.light->getIESIntensity(0, true), 1700.0f / 39.47842f * 3.1415927f / 1500.0f, 1e-7f);
  EXPECT_NEAR(l.light->getIESIntensity(0, false), 0.0901878f, 1e-6f);
  IESFiles::FileDesc s;
  s.lumensPerLamp = 850.0f;
  l.useProfile(s);
  l.light->pblock->SetValue(kPower, 0, 1700.0f);
  EXPECT_NEAR(l.light->getIESIntensity(0, true), 2.0f * 3.1415927f / 1500.0f, 1e-7f);
  // Centimetres: per square scene unit.
  testing::MetreUnits cm(0.01f);
  EXPECT_NEAR(l.light->getIESIntensity(0, true), 2.0f * 3.1415927f / 1500.0f * 10000.0f, 1e-3f);
}

TEST(IESRender, TheHostsShadingPathLightsAWhiteSurface) {
  LightOnNode l;
  l.useProfile(slopedProfile());
  l.light->pblock->SetValue(kShadowBias, 0, 0.0f);
  l.place(Point3(0.0f, 0.0f, 2.0f));
  KaloIESObjLightDesc& d = l.update();
  Floor floor;
  floor.at([&](KUtils::KaloContext& ctx) {
    ::Color c;
    Point3 n(0, 0, 1), dir;
    float dot = -1.0f, coef = -1.0f;
    ASSERT_TRUE(d.Illuminate(ctx.getInterface(), n, c, dir, dot, coef));
    KUtils::WhiteBRDF brdf;
    const KUtils::Color want = d.getIllumination(ctx, brdf, nullptr, 1.0f);
    EXPECT_NEAR(c.g, want.g, want.g * 1e-5f);
    EXPECT_GT(c.g, 0.0f);
    EXPECT_NEAR(dot, 1.0f, 1e-3f);
    EXPECT_EQ(coef, 1.0f);
    // Switched off, nothing arrives.
    d.enabled = 0;
    EXPECT_FALSE(d.Illuminate(ctx.getInterface(), n, c, dir, dot, coef));
    EXPECT_EQ(d.getIllumination(ctx, brdf, nullptr, 1.0f).g, 0.0f);
    d.enabled = 1;
  });
}

TEST(IESRender, ChannelsGetTheLightingTermAndTheParts) {
  LightOnNode l;
  l.useProfile(slopedProfile());
  l.light->pblock->SetValue(kShadowBias, 0, 0.0f);
  l.light->pblock->SetValue(kDiffuseContribution, 0, 0.5f);
  l.place(Point3(0, 0, 2));
  KaloIESObjLightDesc& d = l.update();
  ASSERT_TRUE(d.contributionsDiffer);
  Floor floor;
  floor.at([&](KUtils::KaloContext& ctx) {
    IESChannelSums sums;
    KUtils::WhiteBRDF brdf;
    const KUtils::Color c = d.illuminate(ctx, brdf, 1.0f, &sums);
    // White Lambert: all of it diffuse, at half the light; the lighting
    // term is the whole light times the cosine.
    EXPECT_NEAR(sums.diffuse.g, c.g, 1e-6f);
    EXPECT_EQ(sums.specular.g, 0.0f);
    EXPECT_NEAR(sums.lighting.g, 2.0f * c.g, c.g * 1e-4f);
  });
}

}  // namespace
}  // namespace KaloIESLight

#include "materials_testing.h"

namespace KaloIESLight {
namespace {

TEST(IESRender, LightParticlesCarryThePowerOverTheSphere) {
  // Directions uniform on the sphere (chi-square over 8 bands of z, 99.5%
  // bound 20.3 for 7 degrees of freedom), each carrying the intensity
  // toward it: their mean power is the light's flux over 4 pi, twice.
  testing::LightOnNode l;
  IESFiles::FileDesc s;
  s.vertical = IESFiles::range(0, 180, 36);
  s.lumensPerLamp = -1.0f;
  s.candela.clear();
  for (float b : s.vertical) s.candela.push_back(b < 90.0f ? 900.0f * std::cos(b * 0.017453292f) + 100.0f : 100.0f);
  l.useProfile(s);
  l.light->pblock->SetValue(kPower, 0, 1500.0f);
  l.place(Point3(1.0f, 2.0f, 3.0f));
  KaloIESObjLightDesc& d = l.update();
  KaloMaterialsTesting::TestContext ctx;
  const int N = 20000;
  std::vector<int> bands(8, 0);
  double power = 0.0;
  for (int i = 0; i < N; i++) {
    ctx.setSampleIndex(i, N);
    d.emitParticle(ctx, 1.0f);
    ASSERT_NEAR(ctx.rayOrigin[2], 3.0, 1e-6);
    bands[size_t(std::min(7, int((ctx.rayDir.z + 1.0f) * 4.0f)))]++;
    ASSERT_GE(ctx.rayWeight.g, 0.0f);
    power += ctx.rayWeight.g;
  }
  double chi = 0.0;
  for (int b : bands) chi += (b - N / 8.0) * (b - N / 8.0) / (N / 8.0);
  EXPECT_LT(chi, 20.3);
  EXPECT_NEAR(power / N, 1.0 / (2.0 * M_PI), 0.02 / (2.0 * M_PI));
}

}  // namespace
}  // namespace KaloIESLight

namespace KaloIESLight {
namespace {

TEST(IESRender, CutoffAndFacingDecideBeforeAnyShadowRay) {
  testing::LightOnNode l;
  l.useProfile(slopedProfile());
  l.light->pblock->SetValue(kShadowBias, 0, 0.0f);
  l.place(Point3(0.0f, 0.0f, 2.0f));
  KaloIESObjLightDesc& d = l.update();
  Floor floor;
  floor.at([&](KUtils::KaloContext& ctx) {
    const KUtils::Vector up(0, 0, 1), down(0, 0, -1);
    const float lit = lightAt(d, ctx, KUtils::Vector(0, 0, 0), up).g;
    ASSERT_GT(lit, 0.0f);
    // Facing away from the light: black, unless the point ignores its
    // normal.
    EXPECT_EQ(lightAt(d, ctx, KUtils::Vector(0, 0, 0), down).g, 0.0f);
    ctx.shadeFlags |= KUtils::shadeflags::kIgnoreNormal;
    KUtils::KaloContext& c = ctx;
    IESSoftShadowSampler s;
    c.normal = down;
    c.rayDir = up;
    s.setup(c, &d, 1.0f, d.frameAt(0), true);
    KUtils::WhiteBRDF brdf;
    float value = 0.0f;
    int flags = 0;
    KUtils::KaloContext* sc = s.initPoint(c, brdf, value, flags);
    EXPECT_NE(sc, nullptr) << "ignoring its normal, the point is lit from behind";
    if (sc) sc->releaseContext();
    ctx.shadeFlags &= ~KUtils::shadeflags::kIgnoreNormal;
    // A cutoff at the light's level blacks it out.
    d.cutoff = 1e9f;
    EXPECT_EQ(lightAt(d, ctx, KUtils::Vector(0, 0, 0), up).g, 0.0f);
    d.cutoff = 0.001f;
  });
}

TEST(IESRender, GIRaysGetNoSpecularLightWhereTheRendererSaysSo) {
  LightOnNode l;
  l.useProfile(slopedProfile());
  l.place(Point3(0, 0, 2));
  KaloIESObjLightDesc& d = l.update();
  Floor floor;
  floor.at([&](KUtils::KaloContext& ctx) {
    struct Case {
      bool gi;
      int secondaryReflections, giNoSpecularLights;
      bool specular;
    } cases[] = {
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
      IESSoftShadowSampler sampler;
      sampler.setup(ctx, &d, 1.0f, d.frameAt(0), true);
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
  });
}

}  // namespace
}  // namespace KaloIESLight
