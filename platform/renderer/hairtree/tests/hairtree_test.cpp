// kalo-test: threads HairTreeThreads
// The hair trees against brute force over every segment of random strands.
#include "hairtree/hairtree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "hairtree/hairribbon.h"
#include "hairwalks.h"
#include "randomhair.h"
#include "raygrid.h"

using namespace KUtils;
using KaloHairTreeTesting::forEachHairWalk;
using KaloHairTreeTesting::rayGrid;

namespace {

struct Found {
  bool hit = false;
  double t = 0;
  float u = 0, v = 0;
  int strand = -1, segment = -1;
  Vector e0{0, 0, 0}, e1{0, 0, 0};
};

// Every segment of every strand, positions and tangents blended at f.
Found bruteForce(const RandomHair& h, const double o[3], const Vector& d, double lower, double upper, std::int64_t skip,
                 int baseId, float f = 0.0f) {
  Found best;
  double far = upper;
  for (int s = 0; s < h.table.numStrands(); s++) {
    if (baseId + s == skip) continue;
    const int n = h.table.knotCounts[s], first = h.table.firstKnots[s];
    for (int i = 0; i + 1 < n; i++) {
      auto at = [&](const PtrArray<Vector>& a, const PtrArray<Vector>& b, int k) {
        return a[k] * (1.0f - f) + b[k] * f;
      };
      const Vector p0 = at(h.sample.positions, h.end.positions, first + i);
      const Vector p1 = at(h.sample.positions, h.end.positions, first + i + 1);
      const Vector t0 = at(h.sample.tangents, h.end.tangents, first + i);
      const Vector t1 = at(h.sample.tangents, h.end.tangents, first + i + 1);
      const Vector e0 = ribbonHalfWidth(t0, 0.25f * lengthSqr(t0), d);
      const Vector e1 = ribbonHalfWidth(t1, 0.25f * lengthSqr(t1), d);
      RibbonHit r;
      if (ribbonIntersect(o, d, lower, far, p0, p1, e0, e1, r)) {
        far = r.t;
        best = {true, r.t, r.u, r.v, s, i, e0, e1};
      }
    }
  }
  return best;
}

void expectSame(const Found& want, const RayRecord& ray, int baseId) {
  ASSERT_EQ(ray.hitId, baseId + want.strand);
  EXPECT_EQ(ray.strand, want.strand);
  EXPECT_EQ(int(ray.w), want.segment);
  EXPECT_NEAR(ray.v, want.v, 1e-5f);
  EXPECT_NEAR(ray.u, want.u, 1e-5f);
  EXPECT_DOUBLE_EQ(ray.hitDist, want.t);
  for (int a = 0; a < 3; a++) {
    EXPECT_FLOAT_EQ(ray.startHalfWidth[a], want.e0[a]);
    EXPECT_FLOAT_EQ(ray.endHalfWidth[a], want.e1[a]);
  }
}

}  // namespace

TEST(HairTree, StaticFindsTheNearestSegmentOfBruteForce) {
  const RandomHair hair(10000, 7);
  const StaticHairTree tree(hair.sample);
  const int baseId = 1000;
  int hits = 0, misses = 0;
  for (RayRecord ray : rayGrid(48, 3)) {
    const Found want = bruteForce(hair, ray.origin, ray.dir, ray.tmin, ray.tmax, ray.skipId, baseId);
    const int got = tree.treeIntersectRay(ray, baseId, 0);
    ASSERT_EQ(got != 0, want.hit);
    if (!want.hit) {
      misses++;
      continue;
    }
    hits++;
    expectSame(want, ray, baseId);
  }
  // Both outcomes were seen.
  EXPECT_GT(hits, 100);
  EXPECT_GT(misses, 10);
}

TEST(HairTree, StaticHonoursTheIntervalAndTheIgnoredStrand) {
  const RandomHair hair(2000, 11);
  const StaticHairTree tree(hair.sample);
  const int baseId = 5;
  int checked = 0;
  for (RayRecord first : rayGrid(24, 5)) {
    if (!tree.treeIntersectRay(first, baseId, 0)) continue;
    checked++;
    // `ahead`: the origin moved along the ray by that many first hits' distances.
    struct Variant {
      const char* name;
      double tmin, tmax;
      std::int64_t skip;
      double ahead;
    };
    const Variant variants[] = {
        {"beyond the first hit", first.hitDist, 1e18, -1, 0.0},
        {"before the first hit", 0.0, first.hitDist, -1, 0.0},
        {"ignoring the strand hit", 0.0, 1e18, first.hitId, 0.0},
        // The nearest hit is then the one farthest behind the origin.
        {"from past the first hit, back to before it", -3.0 * first.hitDist, 1e18, -1, 2.0},
    };
    for (const Variant& v : variants) {
      SCOPED_TRACE(v.name);
      RayRecord ray;
      for (int a = 0; a < 3; a++) ray.origin[a] = first.origin[a] + v.ahead * first.hitDist * double(first.dir[a]);
      ray.dir = first.dir;
      ray.tmin = v.tmin;
      ray.tmax = v.tmax;
      ray.skipId = v.skip;
      const Found want = bruteForce(hair, ray.origin, ray.dir, ray.tmin, ray.tmax, ray.skipId, baseId);
      ASSERT_EQ(tree.treeIntersectRay(ray, baseId, 0) != 0, want.hit);
      if (want.hit) {
        expectSame(want, ray, baseId);
        if (v.skip >= 0) {
          EXPECT_NE(ray.hitId, v.skip);
        }
        // The bounds are tested in double from the ribbon's plane equation;
        // only the segment at the bound itself may come out at it again.
        if (v.tmax < 1e18) {
          EXPECT_LE(ray.hitDist, v.tmax);
        }
        if (v.tmin > 0) {
          EXPECT_GE(ray.hitDist, v.tmin);
        }
      }
    }
  }
  EXPECT_GT(checked, 50);
}

