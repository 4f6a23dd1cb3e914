// Ray tests of the simple primitives, the grid triangles and the moving
// triangle: boundaries, parallel rays, time intervals, packets.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "displacement/grids.h"
#include "displacement/primitives.h"

using namespace KUtils;

namespace {

// Fills a record whose default time 0.5 lies inside the intervals of the moving shapes used below.
// The record's hitDist is left alone here, so a test that needs a finite bound there sets it
// itself.
RayRecord ray(Vector o, Vector d, float time = 0.5f, double tmin = 0.0, double tmax = 1e18) {
  RayRecord r;
  r.origin[0] = o.x;
  r.origin[1] = o.y;
  r.origin[2] = o.z;
  r.dir = d;
  r.time = time;
  r.tmin = tmin;
  r.tmax = tmax;
  // A local build numbers its sub-faces from -1, the record's "skip none".
  r.skipId = -100;
  return r;
}

// A level-0 static grid over the triangle (0,0,0) (1,0,0) (0,1,0), built
// locally: one grid triangle.
struct OneCellGrid {
  // The grid points at verts in this same object, so the fixture has to stay where it was built
  // for as long as the grid is used.
  StaticGrid grid;
  Vector verts[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  OneCellGrid() {
    grid.vertices = verts;
    grid.level = 0;
    // The build reads the vertices and the level, so both have to be set before it. Level 0 is one
    // cell and needs the three vertices above.
    grid.buildLocal(0, 0);
  }
  // A local build hands its sub-faces to no server, so the fixture frees the list itself.
  ~OneCellGrid() { freeGridTriangleList(grid.subFaceList); }
  StaticGridTriangle* tri() { return grid.subFaceList.head; }
};

// The triangle (0,0,0) (2,0,0) (0,2,0) moving by (0, 0, 1) per unit of
// time over [0.25, 0.75).
struct MovingCell {
  MovingGrid grid;
  // Positions are those at motion time 0, not at t0: when the interval opens at 0.25 the face
  // already stands at z = 0.25.
  Vector pos[3] = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}};
  Vector mot[3] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
  MovingCell() {
    grid.positions = pos;
    grid.motions = mot;
    grid.t0 = 0.25f;
    grid.t1 = 0.75f;
    grid.buildLocal(0, 0);
  }
  ~MovingCell() { freeGridTriangleList(grid.subFaceList); }
  MovingGridTriangle* tri() { return grid.subFaceList.head; }
};

}  // namespace

// The two kinds of limit differ: a ray through a corner or an edge of the face hits, while a hit
// lying exactly on tmin or tmax is refused.
TEST(GridTriangles, BoundariesParallelRaysAndDistanceBounds) {
  OneCellGrid g;
  ASSERT_NE(g.tri(), nullptr);
  EXPECT_EQ(g.tri()->id, -1);  // no reservation in a local build: -1 + slot 0
  struct Case {
    const char* what;
    RayRecord r;
    bool hit;
  };
  const Vector down(0, 0, -1);
  Case cases[] = {
      {"inside", ray({0.25f, 0.25f, 1}, down), true},
      {"corner 0", ray({0, 0, 1}, down), true},
      {"corner 1", ray({1, 0, 1}, down), true},
      {"corner 2", ray({0, 1, 1}, down), true},
      {"edge v = 1 - u", ray({0.5f, 0.5f, 1}, down), true},
      {"edge u = 0", ray({0, 0.5f, 1}, down), true},
      {"just outside the hypotenuse", ray({0.5f, 0.5001f, 1}, down), false},
      {"parallel in the plane", ray({-1, 0.25f, 0}, {1, 0, 0}), false},
      {"parallel above", ray({-1, 0.25f, 1}, {1, 0, 0}), false},
      {"hit exactly at the upper bound", ray({0.25f, 0.25f, 1}, down, 0.5f, 0.0, 1.0), false},
      {"hit exactly at the lower bound", ray({0.25f, 0.25f, 1}, down, 0.5f, 1.0, 5.0), false},
      {"behind the origin", ray({0.25f, 0.25f, -1}, down), false},
  };
  // The loop takes each case by reference because intersectRay writes the hit into the record, and
  // the checks then read it from there.
  for (Case& c : cases) {
    EXPECT_EQ(g.tri()->intersectRay(c.r) != 0, c.hit) << c.what;
    if (c.hit) {
      // Exact equality works because the rays start at height 1 over z = 0 with a direction of
      // length 1, which floating point holds without rounding.
      EXPECT_EQ(c.r.hitDist, 1.0) << c.what;
      EXPECT_EQ(c.r.hitPrim, g.tri()) << c.what;
      EXPECT_FLOAT_EQ(c.r.w + c.r.u + c.r.v, 1.0f) << c.what;
    }
  }
  // Weights of corners 1 and 2 at (0.25, 0.5).
  RayRecord r = ray({0.25f, 0.5f, 1}, down);
  ASSERT_TRUE(g.tri()->intersectRay(r));
  EXPECT_FLOAT_EQ(r.u, 0.25f);
  EXPECT_FLOAT_EQ(r.v, 0.5f);
  // Corner 0 gets the rest of the weight: 1 - 0.25 - 0.5 = 0.25.
  EXPECT_FLOAT_EQ(r.w, 0.25f);
  // Back faces are culled only for rays that ask for it.
  RayRecord up = ray({0.25f, 0.25f, -1}, {0, 0, 1});
  // The ray runs along +z, the same way as the face's normal, so it meets the back and still hits
  // by default.
  EXPECT_TRUE(g.tri()->intersectRay(up));
  up.flags = 1;
  EXPECT_FALSE(g.tri()->intersectRay(up));
  // A ray starting on the face skips it.
  RayRecord skip = ray({0.25f, 0.25f, 1}, down);
  skip.skipId = g.tri()->id;
  EXPECT_FALSE(g.tri()->intersectRay(skip));
  // The geometric normal is e1 x e2, not normalised.
  EXPECT_EQ(g.tri()->geometricNormal(r), Vector(0, 0, 1));
}

