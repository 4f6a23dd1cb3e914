// The surface search: hits of lone particles against the threshold's exact
// radius for every kernel, the march's sample positions and the refinement's
// steps, over fixture leaves whose field is a function of the position.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "blank_context.h"
#include "metaballfixture.h"

namespace {

using namespace mbtest;
using KMetaball::FieldInterface;
using KMetaball::MetaballRay;
using KMetaball::RayInterval;
using KMetaball::RayIntervalList;

// A leaf whose field is a function of the sample's x; it notes every x it
// is evaluated at.
class FuncLeaf final : public FieldInterface {
 public:
  explicit FuncLeaf(std::function<float(float)> fn) : f(std::move(fn)) {}
  void evalField(KMetaball::FieldBase& v, double) override { v.value += f(v.point.x); }
  void evalAllItems(KMetaball::FieldBase& v, double) override {
    seen.push_back(v.point.x);
    v.value += f(v.point.x);
  }
  int intersectsAny(const MetaballRay&, double) override { return 1; }
  void collectIntervals(const MetaballRay&, RayIntervalList&, double) override {}

  std::function<float(float)> f;
  std::vector<float> seen;
};

// Notes every sample position of the march and the refinement.
class Recording final : public KMetaball::MetaballBase {
 public:
  explicit Recording(bool moving = false) : MetaballBase(moving) {}
  void sampleAt(KMetaball::FieldBase& v, const float o[3], const float d[3], float h) override {
    samples.push_back(h);
    MetaballBase::sampleAt(v, o, d, h);
  }
  std::vector<float> samples;
};

// A base with one particle far away (so that its own container adds nothing
// along the test rays) and the given settings.
struct Searcher {
  MetaballSystemParams params;
  Sample sample;
  Recording base;

  explicit Searcher(float threshold, int hasNegative = 0, Vector particle = Vector(0, 100, 0))
      : params(defaultParams(0, threshold)), sample({{particle, 1.0f}}, &params) {
    params.hasNegative = hasNegative;
    base.init(&sample.data, nullptr);
  }

  // Searches along +x from the origin over the leaves' intervals.
  double search(std::vector<std::pair<FuncLeaf*, std::pair<float, float>>> spans, bool inside, double step,
                double tolerance, double t, KUtils::KaloContext* sc = nullptr, int* answer = nullptr,
                std::vector<std::pair<float, float>> enteringRuns = {}) {
    RayIntervalList list;
    // The runs first, as the voxel cache's collection appends them.
    for (auto& r : enteringRuns) list.append(r.first, r.second, &noField, KMetaball::enteringRun);
    for (auto& s : spans) list.append(s.second.first, s.second.second, s.first, KMetaball::leafInterval);
    list.sort();
    list.link();
    const float o[3] = {0, 0, 0}, d[3] = {1, 0, 0};
    Vector p, n;
    KMetaball::FieldValue v(nullptr, nullptr, Vector(0, 0, 0), 0);
    const int a = base.findSurface(sc, o, d, list.first(), inside, step, tolerance, t, p, n, v, 0.0);
    if (answer) *answer = a;
    return t;
  }

