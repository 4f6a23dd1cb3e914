// The bridge's companion BRDFs as the renderer core calls them: the pooled
// white BRDF of a grid hit and the cosine BRDF of a host light's query.
#include <gtest/gtest.h>

#include <cmath>

#include "bridgefixture.h"
#include "kalo/lights.h"
#include "volumebridge/diffusebrdf.h"

namespace {

using BridgeTest::Context;
using KColor = KUtils::Color;
using V = KUtils::Vector;

TEST(BridgePooledBrdf, ItsRecordSaysWhetherTheHitScattersAndWhatItEmits) {
  struct Case {
    const char* name;
    // Only green is set per case; red and blue stay at 9, so reading either of them would break
    // the expected values.
    float middle;  // of the record's third colour
    KColor transparency;
    // Half of the middle value, with its sign kept: 0.5 gives 0.25, so a first colour of (2, 4, 8)
    // emits (0.5, 1, 2), and -0.25 gives -0.125. Transparency, by contrast, stays at 1 for zero
    // and below.
    float selfScale;
  } cases[] = {
      {"scatters", 0.5f, KColor(0.5f, 0.5f, 0.5f), 0.25f},
      {"none", 0.0f, KColor(1, 1, 1), 0.0f},
      {"below_none", -0.25f, KColor(1, 1, 1), -0.125f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    MyWhiteBRDF2 b;
    Context c;
    c.recordColors[0] = KColor(2, 4, 8);
    c.recordColors[2] = KColor(9, k.middle, 9);
    const KColor t = b.getTransparency(c);
    const KColor s = b.getSelfIllumination(c);
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(t[i], k.transparency[i]) << i;
      EXPECT_FLOAT_EQ(s[i], c.recordColors[0][i] * k.selfScale) << i;
    }
  }
}

TEST(BridgePooledBrdf, AHitsBsdfTakesTheRecordsDiffuseColour) {
  BridgeTest::Bridge f(4, -1.0f);
  Context c;
  c.recordColors[1] = KColor(0.25f, 0.5f, 0.75f);
  // The cast is unchecked and relies on newBSDF handing out this type. A null pointer stays null
  // through it, so the assertion below still catches one.
  auto* b = static_cast<MyWhiteBRDF2*>(f.bridge.newBSDF(c));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->colour.r, 0.25f);
  EXPECT_EQ(b->colour.b, 0.75f);
  // The BRDF goes back to the bridge that handed it out, with the same context; b must not be read
  // after this.
  f.bridge.deleteBSDF(c, b);
}

struct Mis : KUtils::KaloGlobalLightManager {
  KColor irradiance{0.5f, 1, 2};
  int useMIS(const KUtils::KaloContext&) override { return 1; }
  KColor getIrradiance(KUtils::KaloContext&, int) override { return irradiance; }
};

