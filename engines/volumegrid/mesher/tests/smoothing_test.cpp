// kalo-test: threads SmoothingThreads
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gridcache_testing.h"
#include "meshertest.h"
#include "volumegrid/mesher/mesher.h"

namespace {

using KUtils::Vector;

constexpr int kN = 28;
constexpr float kR = 8.0f, kC = 13.6f;

std::vector<float> sphereField() { return meshertest::sphereField(kN, kC, kR); }

// Particles on a shell of the given radius around the sphere's centre.
std::vector<float> shell(float radius) {
  std::vector<float> p;
  for (int i = 0; i < 4000; i++) {
    // Equal steps in z cut a sphere into bands of equal area, so one point per step with a fixed
    // turn between points covers the shell evenly. The half offset keeps z between -0.99975 and
    // 0.99975, off the poles.
    const double z = 1.0 - 2.0 * (i + 0.5) / 4000.0, phi = i * 2.399963229728653;
    const double r = std::sqrt(1.0 - z * z);
    p.push_back(float(kC + radius * r * std::cos(phi)));
    p.push_back(float(kC + radius * r * std::sin(phi)));
    p.push_back(float(kC + radius * z));
  }
  return p;
}

// Sums the signed volumes of the tetrahedra from the origin to each triangle, a . (b x c) / 6. The
// parts outside the surface cancel only if the mesh is closed and wound one way. Outward winding
// gives a positive sum, which the caller needs because it scales its tolerance by it.
double volume(const Mesher& m) {
  double v = 0;
  for (const Mesher::Triangle& t : m.triangles) {
    const Vector& a = m.vertices[std::size_t(t.v[0])].position;
    const Vector& b = m.vertices[std::size_t(t.v[1])].position;
    const Vector& c = m.vertices[std::size_t(t.v[2])].position;
    v +=
        (double(a.x) * (double(b.y) * c.z - double(b.z) * c.y) - double(a.y) * (double(b.x) * c.z - double(b.z) * c.x) +
         double(a.z) * (double(b.x) * c.y - double(b.y) * c.x)) /
        6.0;
  }
  return v;
}

// Averages the vertices' distance from the sphere's centre. An empty mesh gives 0 / 0, a NaN,
// which fails both bounds it is tested against.
double meanRadius(const Mesher& m) {
  double s = 0;
  for (const Mesher::Vertex& v : m.vertices) {
    const Vector& p = v.position;
    s += std::sqrt((p.x - kC) * (p.x - kC) + (p.y - kC) * (p.y - kC) + (p.z - kC) * (p.z - kC));
  }
  return s / double(m.vertices.size());
}

// Both transforms are identities, so the tests can compare vertex positions with kC and kR
// directly.
Mesher::MesherParams params() {
  Mesher::MesherParams p;
  p.setup(IntVector3(kN, kN, kN), MesherTransform::identity(), MesherTransform::identity(), 0, false, true, 0.0f);
  p.glassesQuad = false;
  return p;
}

}  // namespace

TEST(Smoothing, KeepsTheVolumeAndTheSurface) {
  const std::vector<float> f = sphereField();
  Mesher::MesherParams p = params();
  Mesher raw;
  raw.build(f.data(), IntVector3(kN, kN, kN), 0.0f, p, 1, 0, true, nullptr, nullptr);
  const double v0 = volume(raw);
  for (int iterations : {1, 3, 5}) {
    Mesher m;
    m.build(f.data(), IntVector3(kN, kN, kN), 0.0f, p, 1, iterations, true, nullptr, nullptr);
    // Smoothing may move vertices but not add or drop them; the loop below pairs the two meshes by
    // index.
    ASSERT_EQ(m.vertices.size(), raw.vertices.size());
    EXPECT_NEAR(volume(m), v0, 0.03 * v0) << iterations;
    double moved = 0;
    for (std::size_t i = 0; i < m.vertices.size(); i++) {
      const Vector& a = m.vertices[i].position;
      const Vector& b = raw.vertices[i].position;
      moved += std::fabs(a.x - b.x) + std::fabs(a.y - b.y) + std::fabs(a.z - b.z);
      const float r = std::sqrt((a.x - kC) * (a.x - kC) + (a.y - kC) * (a.y - kC) + (a.z - kC) * (a.z - kC));
      ASSERT_NEAR(r, kR, 0.2f) << iterations;
      ASSERT_EQ(m.vertices[i].mark, 0);
    }
    // A mean shift above 0.001 shows that smoothing did something; the checks above would also
    // pass on an untouched mesh.
    EXPECT_GT(moved / double(m.vertices.size()), 1e-3) << "the vertices relax";
    EXPECT_TRUE(m.fitIterations.empty()) << "no particles, no fit";
  }
}

