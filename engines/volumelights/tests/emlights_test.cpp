/*
 * Checks the emitted lights from the outside: the selection table, exact illumination, photon
 * emission and the per-thread samplers. Each test fills a light set through one helper, which
 * builds packs and probabilities, then shades a point whose shadow children record their rays.
 * Expected values are worked out by hand where the set is small and compared statistically where
 * it is random. Building the packs may reorder the lights, so tests with several lights find them
 * by position, colour or sorted index.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "lightsfixture.h"

using lightstest::light;
using lightstest::PassBRDF;
using lightstest::Point;

namespace {

// Packs come before probabilities because building them sorts the lights, and the table is indexed
// like the sorted array. Settings such as cutoff and falloff can be changed afterwards, since the
// packs store just ranges, boxes, intensities and radii.
TorvinEmLights& withLights(TorvinEmLights& e, const std::vector<ALight>& ls) {
  e.lights.setCount(int(ls.size()));
  for (size_t i = 0; i < ls.size(); i++) e.lights[int(i)] = ls[i];
  e.buildLightPacks();
  e.buildLightProbs();
  e.prepareThreads(1);
  return e;
}

// Chi-square of counts against expected probabilities (cells of expected
// count below 5 merged into one).
double chiSquare(const std::vector<double>& counts, const std::vector<double>& probs, double n, int& dof) {
  double chi = 0, restC = 0, restE = 0;
  // Starts at -1 because the counts add up to n, which takes one degree of freedom away from the
  // number of cells.
  dof = -1;
  for (size_t i = 0; i < counts.size(); i++) {
    const double e = probs[i] * n;
    if (e < 5) {
      restC += counts[i];
      restE += e;
      continue;
    }
    chi += (counts[i] - e) * (counts[i] - e) / e;
    dof++;
  }
  // The merged cell counts as one more cell, and is left out when nothing was merged, which also
  // avoids a division by zero.
  if (restE > 0) {
    chi += (restC - restE) * (restC - restE) / restE;
    dof++;
  }
  return chi;
}

}  // namespace

// The weights are 1, 2 and 1 at equal radii, hence shares of 1/4, 1/2 and 1/4. The symmetry makes
// the table the same whether or not the sort reverses the lights.
TEST(EmittedLightProbs, SelectionFollowsRadiusSquaredTimesColour) {
  TorvinEmLights e;
  withLights(e, {light(0, 0, 1, 1), light(1, 0, 1, 2), light(2, 0, 1, 1)});
  ASSERT_EQ(e.probs.count, 3);
  EXPECT_FLOAT_EQ(e.probs[0].prob, 0.25f);
  EXPECT_FLOAT_EQ(e.probs[1].prob, 0.5f);
  EXPECT_FLOAT_EQ(e.probs[2].prob, 0.25f);
  EXPECT_FLOAT_EQ(e.probs[0].cdf, 0.25f);
  EXPECT_FLOAT_EQ(e.probs[1].cdf, 0.75f);
  // Compared exactly, not within a tolerance: if the last cdf fell short of 1, a draw of u = 1
  // could find no entry.
  EXPECT_EQ(e.probs[2].cdf, 1.0f);
  // The packs reorder the lights: find them again by colour.
  struct Case {
    float u;
    // The colour expected for u. A draw equal to a cdf value belongs to that entry, so 0.75 still
    // gives the light of colour 2 and the next step up gives the last one.
    float colour;
  } cases[] = {{0.0f, 1}, {0.75f, 2}, {0.7500001f, 1}, {1.0f, 1}};
  float p = 0;
  for (const Case& c : cases) {
    const ALight* l = e.chooseLight(c.u, p);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->color.r, c.colour) << c.u;
  }
  EXPECT_EQ(e.chooseLight(0.75f, p), &e.lights[1]);
  EXPECT_EQ(e.chooseLight(0.7500001f, p), &e.lights[2]);
  EXPECT_FLOAT_EQ(p, 0.25f);
  // Radius counts squared.
  TorvinEmLights r;
  withLights(r, {light(0, 0, 1, 1, 1.0f), light(0, 0, 1, 1, 3.0f)});
  EXPECT_FLOAT_EQ(r.probs[0].prob + r.probs[1].prob, 1.0f);
  // Both lights share a position, so their order is not assumed. Radii 1 and 3 weigh 1 and 9,
  // which makes the larger share 9/10.
  EXPECT_FLOAT_EQ(std::max(r.probs[0].prob, r.probs[1].prob), 0.9f);
}

TEST(EmittedLightProbs, AllWeightsZeroGiveTheLastLightAtProbabilityZero) {
  TorvinEmLights e;
  withLights(e, {light(0, 0, 1, 0), light(1, 0, 1, 0), light(2, 0, 1, 0)});
  EXPECT_EQ(e.probs[0].cdf, 0.0f);
  EXPECT_EQ(e.probs[2].cdf, 1.0f);
  float p = 1;
  // The final cdf is 1 even though no light has weight, so u = 0.5 passes the zero entries and
  // lands on the last light. Its probability of 0 tells callers not to divide by it.
  EXPECT_EQ(e.chooseLight(0.5f, p), &e.lights[2]);
  EXPECT_EQ(p, 0.0f);
  // The first cdf is 0, which already reaches u = 0, so this draw stops at the first light.
  EXPECT_EQ(e.chooseLight(0.0f, p), &e.lights[0]);
  TorvinEmLights none;
  none.buildLightProbs();
  EXPECT_EQ(none.chooseLight(0.5f, p), nullptr);
}

// Draws 200000 lights from a fixed seed and compares the counts with the table, also checking that
// each returned probability is the one stored for that light.
TEST(EmittedLightProbs, ChooseLightIsDistributedAsTheTable) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> U(0.0f, 1.0f);
  TorvinEmLights e;
  std::vector<ALight> ls;
  for (int i = 0; i < 40; i++) ls.push_back(light(U(rng), U(rng), 1 + U(rng), U(rng) * 3, 0.2f + U(rng)));
  withLights(e, ls);
  std::vector<double> counts(40, 0), probs(40);
  for (int i = 0; i < 40; i++) probs[size_t(i)] = e.probs[i].prob;
  const int n = 200000;
  for (int i = 0; i < n; i++) {
    float p;
    const ALight* l = e.chooseLight(U(rng), p);
    // The returned pointer leads into the light array, so subtracting its start gives the index
    // shared with the table.
    counts[size_t(l - e.lights.data)]++;
    EXPECT_EQ(p, e.probs[int(l - e.lights.data)].prob);
  }
  int dof = 0;
  const double chi = chiSquare(counts, probs, n, dof);
  // p = 0.001 for about 40 degrees of freedom.
  EXPECT_LT(chi, 73.4) << dof;
}

TEST(EmittedLights, Interface) {
  TorvinEmLights e;
  EXPECT_EQ(e.getInterfaceID(), 0x77780005u);
  EXPECT_STREQ(e.getInterfaceName(), "EXT_LIGHT");
  e.photonSubdivs = 4;
  // The subdivision count is squared: 4 gives 16 photons.
  EXPECT_EQ(e.getNumPhotons(), 16);
  float lo = 0, hi = 0;
  e.queryRange(lo, hi);
  EXPECT_EQ(lo, 1e18f);
  EXPECT_EQ(hi, 1e18f);
  EXPECT_EQ(e.queryFlag(0), 1);
  EXPECT_EQ(e.queryFloat(0), 0.5f);
  // The repeated 3 and the unsorted order show that channels are neither merged nor sorted.
  const int ids[] = {7, 3, 12, 3};
  for (int id : ids) e.addRenderChannel(id);
  ASSERT_EQ(e.getRenderChannelsCount(), 4);
  for (int i = 0; i < 4; i++) EXPECT_EQ(e.getRenderChannel(i), ids[i]);
}

// Mode 0 over one light at distance d along +z (radius r, colour c):
// falloff (r/d)^2, 1 inside the radius.
TEST(EmittedLightsExact, FalloffModesAndCulling) {
  struct Case {
    int falloff;
    // The light's height over the point at the origin. With radius 1, z = 4 gives 1/4 in mode 1
    // and 1/16 in mode 2, while z = 0.5 lies inside the radius and gives 1.
    double z;
    float expected;
  } cases[] = {
      {2, 4.0, 1.0f / 16}, {2, 0.5, 1.0f},   {1, 4.0, 0.25f},
      {0, 4.0, 1.0f},      {0, 400.0, 1.0f}, {0, -4.0, 0.0f},  // below the culling normal
  };
  for (const Case& c : cases) {
    TorvinEmLights e;
    withLights(e, {light(0, 0, float(c.z), 1.0f, 1.0f)});
    e.samplingMode = 0;
    e.falloff = c.falloff;
    e.cutoff = 1e-6f;
    Point pt;
    PassBRDF brdf;
    const KUtils::Color r = e.illuminate(pt.ctx, brdf, nullptr, 0);
    EXPECT_FLOAT_EQ(r.r, c.expected) << c.falloff << " " << c.z;
    if (c.expected > 0) {
      EXPECT_EQ(brdf.lastProbability, 1e18f);
      EXPECT_EQ(brdf.lastFlags, 3);
      ASSERT_EQ(pt.ctx.children.size(), 1u);
      // One shadow ray from the point to the light's centre.
      const lightstest::Ctx& s = *pt.ctx.children[0];
      EXPECT_EQ(s.traced, 1);
      EXPECT_NEAR(s.tmax, std::fabs(c.z), 1e-6);
      EXPECT_FLOAT_EQ(s.rayDir.z, c.z > 0 ? 1.0f : -1.0f);
    }
    // Holds for the culled light too: the shadow context is given back even when nothing was lit.
    EXPECT_EQ(pt.ctx.released, 1);
  }
}

TEST(EmittedLightsExact, ShadowsCutoffMultipliersAndBlackCases) {
  TorvinEmLights e;
  // The second light sits on the shading point, where no direction can be formed. Its colour of 5
  // would show up clearly in the sums below if it were counted.
  withLights(e, {light(0, 0, 2, 1.0f, 1.0f), light(0, 0, 0, 5.0f, 1.0f)});
  e.samplingMode = 0;
  e.cutoff = 1e-6f;
  e.mult = 3.0f;
  Point pt;
  pt.ctx.transmission = [](const lightstest::Ctx&) { return KUtils::Color(0.5f, -1.0f, 2.0f); };
  PassBRDF brdf;
  // The light at the point gives nothing; the other 3 * 1/4, times the
  // visibility clamped at 0 (but not at 1: the tracer's own answer).
  KUtils::Color r = e.illuminate(pt.ctx, brdf, nullptr, 0);
  EXPECT_FLOAT_EQ(r.r, 0.375f);
  EXPECT_FLOAT_EQ(r.g, 0.0f);
  EXPECT_FLOAT_EQ(r.b, 1.5f);
  EXPECT_EQ(brdf.evals, 1);
  EXPECT_FLOAT_EQ(brdf.lastUnshadowed.r, 0.75f);
  // The ray weight is colour times multiplier, 1 * 3, without the falloff of 1/4 that the light
  // itself receives.
  EXPECT_FLOAT_EQ(pt.ctx.children[0]->rayWeight.r, 3.0f);

  // Shadows off: the unshadowed colour is passed as the shadowed one, and
  // nothing is traced.
  Point off;
  off.settings.globalShadows = 0;
  off.ctx.transmission = pt.ctx.transmission;
  r = e.illuminate(off.ctx, brdf, nullptr, 0);
  EXPECT_FLOAT_EQ(r.g, 0.75f);
  EXPECT_EQ(off.ctx.children[0]->traced, 0);

  // The cut-off weighs the mean colour by the light scale.
  e.cutoff = 0.76f;
  EXPECT_FLOAT_EQ(e.illuminate(off.ctx, brdf, nullptr, 0).r, 0.0f);
  off.settings.lightScale = 1.02f;
  EXPECT_FLOAT_EQ(e.illuminate(off.ctx, brdf, nullptr, 0).r, 0.75f);

  // An irradiance sample gets black.
  KUtils::IrradSample* irr = reinterpret_cast<KUtils::IrradSample*>(&brdf);
  EXPECT_FLOAT_EQ(e.illuminate(off.ctx, brdf, irr, 0).r, 0.0f);
}

namespace {
// Declines every point, to show that illumination, sampler creation and photon emission each ask
// appliesAt.
struct Refusing : TorvinEmLights {
  bool appliesAt(const KUtils::KaloContext&) override { return false; }
};
}  // namespace

TEST(EmittedLights, WhereTheyDoNotApplyNothingComesOut) {
  Refusing e;
  withLights(e, {light(0, 0, 2, 1.0f)});
  Point pt;
  PassBRDF brdf;
  EXPECT_FLOAT_EQ(e.illuminate(pt.ctx, brdf, nullptr, 0).r, 0.0f);
  EXPECT_EQ(e.newLightSampler(pt.ctx), nullptr);
  // A value set beforehand reveals any write: the photon's weight must still be 7 afterwards.
  pt.ctx.rayWeight = KUtils::Color(7.0f);
  e.emitPhoton(pt.ctx, 1.0f);
  EXPECT_EQ(pt.ctx.rayWeight.r, 7.0f);
}

// Lights are chosen in proportion to colour times radius squared, so dividing by that probability
// gives photons from either light nearly the same energy. That is why 4000 photons can meet a
// tolerance of one in a thousand.
TEST(EmittedLightsPhotons, EnergyAndStartPoints) {
  TorvinEmLights e;
  withLights(e, {light(10, 0, 0, 1.0f, 2.0f), light(-10, 0, 0, 3.0f, 0.5f)});
  e.photonMult = 1.5f;
  double sumEnergy = 0;
  const int n = 4000;
  for (int i = 0; i < n; i++) {
    Point pt;
    pt.ctx.dmcKey = std::uint64_t(i) * 7919u;
    pt.ctx.rayFlags = 0x4000000u;
    e.emitPhoton(pt.ctx, 2.0f);
    const double ox = pt.ctx.rayOrigin[0];
    // The lights lie at x = 10 and x = -10 with radii 2 and 0.5, so the sign of the start point
    // alone tells which one emitted the photon.
    const bool first = ox > 0;
    const ALight& l = first ? (e.lights[0].position.x > 0 ? e.lights[0] : e.lights[1])
                            : (e.lights[0].position.x > 0 ? e.lights[1] : e.lights[0]);
    const double dx = ox - l.position.x, dy = pt.ctx.rayOrigin[1], dz = pt.ctx.rayOrigin[2];
    EXPECT_NEAR(std::sqrt(dx * dx + dy * dy + dz * dz), l.radius, 1e-4);
    EXPECT_NEAR(pt.ctx.rayDir.length(), 1.0f, 1e-5);
    EXPECT_EQ(pt.ctx.tmax, double(1e18f));
    EXPECT_EQ(pt.ctx.normal.length(), 0.0f);
    sumEnergy += pt.ctx.rayWeight.r;
  }
  // The mean energy is the total power: sum of colour * radius^2 * 2 *
  // photonMult * scale.
  const double expected = (1.0 * 4.0 + 3.0 * 0.25) * 2 * 1.5 * 2.0;
  EXPECT_NEAR(sumEnergy / n, expected, 1e-3 * expected);
}

// The chosen light has probability 0, and dividing by it would give an infinite or undefined
// energy. The weight of 1 and far distance of 5 set here must therefore come back untouched.
TEST(EmittedLightsPhotons, AllWeightsZeroEmitNoPhoton) {
  TorvinEmLights e;
  withLights(e, {light(1, 0, 0, 0.0f), light(2, 0, 0, 0.0f)});
  for (int i = 0; i < 50; i++) {
    Point pt;
    pt.ctx.dmcKey = std::uint64_t(i);
    pt.ctx.rayWeight = KUtils::Color(1.0f);
    pt.ctx.tmax = 5;
    e.emitPhoton(pt.ctx, 1.0f);
    EXPECT_TRUE(std::isfinite(pt.ctx.rayWeight.r));
    EXPECT_EQ(pt.ctx.rayWeight.r, 1.0f);
    EXPECT_EQ(pt.ctx.tmax, 5.0);
  }
}

TEST(EmittedLightsPhotons, TimeIsATrapezoid) {
  // At e = 1 the ramps vanish and the time equals the random number.
  EXPECT_EQ(photonTime(1.0, 0.3), 0.3);
  // e = 0.5: ramps of width 0.5 meeting in the middle.
  const double e = 0.5;
  std::vector<double> hist(10, 0);
  const int n = 100000;
  for (int i = 0; i < n; i++) {
    // Evenly spaced midpoints replace random draws, so the histogram carries no noise and the
    // narrow tolerances hold.
    const double t = photonTime(e, (i + 0.5) / n);
    ASSERT_GE(t, 0.0);
    ASSERT_LE(t, 1.0);
    // A time of exactly 1 would index bin 10, so it is folded into the last bin.
    hist[size_t(std::min(9, int(t * 10)))]++;
  }
  // Density 4t on [0, 0.5]: the first bin holds 2 %, the middle ones 18 %.
  EXPECT_NEAR(hist[0] / n, 0.02, 0.002);
  EXPECT_NEAR(hist[4] / n, 0.18, 0.002);
  EXPECT_NEAR(hist[9] / n, 0.02, 0.002);
  // e = 0.75: ramps of 0.25 and a flat top.
  EXPECT_NEAR(photonTime(0.75, 0.5), 0.5, 1e-12);
  // Unit area makes the flat top 4/3 high, so the first ramp holds 0.25 * (4/3) / 2 = 1/6 of the
  // times and ends at 0.25.
  EXPECT_NEAR(photonTime(0.75, 1.0 / 6.0), 0.25, 1e-12);
}

TEST(EmittedLights, SamplersGrowWhenAFrameReportsMoreThreads) {
  TorvinEmLights e;
  withLights(e, {light(0, 0, 2, 1.0f)});
  e.samplingMode = 0;
  PassBRDF brdf;
  // The last argument is the thread index, which lies outside the single sampler set prepared
  // above.
  Point far(0, 0, 0, 5);
  // Thread 5 of a render prepared for one: no sampler, no light, no
  // overrun.
  EXPECT_FLOAT_EQ(e.illuminate(far.ctx, brdf, nullptr, 0).r, 0.0f);
  EXPECT_EQ(e.newLightSampler(far.ctx), nullptr);
  TorvinEmLights::PointShadowSampler* first = e.shadowSampler(0);
  e.prepareThreads(8);
  EXPECT_EQ(e.threadCount(), 8);
  EXPECT_GT(e.illuminate(far.ctx, brdf, nullptr, 0).r, 0.0f);
  EXPECT_NE(e.newLightSampler(far.ctx), nullptr);
  // A smaller request keeps the existing samplers, so the count does not shrink.
  e.prepareThreads(2);
  EXPECT_EQ(e.threadCount(), 8);
  (void)first;
}
