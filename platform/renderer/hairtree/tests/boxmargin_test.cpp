// The trees' float box tests against hits that lie within rounding of a
// box's face: each walk finds what the double ribbon test finds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "hairtree/hairribbon.h"
#include "hairtree/hairtree.h"
#include "hairwalks.h"
#include "randomhair.h"

using namespace KUtils;
using KaloHairTreeTesting::forEachHairWalk;

namespace {

// Axis a of v turned `turn` places: the same scene along another axis,
// with the same floats (a cyclic turn keeps every cross product's terms).
Vector turned(const Vector& v, int turn) { return Vector(v[(3 - turn) % 3], v[(4 - turn) % 3], v[(5 - turn) % 3]); }

// One segment with its tangents given, in a static tree and in a moving
// one whose end sample is the start moved by `move`.
struct OneSegment {
  HairStrandTable table;
  StrandSample start, end;
  Vector p0, p1, t0, t1, move;
  OneSegment(const Vector& a, const Vector& b, const Vector& ta, const Vector& tb, const Vector& by = Vector(0, 0, 0))
      : p0(a), p1(b), t0(ta), t1(tb), move(by) {
    RandomHair::copy(table.knotCounts, std::vector<int>{2});
    RandomHair::copy(table.widths, std::vector<float>{ta.length(), tb.length()});
    table.computeOffsets();
    start.table = end.table = &table;
    RandomHair::copy(start.positions, std::vector<Vector>{a, b});
    RandomHair::copy(end.positions, std::vector<Vector>{a + by, b + by});
    for (StrandSample* s : {&start, &end}) RandomHair::copy(s->tangents, std::vector<Vector>{ta, tb});
    end.time = 1.0f;
    fixed.emplace(start);
    moving.emplace(start, end);
  }
  std::optional<StaticHairTree> fixed;
  std::optional<MovingHairTree> moving;
  // The ribbon test of the segment at time f of the moving tree's interval
  // (the static tree's segment at 0), as the trees blend and test it.
  bool hit(const double o[3], const Vector& d, double lower, double upper, float f, RibbonHit& h) const {
    const float g = 1.0f - f;
    const Vector a = p0 * g + (p0 + move) * f, b = p1 * g + (p1 + move) * f;
    const Vector ta = t0 * g + t0 * f, tb = t1 * g + t1 * f;
    const Vector e0 = ribbonHalfWidth(ta, 0.25f * lengthSqr(ta), d);
    const Vector e1 = ribbonHalfWidth(tb, 0.25f * lengthSqr(tb), d);
    return ribbonIntersect(o, d, lower, upper, a, b, e0, e1, h);
  }
};

struct Walked {
  const char* walk;
  bool hit;
  double t;
};

// The hit of every walk for the ray in (lower, upper) at `time`: the
// moving tree's, and with `still` the static tree's too.
std::vector<Walked> everyWalk(const OneSegment& seg, const double o[3], const Vector& d, double lower, double upper,
                              float time, bool still) {
  const StaticHairTree& fixed = *seg.fixed;
  const MovingHairTree& moving = *seg.moving;
  std::vector<Walked> out;
  RayRecord ray;
  for (int a = 0; a < 3; a++) ray.origin[a] = o[a];
  ray.dir = d;
  ray.tmin = lower;
  ray.tmax = upper;
  ray.time = time;
  const auto single = [&](const char* walk, const HairTreeBase& tree, bool plain) {
    RayRecord r = ray;
    const bool hit = plain ? tree.treeIntersectRayPlain(r, 0) != 0 : tree.treeIntersectRay(r, 0, 0) != 0;
    out.push_back({walk, hit, r.hitDist});
  };
  RayBunch rays;
  HitBunch hits;
  for (int a = 0; a < 3; a++) {
    rays.origin[0][a] = o[a];
    rays.dir[0][a] = d[a];
  }
  rays.time[0] = time;
  rays.skipId[0] = -1;
  const int list[1] = {0};
  const double lowers[1] = {lower}, uppers[1] = {upper};
  const auto packet = [&](const char* walk, const HairTreeBase* tree) {
    hits.reset();
    if (tree)
      tree->treeIntersectPacket(rays, hits, lowers, uppers, list, 1, 0);
    else
      fixed.treeIntersectCoherent(rays, hits, lowers, uppers, list, 1, 0);
    out.push_back({walk, hits.hit[0] == 2, hits.dist[0]});
  };
  single("moving plain walk", moving, true);
  if (still) single("static plain walk", fixed, true);
  forEachHairWalk([&] {
    single("moving single ray", moving, false);
    packet("moving packet", &moving);
    if (!still) return;
    single("static single ray", fixed, false);
    packet("static packet", &fixed);
    packet("static coherent packet", nullptr);
  });
  return out;
}

// Every walk finds the ribbon test's hit in (lower, upper), bit for bit:
// both trees' for a segment that does not move, the moving tree's at `time`
// for one that does. False when the ribbon test itself finds none there.
bool expectEveryWalkFinds(const OneSegment& seg, const double o[3], const Vector& d, double lower, double upper,
                          float time = 0.5f) {
  const bool still = seg.move == Vector(0, 0, 0);
  RibbonHit want;
  if (!seg.hit(o, d, lower, upper, still ? 0.0f : time, want)) return false;
  for (const Walked& w : everyWalk(seg, o, d, lower, upper, time, still)) {
    SCOPED_TRACE(w.walk);
    EXPECT_TRUE(w.hit);
    if (w.hit) {
      EXPECT_EQ(std::memcmp(&w.t, &want.t, sizeof want.t), 0) << w.t << " against " << want.t;
    }
  }
  return true;
}

}  // namespace

