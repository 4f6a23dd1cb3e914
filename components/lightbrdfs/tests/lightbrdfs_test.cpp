// The substitute BRDFs: a white Lambertian surface with the power heuristic
// against cosine sampling, a volume point without a cosine, and the BRDF
// that splits a light's samples into diffuse and specular parts.
#include <gtest/gtest.h>

#include <cmath>

#include "kalo/lights.h"
#include "lightbrdfs/lightbrdfs.h"
#include "lightbrdfs/splitbrdf.h"
#include "materials_testing.h"

namespace KUtils {

namespace {

// A light manager whose useMIS answer can be switched. Its indirect colour differs per channel and
// is multiplied by the filter, so a filter other than white would show in the result.
struct MisManager : KaloGlobalLightManager {
  int mis = 1;
  Color indirect{0.25f, 0.5f, 0.75f};
  int useMIS(const KaloContext&) override { return mis; }
  Color getIndirect(KaloContext&, const Color& filter, int) override { return indirect * filter; }
};

// A surface whose diffuse part is 0.25 of the light and specular part 0.5
// of the second light, so that each part and the light it was given show.
struct PartsBRDF : BRDFSampler {
  int calls = 0, lastFlags = -1;
  float multiplied = 1.0f;
  Color getDiffuseColor(Color& m) override { return m; }
  Color getLightMult(Color& m) override { return m; }
  // Diffuse reads only the first light and specular only the second, so swapping the two would
  // change the sums. Both lights are left as they came.
  Color eval(const KaloContext&, const Vector&, Color& lit, Color& second, float, int flags) override {
    calls++;
    lastFlags = flags;
    Color r(0.0f);
    if (flags & kEvalDiffuse) r += lit * 0.25f;
    if (flags & kEvalSpecular) r += second * 0.5f;
    return r;
  }
  void multiplyLight(float f) override { multiplied *= f; }
  // An arbitrary non-zero count, to show that the wrapper passes the call on.
  int getNumSamples(const KaloContext&, int) override { return 7; }
  Color getTransparency(const KaloContext&) override { return Color(0.0f); }
  KaloContext* getNewContext(const KaloContext&, int&, int) override { return nullptr; }
  float setupContext(const KaloContext&, KaloContext&, float, int) override { return 0.0f; }
};

}  // namespace

TEST(SplitBRDF, EachPartTakesItsContributionAndTheLightOnTheSurfaceIsKeptBeside) {
  KaloMaterialsTesting::TestContext ctx;
  ctx.normal = Vector(1, 0, 0);
  // All unit length. Slanted has cosine 0.8 against up but 0.6 against the context's normal, so
  // the lighting sum tells which normal was used; below is negative against both and must clamp to
  // zero.
  const Vector up(0, 0, 1), slanted(0.6f, 0.0f, 0.8f), below(-0.6f, 0.0f, -0.8f);
  struct Case {
    int flags;
    Vector dir;
    bool fixedNormal;
    float cosine;  // of the light on the surface
  } const cases[] = {
      {kEvalDiffuse, slanted, true, 0.8f},
      {kEvalSpecular, slanted, false, 0.6f},
      {3, slanted, true, 0.8f},
      {3, slanted, false, 0.6f},
      {0, slanted, true, 0.8f},
      {3, below, true, 0.0f},
      {3, below, false, 0.0f},
  };
  // The inner BRDF and the wrapper are made anew for each case, since the call count and the sums
  // accumulate.
  for (const Case& c : cases) {
    PartsBRDF inner;
    SplitBRDF b(inner, 2.0f, 3.0f, c.fixedNormal ? &up : nullptr);
    Color lit(1.0f, 2.0f, 4.0f), second(8.0f, 16.0f, 32.0f);
    const Color r = b.eval(ctx, c.dir, lit, second, 1.0f, c.flags);
    // With flags 3 the red channel gives 1 * 0.25 * 2 = 0.5 diffuse and 8 * 0.5 * 3 = 12 specular,
    // so eval returns 12.5.
    const float diffuse = (c.flags & kEvalDiffuse) ? 0.25f * 2.0f : 0.0f;
    const float specular = (c.flags & kEvalSpecular) ? 0.5f * 3.0f : 0.0f;
    const Color wantDiffuse = Color(1.0f, 2.0f, 4.0f) * diffuse, wantSpecular = Color(8.0f, 16.0f, 32.0f) * specular;
    const int parts = ((c.flags & kEvalDiffuse) ? 1 : 0) + ((c.flags & kEvalSpecular) ? 1 : 0);
    EXPECT_EQ(inner.calls, parts) << c.flags;
    // With both parts requested the inner BRDF sees one flag per call, so lastFlags can equal the
    // caller's flags only when a single part is set.
    if (parts == 1) {
      EXPECT_EQ(inner.lastFlags, c.flags);
    }
    for (int i = 0; i < 3; i++) {
      EXPECT_FLOAT_EQ(b.sums.diffuse[i], wantDiffuse[i]) << c.flags << " " << i;
      EXPECT_FLOAT_EQ(b.sums.specular[i], wantSpecular[i]) << c.flags << " " << i;
      EXPECT_FLOAT_EQ(r[i], wantDiffuse[i] + wantSpecular[i]) << c.flags << " " << i;
      // The contributions 2 and 3 must not appear here, and the case with flags 0 still expects
      // the full 0.8.
      EXPECT_FLOAT_EQ(b.sums.lighting[i], Color(1.0f, 2.0f, 4.0f)[i] * c.cosine) << c.flags << " " << i;
    }
  }
}

TEST(SplitBRDF, SumsAddUpOverSamplesAndScaleWithTheLight) {
  KaloMaterialsTesting::TestContext ctx;
  ctx.normal = Vector(0, 0, 1);
  PartsBRDF inner;
  SplitBRDF b(inner, 1.0f, 1.0f, nullptr);
  // The lights are declared inside the loop so that both samples start from the same values.
  for (int i = 0; i < 2; i++) {
    Color lit(1.0f), second(2.0f);
    b.eval(ctx, Vector(0, 0, 1), lit, second, 1.0f, 3);
  }
  b.multiplyLight(0.5f);
  EXPECT_FLOAT_EQ(inner.multiplied, 0.5f);
  // Two samples, then halved: lighting 2 * 1 * 0.5 = 1, diffuse 2 * 0.25 * 0.5 = 0.25, specular 2
  // * (2 * 0.5) * 0.5 = 1.
  EXPECT_FLOAT_EQ(b.sums.lighting.g, 1.0f);
  EXPECT_FLOAT_EQ(b.sums.diffuse.g, 0.25f);
  EXPECT_FLOAT_EQ(b.sums.specular.g, 1.0f);
  // The rest is the surface's own.
  EXPECT_EQ(b.getNumSamples(ctx, 1), 7);
}

TEST(WhiteBRDF, LambertCosineWithoutTheLightManager) {
  KaloMaterialsTesting::TestContext ctx;
  ctx.normal = Vector(0, 0, 1);
  WhiteBRDF b;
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
    // The probability 5 must have no effect here, as the expected values are plain cosines.
    const Color r = b.eval(ctx, c.dir, L, L2, 5.0f, c.flags);
    EXPECT_FLOAT_EQ(r.r, 2.0f * c.want);
    EXPECT_FLOAT_EQ(r.b, 6.0f * c.want);
    // Holds for the cases without kEvalDiffuse too: the light is taken even when nothing is
    // returned for it.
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
  // Covers q = 0, where the weight drops to zero, up to 1e18, whose square of 1e36 still fits a
  // float.
  for (float cosT : {1.0f, 0.5f, 0.05f})
    for (float q : {0.0f, 0.1f, 2.0f, 1e6f, 1e18f}) {
      // The sine in x keeps the direction at unit length, so its dot product with the normal is
      // cosT.
      const Vector d(std::sqrt(1 - cosT * cosT), 0, cosT);
      Color L(1.0f), L2(1.0f);
      const float k = b.eval(ctx, d, L, L2, q, kEvalDiffuse).g;
      const double p = 2.0 * cosT;
      // Worked out in double as a reference. The tolerance scales with cosT because the weighted
      // result can't exceed the cosine.
      const double want = cosT * double(q) * q / (p * p + double(q) * q);
      EXPECT_NEAR(k, want, 1e-6 * cosT) << cosT << " " << q;
    }
  // With weighting off, a probability of 0 no longer cancels the light; the same call with
  // weighting on would return 0.
  lm.mis = 0;
  Color L(1.0f), L2(1.0f);
  EXPECT_FLOAT_EQ(b.eval(ctx, Vector(0, 0, 1), L, L2, 0.0f, kEvalDiffuse).g, 1.0f);
}

TEST(WhiteBRDF, TakesTheLightMultiplierAndTracesTheIndirectLight) {
  KaloMaterialsTesting::TestContext ctx;
  MisManager lm;
  ctx.lightManager = &lm;
  WhiteBRDF b;
  Color m(0.3f, 0.2f, 0.1f);
  EXPECT_EQ(b.getLightMult(m), Color(0.3f, 0.2f, 0.1f));
  EXPECT_EQ(m, Color(0.0f));
  // Refilled because getLightMult has just emptied it.
  m = Color(0.5f);
  EXPECT_EQ(b.getDiffuseColor(m), Color(0.5f));
  EXPECT_EQ(m, Color(0.0f));
  EXPECT_EQ(b.getBRDF(0), static_cast<BRDFSampler*>(&b));
  EXPECT_EQ(b.getBRDF(1), nullptr);
  EXPECT_EQ(b.getUseIrradianceMap(), 1);
  // Preset to values that differ from the expected ones, so that a field traceForward failed to
  // write would show.
  ctx.result.color = Color(9.0f);
  ctx.result.alpha = Color(0.0f);
  b.traceForward(ctx, 1);
  EXPECT_EQ(ctx.result.color, lm.indirect);
  EXPECT_EQ(ctx.result.alpha, Color(1.0f));
  EXPECT_EQ(ctx.result.transparency, Color(0.0f));
  // The manager is still set, so the black comes from doDiffuse being 0.
  b.traceForward(ctx, 0);
  EXPECT_EQ(ctx.result.color, Color(0.0f));
}

TEST(VolumeBRDF, TheLightWithoutACosine) {
  KaloMaterialsTesting::TestContext ctx;
  ctx.normal = Vector(0, 0, 1);
  VolumeBRDF b;
  // In front, behind and edge-on: a cosine would give 2, 0 and 0, while the volume returns the
  // full 2 each time.
  for (const Vector& d : {Vector(0, 0, 1), Vector(0, 0, -1), Vector(1, 0, 0)}) {
    Color L(2.0f), L2(1.0f);
    EXPECT_EQ(b.eval(ctx, d, L, L2, 1.0f, kEvalDiffuse), Color(2.0f));
    EXPECT_EQ(L, Color(0.0f));
    EXPECT_EQ(L2, Color(0.0f));
    // The first eval zeroed L; without refilling it, the specular check would pass trivially.
    L = Color(2.0f);
    EXPECT_EQ(b.eval(ctx, d, L, L2, 1.0f, kEvalSpecular), Color(0.0f));
  }
  EXPECT_EQ(b.getNumSamples(ctx, 1), 0);
  EXPECT_EQ(b.getTransparency(ctx), Color(0.0f));
  ctx.result.color = Color(3.0f);
  // The colour stays black even with doDiffuse set, since the volume ignores that argument.
  b.traceForward(ctx, 1);
  EXPECT_EQ(ctx.result.color, Color(0.0f));
  EXPECT_EQ(ctx.result.alpha, Color(1.0f));
}

}  // namespace KUtils
