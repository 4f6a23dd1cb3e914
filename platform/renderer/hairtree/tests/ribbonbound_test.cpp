// Where the ribbon test may put a hit, and whether the trees' boxes hold it.
// The test takes a hit's distance from the plane through the axis that faces
// the ray, while the ribbon's corners, on bent tangents, lean out of that
// plane: a ray that runs close along the axis crosses the plane far from
// the corners. Such points lie outside every box built around the knots, so
// a tree would find or miss them by the boxes it happens to test.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "hairtree/globalhairtree.h"
#include "hairtree/hairribbon.h"
#include "hairtree/hairtree.h"
#include "randomhair.h"

using namespace KUtils;

namespace {

constexpr float kPi = 3.14159265f;

// A unit vector at `angle` from `axis`, turned by `turn` about it.
Vector tilted(const Vector& axis, float angle, float turn) {
  const Vector a = normalize(axis);
  const Vector helper = std::fabs(a.x) < 0.9f ? Vector(1, 0, 0) : Vector(0, 1, 0);
  const Vector x = normalize(cross(a, helper)), y = cross(a, x);
  return a * std::cos(angle) + (x * std::cos(turn) + y * std::sin(turn)) * std::sin(angle);
}

// Strands with explicit knots and tangents (direction times width).
struct Strands {
  HairStrandTable table;
  StrandSample sample;
  Strands(const std::vector<std::vector<Vector>>& knots, const std::vector<std::vector<Vector>>& tangents) {
    std::vector<int> counts;
    std::vector<Vector> pos, tan;
    std::vector<float> widths;
    for (std::size_t s = 0; s < knots.size(); s++) {
      counts.push_back(int(knots[s].size()));
      for (std::size_t k = 0; k < knots[s].size(); k++) {
        pos.push_back(knots[s][k]);
        tan.push_back(tangents[s][k]);
        widths.push_back(tangents[s][k].length());
      }
    }
    RandomHair::copy(table.knotCounts, counts);
    RandomHair::copy(table.widths, widths);
    table.computeOffsets();
    sample.table = &table;
    RandomHair::copy(sample.positions, pos);
    RandomHair::copy(sample.tangents, tan);
  }
};

struct Hit {
  bool hit = false;
  double t = 0;
  float u = 0, v = 0;
  int strand = -1, segment = -1;
};

// The ribbon test alone: the nearest accepted hit over every segment, the
// knots blended between the two samples at f.
Hit bruteForce(const StrandSample& a, const StrandSample& b, float f, const RayRecord& ray) {
  Hit best;
  double far = ray.tmax;
  const HairStrandTable& table = *a.table;
  for (int s = 0; s < table.numStrands(); s++) {
    const int first = table.firstKnots[s];
    for (int i = 0; i + 1 < table.knotCounts[s]; i++) {
      auto at = [&](const PtrArray<Vector>& x, const PtrArray<Vector>& y, int k) {
        return x[k] * (1.0f - f) + y[k] * f;
      };
      const Vector p0 = at(a.positions, b.positions, first + i), p1 = at(a.positions, b.positions, first + i + 1);
      const Vector t0 = at(a.tangents, b.tangents, first + i), t1 = at(a.tangents, b.tangents, first + i + 1);
      const Vector e0 = ribbonHalfWidth(t0, 0.25f * lengthSqr(t0), ray.dir);
      const Vector e1 = ribbonHalfWidth(t1, 0.25f * lengthSqr(t1), ray.dir);
      RibbonHit r;
      if (ribbonIntersect(ray.origin, ray.dir, ray.tmin, far, p0, p1, e0, e1, r)) {
        far = r.t;
        best = {true, r.t, r.u, r.v, s, i};
      }
    }
  }
  return best;
}

void expectHit(const Hit& want, bool got, const RayRecord& ray) {
  ASSERT_EQ(got, want.hit);
  if (!want.hit) return;
  EXPECT_EQ(ray.strand, want.strand);
  EXPECT_EQ(int(ray.w), want.segment);
  EXPECT_EQ(ray.hitDist, want.t);
  EXPECT_EQ(ray.u, want.u);
  EXPECT_EQ(ray.v, want.v);
}

// A grid of short strands of six knots along z, their tangents bent `bend`
// off the axis in turning directions, with the half-width given: the shapes
// the trees met on spread fur (segments 0.003 long, half a width 0.014) and
// sharper ones, the axis zigzagging. Neighbours stand closer than their widths, so that a ray
// along one crosses the ribbons of several, in leaves of their own.
struct Shape {
  const char* name;
  float length, halfWidth, bend;
};

constexpr int kKnots = 6;

Strands shapeStrands(const Shape& c) {
  const Vector axis(0.0f, 0.0f, 1.0f);
  std::vector<std::vector<Vector>> knots, tangents;
  for (int y = -1; y <= 1; y++)
    for (int x = -1; x <= 1; x++) {
      std::vector<Vector> k, t;
      for (int i = 0; i < kKnots; i++) {
        // The axis zigzags: segments in one line would share the plane the
        // distance is taken in, and tie.
        const float zig = 0.4f * c.length * float(i % 2);
        k.push_back(Vector(1.3f * c.halfWidth * float(x) + zig, 1.3f * c.halfWidth * float(y) + 0.5f * zig,
                           c.length * (float(i) + 0.3f * float(x + 2 * y))));
        t.push_back(tilted(axis, c.bend, 2.1f * float(i + x + 3 * y)) * (2.0f * c.halfWidth));
      }
      knots.push_back(k);
      tangents.push_back(t);
    }
  return Strands(knots, tangents);
}

// Rays close along the axis (the angle off it `angle`), through the strand
// from either end, aimed across its width.
std::vector<RayRecord> nearAxisRays(const Shape& c, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> uni(-1.0f, 1.0f);
  std::vector<RayRecord> rays;
  for (float angle : {0.01f, 0.03f, 0.1f, 0.3f}) {
    for (int i = 0; i < 400; i++) {
      const Vector d = tilted(Vector(0.0f, 0.0f, i % 2 ? 1.0f : -1.0f), angle, kPi * uni(rng));
      const double aim[3] = {2.0 * c.halfWidth * uni(rng), 2.0 * c.halfWidth * uni(rng),
                             0.5 * c.length * kKnots * (1.0 + uni(rng))};
      RayRecord r;
      r.dir = d * (1.0f + 0.5f * uni(rng));  // not of unit length
      for (int a = 0; a < 3; a++) r.origin[a] = aim[a] - 0.2 * double(r.dir[a]);
      r.time = 0.5f * (uni(rng) + 1.0f);
      rays.push_back(r);
    }
  }
  return rays;
}

GenericPrimitive* token(int i) {
  static long storage[4];
  return reinterpret_cast<GenericPrimitive*>(&storage[i]);
}

}  // namespace