TEST(HairTree, TheIgnoredIdIsMatchedOnEveryStrandOfASmallLeaf) {
  // Two straight strands across the ray, at z = 1 and z = 2, in one leaf
  // with two empty lanes (zeros, which no ray may meet).
  HairStrandTable table;
  RandomHair::copy(table.knotCounts, std::vector<int>{2, 2});
  RandomHair::copy(table.widths, std::vector<float>{0.2f, 0.2f, 0.2f, 0.2f});
  table.computeOffsets();
  StrandSample sample;
  sample.table = &table;
  RandomHair::copy(sample.positions, std::vector<Vector>{Vector(-1.0f, 0.0f, 1.0f), Vector(1.0f, 0.0f, 1.0f),
                                                         Vector(-1.0f, 0.0f, 2.0f), Vector(1.0f, 0.0f, 2.0f)});
  sample.computeTangents();
  const StaticHairTree tree(sample);
  struct Case {
    const char* name;
    int baseId;
    std::int64_t skip;
    int strand;  // the one hit; -1: none
  };
  const Case cases[] = {
      {"no start surface", 0, -1, 0},
      {"starts on the first strand", 0, 0, 1},
      {"starts on the first strand of a later id", 7, 7, 1},
      {"starts on the second strand", 7, 8, 0},
      {"starts on a strand of another tree", 7, 6, 0},
      // A base id below zero gives the first strand the id -1.
      {"the first strand's id is -1", -1, -1, 1},
      {"the second strand's id is -1", -2, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RayRecord ray;
    ray.origin[0] = 0.3;
    ray.origin[1] = 0.02;
    ray.origin[2] = -5.0;
    ray.skipId = c.skip;
    RayRecord plain = ray;
    ASSERT_EQ(tree.treeIntersectRay(ray, c.baseId, 0) != 0, c.strand >= 0);
    ASSERT_EQ(tree.treeIntersectRayPlain(plain, c.baseId) != 0, c.strand >= 0);
    EXPECT_EQ(ray.strand, c.strand);
    EXPECT_EQ(ray.hitId, c.baseId + c.strand);
    EXPECT_NEAR(ray.hitDist, 6.0 + c.strand, 1e-6);
    EXPECT_EQ(plain.hitDist, ray.hitDist);
  }
}

TEST(HairTree, PacketsAgreeWithSingleRays) {
  const RandomHair hair(3000, 13, 0.2f);
  const StaticHairTree still(hair.sample);
  const MovingHairTree moving(hair.sample, hair.end);
  const std::vector<RayRecord> grid = rayGrid(8, 17);
  RayBunch rays;
  HitBunch hits;
  hits.reset();
  double lower[RayBunch::kMax], upper[RayBunch::kMax];
  int list[RayBunch::kMax];
  for (const HairTreeBase* tree :
       {static_cast<const HairTreeBase*>(&still), static_cast<const HairTreeBase*>(&moving)}) {
    hits.reset();
    // Every other ray listed in reverse order, the rest after them.
    int count = 0;
    for (int r = RayBunch::kMax - 1; r >= 0; r -= 2) list[count++] = r;
    for (int r = RayBunch::kMax - 2; r >= 0; r -= 2) list[count++] = r;
    for (int r = 0; r < RayBunch::kMax; r++) {
      for (int a = 0; a < 3; a++) {
        rays.origin[r][a] = grid[r].origin[a];
        rays.dir[r][a] = grid[r].dir[a];
      }
      rays.time[r] = float(r) / RayBunch::kMax;
      rays.skipId[r] = (r % 5 == 0) ? 3 : -1;
      lower[r] = 0.0;
    }
    for (int i = 0; i < count; i++) upper[i] = 1e18;
    const int any = tree->treeIntersectPacket(rays, hits, lower, upper, list, count, 0);
    int singleHits = 0;
    for (int r = 0; r < RayBunch::kMax; r++) {
      RayRecord ray = grid[r];
      ray.time = rays.time[r];
      ray.skipId = rays.skipId[r];
      const int got = tree->treeIntersectRay(ray, 0, 0);
      singleHits += got;
      ASSERT_EQ(hits.hit[r] == 2, got != 0) << r;
      if (!got) continue;
      EXPECT_EQ(hits.dist[r], ray.hitDist);
      EXPECT_EQ(hits.id[r], ray.hitId);
      EXPECT_EQ(hits.strand[r], ray.strand);
      EXPECT_EQ(hits.w[r][0], ray.u);
      EXPECT_EQ(hits.w[r][1], ray.v);
      EXPECT_EQ(hits.w[r][2], ray.w);
    }
    EXPECT_EQ(any != 0, singleHits > 0);
    EXPECT_EQ(hits.noHitYet, singleHits > 0 ? 0 : 1);
    EXPECT_GT(singleHits, 10);
  }
}

TEST(HairTree, MovingFindsTheNearestSegmentAtEveryTime) {
  const RandomHair hair(4000, 19, 0.3f);
  const MovingHairTree tree(hair.sample, hair.end);
  const std::vector<RayRecord> grid = rayGrid(24, 23);
  for (float time : {0.0f, 0.25f, 0.6f, 1.0f}) {
    SCOPED_TRACE(time);
    int hits = 0;
    for (RayRecord ray : grid) {
      ray.time = time;
      const Found want = bruteForce(hair, ray.origin, ray.dir, ray.tmin, ray.tmax, ray.skipId, 0, time);
      ASSERT_EQ(tree.treeIntersectRay(ray, 0, 0) != 0, want.hit);
      if (!want.hit) continue;
      hits++;
      ASSERT_EQ(ray.strand, want.strand);
      EXPECT_EQ(int(ray.w), want.segment);
      EXPECT_NEAR(ray.v, want.v, 1e-5f);
      EXPECT_NEAR(ray.hitDist, want.t, 1e-9 * want.t);
    }
    EXPECT_GT(hits, 50);
  }
  // Outside the samples' interval nothing is seen.
  for (float time : {-0.01f, 1.01f}) {
    for (RayRecord ray : grid) {
      ray.time = time;
      EXPECT_EQ(tree.treeIntersectRay(ray, 0, 0), 0);
    }
  }
}

TEST(HairTree, MovingBoxesFollowAStrandThatMovesEitherWayOnEachAxis) {
  // A short strand along x, moved far along one axis over the interval: at
  // mid-interval it lies outside its boxes at both ends, so only boxes
  // blended to the ray's time on both sides let a ray reach it.
  struct Case {
    const char* name;
    Vector move;
  };
  const Case cases[] = {{"+x", Vector(3.0f, 0.0f, 0.0f)}, {"-x", Vector(-3.0f, 0.0f, 0.0f)},
                        {"+y", Vector(0.0f, 3.0f, 0.0f)}, {"-y", Vector(0.0f, -3.0f, 0.0f)},
                        {"+z", Vector(0.0f, 0.0f, 3.0f)}, {"-z", Vector(0.0f, 0.0f, -3.0f)}};
  HairStrandTable table;
  RandomHair::copy(table.knotCounts, std::vector<int>{2});
  RandomHair::copy(table.widths, std::vector<float>{0.2f, 0.2f});
  table.computeOffsets();
  const Vector a(-0.1f, 0.0f, 1.0f), b(0.1f, 0.0f, 1.0f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StrandSample start, end;
    start.table = end.table = &table;
    end.time = 1.0f;
    RandomHair::copy(start.positions, std::vector<Vector>{a, b});
    RandomHair::copy(end.positions, std::vector<Vector>{a + c.move, b + c.move});
    start.computeTangents();
    end.computeTangents();
    const MovingHairTree tree(start, end);
    const Vector at = (a + b) * 0.5f + c.move * 0.5f;
    RayRecord ray;
    // A point inside the ribbon, off its centre.
    ray.origin[0] = at.x + 0.03;
    ray.origin[1] = at.y + 0.02;
    ray.origin[2] = -5.0;
    ray.dir = Vector(0.0f, 0.0f, 1.0f);
    ray.time = 0.5f;
    forEachHairWalk([&] {
      RayRecord wide = ray, plain = ray;
      ASSERT_NE(tree.treeIntersectRay(wide, 0, 0), 0);
      ASSERT_NE(tree.treeIntersectRayPlain(plain, 0), 0);
      EXPECT_NEAR(wide.hitDist, 5.0 + at.z, 1e-5);
      EXPECT_EQ(plain.hitDist, wide.hitDist);
    });
  }
}

TEST(HairTree, BoundsHoldEverySegment) {
  const RandomHair hair(500, 29, 0.3f);
  const StaticHairTree still(hair.sample);
  StaticBox box;
  still.treeBounds(box);
  MovingHairTree moving(hair.sample, hair.end);
  MovingBox mbox;
  moving.treeMovingBounds(mbox);
  EXPECT_EQ(mbox.t0, 0.0f);
  EXPECT_EQ(mbox.t1, 1.0f);
  for (int k = 0; k < hair.sample.positions.count(); k++) {
    for (int a = 0; a < 3; a++) {
      EXPECT_LE(box.pmin[a], hair.sample.positions[k][a]);
      EXPECT_GE(box.pmax[a], hair.sample.positions[k][a]);
    }
    for (float f : {0.0f, 0.5f, 1.0f}) {
      const Box at = mbox.at(f);
      const Vector p = hair.sample.positions[k] * (1.0f - f) + hair.end.positions[k] * f;
      for (int a = 0; a < 3; a++) {
        EXPECT_LE(at.pmin[a], p[a]);
        EXPECT_GE(at.pmax[a], p[a]);
      }
    }
  }
  EXPECT_GT(still.memoryBytes(), std::int64_t(still.numSegments()) * 48);
}

TEST(HairTree, DamagedTablesAreLeftOutNotOverrun) {
  HairStrandTable table;
  RandomHair::copy(table.knotCounts, std::vector<int>{2, 1000000, 3, -4});
  RandomHair::copy(table.widths, std::vector<float>(5, 0.1f));
  table.computeOffsets();
  StrandSample sample;
  sample.table = &table;
  RandomHair::copy(sample.positions, std::vector<Vector>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}});
  const StaticHairTree tree(sample);
  // Only the first strand fits: the second runs past the knots, and what
  // follows it starts beyond the arrays.
  EXPECT_EQ(tree.numSegments(), 1);
  const StaticHairTree none(StrandSample{});
  RayRecord ray;
  EXPECT_EQ(none.treeIntersectRay(ray, 0, 0), 0);
}

