// The light closure: its emission as the trace result and as
// self-illumination by side, its transparency (not clamped), and direct
// light passing through it.
#include <gtest/gtest.h>

#include "closures_testing.h"
#include "glslclosures/lightbsdf.h"
#include "kalo/channelsink.h"
#include "kalo/flags.h"

namespace {

using KaloMaterialsTesting::TestContext;
using KUtils::Color;
using KUtils::LightBSDF;

// One row of the table: the side hit and whether the normal is flipped, the closure's two flags,
// and the expected answers. Only the exclusive or of backSide and flipped matters: the row with
// both set expects the same as a plain front, and the row with flipped alone the same as a plain
// back.
struct SideCase {
  const char* name;
  int backSide, flipped;
  int doubleSided, backEmission;
  bool traced, selfIllum;  // whether each gives the emission
  bool front, back;        // the sides getBRDF answers for
};

// The expected columns follow three rules. The trace gives the emission on the front, or on the
// back when backEmission is set. Self-illumination gives it on the front, or on the back when
// doubleSided is set. getBRDF(1) answers only for the back of a double-sided closure, and
// getBRDF(0) in the other cases, so exactly one of the two is non-null in each row. Keep new rows
// consistent with all three.
TEST(LightClosure, EmissionBySideAndFlags) {
  const SideCase rows[] = {
      {"front, one-sided", 0, 0, 0, 0, true, true, true, false},
      {"back, one-sided", 1, 0, 0, 0, false, false, true, false},
      {"back, one-sided, back emission", 1, 0, 0, 1, true, false, true, false},
      {"back, double-sided without back emission", 1, 0, 1, 0, false, true, false, true},
      {"back, double-sided with back emission", 1, 0, 1, 1, true, true, false, true},
      {"front, double-sided", 0, 0, 1, 0, true, true, true, false},
      {"back seen through a flipped normal is the front", 1, 1, 0, 0, true, true, true, false},
      {"front seen through a flipped normal is the back", 0, 1, 1, 0, false, true, false, true},
  };
  const Color e(2.0f, 1.0f, 0.5f);
  for (const SideCase& r : rows) {
    TestContext rc;
    rc.backSide = r.backSide;
    rc.normalFlipped = r.flipped;
    LightBSDF l;
    l.emission = e;
    l.transparency = Color(0.25f, 0.5f, 0.0f);
    l.doubleSided = r.doubleSided;
    l.backEmission = r.backEmission;
    l.setupFromContext(rc);
    KaloMaterialsTesting::RecordingFragment frag({{KUtils::channel::kSelfIllum, 3}});
    KUtils::RenderChannelSink sink(&frag);
    rc.channels = &sink;
    rc.result.setOpaqueBlack();
    l.traceForward(rc, 0);
    EXPECT_EQ(rc.result.color, r.traced ? e : Color(0.0f)) << r.name;
    EXPECT_EQ(rc.result.transparency, Color(0.25f, 0.5f, 0.0f)) << r.name;
    // Alpha is one minus the transparency per channel, 1 - 0.25 = 0.75 in red, and it does not
    // depend on whether the emission shows.
    EXPECT_EQ(rc.result.alpha, Color(0.75f, 0.5f, 1.0f)) << r.name;
    EXPECT_EQ(rc.result.alphaTransparency, Color(0.25f, 0.5f, 0.0f)) << r.name;
    // The channel is written even where the emission is off, with 0 in it. This is an ASSERT
    // because the next line indexes the stored values.
    ASSERT_TRUE(frag.written(KUtils::channel::kSelfIllum)) << r.name;
    EXPECT_FLOAT_EQ(frag.values(KUtils::channel::kSelfIllum)[0], r.traced ? 2.0f : 0.0f) << r.name;
    EXPECT_EQ(l.getSelfIllumination(rc), r.selfIllum ? e : Color(0.0f)) << r.name;
    EXPECT_EQ(l.getBRDF(0) != nullptr, r.front) << r.name;
    EXPECT_EQ(l.getBRDF(1) != nullptr, r.back) << r.name;
  }
}

// Nothing is reflected and nothing traced; light passes by the
// transparency, which is not clamped; rays with bit 24 see it opaque.
TEST(LightClosure, LightPassesByTheUnclampedTransparency) {
  TestContext rc;
  LightBSDF l;
  l.emission = Color(1.0f);
  l.transparency = Color(1.5f, 0.5f, 0.0f);
  l.doubleSided = 0;
  l.backEmission = 0;
  l.setupFromContext(rc);
  ClosuresTesting::expectOnlyPassesLight(l, rc, Color(1.5f, 0.5f, 0.0f));
  EXPECT_EQ(l.getNumSamples(rc, 1), 0);
  int id = 0;
  EXPECT_EQ(l.getNewContext(rc, id, 1), nullptr);

  EXPECT_EQ(l.getTransparency(rc), Color(1.5f, 0.5f, 0.0f));
  rc.result.setOpaqueBlack();
  l.traceForward(rc, 1);
  EXPECT_EQ(rc.result.transparency, Color(1.5f, 0.5f, 0.0f)) << "above 1 stays above 1";
  // Red would be 1 - 1.5 = -0.5, so alpha is clamped at 0 although the transparency it comes from
  // is not.
  EXPECT_EQ(rc.result.alpha, Color(0.0f, 0.5f, 1.0f)) << "the alpha stops at 0";

  rc.rayFlags = KUtils::rayflags::kShadowOpacityOverride;
  EXPECT_EQ(l.getTransparency(rc), Color(0.0f));
  rc.result.setOpaqueBlack();
  l.traceForward(rc, 1);
  EXPECT_EQ(rc.result.transparency, Color(1.5f, 0.5f, 0.0f)) << "the trace keeps the closure's";
}

}  // namespace