TEST(Smoothing, ParticleFitRunsAtItsIteration) {
  // 1 and 2 iterations now fit after the last one; 3 and 4 after the last;
  // 5 after the fourth.
  const std::vector<float> f = sphereField();
  const std::vector<float> prt = shell(kR + 1.0f);
  // The struct is given a bare pointer into prt, so the vector has to outlive the builds that read
  // it. Positions are packed x, y, z, hence 12000 floats for 4000 particles.
  Mesher::LiquidParticles lp;
  lp.positions = prt.data();
  lp.count = int(prt.size() / 3);
  lp.radius = 0.5f;
  Mesher::MesherParams p = params();
  // Zero-based index of the iteration the fit follows, looked up by iteration count; entry 0 is a
  // filler. Four iterations and five both give 3.
  const int expected[] = {0, 0, 1, 2, 3, 3};
  for (int iterations = 1; iterations <= 5; iterations++) {
    Mesher m;
    m.build(f.data(), IntVector3(kN, kN, kN), 0.0f, p, 1, iterations, true, &lp, nullptr);
    ASSERT_EQ(m.fitIterations.size(), 1u) << iterations;
    EXPECT_EQ(m.fitIterations[0], expected[iterations]) << iterations;
    // The surface wraps the shell one particle radius out.
    EXPECT_GT(meanRadius(m), kR + 1.0 + 0.2) << iterations;
    // With the shell at 9 and a particle radius of 0.5 the surface should settle near 9.5; the two
    // bounds allow 9.2 to 9.8.
    EXPECT_LT(meanRadius(m), kR + 1.0 + 0.5 + 0.3) << iterations;
  }
  // Particles out of reach move nothing.
  const std::vector<float> far = shell(kR + 5.0f);
  // Only the pointer changes: shell() makes 4000 points whatever the radius, so the count still
  // holds.
  lp.positions = far.data();
  Mesher m;
  m.build(f.data(), IntVector3(kN, kN, kN), 0.0f, p, 1, 3, true, &lp, nullptr);
  Mesher plain;
  plain.build(f.data(), IntVector3(kN, kN, kN), 0.0f, p, 1, 3, true, nullptr, nullptr);
  ASSERT_EQ(m.vertices.size(), plain.vertices.size());
  for (std::size_t i = 0; i < m.vertices.size(); i++) ASSERT_EQ(m.vertices[i].position.x, plain.vertices[i].position.x);
}