namespace {

// Strands given knot by knot, widths from the knots' tangents.
// The end sample is the same strands moved along z.
struct ListedHair {
  HairStrandTable table;
  StrandSample sample, end;
  ListedHair(const std::vector<std::vector<Vector>>& strands, float width) {
    std::vector<int> counts;
    std::vector<Vector> pos;
    std::vector<float> widths;
    for (const auto& s : strands) {
      counts.push_back(int(s.size()));
      for (const Vector& p : s) {
        pos.push_back(p);
        widths.push_back(width);
      }
    }
    RandomHair::copy(table.knotCounts, counts);
    RandomHair::copy(table.widths, widths);
    table.computeOffsets();
    sample.table = &table;
    RandomHair::copy(sample.positions, pos);
    sample.computeTangents();
    for (Vector& p : pos) p += Vector(0.0f, 0.0f, 0.25f);
    end.table = &table;
    end.time = 1.0f;
    RandomHair::copy(end.positions, pos);
    end.computeTangents();
  }
};

// Rays of every octant: from the six sides of a cube of half-size `reach`
// towards points of the hair's cube, some exactly along an axis, some from
// inside the hair, some far off.
std::vector<RayRecord> raysEveryWay(int n, unsigned seed, double reach) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> uni(-1.0f, 1.0f);
  std::vector<RayRecord> out;
  for (int i = 0; i < n; i++) {
    RayRecord r;
    const int side = i % 6, axis = side / 2;
    const float sign = side % 2 ? -1.0f : 1.0f;
    Vector o(uni(rng), uni(rng), uni(rng)), to(uni(rng), uni(rng), uni(rng));
    if (i % 5 != 4) o[axis] = sign * float(reach);  // one in five starts inside
    Vector d = to - o;
    if (i % 7 == 3) d = Vector(0, 0, 0), d[axis] = -sign;  // along an axis
    for (int a = 0; a < 3; a++) r.origin[a] = o[a];
    r.dir = d;
    if (i % 11 == 5) r.tmin = 0.5;
    out.push_back(r);
  }
  return out;
}

