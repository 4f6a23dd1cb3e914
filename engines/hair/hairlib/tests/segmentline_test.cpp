/*
 * Checks rays, boxes, normals and parameter queries on the segments of an expanded strand, both
 * still and moving. Each test fills a source and knot arrays, initialises a strand from them and
 * expands it through a server, which yields a linked list of segments to query. Collapsing with
 * the same server ends the strand's use, and the knot data stays alive until then. Hits gather in
 * a ray record or a hit bunch as segment after segment is tried, and packet results must equal
 * those of single rays exactly.
 */
#include "khair/segmentline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "hairfixture.h"
#include "khair/hairpools.h"

using namespace KUtils;
using namespace hairtest;

namespace {

// One expanded strand along x from (0, 0, 0) to (1, 0, 0), half-width 0.1,
// strand index 7.
struct OneSegment {
  // Members are destroyed only after the destructor body has run, so the strand, its knots and the
  // server all still exist while the strand is collapsed.
  Source source;
  StrandKnots k;
  StaticHairStrand strand;
  RecordingServer server;
  explicit OneSegment(std::vector<Vector> knots = {{0, 0, 0}, {1, 0, 0}}, std::vector<float> widths = {0.1f, 0.1f})
      : k(knots, widths) {
    // init is passed no knot count, so the source has to carry it before the strand is set up and
    // expanded.
    source.knots = int(knots.size());
    strand.id = 7;
    // The last two arguments are the visibility, here visible, and an optional clip box, here
    // none.
    strand.init(&source, k.p.data(), k.a.data(), k.b.data(), 1, nullptr);
    strand.expand(&server, 0);
  }
  ~OneSegment() { strand.collapse(&server, 0); }
  // The tail is the segment at the first knot, since the list runs from the last segment to the
  // first. With two knots, head and tail are the same segment.
  StaticHairSegmentLine& seg() { return *strand.segments.tail; }
};

RayRecord rayFrom(Vector o, Vector d) {
  RayRecord r;
  r.origin[0] = o.x;
  r.origin[1] = o.y;
  r.origin[2] = o.z;
  r.dir = d;
  return r;
}

}  // namespace