TEST(Smoothing, DegenerateVerticesStayAndWideFansAreFine) {
  Mesher m;
  // This test bypasses build(), so it prepares by hand what smooth() works on: the jobs, the
  // vertices and triangles, then the adjacency.
  m.createJobs(1);
  // Vertex 0 only in degenerate triangles (all corners on one line);
  // vertex 3 the hub of a 100-triangle fan.
  m.vertices.resize(4 + 100, Mesher::Vertex());
  m.vertices[0].position = Vector(0, 0, 0);
  m.vertices[1].position = Vector(1, 0, 0);
  m.vertices[2].position = Vector(2, 0, 0);
  // The same three collinear corners, wound both ways: the total area around vertex 0 is zero, so
  // there is no area-weighted centre to move it to.
  m.triangles.push_back({{0, 1, 2}});
  m.triangles.push_back({{0, 2, 1}});
  m.vertices[3].position = Vector(10, 10, 0.5f);
  for (int i = 0; i < 100; i++) {
    const double a = 2 * 3.14159265358979 * i / 100;
    m.vertices[std::size_t(4 + i)].position = Vector(float(10 + 3 * std::cos(a)), float(10 + 3 * std::sin(a)), 0);
  }
  // The modulo closes the fan: the last triangle joins vertex 103 back to vertex 4.
  for (int i = 0; i < 100; i++) m.triangles.push_back({{3, 4 + i, 4 + (i + 1) % 100}});
  m.buildAdjacency();
  EXPECT_EQ(m.vertices[3].triangleCount, 100);
  m.smoothIterations = 2;
  m.smooth();
  EXPECT_EQ(m.vertices[0].position.x, 0.0f);
  EXPECT_EQ(m.vertices[0].position.y, 0.0f);
  // The hub's area centre projects back onto its own cone: it stays over
  // the ring's centre, no higher than it was.
  EXPECT_NEAR(m.vertices[3].position.x, 10.0f, 1e-4f);
  EXPECT_NEAR(m.vertices[3].position.y, 10.0f, 1e-4f);
  EXPECT_LE(m.vertices[3].position.z, 0.5f + 1e-5f);
  EXPECT_GE(m.vertices[3].position.z, 0.0f);
  std::vector<std::int32_t> list;
  // The hub and its 100 ring vertices make 101. Vertices 0 to 2 are within 100 units too, but no
  // triangle links them to the hub, so distance alone does not admit them. The list is reused by
  // the next calls, whose smaller sizes show that old entries do not remain.
  m.collectNeighbourhood(3, 3, 100.0f, list, 10000);
  EXPECT_EQ(list.size(), 101u);
  m.collectNeighbourhood(3, 3, 100.0f, list, 40);
  EXPECT_EQ(list.size(), 40u) << "a full list takes no more";
  m.collectNeighbourhood(3, 3, 1.0f, list, 10000);
  EXPECT_EQ(list.size(), 1u) << "the ring lies out of reach";
}

TEST(Smoothing, LongChainsNeedNoDeepRecursion) {
  // A strip 24,000 vertices long: the neighbourhood walk goes down it.
  Mesher m;
  const int n = 12000;
  m.vertices.resize(2 * std::size_t(n), Mesher::Vertex());
  for (int i = 0; i < n; i++) {
    m.vertices[2 * std::size_t(i)].position = Vector(float(i) * 1e-4f, 0, 0);
    m.vertices[2 * std::size_t(i) + 1].position = Vector(float(i) * 1e-4f, 1e-4f, 0);
  }
  // Two triangles per step between neighbouring pairs; stopping one pair early keeps 2 * i + 3 at
  // most 2 * n - 1, the last vertex.
  for (int i = 0; i + 1 < n; i++) {
    m.triangles.push_back({{2 * i, 2 * i + 2, 2 * i + 1}});
    m.triangles.push_back({{2 * i + 1, 2 * i + 2, 2 * i + 3}});
  }
  m.buildAdjacency();
  std::vector<std::int32_t> list;
  // The strip is only about 1.2 long, so the reach of 1e6 excludes nothing. The first call is
  // stopped by its limit of 10000, the second by running out of vertices.
  m.collectNeighbourhood(0, 0, 1e6f, list, 10000);
  EXPECT_EQ(list.size(), 10000u);
  m.collectNeighbourhood(0, 0, 1e6f, list, 1000000);
  EXPECT_EQ(list.size(), 2u * n);
}

TEST(SmoothingThreads, OneJobAndManyGiveTheSameMesh) {
  const std::vector<float> f = sphereField();
  const std::vector<float> prt = shell(kR + 0.7f);
  Mesher::LiquidParticles lp;
  lp.positions = prt.data();
  lp.count = int(prt.size() / 3);
  lp.radius = 0.4f;
  Mesher::MesherParams p = params();
  Mesher one;
  one.threads = 1;
  // The single-job mesh is the reference. Its four iterations include a particle fit, so the
  // comparison covers that step as well as the smoothing.
  one.build(f.data(), IntVector3(kN, kN, kN), 0.0f, p, 1, 4, true, &lp, nullptr);
  GridCacheTest::ScopedPool pool;
  for (int jobs : {8, -1}) {
    Mesher many;
    many.threads = jobs;
    many.build(f.data(), IntVector3(kN, kN, kN), 0.0f, p, 1, 4, true, &lp, nullptr);
    EXPECT_TRUE(meshertest::sameMesh(many, one, meshertest::kPositions)) << jobs;
  }
}
