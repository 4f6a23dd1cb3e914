// Segments, marching and the host integrators on small grids whose answer
// is known in closed form or from an independent step sum.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include "gridcache_testing.h"
#include "shaderfixture.h"
#include "volumegrid/fastexp.h"

namespace {

using ShaderTest::Grid;
using ShaderTest::Illuminator;
using TorvinPreview::fastExp;
using V = KUtils::Vector;

// A cube of n cells with one density throughout, whose optical depth is simply sigma times length
// times density. The grid is declared before the shader and so is destroyed after it, which keeps
// the attached data alive for as long as the shader exists.
struct Smoke {
  Grid g;
  VolumeShader s;
  Smoke(int n, float sigma, float density = 1.0f) : g(n, n, n) {
    g.fill(2, density);
    ShaderTest::smokeShader(s, sigma);
    g.attach(s);
  }
};

// Runs the transparency-only form over one shader, starting from no opacity, and returns what the
// grid absorbs along a to b. The result of BuildSegments is not looked at, so a ray that misses
// comes back as 0.
KUtils::Color alphaOf(VolumeShader& s, V a, V b, Illuminator& il, bool ownLight = false) {
  VolumeShader* list[1] = {&s};
  // The first flag asks for colour and the second for the sampled form. Without colour the list
  // marches as a shadow ray does, in steps of 2 cells instead of 0.8.
  SegmentList segs(&il, false, false);
  BuildSegments(segs, list, 1, a, b, 0);
  KUtils::Color o(0, 0, 0);
  segs.Shade(o, il, 0, ownLight);
  return o;
}

TEST(Marching, TheAlphaFormAlongAnAxisIsTheExponentialOfTheDepth) {
  for (float sigma : {-0.05f, -0.1f, -0.3f}) {
    Smoke m(32, sigma);
    Illuminator il;
    const KUtils::Color o = alphaOf(m.s, V(-5, 16.5f, 16.5f), V(40, 16.5f, 16.5f), il);
    // The box is 32 cells long, so sigma -0.1 gives 1 - e^-3.2, about 0.959. The margin is
    // relative, which keeps the check as strict for thin smoke as for dense.
    const double expected = 1.0 - std::exp(double(sigma) * 32.0);
    EXPECT_NEAR(o.r, expected, 2e-3 * expected) << sigma;
    EXPECT_EQ(o.r, o.b);
  }
}

TEST(Marching, TheColourFormMatchesAnIndependentStepSum) {
  // Smoke lit by a constant light, plus fire whose gradient ramps along x.
  Grid g(32, 32, 32);
  g.fill(2, 1.0f);
  // Reaches exactly 1 at the last voxel, number 31, so the ramp is read from end to end.
  g.fill(0, [](int x, int, int) { return float(x) / 31.0f; });
  std::vector<KUtils::Color> ramp(8000);
  // Red grows with the index, which turns the emitted red into a record of the entry that was
  // looked up.
  for (int i = 0; i < 8000; i++) ramp[size_t(i)] = KUtils::Color(float(i) / 8000.0f, 0.5f, 0.0f);
  VolumeShader s;
  ShaderTest::smokeShader(s, -0.1f);
  s.setMode(0, 0, true);
  // The shader is handed a bare pointer, so the ramp has to outlive the shading.
  s.fireGradient = ramp.data();
  s.shadedRequestBits = 1;
  s.meanSmokeColour = KUtils::Color(0.8f, 0.6f, 0.4f);
  g.attach(s);
  Illuminator il;
  VolumeShader* list[1] = {&s};
  SegmentList segs(&il, true, false);
  // BuildSegments returns 0 when the ray has something to march and 1 when it has not.
  ASSERT_EQ(BuildSegments(segs, list, 1, V(-5, 16.5f, 16.5f), V(40, 16.5f, 16.5f), 0), 0);
  KUtils::Color colour, opacity(0, 0, 0);
  segs.Shade(colour, opacity, il, 0);

  // 40 steps of 0.8 cells from distance 5, the last at the box end.
  const float L = 0.8f;
  const double alpha = 1.0 - double(fastExp(-0.1f * L));
  double T = 1.0, sum[3] = {0, 0, 0};
  for (int i = 1; i <= 40; i++) {
    // Sample i lies at the end of step i, and the fortieth falls on the box's end at 32.
    const double x = std::min(0.8 * i, 32.0);
    // Past the last voxel centre at 31 the fire holds its end value.
    const double fire = std::min(x, 31.0) / 31.0;
    // The lookup rounds to the nearest of 8000 entries. A fire of 1 would round to entry 8000, one
    // past the ramp, which is why the sum below limits it to 7999 / 8000.
    const double e[3] = {std::floor(fire * 8000.0 + 0.5) / 8000.0, 0.5, 0.0};
    const double smoke[3] = {0.8, 0.6, 0.4}, light[3] = {0.5, 0.75, 1.0};
    // Front to back: a step's light is weighted by the transparency left in front of it, so T must
    // be updated after the sum. The first step adds with T = 1 and alpha = 1 - e^-0.08, about
    // 0.077.
    for (int c = 0; c < 3; c++) sum[c] += T * alpha * (std::min(e[c], 7999.0 / 8000.0) + smoke[c] * light[c]);
    T *= 1.0 - alpha;
  }
  for (int c = 0; c < 3; c++) EXPECT_NEAR(colour[c], sum[c], 1e-4) << "channel " << c;
  EXPECT_NEAR(opacity.r, 1.0 - T, 1e-5);
}

// The edge cases of segments and steps, one row each.
TEST(Marching, EdgeCases) {
  // A check is its own function, so a failed ASSERT returns from that row alone and the following
  // rows still run.
  struct Row {
    const char* what;
    std::function<void()> check;
  };
  const std::vector<Row> rows = {
      {"a graze within 1e-6 gives no segment; a wider one does",
       [] {
         Smoke m(32, -0.1f);
         VolumeShader* list[1] = {&m.s};
         for (double delta : {5e-7, 2e-3}) {
           // The line x + y = delta cuts the box's corner (0, 0) on a chord
           // of about sqrt(2) delta.
           const V a(float(1.0 + delta), -1.0f, 3.0f), b(float(-1.0 + delta), 1.0f, 3.0f);
           Illuminator il;
           SegmentList segs(&il, true, false);
           EXPECT_EQ(BuildSegments(segs, list, 1, a, b, 0), delta < 1e-6 ? 1 : 0) << delta;
         }
         Illuminator il;
         SegmentList segs(&il, true, false);
         // The two ends differ by a single float step in z, about 1.2e-7, which leaves no usable
         // direction.
         EXPECT_EQ(BuildSegments(segs, list, 1, V(1, 1, 1), V(1, 1, 1.0000001f), 0), 1) << "degenerate ray";
         const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
         // Comparisons with NaN are false and infinite ends give no finite length, so such rays
         // must be turned away before the distances are used.
         for (const auto& [a, b] : {std::pair{V(nan, 1, 1), V(3, 3, 3)}, std::pair{V(1, 1, 1), V(inf, 3, 3)},
                                    std::pair{V(-inf, 1, 1), V(inf, 1, 1)}}) {
           SegmentList bad(&il, true, false);
           EXPECT_EQ(BuildSegments(bad, list, 1, a, b, 0), 1) << "a ray that is not finite";
         }
       }},
      {"a segment shorter than a step gives at most one sample, at its end",
       [] {
         // The ray is 0.3 long against a step of 0.8, so the step is cut to the segment's end at x
         // = 10.3.
         Smoke m(32, -0.5f);
         VolumeShader* list[1] = {&m.s};
         Illuminator il;
         SegmentList segs(&il, true, false);
         ASSERT_EQ(BuildSegments(segs, list, 1, V(10, 10.5f, 10.5f), V(10.3f, 10.5f, 10.5f), 0), 0);
         VolumeSegment& seg = *segs.head;
         EXPECT_TRUE(m.s.march(seg, il, 0, true));
         EXPECT_NEAR(seg.samplePosition.x, 10.3f, 1e-5f);
         EXPECT_GT(seg.opacity.r, 0.0f);
         // Asked twice, because a finished segment must go on answering false.
         EXPECT_FALSE(m.s.march(seg, il, 0, false));
         EXPECT_FALSE(m.s.march(seg, il, 0, false));
       }},
      {"softBorder up to 0.5 gives no fade; above it the border sample is clear",
       [] {
         for (float border : {0.0f, 0.5f, 3.0f}) {
           Smoke m(8, -0.5f);
           m.s.softBorder = border;
           VolumeShader* list[1] = {&m.s};
           Illuminator il;
           SegmentList segs(&il, true, false);
           // Along the y = 0 face: every sample has b = 0.
           ASSERT_EQ(BuildSegments(segs, list, 1, V(-1, 0, 4), V(9, 0.0f, 4), 0), 0);
           ASSERT_EQ(segs.segmentCount, 1);
           // A sample that the border fades to nothing is still returned as a step, with opacity
           // 0, and not skipped.
           ASSERT_TRUE(m.s.march(*segs.head, il, 0, true));
           if (border > 0.5f)
             EXPECT_EQ(segs.head->opacity.r, 0.0f) << "a border sample fades to nothing";
           else
             EXPECT_NEAR(segs.head->opacity.r, 1.0f - fastExp(-0.5f * 0.8f), 1e-6f) << border;
         }
         // Deep inside, the fade keeps the opacity.
         Smoke m(16, -0.5f);
         // The sample at x = 8.3 is 6.7 cells from the nearest face, more than the border of 3, so
         // the full 1 - e^-0.4, about 0.33, remains.
         m.s.softBorder = 3.0f;
         VolumeShader* list[1] = {&m.s};
         Illuminator il;
         SegmentList segs(&il, true, false);
         ASSERT_EQ(BuildSegments(segs, list, 1, V(7.5f, 7.5f, 7.5f), V(8.5f, 7.5f, 7.5f), 0), 0);
         ASSERT_TRUE(m.s.march(*segs.head, il, 0, true));
         EXPECT_NEAR(segs.head->opacity.r, 1.0f - fastExp(-0.5f * 0.8f), 1e-6f);
       }},
      {"the soft border fades by the distance to the nearest of all six faces",
       [] {
         // A grid of 8 spans 0 to 7; a border of 3 with the point 1.5 cells
         // from one face (and at least 2.5 from the others) gives phi 0.5.
         const float expected = 1.0f - std::sqrt(fastExp(-0.5f * 0.8f));
         struct Face {
           const char* name;
           V a, b;
         };
         // The fade scales the exponent: half of 0.4 leaves 1 - e^-0.2, about 0.181. The rays run
         // parallel to the face under test, so the first sample, 0.8 further on, is still 1.5 from
         // it and no nearer to another.
         const Face faces[] = {
             {"near x", V(1.5f, 3.5f, 4), V(1.5f, 4.5f, 4)}, {"far x", V(5.5f, 3.5f, 4), V(5.5f, 4.5f, 4)},
             {"near y", V(3.5f, 1.5f, 4), V(4.5f, 1.5f, 4)}, {"far y", V(3.5f, 5.5f, 4), V(4.5f, 5.5f, 4)},
             {"near z", V(3.5f, 4, 1.5f), V(4.5f, 4, 1.5f)}, {"far z", V(3.5f, 4, 5.5f), V(4.5f, 4, 5.5f)},
         };
         for (const Face& f : faces) {
           Smoke m(8, -0.5f);
           m.s.softBorder = 3.0f;
           VolumeShader* list[1] = {&m.s};
           Illuminator il;
           SegmentList segs(&il, true, false);
           ASSERT_EQ(BuildSegments(segs, list, 1, f.a, f.b, 0), 0) << f.name;
           ASSERT_TRUE(m.s.march(*segs.head, il, 0, true)) << f.name;
           EXPECT_NEAR(segs.head->opacity.r, expected, 1e-5f) << f.name;
         }
       }},
      {"heat haze returns empty steps instead of skipping them",
       [] {
         for (bool haze : {false, true}) {
           Smoke m(8, -0.5f, 0.0f);
           m.s.setMode(0, 2, haze);
           VolumeShader* list[1] = {&m.s};
           Illuminator il;
           SegmentList segs(&il, true, false);
           ASSERT_EQ(BuildSegments(segs, list, 1, V(-1, 4, 4), V(9, 4, 4), 0), 0);
           int steps = 0;
           // Only the opening call passes first = true; later calls carry on from the segment's
           // state.
           for (bool first = true; m.s.march(*segs.head, il, 0, first); first = false) {
             steps++;
             EXPECT_EQ(segs.head->opacity.r, 0.0f);
             EXPECT_EQ(segs.head->emission.g, 0.0f);
             // Ends the loop with a failure should march keep returning steps.
             ASSERT_LT(steps, 100);
           }
           // Eight cells in steps of 0.8 are 10 steps; without haze the empty grid returns none.
           EXPECT_EQ(steps, haze ? 10 : 0);
         }
       }},
      {"a sample on the upper border takes the last cell with no fraction",
       [] {
         VolumeShader s;
         const int dims[3] = {4, 5, 6};
         s.setMode(1, 2, false);
         s.InitVolume(dims);
         struct P {
           V p;
           int cell[3];
           // One bit per axis, 1 for x, 2 for y and 4 for z, set where the point is at or past the
           // last index. At (3, 2.5, 1) in a grid of 4 x 5 x 6 only x is, hence 1. Points below 0
           // move to cell 0 with no fraction and set no bit.
           int edges;
           float fx;
         } cases[] = {{V(4, 5, 6), {3, 4, 5}, 7, 0.0f},
                      {V(3, 2.5f, 1), {3, 2, 1}, 1, 0.0f},
                      {V(3.5f, 4.25f, 9), {3, 4, 5}, 7, 0.0f},
                      {V(2.25f, 0.5f, 0), {2, 0, 0}, 0, 0.25f},
                      {V(-0.5f, -3, 0.5f), {0, 0, 0}, 0, 0.0f}};
         for (const P& c : cases) {
           float f[3], g[3];
           // Starts at -1, a value no mask can take, so an untouched result fails.
           int cell[3], edges = -1;
           const long long index = s.cellOf(c.p, f, g, cell, edges);
           EXPECT_EQ(edges, c.edges);
           for (int a = 0; a < 3; a++) EXPECT_EQ(cell[a], c.cell[a]);
           // The corner (3, 4, 5) gives 3 + 4 * (4 + 5 * 5) = 119, the last of the 120 cells.
           EXPECT_EQ(index, cell[0] + 4LL * (cell[1] + 5LL * cell[2]));
           EXPECT_FLOAT_EQ(f[0], c.fx);
           EXPECT_FLOAT_EQ(g[0], 1.0f - c.fx);
         }
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    r.check();
  }
}

// A shader that records every march call with the distances of all the
// segments of the list it belongs to.
struct Recorded {
  // One entry of the log: the segment being stepped, its distance before the step, and the
  // distances of the other segments that have started and not ended at that moment.
  const VolumeSegment* segment;
  bool first;
  double before;
  std::vector<std::pair<const VolumeSegment*, double>> others;
};
// March has a fixed signature, so the log and the list reach it through these globals. Both must
// be set before anything is shaded, since the recorder dereferences them without a test.
std::vector<Recorded>* marchLog = nullptr;
SegmentList* marchList = nullptr;
// Keyed by address, so it is cleared before a run: a new segment could lie where an old one was.
std::map<const VolumeSegment*, bool> started;

class RecordingShader : public VolumeShader {
 public:
  bool march(VolumeSegment& s, Illuminator& il, float time, bool first) override {
    // The distance is copied before the base class marches, because marching moves it.
    Recorded r{&s, first, s.t, {}};
    // Segments that have not been stepped yet are left out, as they do not take part in the
    // ordering until they join.
    for (VolumeSegment* o = marchList->head; o; o = o->next)
      if (o != &s && started[o] && !o->ended()) r.others.push_back({o, o->t});
    marchLog->push_back(r);
    started[&s] = true;
    return VolumeShader::march(s, il, time, first);
  }
};

TEST(Integration, OverlappingGridsAreStepppedInDistanceOrder) {
  Grid ga(16, 16, 16), gb(16, 16, 16);
  ga.fill(2, 1.0f);
  gb.fill(2, 1.0f);
  RecordingShader a, b;
  for (RecordingShader* s : {&a, &b}) ShaderTest::smokeShader(*s, -0.05f);
  ga.attach(a);
  gb.attach(b);
  // b sits 6.3 units further along x.
  KUtils::Transform shift = KUtils::Transform::identity();
  // The transform takes world points into the grid, so a negative offset moves the grid the other
  // way, to 6.3 through 22.3 along x.
  shift.offs = V(-6.3f, 0, 0);
  b.setTransforms(shift, nullptr);
  std::vector<Recorded> log;
  marchLog = &log;
  started.clear();
  Illuminator il;
  // Handed over in the wrong order, so that the list has to sort by distance itself.
  VolumeShader* list[2] = {&b, &a};
  SegmentList segs(&il, true, false);
  marchList = &segs;
  // From x = -2 grid a is entered at distance 2 and grid b at 8.3, and the two overlap until a
  // ends at 18.
  ASSERT_EQ(BuildSegments(segs, list, 2, V(-2, 8.5f, 8.5f), V(30, 8.5f, 8.5f), 0), 0);
  ASSERT_EQ(segs.segmentCount, 2);
  EXPECT_EQ(segs.head->shader, &a) << "sorted by start distance";
  KUtils::Color colour, opacity(0, 0, 0);
  segs.Shade(colour, opacity, il, 0);
  // Both globals point at locals of this test and must not outlive them.
  marchList = nullptr;
  marchLog = nullptr;

  const VolumeSegment* segA = segs.head;
  const VolumeSegment* segB = segs.head->next;
  int joinedAt = -1;
  for (size_t i = 0; i < log.size(); i++) {
    const Recorded& r = log[i];
    if (r.first && r.segment == segB) {
      joinedAt = int(i);
      for (const auto& [o, t] : r.others)
        if (o == segA) {
          EXPECT_GT(t, 8.3 - 1e-6) << "b joins once a has passed its start";
        }
    }
    if (!r.first) {
      // The segment chosen must be no farther along than the others under way; otherwise light
      // would be added out of order.
      for (const auto& [o, t] : r.others) EXPECT_LE(r.before, t) << "call " << i << " advanced a farther segment";
    }
  }
  // Also fails when b never joined, which leaves the index at -1.
  ASSERT_GT(joinedAt, 0);
  EXPECT_FALSE(log[0].segment != segA);
  // Before b joined, only a was stepped, and only up to b's start.
  for (int i = 0; i < joinedAt; i++) {
    EXPECT_EQ(log[size_t(i)].segment, segA);
    EXPECT_LE(log[size_t(i)].before, 8.3 + 1e-6) << "call " << i;
  }
  EXPECT_GT(opacity.r, 0.0f);
}

TEST(Integration, SegmentsWithEqualStartsKeepTheirOrderAndTooDeepOnesAreNotShaded) {
  Smoke m1(8, -0.1f), m2(8, -0.1f), m3(8, -0.1f);
  // The ray's depth of 2 exceeds this one bounce, while the other two shaders keep the limit they
  // were set up with.
  m2.s.maxBounces = 1;
  VolumeShader* list[3] = {&m1.s, &m2.s, &m3.s};
  Illuminator il;
  il.rayFlags = VolumeShader::Illuminator::kSecondary;
  il.depth = 2;
  SegmentList segs(&il, true, false);
  ASSERT_EQ(BuildSegments(segs, list, 3, V(-1, 4, 4), V(9, 4, 4), 0), 0);
  const VolumeSegment* s = segs.head;
  // All three boxes are entered at distance 1, so the order can come only from the list passed in;
  // a sort that swaps equal keys would fail here.
  EXPECT_EQ(s->shader, &m1.s);
  EXPECT_TRUE(s->shaded());
  EXPECT_EQ(s->next->shader, &m2.s);
  EXPECT_FALSE(s->next->shaded()) << "deeper than its bounces: attenuates only";
  EXPECT_EQ(s->next->next->shader, &m3.s);
  // A transparency-only query leaves out grids with visibility bit 2.
  m2.s.visibilityFlags |= 4u;
  SegmentList shadow(&il, false, false);
  BuildSegments(shadow, list, 3, V(-1, 4, 4), V(9, 4, 4), 0);
  EXPECT_EQ(shadow.segmentCount, 2);
  SegmentList colour(&il, true, false);
  BuildSegments(colour, list, 3, V(-1, 4, 4), V(9, 4, 4), 0);
  // The same visibility bit has no effect when colour is asked for, so the grid is back in the
  // list.
  EXPECT_EQ(colour.segmentCount, 3);
}

TEST(Integration, TheSampledFormWithOneStratumIsAllOrNothing) {
  Smoke m(16, -0.05f);
  m.s.setMode(0, 0, false);
  // 1 - e^-0.8, about 0.55: far from both 0 and 1, so either outcome turns up often among the
  // trials.
  const double expected = 1.0 - std::exp(-0.05 * 16.0);
  int opaque = 0;
  const int trials = 4000;
  for (int i = 0; i < trials; i++) {
    // Seeded from the trial number, which makes a run repeatable while the rays stay independent.
    Illuminator il(std::uint64_t(i) + 7);
    VolumeShader* list[1] = {&m.s};
    SegmentList segs(&il, true, true);
    ASSERT_EQ(BuildSegments(segs, list, 1, V(-1, 8.5f, 8.5f), V(17, 8.5f, 8.5f), 0), 0);
    KUtils::Color colour, opacity(0, 0, 0);
    segs.Shade(colour, opacity, il, 0, 1);
    ASSERT_TRUE(opacity.r == 0.0f || opacity.r == 1.0f) << opacity.r;
    ASSERT_EQ(opacity.r, opacity.b);
    if (opacity.r == 0.0f) {
      // A ray that met no event must not carry light either.
      ASSERT_EQ(colour.r + colour.g + colour.b, 0.0f);
    } else {
      opaque++;
      // One event's radiance: the smoke lit by the light, nothing else.
      ASSERT_NEAR(colour.g, 0.75f, 1e-5f);
    }
  }
  // The standard error of a hit rate: sqrt(0.55 * 0.45 / 4000) is about 0.008, so five of them
  // allow roughly 0.04.
  const double p = double(opaque) / trials, sd = std::sqrt(expected * (1 - expected) / trials);
  EXPECT_NEAR(p, expected, 5 * sd);
}

TEST(Integration, TheSampledFormEstimatesTheColourFormWithoutBias) {
  // Over many rays the stratified events give the colour form's colour and
  // opacity on average, whatever the number of strata.
  Grid g(16, 16, 16);
  g.fill(2, [](int x, int, int) { return 0.2f + 0.05f * float(x); });
  g.fill(0, [](int x, int, int) { return float(x) / 15.0f; });
  std::vector<KUtils::Color> ramp(8000);
  for (int i = 0; i < 8000; i++) ramp[size_t(i)] = KUtils::Color(float(i) / 8000.0f, 0.25f, 0.0f);
  VolumeShader s;
  ShaderTest::smokeShader(s, -0.15f);
  s.setMode(0, 0, true);
  s.fireGradient = ramp.data();
  s.shadedRequestBits = 1;
  g.attach(s);
  VolumeShader* list[1] = {&s};
  // Strata of 0 selects the deterministic colour form; a positive number selects the sampled form
  // with that many strata. Both write into a fresh opacity, so a missed ray would return zeros.
  auto shade = [&](int strata, std::uint64_t seed, KUtils::Color& opacity) {
    Illuminator il(seed);
    SegmentList segs(&il, true, strata > 0);
    KUtils::Color c(0, 0, 0);
    opacity = KUtils::Color(0, 0, 0);
    if (BuildSegments(segs, list, 1, V(-1, 8.5f, 8.5f), V(17, 8.5f, 8.5f), 0) == 0) {
      if (strata > 0)
        segs.Shade(c, opacity, il, 0, strata);
      else
        segs.Shade(c, opacity, il, 0);
    }
    return c;
  };
  KUtils::Color refOpacity;
  const KUtils::Color ref = shade(0, 1, refOpacity);
  // A reference close to zero would make the relative margin on red below meaningless.
  ASSERT_GT(ref.r, 0.05f);
  for (int strata : {1, 4}) {
    const int trials = 6000;
    double sum[3] = {0, 0, 0}, sq = 0, op = 0;
    for (int i = 0; i < trials; i++) {
      KUtils::Color o;
      const KUtils::Color c = shade(strata, std::uint64_t(i) * 7 + 1, o);
      for (int k = 0; k < 3; k++) sum[k] += c[k];
      // Squares are kept for green alone, whose spread sets its margin; red and opacity use fixed
      // ones.
      sq += double(c.g) * c.g;
      op += o.r;
      ASSERT_GE(c.r, 0.0f);
    }
    // The error of the mean, from the mean of squares less the squared mean. Rounding can push
    // that difference just under zero, and the max keeps the square root from giving NaN.
    const double mean = sum[1] / trials, sd = std::sqrt(std::max(0.0, sq / trials - mean * mean) / trials);
    EXPECT_NEAR(mean, ref.g, 5 * sd + 1e-3) << strata << " strata";
    EXPECT_NEAR(sum[0] / trials, ref.r, 0.03 * ref.r) << strata << " strata";
    EXPECT_NEAR(op / trials, refOpacity.r, 0.02) << strata << " strata";
  }
}

TEST(Integration, NoFormGivesNegativeLightOrOpacityOutsideZeroToOne) {
  // Extinctions from nothing to a wall, steps from fine to coarse, every
  // scattering model, albedos to their extremes, the soft border and the
  // probabilistic modes.
  std::uint64_t seed = 1;
  // 4 extinctions, 3 steps, 4 models, 4 albedos and 3 variants make 576 combinations, hence the
  // tiny grid.
  for (float sigma : {-1e-6f, -0.05f, -3.0f, -200.0f})
    for (float step : {0.05f, 0.8f, 4.0f})
      for (int scatter : {0, 1, 2, 3})
        for (float albedo : {0.0f, 0.5f, 0.995f, 1.0f})
          for (int variant = 0; variant < 3; variant++) {
            Grid g(6, 5, 7);
            // Densities of 0, 1/3, 2/3 and 1 in a repeating pattern, so empty and full voxels lie
            // next to each other.
            g.fill(2, [](int x, int y, int z) { return float((x * 3 + y * 5 + z * 7) % 4) / 3.0f; });
            VolumeShader s;
            ShaderTest::smokeShader(s, sigma);
            s.stepFraction = s.shadowStepFraction = step;
            s.scatteringMode = scatter;
            // The three channels get different albedos: for 1 they are 1, 0.5 and 0, so both
            // extremes occur within one colour.
            s.meanSmokeColour = KUtils::Color(albedo, albedo * 0.5f, 1.0f - albedo);
            s.softBorder = variant == 1 ? 1.5f : 0.0f;
            // Variant 0 is plain, variant 1 adds the soft border and jitter, variant 2 jitter and
            // probabilistic marching on a self query.
            s.setMode(2, 7, variant == 2);
            s.setMode(1, 3, variant != 0);
            g.attach(s);
            VolumeShader* list[1] = {&s};
            Illuminator il(seed++);
            il.rayFlags = variant == 2 ? VolumeShader::Illuminator::kSelfQuery : 0;
            const V a(-2, 2.3f, -1), b(8, 3.1f, 9);
            // The opacities start at 0.1, as if something already stood in front of the grid.
            KUtils::Color o(0.1f, 0.1f, 0.1f), c;
            {
              // Shading advances the segments, so the three forms build their own lists over the
              // same ray.
              SegmentList segs(&il, false, false);
              BuildSegments(segs, list, 1, a, b, 0);
              segs.Shade(o, il, 0, variant == 1);
            }
            KUtils::Color oc(0.1f, 0.1f, 0.1f), os(0.1f, 0.1f, 0.1f), cs;
            {
              SegmentList segs(&il, true, false);
              BuildSegments(segs, list, 1, a, b, 0);
              segs.Shade(c, oc, il, 0);
            }
            {
              SegmentList segs(&il, true, true);
              BuildSegments(segs, list, 1, a, b, 0);
              segs.Shade(cs, os, il, 0, 3);
            }
            for (int k = 0; k < 3; k++) {
              ASSERT_TRUE(o[k] >= 0.0f && o[k] <= 1.0f) << sigma << " " << step << " " << scatter << " " << o[k];
              ASSERT_TRUE(oc[k] >= 0.0f && oc[k] <= 1.0f) << oc[k];
              ASSERT_TRUE(os[k] >= 0.0f && os[k] <= 1.0f) << os[k];
              ASSERT_TRUE(c[k] >= 0.0f && std::isfinite(c[k])) << c[k];
              ASSERT_TRUE(cs[k] >= 0.0f && std::isfinite(cs[k])) << cs[k];
              // Compositing may only add to the opacity; 1e-6 allows for rounding.
              ASSERT_GE(oc[k], 0.1f - 1e-6f) << "the opacity in front is kept";
            }
          }
}

TEST(Integration, TheMultipleScatteringModelStopsAtItsDepth) {
  // Eight steps of opacity 0.3: a depth of 2.4 against the stop depth
  // k F of each albedo (F = 0.25).
  struct Case {
    float albedo, stop;
  } cases[] = {{1.0f, 0.1f}, {1.0f, 0.09f}, {0.5f, 0.1f}, {0.5f, 0.0003f}, {0.0f, 0.6f}, {0.0f, 1e-5f}};
  for (const Case& c : cases) {
    // A shadow step covers 2 cells, and half the logarithm of 0.7 per cell leaves 0.7 of the
    // light, an opacity of 0.3.
    Smoke m(16, std::log(0.7f) / 2.0f);
    m.s.scatteringMode = 3;
    m.s.externalLightTransfer = 0.5f;
    m.s.stopTransparency = c.stop;
    m.s.meanSmokeColour = KUtils::Color(c.albedo, c.albedo, c.albedo);
    Illuminator il;
    const KUtils::Color o = alphaOf(m.s, V(-1, 8.5f, 8.5f), V(17, 8.5f, 8.5f), il);
    const double D = 8.0 * (1.0 - double(fastExp(std::log(0.7f) / 2.0f * 2.0f)));
    const double a = c.albedo, G = c.stop;
    // With albedo 1 and stop 0.1, k is 9 and the limit 0.25 * 9 = 2.25 lies under the depth of
    // 2.4, so the ray stops; with stop 0.09, k is about 10.1, the limit 2.53, and it goes on. The
    // second formula divides by 1 - a, so albedos near 1 need the first.
    const double k = a > 0.99 ? 1.0 / G - 1.0 : std::log((a * G + (1.0 - a)) / G) / (1.0 - a);
    ASSERT_GT(std::fabs(D - 0.25 * k), 0.02) << "a case on the boundary tells nothing";
    // Stopping sets the opacity to exactly 1, which makes an exact comparison possible.
    EXPECT_EQ(o.r == 1.0f, D > 0.25 * k) << "albedo " << c.albedo << " stop " << c.stop << " k " << k;
  }
}

TEST(Lighting, TheDiffuseMultiplierAppliesOnlyToScatteringModels) {
  for (int mode : {0, 2}) {
    Smoke m(8, -0.5f);
    m.s.diffuseMultiplier = 2.0f;
    m.s.scatteringMode = mode;
    Illuminator il;
    VolumeShader* list[1] = {&m.s};
    SegmentList segs(&il, true, false);
    ASSERT_EQ(BuildSegments(segs, list, 1, V(-1, 4, 4), V(9, 4, 4), 0), 0);
    ASSERT_TRUE(m.s.march(*segs.head, il, 0, true));
    // The light's green is 0.75 on white smoke. Model 0 must leave the multiplier of 2 out, model
    // 2 must apply it.
    EXPECT_NEAR(segs.head->emission.g, 0.75f * segs.head->opacity.g * (mode ? 2.0f : 1.0f), 1e-6f) << mode;
  }
}

TEST(Integration, MultipleScatteringFactors) {
  struct Case {
    float albedo;
    bool selfQuery;
  } cases[] = {{1.0f, false}, {0.995f, false}, {0.5f, false}, {0.5f, true}, {0.0f, false}};
  for (const Case& c : cases) {
    Smoke m(16, -0.05f);
    m.s.scatteringMode = 3;
    m.s.externalLightTransfer = 0.5f;
    m.s.shadowStrength = 1.0f;
    m.s.meanSmokeColour = KUtils::Color(c.albedo, c.albedo, c.albedo);
    Illuminator il;
    if (c.selfQuery) il.rayFlags = VolumeShader::Illuminator::kSelfQuery;
    const KUtils::Color o = alphaOf(m.s, V(-1, 8.5f, 8.5f), V(17, 8.5f, 8.5f), il);
    // 8 steps of 2 cells.
    const double step = 1.0 - double(fastExp(-0.05f * 2.0f));
    // The summed step opacities over 0.25: 8 * 0.0952 / 0.25 is about 3.05.
    const double tau = 8.0 * step / 0.25;
    // A query from the grid itself gets its transparency raised by the albedo, to 1.5 times for an
    // albedo of 0.5.
    const double f = c.selfQuery ? 1.0 + c.albedo : 1.0;
    double factor;
    // Near an albedo of 1 the general formula becomes 0 / 0; its limit is 1 / (tau + 1). The row
    // with 0.995 checks that this branch is taken before 1 is reached.
    if (c.albedo > 0.99)
      factor = f / (tau + 1.0);
    else
      factor = f * (1.0 - c.albedo) / (double(fastExp(float(tau * (1.0 - c.albedo)))) - c.albedo);
    EXPECT_NEAR(o.r, std::max(0.0, 1.0 - factor), 1e-5) << "albedo " << c.albedo << " self " << c.selfQuery;
  }
}

TEST(Marching, ASegmentOfWholeStepsIsSampledOncePerStep) {
  // 8 cells in steps of 2: the fourth step lands on the end exactly and
  // is the last.
  Smoke m(8, -0.1f);
  VolumeShader* list[1] = {&m.s};
  Illuminator il;
  SegmentList segs(&il, false, false);
  ASSERT_EQ(BuildSegments(segs, list, 1, V(-1, 4, 4), V(9, 4, 4), 0), 0);
  std::vector<float> at;
  for (bool first = true; m.s.march(*segs.head, il, 0, first); first = false) at.push_back(segs.head->samplePosition.x);
  // Comparing whole vectors checks the count as well: a rounding error at the end would show as a
  // fifth sample at 8.
  EXPECT_EQ(at, (std::vector<float>{2, 4, 6, 8}));
}

TEST(Integration, ThePlainAlphaFormStopsPerGridNotOnTheProduct) {
  // Two grids, each leaving a transparency of about 0.45: the product 0.2
  // is under the stop value 0.3, but neither grid alone is.
  Smoke a(8, -0.1f), b(8, -0.1f);
  for (Smoke* m : {&a, &b}) m->s.stopTransparency = 0.3f;
  KUtils::Transform shift = KUtils::Transform::identity();
  // Puts the second grid directly behind the first, from x = 8 to 16.
  shift.offs = V(-8, 0, 0);
  b.s.setTransforms(shift, nullptr);
  VolumeShader* list[2] = {&a.s, &b.s};
  Illuminator il;
  SegmentList segs(&il, false, false);
  ASSERT_EQ(BuildSegments(segs, list, 2, V(-1, 4, 4), V(17, 4, 4), 0), 0);
  KUtils::Color o(0, 0, 0);
  segs.Shade(o, il, 0, false);
  // Four shadow steps of 2 cells leave e^-0.8, about 0.449, per grid. The product is about 0.202,
  // so the opacity must come out near 0.798; a stop on the product would have made it 1.
  const double one = std::pow(double(fastExp(-0.2f)), 4);
  EXPECT_NEAR(o.r, 1.0 - one * one, 1e-5);
  EXPECT_LT(o.r, 1.0f);
}

TEST(Lighting, TheLightCacheHoldsTheLightOfAWhiteOrReducedAlbedo) {
  for (float reduction : {0.0f, 0.5f}) {
    Smoke m(4, -0.5f);
    m.s.setMode(1, 2, true);
    m.s.scatterReduction = reduction;
    // Smoke attached the grid before the cache bit was set, so it is attached again with the cache
    // on.
    m.g.attach(m.s);
    Illuminator il;
    il.varies = true;
    // An arbitrary seed that the lookup must put back, since it uses the entry's own seed while it
    // computes the light.
    il.sampleSeed = 12345;
    const KUtils::Color l = m.s.lightCacheLookup(V(1, 2, 3), il);
    EXPECT_EQ(il.calls, 1) << "a point on the lattice needs its own entry only";
    EXPECT_FLOAT_EQ(il.lastAlbedo.g, 1.0f - reduction);
    EXPECT_EQ(il.sampleSeed, 12345u) << "the ray's seed is given back";
    EXPECT_EQ(il.rayFlags, 0) << "the guard flags are restored";
    Illuminator direct;
    direct.varies = true;
    // Entry (1, 2, 3) of the 4 x 4 x 4 lattice is number 57. Seeding by entry makes the cached
    // light the same whichever ray asks first, and lets this direct call reproduce it.
    direct.sampleSeed = VolumeShader::cornerSeed(1 + 4 * (2 + 4 * 3));
    const KUtils::Color white = direct.illuminate(V(1, 2, 3), KUtils::Color(1, 1, 1), nullptr);
    EXPECT_NEAR(l.b, white.b, 1e-6f) << reduction;
    // Between points: the trilinear blend of the eight entries, each once.
    il.calls = 0;
    const KUtils::Color between = m.s.lightCacheLookup(V(1.5f, 2, 3), il);
    // y and z are whole, so just the corners at x = 1 and x = 2 have weight; the first is in the
    // cache already and one call remains.
    EXPECT_EQ(il.calls, 1);
    const KUtils::Color again = m.s.lightCacheLookup(V(1.5f, 2, 3), il);
    EXPECT_EQ(il.calls, 1) << "computed entries are reused";
    EXPECT_EQ(between.r, again.r);
    // The last point along an axis uses only the base corners.
    il.calls = 0;
    m.s.lightCacheLookup(V(3, 3, 3), il);
    // At the last lattice point there are no neighbours above, so one new entry is computed and
    // nothing beyond the grid is touched.
    EXPECT_EQ(il.calls, 1);
  }
}

TEST(Lighting, CornerSeedsDependOnThePointOnly) {
  std::map<std::uint32_t, int> seen;
  for (unsigned long long n = 0; n < 1000; n++) seen[VolumeShader::cornerSeed(n)]++;
  // Leaves room for a few collisions among the 1000 seeds.
  EXPECT_GT(seen.size(), 990u);
  // Point 3: s = 9, h = 66569, q = 2215365385.
  EXPECT_EQ(VolumeShader::cornerSeed(3), 584614923u);
  EXPECT_EQ(VolumeShader::cornerSeed(3 + (1ull << 32)), VolumeShader::cornerSeed(3 + (1ull << 32)));
}

TEST(Lighting, AStepWhoseFireDefinesTheOpacityHasNoScatteringAndNoLight) {
  Grid g(8, 8, 8);
  g.fill(0, 0.5f);
  g.fill(2, 1.0f);
  // The fire's own extinction of -2 differs clearly from the smoke's -0.1, so the opacity shows
  // which of them was used.
  std::vector<float> ext(8000, -2.0f);
  std::vector<KUtils::Color> fire(8000, KUtils::Color(1, 0.5f, 0.25f));
  VolumeShader s;
  ShaderTest::smokeShader(s, -0.1f);
  s.setMode(0, 0, true);
  s.fireOpacityMode = 2;
  s.fireExtinction = ext.data();
  s.fireGradient = fire.data();
  s.shadedRequestBits = 1;
  g.attach(s);
  Illuminator il;
  VolumeShader* list[1] = {&s};
  SegmentList segs(&il, true, false);
  ASSERT_EQ(BuildSegments(segs, list, 1, V(-1, 4, 4), V(9, 4, 4), 0), 0);
  ASSERT_TRUE(s.march(*segs.head, il, 0, true));
  EXPECT_EQ(segs.head->fireDefinesOpacity, 1.0f);
  // The smoke density is 1 here, yet with the fire defining the opacity nothing scatters, and the
  // costly light query must be left out.
  EXPECT_EQ(il.calls, 0) << "no light asked for";
  const float a = 1.0f - fastExp(-2.0f * 0.8f);
  // 1 - e^-1.6, about 0.80, from the fire alone; the smoke's extinction would add to it if it were
  // still counted.
  EXPECT_NEAR(segs.head->opacity.r, a, 1e-6f);
  EXPECT_NEAR(segs.head->emission.g, 0.5f * a, 1e-6f) << "the fire colour with its own opacity, once";
}

TEST(Lighting, GeometryModeWithoutTheCacheLightsOnlySecondaryRays) {
  for (std::uint8_t flags : {std::uint8_t(0), std::uint8_t(VolumeShader::Illuminator::kSecondary)}) {
    Smoke m(8, -0.5f);
    m.s.setMode(0, 4, false);
    Illuminator il;
    il.rayFlags = flags;
    VolumeShader* list[1] = {&m.s};
    SegmentList segs(&il, true, false);
    ASSERT_EQ(BuildSegments(segs, list, 1, V(-1, 4, 4), V(9, 4, 4), 0), 0);
    ASSERT_TRUE(m.s.march(*segs.head, il, 0, true));
    // A primary ray asks for no light and so stays dark; the secondary ray asks once for its one
    // step.
    EXPECT_EQ(il.calls, flags ? 1 : 0);
    EXPECT_EQ(segs.head->emission.g > 0.0f, flags != 0);
  }
}

class GiIlluminator : public Illuminator {
 public:
  KUtils::Color illuminate(const KUtils::Vector& p, const KUtils::Color& albedo, KUtils::Vector* d) override {
    // The base class runs first, so the two indirect values set afterwards are the ones the shader
    // finds.
    const KUtils::Color l = Illuminator::illuminate(p, albedo, d);
    channels[kGiLighting] = KUtils::Color(0.1f, 0.1f, 0.1f);
    channels[kRawGi] = KUtils::Color(0.2f, 0.2f, 0.2f);
    return l;
  }
};

TEST(Lighting, RawChannelsNeverDivideByAZeroColour) {
  Smoke m(8, -0.5f);
  // Red is 0 on purpose: taking the smoke colour back out of the lit result would divide by it.
  m.s.meanSmokeColour = KUtils::Color(0, 1, 1);
  GiIlluminator il;
  il.channelRequest = 0xf;
  VolumeShader* list[1] = {&m.s};
  SegmentList segs(&il, true, false);
  ASSERT_EQ(BuildSegments(segs, list, 1, V(-1, 4, 4), V(9, 4, 4), 0), 0);
  ASSERT_TRUE(m.s.march(*segs.head, il, 0, true));
  const KUtils::Color raw = il.channels[VolumeShader::Illuminator::kRawTotalLighting];
  EXPECT_EQ(raw.r, 0.0f);
  const float a = segs.head->opacity.g;
  EXPECT_NEAR(raw.g, 0.75f * a, 1e-6f);
  EXPECT_TRUE(std::isfinite(raw.r));
  // The indirect part: taken out of the direct channels, the raw one
  // weighted by the step's opacity.
  using Il = VolumeShader::Illuminator;
  // The two indirect parts are treated differently: the raw 0.2 is scaled by the step's opacity a
  // before it is taken off, the coloured 0.1 is taken off as it is. The total channel keeps both.
  EXPECT_NEAR(il.channels[Il::kRawDirectLighting].g, 0.75f * a - 0.2f * a, 1e-6f);
  EXPECT_NEAR(il.channels[Il::kDirectLighting].g, 0.75f * a - 0.1f, 1e-6f);
  EXPECT_NEAR(il.channels[Il::kTotalLighting].g, 0.75f * a, 1e-6f);
}

TEST(Marching, MarchToEventStopsWhereTheTransmittanceFallsBelowTheRandomNumber) {
  // Steps of 0.8 cells (along the ray here, the ray along x), each leaving
  // a transmittance of e^(sigma 0.8).
  const float sigma = -0.3f;
  const float per = fastExp(sigma * 0.8f);
  for (float xi : {0.9f, 0.5f, 0.05f, 1e-4f}) {
    Smoke m(16, sigma);
    Illuminator il;
    // The fixture's jitter value is the random number the transmittance is compared with, which
    // makes the event's place predictable.
    il.jitter = xi;
    VolumeShader* list[1] = {&m.s};
    SegmentList segs(&il, true, false);
    ASSERT_EQ(BuildSegments(segs, list, 1, V(-1, 8.5f, 8.5f), V(17, 8.5f, 8.5f), 0), 0);
    VolumeSegment& seg = *segs.head;
    int k = 1;
    double T = per;
    // A step leaves about 0.787. For 0.5 that gives 0.787, 0.619, 0.487 and so three steps; for
    // 1e-4 it takes 39, a distance of 32.2, far behind the grid's end at 17.
    while (T > xi && k < 100) {
      T *= per;
      k++;
    }
    const bool inside = 1.0 + 0.8 * k < 17.0;
    // With no event inside the segment the march reports false, and the fields checked below carry
    // no event.
    EXPECT_EQ(m.s.marchToEvent(seg, il, 0, true), inside) << xi;
    if (!inside) continue;
    EXPECT_NEAR(seg.t, 1.0 + 0.8 * k, 1e-4) << xi;
    EXPECT_EQ(seg.opacity.r, 1.0f);
    // The event's light: the smoke colour (white) lit by the light.
    EXPECT_NEAR(seg.emission.b, 1.0f, 1e-6f);
    // The light is asked for once, at the event, and not at the steps passed on the way.
    EXPECT_EQ(il.calls, 1);
  }
}

// Opacity from a texture, different per channel.
class TexturedOpacity : public VolumeShader {
 public:
  float alpha[3] = {0.1f, 0.3f, 0.5f};
  // Answers for map 2, the opacity, and returns black for other maps.
  void evalTexmap(float out[4], int map, const KUtils::Color&, const KUtils::Vector&) override {
    for (int c = 0; c < 3; c++) out[c] = map == 2 ? alpha[c] : 0.0f;
    out[3] = 1.0f;
  }
};

TEST(Marching, MarchToEventFollowsTheDarkestChannelsTransmittance) {
  // The event comes as soon as one channel has fallen to the random number:
  // the most opaque one (blue here) decides.
  Grid g(16, 16, 16);
  g.fill(2, 1.0f);
  TexturedOpacity s;
  ShaderTest::smokeShader(s, -0.3f);
  s.setMode(1, 0, true);
  g.attach(s);
  // The texture's opacity holds for one cell, so a step of 0.8 leaves 0.5^0.8, about 0.574, of
  // blue. That is 0.574, 0.330, 0.189: under 0.3 at the third step. Red, at 0.9^0.8 a step, would
  // need fifteen.
  const double per = std::pow(1.0 - 0.5, double(0.8f));
  const float xi = 0.3f;
  int k = 1;
  for (double T = per; T > xi; T *= per) k++;
  Illuminator il;
  il.jitter = xi;
  VolumeShader* list[1] = {&s};
  SegmentList segs(&il, true, false);
  ASSERT_EQ(BuildSegments(segs, list, 1, V(-1, 8.5f, 8.5f), V(17, 8.5f, 8.5f), 0), 0);
  ASSERT_TRUE(s.marchToEvent(*segs.head, il, 0, true));
  EXPECT_EQ(k, 3);
  EXPECT_NEAR(segs.head->t, 1.0 + 0.8 * k, 1e-4);
}

TEST(Marching, MarchToEventRemembersTheLastClearDistance) {
  Grid g(16, 16, 16);
  // Empty up to voxel 7 and dense from 8 on.
  g.fill(2, [](int x, int, int) { return x < 8 ? 0.0f : 1.0f; });
  VolumeShader s;
  ShaderTest::smokeShader(s, -0.3f);
  g.attach(s);
  Illuminator il;
  il.jitter = 0.2f;
  VolumeShader* list[1] = {&s};
  SegmentList segs(&il, false, false);
  ASSERT_EQ(BuildSegments(segs, list, 1, V(-1, 8.5f, 8.5f), V(17, 8.5f, 8.5f), 0), 0);
  ASSERT_TRUE(s.marchToEvent(*segs.head, il, 0, true));
  // A shadow ray's samples lie 2 cells apart from x = 2: x = 8 is dense,
  // 6 the last clear one.
  EXPECT_NEAR(segs.head->threshold, 1.0f + 6.0f, 1e-4f);
  // Distance 9 is the sample at x = 8. One dense step leaves at least e^-0.6, about 0.55, which is
  // above 0.2, so the event must come later than the first dense sample.
  EXPECT_GT(segs.head->t, 9.0);
}

TEST(Marching, AProbabilisticFireEventCarriesTheFireOfTheWholeStep) {
  // Fire opacity mode 1 with probabilistic marching: the event's emission
  // is the fire divided by the step's chance of an event.
  Grid g(16, 16, 16);
  g.fill(0, 0.5f);
  g.fill(2, 1.0f);
  std::vector<KUtils::Color> ramp(8000, KUtils::Color(0.4f, 0.2f, 0.1f));
  VolumeShader s;
  ShaderTest::smokeShader(s, -0.2f);
  s.setMode(0, 0, true);
  s.setMode(2, 7, true);
  s.fireOpacityMode = 1;
  s.fireGradient = ramp.data();
  s.shadedRequestBits = 1;
  g.attach(s);
  VolumeShader* list[1] = {&s};
  // The chance of an event in one step: the smoke's 1 - e^-0.16 plus a small constant, together
  // about 0.149.
  const float alpha = 1.0f - fastExp(-0.2f * 0.8f) + 0.001f;
  int events = 0;
  for (int i = 0; i < 50; i++) {
    Illuminator il(std::uint64_t(i) + 1);
    il.light = KUtils::Color(0, 0, 0);  // the fire alone
    SegmentList segs(&il, true, false);
    ASSERT_EQ(BuildSegments(segs, list, 1, V(-1, 8.5f, 8.5f), V(17, 8.5f, 8.5f), 0), 0);
    // Rays that pass through without an event say nothing about its emission.
    if (!s.march(*segs.head, il, 0, true)) continue;
    events++;
    // 0.4 / 0.149 * 0.8 is about 2.15: dividing by the chance makes the rare events add up to the
    // fire of all steps on average.
    EXPECT_NEAR(segs.head->emission.r, 0.4f / alpha * 0.8f, 1e-4f);
  }
  // Without this the test would pass even if no ray had an event.
  EXPECT_GT(events, 10);
}

TEST(Marching, ProbabilisticMarchingHitsAsOftenAsTheOpacity) {
  Smoke m(16, -0.05f);
  m.s.setMode(2, 7, true);
  // Sixteen cells are 20 steps of 0.8, so about 0.55 of the rays should be stopped.
  const double expected = 1.0 - std::pow(double(fastExp(-0.05f * 0.8f)), 20);
  int events = 0;
  const int trials = 4000;
  for (int i = 0; i < trials; i++) {
    Illuminator il(std::uint64_t(i) * 3 + 11);
    VolumeShader* list[1] = {&m.s};
    SegmentList segs(&il, true, false);
    ASSERT_EQ(BuildSegments(segs, list, 1, V(-1, 8.5f, 8.5f), V(17, 8.5f, 8.5f), 0), 0);
    // The first step returned is the event (an integrator stops there).
    if (m.s.march(*segs.head, il, 0, true)) {
      ASSERT_EQ(segs.head->opacity.r, 1.0f) << "an event is fully opaque";
      ASSERT_NEAR(segs.head->emission.g, 0.75f, 1e-5f) << "and carries the light of the whole step";
      // The event is declared once the transmittance is no longer above the threshold drawn for
      // the ray.
      ASSERT_LE(segs.head->transmittance.g, segs.head->threshold);
      events++;
    }
  }
  const double p = double(events) / trials, sd = std::sqrt(expected * (1 - expected) / trials);
  EXPECT_NEAR(p, expected, 5 * sd);
}

TEST(Marching, AnArgumentBelowItsRangeAbsorbsNothingAndAddsNoLight) {
  // A channel value under the range's minimum maps below 0: without care
  // its step would have a negative opacity and brighten what is behind.
  Smoke m(8, -0.5f, -1.0f);
  Illuminator il;
  const KUtils::Color o = alphaOf(m.s, V(-1, 4, 4), V(9, 4, 4), il);
  // Taken literally, a density of -1 over a shadow step of 2 cells gives 1 - e^1, about -1.7; the
  // shader must hold it at 0.
  EXPECT_EQ(o.r, 0.0f);
  // An opacity already in front of the grid, which a negative step would lower.
  KUtils::Color front(0.25f, 0.25f, 0.25f);
  VolumeShader* list[1] = {&m.s};
  SegmentList segs(&il, true, false);
  ASSERT_EQ(BuildSegments(segs, list, 1, V(-1, 4, 4), V(9, 4, 4), 0), 0);
  KUtils::Color c;
  segs.Shade(c, front, il, 0);
  EXPECT_FLOAT_EQ(front.r, 0.25f) << "the opacity in front stays";
  EXPECT_GE(c.r, 0.0f);
  EXPECT_EQ(c.g, 0.0f);
}

TEST(Marching, ARegionBelowItsRangeDoesNotDelayTheEvent) {
  // Half the grid maps below 0: the event lies where it lies with that half
  // empty, not further (no transmittance above 1 to spend first).
  float at[2];
  for (int i = 0; i < 2; i++) {
    Grid g(16, 16, 16);
    // The first run fills the near half with -1, the second with 0; the far half is the same in
    // both.
    g.fill(2, [i](int x, int, int) { return x < 8 ? (i == 0 ? -1.0f : 0.0f) : 1.0f; });
    VolumeShader s;
    ShaderTest::smokeShader(s, -0.3f);
    g.attach(s);
    GridSample below;
    s.sampleArguments(V(2, 8, 8), below, kRequestOpacity, 0, -1);
    // Checks the single step's opacity at x = 2, inside the near half, apart from the march.
    EXPECT_EQ(s.stepOpacity(below, 0.8f).r, 0.0f);
    Illuminator il;
    il.jitter = 0.5f;
    VolumeShader* list[1] = {&s};
    SegmentList segs(&il, false, false);
    ASSERT_EQ(BuildSegments(segs, list, 1, V(-1, 8.5f, 8.5f), V(17, 8.5f, 8.5f), 0), 0);
    ASSERT_TRUE(s.marchToEvent(*segs.head, il, 0, true));
    at[i] = float(segs.head->t);
  }
  // Exact, since both runs must take the same steps with the same transmittance.
  EXPECT_EQ(at[0], at[1]);
}

TEST(Integration, ShadowQueriesScaleTheirOpacity) {
  struct Case {
    float strength, density;
  } cases[] = {{1, 1}, {0.5f, 1}, {1, 2}, {0.25f, 3}};
  for (const Case& c : cases) {
    Smoke m(8, -0.1f);
    m.s.shadowStrength = c.strength;
    m.s.shadowDensityScale = c.density;
    Illuminator il;
    const KUtils::Color o = alphaOf(m.s, V(-1, 4, 4), V(9, 4, 4), il);
    // The scales act on the step's opacity, not on its extinction: strength 0.25 and density 3
    // turn 0.181 into 0.136, and four steps give 1 - 0.864^4, about 0.44.
    const double step = (1.0 - double(fastExp(-0.2f))) * c.density * c.strength;
    EXPECT_NEAR(o.r, 1.0 - std::pow(1.0 - step, 4), 1e-5) << c.strength << " " << c.density;
  }
}

TEST(Marching, StepsSkipEmptyCellsAndJitterBackFromTheirDistance) {
  Smoke m(8, -0.5f);
  // The trilinear kernel's voxel of a step is its truncated position.
  m.s.samplerKind = 1;
  ASSERT_TRUE(m.s.transpMap.setBitCount(512));
  // One bit per voxel, x fastest: the row at y = 4 and z = 4, where the ray's 4.5 truncates to.
  for (int x = 0; x < 4; x++) m.s.transpMap.setBit((unsigned long long)(x + 8 * (4 + 8 * 4)));
  VolumeShader* list[1] = {&m.s};
  Illuminator il;
  SegmentList segs(&il, true, false);
  ASSERT_EQ(BuildSegments(segs, list, 1, V(-1, 4.5f, 4.5f), V(9, 4.5f, 4.5f), 0), 0);
  ASSERT_TRUE(m.s.march(*segs.head, il, 0, true));
  EXPECT_GE(segs.head->samplePosition.x, 4.0f) << "cells 0 to 3 of the row are marked empty";
  // The steps at 0.8, 1.6, 2.4 and 3.2 fall in marked voxels; the fifth, at 4.0, is the first to
  // be sampled. Skipping keeps to the step grid and does not jump to a voxel's edge.
  EXPECT_NEAR(segs.head->samplePosition.x, 4.0f, 1e-5f);

  Smoke j(8, -0.5f);
  j.s.setMode(1, 3, true);
  VolumeShader* jl[1] = {&j.s};
  Illuminator ij(3);
  SegmentList js(&ij, true, false);
  ASSERT_EQ(BuildSegments(js, jl, 1, V(-1, 4.5f, 4.5f), V(9, 4.5f, 4.5f), 0), 0);
  ASSERT_TRUE(j.s.march(*js.head, ij, 0, true));
  EXPECT_GT(ij.jitter, 0.0f);
  // The first step ends 0.8 into the grid and the sample is moved back by a random part of the
  // step, so it stays within the stretch that the step covers.
  EXPECT_NEAR(js.head->samplePosition.x, 0.8f - ij.jitter * 0.8f, 1e-5f);
}

TEST(Marching, AnEmissiveFireStepWithoutOpacityIsStillReturned) {
  // Fire opacity mode 1: the fire is fully visible even where nothing
  // absorbs.
  for (float fire : {0.5f, 0.0f}) {
    Grid g(8, 8, 8);
    g.fill(0, fire);
    // No smoke at all, so the opacity alone would make every step look empty.
    g.fill(2, 0.0f);
    std::vector<KUtils::Color> ramp(8000);
    for (int i = 0; i < 8000; i++) ramp[size_t(i)] = KUtils::Color(float(i) / 8000.0f, 0, 0);
    VolumeShader s;
    ShaderTest::smokeShader(s, -0.5f);
    s.setMode(0, 0, true);
    s.fireOpacityMode = 1;
    s.fireGradient = ramp.data();
    s.shadedRequestBits = 1;
    g.attach(s);
    VolumeShader* list[1] = {&s};
    Illuminator il;
    SegmentList segs(&il, true, false);
    ASSERT_EQ(BuildSegments(segs, list, 1, V(-1, 4, 4), V(9, 4, 4), 0), 0);
    const bool got = s.march(*segs.head, il, 0, true);
    EXPECT_EQ(got, fire > 0.0f) << "a fire too dim to count is empty";
    if (got) {
      EXPECT_EQ(segs.head->opacity.r, 0.0f);
      // A fire of 0.5 reads entry 4000, red 0.5, times the step length of 0.8 gives 0.4. It is not
      // multiplied by the opacity, which is 0.
      EXPECT_NEAR(segs.head->emission.r, 0.5f * 0.8f, 1e-6f);
    }
  }
}

TEST(Integration, TheLightCacheGivesTheLightOfDirectLightingUnderAConstantLight) {
  KUtils::Color with, without;
  int cachedCalls = 0, directCalls = 0;
  for (bool cache : {true, false}) {
    Smoke m(16, -0.2f);
    m.s.setMode(1, 2, cache);
    // The cache mode was changed after Smoke had attached its grid, so the grid is attached once
    // more.
    m.g.attach(m.s);
    Illuminator il;
    VolumeShader* list[1] = {&m.s};
    SegmentList segs(&il, true, false);
    // A slanted ray, so the samples fall between lattice points and the cache has to interpolate.
    ASSERT_EQ(BuildSegments(segs, list, 1, V(-1, 7.3f, 8.6f), V(17, 8.1f, 8.2f), 0), 0);
    KUtils::Color c, o(0, 0, 0);
    segs.Shade(c, o, il, 0);
    (cache ? with : without) = c;
    (cache ? cachedCalls : directCalls) = il.calls;
  }
  for (int c = 0; c < 3; c++) EXPECT_NEAR(with[c], without[c], 1e-5f);
  // Two black results would agree as well, so the light must be plainly there.
  EXPECT_GT(without.g, 0.1f);
  EXPECT_GT(cachedCalls, 0);
  // Different numbers of light queries show that the cache really was in use in one of the runs.
  EXPECT_NE(cachedCalls, directCalls);
}

TEST(Integration, TheColourFormStopsAtTheStopTransparencyAndWeightsChannels) {
  Smoke m(32, -0.5f);
  m.s.stopTransparency = 0.2f;
  Illuminator il;
  il.channelRequest = 1u << VolumeShader::Illuminator::kDiffuseFilter;
  VolumeShader* list[1] = {&m.s};
  SegmentList segs(&il, true, false);
  ASSERT_EQ(BuildSegments(segs, list, 1, V(-1, 16, 16), V(33, 16, 16), 0), 0);
  KUtils::Color c, o(0, 0, 0);
  segs.Shade(c, o, il, 0);
  EXPECT_EQ(o.r, 1.0f) << "the ray stopped";
  // The diffuse filter of each step (smoke colour times opacity) weighted
  // by the transparency in front of it, up to the step that stopped.
  const double a = 1.0 - double(fastExp(-0.5f * 0.8f));
  double T = 1, sum = 0;
  // T runs 1, 0.670, 0.449, 0.301, 0.202, 0.135: five steps count, and the fifth, which crosses
  // 0.2, still adds its full share. The sum is about 0.865.
  while (T >= 0.2) {
    sum += T * a;
    T *= 1 - a;
  }
  EXPECT_NEAR(il.channels[VolumeShader::Illuminator::kDiffuseFilter].g, sum, 1e-5);
  // The smoke is white and the light's green 0.75, so the colour is the filter channel times the
  // light.
  EXPECT_NEAR(c.g, 0.75 * sum, 1e-5);
  // Five steps from distance 1 end near 5.
  EXPECT_LT(segs.head->t, 10.0) << "and went no further";
}

TEST(Lighting, ChannelsOfDepthNormalsAndTheSelfIlluminationMap) {
  using Il = VolumeShader::Illuminator;
  // Density rising along x: the normal points back along -x.
  Grid g(16, 16, 16);
  g.fill(2, [](int x, int, int) { return 0.1f + 0.05f * float(x); });
  VolumeShader s;
  ShaderTest::smokeShader(s, -0.2f);
  g.attach(s);
  Illuminator il;
  // Bit 14 requests the depth channel.
  il.channelRequest = (1u << Il::kNormal) | (1u << 14);
  s.zDepthChannel = 1;
  s.setMode(0, 4, false);  // geometry mode: unit normals
  VolumeShader* list[1] = {&s};
  {
    // The ray runs along z, across the gradient, so the normal cannot be mistaken for the ray's
    // own direction.
    SegmentList segs(&il, true, false);
    ASSERT_EQ(BuildSegments(segs, list, 1, V(8.5f, 8.5f, -1), V(8.5f, 8.5f, 17), 0), 0);
    ASSERT_TRUE(s.march(*segs.head, il, 0, true));
    const KUtils::Color n = il.channels[Il::kNormal];
    EXPECT_NEAR(n.r, -1.0f, 1e-3f);
    EXPECT_NEAR(n.g, 0.0f, 1e-3f);
    EXPECT_NEAR(n.b, 0.0f, 1e-3f);
  }
  // Depth normalised by the opacity: the opacity-weighted mean distance.
  s.setMode(0, 4, true);
  Illuminator d;
  d.channelRequest = 1u << 14;
  SegmentList segs(&d, true, false);
  ASSERT_EQ(BuildSegments(segs, list, 1, V(8.5f, 8.5f, -1), V(8.5f, 8.5f, 17), 0), 0);
  KUtils::Color c, o(0, 0, 0);
  segs.Shade(c, o, d, 0);
  // The ray keeps x = 8.5, where the density is 0.1 + 0.425 = 0.525, so its steps share one
  // opacity of about 0.08.
  const double a = 1.0 - double(fastExp(float((0.1 + 0.05 * 8.5) * -0.2 * 0.8)));
  double T = 1, depth = 0;
  for (int i = 1; i <= 20; i++) {
    // The box is entered at distance 1, so step i is sampled at 1 + 0.8 i, the twentieth at 17.
    depth += T * a * (1.0 + 0.8 * i);
    T *= 1 - a;
  }
  // Dividing by the total opacity turns the sum into a mean; without it a thin volume would seem
  // nearer than it is.
  EXPECT_NEAR(d.channels[Il::kDepth].r, depth / (1 - T), 1e-3);

  // The self-illumination map adds its light, times the colour, where it
  // has cells; nothing outside it.
  s.selfShadowMap = 1;
  s.selfIllumMapSize[0] = s.selfIllumMapSize[1] = s.selfIllumMapSize[2] = 4;
  s.selfIllumMapCellSize = 2.0f;
  const KUtils::Color glow(0.5f, 0.0f, 2.0f);
  ASSERT_TRUE(s.selfIllumMap.setCount(64, &glow, true));
  // Cells of size 2 put this at (1.5, 2.5, 3.5): z is on the map's very edge, half a cell past the
  // last centre, and still inside.
  EXPECT_FLOAT_EQ(s.selfIllumAt(V(3, 5, 7)).b, 2.0f);
  EXPECT_EQ(s.selfIllumAt(V(9, 5, 7)).b, 0.0f) << "beyond the map";
  EXPECT_EQ(s.selfIllumAt(V(-2.5f, 5, 7)).b, 0.0f) << "before the map";
  Illuminator lit;
  // With the light off, what is emitted can come only from the map.
  lit.light = KUtils::Color(0, 0, 0);
  SegmentList one(&lit, true, false);
  ASSERT_EQ(BuildSegments(one, list, 1, V(3, 3, -1), V(3, 3, 17), 0), 0);
  ASSERT_TRUE(s.march(*one.head, lit, 0, true));
  EXPECT_NEAR(one.head->emission.b, 2.0f * one.head->opacity.b, 1e-6f);
  EXPECT_EQ(one.head->emission.g, 0.0f);
}

// A clipping geometry of planes x = k at the listed distances along the
// gizmo ray: entering at even crossings, leaving at odd ones; or a wall
// that answers the same crossing for ever.
class Planes : public ClippingGeometry {
 public:
  // Distances in ascending order, because the search returns the first one past its start.
  std::vector<double> at;
  std::vector<int> sides;  // empty: entering and leaving by turns
  bool stuck = false;
  int calls = 0;
  // Returns the index of the crossing, or -1 for none, with its distance in h and 1 for entering
  // or 2 for leaving in side.
  int nextCrossing(const double[3], const float[3], double searchStart, double, float, int skip, double& h,
                   int& side) override {
    calls++;
    if (stuck) {
      h = 3.0;
      side = 1 + (calls & 1);
      // The returned index differs from the one to skip, so the caller takes the same distance for
      // a new crossing again and again.
      return skip == 0 ? 1 : 0;
    }
    for (size_t i = 0; i < at.size(); i++)
      if (at[i] > searchStart) {
        h = at[i];
        side = sides.empty() ? ((i % 2 == 0) ? 1 : 2) : sides[i];
        return int(i);
      }
    return -1;
  }
};

TEST(Segments, TheClippingGeometryCutsTheBoxInterval) {
  Smoke m(16, -0.1f);
  Planes p;
  // The gizmo ray runs one unit behind: distance h is segment distance h - 1.
  p.at = {4.0, 7.0, 10.0, 13.0};
  m.s.gizmo = &p;
  VolumeShader* list[1] = {&m.s};
  Illuminator il;
  SegmentList segs(&il, true, false);
  ASSERT_EQ(BuildSegments(segs, list, 1, V(-1, 8, 8), V(20, 8, 8), 0), 0);
  ASSERT_EQ(segs.segmentCount, 2);
  // The crossings at 4 and 7 become 3 and 6, those at 10 and 13 become 9 and 12. Two pairs inside
  // the box's 1 to 17 make two segments.
  EXPECT_DOUBLE_EQ(segs.head->t, 3.0);
  EXPECT_DOUBLE_EQ(segs.head->tEnd, 6.0);
  EXPECT_DOUBLE_EQ(segs.head->next->t, 9.0);
  EXPECT_DOUBLE_EQ(segs.head->next->tEnd, 12.0);

  // Keeping the outside: the stretches between the same crossings.
  m.s.setMode(2, 3, true);
  SegmentList kept(&il, true, false);
  ASSERT_EQ(BuildSegments(kept, list, 1, V(-1, 8, 8), V(20, 8, 8), 0), 0);
  ASSERT_EQ(kept.segmentCount, 3);
  // The complement within the box, including the pieces before the first entry and after the last
  // exit.
  const double want[3][2] = {{1, 3}, {6, 9}, {12, 17}};
  int i = 0;
  for (const VolumeSegment* k = kept.head; k; k = k->next, i++) {
    EXPECT_DOUBLE_EQ(k->t, want[i][0]);
    EXPECT_DOUBLE_EQ(k->tEnd, want[i][1]);
  }
  m.s.setMode(2, 3, false);

  // A second entry before any exit keeps the first.
  Planes twice;
  // Two entries at 3 and 6, then the exit at 9: one segment from 3 to 9, not one from 6.
  twice.at = {4.0, 7.0, 10.0};
  twice.sides = {1, 1, 2};
  m.s.gizmo = &twice;
  SegmentList once(&il, true, false);
  ASSERT_EQ(BuildSegments(once, list, 1, V(-1, 8, 8), V(20, 8, 8), 0), 0);
  ASSERT_EQ(once.segmentCount, 1);
  EXPECT_DOUBLE_EQ(once.head->t, 3.0);
  EXPECT_DOUBLE_EQ(once.head->tEnd, 9.0);

  // Keeping the outside with no crossing at all: the whole box.
  Planes none;
  m.s.gizmo = &none;
  // With the inside kept, a geometry that is not crossed would leave nothing; with the outside
  // kept, it takes nothing away.
  m.s.setMode(2, 3, true);
  SegmentList outside(&il, true, false);
  ASSERT_EQ(BuildSegments(outside, list, 1, V(-1, 8, 8), V(20, 8, 8), 0), 0);
  ASSERT_EQ(outside.segmentCount, 1);
  EXPECT_DOUBLE_EQ(outside.head->t, 1.0);
  EXPECT_DOUBLE_EQ(outside.head->tEnd, 17.0);
}

TEST(Segments, AGeometryThatNeverLetsGoIsLoggedAndLeftAfterTenThousandCrossings) {
  GridCacheTest::LogCapture log;
  Smoke m(16, -0.1f);
  Planes p;
  p.stuck = true;
  m.s.gizmo = &p;
  VolumeShader* list[1] = {&m.s};
  Illuminator il;
  SegmentList segs(&il, true, false);
  BuildSegments(segs, list, 1, V(-1, 8, 8), V(200, 8, 8), 0);
  // The search gives up after the call that goes past ten thousand.
  EXPECT_EQ(p.calls, 10001);
  const std::string text = log.text();
  EXPECT_NE(text.find("BuildSegments: potential infinite loop gmaxt:"), std::string::npos);
  EXPECT_NE(text.find("BuildSegments: potential infinite loop mint>=maxt:"), std::string::npos);
  size_t lines = 0;
  // Counts the matches; stepping on by one past the last match keeps find from returning the same
  // one for ever.
  for (size_t at = 0; (at = text.find("gmaxt:", at)) != std::string::npos; at++) lines++;
  // The message is repeated about ten times, not once for each of the ten thousand crossings.
  EXPECT_GE(lines, 9u);
  EXPECT_LE(lines, 10u);
  EXPECT_LT(segs.segmentCount, 10001);
}

}  // namespace