// Along z, both ways, through the crossing of each pair.
std::vector<RayRecord> crossingRays(const std::vector<std::vector<Vector>>& pairs, double reach) {
  std::vector<RayRecord> out;
  for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
    const Vector at(pairs[i + 1][0].x, pairs[i][0].y, pairs[i][0].z);
    for (int sign = -1; sign <= 1; sign += 2) {
      RayRecord r;
      r.origin[0] = at.x;
      r.origin[1] = at.y;
      r.origin[2] = -sign * reach;
      r.dir = Vector(0.0f, 0.0f, float(sign));
      out.push_back(r);
    }
  }
  return out;
}

// Fur: strands of 8 knots from every part of the unit sphere, outward with
// a droop, so that the segments point every way.
std::vector<std::vector<Vector>> furBall(int strands, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> uni(-1.0f, 1.0f);
  std::vector<std::vector<Vector>> out;
  while (int(out.size()) < strands) {
    const Vector n(uni(rng), uni(rng), uni(rng));
    const float l = n.length();
    if (l < 0.1f || l > 1.0f) continue;
    const Vector dir = n / l;
    std::vector<Vector> k;
    Vector p = dir, step = dir * 0.06f;
    for (int i = 0; i < 8; i++, p += step) {
      k.push_back(p);
      step += Vector(0.0f, 0.0f, -0.01f) + Vector(uni(rng), uni(rng), uni(rng)) * 0.01f;
    }
    out.push_back(k);
  }
  return out;
}

// Rays at a fur ball: from far off towards it, from inside the sphere
// outward, and grazing: along tangents of spheres of radius 1 to 1.5.
std::vector<RayRecord> furRays(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> uni(-1.0f, 1.0f);
  std::vector<RayRecord> out;
  for (int i = 0; i < n; i++) {
    RayRecord r;
    Vector o, d;
    const Vector a = safeNormalize(Vector(uni(rng), uni(rng), uni(rng)));
    const Vector b = safeNormalize(cross(a, Vector(uni(rng), uni(rng), uni(rng))));
    switch (i % 3) {
      case 0:
        o = a * 1000.0f;
        d = Vector(uni(rng), uni(rng), uni(rng)) * 1.3f - o;
        break;
      case 1:
        o = Vector(uni(rng), uni(rng), uni(rng)) * 0.5f;
        d = Vector(uni(rng), uni(rng), uni(rng));
        break;
      default:
        o = a * (1.25f + 0.25f * uni(rng)) - b * 3.0f;
        d = b;
        break;
    }
    for (int k = 0; k < 3; k++) r.origin[k] = o[k];
    r.dir = d;
    out.push_back(r);
  }
  return out;
}

void expectBitForBit(const RayRecord& a, const RayRecord& b) {
  ASSERT_EQ(a.hitId, b.hitId);
  EXPECT_EQ(std::memcmp(&a.hitDist, &b.hitDist, sizeof a.hitDist), 0) << a.hitDist << " " << b.hitDist;
  EXPECT_EQ(a.strand, b.strand);
  EXPECT_EQ(std::memcmp(&a.u, &b.u, sizeof a.u), 0);
  EXPECT_EQ(std::memcmp(&a.v, &b.v, sizeof a.v), 0);
  EXPECT_EQ(a.w, b.w);
  EXPECT_EQ(std::memcmp(a.startHalfWidth, b.startHalfWidth, sizeof a.startHalfWidth), 0);
  EXPECT_EQ(std::memcmp(a.endHalfWidth, b.endHalfWidth, sizeof a.endHalfWidth), 0);
}

}  // namespace

