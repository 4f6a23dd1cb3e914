// kalo-test: threads DisplacementThreads
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

#include "gridcache_testing.h"
#include "meshertest.h"
#include "volumegrid/mesher/mesher.h"

namespace {

using KUtils::Vector;

// The ball's centre 11.5 is the middle of the sample range 0 to 23, so with radius 7 its surface
// runs from 4.5 to 18.5 on each axis and closes well inside the grid.
constexpr int kN = 24;
constexpr float kC = 11.5f, kR = 7.0f;

std::vector<float> sphereField() { return meshertest::sphereField(kN, kC, kR); }

// Water below a bumpy height.
std::vector<float> oceanField() {
  // Positive is under water. The value falls by one per cell in z, so each column crosses zero
  // once, at z = 8 + 1.5 sin cos, which is between 6.5 and 9.5.
  std::vector<float> v(std::size_t(kN) * kN * kN);
  for (int z = 0; z < kN; z++)
    for (int y = 0; y < kN; y++)
      for (int x = 0; x < kN; x++)
        v[std::size_t(x) + std::size_t(kN) * (y + std::size_t(kN) * z)] =
            8.0f + 1.5f * std::sin(x * 0.5f) * std::cos(y * 0.4f) - z;
  return v;
}

// Displacement of a test texture: a constant, a scalar amount, or waves.
class TestParams : public Mesher::MesherParams {
 public:
  int kind = 0;
  float amount = 0.0f;
  // The output is cleared first, so an unlisted kind displaces by nothing. Kind 0 writes the z
  // component of a vector displacement. Kinds 1 and 2 write out[1], which is the amount taken
  // along the normal when scalarDisplacement is set, so they belong with that flag.
  void displace(float* out, const float* p, int) override {
    out[0] = out[1] = out[2] = 0.0f;
    if (kind == 0) out[2] = amount;
    if (kind == 1) out[1] = amount;
    if (kind == 2) out[1] = amount * std::sin(p[0] * 0.7f) * std::cos(p[1] * 0.3f);
  }
};

float vlen(const Vector& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// Both transforms are the identity, so world and grid coordinates agree and a case can compare
// vertices with cell positions directly. A case that wants no displacement clears displaceOn after
// this call.
void plain(TestParams& p) {
  p.setup(IntVector3(kN, kN, kN), MesherTransform::identity(), MesherTransform::identity(), 0, false, true, 0.0f);
  p.glassesQuad = false;
}

void ocean(TestParams& p) {
  p.setup(IntVector3(kN, kN, kN), MesherTransform::identity(), MesherTransform::identity(), 6, false, true, 33.0f);
  // Needs p.setup first, as it takes p.worldToGrid. The view starts outside the grid at x = -20
  // and sinks 0.4 per unit of x, so the centre ray meets the mean water height 8 after 30 units,
  // at x = 10, near the middle of the grid.
  p.camera.setup(Vector(-20, 11, 20), Vector(1, 0, -0.4f), Vector(0, 0, 1), p.worldToGrid, 1.0f, 200, 100, 1.0f, false,
                 0, 0, 0, 0);
  p.glassesQuad = false;
}

}  // namespace

TEST(Normals, SphereNormalsPointOutward) {
  const std::vector<float> f = sphereField();
  for (bool displaceOn : {false, true}) {
    TestParams p;
    plain(p);
    // The default kind 0 with amount 0 moves nothing, so the second round takes the displacement
    // path while the vertices stay on the ball and the same outward check holds.
    p.displaceOn = displaceOn;
    Mesher m;
    m.build(f.data(), IntVector3(kN, kN, kN), 0.0f, p, 1, 0, true, nullptr, nullptr);
    ASSERT_FALSE(m.vertices.empty());
    EXPECT_EQ(m.basePositions.size(), displaceOn ? m.vertices.size() : 0u);
    for (const Mesher::Vertex& v : m.vertices) {
      const Vector r(v.position.x - kC, v.position.y - kC, v.position.z - kC);
      const float l = vlen(v.normal);
      // Displaced meshes keep the area-weighted sums.
      if (!displaceOn)
        ASSERT_NEAR(l, 1.0f, 1e-5f);
      else
        ASSERT_GT(l, 0.01f);
      // Dividing by both lengths leaves the cosine of the angle to the radius, whatever the
      // normal's length. A limit of 0.95 allows about 18 degrees.
      const float c = (r.x * v.normal.x + r.y * v.normal.y + r.z * v.normal.z) / (l * vlen(r));
      ASSERT_GT(c, 0.95f);
    }
  }
}

TEST(Normals, DisplacementMovesFromTheBasePositions) {
  const std::vector<float> f = sphereField();
  // The reference comes from the same field and settings, so vertex i here is vertex i of each
  // displaced mesh, and the two can be compared by index.
  TestParams ref;
  plain(ref);
  ref.displaceOn = false;
  Mesher undisplaced;
  undisplaced.build(f.data(), IntVector3(kN, kN, kN), 0.0f, ref, 1, 0, true, nullptr, nullptr);
  struct Case {
    const char* what;
    int kind;
    bool scalar;
  };
  for (const Case& k : {Case{"vector", 0, false}, Case{"scalar", 1, true}}) {
    TestParams p;
    plain(p);
    p.kind = k.kind;
    p.amount = 0.75f;
    p.scalarDisplacement = k.scalar;
    Mesher m;
    m.build(f.data(), IntVector3(kN, kN, kN), 0.0f, p, 1, 0, true, nullptr, nullptr);
    ASSERT_EQ(m.vertices.size(), undisplaced.vertices.size());
    ASSERT_EQ(m.basePositions.size(), m.vertices.size());
    for (std::size_t i = 0; i < m.vertices.size(); i++) {
      const Vector& b = m.basePositions[i];
      const Vector& u = undisplaced.vertices[i].position;
      // Compared exactly, because base positions must be the undisplaced vertices themselves, not
      // values got by subtracting the displacement again.
      ASSERT_EQ(b.x, u.x);
      ASSERT_EQ(b.z, u.z);
      const Vector& q = m.vertices[i].position;
      if (!k.scalar) {
        ASSERT_NEAR(q.z - b.z, 0.75f, 1e-5f);
        ASSERT_EQ(q.x, b.x);
      } else {
        // Along the undisplaced unit normal, which stays the output normal.
        const Vector& n = undisplaced.vertices[i].normal;
        // A normal of (0.6, 0.8, 0), for example, moves its vertex by 0.45 in x and 0.6 in y.
        ASSERT_NEAR(q.x - b.x, 0.75f * n.x, 1e-5f);
        ASSERT_NEAR(q.y - b.y, 0.75f * n.y, 1e-5f);
        ASSERT_FLOAT_EQ(m.vertices[i].normal.x, n.x) << k.what;
        ASSERT_FLOAT_EQ(m.vertices[i].normal.z, n.z) << k.what;
      }
    }
  }
}

TEST(Normals, OceanNormalsWithAndWithoutADisplacement) {
  const std::vector<float> f = oceanField();
  struct Case {
    const char* what;
    float amount;
    bool allUp;
  };
  for (const Case& k : {Case{"no displacement", 0.0f, true}, Case{"tiny", 1e-9f, true}, Case{"waves", 0.8f, false}}) {
    TestParams p;
    ocean(p);
    p.kind = 2;
    p.scalarDisplacement = true;
    p.amount = k.amount;
    Mesher m;
    m.build(f.data(), IntVector3(kN, kN, kN), 0.0f, p, 1, 0, true, nullptr, nullptr);
    ASSERT_FALSE(m.vertices.empty()) << k.what;
    // Checks both directions: the two negligible amounts must fall under 1e-6, and the waves must
    // not.
    EXPECT_EQ(m.displacementFactor < 1e-6f, k.allUp) << k.what;
    int notUp = 0;
    for (const Mesher::Vertex& v : m.vertices) {
      ASSERT_NEAR(vlen(v.normal), 1.0f, 1e-4f) << k.what;
      // An exact comparison works because negligible displacement gives normals set straight up.
      // Normals taken from the triangles would tilt, since the water surface is bumpy even when
      // undisplaced.
      if (!(v.normal.z == 1.0f)) notUp++;
    }
    if (k.allUp)
      EXPECT_EQ(notUp, 0) << k.what;
    else
      EXPECT_GT(notUp, int(m.vertices.size() / 2)) << k.what;
  }
}

TEST(Normals, FilteringAveragesNeighbours) {
  // A roof ridge: two faces at right angles; filtering bends the ridge's
  // normals towards each other and keeps them unit length.
  Mesher m;
  // The mesh is filled by hand instead of by build(), so its steps are called in turn: jobs,
  // vertices and triangles, then adjacency, normals and filtering.
  m.createJobs(1);
  m.vertices.resize(6, Mesher::Vertex());
  const Vector pos[6] = {Vector(0, 0, 0), Vector(0, 1, 0), Vector(1, 0, 1),
                         Vector(1, 1, 1), Vector(2, 0, 0), Vector(2, 1, 0)};
  for (int i = 0; i < 6; i++) m.vertices[std::size_t(i)].position = pos[i];
  // All four wind so that the cross product of their edges points up: (-1, 0, 1) on the left face
  // and (1, 0, 1) on the right.
  m.triangles = {{{0, 2, 1}}, {{1, 2, 3}}, {{2, 4, 3}}, {{3, 4, 5}}};
  m.buildAdjacency();
  m.computeNormals();
  // A copy, since filtering overwrites the vertex. Vertex 0 touches only the left face, so its
  // normal starts near (-0.71, 0, 0.71).
  const Vector before = m.vertices[0].normal;
  EXPECT_NEAR(vlen(before), 1.0f, 1e-6f);
  m.filterNormals();
  for (const Mesher::Vertex& v : m.vertices) EXPECT_NEAR(vlen(v.normal), 1.0f, 1e-5f);
  // The left edge's vertex 0 now leans towards the right face's normal.
  EXPECT_GT(m.vertices[0].normal.x, before.x);
  // Every normal still points out of the roof.
  for (const Mesher::Vertex& v : m.vertices) EXPECT_GT(v.normal.z, 0.5f);
}

TEST(DisplacementThreads, OneJobAndManyGiveTheSameMesh) {
  const std::vector<float> f = oceanField();
  TestParams p;
  ocean(p);
  p.kind = 2;
  p.amount = 0.8f;
  p.scalarDisplacement = true;
  Mesher one;
  one.threads = 1;
  one.build(f.data(), IntVector3(kN, kN, kN), 0.0f, p, 1, 2, true, nullptr, nullptr);
  GridCacheTest::ScopedPool pool;
  for (int jobs : {8, -1}) {
    Mesher many;
    many.threads = jobs;
    many.build(f.data(), IntVector3(kN, kN, kN), 0.0f, p, 1, 2, true, nullptr, nullptr);
    EXPECT_TRUE(meshertest::sameMesh(many, one, meshertest::kNormals)) << jobs;
  }
}

// A texture may keep per-thread state by the index it is given: no two jobs
// may displace under one index at the same time, in any pass.
TEST(DisplacementThreads, NoTwoJobsDisplaceUnderOneThreadIndexAtOnce) {
  class Watching : public TestParams {
   public:
    // One flag for each thread index, set while a job is inside displace under that index.
    std::atomic<int> busy[64] = {};
    std::atomic<int> clashes{0}, outside{0}, calls{0};
    void displace(float* out, const float* p, int thread) override {
      calls.fetch_add(1, std::memory_order_relaxed);
      // Checked before the index reaches busy. A bad index is counted and the point still
      // displaced, so the build finishes and the test reports it afterwards.
      if (thread < 0 || thread >= 64) {
        outside.fetch_add(1, std::memory_order_relaxed);
        TestParams::displace(out, p, thread);
        return;
      }
      // The exchange returns the old flag. If two jobs hold index 3, the first gets 0 and the
      // second gets 1, which counts as a clash.
      if (busy[thread].exchange(1, std::memory_order_acquire)) clashes.fetch_add(1, std::memory_order_relaxed);
      // Long enough for a job sharing the index to come in meanwhile.
      volatile float w = p[0];
      for (int i = 0; i < 200; i++) w = w * 0.999f + 0.001f;
      TestParams::displace(out, p, thread);
      busy[thread].store(0, std::memory_order_release);
    }
  };
  const std::vector<float> f = oceanField();
  GridCacheTest::ScopedPool pool;
  for (int round = 0; round < 3; round++) {
    Watching p;
    ocean(p);
    p.kind = 2;
    // Small enough that the normals pass asks for the displacement beside
    // each point (larger waves keep the area-weighted normals).
    p.amount = 0.05f;
    p.scalarDisplacement = true;
    Mesher m;
    m.threads = 8;
    m.build(f.data(), IntVector3(kN, kN, kN), 0.0f, p, 1, 2, true, nullptr, nullptr);
    ASSERT_FALSE(m.vertices.empty());
    // Together with the call count this shows that displacement really ran; without it, zero
    // clashes would prove nothing.
    ASSERT_GT(m.displacementFactor, 1e-6f);
    ASSERT_GT(p.calls.load(), 0);
    EXPECT_EQ(p.outside.load(), 0);
    EXPECT_EQ(p.clashes.load(), 0) << "round " << round;
  }
}
