// The motion-blurred displaced triangle: shared edges without cracks,
// bytes, set-up rules, normals, enumeration and queries.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "displacement/movingdisplaced.h"
#include "displacementfixture.h"
#include "kalo/rayserver.h"

using namespace KUtils;
using KUtils::testing::MeshOwner;

namespace {

// Height over the point and the time only, so that two triangles meeting
// at a point ask for the same displacement there.
struct WavySampler : MovingDisplacementSampler {
  float water = -1e20f;
  float amplitude = 0.2f;
  int calls = 0;
  Vector normal0{0, 0, 1}, normal1{0, 0, 1};
  void displace(Vector& out, int, int, float, float, const Vector& p, float time) override {
    calls++;
    out = Vector(0, 0, amplitude * std::sin(3.0f * p.x) * std::cos(2.0f * p.y) + 0.1f * time);
  }
  void getNormal(Vector& out, int, int, float, float, float) override { out = Vector(0, 0, 1); }
  float getWaterLevel(int) override { return water; }
  void getNormalAt(Vector& out, int, int, const Vector&, float time) override {
    out = time == 0.0f ? normal0 : normal1;
  }
};

struct Tri {
  Vector p0[3], n[3] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}}, p1[3];
  Tri(Vector a, Vector b, Vector c, Vector move = Vector(0, 0, 0)) : p0{a, b, c}, p1{a + move, b + move, c + move} {}
};

void setupTri(MovingDisplacedTriangle& t, WavySampler& s, const Tri& g, Vector levels, GenericPrimitive* owner,
              int keep = 0, int single = 0) {
  t.setup(&s, levels, g.p0, g.n, g.p1, g.n, 0.0f, 1.0f, 0, owner, 0, keep, 0, 0, single, 0);
}

struct Recorder : EnumerateCallback {
  int begins = 0, ends = 0, triangles = 0, records = 0, listed = 0;
  void begin() override { begins++; }
  int end() override { return ++ends; }
  void emitTriangle(const Vector[3], const Vector[3]) override { triangles++; }
  void emitMovingSubFaceRecord(const Vector[3], const Vector[3], const Vector[3], const Vector[3], const Vector[3],
                               void*, int) override {
    records++;
  }
  void emitMovingListedPrimitive(GenericPrimitive*) override { listed++; }
};

}  // namespace

TEST(MovingDisplaced, NeighboursShareBitIdenticalEdgeVertices) {
  WavySampler s;
  MeshOwner mesh;
  const Vector a(0, 0, 0), b(2, 0.3f, 0), c(0.2f, 2, 0), d(2.1f, 2.2f, 0.1f), move(0.3f, -0.2f, 0.5f);
  // T1 = (a, b, c); T2 = (d, c, b): the edge b-c is T1's edge 1-2 and T2's
  // edge 1-2 in reverse. The edge's level (5) is the same for both; their
  // other levels differ, and so do their grids (16 and 32 segments).
  MovingDisplacedTriangle t1, t2;
  setupTri(t1, s, Tri(a, b, c, move), Vector(9, 5, 3), &mesh);
  setupTri(t2, s, Tri(d, c, b, move), Vector(20, 5, 2), &mesh);
  t1.buildLocal(0, 0);
  t2.buildLocal(0, 0);
  ASSERT_EQ(t1.resolution(), 16);
  ASSERT_EQ(t2.resolution(), 32);
  int compared = 0;
  for (std::int64_t k = 0; k <= 16; k++) {
    // T1 vertex (row k, column 16 - k) lies on b-c at k/16 from b; in T2
    // that is (row 32 - 2k, column 2k).
    const std::int64_t v1 = gridVertexIndex(k, 16 - k, 16);
    const std::int64_t v2 = gridVertexIndex(32 - 2 * k, 2 * k, 32);
    for (int axis = 0; axis < 3; axis++) {
      EXPECT_EQ(t1.positions[v1][axis], t2.positions[v2][axis]) << k << " axis " << axis;
      EXPECT_EQ(t1.motions[v1][axis], t2.motions[v2][axis]) << k << " axis " << axis;
    }
    compared++;
  }
  EXPECT_EQ(compared, 17);
  // T2's vertices between them lie on T1's edge: no gap opens along it.
  for (std::int64_t k = 0; k < 16; k++) {
    const Vector lo = t1.positions[gridVertexIndex(k, 16 - k, 16)];
    const Vector hi = t1.positions[gridVertexIndex(k + 1, 15 - k, 16)];
    const Vector mid = t2.positions[gridVertexIndex(31 - 2 * k, 2 * k + 1, 32)];
    const Vector expect = (lo + hi) * 0.5f;
    for (int axis = 0; axis < 3; axis++) EXPECT_NEAR(mid[axis], expect[axis], 1e-5) << k << " axis " << axis;
  }
  // The displacement is really there (the check above is not of a plane).
  EXPECT_NE(t1.positions[gridVertexIndex(8, 8, 16)].z, 0.0f);
}