TEST(HairSegmentLine, RibbonCases) {
  struct Case {
    const char* name;
    Vector origin, dir;
    // Both bounds are exclusive. The ribbon is 5 away, so a tmin of 5 or a tmax of 5 misses, while
    // 4.999 and 5.001 hit.
    double tmin, tmax;
    // Compared with the strand's id, which is 7 here: 7 suppresses the hit, while 8 and -1 do not.
    std::int64_t skip;
    // Visibility 0 hides the strand only from rays that carry flag 8; a ray without the flag still
    // hits it.
    int flags, visibility;
    std::vector<Vector> knots;
    std::vector<float> widths;
    bool hit;
    // Expected position across and along the ribbon; NAN means that the value is not checked.
    float u, v;
  };
  const std::vector<Vector> line = {{0, 0, 0}, {1, 0, 0}};
  const std::vector<float> w = {0.1f, 0.1f};
  // u is the offset from the centre line over the half-width, so 0.05 / 0.1 gives a magnitude of
  // 0.5. Its sign depends on the side the ray comes from: y = 0.05 gives -0.5 from the front and
  // 0.5 from behind. v is the fraction along the segment, so x = 0.1 gives 0.1. A ray through the
  // exact centre, on the ribbon's diagonal, is expected to miss.
  const Case cases[] = {
      {"across the middle", {0.5f, 0.05f, -5}, {0, 0, 1}, 0, 1e18, -1, 0, 1, line, w, true, -0.5f, 0.5f},
      {"near the first knot", {0.1f, -0.05f, -5}, {0, 0, 1}, 0, 1e18, -1, 0, 1, line, w, true, 0.5f, 0.1f},
      {"beside the ribbon", {0.5f, 0.15f, -5}, {0, 0, 1}, 0, 1e18, -1, 0, 1, line, w, false, 0, 0},
      {"past the second knot", {1.05f, 0.05f, -5}, {0, 0, 1}, 0, 1e18, -1, 0, 1, line, w, false, 0, 0},
      {"along the axis", {-5, 0, 0}, {1, 0, 0}, 0, 1e18, -1, 0, 1, line, w, false, 0, 0},
      {"at the lower bound", {0.5f, 0.05f, -5}, {0, 0, 1}, 5, 1e18, -1, 0, 1, line, w, false, 0, 0},
      {"just above the lower bound", {0.5f, 0.05f, -5}, {0, 0, 1}, 4.999, 1e18, -1, 0, 1, line, w, true, -0.5f, 0.5f},
      {"at the upper bound", {0.5f, 0.05f, -5}, {0, 0, 1}, 0, 5, -1, 0, 1, line, w, false, 0, 0},
      {"just below the upper bound", {0.5f, 0.05f, -5}, {0, 0, 1}, 0, 5.001, -1, 0, 1, line, w, true, -0.5f, 0.5f},
      {"on the diagonal", {0.5f, 0, -5}, {0, 0, 1}, 0, 1e18, -1, 0, 1, line, w, false, 0, 0},
      {"zero-length segment", {0, 0.05f, -5}, {0, 0, 1}, 0, 1e18, -1, 0, 1, {{0, 0, 0}, {0, 0, 0}}, w, false, 0, 0},
      {"zero axes at the second knot",
       {0.25f, 0.02f, -5},
       {0, 0, 1},
       0,
       1e18,
       -1,
       0,
       1,
       line,
       {0.1f, 0.0f},
       true,
       NAN,
       NAN},
      {"own strand ignored", {0.5f, 0.05f, -5}, {0, 0, 1}, 0, 1e18, 7, 0, 1, line, w, false, 0, 0},
      {"other strand ignored", {0.5f, 0.05f, -5}, {0, 0, 1}, 0, 1e18, 8, 0, 1, line, w, true, -0.5f, 0.5f},
      {"hidden, flag 8", {0.5f, 0.05f, -5}, {0, 0, 1}, 0, 1e18, -1, 8, 0, line, w, false, 0, 0},
      {"hidden, unflagged", {0.5f, 0.05f, -5}, {0, 0, 1}, 0, 1e18, -1, 0, 0, line, w, true, -0.5f, 0.5f},
      {"visible, flag 8", {0.5f, 0.05f, -5}, {0, 0, 1}, 0, 1e18, -1, 8, 1, line, w, true, -0.5f, 0.5f},
      {"from behind", {0.5f, 0.05f, 5}, {0, 0, -1}, 0, 1e18, -1, 0, 1, line, w, true, 0.5f, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OneSegment s(c.knots, c.widths);
    // The fixture initialises its strand as visible, so the case's own value is set afterwards;
    // the intersection reads it from the strand at the time of the call.
    s.strand.visibility = c.visibility;
    RayRecord ray = rayFrom(c.origin, c.dir);
    ray.tmin = c.tmin;
    ray.tmax = c.tmax;
    ray.skipId = c.skip;
    ray.flags = c.flags;
    const int got = s.seg().intersectRay(ray);
    // A hit is reported as 2 and a miss as 0, unlike the tree primitive, which returns 1 for a
    // hit.
    ASSERT_EQ(got, c.hit ? 2 : 0);
    if (!c.hit) continue;
    EXPECT_NEAR(ray.hitDist, 5.0, 1e-6);
    EXPECT_EQ(ray.hitPrim, &s.seg());
    EXPECT_EQ(ray.hitId, s.seg().id);
    EXPECT_EQ(ray.strand, 7);
    if (!std::isnan(c.u)) {
      EXPECT_NEAR(ray.u, c.u, 1e-5f);
    }
    // A ribbon narrowed to a point at one knot is one triangle: its v is not
    // a distance along the segment.
    if (!std::isnan(c.v)) {
      EXPECT_NEAR(ray.v, c.v, 1e-5f);
    }
    // hitPrim already names the segment, so w carries no segment index as it does for a tree hit.
    EXPECT_EQ(ray.w, 0.0f);
    // The half-width lies across the ray and the strand, 0.1 long.
    const Vector e0(ray.startHalfWidth[0], ray.startHalfWidth[1], ray.startHalfWidth[2]);
    const Vector e1(ray.endHalfWidth[0], ray.endHalfWidth[1], ray.endHalfWidth[2]);
    EXPECT_NEAR(e0.length(), 0.1f, 1e-6f);
    // The strand runs along x and the ray along z, which leaves y for the width. Its sign is left
    // open.
    EXPECT_NEAR(std::fabs(e0.y), 0.1f, 1e-6f);
    // Without axes at the second knot, the first knot's half-width stands
    // for it.
    if (c.widths[1] == 0) {
      EXPECT_EQ(e1, e0);
    } else {
      EXPECT_NEAR(e1.length(), c.widths[1], 1e-6f);
    }
  }
}

TEST(HairSegmentLine, MovingRayTime) {
  Source source;
  source.knots = 2;
  StrandKnots k({{0, 0, 0}, {1, 0, 0}}, {0.1f, 0.1f});
  const std::vector<Vector> vel = {{0, 1, 0}, {0, 1, 0}}, zero = {{0, 0, 0}, {0, 0, 0}};
  MovingHairStrand strand;
  strand.id = 3;
  // The arguments 0.2 and 0.8 bound the time interval, but motion counts from time 0: a knot is at
  // its position plus time times velocity. At time 0.5 the ribbon is therefore at y = 0.5, not
  // 0.3. The zero arrays keep the width axes constant.
  strand.init(&source, 0.2f, k.p.data(), k.a.data(), k.b.data(), 0.8f, vel.data(), zero.data(), zero.data(), 1,
              nullptr);
  RecordingServer server;
  strand.expand(&server, 0);
  MovingHairSegmentLine& seg = *strand.segments.head;
  EXPECT_EQ(seg.primitiveTypeFlags(), 0x1020);
  struct Case {
    float time, y;
    bool hit;
  };
  // The ribbon sits at y = time, inside [0.2, 0.8] only.
  const Case cases[] = {{0.5f, 0.5f, true},  {0.2f, 0.2f, true},  {0.8f, 0.8f, true}, {0.5f, 0.0f, false},
                        {0.1f, 0.1f, false}, {0.9f, 0.9f, false}, {0.0f, 0.0f, false}};
  // Both ends of the interval still hit. The case at time 0.5 with y = 0 has a valid time but
  // misses, because the ribbon has moved away.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    // The 0.03 keeps the ray off the centre line yet well inside the half-width of 0.1.
    RayRecord ray = rayFrom({0.3f, c.y + 0.03f, -5}, {0, 0, 1});
    ray.time = c.time;
    EXPECT_EQ(seg.intersectRay(ray), c.hit ? 2 : 0);
    if (c.hit) {
      EXPECT_NEAR(ray.v, 0.3f, 1e-5f);
      EXPECT_EQ(ray.strand, 3);
    }
  }
  strand.collapse(&server, 0);
}