// The four-wide walk replaced a plain one: over scenes that stress what
// could tell them apart it finds the plain walk's very hits. Strands given
// twice tie on every hit, and the walk's order alone picks the winner.
TEST(HairTree, WideWalkFindsThePlainWalksHitsBitForBit) {
  const RandomHair dense(20000, 21), sparse(300, 22), deep(4000, 23, 0.0f, 20, 40);
  std::vector<std::vector<Vector>> twice, one, knots, crossings;
  {
    std::mt19937 rng(24);
    std::uniform_real_distribution<float> uni(-1.0f, 1.0f);
    for (int s = 0; s < 1500; s++) {
      std::vector<Vector> k;
      Vector p(uni(rng), uni(rng), uni(rng));
      for (int i = 0; i < 4; i++, p += Vector(uni(rng), uni(rng), uni(rng)) * 0.15f) k.push_back(p);
      twice.push_back(k);
      twice.push_back(k);
    }
    one.push_back({Vector(-0.5f, 0, 0), Vector(0, 0.2f, 0), Vector(0.5f, 0, 0)});
    // Pairs crossing in a plane z = const at points on a grid the rays of
    // `crossingRays` run through along z: both strands of a pair meet such a
    // ray at the same distance to the bit.
    std::uniform_int_distribution<int> cell(-60, 60);
    for (int i = 0; i < 2000; i++) {
      const float x = float(cell(rng)) / 64.0f, y = float(cell(rng)) / 64.0f, z = float(cell(rng)) / 64.0f;
      crossings.push_back({Vector(x - 0.25f, y, z), Vector(x + 0.125f, y, z)});
      crossings.push_back({Vector(x, y - 0.125f, z), Vector(x, y + 0.25f, z)});
    }
    // A strand along x with knots on the grid the axis rays run through.
    std::vector<Vector> line;
    for (int i = 0; i <= 16; i++) line.push_back(Vector(-1.0f + 0.125f * float(i), 0.0f, 0.0f));
    knots.push_back(line);
  }
  const ListedHair duplicated(twice, 0.02f), single(one, 0.05f), grid(knots, 0.04f), crossed(crossings, 0.01f);
  const ListedHair fur(furBall(6000, 25), 0.006f);
  // Strands far from the origin and tiny strands (not of denormal size: the
  // ribbon test cannot meet ribbons that small): the strands given twice
  // moved and scaled, their rays with them.
  const auto moved = [](const std::vector<std::vector<Vector>>& strands, float scale, Vector offset) {
    std::vector<std::vector<Vector>> out = strands;
    for (auto& s : out)
      for (Vector& p : s) p = p * scale + offset;
    return out;
  };
  const ListedHair far(moved(twice, 2.0f, Vector(-3000.0f, 5000.0f, 1000.0f)), 0.04f);
  const ListedHair tiny(moved(twice, 1e-9f, Vector(0.0f, 0.0f, 0.0f)), 2e-11f);
  struct Scene {
    const char* name;
    const StrandSample& sample;
    const StrandSample& end;
    double reach;
    int rays;
    bool atCrossings = false;
    bool furRays = false;
    double scale = 1.0;
    Vector offset{0.0f, 0.0f, 0.0f};
  };
  const Scene scenes[] = {
      {"dense", dense.sample, dense.end, 3.0, 3000},
      {"sparse", sparse.sample, sparse.end, 3.0, 3000},
      {"long strands", deep.sample, deep.end, 3.0, 2000},
      {"every strand twice", duplicated.sample, duplicated.end, 3.0, 4000},
      {"one small leaf", single.sample, single.end, 2.0, 2000},
      {"far away", dense.sample, dense.end, 1e5, 2000},
      {"knots on the axes", grid.sample, grid.end, 2.0, 2000},
      {"crossing strands", crossed.sample, crossed.end, 3.0, 4000, true},
      {"fur ball", fur.sample, fur.end, 0.0, 4000, false, true},
      {"far from the origin", far.sample, far.end, 3.0, 3000, false, false, 2.0, Vector(-3000.0f, 5000.0f, 1000.0f)},
      {"tiny", tiny.sample, tiny.end, 3.0, 3000, false, false, 1e-9},
  };
  // Still, and moving: at the interval's ends, inside it and outside it.
  const float times[] = {0.0f, 0.375f, 1.0f, 1.5f};
  // Each build of the wide walk against the plain walk, which has one.
  forEachHairWalk([&] {
    for (const Scene& sc : scenes) {
      SCOPED_TRACE(sc.name);
      const StaticHairTree still(sc.sample);
      const MovingHairTree moving(sc.sample, sc.end);
      // The listed hair moves by a quarter along z: far past the tiny
      // strands' reach, so they are walked still only.
      for (int kind = 0; kind < (sc.scale < 1e-3 ? 1 : 5); kind++) {
        SCOPED_TRACE(kind == 0 ? "still" : "moving");
        const HairTreeBase& tree = kind == 0 ? static_cast<const HairTreeBase&>(still) : moving;
        int hits = 0;
        unsigned seed = 1;
        for (RayRecord ray : sc.atCrossings
                                 ? crossingRays(crossings, sc.reach)
                                 : (sc.furRays ? furRays(sc.rays, seed++) : raysEveryWay(sc.rays, seed++, sc.reach))) {
          for (int a = 0; a < 3; a++) ray.origin[a] = ray.origin[a] * sc.scale + double(sc.offset[a]);
          ray.tmin *= sc.scale;
          ray.time = kind == 0 ? 0.0f : times[kind - 1];
          for (int pass = 0; pass < 2; pass++) {
            RayRecord a = ray, b = ray;
            const int baseId = 40;
            const int ga = tree.treeIntersectRay(a, baseId, 0), gb = tree.treeIntersectRayPlain(b, baseId);
            ASSERT_EQ(ga, gb);
            if (!ga) break;
            hits++;
            expectBitForBit(a, b);
            // Again passing through the strand hit, as a ray leaving it does.
            ray.skipId = a.hitId;
          }
        }
        if (kind == 4) {
          EXPECT_EQ(hits, 0);
        } else {
          EXPECT_GT(hits, 20);
        }
      }
    }
  });
}