// A strand along y whose width lies along z for a ray along x: the
// ribbon's edges are the box's z faces. A ray that runs along such a face
// just inside it has a float origin on the face itself, and without the
// box's padding its slab interval there shrinks to the origin: the ray would
// see nothing. The ray's slight slope on z gives the lower face's slab the
// sign that closes it.
TEST(HairTreeBoxMargins, ARayAlongTheFaceItsRibbonsEdgeLiesInMeetsTheRibbon) {
  // The ray's height in double off the face, inside the ribbon (by less
  // than half a float step, by more), and its slope.
  struct Case {
    const char* name;
    double face, in;
    float dz;
  };
  const Case cases[] = {{"upper face, level", 0.75, -1e-9, 0.0f},
                        {"upper face, rising", 0.75, -1e-9, 1e-30f},
                        {"upper face, a float step in", 0.75, -6e-8, 1e-30f},
                        {"lower face, falling", 0.25, 1e-9, -1e-30f},
                        {"lower face, a float step in", 0.25, 3e-8, -1e-30f}};
  for (int turn = 0; turn < 3; turn++) {
    SCOPED_TRACE(testing::Message() << "turned " << turn);
    const OneSegment seg(turned(Vector(0.0f, -0.5f, 0.5f), turn), turned(Vector(0.0f, 0.5f, 0.5f), turn),
                         turned(Vector(0.0f, 0.5f, 0.0f), turn), turned(Vector(0.0f, 0.5f, 0.0f), turn));
    for (const Case& c : cases)
      for (const double y : {0.1, -0.3}) {
        SCOPED_TRACE(testing::Message() << c.name << ", y " << y);
        const double at[3] = {-3.0, y, c.face + c.in};
        double o[3];
        for (int a = 0; a < 3; a++) o[(a + turn) % 3] = at[a];
        const Vector d = turned(Vector(1.0f, 0.0f, c.dz), turn);
        EXPECT_TRUE(expectEveryWalkFinds(seg, o, d, 0.0, 1e18)) << "the ribbon test misses the ray";
      }
  }
}