TEST(HostLightDiffuseBrdf, TheLightOfADirectionByItsCosineAndItsSampleWeight) {
  const float c45 = std::sqrt(0.5f);
  struct Case {
    const char* name;
    V direction;
    int mis;
    // Counts only when mis is set. At 2 * cos 45 = 1.414 the weight is one half, so the factor is
    // 0.707 * 0.5 = 0.354; at 1e18 the weight is practically 1.
    float probability;
    int flags;
    float factor;
  } cases[] = {
      {"along_the_normal", V(0, 0, 1), 0, 1.0f, 1, 1.0f},
      {"at_45_degrees", V(c45, 0, c45), 0, 1.0f, 1, c45},
      {"far_side", V(0, 0, -1), 0, 1.0f, 1, 0.0f},
      {"grazing", V(1, 0, 0), 0, 1.0f, 1, 0.0f},
      {"mis_at_its_own_density", V(c45, 0, c45), 1, 2.0f * c45, 1, c45 * 0.5f},
      {"mis_delta_light", V(0, 0, 1), 1, 1e18f, 1, 1.0f},
      {"no_diffuse_asked", V(0, 0, 1), 0, 1.0f, 2, 0.0f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    KUtils::HostLightBRDF b;
    b.colour = KColor(0.5f, 1, 2);
    b.multipleImportance = k.mis;
    Context c;
    c.normal = V(0, 0, 1);
    // Set anew for each case because eval clears both through its references.
    KColor l(1, 2, 4), u(3, 3, 3);
    const KColor got = b.eval(c, k.direction, l, u, k.probability, k.flags);
    for (int i = 0; i < 3; i++) {
      // The light is rebuilt as 1 << i, giving 1, 2, 4, since l no longer holds it. Green at 45
      // degrees is 1 * 2 * 0.707 = 1.414.
      EXPECT_NEAR(got[i], b.colour[i] * float(1 << i) * k.factor, 1e-6f) << i;
      EXPECT_GE(got[i], 0.0f);
    }
    // Holds for the far side and for a request without diffuse too, where nothing is returned.
    // MyWhiteBRDF differs: it leaves the light of a direction below the normal to its caller.
    EXPECT_EQ(l.g, 0.0f) << "the light is taken";
    EXPECT_EQ(u.g, 0.0f);
  }
}

TEST(HostLightDiffuseBrdf, OpaqueWithTheIrradianceWhenTracedAndAMirrorChildOnlyWithAReflection) {
  KUtils::HostLightBRDF b;
  b.colour = KColor(0.5f, 0.5f, 0.5f);
  Mis lm;
  Context c;
  c.lightManager = &lm;
  c.rayDir = V(0, 0.6f, -0.8f);
  // Mode 0 leaves the colour black; mode 1 multiplies colour by irradiance, in blue 0.5 * 2 = 1.
  // Both are opaque.
  for (int mode : {0, 1}) {
    b.traceForward(c, mode);
    EXPECT_FLOAT_EQ(c.result.color.b, mode ? 1.0f : 0.0f) << mode;
    EXPECT_EQ(c.result.transparency.g, 0.0f);
    EXPECT_EQ(c.result.alpha.g, 1.0f);
    EXPECT_EQ(c.result.alphaTransparency.g, 0.0f);
  }
  EXPECT_EQ(b.getTransparency(c).g, 0.0f);
  EXPECT_EQ(b.getNumSamples(c, 1), 0);
  EXPECT_EQ(b.getBRDF(0), &b);
  EXPECT_EQ(b.getBRDF(1), nullptr);
  int id = 0;
  EXPECT_EQ(b.getNewContext(c, id, 1), nullptr) << "no reflection";
  // Records what the BRDF asks for and returns its own member as the child, so the caller must not
  // free it and s has to outlive its use.
  struct Spawning : Context {
    int spawned = 0, kind = -1;
    std::uint32_t flags = 0;
    KUtils::Vector about;
    Context child;
    KUtils::KaloContext* newSpawnContext(int k, const KColor&, std::uint32_t f, const KUtils::Vector& n) override {
      spawned++;
      kind = k;
      flags = f;
      about = n;
      return &child;
    }
  } s;
  s.rayDir = c.rayDir;
  // One channel above zero is enough for a child.
  b.reflectionColour = KColor(0.3f, 0, 0);
  EXPECT_EQ(b.getNewContext(s, id, 2), nullptr) << "mode 2";
  EXPECT_EQ(b.getNewContext(s, id, 1), &s.child);
  EXPECT_EQ(s.kind, 1);
  EXPECT_EQ(s.flags, 0x8002u);
  // The ray's y of 0.6, negated.
  EXPECT_EQ(s.about.y, -0.6f);
}

TEST(HostLightDiffuseBrdf, TheChildMirrorsTheRayAboutTheNormalThatKeepsItOutside) {
  struct Case {
    const char* name;
    // For the bumped case the ray (0, 0.6, -0.8) is perpendicular to the normal (0, 0.8, 0.6):
    // 0.48 - 0.48 = 0. Mirroring would leave it unchanged, still heading down at z = -0.8, so the
    // geometric normal is used instead and gives z = 0.8.
    V normal, gnormal, want;
  } cases[] = {
      {"flat", V(0, 0, 1), V(0, 0, 1), V(0, 0.6f, 0.8f)},
      // A bump tilted so far that its mirror would go into the surface.
      {"bumped_through", V(0, 0.8f, 0.6f), V(0, 0, 1), V(0, 0.6f, 0.8f)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    KUtils::HostLightBRDF b;
    Context c, n;
    c.rayDir = V(0, 0.6f, -0.8f);
    c.normal = k.normal;
    c.gnormal = k.gnormal;
    c.hitPoint[0] = 1;
    c.hitPoint[2] = 3;
    // Both ray directions lie in the plane x = 0, so this differential is across the mirror axis
    // and has to come back unchanged.
    c.rayDiffs.dDdx = V(1, 0, 0);
    c.rayDiffs.dDdy = V(0, 1, 0);
    EXPECT_EQ(b.setupContext(c, n, 0.5f, 1), 1.0f);
    for (int a = 0; a < 3; a++) EXPECT_NEAR(n.rayDir[a], k.want[a], 1e-6f) << a;
    EXPECT_EQ(n.rayOrigin[0], 1.0);
    EXPECT_EQ(n.rayOrigin[2], 3.0);
    // The child starts at the hit point itself with a full range, not with an offset along its
    // direction.
    EXPECT_EQ(n.tmin, 0.0);
    EXPECT_EQ(n.tmax, 1e18);
    // The mirror about the axis between the two directions keeps a
    // differential across it and turns one along it.
    EXPECT_NEAR(n.rayDiffs.dDdx.x, 1.0f, 1e-6f);
    EXPECT_GT(n.rayDir.z * c.rayDir.z, -1.0f);
  }
}

}  // namespace