// The AVX2 build walks single rays over eight-wide nodes, made by opening
// the binary hierarchy three levels and more at a time: every hit is the
// plain walk's, bit for bit, on trees of every size from one segment up
// (nodes of every number of slots), strands given five times (ties that only
// the order of the walk breaks), degenerate strands (knots that coincide,
// no width, all in one spot, along an axis) and many; rays from every way,
// along the axes with zeros of both signs, and grazing the strands.
TEST(HairTree, EightWideWalkFindsThePlainWalksHitsBitForBit) {
  if (!useHairWalk(HairWalk::avx2)) GTEST_SKIP() << "the eight-wide walk is the AVX2 build's";
  struct Best {
    ~Best() { useHairWalk(HairWalk::best); }
  } restore;
  std::mt19937 rng(71);
  std::uniform_real_distribution<float> uni(-1.0f, 1.0f);
  const auto randomStrands = [&](int count, int knots, float step) {
    std::vector<std::vector<Vector>> out;
    for (int s = 0; s < count; s++) {
      std::vector<Vector> k;
      Vector p(uni(rng), uni(rng), uni(rng));
      for (int i = 0; i < knots; i++, p += Vector(uni(rng), uni(rng), uni(rng)) * step) k.push_back(p);
      out.push_back(k);
    }
    return out;
  };
  struct Scene {
    std::string name;
    std::vector<std::vector<Vector>> strands;
    float width;
    int rays = 1500;
  };
  std::vector<Scene> scenes;
  // One segment, then trees of a few leaves: every slot count of a node.
  for (int n = 1; n <= 40; n += n < 12 ? 1 : 7)
    scenes.push_back({"segments " + std::to_string(n), randomStrands(n, 2, 0.3f), 0.05f});
  scenes.push_back({"many", randomStrands(12000, 5, 0.1f), 0.01f});
  // Boxes that overlap many deep: a ray passes several slots of a node,
  // and now and then the hit lies in one the walk takes third or later.
  scenes.push_back({"crowded", randomStrands(20000, 4, 0.1f), 0.015f, 4000});
  {
    std::vector<std::vector<Vector>> five;
    for (const auto& k : randomStrands(600, 4, 0.15f))
      for (int copy = 0; copy < 5; copy++) five.push_back(k);
    scenes.push_back({"every strand five times", five, 0.03f});
  }
  {
    // Knots given twice (zero-length segments) and strands of no width.
    std::vector<std::vector<Vector>> repeated;
    for (const auto& k : randomStrands(1500, 3, 0.2f)) repeated.push_back({k[0], k[1], k[1], k[2], k[2]});
    scenes.push_back({"knots given twice", repeated, 0.02f});
    scenes.push_back({"no width", randomStrands(1500, 4, 0.2f), 0.0f});
  }
  scenes.push_back({"all in one spot",
                    std::vector<std::vector<Vector>>(3000, {Vector(0.1f, 0.2f, 0.3f), Vector(0.1f, 0.2f, 0.5f)}),
                    0.02f});
  {
    // Strands along the axes on a grid, the axis rays running through them.
    std::vector<std::vector<Vector>> axes;
    for (int i = 0; i < 600; i++) {
      Vector p(float(i % 10) / 8.0f - 0.5f, float(i / 10 % 10) / 8.0f - 0.5f, float(i / 100) / 8.0f - 0.5f);
      Vector q = p;
      q[i % 3] += 0.25f;
      axes.push_back({p, q});
    }
    scenes.push_back({"along the axes", axes, 0.03f});
  }
  for (const Scene& sc : scenes) {
    SCOPED_TRACE(sc.name);
    const ListedHair hair(sc.strands, sc.width);
    const StaticHairTree tree(hair.sample);
    std::vector<RayRecord> rays = raysEveryWay(sc.rays, 72, 2.5);
    // Along the axes from both sides, with +0 and -0 across.
    for (int i = 0; i < 600; i++) {
      RayRecord r;
      const int axis = i % 3;
      const float zero = i / 3 % 2 ? -0.0f : 0.0f;
      Vector d(zero, zero, zero);
      d[axis] = i / 6 % 2 ? -1.0f : 1.0f;
      const Vector at = sc.strands[std::size_t(i) % sc.strands.size()][0];
      for (int a = 0; a < 3; a++) r.origin[a] = a == axis ? -2.5 * double(d[axis]) : double(at[a]) + 0.01 * uni(rng);
      r.dir = d;
      rays.push_back(r);
    }
    // From inside the hair every way: many boxes of a node hold the origin.
    for (int i = 0; i < 3000; i++) {
      RayRecord r;
      for (int a = 0; a < 3; a++) r.origin[a] = uni(rng);
      r.dir = Vector(uni(rng), uni(rng), uni(rng));
      rays.push_back(r);
    }
    // Grazing: from behind a knot along its segment, a hair off the axis.
    for (int i = 0; i < 600; i++) {
      const auto& k = sc.strands[std::size_t(i) % sc.strands.size()];
      const Vector p0 = k[0], p1 = k[1];
      const Vector off = Vector(uni(rng), uni(rng), uni(rng)) * (0.5f * sc.width + 1e-3f);
      RayRecord r;
      const Vector from = p0 - (p1 - p0) * 2.0f + off;
      for (int a = 0; a < 3; a++) r.origin[a] = from[a];
      r.dir = p1 - p0 + Vector(uni(rng), uni(rng), uni(rng)) * 1e-4f;
      rays.push_back(r);
    }
    int hits = 0;
    for (RayRecord ray : rays) {
      for (int pass = 0; pass < 2; pass++) {
        RayRecord a = ray, b = ray;
        const int ga = tree.treeIntersectRay(a, 9, 0), gb = tree.treeIntersectRayPlain(b, 9);
        ASSERT_EQ(ga, gb);
        if (!ga) break;
        hits++;
        expectBitForBit(a, b);
        ray.skipId = a.hitId;
      }
    }
    // A ribbon of no width is met by few rays, if any.
    if (sc.width > 0.0f) {
      EXPECT_GT(hits, sc.strands.size() < 5 ? 0 : 20);
    }
  }
}