TEST(HairSegmentLine, ShadingNormalsBendAcrossTheRibbonUnlessFlat) {
  OneSegment s;
  const Vector d(0, 0, 1);
  RayRecord ray = rayFrom({0.5f, 0.05f, -5}, d);
  // Has to come first: the intersection fills in the half-widths that the normals below are
  // computed from.
  ASSERT_EQ(s.seg().intersectRay(ray), 2);
  // Facing normal: against the ray, not normalised by the routine.
  const Vector g = s.seg().geometricNormal(ray);
  EXPECT_NEAR(g.z, -1.0f, 1e-6f);
  EXPECT_NEAR(g.x, 0.0f, 1e-6f);
  const Vector e0(ray.startHalfWidth[0], ray.startHalfWidth[1], ray.startHalfWidth[2]);
  std::vector<Vector> normals;
  for (float u : {-1.0f, -0.5f, 0.0f, 0.5f, 1.0f}) normals.push_back(s.seg().shadingNormalAt(d, u, 0.5f, e0, e0));
  // At the centre line against the ray, at the edges along the width.
  EXPECT_NEAR(normals[2].z, -1.0f, 1e-6f);
  // The half-width may point either way along y, so the expected sign at each edge follows e0.
  EXPECT_NEAR(normals[4].y, e0.y > 0 ? 1.0f : -1.0f, 1e-6f);
  EXPECT_NEAR(normals[0].y, e0.y > 0 ? -1.0f : 1.0f, 1e-6f);
  for (const Vector& n : normals) EXPECT_NEAR(n.length(), 1.0f, 1e-5f);
  // Flatness is read from the source on each call, so setting it after the strand was expanded
  // still takes effect.
  s.source.flat = 1;
  for (float u : {-1.0f, -0.5f, 0.5f, 1.0f}) {
    const Vector n = s.seg().shadingNormalAt(d, u, 0.5f, e0, e0);
    // With flat set, the position across the ribbon no longer matters: each u gives the normal of
    // the centre line.
    EXPECT_EQ(n, s.seg().shadingNormalAt(d, 0.0f, 0.5f, e0, e0));
  }
}