TEST(GridTriangles, MovingMembersHitInsideTheirInterval) {
  // The grid's sub-face and the free-standing triangle get the same corners, motions and interval,
  // so one table of times serves both.
  MovingCell m;
  MovingTriangle mt;
  mt.t0 = 0.25f;
  mt.t1 = 0.75f;
  for (int k = 0; k < 3; k++) {
    mt.p[k] = m.pos[k];
    mt.d[k] = m.mot[k];
  }
  struct Case {
    float time;
    bool hit;
  };
  for (GenericPrimitive* p : {static_cast<GenericPrimitive*>(m.tri()), static_cast<GenericPrimitive*>(&mt)}) {
    // The interval is half-open: time 0.25 hits and 0.75 misses, so of two intervals that meet at
    // one time, just one would claim it.
    for (Case c : {Case{0.25f, true}, Case{0.5f, true}, Case{0.75f, false}, Case{0.2f, false}}) {
      RayRecord r = ray({0.25f, 0.25f, 2}, {0, 0, -1}, c.time);
      EXPECT_EQ(p->intersectRay(r) != 0, c.hit) << p->primitiveTypeFlags() << " at " << c.time;
      // The face is at height `time` at motion time `time`.
      if (c.hit) {
        // The ray starts at z = 2, so at time 0.25 it travels 1.75 and at 0.5 it travels 1.5.
        EXPECT_DOUBLE_EQ(r.hitDist, 2.0 - c.time);
      }
    }
  }
  EXPECT_EQ(m.tri()->primitiveTypeFlags(), 770);
  EXPECT_EQ(mt.primitiveTypeFlags(), 1281);
  // The moving box holds the box at motion time 0 and the box of motions.
  MovingBox b;
  m.tri()->getBox(b);
  EXPECT_EQ(b.t0, 0.25f);
  EXPECT_EQ(b.t1, 0.75f);
  // The z bound is 0 although the face is never that low within its interval. A box for time t
  // comes from position plus t times motion, for example z = 0 + 0.5 * 1 = 0.5 at time 0.5.
  EXPECT_EQ(b.pos.pmax, Vector(2, 2, 0));
  EXPECT_EQ(b.motion.pmin, Vector(0, 0, 1));
}

TEST(GridTriangles, SplitClipsToThePlane) {
  OneCellGrid g;
  StaticBox l, r;
  // The plane x = 0.5 cuts the base at (0.5, 0) and the hypotenuse at (0.5, 0.5). The left part
  // keeps the corner (0, 1) and so reaches y = 1, while the right part reaches only y = 0.5.
  g.tri()->splitBox(0, 0.5f, l, r);
  EXPECT_EQ(l.pmin, Vector(0, 0, 0));
  EXPECT_EQ(l.pmax, Vector(0.5f, 1, 0));
  EXPECT_EQ(r.pmin, Vector(0.5f, 0, 0));
  EXPECT_EQ(r.pmax, Vector(1, 0.5f, 0));
  // Wholly on one side: the other side is empty except for its bound at x.
  g.tri()->splitBox(0, 2.0f, l, r);
  // The left box ends at the plane's 2, not at the triangle's own largest x of 1.
  EXPECT_EQ(l.pmax.x, 2.0f);
  EXPECT_EQ(r.pmin.x, 2.0f);
  // A lower bound above its upper bound marks the box as empty.
  EXPECT_GT(r.pmin.y, r.pmax.y);
}

