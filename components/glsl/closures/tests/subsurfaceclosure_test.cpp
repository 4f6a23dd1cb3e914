// The subsurface closure: what its constructor fills, how it makes the
// point's list opaque, what a pooled object keeps of an earlier closure,
// and the light it gives through eval over the whole parameter domain.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "closures_testing.h"
#include "glslclosures/bsdfpools.h"
#include "glslclosures/subsurfacebsdf.h"
#include "kalo/flags.h"

namespace {

using KaloMaterialsTesting::TestContext;
using KUtils::Color;
using KUtils::GLSLFastSSS2BSDF;
using KUtils::Vector;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Written apart from the library: the diffuse Fresnel term's boundary
// factor and the single-scatter factor for index n and anisotropy g.
double boundaryRef(double n) {
  const double f = n < 1.0 ? 0.7099 / n - 0.4399 - 0.3319 / (n * n) + 0.0636 / (n * n * n)
                           : -1.4399 / (n * n) + 0.6681 + 0.7099 / n + 0.0636 * n;
  return (1.0 + f) / (1.0 - f);
}
double singleFactorRef(double n, double g) {
  double c = 0.073856026;
  if (!(n < 1.000001)) {
    const double s = std::sqrt(n * n - 1.0);
    c = (2 * n * s - 1.7725887222397811 + 2.1588830833596724 * n * n +
         std::log((1 + n) / (n - 1)) * ((n - s) * n * n + s) + std::log(1 + (s - n) * n) * (6 * n * n - 4)) /
        24.0;
  }
  return 2.0 * c * (1.0 - g);
}

// A render of one thread with a list at a camera hit.
struct SSSPoint {
  KUtils::GLSLBSDFPools pools;
  TestContext rc{0};
  KUtils::GLSLBSDFList* list = nullptr;
  explicit SSSPoint(std::uint32_t flags = KUtils::rayflags::kCamera) {
    pools.init(1, -1);
    rc.normal = rc.gnormal = Vector(0, 0, 1);
    rc.rayDir = Vector(0, 0, -1);
    rc.rayFlags = flags;
    list = KUtils::allocGLSLBSDFList(pools, rc);
  }
  ~SSSPoint() { pools.freeMem(); }
  KUtils::ClosureArgs args() {
    KUtils::ClosureArgs a;
    a.context = &rc;
    a.list = list;
    return a;
  }
  GLSLFastSSS2BSDF* make(float ior, float g, const Color& radius, const Color& colour) {
    pools.makeSSS(args(), ior, g, &radius, &colour);
    return static_cast<GLSLFastSSS2BSDF*>(list->record(list->getClosureCount() - 1).bsdf);
  }
};

TEST(SubsurfaceClosure, RecordFollowsTheShaderArguments) {
  struct Case {
    const char* what;
    float ior, g;
    float usedIor;
  };
  const Case cases[] = {
      {"skin-like", 1.4f, 0.3f, 1.4f},
      {"index 1 takes the constant factor", 1.0f, 0.0f, 1.0f},
      {"index below 1", 0.7f, -0.5f, 0.7f},
      {"anisotropy at the native's limit", 1.33f, 0.99f, 1.33f},
      {"index 0 is no boundary", 0.0f, 0.0f, 1.0f},
      {"negative index is no boundary", -2.0f, 0.0f, 1.0f},
      {"NaN index is no boundary", kNaN, 0.0f, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SSSPoint p;
    GLSLFastSSS2BSDF* b = p.make(c.ior, c.g, Color(0.1f, 0.2f, 0.4f), Color(0.8f, 0.5f, 0.3f));
    const KUtils::FastSSS2Params& r = b->record;
    EXPECT_EQ(b->params, &r) << "the layer reads the closure's own record";
    EXPECT_EQ(r.ior, c.usedIor);
    EXPECT_EQ(r.phaseG, c.g);
    EXPECT_EQ(r.singleScatterMode, 0);
    EXPECT_EQ(r.multipleScatteringMode, 2);
    EXPECT_EQ(r.tableValid, 0);
    EXPECT_TRUE(std::isfinite(r.boundaryA));
    EXPECT_NEAR(r.boundaryA, boundaryRef(c.usedIor), 1e-4 * boundaryRef(c.usedIor));
    EXPECT_NEAR(r.singleScatterCoefficient, singleFactorRef(c.usedIor, c.g), 1e-5);
    EXPECT_EQ(b->volume, nullptr);
    EXPECT_EQ(b->threeColour, 0);
    for (int k = 0; k < 3; k++) {
      EXPECT_TRUE(std::isfinite(b->coeffs.sigmaTr[k]) && std::isfinite(b->coeffs.D[k])) << k;
      EXPECT_GE(b->coeffs.Rd[k], 0.0f) << k;
    }
  }
}

TEST(SubsurfaceClosure, MakesTheWholeListOpaqueAndGoesBackToItsPool) {
  SSSPoint p;
  KUtils::ClosureArgs a = p.args();
  a.color = Color(0.5f);
  a.transparency = Color(0.5f, 0.25f, 1.0f);
  p.pools.makeDiffuse(a, 0.0f);
  ASSERT_EQ(p.list->getListTransparency(), Color(0.5f, 0.25f, 1.0f));
  p.rc.normal = Vector(0, 0.6f, 0.8f);
  const Color surface(1.5f, -0.5f, 0.25f);
  p.make(1.3f, 0.0f, Color(0.1f), surface);
  ASSERT_EQ(p.list->getClosureCount(), 2);
  const KUtils::GLSLClosureRecord& r = p.list->record(1);
  EXPECT_EQ(r.kind, KUtils::closureSubsurface);
  EXPECT_EQ(r.color, surface) << "the entry keeps the colour as the shader gave it";
  EXPECT_EQ(r.transparency, Color(0.0f));
  EXPECT_EQ(r.opacity, Color(1.0f));
  EXPECT_EQ(r.normal, Vector(0, 0.6f, 0.8f)) << "the point's shading normal";
  EXPECT_EQ(p.list->getListTransparency(), Color(0.0f)) << "whatever came before";
  // A closure added afterwards cannot make it transparent again.
  p.pools.makeDiffuse(a, 0.0f);
  EXPECT_EQ(p.list->getListTransparency(), Color(0.0f));

  EXPECT_EQ(p.pools.inUse(KUtils::closureSubsurface, 0), 1);
  p.pools.freeBSDFList(p.rc, p.list);
  EXPECT_EQ(p.pools.inUse(KUtils::closureSubsurface, 0), 0);
  EXPECT_EQ(p.pools.inUse(KUtils::closureDiffuse, 0), 0);
  EXPECT_EQ(p.pools.inUse(-1, 0), 0);
}

TEST(SubsurfaceClosure, ColourAndRadiusAreBoundedBeforeTheSetUp) {
  SSSPoint p;
  // Colour above 1 asks for more than all the light back; a negative or
  // NaN radius for a negative path.
  GLSLFastSSS2BSDF* b = p.make(1.3f, 0.0f, Color(-1.0f, kNaN, 0.5f), Color(2.0f, -1.0f, kNaN));
  EXPECT_EQ(b->coeffs.simpleColor, Color(1.0f, 0.0f, 0.0f));
  EXPECT_EQ(b->coeffs.sigmaTr[0], 0.0f) << "no path, no transport";
  EXPECT_EQ(b->coeffs.sigmaTr[1], 0.0f);
  EXPECT_NEAR(b->coeffs.sigmaTr[2], 2.0f, 1e-5f) << "1 / the mean free path at scale 1";
  for (int k = 0; k < 3; k++) EXPECT_LE(b->coeffs.Rd[k], 1.0f + 1e-5f) << k;
}

TEST(SubsurfaceClosure, AReusedObjectKeepsNothingOfTheClosureBefore) {
  SSSPoint p;
  GLSLFastSSS2BSDF* first = p.make(1.5f, 0.5f, Color(0.3f), Color(0.9f));
  // What a material (not the closure) sets on the shared layer class.
  first->record.singleScatterMode = 1;
  first->record.frontLighting = 0;
  first->record.scatterGI = 1;
  first->record.tableValid = 1;
  first->threeColour = 1;
  p.pools.freeBSDFList(p.rc, p.list);
  p.list = KUtils::allocGLSLBSDFList(p.pools, p.rc);
  GLSLFastSSS2BSDF* again = p.make(1.0f, 0.0f, Color(0.3f), Color(0.9f));
  ASSERT_EQ(again, first) << "the pool hands the same object back";
  const KUtils::FastSSS2Params fresh;
  EXPECT_EQ(again->record.singleScatterMode, 0);
  EXPECT_EQ(again->record.frontLighting, fresh.frontLighting);
  EXPECT_EQ(again->record.scatterGI, fresh.scatterGI);
  EXPECT_EQ(again->record.tableValid, 0);
  EXPECT_EQ(again->threeColour, 0);
  EXPECT_NEAR(again->record.singleScatterCoefficient, singleFactorRef(1.0, 0.0), 1e-6);
}

// The light loop's units: the lobe's integral over the sphere of directions
// over pi is its albedo. Over every colour, index, anisotropy to the limits
// and views to grazing, on the GI path (a plain lobe of the colour) and the
// camera path (the light all comes through the forward trace).
TEST(SubsurfaceClosure, EvalIsAFurnaceOfItsColourAndNeverNegative) {
  const float colours[] = {0.0f, 0.3f, 1.0f};
  const float iors[] = {0.5f, 1.0f, 1.33f, 3.0f};
  const float gs[] = {-0.99f, 0.0f, 0.99f};
  const float viewCos[] = {1.0f, 0.5f, 0.01f};
  constexpr int kTheta = 96, kPhi = 48;
  for (const std::uint32_t flags : {0u, KUtils::rayflags::kCamera})
    for (float c : colours)
      for (float ior : iors)
        for (float g : gs)
          for (float vc : viewCos) {
            SSSPoint p(flags);
            p.rc.rayDir = Vector(std::sqrt(1.0f - vc * vc), 0.0f, -vc);
            GLSLFastSSS2BSDF* b = p.make(ior, g, Color(0.05f, 0.5f, 5.0f), Color(c, c * 0.5f, 1.0f - c));
            double sum[3] = {0, 0, 0};
            for (int i = 0; i < kTheta; i++) {
              const double z = -1.0 + (i + 0.5) * 2.0 / kTheta;  // the whole sphere, below the horizon too
              const double s = std::sqrt(1.0 - z * z);
              for (int j = 0; j < kPhi; j++) {
                const double phi = (j + 0.5) * 2.0 * M_PI / kPhi;
                const Vector L(float(s * std::cos(phi)), float(s * std::sin(phi)), float(z));
                Color light(1.0f), second(1.0f);
                const Color v = b->eval(p.rc, L, light, second, 1.0f, KUtils::kEvalDiffuse);
                for (int k = 0; k < 3; k++) {
                  ASSERT_TRUE(v[k] >= 0.0f && std::isfinite(v[k]))
                      << "flags " << flags << " c " << c << " ior " << ior << " g " << g << " L.z " << z;
                  sum[k] += v[k];
                }
                ASSERT_EQ(light, Color(0.0f)) << "the light is taken up";
              }
            }
            const double dOmega = (2.0 / kTheta) * (2.0 * M_PI / kPhi);
            const Color want = flags ? Color(0.0f) : Color(c, c * 0.5f, 1.0f - c);
            for (int k = 0; k < 3; k++)
              EXPECT_NEAR(sum[k] * dOmega / M_PI, want[k], 2e-3)
                  << "flags " << flags << " c " << c << " ior " << ior << " g " << g << " view " << vc << " ch " << k;
          }
}

}  // namespace