// Every tree and walk finds the hit the ribbon test alone gives, on rays
// along short wide bent segments, where the plane's crossing can lie far
// outside the knots' box.
TEST(HairRibbonBound, TreesFindTheRibbonTestsHitAlongBentSegments) {
  const Shape shapes[] = {
      {"spread fur: short, wide, bent", 0.003f, 0.014f, 0.6f},
      {"sharply bent", 0.003f, 0.014f, 1.4f},
      {"tangents turned back", 0.01f, 0.02f, 2.6f},
      {"long and thin", 0.2f, 0.005f, 0.3f},
  };
  for (const Shape& c : shapes) {
    SCOPED_TRACE(c.name);
    const Strands h = shapeStrands(c);
    // The moving trees' samples: the same strand carried along x.
    Strands moved = shapeStrands(c);
    for (int k = 0; k < moved.sample.positions.count(); k++) moved.sample.positions[k] += Vector(0.004f, 0.0f, 0.0f);
    moved.sample.time = 1.0f;
    const StaticHairTree still(h.sample);
    const MovingHairTree moving(h.sample, moved.sample);
    GlobalHairTree global;
    ASSERT_TRUE(global.addStatic(token(0), token(0), 0, &h.sample));
    global.build();
    GlobalHairTree globalMoving;
    ASSERT_TRUE(globalMoving.addMoving(token(1), token(1), 0, &h.sample, &moved.sample));
    globalMoving.build();
    int hits = 0;
    for (const RayRecord& ray : nearAxisRays(c, 3)) {
      const Hit want = bruteForce(h.sample, h.sample, 0.0f, ray);
      const Hit wantMoving = bruteForce(h.sample, moved.sample, ray.time, ray);
      hits += want.hit;
      RayRecord a = ray, b = ray, m = ray, mp = ray, g = ray, gm = ray;
      {
        SCOPED_TRACE("static, wide walk");
        expectHit(want, still.treeIntersectRay(a, 0, 0) != 0, a);
      }
      {
        SCOPED_TRACE("static, plain walk");
        expectHit(want, still.treeIntersectRayPlain(b, 0) != 0, b);
      }
      {
        SCOPED_TRACE("global, static");
        expectHit(want, global.intersect(g) != 0, g);
      }
      {
        SCOPED_TRACE("moving, wide walk");
        expectHit(wantMoving, moving.treeIntersectRay(m, 0, 0) != 0, m);
      }
      {
        SCOPED_TRACE("moving, plain walk");
        expectHit(wantMoving, moving.treeIntersectRayPlain(mp, 0) != 0, mp);
      }
      {
        SCOPED_TRACE("global, moving");
        expectHit(wantMoving, globalMoving.intersect(gm) != 0, gm);
      }
      if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_GT(hits, 100);
  }
}

// Every point the ribbon test accepts lies in its segment's box in the
// static tree and in the moving tree's box at the ray's time: random
// segments bent up to turned back, widths up to many times the length,
// zero-width knots, rays from every direction and close along the axis.
TEST(HairRibbonBound, EveryAcceptedPointLiesInItsSegmentsBox) {
  std::mt19937 rng(41);
  std::uniform_real_distribution<float> uni(-1.0f, 1.0f);
  int accepted = 0, alongAxis = 0;
  for (int seg = 0; seg < 400; seg++) {
    const float length = std::pow(10.0f, -3.0f + 3.0f * (uni(rng) + 1.0f) * 0.5f);
    const Vector axis = normalize(Vector(uni(rng), uni(rng), uni(rng)) + Vector(0.0f, 0.0f, 1e-3f));
    const Vector p0 = Vector(uni(rng), uni(rng), uni(rng)) * 3.0f;
    const Vector p1 = p0 + axis * length;
    auto tangent = [&](int k) {
      if (seg % 13 == 0 && k == 1) return Vector(0.0f, 0.0f, 0.0f);  // a knot of no width
      const float width = length * std::pow(10.0f, -1.5f + 2.5f * (uni(rng) + 1.0f) * 0.5f);
      const float bend = (seg % 4 == 0 ? 3.1f : 1.5f) * (uni(rng) + 1.0f) * 0.5f;
      return tilted(axis, bend, kPi * uni(rng)) * width;
    };
    const Vector t0 = tangent(0), t1 = tangent(1);
    const Vector move = Vector(uni(rng), uni(rng), uni(rng)) * length;
    const Strands start({{p0, p1}}, {{t0, t1}});
    Strands end({{p0 + move, p1 + move}}, {{t1 * 0.7f, t0 * 1.3f}});
    end.sample.time = 1.0f;
    const StaticHairTree still(start.sample);
    const MovingHairTree moving(start.sample, end.sample);
    StaticBox box;
    still.treeBounds(box);
    MovingBox mbox;
    moving.treeMovingBounds(mbox);
    const float reach = std::max(length, std::max(t0.length(), t1.length()));
    for (int r = 0; r < 300; r++) {
      const bool nearAxis = r % 2 == 0;
      const Vector d = nearAxis
                           ? tilted(axis * (r % 4 ? 1.0f : -1.0f), 0.002f + 0.2f * (uni(rng) + 1.0f), kPi * uni(rng))
                           : normalize(Vector(uni(rng), uni(rng), uni(rng)) + Vector(1e-4f, 0.0f, 0.0f));
      const float f = 0.5f * (uni(rng) + 1.0f);
      const Vector c = (p0 + p1) * 0.5f + move * f + Vector(uni(rng), uni(rng), uni(rng)) * reach;
      double o[3];
      for (int a = 0; a < 3; a++) o[a] = double(c[a]) - 4.0 * double(reach) * double(d[a]);
      struct Case {
        const char* name;
        Vector q0, q1, s0, s1;
        Box in;
      };
      const Case cases[] = {
          {"static", p0, p1, t0, t1, Box()},
          {"moving", p0 + move * f, p1 + move * f, t0 * (1.0f - f) + t1 * 0.7f * f, t1 * (1.0f - f) + t0 * 1.3f * f,
           mbox.at(f)},
      };
      for (const Case& k : cases) {
        const Vector e0 = ribbonHalfWidth(k.s0, 0.25f * lengthSqr(k.s0), d);
        const Vector e1 = ribbonHalfWidth(k.s1, 0.25f * lengthSqr(k.s1), d);
        RibbonHit hit;
        if (!ribbonIntersect(o, d, 0.0, 1e18, k.q0, k.q1, e0, e1, hit)) continue;
        accepted++;
        alongAxis += nearAxis;
        const bool isStatic = &k == &cases[0];
        for (int a = 0; a < 3; a++) {
          const double x = o[a] + double(d[a]) * hit.t;
          const double lo = isStatic ? box.pmin[a] : k.in.pmin[a], hi = isStatic ? box.pmax[a] : k.in.pmax[a];
          ASSERT_TRUE(x >= lo && x <= hi) << k.name << " segment " << seg << " ray " << r << " axis " << a << ": " << x
                                          << " outside [" << lo << ", " << hi << "]";
        }
      }
    }
  }
  EXPECT_GT(accepted, 2000);
  EXPECT_GT(alongAxis, 500);
}

// The bound refuses no point of the ribbon itself: on straight segments, in
// the axes' planes and across them, near the origin and far from it, every
// ray through the ribbon's inside hits, with grazing rays among them.
TEST(HairRibbonBound, StraightRibbonsKeepEveryHit) {
  struct Case {
    const char* name;
    Vector p0, axis;
    float length, halfWidth;
  };
  const Case cases[] = {
      {"along x at the origin", Vector(0.0f, 0.0f, 0.0f), Vector(1.0f, 0.0f, 0.0f), 0.5f, 0.02f},
      {"along z, far out", Vector(3000.0f, -2000.0f, 1000.0f), Vector(0.0f, 0.0f, 1.0f), 0.2f, 0.05f},
      {"slanted, tiny", Vector(0.1f, 0.2f, 0.3f), Vector(1.0f, 2.0f, 3.0f), 1e-3f, 1e-4f},
      {"slanted, wider than long", Vector(-1.0f, 0.5f, 2.0f), Vector(-3.0f, 1.0f, 0.5f), 0.01f, 0.04f},
  };
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> uni(-1.0f, 1.0f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Vector a = normalize(c.axis);
    const Vector p1 = c.p0 + a * c.length, t = a * (2.0f * c.halfWidth);
    for (int r = 0; r < 4000; r++) {
      // Directions from across the axis to 0.05 radians off it.
      const Vector d = tilted(a, 0.05f + (kPi - 0.1f) * 0.5f * (uni(rng) + 1.0f), kPi * uni(rng));
      const Vector e = ribbonHalfWidth(t, 0.25f * lengthSqr(t), d);
      const float along = 0.5f + 0.45f * uni(rng), across = 0.9f * uni(rng);
      const Vector aim = c.p0 + (p1 - c.p0) * along + e * across;
      double o[3];
      for (int k = 0; k < 3; k++) o[k] = double(aim[k]) - 3.0 * double(d[k]);
      RibbonHit hit;
      ASSERT_TRUE(ribbonIntersect(o, d, 0.0, 1e18, c.p0, p1, e, e, hit)) << "ray " << r;
      EXPECT_NEAR(hit.t, 3.0, 1e-4 * (1.0 + double(c.p0.length())));
      EXPECT_NEAR(hit.v, along, 1e-3f + 1e-6f * c.p0.length() / c.length);
    }
  }
}