TEST(SimplePrimitives, IntersectionTable) {
  StaticSphere sphere;
  sphere.setup({0, 0, 0}, 1.0f);
  sphere.id = 5;
  MovingSphere msphere;
  // The centre goes from x = 0 to x = 2 over times 0 to 1 with the radius staying 1, so a ray down
  // at x = 0 hits at time 0 and misses at time 1.
  msphere.setup(0.0f, 1.0f, {0, 0, 0}, {2, 0, 0}, 1.0f, 1.0f);
  StaticDisc disc;
  // The normal is given with length 2 on purpose: the last check of this test expects setup to
  // have brought it to length 1.
  disc.setup({0, 0, 0}, {0, 0, 2}, 1.0f);
  StaticStrip strip;
  // The 0.5 is the reach from the centre line, since a ray at y = 0.5 still hits.
  strip.setup({0, 0, 0}, {2, 0, 0}, 2.0f, {0, 0, 1}, 0.5f);
  MovingAxisBox box;
  box.setup(0.0f, 1.0f, {-1, -1, -1}, {1, 1, 1}, {0, 0, 0}, {0, 0, 0});

  struct Case {
    const char* what;
    GenericPrimitive* prim;
    RayRecord r;
    bool hit;
    // Distance is counted in multiples of the direction vector, not in length. The ray from (-2,
    // -2, 0) along (1, 1, 0) reaches the box at 1, though it has travelled about 1.41.
    double dist;
    // The strip reports the fraction of its length here, 0.5 at x = 1 of 2. The box reports its
    // entry face as twice the axis, plus one for the positive side, so +z gives 2 * 2 + 1 = 5. The
    // other shapes in the table report 0.
    float extra;
  };
  Case cases[] = {
      {"sphere from outside", &sphere, ray({0, 0, 5}, {0, 0, -1}), true, 4.0, 0},
      {"sphere from inside: the far root", &sphere, ray({0, 0, 0}, {0, 0, -1}), true, 1.0, 0},
      {"sphere far root beyond tmax", &sphere, ray({0, 0, 0}, {0, 0, -1}, 0.5f, 0.0, 0.5), false, 0, 0},
      {"sphere missed", &sphere, ray({0, 2, 5}, {0, 0, -1}), false, 0, 0},
      {"sphere grazing", &sphere, ray({0, 1, 5}, {0, 0, -1}), true, 5.0, 0},
      {"moving sphere at t0", &msphere, ray({0, 0, 5}, {0, 0, -1}, 0.0f), true, 4.0, 0},
      {"moving sphere at t1", &msphere, ray({2, 0, 5}, {0, 0, -1}, 1.0f), true, 4.0, 0},
      {"moving sphere moved away", &msphere, ray({0, 0, 5}, {0, 0, -1}, 1.0f), false, 0, 0},
      {"moving sphere after t1", &msphere, ray({2, 0, 5}, {0, 0, -1}, 1.01f), false, 0, 0},
      {"disc", &disc, ray({0.5f, 0, 3}, {0, 0, -1}), true, 3.0, 0},
      {"disc rim", &disc, ray({1, 0, 3}, {0, 0, -1}), true, 3.0, 0},
      {"disc outside", &disc, ray({1.01f, 0, 3}, {0, 0, -1}), false, 0, 0},
      {"disc parallel", &disc, ray({0, 0, 0}, {1, 0, 0}), false, 0, 0},
      {"strip start", &strip, ray({0, 0, 2}, {0, 0, -1}), true, 2.0, 0.0f},
      {"strip end", &strip, ray({2, 0, 2}, {0, 0, -1}), true, 2.0, 1.0f},
      {"strip edge", &strip, ray({1, 0.5f, 2}, {0, 0, -1}), true, 2.0, 0.5f},
      {"strip beyond its length", &strip, ray({2.01f, 0, 2}, {0, 0, -1}), false, 0, 0},
      {"box from -x", &box, ray({-5, 0, 0}, {1, 0, 0}), true, 4.0, 0.0f},
      {"box from +x", &box, ray({5, 0, 0}, {-1, 0, 0}), true, 4.0, 1.0f},
      {"box from +z", &box, ray({0, 0, 5}, {0, 0, -1}), true, 4.0, 5.0f},
      {"box through an edge keeps the first axis", &box, ray({-2, -2, 0}, {1, 1, 0}), true, 1.0, 0.0f},
      {"box outside its time", &box, ray({-5, 0, 0}, {1, 0, 0}, 1.5f), false, 0, 0},
  };
  for (Case& c : cases) {
    EXPECT_EQ(c.prim->intersectRay(c.r) != 0, c.hit) << c.what;
    // After a miss the row's distance and extra value mean nothing, so they are not compared.
    if (!c.hit) continue;
    EXPECT_NEAR(c.r.hitDist, c.dist, 1e-6) << c.what;
    EXPECT_EQ(c.r.hitPrim, c.prim) << c.what;
    EXPECT_FLOAT_EQ(c.r.extra, c.extra) << c.what;
  }
  // Normals: outward from the sphere's centre, the box's entry face.
  RayRecord r = ray({0, 0, 5}, {0, 0, -1});
  ASSERT_TRUE(sphere.intersectRay(r));
  EXPECT_EQ(sphere.geometricNormal(r), Vector(0, 0, 1));
  // The box's top face lies at distance 4, just like the sphere hit, so the box gets a new record
  // instead of one that already holds a hit at that distance.
  r = ray({0, 0, 5}, {0, 0, -1});
  ASSERT_TRUE(box.intersectRay(r));
  EXPECT_EQ(box.geometricNormal(r), Vector(0, 0, 1));
  // Faces are numbered 0 to 5; a number past them gives the zero vector.
  EXPECT_EQ(boxFaceNormal(6), Vector(0, 0, 0));
  EXPECT_EQ(disc.normal, Vector(0, 0, 1));
}