// The same edges on a strand that moves along z, at times across the
// interval: the moving walks blend the padded boxes of the interval's ends
// to the ray's time, the ribbon test the knots.
TEST(HairTreeBoxMargins, AMovingRibbonsEdgeStaysInsideItsBoxAtEveryTime) {
  for (const float move : {0.3f, 0.7f, 1.1f, -0.45f}) {
    const OneSegment seg(Vector(0.0f, -0.5f, 0.5f), Vector(0.0f, 0.5f, 0.5f), Vector(0.0f, 0.5f, 0.0f),
                         Vector(0.0f, 0.5f, 0.0f), Vector(0.0f, 0.0f, move));
    for (int k = 0; k < 64; k++) {
      const float f = (float(k) + 0.5f) / 64.0f, g = 1.0f - f;
      SCOPED_TRACE(testing::Message() << "moved " << move << ", time " << f);
      // The ribbon's upper and lower edges at the ray's time, as the walks
      // blend the knots.
      const float z = 0.5f * g + (0.5f + move) * f;
      for (const double edge : {double(z + 0.25f) - 1e-9, double(z - 0.25f) + 1e-9}) {
        const double o[3] = {-3.0, 0.1, edge};
        const Vector d(1.0f, 0.0f, edge > z ? 1e-30f : -1e-30f);
        EXPECT_TRUE(expectEveryWalkFinds(seg, o, d, 0.0, 1e18, f)) << "the ribbon test misses the ray";
      }
    }
  }
}

// A strand that tapers to nothing at a knot that is its box's face: a far
// ray meets the ribbon just past the face it enters by (or just before the
// one it leaves by), with the search's far end (or near end) just past the
// hit. The float slab distances round by more than the ray's way between the
// face and the hit, either way, and only the slab bounds' widening keeps the
// box.
TEST(HairTreeBoxMargins, AFarRayMeetingATaperedTipAtItsBoxsFaceIsFoundInATightInterval) {
  struct Case {
    const char* name;
    float side;     // where the strand runs from its tip along x
    bool tightFar;  // the far end of the search just past the hit, else the near end just before it
  };
  const Case cases[] = {{"entering at the tip", 1.0f, true}, {"leaving at the tip", -1.0f, false}};
  int tested = 0;
  for (const Case& c : cases)
    for (int turn = 0; turn < 3; turn++) {
      SCOPED_TRACE(testing::Message() << c.name << ", turned " << turn);
      const float w = 0.35355339f;
      const OneSegment seg(Vector(0.0f, 0.0f, 0.0f), turned(Vector(c.side, 1.0f, 0.0f), turn), Vector(0.0f, 0.0f, 0.0f),
                           turned(Vector(c.side * w, w, 0.0f), turn));
      for (const double far : {1000.0, 4096.0, 20000.0})
        // Speeds whose squares are floats (the ribbon test's plane is then
        // exact) and whose float reciprocals round either way.
        for (int eighths = 5; eighths <= 60; eighths++)
          for (const double y : {1e-7, 1e-6})
            for (const int steps : {1, 4}) {
              const double at[3] = {-far, y, 0.0};
              double o[3];
              for (int a = 0; a < 3; a++) o[(a + turn) % 3] = at[a];
              const Vector d = turned(Vector(float(eighths) / 8.0f, 0.0f, 0.0f), turn);
              // A hit so near the tip can round out of the thin ribbon.
              RibbonHit h;
              if (!seg.hit(o, d, 0.0, 1e18, 0.0f, h)) continue;
              double bound = h.t;
              for (int s = 0; s < steps; s++) bound = std::nextafter(bound, c.tightFar ? 1e300 : -1e300);
              SCOPED_TRACE(testing::Message()
                           << "from " << far << ", speed " << d.length() << ", y " << y << ", " << steps << " steps");
              // The ribbon test's own interval test may already refuse a
              // bound a step away.
              tested += c.tightFar ? expectEveryWalkFinds(seg, o, d, 0.0, bound)
                                   : expectEveryWalkFinds(seg, o, d, bound, 1e18);
            }
    }
  // Most rays are found in their tight interval.
  EXPECT_GT(tested, 400);
}
