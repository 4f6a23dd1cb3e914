// The substitute BRDFs: a white Lambertian surface with the power heuristic
// against cosine sampling, and a volume point without a cosine.
#include <gtest/gtest.h>

#include <cmath>

#include "kalo/lights.h"
#include "lightbrdfs/lightbrdfs.h"
#include "materials_testing.h"

namespace KUtils {

namespace {

// Light manager with a switchable MIS answer and a fixed indirect light. getIndirect multiplies by
// the filter, so a white filter returns the light unchanged.
struct MisManager : KaloGlobalLightManager {
  int mis = 1;
  Color indirect{0.25f, 0.5f, 0.75f};
  int useMIS(const KaloContext&) override { return mis; }
  Color getIndirect(KaloContext&, const Color& filter, int) override { return indirect * filter; }
};

}  // namespace

TEST(WhiteBRDF, LambertCosineWithoutTheLightManager) {
  KaloMaterialsTesting::TestContext ctx;
  ctx.normal = Vector(0, 0, 1);
  WhiteBRDF b;
  // want is the cosine to the normal, 0 below the surface or when the flags leave out the diffuse
  // part.
  struct Case {
    Vector dir;
    int flags;
    float want;
  } const cases[] = {
      {{0, 0, 1}, kEvalDiffuse, 1.0f}, {{0.6f, 0, 0.8f}, kEvalDiffuse, 0.8f}, {{0.6f, 0, -0.8f}, kEvalDiffuse, 0.0f},
      {{1, 0, 0}, kEvalDiffuse, 0.0f}, {{0, 0, 1}, kEvalSpecular, 0.0f},      {{0, 0, 1}, 0, 0.0f},
      {{0, 0.8f, 0.6f}, 3, 0.6f},
  };
  for (const Case& c : cases) {
    Color L(2.0f, 4.0f, 6.0f), L2(1.0f);
    // The light density of 5 must have no effect here: without a light manager no heuristic weighs
    // the result.
    const Color r = b.eval(ctx, c.dir, L, L2, 5.0f, c.flags);
    EXPECT_FLOAT_EQ(r.r, 2.0f * c.want);
    EXPECT_FLOAT_EQ(r.b, 6.0f * c.want);
    // The surface is opaque, so eval must leave nothing of either light colour for what lies
    // behind.
    EXPECT_EQ(L, Color(0.0f));
    EXPECT_EQ(L2, Color(0.0f));
  }
}

TEST(WhiteBRDF, PowerHeuristicAgainstCosineSamplingWhenAsked) {
  KaloMaterialsTesting::TestContext ctx;
  ctx.normal = Vector(0, 0, 1);
  MisManager lm;
  ctx.lightManager = &lm;
  WhiteBRDF b;
  for (float cosT : {1.0f, 0.5f, 0.05f})
    for (float q : {0.0f, 0.1f, 2.0f, 1e6f, 1e18f}) {
      const Vector d(std::sqrt(1 - cosT * cosT), 0, cosT);
      Color L(1.0f), L2(1.0f);
      const float k = b.eval(ctx, d, L, L2, q, kEvalDiffuse).g;
      const double p = 2.0 * cosT;
      // Expected value is the cosine times q² / (p² + q²), with p the cosine sampler's density.
      // For cosine 0.5 and q 2, p is 1 and the result 0.5 * 4 / 5 = 0.4.
      const double want = cosT * double(q) * q / (p * p + double(q) * q);
      EXPECT_NEAR(k, want, 1e-6 * cosT) << cosT << " " << q;
    }
  lm.mis = 0;
  Color L(1.0f), L2(1.0f);
  // With MIS off, a zero light density no longer cancels the light; the full cosine comes back.
  EXPECT_FLOAT_EQ(b.eval(ctx, Vector(0, 0, 1), L, L2, 0.0f, kEvalDiffuse).g, 1.0f);
}

TEST(WhiteBRDF, TakesTheLightMultiplierAndTracesTheIndirectLight) {
  KaloMaterialsTesting::TestContext ctx;
  MisManager lm;
  ctx.lightManager = &lm;
  WhiteBRDF b;
  Color m(0.3f, 0.2f, 0.1f);
  // White reflects the whole multiplier and, being opaque, leaves 0 in it, which is why m is
  // refilled before the next call.
  EXPECT_EQ(b.getLightMult(m), Color(0.3f, 0.2f, 0.1f));
  EXPECT_EQ(m, Color(0.0f));
  m = Color(0.5f);
  EXPECT_EQ(b.getDiffuseColor(m), Color(0.5f));
  EXPECT_EQ(m, Color(0.0f));
  EXPECT_EQ(b.getBRDF(0), static_cast<BRDFSampler*>(&b));
  EXPECT_EQ(b.getBRDF(1), nullptr);
  EXPECT_EQ(b.getUseIrradianceMap(), 1);
  // Wrong values are put in first, so the checks prove that traceForward overwrites them.
  ctx.result.color = Color(9.0f);
  ctx.result.alpha = Color(0.0f);
  b.traceForward(ctx, 1);
  EXPECT_EQ(ctx.result.color, lm.indirect);
  EXPECT_EQ(ctx.result.alpha, Color(1.0f));
  EXPECT_EQ(ctx.result.transparency, Color(0.0f));
  // Without diffuse the colour must be cleared, not left over from the call before.
  b.traceForward(ctx, 0);
  EXPECT_EQ(ctx.result.color, Color(0.0f));
}

TEST(VolumeBRDF, TheLightWithoutACosine) {
  KaloMaterialsTesting::TestContext ctx;
  ctx.normal = Vector(0, 0, 1);
  VolumeBRDF b;
  // Along, against and across the normal: all three must return the full light.
  for (const Vector& d : {Vector(0, 0, 1), Vector(0, 0, -1), Vector(1, 0, 0)}) {
    Color L(2.0f), L2(1.0f);
    EXPECT_EQ(b.eval(ctx, d, L, L2, 1.0f, kEvalDiffuse), Color(2.0f));
    EXPECT_EQ(L, Color(0.0f));
    EXPECT_EQ(L2, Color(0.0f));
    // The call above emptied L; without the refill, the black result expected below would prove
    // nothing about the specular flag.
    L = Color(2.0f);
    EXPECT_EQ(b.eval(ctx, d, L, L2, 1.0f, kEvalSpecular), Color(0.0f));
  }
  EXPECT_EQ(b.getNumSamples(ctx, 1), 0);
  EXPECT_EQ(b.getTransparency(ctx), Color(0.0f));
  ctx.result.color = Color(3.0f);
  b.traceForward(ctx, 1);
  EXPECT_EQ(ctx.result.color, Color(0.0f));
  EXPECT_EQ(ctx.result.alpha, Color(1.0f));
}

}  // namespace KUtils