TEST(SimplePrimitives, SphereSplitKeepsTheCapTight) {
  StaticSphere s;
  s.setup({0, 0, 0}, 1.0f);
  StaticBox l, r;
  s.splitBox(0, -0.6f, l, r);
  // The cap below x = -0.6 has a radius of 0.8 across.
  EXPECT_EQ(l.pmin.x, -1.0f);
  EXPECT_EQ(l.pmax.x, -0.6f);
  // The cut at x = -0.6 leaves a circle of radius sqrt(1 - 0.36) = 0.8, which is tighter than the
  // sphere's own 1.
  EXPECT_FLOAT_EQ(l.pmax.y, 0.8f);
  EXPECT_EQ(r.pmin.x, -0.6f);
  // The right part contains the plane x = 0, where the sphere is widest, so its y bound stays at
  // the full radius.
  EXPECT_EQ(r.pmax.y, 1.0f);
}

namespace {

// One of every primitive of the library, each placed about the origin so
// that rays coming down from z = 3 over [-1.5, 1.5]^2 meet it.
struct EveryPrimitive {
  // Owns the primitives made with new; prims only lists them, together with the two grid triangles
  // that belong to g and m.
  std::vector<std::unique_ptr<GenericPrimitive>> keep;
  std::vector<GenericPrimitive*> prims;
  OneCellGrid g;
  MovingCell m;
  EveryPrimitive() {
    auto add = [&](GenericPrimitive* p) {
      keep.emplace_back(p);
      prims.push_back(p);
    };
    auto* s = new StaticSphere;
    s->setup({0, 0, 0}, 1.0f);
    add(s);
    auto* ms = new MovingSphere;
    ms->setup(0.0f, 1.0f, {0, 0, 0}, {0.5f, 0, 0}, 1.0f, 0.7f);
    add(ms);
    auto* d = new StaticDisc;
    d->setup({0, 0, 0}, {0, 0.3f, 1}, 1.0f);
    add(d);
    auto* md = new MovingDisc;
    md->setup(0.0f, 1.0f, {0, 0, 0}, {0, 0.5f, 0}, {0, 0, 1}, {0, 1, 1}, 1.0f, 0.5f);
    add(md);
    auto* st = new StaticStrip;
    st->setup({-1, 0, 0}, {1, 0, 0}, 2.0f, {0, 0, 1}, 0.4f);
    add(st);
    auto* mst = new MovingStrip;
    const Vector P[2] = {{-1, 0, 0}, {-1, 0.5f, 0}}, A[2] = {{1, 0, 0}, {1, 0.2f, 0}}, U[2] = {{0, 0, 1}, {0, 0.2f, 1}};
    const float L[2] = {2, 1.5f}, W[2] = {0.4f, 0.6f};
    mst->setup(0.0f, 1.0f, P, A, L, U, W);
    add(mst);
    auto* b = new MovingAxisBox;
    b->setup(0.0f, 1.0f, {-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}, {0, 0, 0}, {0.3f, 0, 0});
    add(b);
    // Static storage keeps the arrays and the mesh alive after the constructor returns, because
    // the triangle is set up with the mesh's address.
    static const Vector mv[3] = {{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}};
    static const int mf[3] = {0, 1, 2};
    static TriangleMesh mesh{mv, mf};
    auto* mt = new StaticMeshTriangle;
    mt->setup(&mesh, 0);
    add(mt);
    static const Vector a0 = {-1, -1, 0}, a1 = {1, -1, 0}, a2 = {0, 1, 0}, b0 = {-1, -1, 1}, b1 = {1, -1, 0.5f},
                        b2 = {0, 1, 0};
    // These pointer arrays end with the constructor, while the vectors they point to are static.
    const Vector* at0[3] = {&a0, &a1, &a2};
    const Vector* at1[3] = {&b0, &b1, &b2};
    auto* mmt = new MovingMeshTriangle;
    mmt->setup(0.0f, 1.0f, at0, at1, 7);
    add(mmt);
    auto* mtr = new MovingTriangle;
    mtr->p[0] = a0;
    mtr->p[1] = a1;
    mtr->p[2] = a2;
    mtr->d[0] = Vector(0, 0, 1);
    add(mtr);
    // The grid triangles bypass add: their fixtures free them, so putting them in keep as well
    // would delete them twice.
    prims.push_back(g.tri());
    prims.push_back(m.tri());
  }
};

}  // namespace