// Large trees are built on several threads from their first level on: the
// upper nodes by passes shared out over the threads, the subtrees below as
// jobs of their own. The tree is the one a single thread builds node for
// node, down to the order of the segments in its leaves, which strands given
// twice (tied on every hit) show; so are its hits. Strands all in one place
// (no split by surface area, medians all the way) and moving strands too.
TEST(HairTreeThreads, TreesBuiltOnManyThreadsAreTheOneThreadsTree) {
  std::vector<std::vector<Vector>> twice, together;
  std::mt19937 rng(51);
  std::uniform_real_distribution<float> uni(-1.0f, 1.0f);
  for (int s = 0; s < 30000; s++) {
    std::vector<Vector> k;
    Vector p(uni(rng), uni(rng), uni(rng));
    for (int i = 0; i < 3; i++, p += Vector(uni(rng), uni(rng), uni(rng)) * 0.1f) k.push_back(p);
    twice.push_back(k);
    twice.push_back(k);
  }
  for (int s = 0; s < 40000; s++) together.push_back({Vector(0.1f, 0.2f, 0.3f), Vector(0.1f, 0.2f, 0.5f)});
  const ListedHair duplicated(twice, 0.01f), oneSpot(together, 0.01f);
  const RandomHair moving(60000, 52, 0.1f, 2, 4);
  const StaticHairTree one(duplicated.sample, 1), spot(oneSpot.sample, 1);
  const MovingHairTree oneMoving(moving.sample, moving.end, 1);
  ASSERT_GT(one.numSegments(), 1 << 16);
  ASSERT_GT(oneMoving.numSegments(), 1 << 16);
  ASSERT_GT(spot.numSegments(), 1 << 15);
  // The comparison tells trees apart.
  EXPECT_FALSE(one.sameTreeAs(spot));
  EXPECT_FALSE(one.sameTreeAs(oneMoving));
  EXPECT_FALSE(oneMoving.sameTreeAs(MovingHairTree(duplicated.sample, duplicated.end, 1)));
  for (const int threads : {2, 3, 8, 0}) {
    SCOPED_TRACE(threads);
    const StaticHairTree many(duplicated.sample, threads), spotMany(oneSpot.sample, threads);
    const MovingHairTree manyMoving(moving.sample, moving.end, threads);
    EXPECT_TRUE(one.sameTreeAs(many));
    EXPECT_TRUE(spot.sameTreeAs(spotMany));
    EXPECT_TRUE(oneMoving.sameTreeAs(manyMoving));
    EXPECT_EQ(one.memoryBytes(), many.memoryBytes());
    EXPECT_EQ(oneMoving.memoryBytes(), manyMoving.memoryBytes());
    int hits = 0;
    int k = 0;
    for (const RayRecord& ray : raysEveryWay(2000, 53, 3.0)) {
      RayRecord a = ray, b = ray;
      ASSERT_EQ(one.treeIntersectRay(a, 0, 0), many.treeIntersectRay(b, 0, 0));
      hits += a.hitId >= 0 && a.hitDist < 1e18;
      if (a.hitDist < 1e18) expectBitForBit(a, b);
      RayRecord c = ray, d = ray;
      c.time = d.time = float(k++ % 5) * 0.25f;
      ASSERT_EQ(oneMoving.treeIntersectRay(c, 0, 0), manyMoving.treeIntersectRay(d, 0, 0));
      if (c.hitDist < 1e18) expectBitForBit(c, d);
    }
    EXPECT_GT(hits, 300);
  }
}

// The build makes the very trees it made before it was spread over the
// threads by level: their bits are pinned (treeBits of the trees the
// earlier build made), on one thread and on all, static and moving. Any
// change in how an item is binned, which side it goes to, where the
// exchanges put it or how the nodes, walk nodes and leaves are laid out
// shows here even where every walk still finds the same hits.
TEST(HairTreeThreads, TreesAreBitForBitTheOnesTheBuildMadeBefore) {
  const RandomHair still(40000, 71, 0.0f, 2, 5), moving(40000, 72, 0.2f, 2, 5);
  for (const int threads : {1, 0}) {
    SCOPED_TRACE(threads);
    const StaticHairTree s(still.sample, threads);
    const MovingHairTree m(moving.sample, moving.end, threads);
    ASSERT_EQ(s.numSegments(), 87501);
    ASSERT_EQ(m.numSegments(), 87436);
    EXPECT_EQ(s.treeBits(), 0x3feccb796bfba2a7ull);
    EXPECT_EQ(m.treeBits(), 0x11aa6bd142b36110ull);
  }
}