TEST(HairSegmentLine, PacketFindsWhatSingleRaysFind) {
  // A bent 5-knot strand; 64 random rays against its four segments.
  Source source;
  source.knots = 5;
  StrandKnots k({{0, 0, 0}, {0.3f, 0.1f, 0}, {0.6f, 0.0f, 0.1f}, {0.8f, -0.2f, 0.1f}, {1.0f, -0.1f, 0}},
                {0.08f, 0.07f, 0.06f, 0.05f, 0.0f});
  // The second pass makes the strand hidden. The generator is seeded again inside the loop, so
  // both passes use the same rays.
  for (int hidden = 0; hidden < 2; hidden++) {
    SCOPED_TRACE(hidden);
    StaticHairStrand strand;
    strand.id = 2;
    strand.init(&source, k.p.data(), k.a.data(), k.b.data(), hidden ? 0 : 1, nullptr);
    RecordingServer server;
    strand.expand(&server, 0);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> uni(-1, 1);
    RayBunch rays;
    HitBunch hits;
    hits.reset();
    double lower[64], upper[64];
    int list[64];
    RayRecord single[64];
    for (int r = 0; r < 64; r++) {
      const Vector o(0.5f + uni(rng) * 0.5f, -0.05f + uni(rng) * 0.12f, -2.0f);
      const Vector d = Vector(uni(rng) * 0.02f, uni(rng) * 0.02f, 1.0f);
      single[r] = rayFrom(o, d);
      // Every ninth ray ignores strand 2, the only one here, and so must miss in both forms.
      single[r].skipId = r % 9 == 0 ? 2 : -1;
      for (int a = 0; a < 3; a++) {
        rays.origin[r][a] = single[r].origin[a];
        rays.dir[r][a] = d[a];
      }
      rays.skipId[r] = int(single[r].skipId);
      rays.time[r] = 0;
      lower[r] = 0;
      // The list runs backwards, so the comparison fails if results are stored by place in the
      // list instead of by ray index.
      list[r] = 63 - r;
      upper[r] = 1e18;
    }
    int anyPacket = 0, singles = 0;
    // The same records pass through all four segments, so a later segment has to replace an
    // earlier hit only when it is nearer.
    for (StaticHairSegmentLine* seg = strand.segments.head; seg; seg = seg->next) {
      anyPacket |= seg->intersectPacket(rays, hits, lower, upper, list, 64);
      for (int r = 0; r < 64; r++) singles += seg->intersectRay(single[r]) ? 1 : 0;
    }
    for (int r = 0; r < 64; r++) {
      SCOPED_TRACE(r);
      // Packets carry camera rays: a hidden strand shows in none.
      const bool want = !hidden && single[r].hitPrim != nullptr;
      ASSERT_EQ(hits.hit[r] == 2, want);
      if (!want) continue;
      // Compared without tolerance, so both routes have to do the same arithmetic in the same
      // precision.
      EXPECT_EQ(hits.dist[r], single[r].hitDist);
      EXPECT_EQ(hits.prim[r], single[r].hitPrim);
      EXPECT_EQ(hits.id[r], single[r].hitId);
      EXPECT_EQ(hits.strand[r], 2);
      EXPECT_EQ(hits.w[r][0], single[r].u);
      EXPECT_EQ(hits.w[r][1], single[r].v);
      for (int a = 0; a < 3; a++) {
        EXPECT_EQ(hits.startHalfWidth[r][a], single[r].startHalfWidth[a]);
        EXPECT_EQ(hits.endHalfWidth[r][a], single[r].endHalfWidth[a]);
      }
    }
    // Holds in the hidden pass too: the single rays carry no flag 8 and still hit the strand,
    // while the packet finds nothing.
    EXPECT_GT(singles, 10);
    EXPECT_EQ(anyPacket != 0, !hidden);
    // Stays 1 until some ray in the bunch has hit, then becomes 0.
    EXPECT_EQ(hits.noHitYet, hidden ? 1 : 0);
    strand.collapse(&server, 0);
  }
}

