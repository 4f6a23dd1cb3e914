/*
 * Checks the parts beneath the illumination call: pack building, the sort, candidate gathering,
 * weighted picks and both point samplers. Small hand-made sets pin down boundaries and tie
 * handling, while random sets are compared with a plain loop over the lights or with expected
 * frequencies. Several tests drive a sampler directly, so they set its owner, position and falloff
 * mode themselves before calling gather, then read its candidates and total.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "kutils/exception.h"
#include "lightsfixture.h"

using lightstest::light;
using lightstest::PassBRDF;
using lightstest::Point;

namespace {

// The packs are built first because they sort the lights that the probability table is then
// indexed by.
void fill(TorvinEmLights& e, const std::vector<ALight>& ls) {
  e.lights.setCount(int(ls.size()));
  for (size_t i = 0; i < ls.size(); i++) e.lights[int(i)] = ls[i];
  e.buildLightPacks();
  e.buildLightProbs();
  e.prepareThreads(1);
}

// Spreads lights over x and y from -10 to 10 and z from 1 to 11, so they lie above a point at or
// below z = 0 that faces +z. C++ leaves the order of the draws within one argument list open, so
// tests should not count on particular values for a seed.
std::vector<ALight> randomLights(int n, unsigned seed, bool grey = false) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> U(0.0f, 1.0f);
  std::vector<ALight> ls;
  for (int i = 0; i < n; i++) {
    ALight l = light(U(rng) * 20 - 10, U(rng) * 20 - 10, 1 + U(rng) * 10, 1.0f, 0.1f + U(rng));
    if (!grey) l.color = KUtils::Color(U(rng) * 2, U(rng), U(rng) * 0.5f);
    ls.push_back(l);
  }
  return ls;
}

}  // namespace

TEST(LightPacks, PackCountsAndSizes) {
  struct Case {
    int lights;
    // Expected pack sizes in array order. 205 splits into 102 and 103, then into 51, 51, 51 and
    // 52, because the odd light goes to the second half. No lights still give one pack of size 0.
    std::vector<int> sizes;
  } cases[] = {{0, {0}}, {1, {1}}, {101, {101}}, {102, {51, 51}}, {204, {51, 51, 51, 51}}, {205, {51, 51, 51, 52}}};
  for (const Case& c : cases) {
    TorvinEmLights e;
    fill(e, randomLights(c.lights, 3));
    ASSERT_EQ(e.packs.count, int(c.sizes.size())) << c.lights;
    int next = 0;
    for (int p = 0; p < e.packs.count; p++) {
      const ALightPack& k = e.packs[p];
      // Each pack must start right after the previous one ended; together with the final check on
      // next, this shows that no light is skipped or put in two packs.
      EXPECT_EQ(k.first, next);
      EXPECT_EQ(k.last - k.first + 1, c.sizes[size_t(p)]) << c.lights << " pack " << p;
      next = k.last + 1;
      // Box, brightest light and largest radius of its own lights.
      float maxI = 0, maxR = 0;
      for (int i = k.first; i <= k.last; i++) {
        const ALight& l = e.lights[i];
        for (int a = 0; a < 3; a++) {
          EXPECT_GE(l.position[a], k.corners[0][a]);
          EXPECT_LE(l.position[a], k.corners[7][a]);
        }
        // Adds and multiplies in the same order as the pack builder, so the results can be
        // compared exactly.
        maxI = std::max(maxI, (l.color.r + l.color.g + l.color.b) * 0.33333334f);
        maxR = std::max(maxR, l.radius);
      }
      EXPECT_EQ(k.maxIntensity, maxI);
      EXPECT_EQ(k.maxRadius, maxR);
      for (int corner = 0; corner < 8; corner++) {
        EXPECT_EQ(k.corners[corner][0], corner >= 4 ? k.corners[7][0] : k.corners[0][0]);
        EXPECT_EQ(k.corners[corner][1], corner % 4 >= 2 ? k.corners[7][1] : k.corners[0][1]);
        EXPECT_EQ(k.corners[corner][2], (corner & 1) ? k.corners[7][2] : k.corners[0][2]);
      }
    }
    EXPECT_EQ(next, c.lights);
  }
  // Two packs split on x: the larger coordinates first.
  TorvinEmLights e;
  fill(e, randomLights(102, 9));
  // Corner 0 of the first pack holds its smallest x and corner 7 of the second its largest, so
  // this one comparison covers each pair of lights across the split.
  EXPECT_GE(e.packs[0].corners[0][0], e.packs[1].corners[7][0]);
}

TEST(LightPacks, SortOrdersByNonIncreasingCoordinateAndKeepsTies) {
  // Exchange sort: a, b, c at 1, 1, 2 come out c, b, a.
  struct Tagged {
    float x;
    char tag;
  };
  // True means that a belongs behind b, so a smaller x moves back and the result is
  // non-increasing.
  const auto after = [](const Tagged& a, const Tagged& b) { return a.x < b.x; };
  Tagged small[] = {{1, 'a'}, {1, 'b'}, {2, 'c'}};
  sortRange(small, 3, static_cast<Tagged*>(nullptr), after);
  // Comparing the first place with the third swaps a and c, which carries a past b. Equal keys may
  // therefore change order in a short range.
  EXPECT_EQ(std::string() + small[0].tag + small[1].tag + small[2].tag, "cba");
  // The merge step: ties across the halves keep their order.
  Tagged seven[] = {{5, 'a'}, {3, 'b'}, {1, 'c'}, {5, 'd'}, {3, 'e'}, {1, 'f'}, {0, 'g'}};
  sortRange(seven, 7, static_cast<Tagged*>(nullptr), after);
  std::string order;
  for (const Tagged& t : seven) order += t.tag;
  // The halves are a b c and d e f g, each already sorted. On a tie the left one goes first: a
  // before d, b before e, c before f.
  EXPECT_EQ(order, "adbecfg");
  // Any range: non-increasing, and the same elements.
  std::mt19937 rng(1);
  // Seven possible keys force many ties, and the lengths run from a single pair to ranges that
  // need several levels of merging.
  for (int n : {2, 6, 7, 13, 500}) {
    std::vector<Tagged> v;
    for (int i = 0; i < n; i++) v.push_back({float(rng() % 7), char(i % 100)});
    std::multiset<std::pair<float, char>> before;
    for (const Tagged& t : v) before.insert({t.x, t.tag});
    sortRange(v.data(), n, static_cast<Tagged*>(nullptr), after);
    std::multiset<std::pair<float, char>> afterSet;
    for (const Tagged& t : v) afterSet.insert({t.x, t.tag});
    EXPECT_EQ(before, afterSet) << n;
    for (int i = 1; i < n; i++) EXPECT_GE(v[size_t(i - 1)].x, v[size_t(i)].x) << n;
  }
}

TEST(PointSampler, PickCandidateByCdf) {
  TorvinEmLights e;
  // Weights 1 and 3 (quadratic falloff 1 inside the radius).
  fill(e, {light(0, 0, 1, 1.0f, 2.0f), light(0.5f, 0, 1, 3.0f, 2.0f)});
  e.cutoff = 1e-6f;
  Point pt;
  TorvinEmLights::PointSampler s;
  s.owner = &e;
  s.gather(pt.ctx);
  ASSERT_EQ(s.candidates.count(), 2);
  const float w0 = s.candidates[0].weight, w1 = s.candidates[1].weight;
  ASSERT_EQ(std::min(w0, w1), 1.0f);
  ASSERT_EQ(std::max(w0, w1), 3.0f);
  EXPECT_EQ(s.total, 4.0);
  EXPECT_EQ(s.candidates[1].cdf, 4.0f);
  // Put the weight-1 one first for the exact boundary.
  if (w0 != 1.0f) std::swap(s.candidates[0], s.candidates[1]);
  s.candidates[0].cdf = 1;
  s.candidates[1].cdf = 4;
  // 0.25 * 4 is exactly 1, the first cdf, and a cdf equal to the target is accepted. The next
  // value of u moves on to the second candidate.
  EXPECT_EQ(s.pickCandidate(0.25f), &s.candidates[0]);
  EXPECT_EQ(s.pickCandidate(0.2500001f), &s.candidates[1]);
  EXPECT_EQ(s.pickCandidate(0.0f), &s.candidates[0]);
  EXPECT_EQ(s.pickCandidate(1.0f), &s.candidates[1]);
  s.total = 0;
  // With a total of 0 there is nothing to draw from, so the pick is null although two candidates
  // are still listed.
  EXPECT_EQ(s.pickCandidate(0.5f), nullptr);
}

// Covers the rejection of a whole pack, the rejection of single lights and the way past the pack
// tests. In the dim case, radius 0.1 at distance 100 gives 0.001^2 = 1e-6, under the cut-off of
// 1e-3; without falloff the same light keeps its weight of 1. A point inside the box skips the
// pack tests, and the light at z = -1 is then dropped by its own test.
TEST(PointSampler, GatherCullsPacksAndLights) {
  struct Case {
    const char* what;
    std::vector<ALight> lights;
    double z;
    float cutoff;
    int falloff;
    int expected;
  } cases[] = {
      {"below the surface", {light(0, 0, -3, 1), light(1, 1, -2, 1)}, 0, 1e-6f, 2, 0},
      {"one above, one below", {light(0, 0, 3, 1), light(1, 1, -2, 1)}, 0, 1e-6f, 2, 1},
      {"at the point", {light(0, 0, 0, 1), light(0, 0, 1, 1)}, 0, 1e-6f, 2, 1},
      {"too dim far away", {light(0, 0, 100, 1, 0.1f)}, 0, 1e-3f, 2, 0},
      {"dim without falloff still counts", {light(0, 0, 100, 1, 0.1f)}, 0, 1e-3f, 0, 1},
      {"inside the pack's box", {light(-1, -1, -1, 1), light(1, 1, 1, 1)}, 0, 1e-6f, 2, 1},
  };
  for (const Case& c : cases) {
    TorvinEmLights e;
    fill(e, c.lights);
    e.cutoff = c.cutoff;
    Point pt(0, 0, c.z);
    TorvinEmLights::PointSampler s;
    s.owner = &e;
    s.position[2] = c.z;
    s.falloffMode = c.falloff;
    s.gather(pt.ctx);
    EXPECT_EQ(s.candidates.count(), c.expected) << c.what;
    double total = 0;
    for (int i = 0; i < s.candidates.count(); i++) total += s.candidates[i].weight;
    // Adds the same weights in the same order and in double precision, so the sums must agree to
    // within a few rounding steps.
    EXPECT_DOUBLE_EQ(s.total, total) << c.what;
  }
}

// Without a cut-off the packs let through exactly the lights above the
// surface; with one, never a light that the test of each light alone
// would drop.
TEST(PointSampler, PacksLetThroughWhatTheLightTestsLetThrough) {
  const std::vector<ALight> ls = randomLights(700, 11);
  TorvinEmLights e;
  fill(e, ls);
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> U(-12.0f, 12.0f);
  for (float cutoff : {0.0f, 0.02f}) {
    e.cutoff = cutoff;
    for (int trial = 0; trial < 40; trial++) {
      Point pt(U(rng), U(rng), U(rng) * 0.5);
      pt.ctx.gnormal = KUtils::normalize(KUtils::Vector(U(rng), U(rng), U(rng)));
      TorvinEmLights::PointSampler s;
      s.owner = &e;
      for (int k = 0; k < 3; k++) s.position[k] = pt.ctx.hitPoint[k];
      s.gather(pt.ctx);
      std::set<const ALight*> got;
      for (int i = 0; i < s.candidates.count(); i++) got.insert(s.candidates[i].light);
      std::set<const ALight*> want;
      for (int i = 0; i < e.lights.count; i++) {
        const ALight& l = e.lights[i];
        // Rounds each difference to float as gather does; otherwise lights close to the plane
        // could be judged differently here.
        const double d[3] = {double(float(l.position.x - pt.ctx.hitPoint[0])),
                             double(float(l.position.y - pt.ctx.hitPoint[1])),
                             double(float(l.position.z - pt.ctx.hitPoint[2]))};
        const double dot = d[0] * pt.ctx.gnormal.x + d[1] * pt.ctx.gnormal.y + d[2] * pt.ctx.gnormal.z;
        const double dist = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        if (dot < 1e-6 || dist < 1e-6) continue;
        // falloff reads the radius from the sampler, so it has to be set for each light before the
        // call.
        s.radius = l.radius;
        const float w = 0.33333334f * s.falloff(float(dist)) * (l.color.r + l.color.g + l.color.b);
        if (e.cutoff > w) continue;
        want.insert(&l);
      }
      for (const ALight* l : got) EXPECT_TRUE(want.count(l)) << trial;
      // Equality is asked for only when the cut-off is 0, because a pack is then never rejected
      // for being dim.
      if (cutoff == 0.0f) {
        EXPECT_EQ(got, want) << trial;
      }
    }
  }
}

// Follows a sampler through its life: a released one is handed out again, one still in use is not,
// and releasing null is accepted. It then walks through a sample with shadows on, with shadows
// off, and with shadows off but a ray requested.
TEST(PointLightSampler, TakeReleaseAndTheLightSample) {
  TorvinEmLights e;
  fill(e, {light(0, 0, 1, 1.0f, 2.0f), light(0.5f, 0, 1, 3.0f, 2.0f)});
  e.cutoff = 1e-6f;
  e.samplingParam = 42;
  Point pt;
  KUtils::LightSampler* a = e.newLightSampler(pt.ctx);
  ASSERT_NE(a, nullptr);
  e.releaseLightSampler(pt.ctx, a);
  KUtils::LightSampler* b = e.newLightSampler(pt.ctx);
  EXPECT_EQ(a, b);
  KUtils::LightSampler* c = e.newLightSampler(pt.ctx);
  EXPECT_NE(c, b);
  e.releaseLightSampler(pt.ctx, c);
  e.releaseLightSampler(pt.ctx, nullptr);

  auto* s = static_cast<TorvinEmLights::PointLightSampler*>(b);
  PassBRDF brdf;
  float value = 0;
  int flags = 0;
  KUtils::KaloContext* shadow = s->initPoint(pt.ctx, brdf, value, flags);
  ASSERT_NE(shadow, nullptr);
  EXPECT_EQ(value, 42.0f);
  EXPECT_EQ(flags, 3);
  // Shadows on: every sample traces toward the light's centre.
  for (float u : {0.1f, 0.9f}) {
    ASSERT_EQ(s->generateSample(pt.ctx, *shadow, u), 1);
    const TorvinEmLights::PointSampler::Candidate* sel = s->selected;
    EXPECT_FLOAT_EQ(float(shadow->tmax), sel->dist);
    // The test plays the part of the tracer here, since generateSample sets up the ray without
    // tracing it.
    shadow->shadowTransmission = KUtils::Color(0.5f);
    KUtils::LightSample ls;
    s->getSampleLight(*shadow, ls);
    const float w = sel->weight;
    EXPECT_FLOAT_EQ(ls.density, w / 4.0f);
    // Colour times scale divided by the density w / 4, so averaging many samples gives the sum
    // over the lights.
    EXPECT_FLOAT_EQ(ls.unshadowed[0], sel->light->color.r * sel->scale * 4.0f / w);
    EXPECT_FLOAT_EQ(ls.shadowed[0], 0.5f * ls.unshadowed[0]);
    EXPECT_EQ(ls.affectFlags, 1);
  }
  // Shadows off: the bit of value 8 goes, no ray unless asked for, and the
  // shadowed colour is the unshadowed one.
  pt.settings.globalShadows = 0;
  flags = 0;
  shadow = s->initPoint(pt.ctx, brdf, value, flags);
  EXPECT_EQ(flags & 8, 0);
  EXPECT_EQ(s->generateSample(pt.ctx, *shadow, 0.5f), 0);
  ASSERT_NE(s->selected, nullptr);
  // A fully blocked ray would turn the shadowed colour black, so equal colours below show that the
  // transmission is ignored.
  shadow->shadowTransmission = KUtils::Color(0.0f);
  KUtils::LightSample ls;
  s->getSampleLight(*shadow, ls);
  EXPECT_EQ(ls.shadowed[0], ls.unshadowed[0]);
  // The previous call changed flags, so the bit is set afresh. initPoint notes the request before
  // clearing it, and generateSample then asks for a ray.
  flags = 8;
  shadow = s->initPoint(pt.ctx, brdf, value, flags);
  EXPECT_EQ(s->generateSample(pt.ctx, *shadow, 0.5f), 1);
}

TEST(PointLightSampler, PicksAreDistributedByWeight) {
  TorvinEmLights e;
  fill(e, randomLights(60, 21));
  e.cutoff = 1e-6f;
  // The point lies under the lights and faces up, so none is lost to the plane test.
  Point pt(0, 0, -2);
  auto* s = static_cast<TorvinEmLights::PointLightSampler*>(e.newLightSampler(pt.ctx));
  ASSERT_NE(s, nullptr);
  const int k = s->candidates.count();
  ASSERT_GT(k, 30);
  std::vector<double> counts(size_t(k), 0), probs(size_t(k), 0.0);
  for (int i = 0; i < k; i++) probs[size_t(i)] = s->candidates[i].weight / s->total;
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> U(0.0f, 1.0f);
  const int n = 200000;
  // The picked pointer minus the address of the first candidate is the index of its counter.
  for (int i = 0; i < n; i++) counts[size_t(s->pickCandidate(U(rng)) - &s->candidates[0])]++;
  double chi = 0;
  for (int i = 0; i < k; i++) {
    const double ex = probs[size_t(i)] * n;
    // Cells with an expected count under 5 are left out because they would distort the sum; the
    // generous limit below leaves room for that.
    if (ex >= 5) chi += (counts[size_t(i)] - ex) * (counts[size_t(i)] - ex) / ex;
  }
  EXPECT_LT(chi, 1.7 * k + 20) << k;
  e.releaseLightSampler(pt.ctx, s);
}

TEST(PointShadowSampler, JitterOnTheEquatorAndFallback) {
  TorvinEmLights e;
  // Radius 0 removes the offset around the centre. The falloff mode of 0 set below keeps the
  // weight at 1, where the other modes would reduce it to 0.
  fill(e, {light(3, 0, 0, 1.0f, 0.0f)});
  e.cutoff = 0;
  Point pt;
  // The light lies along x, in the plane of the default +z normal, where it would be culled.
  pt.ctx.gnormal = KUtils::Vector(1, 0, 0);
  TorvinEmLights::PointShadowSampler& s = *e.shadowSampler(0);
  s.owner = &e;
  s.falloffMode = 0;
  s.gather(pt.ctx);
  ASSERT_EQ(s.candidates.count(), 1);
  PassBRDF brdf;
  s.brdf = &brdf;
  s.sum.makeZero();
  KUtils::KaloContext* shadow = pt.ctx.newSpawnContext(1, KUtils::Color(1.0f), 8, pt.ctx.normal);
  // Radius 0: aims at the centre with far distance d.
  s.sample(pt.ctx, *shadow, 0.5f);
  EXPECT_FLOAT_EQ(shadow->rayDir.x, 1.0f);
  EXPECT_FLOAT_EQ(float(shadow->tmax), 3.0f);
  // A fixed second sample of 0.5 puts every offset on the equator (z = 0).
  e.lights[0].radius = 2.0f;
  s.fixedSample1 = 0.5f;
  for (int i = 0; i < 20; i++) {
    shadow->sampleIndex = i;
    // A new key for each round varies the angle around the z axis, while the fixed number keeps
    // the offset at z = 0.
    shadow->dmcKey = std::uint64_t(i) * 31u;
    s.sample(pt.ctx, *shadow, 0.5f);
    EXPECT_NEAR(shadow->rayDir.z, 0.0f, 1e-6f);
  }
  s.fixedSample1 = -1;
  // multiplyLight scales the sum and the BRDF.
  const KUtils::Color before = s.sum;
  s.multiplyLight(0.25f);
  // Both the sum and the BRDF must receive the factor, since the sampler passes it on and applies
  // it to its own total.
  EXPECT_FLOAT_EQ(s.sum.r, before.r * 0.25f);
  EXPECT_FLOAT_EQ(brdf.multiplied, 0.25f);
  // No candidate: black.
  s.candidates.setCount(0);
  s.total = 0;
  EXPECT_EQ(s.sample(pt.ctx, *shadow, 0.5f).r, 0.0f);
}

// The adaptive estimate over the packs agrees with the exact sum over
// every light, colour by colour, and is never negative.
TEST(EmittedLightsAdaptive, EstimateMatchesTheExactSum) {
  const std::vector<ALight> ls = randomLights(1000, 77);
  TorvinEmLights e;
  fill(e, ls);
  e.cutoff = 1e-6f;
  // The subdivision count is squared, 256 * 256 = 65536, which brings the noise of the estimate
  // under the 1 % allowed below.
  e.subdivs = 256;  // 64k samples
  Point pt(0.5, -0.25, -1);
  // With shadows off visibility is 1 in both modes, so the comparison tests the light selection
  // and its weighting.
  pt.settings.globalShadows = 0;
  PassBRDF brdf;
  e.samplingMode = 0;
  const KUtils::Color exact = e.illuminate(pt.ctx, brdf, nullptr, 0);
  e.samplingMode = 1;
  const KUtils::Color est = e.illuminate(pt.ctx, brdf, nullptr, 0);
  for (int k = 0; k < 3; k++) {
    ASSERT_GT(exact[k], 0.0f);
    EXPECT_NEAR(est[k], exact[k], 0.01f * exact[k]) << k;
  }
  // An estimate ray asks for no samples: black.
  pt.ctx.rayClass = 3;
  const KUtils::Color none = e.illuminate(pt.ctx, brdf, nullptr, 0);
  EXPECT_EQ(none.r + none.g + none.b, 0.0f);
}

// A scratch buffer the sort cannot have is an ExceptionMsg for the
// render's error path, not a crash; nothing of the range is touched.
TEST(LightPacks, ASortBufferThatCannotBeHadThrows) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer stops at an allocation it cannot make";
#endif
  // At 4096 bytes each, a buffer for the whole range would take about 8 TiB, more than an ordinary
  // machine can provide.
  struct Big {
    char bytes[4096];
  };
  Big* never = nullptr;
  // The range pointer is null, so the failure must be reported before any element is read or
  // moved.
  EXPECT_THROW(sortRange(never, 0x7fffffff, static_cast<Big*>(nullptr), [](const Big&, const Big&) { return false; }),
               KUtils::ExceptionMsg);
  try {
    // Runs the sort a second time because EXPECT_THROW checks the type without handing over the
    // exception, and the message is wanted here.
    sortRange(never, 0x7fffffff, static_cast<Big*>(nullptr), [](const Big&, const Big&) { return false; });
  } catch (const KUtils::ExceptionMsg& e) {
    EXPECT_NE(std::string(e.getMessage()).find("Could not allocate"), std::string::npos);
  }
}