// Coherent rays go through the static tree four at a time, those whose
// directions have the same signs together: each finds the hit it finds
// alone, bit for bit, ties included (strands given five times tie on every
// hit, more than a leaf holds, and only the order of the walk picks the
// winner). Bundles of nearly
// parallel rays fan out over every octant and the axes (+0 and -0 among
// the components), some rays listed twice, some with a hit already nearer,
// some ignoring a strand.
TEST(HairTree, CoherentPacketsFindTheSingleRaysHitsBitForBit) {
  std::vector<std::vector<Vector>> twice;
  std::mt19937 rng(61);
  std::uniform_real_distribution<float> uni(-1.0f, 1.0f);
  for (int s = 0; s < 800; s++) {
    std::vector<Vector> k;
    Vector p(uni(rng), uni(rng), uni(rng));
    for (int i = 0; i < 4; i++, p += Vector(uni(rng), uni(rng), uni(rng)) * 0.15f) k.push_back(p);
    for (int copy = 0; copy < 5; copy++) twice.push_back(k);
  }
  const ListedHair hair(twice, 0.03f);
  const StaticHairTree tree(hair.sample);
  RayBunch rays;
  HitBunch hits;
  // Upper bounds by list position, lower ones by ray.
  double lower[RayBunch::kMax], upper[RayBunch::kMax + 8];
  int list[RayBunch::kMax + 8];
  int hitCount = 0;
  forEachHairWalk([&] {
    for (int bundle = 0; bundle < 96; bundle++) {
      // A bundle's axis: an octant's diagonal or an axis, signed zeros kept.
      const float zero = bundle % 2 ? -0.0f : 0.0f;
      Vector axis(bundle & 2 ? 1.0f : -1.0f, bundle & 4 ? 1.0f : -1.0f, bundle & 8 ? 1.0f : -1.0f);
      if (bundle % 3 == 0) axis[bundle / 3 % 3] = zero;
      if (bundle % 16 == 5) axis = Vector(zero, zero, bundle & 32 ? 1.0f : -1.0f);
      const Vector from = axis * -3.0f;
      hits.reset();
      for (int r = 0; r < RayBunch::kMax; r++) {
        // Nearly parallel: an 8 x 8 fan of small spread about the axis;
        // spread 0 makes some rays exactly the axis, zeros and all.
        const float spread = bundle % 5 == 0 ? 0.0f : 0.02f;
        const Vector d = axis + Vector(float(r % 8 - 4), float(r / 8 - 4), float((r * 3) % 8 - 4)) * spread;
        for (int a = 0; a < 3; a++) {
          rays.origin[r][a] = double(from[a]) + 0.05 * double(r % 8) - 0.2;
          rays.dir[r][a] = d[a];
        }
        rays.time[r] = 0.0f;
        rays.skipId[r] = r % 7 == 0 ? int(rng() % 3000) : -1;
        lower[r] = r % 11 == 0 ? 2.5 : 0.0;
        if (r % 13 == 0) hits.dist[r] = 3.0;
      }
      int count = 0;
      for (int r = 0; r < RayBunch::kMax; r += 2) list[count++] = r;
      for (int r = RayBunch::kMax - 1; r > 0; r -= 2) list[count++] = r;
      for (int r = 0; r < 8; r++) list[count++] = r * 9;
      for (int i = 0; i < count; i++) upper[i] = i % 9 == 0 ? 4.0 : 1e18;
      HitBunch before = hits;
      tree.treeIntersectCoherent(rays, hits, lower, upper, list, count, 5);
      // Each listing of each ray, one after another, as single rays.
      for (int i = 0; i < count; i++) {
        const int r = list[i];
        RayRecord ray;
        for (int a = 0; a < 3; a++) ray.origin[a] = rays.origin[r][a];
        ray.dir = Vector(rays.dir[r][0], rays.dir[r][1], rays.dir[r][2]);
        ray.tmin = lower[r];
        ray.tmax = upper[i];
        ray.hitDist = before.dist[r];
        ray.skipId = rays.skipId[r];
        if (tree.treeIntersectRay(ray, 5, 0)) {
          before.dist[r] = ray.hitDist;
          before.id[r] = ray.hitId;
          before.strand[r] = ray.strand;
          before.w[r][0] = ray.u;
          before.w[r][1] = ray.v;
          before.w[r][2] = ray.w;
          for (int a = 0; a < 3; a++) {
            before.startHalfWidth[r][a] = ray.startHalfWidth[a];
            before.endHalfWidth[r][a] = ray.endHalfWidth[a];
          }
          before.hit[r] = 2;
        }
      }
      for (int r = 0; r < RayBunch::kMax; r++) {
        SCOPED_TRACE(testing::Message() << "bundle " << bundle << " ray " << r);
        ASSERT_EQ(hits.hit[r], before.hit[r]);
        EXPECT_EQ(std::memcmp(&hits.dist[r], &before.dist[r], sizeof(double)), 0);
        EXPECT_EQ(hits.id[r], before.id[r]);
        EXPECT_EQ(hits.strand[r], before.strand[r]);
        EXPECT_EQ(std::memcmp(hits.w[r], before.w[r], sizeof hits.w[r]), 0);
        EXPECT_EQ(std::memcmp(hits.startHalfWidth[r], before.startHalfWidth[r], sizeof hits.startHalfWidth[r]), 0);
        EXPECT_EQ(std::memcmp(hits.endHalfWidth[r], before.endHalfWidth[r], sizeof hits.endHalfWidth[r]), 0);
        hitCount += hits.hit[r] == 2;
      }
    }
  });
  EXPECT_GT(hitCount, 1000);
}