TEST(HairSegmentLine, BoundsAndSplitHoldTheRibbon) {
  // The strand rises at 45 degrees and its half-width grows from 0.1 to 0.2, so the width pushes
  // the box out past the knots on both axes.
  OneSegment s({{0, 0, 0}, {1, 1, 0}}, {0.1f, 0.2f});
  StaticBox box;
  s.seg().getBox(box);
  StaticBox strandBox;
  s.strand.getBox(strandBox);
  for (int a = 0; a < 3; a++) {
    EXPECT_GE(box.pmin[a], strandBox.pmin[a]);
    EXPECT_LE(box.pmax[a], strandBox.pmax[a]);
  }
  EXPECT_LT(box.pmin.x, 0.0f);
  EXPECT_GT(box.pmax.y, 1.0f);
  StaticBox left, right;
  // Cuts across x, axis 0, halfway along the segment.
  s.seg().splitBox(0, 0.5f, left, right);
  EXPECT_EQ(left.pmax.x, 0.5f);
  EXPECT_EQ(right.pmin.x, 0.5f);
  // The edges crossing x = 0.5 are clipped there: the left part reaches no
  // higher than the edges do at the plane.
  EXPECT_LT(left.pmax.y, 0.75f);
  // The lower edge runs from about (0.07, -0.07) to (1.14, 0.86) and crosses the plane near y =
  // 0.30. Without the clipping, the right part would reach down to -0.07. The upper edge crosses
  // near y = 0.73, just under the bound of 0.75.
  EXPECT_GT(right.pmin.y, 0.25f);
  EXPECT_LE(box.pmin.y, left.pmin.y);
  EXPECT_GE(box.pmax.y, right.pmax.y);
}