// Every primitive answers a 64-ray packet as it answers the rays one by one.
TEST(SimplePrimitives, PacketsAnswerLikeSingleRays) {
  EveryPrimitive every;
  const std::vector<GenericPrimitive*>& prims = every.prims;
  // The fixed seed repeats the same rays on each run of a build.
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1.5f, 1.5f), t(0.0f, 1.0f);
  RayBunch rays;
  std::vector<RayRecord> singles(RayBunch::kMax);
  double lower[RayBunch::kMax], upper[RayBunch::kMax];
  int list[RayBunch::kMax];
  for (int i = 0; i < RayBunch::kMax; i++) {
    const Vector o(u(rng), u(rng), 3.0f);
    // The order in which the two random arguments are evaluated is up to the compiler, so rays may
    // differ between toolchains. The comparison is unaffected, since the packet and the single
    // records are filled from the same vectors.
    const Vector dir(u(rng) * 0.2f, u(rng) * 0.2f, -1.0f);
    const float time = t(rng);
    singles[i] = ray(o, dir, time, 0.0, 100.0);
    for (int a = 0; a < 3; a++) {
      rays.origin[i][a] = singles[i].origin[a];
      rays.dir[i][a] = dir[a];
    }
    rays.time[i] = time;
    rays.skipId[i] = -7;
    lower[i] = 0.0;
    upper[i] = 100.0;
    list[i] = i;
    singles[i].skipId = -7;
  }
  for (GenericPrimitive* p : prims) {
    HitBunch hits;
    // Each primitive starts again from a bound of 100, so a near hit on one cannot hide the next.
    hits.reset(100.0);
    // A primitive derives from one of the two packet bases, by the kind of box it has, and the
    // other cast gives null. A new primitive with neither base would make the call below go
    // through a null pointer.
    auto* bunch = dynamic_cast<BunchPrimitive<StaticBox>*>(p);
    auto* mbunch = dynamic_cast<BunchPrimitive<MovingBox>*>(p);
    const int any = bunch ? bunch->intersectPacket(rays, hits, lower, upper, list, RayBunch::kMax)
                          : mbunch->intersectPacket(rays, hits, lower, upper, list, RayBunch::kMax);
    int singleHits = 0;
    for (int i = 0; i < RayBunch::kMax; i++) {
      // Works on a copy, because a hit changes the record and the next primitive needs it
      // unchanged.
      RayRecord r = singles[i];
      r.hitDist = 100.0;
      const bool hit = p->intersectRay(r) != 0;
      singleHits += hit;
      ASSERT_EQ(hits.hit[i] != 0, hit) << "type " << p->primitiveTypeFlags() << " ray " << i;
      if (!hit) continue;
      // The distances must be equal to the last bit, so the packet and single-ray paths have to do
      // their arithmetic alike.
      EXPECT_EQ(hits.dist[i], r.hitDist) << p->primitiveTypeFlags();
      EXPECT_EQ(hits.prim[i], p);
      EXPECT_EQ(hits.extra[i], r.extra);
    }
    // The packet's return value is compared only as hit or no hit, not as a count.
    EXPECT_EQ(any != 0, singleHits > 0);
    // Without this check a primitive that no ray meets would pass by agreeing on misses alone.
    EXPECT_GT(singleHits, 0) << "type " << p->primitiveTypeFlags() << " needs rays that hit it";
  }
}