TEST(MovingDisplaced, BytesOfExpandAndCollapse) {
  MeshOwner mesh;
  struct Case {
    Vector levels;
    float water;
    int keep;
    std::int64_t n;
    std::int64_t gridBytes;
  };
  const Case cases[] = {
      {{1, 1, 1}, -1e20f, 0, 1, 72},
      {{1, 1, 1}, -1e10f, 0, 1, 73},  // a water level of exactly -1e10 has bits
      {{3, 5, 9}, -1e20f, 0, 16, 24 * 153},
      {{3, 5, 9}, -1e20f, 1, 16, 24 * 153 + 24 * 153},
  };
  for (const Case& c : cases) {
    WavySampler s;
    s.water = c.water;
    MovingDisplacedTriangle t;
    setupTri(t, s, Tri({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}), c.levels, &mesh, c.keep);
    KaloRayServer server;
    const int grown = t.expand(&server, 0);
    EXPECT_EQ(t.resolution(), c.n);
    EXPECT_EQ(grown, c.gridBytes + 32 * c.n * c.n) << c.levels.z << " " << c.water;
    EXPECT_EQ(t.collapse(&server, 0), grown);
    EXPECT_EQ(t.positions, nullptr);
    EXPECT_EQ(t.vertexNormals, nullptr);
  }
}