TEST(HairSegmentLine, ParameterAndStrandQueries) {
  OneSegment s({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {0.1f, 0.1f, 0.1f});
  // Segments are listed last to first, so the tail starts at knot 0 and the head at knot 1.
  StaticHairSegmentLine& first = *s.strand.segments.tail;
  StaticHairSegmentLine& second = *s.strand.segments.head;
  const double o[3] = {0.25, 0.5, -3};
  // The ray passes 0.5 to the side of the strand at x = 0.25. Only the nearest point on the
  // segment's line counts, not whether the ribbon is hit.
  EXPECT_NEAR(first.closestParameter(o, Vector(0, 0, 1)), 0.25f, 1e-6f);
  const double along[3] = {-1, 0, 0};
  // A ray parallel to the segment has no single nearest point, and the answer is 0.
  EXPECT_EQ(first.closestParameter(along, Vector(1, 0, 0)), 0.0f);
  EXPECT_EQ(first.strandCoordinate(0.0f), 0.0f);
  EXPECT_EQ(second.strandCoordinate(1.0f), 1.0f);
  // The second of two segments at its middle: (1 + 0.5) / 2 = 0.75.
  EXPECT_FLOAT_EQ(second.strandCoordinate(0.5f), 0.75f);
  EXPECT_EQ(second.pointAt(0.5f), Vector(1.5f, 0, 0));
  EXPECT_EQ(first.tangentAt(0.3f), Vector(1, 0, 0));
}

TEST(HairSegmentLine, MovingPacketFindsWhatSingleRaysFind) {
  Source source;
  source.knots = 3;
  StrandKnots k({{0, 0, 0}, {0.5f, 0.1f, 0}, {1.0f, 0, 0}}, {0.1f, 0.08f, 0.05f});
  // Each knot has its own velocity and its width axes change as well, so the ribbon bends and
  // changes width over time instead of merely sliding.
  const std::vector<Vector> vel = {{0, 0.5f, 0}, {0, 0.6f, 0.1f}, {0, 0.4f, 0}};
  const std::vector<Vector> grow = {{0, 0.02f, 0}, {0, 0, 0.02f}, {0.01f, 0, 0}};
  MovingHairStrand strand;
  strand.id = 9;
  strand.init(&source, 0.1f, k.p.data(), k.a.data(), k.b.data(), 0.9f, vel.data(), grow.data(), grow.data(), 1,
              nullptr);
  RecordingServer server;
  strand.expand(&server, 0);
  std::mt19937 rng(8);
  std::uniform_real_distribution<float> uni(0, 1);
  RayBunch rays;
  HitBunch hits;
  hits.reset();
  double lower[64], upper[64];
  int list[64];
  RayRecord single[64];
  for (int r = 0; r < 64; r++) {
    // Times from before the interval to after it.
    const float time = uni(rng);
    // Aims near where the strand is at that time: it rises by roughly 0.5 per unit of time, and
    // the rays spread 0.15 to either side, so some hit and some miss.
    single[r] = rayFrom(Vector(uni(rng), 0.5f * time + 0.3f * (uni(rng) - 0.5f), -2.0f), Vector(0, 0, 1));
    single[r].time = time;
    for (int a = 0; a < 3; a++) {
      rays.origin[r][a] = single[r].origin[a];
      rays.dir[r][a] = single[r].dir[a];
    }
    rays.time[r] = time;
    // Rays 0, 11, 22 and so on ignore strand 9, the only one, which covers the skip test for
    // moving packets.
    rays.skipId[r] = r % 11 == 0 ? 9 : -1;
    single[r].skipId = rays.skipId[r];
    lower[r] = 0;
    upper[r] = 1e18;
    list[r] = r;
  }
  int singles = 0;
  for (MovingHairSegmentLine* seg = strand.segments.head; seg; seg = seg->next) {
    seg->intersectPacket(rays, hits, lower, upper, list, 64);
    for (int r = 0; r < 64; r++) singles += seg->intersectRay(single[r]) ? 1 : 0;
  }
  for (int r = 0; r < 64; r++) {
    SCOPED_TRACE(r);
    ASSERT_EQ(hits.hit[r] == 2, single[r].hitPrim != nullptr);
    if (!single[r].hitPrim) continue;
    EXPECT_EQ(hits.dist[r], single[r].hitDist);
    EXPECT_EQ(hits.prim[r], single[r].hitPrim);
    EXPECT_EQ(hits.w[r][0], single[r].u);
    EXPECT_EQ(hits.w[r][1], single[r].v);
    // The times drawn span 0 to 1, but a hit may only occur inside the strand's interval from 0.1
    // to 0.9.
    EXPECT_GE(single[r].time, 0.1f);
    EXPECT_LE(single[r].time, 0.9f);
  }
  EXPECT_GT(singles, 10);
  strand.collapse(&server, 0);
}

TEST(HairSegmentLine, BoxesAreClippedToTheStrandsAndTangentsBlendTheNeighbours) {
  Source source;
  source.knots = 4;
  StrandKnots k({{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {2, 3, 0}}, {0.1f, 0.1f, 0.1f, 0.1f});
  // The owner's box cuts the strand at x = 1.5.
  const StaticBox clip(Vector(-10, -10, -10), Vector(1.5f, 10, 10));
  StaticHairStrand strand;
  strand.init(&source, k.p.data(), k.a.data(), k.b.data(), 1, &clip);
  RecordingServer server;
  strand.expand(&server, 0);
  StaticHairSegmentLine* segs[3];
  // Sorts the list by position along the strand: ids rise by one from firstSegmentId, so segs[1]
  // joins knots 1 and 2. Four knots give three segments, which fill the array.
  for (StaticHairSegmentLine* s = strand.segments.head; s; s = s->next) segs[s->id - strand.firstSegmentId] = s;
  StaticBox box;
  segs[1]->getBox(box);
  // Segment 1 runs from x = 1 to 2 and is cut at 1.5. Its lower side is inside the clip box and
  // keeps the width that reaches below 1.
  EXPECT_EQ(box.pmax.x, 1.5f);
  EXPECT_LT(box.pmin.x, 1.0f);
  // Tangents: the first knot's from its neighbours, the last segment's end
  // along the segment itself.
  const Vector t0 = segs[1]->tangentAt(0.0f), t1 = segs[1]->tangentAt(1.0f);
  // At knot 1 the neighbours are (0, 0) and (2, 1), giving (2, 1) / sqrt(5). At knot 2 they are
  // (1, 0) and (2, 3), giving (1, 3) / sqrt(10).
  EXPECT_NEAR(t0.x, 2.0f / std::sqrt(5.0f), 1e-6f);
  EXPECT_NEAR(t0.y, 1.0f / std::sqrt(5.0f), 1e-6f);
  EXPECT_NEAR(t1.x, 1.0f / std::sqrt(10.0f), 1e-6f);
  EXPECT_NEAR(t1.y, 3.0f / std::sqrt(10.0f), 1e-6f);
  // The strand's two end knots have a neighbour on one side only, so their tangents follow the
  // first and the last segment.
  EXPECT_EQ(segs[0]->tangentAt(0.0f), Vector(1, 0, 0));
  EXPECT_EQ(segs[2]->tangentAt(1.0f), Vector(0, 1, 0));
  strand.collapse(&server, 0);
}