  FuncLeaf noField{[](float) { return 0.0f; }};
};

struct KernelCase {
  int kernel;
  float threshold;
  float step;
};

TEST(MetaballMarch, LoneParticleHitMatchesTheThresholdRadiusForEveryKernel) {
  std::vector<KernelCase> cases;
  for (int k = 0; k < KMetaball::kernelCount; k++)
    for (float thr : {0.0001f, 0.01f, 0.5f, 0.9f})
      for (float step : {0.01f, 0.1f, 0.3f}) cases.push_back({k, thr, step});
  for (const KernelCase& kc : cases) {
    SCOPED_TRACE(::testing::Message() << kc.kernel << " " << kc.threshold << " " << kc.step);
    MetaballSystemParams params = defaultParams(kc.kernel, kc.threshold);
    params.stepLength = kc.step;
    Sample s({{Vector(0, 0, 0), 1.0f}}, &params);
    KMetaball::MetaballBase base(false);
    ASSERT_EQ(base.init(&s.data, nullptr), 1);
    const double expected = isoRadius(kc.kernel, kc.threshold, 1.0);
    // The field is summed in single precision: where the kernel is flat (low
    // thresholds of the steep kernels) its rounding moves the crossing by
    // rounding / slope.
    const float se = static_cast<float>(expected * expected);
    const double slope = std::fabs(KMetaball::kernelDerivative(kc.kernel, se)) * 2.0 * expected;
    const double tol = 2e-6 + 1e-6 / slope;
    // From outside along +x and, at another length of the direction, -y.
    const double o1[3] = {-5, 0, 0};
    const float d1[3] = {1, 0, 0};
    KMetaball::SurfaceHit hit;
    ASSERT_EQ(base.traceRay(nullptr, o1, d1, 0.0, 1e18, 0.0, hit), 1);
    EXPECT_NEAR(hit.t, 5.0 - expected, tol);
    EXPECT_LT(hit.normal.x, 0.0f);
    EXPECT_EQ(hit.normal.y, 0.0f);
    EXPECT_EQ(hit.normal.z, 0.0f);
    // The point is the last evaluation's: a step off where a sample met the
    // threshold within 1e-7 and the search ended at that side.
    EXPECT_NEAR(hit.point.x, -expected, tol + kc.step);
    const double o2[3] = {0, 4, 0};
    const float d2[3] = {0, -2, 0};
    ASSERT_EQ(base.traceRay(nullptr, o2, d2, 0.0, 1e18, 0.0, hit), 1);
    EXPECT_NEAR(hit.t * 2.0, 4.0 - expected, 2 * tol);
    EXPECT_GT(hit.normal.y, 0.0f);
    // From the centre: the exit at the far side, normal outwards.
    const double c[3] = {0, 0, 0};
    ASSERT_EQ(base.traceRay(nullptr, c, d1, 0.0, 1e18, 0.0, hit), 1);
    EXPECT_NEAR(hit.t, expected, tol);
    EXPECT_GT(hit.normal.x, 0.0f);
    // A ray that passes beside the blob and one that points away miss.
    const double beside[3] = {-5, expected * 1.01, 0};
    EXPECT_EQ(base.traceRay(nullptr, beside, d1, 0.0, 1e18, 0.0, hit), 0);
    const float away[3] = {-1, 0, 0};
    EXPECT_EQ(base.traceRay(nullptr, o1, away, 0.0, 1e18, 0.0, hit), 0);
    // The hit must lie in (tMin, tMax).
    EXPECT_EQ(base.traceRay(nullptr, o1, d1, 0.0, 4.0, 0.0, hit), 0);
    EXPECT_EQ(base.traceRay(nullptr, o1, d1, 5.0 + expected * 1.01, 1e18, 0.0, hit), 0);
    // A start inside the blob finds its far side.
    ASSERT_EQ(base.traceRay(nullptr, o1, d1, 4.9, 1e18, 0.0, hit), 1);
    EXPECT_NEAR(hit.t, 5.0 + expected, tol);
  }
}

TEST(MetaballMarch, PowerOfTwoOnTheXAxisFindsTheFormulasCrossing) {
  MetaballSystemParams params = defaultParams(0, 0.5f);
  params.stepLength = 1.0f;
  Sample s({{Vector(0, 0, 0), 1.0f}}, &params);
  KMetaball::MetaballBase base(false);
  ASSERT_EQ(base.init(&s.data, nullptr), 1);
  const double o[3] = {-5, 0, 0};
  const float d[3] = {1, 0, 0};
  KMetaball::SurfaceHit hit;
  ASSERT_EQ(base.traceRay(nullptr, o, d, 0.0, 1e18, 0.0, hit), 1);
  // (1 - d²)² = 0.5: d = sqrt(1 - sqrt(0.5)).
  const double crossing = std::sqrt(1.0 - std::sqrt(0.5));
  EXPECT_NEAR(hit.t, 5.0 - crossing, 1e-6);
  EXPECT_LT(hit.normal.x, 0.0f);
}

TEST(MetaballMarch, OutsideRayTakesItsFirstSampleAtTheIntervalStart) {
  Searcher s(0.5f);
  FuncLeaf leaf([](float x) { return x > 12.0f ? 1.0f : 0.0f; });
  s.search({{&leaf, {10.0f, 20.0f}}}, false, 1.0, 1e-7, 0.0);
  ASSERT_FALSE(s.base.samples.empty());
  EXPECT_EQ(s.base.samples[0], 10.0f);
  EXPECT_EQ(s.base.samples[1], 11.0f);
  EXPECT_EQ(s.base.samples[2], 12.0f);
  EXPECT_EQ(s.base.samples[3], 13.0f);
}

TEST(MetaballMarch, OutsideRayStepsExactlyOntoAnIntervalPointThreeAhead) {
  Searcher s(0.5f);
  FuncLeaf empty([](float) { return 0.0f; });
  FuncLeaf blob([](float x) { return x > 4.0f ? 1.0f : 0.0f; });
  s.search({{&empty, {0.0f, 0.5f}}, {&blob, {2.3f, 6.0f}}}, false, 1.0, 1e-7, 0.0);
  ASSERT_GE(s.base.samples.size(), 5u);
  EXPECT_EQ(s.base.samples[0], 0.0f);
  EXPECT_EQ(s.base.samples[1], 1.0f);
  EXPECT_EQ(s.base.samples[2], 2.0f);
  EXPECT_EQ(s.base.samples[3], 2.3f);
  EXPECT_EQ(s.base.samples[4], static_cast<float>(2.3f + 1.0));
}

TEST(MetaballMarch, InsideRayTakesFullStepsToTheExit) {
  Searcher s(0.5f);
  // Inside up to 3.62; the interval starts behind the ray.
  FuncLeaf blob([](float x) { return x < 3.62f ? 1.0f : 0.0f; });
  const double t = s.search({{&blob, {-1.0f, 10.0f}}}, true, 0.5, 1e-7, 0.25);
  for (int k = 0; k < 8; k++) EXPECT_EQ(s.base.samples[static_cast<size_t>(k)], static_cast<float>(0.25 + 0.5 * k));
  EXPECT_NEAR(t, 3.62, 1e-6);
}

TEST(MetaballMarch, RefinementIsBisectionAtTheLowestThreshold) {
  Searcher s(0.0001f);
  auto g = [](float x) { return x - 3.3f; };
  FuncLeaf ramp(g);
  const double t = s.search({{&ramp, {0.0f, 10.0f}}}, false, 1.0, 1e-7, 0.0);
  // March 0..4; then halves of [3, 4].
  ASSERT_GT(s.base.samples.size(), 6u);
  EXPECT_EQ(s.base.samples[4], 4.0f);
  double f = 3.0, hi = 4.0;
  for (size_t i = 5; i < s.base.samples.size(); i++) {
    const double u = (f + hi) / 2.0;
    EXPECT_EQ(s.base.samples[i], static_cast<float>(u)) << i;
    if (g(static_cast<float>(u)) > 0.0001f)
      hi = u;
    else
      f = u;
  }
  EXPECT_LE(std::fabs(hi - f), 1e-7);
  EXPECT_NEAR(t, 3.3001, 1e-6);
}

TEST(MetaballMarch, FalsePositionKeepsAwayFromTheBracketEnds) {
  for (float steepness : {1e3f, 1e-3f, 1.0f}) {
    Searcher s(0.5f);
    // Steep: false position would land at the start side, gentle at the
    // far side; both get held at 0.6 % of the bracket.
    auto g = [steepness](float x) {
      if (x <= 3.0f) return 0.0f;
      const float u = x - 3.0f;
      return steepness >= 1.0f ? steepness * u * u * u * u * u * u * u * u : 0.5f + 0.5f * std::sqrt(u) + steepness;
    };
    FuncLeaf leaf(g);
    s.search({{&leaf, {0.0f, 10.0f}}}, false, 1.0, 1e-7, 0.0);
    double f = 3.0, hi = 4.0;
    float o = g(3.0f), l = g(4.0f);
    int held = 0;
    for (size_t i = 5; i < s.base.samples.size(); i++) {
      const double u = s.base.samples[i];
      const double width = hi - f;
      EXPECT_GE(u - f, 0.006 * width * (1 - 1e-6) - 1e-6) << steepness << " " << i;
      EXPECT_GE(hi - u, 0.006 * width * (1 - 1e-6) - 1e-6) << steepness << " " << i;
      if (std::fabs(u - f - 0.006 * width) < 1e-6 || std::fabs(hi - u - 0.006 * width) < 1e-6) held++;
      const float j = g(static_cast<float>(u));
      if (j > 0.5f) {
        hi = u;
        l = j;
      } else {
        f = u;
        o = j;
      }
    }
    (void)o;
    (void)l;
    EXPECT_GT(held, 0) << steepness;
  }
}

TEST(MetaballMarch, ThresholdAtABracketEndEndsThereByOnePicounit) {
  {
    Searcher s(0.5f);
    FuncLeaf leaf([](float x) { return x < 2.5f ? 0.5f : 1.0f; });
    const double t = s.search({{&leaf, {0.0f, 10.0f}}}, false, 1.0, 1e-7, 0.0);
    EXPECT_EQ(t, 2.0 + 1e-12);
  }
  {
    Searcher s(0.5f);
    const float above = std::nextafter(0.5f, 1.0f);
    FuncLeaf leaf([above](float x) { return x < 2.5f ? 0.0f : above; });
    const double t = s.search({{&leaf, {0.0f, 10.0f}}}, false, 1.0, 1e-7, 0.0);
    EXPECT_EQ(t, 3.0 + 1e-12);
  }
  {
    // A step in the field: the bracket closes on it.
    Searcher s(0.5f);
    FuncLeaf leaf([](float x) { return x < 2.5f ? 0.0f : 1.0f; });
    const double t = s.search({{&leaf, {0.0f, 10.0f}}}, false, 1.0, 1e-7, 0.0);
    EXPECT_NEAR(t, 2.5, 1e-6);
  }
}

TEST(MetaballMarch, CoarseRaysStepFiveOrTenTimesAndStopAtAHundredTimesTheTolerance) {
  KUtils::testing::BlankInterface ctx;
  for (bool coarse : {false, true})
    for (bool inside : {false, true}) {
      SCOPED_TRACE(::testing::Message() << coarse << " " << inside);
      ctx.rayFlags = coarse ? KMetaball::coarseRayFlag : 0u;
      Searcher s(0.0001f);
      auto g = [inside](float x) { return inside ? (x < 33.3f ? 1.0f : -1.0f) : x - 33.3f; };
      FuncLeaf leaf(g);
      const double step = 0.5, tolerance = 1e-6;
      const double t = s.search({{&leaf, {-1.0f, 100.0f}}}, inside, step, tolerance, 0.0, &ctx);
      const double used = coarse ? step * (inside ? 10 : 5) : step;
      EXPECT_EQ(s.base.samples[1], static_cast<float>(used));
      EXPECT_EQ(s.base.samples[2], static_cast<float>(2 * used));
      // Bisection from a bracket of one step down to the tolerance.
      const double tol = coarse ? tolerance * 100 : tolerance;
      int halvings = 0;
      for (double w = used; w > tol; w /= 2) halvings++;
      const size_t marched = static_cast<size_t>(std::floor(33.3 / used)) + 2;
      EXPECT_EQ(s.base.samples.size(), marched + static_cast<size_t>(halvings));
      // A float's spacing at 33 is 3.8e-6.
      EXPECT_NEAR(t, 33.3 + (inside ? 0.0 : 0.0001), tol + 4e-6);
    }
}

TEST(MetaballMarch, NegativeParticlesTurnTheEarlyEndOff) {
  for (int negative : {0, 1}) {
    Searcher s(0.5f, negative);
    FuncLeaf first([](float x) { return x < 3.5f ? 1.0f : 0.0f; });
    FuncLeaf second([](float) { return 0.0f; });
    // Equal starts: the sort keeps the insertion order.
    s.search({{&first, {-1.0f, 10.0f}}, {&second, {-1.0f, 10.0f}}}, true, 1.0, 1e-7, 0.0);
    int marchVisits = 0;
    for (float x : second.seen)
      if (x == std::floor(x) && x < 3.5f) marchVisits++;
    if (negative)
      EXPECT_EQ(marchVisits, 4);  // 0, 1, 2, 3
    else
      EXPECT_EQ(marchVisits, 0);
  }
}

// An entering run of the voxel cache is a span that starts outside and
// ends inside: it holds a crossing, but a long one may go in, out and in
// again. The march steps through it, and a step that would pass its end
// (where its leaves end) samples just before the end instead.
TEST(MetaballMarch, AnEnteringRunGivesItsFirstCrossingAndIsSampledBeforeItsEnd) {
  struct Case {
    const char* name;
    float leafStart, runEnd, leafEnd;
    std::function<float(float)> field;
    double hit;
  };
  const Case cases[] = {
      // In at 2.35, out at 3.05, in again at 8.5: a jump to the run's end
      // and a search back from there finds the last way in.
      {"InOutAndInAgain", 1.0f, 10.0f, 10.0f,
       [](float x) { return (x > 2.35f && x < 3.05f) || x > 8.5f ? 1.0f : 0.0f; }, 2.35},
      // In at 5.2, between the last step's sample (5) and the next (6),
      // which lies past the leaves' end.
      {"InWithinTheLastStep", 1.0f, 5.5f, 5.5f, [](float x) { return x > 5.2f ? 1.0f : 0.0f; }, 5.2},
      // A leaf that starts before the run and ends after it counts at the
      // sample before the run's end too.
      {"ALeafAroundTheRun", 0.5f, 5.5f, 10.0f, [](float x) { return x > 5.2f ? 1.0f : 0.0f; }, 5.2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Searcher s(0.5f);
    FuncLeaf leaf(c.field);
    int answer = -1;
    const double t =
        s.search({{&leaf, {c.leafStart, c.leafEnd}}}, false, 1.0, 1e-7, 0.0, nullptr, &answer, {{1.0f, c.runEnd}});
    EXPECT_EQ(answer, 0);  // the fixture's field has no normal
    EXPECT_NEAR(t, c.hit, 1e-6);
    // Steps of one from the list's start; a sample just before the run's
    // end.
    ASSERT_GE(s.base.samples.size(), 3u);
    for (int k = 0; k < 3; k++) EXPECT_EQ(s.base.samples[static_cast<size_t>(k)], c.leafStart + static_cast<float>(k));
    if (c.runEnd < 6.0f) {
      const float beforeEnd = c.runEnd - c.runEnd * 1e-5f;
      EXPECT_NE(std::find(s.base.samples.begin(), s.base.samples.end(), beforeEnd), s.base.samples.end());
    }
  }
}

TEST(MetaballMarch, NoIntervalsOrAPassedListIsNoHit) {
  Searcher s(0.5f);
  int answer = -1;
  s.search({}, false, 1.0, 1e-7, 0.0, nullptr, &answer);
  EXPECT_EQ(answer, 0);
  FuncLeaf flat([](float) { return 0.0f; });
  s.search({{&flat, {0.0f, 3.0f}}}, false, 1.0, 1e-7, 0.0, nullptr, &answer);
  EXPECT_EQ(answer, 0);
  // A crossing whose point has no normal (the base's own particles are far
  // away) is no hit either.
  FuncLeaf wall([](float x) { return x > 1.5f ? 1.0f : 0.0f; });
  s.search({{&wall, {0.0f, 3.0f}}}, false, 1.0, 1e-7, 0.0, nullptr, &answer);
  EXPECT_EQ(answer, 0);
  // Nor is a list passed with a normal where the march stopped (the base's
  // particle beside the sample past the list's end).
  Searcher near(0.5f, 0, Vector(5.5f, 0, 0));
  near.search({{&flat, {0.0f, 3.0f}}}, false, 1.0, 1e-7, 0.0, nullptr, &answer);
  EXPECT_EQ(answer, 0);
  ASSERT_FALSE(near.base.samples.empty());
  EXPECT_EQ(near.base.samples.back(), 5.0f);
}

}  // namespace

namespace {

// A value visitor that sums every item it is handed: the march over it has
// no particles to leave out.
class EveryItem final : public KMetaball::FieldBase {
 public:
  explicit EveryItem(KMetaball::FieldBase& sum) : FieldBase(sum.type, sum.point), inner(sum) {}
  void accumulate(const int* items, int count, double time) override {
    inner.point = point;
    inner.value = value;
    inner.accumulate(items, count, time);
    value = inner.value;
  }
  KMetaball::FieldBase& inner;
};

struct NearCase {
  const char* name;
  bool moving;
  int kernel;
  bool negatives;
};

void PrintTo(const NearCase& c, std::ostream* os) { *os << c.name; }

class MarchNearTheRay : public ::testing::TestWithParam<NearCase> {};

// The march sums only the particles whose spheres the ray passes near;
// over blobs, holes, grazing rays, rays from inside and moving blobs the
// answers, distances, points and normals are those of a march over every
// particle of the leaves, to the bit.
TEST_P(MarchNearTheRay, GivesTheBitsOfTheMarchOverEveryParticle) {
  const NearCase c = GetParam();
  const float extent = 12.0f;
  auto ps = randomParticles(1500, 23, extent, 0.8f, 1.6f);
  for (size_t i = 0; i < ps.size(); i++) {
    ps[i].v = ps[i].v * 100.0f;
    if (c.negatives && i % 9 == 0) ps[i].r = -ps[i].r;
  }
  MetaballSystemParams params = defaultParams(c.kernel, 0.5f);
  params.stepLength = 0.1f;
  params.hasNegative = c.negatives ? 1 : 0;
  Sample s(ps, &params);
  KMetaball::MetaballBase base(c.moving);
  ASSERT_EQ(base.init(&s.data, c.moving ? &s.data : nullptr), 1);
  KMetaball::MTInterface& box = *base.getContainer();
  const double time = c.moving ? 0.63 : 0.0;
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  int hits = 0, inside = 0;
  for (int i = 0; i < 300; i++) {
    const float o[3] = {extent * u(rng), extent * u(rng), i % 2 ? extent * u(rng) : -1.6f * extent};
    float d[3] = {u(rng), u(rng), i % 2 ? u(rng) : 1.0f};
    if (i % 5 == 0) d[0] = d[1] = 0.0f;
    const Vector start(o[0], o[1], o[2]);
    const int startInside = fieldAt(box, start, c.kernel, time) > 0.5f;
    inside += startInside;
    struct Answer {
      int found;
      double t;
      Vector p, n;
    } a[2];
    for (int k = 0; k < 2; k++) {
      RayIntervalList list;
      ASSERT_EQ(box.collectRayIntervals(MetaballRay(o, d, 0.0, 1e18), list, time, 0, nullptr), 1);
      a[k].t = 0.0;
      a[k].p = a[k].n = Vector(0, 0, 0);
      if (c.moving) {
        KMetaball::FieldValueMoving f(box.getPositions(0), box.getPositions(1), box.getRadii(0), box.getRadii(1), start,
                                      c.kernel);
        EveryItem all(f);
        KMetaball::FieldBase& v = k ? static_cast<KMetaball::FieldBase&>(all) : f;
        a[k].found =
            base.findSurface(nullptr, o, d, list.first(), startInside, 0.1, 1e-7, a[k].t, a[k].p, a[k].n, v, time);
      } else {
        KMetaball::FieldValue f(box.getPositions(0), box.getRadii(0), start, c.kernel);
        EveryItem all(f);
        KMetaball::FieldBase& v = k ? static_cast<KMetaball::FieldBase&>(all) : f;
        a[k].found =
            base.findSurface(nullptr, o, d, list.first(), startInside, 0.1, 1e-7, a[k].t, a[k].p, a[k].n, v, time);
      }
    }
    hits += a[0].found;
    ASSERT_EQ(a[0].found, a[1].found) << "ray " << i;
    if (!a[0].found) continue;
    EXPECT_EQ(a[0].t, a[1].t) << "ray " << i;
    for (int k = 0; k < 3; k++) {
      EXPECT_EQ(a[0].p[k], a[1].p[k]) << "ray " << i;
      EXPECT_EQ(a[0].n[k], a[1].n[k]) << "ray " << i;
    }
  }
  EXPECT_GT(hits, 100);
  EXPECT_GE(inside, 3);
}

INSTANTIATE_TEST_SUITE_P(Cases, MarchNearTheRay,
                         ::testing::Values(NearCase{"Still", false, 0, false},
                                           NearCase{"StillWithHoles", false, 3, true},
                                           NearCase{"StillSmoothstep", false, 6, false},
                                           NearCase{"Moving", true, 0, false},
                                           NearCase{"MovingWithHoles", true, 5, true}),
                         [](const ::testing::TestParamInfo<NearCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// The single-ray search of a tree collects its intervals in windows along
// the ray; its answer is that of the search over the whole list, to the
// bit: rays from outside and inside a cloud long enough for several
// windows, rays that miss, rays that graze, blobs that share box faces
// (equal interval starts) and a start part way along; a still cloud, and
// one whose particles move about their size over the shutter (its boxes
// interpolated at the ray's time), searched early and late in it.
class MetaballWindowedSearch : public ::testing::TestWithParam<bool> {};

TEST_P(MetaballWindowedSearch, GivesTheBitsOfTheSearchOverTheWholeList) {
  const bool moving = GetParam();
  const float extent = 30.0f;
  auto ps = randomParticles(6000, 41, extent, 0.8f, 1.6f);
  for (Particle& q : ps) q.v = q.v * 3.0f;
  // Holes: a leaf the windows left out where it counts would raise the
  // field there, not only lower it.
  for (size_t i = 0; i < ps.size(); i += 6) ps[i].r = -1.5f * ps[i].r;
  // Copies side by side on a grid: their boxes share faces.
  for (int i = 0; i < 200; i++) {
    Particle q = ps[static_cast<size_t>(i)];
    q.p = Vector(std::floor(q.p.x), std::floor(q.p.y), std::floor(q.p.z));
    q.r = 1.0f;
    ps.push_back(q);
    q.p.x += 2.0f;
    ps.push_back(q);
  }
  for (const float stepLength : {0.1f, 0.37f}) {
    MetaballSystemParams params = defaultParams(0, 0.5f);
    params.stepLength = stepLength;
    params.hasNegative = 1;
    Sample s(ps, &params);
    KMetaball::MetaballBase base(moving);
    ASSERT_EQ(base.init(&s.data, moving ? &s.data : nullptr), 1);
    KMetaball::MTInterface& box = *base.getContainer();
    if (moving) {
      ASSERT_GT(box.getPositions(1)[0].length(), 0.0f);
    }
    std::mt19937 rng(8);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    int hits = 0, far = 0;
    for (int i = 0; i < 400; i++) {
      double o[3] = {extent * u(rng), extent * u(rng), extent * u(rng)};
      if (i % 3 == 0) o[0] = -2.0 * extent;
      float d[3] = {u(rng), u(rng), u(rng)};
      if (i % 3 == 0) d[0] = 1.0f;
      if (i % 11 == 0) d[1] = d[2] = 0.0f;
      const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      if (i % 2) {
        for (float& c : d) c /= len;
      }
      const double tMin = i % 5 == 0 ? 4.0 : 0.0;
      const double time = moving ? (i % 2 ? 0.9 : 0.2) : 0.0;
      KMetaball::SurfaceHit a;
      const int fa = base.traceRay(nullptr, o, d, tMin, 1e18, time, a);
      // The same search by hand over the whole list.
      const float n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      const float inv = 1.0f / n;
      double step = stepLength * inv;
      if (step < 0.0001) step = 0.0001;
      double t = tMin + 0.0001 * inv;
      RayIntervalList list;
      ASSERT_EQ(box.collectRayIntervals(MetaballRay(o, d, 0.0, 1e18), list, time, 0, nullptr), 1);
      const float of[3] = {static_cast<float>(o[0]), static_cast<float>(o[1]), static_cast<float>(o[2])};
      const float tf = static_cast<float>(t);
      const Vector p0(static_cast<float>(o[0] + static_cast<double>(d[0] * tf)),
                      static_cast<float>(o[1] + static_cast<double>(d[1] * tf)),
                      static_cast<float>(o[2] + static_cast<double>(d[2] * tf)));
      KMetaball::FieldValue fs(box.getPositions(0), box.getRadii(0), p0, 0);
      KMetaball::FieldValueMoving fm(box.getPositions(0), box.getPositions(1), box.getRadii(0), box.getRadii(1), p0, 0);
      KMetaball::FieldBase& f = moving ? static_cast<KMetaball::FieldBase&>(fm) : fs;
      box.evalField(f, time);
      Vector p, nn;
      int fb = list.first()
                   ? base.findSurface(nullptr, of, d, list.first(), f.value > 0.5f, step, inv * 1e-7, t, p, nn, f, time)
                   : 0;
      if (fb && !(t > tMin)) fb = 0;
      ASSERT_EQ(fa, fb) << "ray " << i;
      if (!fa) continue;
      hits++;
      far += a.t * n > 64.0 * stepLength * 2;
      EXPECT_EQ(a.t, t) << "ray " << i;
      for (int k = 0; k < 3; k++) {
        EXPECT_EQ(a.point[k], p[k]) << "ray " << i;
        EXPECT_EQ(a.normal[k], nn[k]) << "ray " << i;
      }
    }
    EXPECT_GT(hits, 150);
    // Some hits lie beyond the first window.
    EXPECT_GT(far, 20);
  }
}

INSTANTIATE_TEST_SUITE_P(Motion, MetaballWindowedSearch, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Moving" : "Still"; });

TEST(MetaballMarch, AHitsNormalIsTheWholeTreesGradientThereToTheBit) {
  // The hit's normal is summed from the leaves of the ray's own list that
  // hold the point: it must be the gradient the whole tree gives there,
  // bit for bit, where many leaves' spheres overlap the point (their sum's
  // order counts), for grown spheres (a threshold this low grows the
  // normal's radii), still and moving, from rays that start outside, deep
  // inside and beyond the first windows.
  const float extent = 12.0f;
  auto ps = randomParticles(3000, 77, extent, 2.4f, 4.8f);
  for (Particle& q : ps) q.v = q.v * 40.0f;
  for (const bool moving : {false, true})
    for (const float threshold : {0.5f, 0.005f}) {
      SCOPED_TRACE(::testing::Message() << (moving ? "moving" : "still") << ", threshold " << threshold);
      MetaballSystemParams params = defaultParams(0, threshold);
      params.stepLength = 0.1f;
      Sample s(ps, &params);
      KMetaball::MetaballBase base(moving);
      ASSERT_EQ(base.init(&s.data, moving ? &s.data : nullptr), 1);
      std::mt19937 rng(5);
      std::uniform_real_distribution<float> u(-1.0f, 1.0f);
      int hits = 0, insideStarts = 0;
      for (int i = 0; i < 600; i++) {
        double o[3] = {extent * u(rng), extent * u(rng), extent * u(rng)};
        float d[3] = {u(rng), u(rng), u(rng)};
        if (i % 2 == 0) {
          // From outside towards the cloud.
          o[i % 3] = (i % 4 ? 3.0 : -3.0) * extent;
          for (int a = 0; a < 3; a++) d[a] = static_cast<float>(extent * 0.5 * u(rng) - o[a]);
        }
        const double time = moving ? 0.5 + 0.5 * u(rng) : 0.0;
        KMetaball::SurfaceHit hit;
        if (!base.traceRay(nullptr, o, d, 0.0, 1e18, time, hit)) continue;
        hits++;
        insideStarts += i % 2;
        Vector g(0, 0, 0);
        ASSERT_EQ(base.fieldNormal(hit.point, g, time), 1) << "ray " << i;
        for (int a = 0; a < 3; a++) ASSERT_EQ(hit.normal[a], g[a]) << "ray " << i << ", axis " << a;
      }
      EXPECT_GT(hits, 500);
      EXPECT_GT(insideStarts, 250);
    }
}

// A moving tree's windows hold the whole list's first entries: of the
// intervals that start before the limit, every one and in the same order,
// and far fewer entries than the whole ray's where the limit is near.
TEST(MetaballMarch, AMovingTreesWindowHoldsTheWholeListsFirstEntries) {
  const float extent = 30.0f;
  auto ps = randomParticles(6000, 41, extent, 0.8f, 1.6f);
  for (Particle& q : ps) q.v = q.v * 3.0f;
  MetaballSystemParams params = defaultParams(0, 0.5f);
  Sample s(ps, &params);
  KMetaball::MetaballBase base(true);
  ASSERT_EQ(base.init(&s.data, &s.data), 1);
  KMetaball::MTInterface& box = *base.getContainer();
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  int shorter = 0;
  for (int i = 0; i < 200; i++) {
    const double o[3] = {-2.0 * extent, extent * u(rng), extent * u(rng)};
    float d[3] = {1.0f, 0.3f * u(rng), 0.3f * u(rng)};
    if (i % 7 == 0) d[1] = d[2] = 0.0f;
    const double time = (i % 5) / 4.0;
    const MetaballRay ray(o, d, 0.0, 1e18);
    RayIntervalList whole, part;
    ASSERT_EQ(box.collectRayIntervals(ray, whole, time, 0, nullptr), 1);
    const double limit = static_cast<double>(static_cast<float>(1.3 * extent + 5.0 * u(rng)));
    ASSERT_EQ(box.collectRayIntervalsBefore(ray, part, time, limit), 1);
    std::vector<const KMetaball::RayInterval*> a, b;
    for (const KMetaball::RayInterval* e = whole.first(); e && e->tNear < limit; e = e->next) a.push_back(e);
    for (const KMetaball::RayInterval* e = part.first(); e && e->tNear < limit; e = e->next) b.push_back(e);
    ASSERT_EQ(a.size(), b.size()) << "ray " << i;
    for (size_t k = 0; k < a.size(); k++) {
      EXPECT_EQ(a[k]->leaf, b[k]->leaf) << "ray " << i;
      EXPECT_EQ(a[k]->tNear, b[k]->tNear) << "ray " << i;
      EXPECT_EQ(a[k]->tFar, b[k]->tFar) << "ray " << i;
    }
    shorter += part.count() * 2 < whole.count();
  }
  EXPECT_GT(shorter, 100);
}

// Windows along a ray collected one after another, each appended behind
// the last, give the whole list entry for entry and in its order, with the
// entries already there and their links left alone: cut at random places
// and at the very starts of entries (which go to the window that starts
// there), through still and moving trees.
class MetaballWindowLists : public ::testing::TestWithParam<bool> {};

TEST_P(MetaballWindowLists, AppendedOneAfterAnotherMakeTheWholeList) {
  const bool moving = GetParam();
  const float extent = 30.0f;
  auto ps = randomParticles(6000, 43, extent, 0.8f, 1.6f);
  for (Particle& q : ps) q.v = q.v * 3.0f;
  MetaballSystemParams params = defaultParams(0, 0.5f);
  Sample s(ps, &params);
  KMetaball::MetaballBase base(moving);
  ASSERT_EQ(base.init(&s.data, moving ? &s.data : nullptr), 1);
  KMetaball::MTInterface& box = *base.getContainer();
  std::mt19937 rng(12);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  int atStarts = 0, rays = 0;
  for (int i = 0; i < 150; i++) {
    const double o[3] = {-2.0 * extent, extent * u(rng), extent * u(rng)};
    float d[3] = {1.0f, 0.4f * u(rng), 0.4f * u(rng)};
    if (i % 7 == 0) d[1] = d[2] = 0.0f;
    const double time = moving ? (i % 5) / 4.0 : 0.0;
    const MetaballRay ray(o, d, 0.0, 1e18);
    RayIntervalList whole;
    ASSERT_EQ(box.collectRayIntervals(ray, whole, time, 0, nullptr), 1);
    // Rays that leave the cloud's side early have little to cut.
    if (whole.count() < 4) continue;
    rays++;
    std::vector<float> cuts;
    for (int k = 0; k < 4; k++) cuts.push_back(static_cast<float>(extent * (2.0 + 1.2 * u(rng))));
    // Cuts at entries' starts, shared by several entries where leaves
    // start on one face.
    for (int k = 0; k < 3; k++)
      cuts.push_back(whole[static_cast<int>(rng() % static_cast<unsigned>(whole.count()))].tNear);
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    cuts.push_back(std::numeric_limits<float>::infinity());
    RayIntervalList part;
    RayInterval* head = nullptr;
    float from = -std::numeric_limits<float>::infinity();
    for (const float limit : cuts) {
      part.setFirst(head);
      const int begin = part.count();
      ASSERT_EQ(box.collectRayIntervalsBetween(ray, part, time, from, limit), 1);
      head = part.first();
      for (int k = begin; k < part.count(); k++) {
        EXPECT_GE(part[k].tNear, from);
        EXPECT_LT(part[k].tNear, limit);
        atStarts += part[k].tNear == from;
      }
      if (part.count() > begin) {
        RayInterval* last = head;
        while (last && last->next) last = last->next;
        (last ? last->next : head) = &part[begin];
      }
      from = limit;
    }
    std::vector<const RayInterval*> a, b;
    for (const RayInterval* e = whole.first(); e; e = e->next) a.push_back(e);
    for (const RayInterval* e = head; e; e = e->next) b.push_back(e);
    ASSERT_EQ(a.size(), b.size()) << "ray " << i;
    for (size_t k = 0; k < a.size(); k++) {
      EXPECT_EQ(a[k]->leaf, b[k]->leaf) << "ray " << i << " entry " << k;
      EXPECT_EQ(a[k]->tNear, b[k]->tNear) << "ray " << i;
      EXPECT_EQ(a[k]->tFar, b[k]->tFar) << "ray " << i;
    }
  }
  EXPECT_GT(rays, 100);
  EXPECT_GT(atStarts, 100);
}

INSTANTIATE_TEST_SUITE_P(Motion, MetaballWindowLists, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Moving" : "Still"; });

}  // namespace

namespace {

// A leaf of the given items of a caller's particle arrays.
class ItemsLeaf final : public FieldInterface {
 public:
  explicit ItemsLeaf(std::vector<int> of) : items(std::move(of)) {}
  void evalField(KMetaball::FieldBase& v, double time) override { evalAllItems(v, time); }
  void evalAllItems(KMetaball::FieldBase& v, double time) override {
    v.accumulate(items.data(), static_cast<int>(items.size()), time);
  }
  void getItems(const int*& out, int& count) override {
    out = items.data();
    count = static_cast<int>(items.size());
  }
  int intersectsAny(const MetaballRay&, double) override { return 1; }
  void collectIntervals(const MetaballRay&, RayIntervalList&, double) override {}

  std::vector<int> items;
};

// Particles of radius 1 on the x axis, searched along a ray on it over
// hand-made entries: the search by particle (the picks and their chords)
// against the search over every item of the entries' leaves, which keeps
// no chords.
struct AxisSearch {
  std::vector<Vector> centres;
  std::vector<float> radii;
  std::vector<std::unique_ptr<ItemsLeaf>> leaves;
  RayIntervalList list;
  Searcher s{0.5f};

  AxisSearch(std::vector<float> xs, std::vector<std::pair<std::pair<float, float>, std::vector<int>>> entries) {
    for (float x : xs) {
      centres.push_back(Vector(x, 0, 0));
      radii.push_back(1.0f);
    }
    for (auto& e : entries) {
      leaves.push_back(std::make_unique<ItemsLeaf>(e.second));
      list.append(e.first.first, e.first.second, leaves.back().get(), KMetaball::leafInterval);
      leaves.back()->order = static_cast<std::int64_t>(leaves.size());
    }
    list.sort();
    list.link();
  }

  struct Run {
    int found;
    double t;
    std::vector<float> samples;
  };
  // From (ox, 0, 0) along +x; each search takes its notes back from the
  // list's entries, so the list serves the next.
  Run run(bool byParticle, float ox = 0.0f) {
    s.base.samples.clear();
    const float o[3] = {ox, 0, 0}, d[3] = {1, 0, 0};
    Vector p, n;
    KMetaball::FieldValue v(centres.data(), radii.data(), Vector(0, 0, 0), 0);
    EveryItem all(v);
    KMetaball::FieldBase& visitor = byParticle ? static_cast<KMetaball::FieldBase&>(v) : all;
    Run r;
    r.t = 0.0;
    r.found = s.base.findSurface(nullptr, o, d, list.first(), 0, 0.1, 1e-7, r.t, p, n, visitor, 0.0);
    r.samples = s.base.samples;
    return r;
  }
};

void expectSameRun(const AxisSearch::Run& a, const AxisSearch::Run& b) {
  EXPECT_EQ(a.found, b.found);
  EXPECT_EQ(a.t, b.t);
  EXPECT_EQ(a.samples, b.samples);
}

}  // namespace

// An outside search passes over an entry while its picks' chords lie ahead
// of the samples, and still leaves it once the samples pass its end: the
// same samples and crossing as the search that keeps no chords. Cases: an
// entry whose particle lies beyond its own end (whose leaving lets the
// march jump to the next entry's start), an entry whose particle lies
// well inside it, and two entries whose chords overlap.
TEST(MetaballMarch, PicksAheadOfTheSamplesNeitherKeepNorLoseTheirEntry) {
  struct Case {
    const char* name;
    std::vector<float> xs;
    std::vector<std::pair<std::pair<float, float>, std::vector<int>>> entries;
  };
  const std::vector<Case> cases = {
      {"particle past the entry's end", {6.0f, 20.0f}, {{{0.0f, 1.0f}, {0}}, {{18.5f, 21.5f}, {1}}}},
      {"particle inside the entry", {9.0f, 20.0f}, {{{0.0f, 12.0f}, {0}}, {{18.5f, 21.5f}, {1}}}},
      {"chords overlapping", {9.0f, 9.8f}, {{{0.0f, 10.5f}, {0}}, {{0.5f, 11.0f}, {1}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AxisSearch a(c.xs, c.entries);
    const AxisSearch::Run byParticle = a.run(true), byItem = a.run(false);
    expectSameRun(byParticle, byItem);
    ASSERT_FALSE(byItem.samples.empty());
  }
  // The first case's search leaves the first entry at the sample after the
  // first one past its end (which m, the last sample below, then passes)
  // and goes on at the next entry's start.
  AxisSearch a(cases[0].xs, cases[0].entries);
  const AxisSearch::Run r = a.run(true);
  ASSERT_GE(r.samples.size(), 14u);
  EXPECT_LE(r.samples[10], 1.0f);
  EXPECT_GT(r.samples[11], 1.0f);
  EXPECT_LT(r.samples[12], 1.3f);
  EXPECT_EQ(r.samples[13], 18.5f);
  EXPECT_NEAR(r.t, 20.0 - std::sqrt(1.0 - std::sqrt(0.5)), 1e-6);
}

// A list searched again along another ray is picked again: what the first
// search noted of its entries (the picks and their stretch along the ray)
// is taken back with it, so the second search gives what it gives over a
// list of its own.
TEST(MetaballMarch, AListSearchedAgainAlongAnotherRayIsPickedAgain) {
  const std::vector<float> xs = {6.0f, 14.0f};
  const std::vector<std::pair<std::pair<float, float>, std::vector<int>>> entries = {{{0.0f, 16.0f}, {0, 1}}};
  AxisSearch reused(xs, entries);
  const AxisSearch::Run first = reused.run(true, 0.0f);
  EXPECT_NEAR(first.t, 6.0 - std::sqrt(1.0 - std::sqrt(0.5)), 1e-6);
  // From x = 3 the first particle's chord is [2, 4] along the ray, where
  // the first search's stretch began at 5.
  for (const float ox : {3.0f, -4.0f}) {
    SCOPED_TRACE(ox);
    const AxisSearch::Run again = reused.run(true, ox);
    AxisSearch fresh(xs, entries);
    expectSameRun(again, fresh.run(true, ox));
    expectSameRun(again, fresh.run(false, ox));
  }
}

// The picks of a search go to its thread's store, whose rows grow (and
// move) while the search holds picks made before: the sums read them where
// they went. A thread of its own starts with an empty store; two leaves of
// 200 particles each along the ray fill more than its first rows.
TEST(MetaballMarch, PicksMadeBeforeTheStoreGrowsAreSummedWhereTheyWent) {
  std::vector<float> xs;
  std::vector<int> first, second;
  for (int k = 0; k < 400; k++) {
    xs.push_back(10.0f + 0.37f * static_cast<float>(k));
    (k < 200 ? first : second).push_back(k);
  }
  const std::vector<std::pair<std::pair<float, float>, std::vector<int>>> entries = {{{8.0f, 200.0f}, first},
                                                                                     {{8.5f, 200.0f}, second}};
  AxisSearch::Run cold, warm, byItem;
  std::thread([&] {
    AxisSearch a(xs, entries);
    cold = a.run(true, 0.0f);
    warm = a.run(true, 0.0f);
    byItem = a.run(false, 0.0f);
  }).join();
  expectSameRun(cold, byItem);
  expectSameRun(warm, byItem);
  EXPECT_EQ(cold.found, 0);
  EXPECT_GT(cold.t, 9.0);
}
