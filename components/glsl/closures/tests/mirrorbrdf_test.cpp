// The mirror closure: one reflected ray below the maximum depth, black with
// the closure's transparency and alpha at it, nothing from direct light.
#include <gtest/gtest.h>

#include "closures_testing.h"
#include "glslclosures/mirrorbrdf.h"

namespace {

using ClosuresTesting::SpawningContext;
using KUtils::Color;
using KUtils::Vector;

// The direction already has length 1, so mirroring it about +z gives exactly (0.6, 0, 0.8). The
// colours differ in each channel, which exposes a swapped channel. The fields and the context are
// filled before the setup call, and maxDepth goes straight to it; -1 is passed by the test that
// sets no depth.
void fillMirror(KUtils::MirrorBRDF& m, SpawningContext& rc, int maxDepth) {
  rc.normal = rc.gnormal = Vector(0, 0, 1);
  rc.rayDir = KUtils::normalize(Vector(0.6f, 0.0f, -0.8f));
  m.reflectColor = Color(0.8f, 0.6f, 0.4f);
  m.transparency = Color(0.25f, 0.5f, 0.0f);
  m.setupFromContext(rc, maxDepth);
}

TEST(MirrorClosure, BelowTheMaximumDepthTracesOneMirrorRay) {
  SpawningContext rc;
  rc.rayDepth = 1;
  KUtils::MirrorBRDF m;
  fillMirror(m, rc, 3);
  EXPECT_EQ(m.reflectionOff, 0);
  int sampler = 0;
  KUtils::KaloContext* nc = m.getNewContext(rc, sampler, 1);
  ASSERT_EQ(nc, &rc.child);
  EXPECT_FLOAT_EQ(rc.child.rayWeight.g, 0.6f);
  // With 2 as the last argument nothing is spawned, and setupContext below likewise returns weight
  // 0.
  EXPECT_EQ(m.getNewContext(rc, sampler, 2), nullptr);
  ASSERT_EQ(m.setupContext(rc, *nc, 0.3f, 1), 1.0f);
  EXPECT_NEAR(nc->rayDir.x, 0.6f, 1e-6f);
  EXPECT_NEAR(nc->rayDir.z, 0.8f, 1e-6f);
  EXPECT_EQ(m.setupContext(rc, *nc, 0.3f, 2), 0.0f);
}

TEST(MirrorClosure, AtOrBeyondTheMaximumDepthReturnsBlack) {
  for (int depth : {3, 4}) {
    SpawningContext rc;
    rc.rayDepth = depth;
    KUtils::MirrorBRDF m;
    fillMirror(m, rc, 3);
    EXPECT_EQ(m.reflectionOff, 1);
    int sampler = 0;
    EXPECT_EQ(m.getNewContext(rc, sampler, 1), nullptr);
    // Starts from a colour that is not black, so the zero below proves that the trace overwrote
    // it.
    rc.result.color = Color(9.0f);
    m.traceForward(rc, 1);
    EXPECT_EQ(rc.spawns, 0);
    EXPECT_EQ(rc.result.color.r + rc.result.color.g + rc.result.color.b, 0.0f) << depth;
    EXPECT_FLOAT_EQ(rc.result.transparency.g, 0.5f);
    EXPECT_FLOAT_EQ(rc.result.alpha.r, 0.75f);
    EXPECT_FLOAT_EQ(rc.result.alpha.b, 1.0f);
  }
}

TEST(MirrorClosure, DirectLightOnlyPassesFiltered) {
  SpawningContext rc;
  KUtils::MirrorBRDF m;
  fillMirror(m, rc, -1);
  // eval takes both lights by reference and leaves in them what passes: 1 * 0.25 in red for the
  // first, 2 * 0.5 = 1 in green for the second. getLightMult filters its argument too, hence the
  // fresh colour below.
  Color light(1.0f), second(2.0f);
  const Color r = m.eval(rc, Vector(0, 0, 1), light, second, 1.0f, 3);
  EXPECT_EQ(r.r + r.g + r.b, 0.0f);
  EXPECT_FLOAT_EQ(light.r, 0.25f);
  EXPECT_FLOAT_EQ(second.g, 1.0f);
  Color l2(1.0f);
  EXPECT_EQ(m.getLightMult(l2).r, 0.0f);
  EXPECT_FLOAT_EQ(l2.g, 0.5f);
}

}  // namespace