// A ray with a NaN in its direction, origin or time meets nothing, alone or
// in a packet, while the same ray without it hits every primitive.
TEST(SimplePrimitives, RaysWithANaNMissEveryPrimitive) {
  EveryPrimitive every;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The point (0.1, 0.1) is inside the outline of each primitive at time 0.5, away from the corner
  // at the origin that both grid triangles have. The finite case thus hits them all and shows that
  // the misses come from the NaN.
  const Vector o(0.1f, 0.1f, 3.0f), down(0, 0, -1);
  struct Case {
    const char* what;
    Vector org, dir;
    float time;
    bool hit;
  };
  const Case cases[] = {
      {"finite", o, down, 0.5f, true},
      {"direction x", o, Vector(nan, 0, -1), 0.5f, false},
      {"direction y", o, Vector(0, nan, -1), 0.5f, false},
      {"direction z", o, Vector(0, 0, nan), 0.5f, false},
      {"whole direction", o, Vector(nan, nan, nan), 0.5f, false},
      {"origin x", Vector(nan, 0.1f, 3.0f), down, 0.5f, false},
      {"origin z", Vector(0.1f, 0.1f, nan), down, 0.5f, false},
  };
  for (const Case& c : cases) {
    for (std::size_t k = 0; k < every.prims.size(); k++) {
      GenericPrimitive* p = every.prims[k];
      SCOPED_TRACE(testing::Message() << c.what << ", primitive " << k);
      RayRecord r = ray(c.org, c.dir, c.time, 0.0, 100.0);
      r.skipId = -7;
      r.hitDist = 100.0;
      // Comparisons such as < and > with a NaN are false, so a test that rejects values outside a
      // range lets it through. Accepting only values inside the range refuses it.
      EXPECT_EQ(p->intersectRay(r) != 0, c.hit);
      if (!c.hit) {
        // A miss must leave the best distance as it was, or later primitives would be compared
        // with a wrong bound.
        EXPECT_EQ(r.hitDist, 100.0);
      }

      RayBunch rays;
      for (int a = 0; a < 3; a++) {
        rays.origin[0][a] = c.org[a];
        rays.dir[0][a] = c.dir[a];
      }
      rays.time[0] = c.time;
      rays.skipId[0] = -7;
      HitBunch hits;
      hits.reset(100.0);
      const double lower[1] = {0.0}, upper[1] = {100.0};
      // Only ray 0 is listed and the count is 1, so the other slots of the packet are left
      // unfilled.
      const int list[1] = {0};
      auto* bunch = dynamic_cast<BunchPrimitive<StaticBox>*>(p);
      auto* mbunch = dynamic_cast<BunchPrimitive<MovingBox>*>(p);
      const int any = bunch ? bunch->intersectPacket(rays, hits, lower, upper, list, 1)
                            : mbunch->intersectPacket(rays, hits, lower, upper, list, 1);
      EXPECT_EQ(any != 0, c.hit);
      EXPECT_EQ(hits.hit[0] != 0, c.hit);
    }
  }
  // Moving primitives at a NaN time: outside every interval.
  for (std::size_t k = 0; k < every.prims.size(); k++) {
    GenericPrimitive* p = every.prims[k];
    RayRecord r = ray(o, down, nan, 0.0, 100.0);
    r.skipId = -7;
    r.hitDist = 100.0;
    // Primitives with a static box have no time interval to fall outside of, so the check is
    // limited to those with a moving box.
    const bool moving = dynamic_cast<BunchPrimitive<MovingBox>*>(p) != nullptr;
    if (moving) {
      EXPECT_EQ(p->intersectRay(r), 0) << "primitive " << k;
    }
  }
}