TEST(MovingDisplaced, RaysThroughTheServerHitTheMovedDisplacedSurface) {
  WavySampler s;
  s.amplitude = 0.0f;  // height 0.1 * time
  MeshOwner mesh;
  MovingDisplacedTriangle t;
  setupTri(t, s, Tri({0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {0, 0, 1}), Vector(8, 8, 8), &mesh, 1);
  KaloRayServer server;
  server.addPrimitive(0, &t, &mesh, 0);
  for (float time : {0.0f, 0.25f, 0.5f, 0.9f}) {
    RayRecord r;
    r.origin[0] = 1.0;
    r.origin[1] = 1.0;
    r.origin[2] = 5.0;
    r.dir = Vector(0, 0, -1);
    r.time = time;
    ASSERT_TRUE(server.intersect(r, 0)) << time;
    // The surface moves up by 1 per unit of time and is displaced by 0.1.
    EXPECT_NEAR(r.hitDist, 5.0 - (time + 0.1 * time), 1e-5) << time;
    EXPECT_EQ(r.hitPrim->primitiveTypeFlags(), 770);
    // Vertex normals at 0 and 1 are both +z here.
    const Vector n = t.getDisplacedNormal(r, 0.001f, 0);
    EXPECT_NEAR(n.z, 1.0f, 1e-6);
  }
  EXPECT_GT(server.bytesHeld(), 0);
  server.collapseAll(0);
  EXPECT_EQ(server.bytesHeld(), 0);
}

TEST(MovingDisplaced, SetupRules) {
  MeshOwner mesh;
  struct Flat : MovingDisplacementSampler {
    void displace(Vector& out, int, int, float, float, const Vector&, float) override { out = Vector(0, 0, 0.3f); }
    void getNormal(Vector& out, int, int, float, float, float) override { out = Vector(0, 0, 1); }
    float getWaterLevel(int) override { return -1e20f; }
    void getNormalAt(Vector& out, int, int, const Vector&, float) override { out = Vector(0, 0, 1); }
  } flat;
  const Tri g({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 2});
  MovingDisplacedTriangle a, b;
  a.setup(&flat, Vector(9, 9, 9), g.p0, g.n, g.p1, g.n, 0.5f, 1.0f, 0, &mesh, 0, 0, 3, 0, 0, 0);
  b.setup(&flat, Vector(9, 9, 9), g.p0, g.n, g.p1, g.n, 0.5f, 1.0f, 0, &mesh, 0, 1, 3, 0, 0, 0);
  EXPECT_TRUE(a.flags & DisplacedTriangleBase::kFlat);
  EXPECT_EQ(a.edgeLevels[0], 1.0f);
  EXPECT_FALSE(b.flags & DisplacedTriangleBase::kFlat);
  EXPECT_EQ(b.edgeLevels[0], 9.0f);
  EXPECT_EQ(a.kindCode(), 3);
  // Motion over [0.5, 1] of (0, 0, 2): 4 per unit, moved back to time 0.
  EXPECT_EQ(a.dp[0], Vector(0, 0, 4));
  EXPECT_EQ(a.p[0], Vector(0, 0, -2));
  // The box at motion time 0 and the box of motions hold every vertex.
  EXPECT_LE(a.box.pos.pmin.z, -2.0f + 0.3f);
  EXPECT_GE(a.box.motion.pmax.z, 4.0f);
  // The single-sample flag keeps the plain difference.
  MovingDisplacedTriangle c;
  c.setup(&flat, Vector(9, 9, 9), g.p0, g.n, g.p1, g.n, 0.5f, 1.0f, 0, &mesh, 0, 0, 0, 0, 1, 1);
  EXPECT_EQ(c.dp[0], Vector(0, 0, 2));
  EXPECT_EQ(c.p[0], Vector(0, 0, 0));
  // Its copy takes the kind and the normal bits, not the sampling ones.
  MovingDisplacedTriangle copy;
  MovingDisplacedTriangle::setupCopy(copy, c, &mesh, 7);
  EXPECT_FALSE(copy.flags & (DisplacedTriangleBase::kSingleSample | DisplacedTriangleBase::kNormalsAtSetupTimes));
  EXPECT_TRUE(copy.flags & DisplacedTriangleBase::kFlat);
  EXPECT_EQ(copy.id, 7);
}

TEST(MovingDisplaced, Normals) {
  MeshOwner mesh;
  WavySampler s;
  s.amplitude = 0.0f;
  MovingDisplacedTriangle t;
  setupTri(t, s, Tri({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), Vector(2, 2, 2), &mesh);
  // Without displacement the finite-difference normal is 4 h^2 B.
  struct Case {
    Vector base;
  };
  const Vector v[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  s.calls = 0;
  for (Case c : {Case{{0, 0, 1}}, Case{{0, 0, 3}}}) {
    const Vector n = t.finiteDifferenceNormal(v, Vector(0.4f, 0.3f, 0.3f), c.base, 0.01f, 0.0f, 0);
    EXPECT_NEAR(n.x, 0.0f, 1e-9);
    EXPECT_NEAR(n.y, 0.0f, 1e-9);
    EXPECT_NEAR(n.z, 4e-4f, 1e-9);
  }
  EXPECT_EQ(s.calls, 8);  // four samples each
  // A base normal (0, 1, 0) takes the second tangent: the normal is +y.
  const Vector up = t.finiteDifferenceNormal(v, Vector(0.4f, 0.3f, 0.3f), Vector(0, 1, 0), 0.01f, 0.0f, 0);
  EXPECT_NEAR(up.y, 4e-4f, 1e-9);

  // Vertex normals: +z at time 0, +y at time 1; a hit at 0.25 mixes them.
  s.normal1 = Vector(0, 1, 0);
  MovingDisplacedTriangle kept;
  setupTri(kept, s, Tri({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), Vector(2, 2, 2), &mesh, 1);
  kept.buildLocal(0, 0);
  const Vector mixed = kept.interpolatedVertexNormal(0, Vector(0.2f, 0.3f, 0.5f), 0.25f);
  EXPECT_NEAR(mixed.z, 0.75f, 1e-6);
  EXPECT_NEAR(mixed.y, 0.25f, 1e-6);
  RayPacket packet;
  packet.count = 1;
  Vector out[RayPacket::kMax];
  try {
    kept.shadingNormalPacket(packet, out);
    FAIL() << "packets of shading normals are not offered";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Not implemented!");
  }
}

TEST(MovingDisplaced, EnumerationAndQueries) {
  MeshOwner mesh;
  WavySampler s;
  const Tri g({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  // Expanded for the ray server only: nothing to enumerate.
  MovingDisplacedTriangle served;
  setupTri(served, s, g, Vector(4, 4, 4), &mesh, 1);
  KaloRayServer server;
  served.expand(&server, 0);
  Recorder none;
  EXPECT_EQ(served.enumerate(&none), 0);
  EXPECT_EQ(none.begins, 0);
  served.collapse(&server, 0);

  struct Case {
    int keep, mode;
    int triangles, records, listed;
  };
  for (Case c : {Case{1, 0, 0, 0, 16}, Case{1, 1, 16, 0, 0}, Case{1, 2, 0, 16, 0}, Case{0, 1, 0, 0, 0}}) {
    MovingDisplacedTriangle t;
    setupTri(t, s, g, Vector(4, 4, 4), &mesh, c.keep);
    t.buildLocal(0, 0);
    Recorder r;
    r.mode = c.mode;
    EXPECT_EQ(t.enumerate(&r), 1);
    EXPECT_EQ(r.begins, 1);
    EXPECT_EQ(r.triangles, c.triangles);
    EXPECT_EQ(r.records, c.records);
    EXPECT_EQ(r.listed, c.listed);
    EXPECT_EQ(t.subFaceCount(), 16);
    EXPECT_EQ(t.subFaceCapacity(), 32);
  }
  // Locate.
  struct Loc {
    float level, u, v;
    std::int64_t face;
    Vector w;
  };
  for (Loc l : {Loc{4, 0.3f, 0.6f, 9, {0.4f, 0.2f, 0.4f}}, Loc{2, 0.5f, 0.5f, 5, {1, 0, 0}}}) {
    MovingDisplacedTriangle t;
    setupTri(t, s, g, Vector(l.level, l.level, l.level), &mesh, 1);
    t.level = gridLevelOf(l.level, 1, 1);
    Vector w;
    EXPECT_EQ(t.locate(l.u, l.v, &w), l.face);
    EXPECT_NEAR(w.x, l.w.x, 1e-6);
    EXPECT_NEAR(w.y, l.w.y, 1e-6);
    EXPECT_NEAR(w.z, l.w.z, 1e-6);
  }
  // Barycentric queries; a degenerate triangle gives the first corner.
  const Vector b = barycentricOf(Vector(0, 0, 0), Vector(2, 0, 0), Vector(0, 2, 0), Vector(0.5f, 1.0f, 0.3f));
  EXPECT_NEAR(b.x, 0.25f, 1e-6);
  EXPECT_NEAR(b.y, 0.25f, 1e-6);
  EXPECT_NEAR(b.z, 0.5f, 1e-6);
  EXPECT_EQ(barycentricOf(Vector(0, 0, 0), Vector(1, 1, 1), Vector(2, 2, 2), Vector(1, 0, 0)), Vector(1, 0, 0));
  // Plane crossings: strict only, nearer than the best so far.
  int face = 0;
  PlaneCrossingRay ray{{0, 0, -1}, {0, 0, 1}, 0.0, 4.0, 1e30, {nullptr, nullptr}, nullptr};
  EXPECT_EQ(planeCrossing(&face, Vector(0, 0, 0), Vector(0, 0, 1), ray), 1);
  EXPECT_DOUBLE_EQ(ray.best, 1.0);
  EXPECT_EQ(ray.hit[0], &face);
  PlaneCrossingRay atStart{{0, 0, 0}, {0, 0, 1}, 0.0, 4.0, 1e30, {nullptr, nullptr}, nullptr};
  EXPECT_EQ(planeCrossing(&face, Vector(0, 0, 0), Vector(0, 0, 1), atStart), 0);
  ray.ignore = &face;
  ray.best = 1e30;
  EXPECT_EQ(planeCrossing(&face, Vector(0, 0, 0), Vector(0, 0, 1), ray), 0);
}
