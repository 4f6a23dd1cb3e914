// kalo-test: threads DistanceGridThreads
// The distance grid: a triangle's samples and the grid around it, the cap
// on cells, the owner rule, the offsets near and far from the surface and
// outside the grid, empty grids, one job against many, and the owners of
// a sphere's grid kept to the bit.
#include "volumegrid/distancegrid.h"

#include <array>
#include <cmath>
#include <cstdint>

#include "gridcache_testing.h"
#include "gtest/gtest.h"

namespace {

using KUtils::Vector;

class Mesh : public DistanceGrid {
 public:
  std::vector<Vector> vertices;
  std::vector<std::array<int, 3>> faces;
  void getTriangle(int index, Vector corners[3]) override {
    for (int k = 0; k < 3; k++) corners[k] = vertices[std::size_t(faces[std::size_t(index)][std::size_t(k)])];
  }
  Vector getVertex(int index) override { return vertices[std::size_t(index)]; }
  int build(float spacing) { return DistanceGrid::build(int(faces.size()), int(vertices.size()), spacing); }
};

TEST(DistanceGrid, OneTrianglesSamplesAndGrid) {
  Mesh m;
  m.vertices = {Vector(0, 0, 0), Vector(4, 0, 0), Vector(0, 4, 0)};
  m.faces = {{0, 1, 2}};
  Vector offset(9, 9, 9);
  EXPECT_EQ(m.getOffset(Vector(1, 1, 1), offset), -1) << "before a build";
  ASSERT_EQ(m.build(1.0f), 1);
  EXPECT_EQ(m.origin.x, -2.0f);
  EXPECT_EQ(m.origin.z, -2.0f);
  EXPECT_EQ(m.resolution[0], 8);
  EXPECT_EQ(m.resolution[1], 8);
  EXPECT_EQ(m.resolution[2], 4);
  ASSERT_EQ(m.samples.size(), 13u);
  for (std::size_t i = 0; i < m.samples.size(); i++) {
    const Vector& s = m.samples[i];
    EXPECT_EQ(s.z, 2.0f);
    EXPECT_EQ(s.x, std::floor(s.x));
    EXPECT_GE(s.x, 2.0f);
    EXPECT_GE(s.y, 2.0f);
    EXPECT_LE(s.x + s.y, 8.0f);
    EXPECT_EQ(m.normals[i].z, 1.0f);
  }
  // Every cell on the triangle's side of its plane has an owner.
  for (int z = 0; z < 4; z++)
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 8; x++) EXPECT_GE(m.ownerOf(x, y, z), 0) << x << " " << y << " " << z;
}

TEST(DistanceGrid, TooFineASpacingIsWidened) {
  GridCacheTest::LogCapture log;
  Mesh m;
  // A box of 1000 on every side and one triangle far smaller than the
  // widened cell: the spacing is decided, no front has to spread.
  m.vertices = {Vector(0, 0, 0), Vector(0.1f, 0, 0), Vector(0, 0.1f, 0), Vector(1000, 1000, 1000)};
  m.faces = {{0, 1, 2}};
  EXPECT_EQ(m.build(0.5f), 0);
  EXPECT_TRUE(log.has("DistanceGrid: inadequate spacing, vol:"));
  const double e = 1000.0 + 4 * 0.5;
  const double expected = std::pow(e * e * e / 1e8, 0.333333);
  EXPECT_NEAR(m.spacing, expected, 1e-4);
  EXPECT_LE(std::pow(std::ceil(e / m.spacing), 3), 1.05e8);
  log.clear();
  Mesh coarse;
  coarse.vertices = {Vector(0, 0, 0), Vector(40, 0, 0), Vector(0, 40, 0), Vector(1000, 1000, 1000)};
  coarse.faces = {{0, 1, 2}};
  ASSERT_EQ(coarse.build(40.0f), 1);
  EXPECT_FALSE(log.has("inadequate"));
  EXPECT_EQ(coarse.spacing, 40.0f);
}

TEST(DistanceGrid, AnOwnerChangesOnlyForANearerSample) {
  DistanceGrid g;
  const int r[3] = {3, 1, 1};
  g.setResolution(r);
  g.samples = {Vector(0, 0, 0), Vector(2, 0, 0), Vector(1.5f, 0, 0), Vector(1.6f, 0, 0)};
  g.normals.assign(4, Vector(0, 0, 1));
  EXPECT_EQ(g.claimCell(1, 0, 0, 0), 1);
  EXPECT_EQ(g.claimCell(1, 0, 0, 1), -1) << "equally near";
  EXPECT_EQ(g.ownerOf(1, 0, 0), 0);
  EXPECT_EQ(g.claimCell(1, 0, 0, 0), -1) << "its owner already";
  EXPECT_EQ(g.claimCell(1, 0, 0, 3), 1);
  EXPECT_EQ(g.claimCell(1, 0, 0, 2), 1) << "strictly nearer";
  EXPECT_EQ(g.ownerOf(1, 0, 0), 2);
  EXPECT_EQ(g.claimCell(1, 0, 0, 3), -1);
  EXPECT_EQ(g.claimCell(3, 0, 0, 0), -1) << "outside";
  EXPECT_EQ(g.claimCell(-1, 0, 0, 0), -1);
}

// A square of two triangles at z = 0 over (0..40, 0..40).
void square(Mesh& m) {
  m.vertices = {Vector(0, 0, 0), Vector(40, 0, 0), Vector(40, 40, 0), Vector(0, 40, 0)};
  m.faces = {{0, 1, 2}, {0, 2, 3}};
}

TEST(DistanceGrid, OffsetsNearFarAndOutside) {
  Mesh m;
  square(m);
  // A box of 0 height would hold no cell above the plane: a far vertex.
  m.vertices.push_back(Vector(20, 20, 12));
  ASSERT_EQ(m.build(1.0f), 1);
  const struct {
    const char* what;
    Vector point;
    int result;
    Vector offset;  // 0 length: only its direction checked
  } cases[] = {
      {"far above: the plain vector", Vector(20.2f, 20.3f, 9), 0, Vector(-0.2f, -0.3f, -9)},
      {"on the plane", Vector(20, 20, 0.0001f), 0, Vector(0, 0, -0.001f)},
      {"just below, behind the surface", Vector(20, 20, -0.0001f), 1, Vector(0, 0, 0.001f)},
      {"above, within 7 cells: towards the normal", Vector(20.2f, 20, 3), 0, Vector(0, 0, 0)},
  };
  for (const auto& c : cases) {
    Vector o(0, 0, 0);
    EXPECT_EQ(m.getOffset(c.point, o), c.result) << c.what;
    if (c.offset.x != 0 || c.offset.y != 0 || c.offset.z != 0) {
      EXPECT_NEAR(o.x, c.offset.x, 1e-4f) << c.what;
      EXPECT_NEAR(o.y, c.offset.y, 1e-4f) << c.what;
      EXPECT_NEAR(o.z, c.offset.z, 1e-5f) << c.what;
    }
  }
  // Within 7 cells the offset is (1 - t) K N + t d: mostly along -Z, with a
  // share t = D^2 / 50 of the sideways part.
  Vector near(0, 0, 0);
  m.getOffset(Vector(20.2f, 20, 3), near);
  const float D2 = 0.2f * 0.2f + 9.0f, t = D2 / 50.0f;
  EXPECT_NEAR(near.x, -0.2f * t, 1e-4f);
  EXPECT_NEAR(near.z, -3.0f, 1e-4f);
  // Outside the grid: the vector to the nearest sample of the border cells.
  Vector out(0, 0, 0);
  EXPECT_EQ(m.getOffset(Vector(-50, 20, 0), out), 0);
  EXPECT_GT(out.x, 40.0f);
  EXPECT_NEAR(out.z, 0.0f, 1e-4f);
}

TEST(DistanceGrid, GridsWithoutSamplesAnswerNothing) {
  const struct {
    const char* what;
    std::vector<Vector> vertices;
    std::vector<std::array<int, 3>> faces;
  } cases[] = {
      {"no faces", {Vector(0, 0, 0)}, {}},
      {"a degenerate triangle", {Vector(0, 0, 0), Vector(1, 1, 1), Vector(2, 2, 2)}, {{0, 1, 2}}},
      {"a triangle smaller than a cell",
       {Vector(0.1f, 0.1f, 0.1f), Vector(0.12f, 0.1f, 0.1f), Vector(0.1f, 0.12f, 0.1f)},
       {{0, 1, 2}}},
  };
  for (const auto& c : cases) {
    Mesh m;
    m.vertices = c.vertices;
    m.faces = c.faces;
    EXPECT_EQ(m.build(1.0f), 0) << c.what;
    EXPECT_EQ(m.resolution[0], 0) << c.what;
    Vector o;
    EXPECT_EQ(m.getOffset(Vector(0, 0, 0), o), -1) << c.what;
    float d2 = 0;
    EXPECT_EQ(m.nearestSample(Vector(0, 0, 0), d2), -1) << c.what;
  }
}

TEST(DistanceGridThreads, OneJobAndManyAlike) {
  // An octahedron: closed, eight planes.
  auto octahedron = [](Mesh& m) {
    m.vertices = {Vector(10, 0, 0),  Vector(-10, 0, 0), Vector(0, 10, 0),
                  Vector(0, -10, 0), Vector(0, 0, 10),  Vector(0, 0, -10)};
    m.faces = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4}, {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
  };
  Mesh one;
  octahedron(one);
  one.threads = 1;
  ASSERT_EQ(one.build(0.5f), 1);
  GridCacheTest::ScopedPool pool;
  for (int jobs : {8, -1}) {
    Mesh many;
    octahedron(many);
    many.threads = jobs;
    ASSERT_EQ(many.build(0.5f), 1);
    ASSERT_EQ(many.samples.size(), one.samples.size());
    for (std::size_t i = 0; i < one.samples.size(); i++) {
      ASSERT_EQ(many.samples[i].x, one.samples[i].x) << i;
      ASSERT_EQ(many.samples[i].y, one.samples[i].y) << i;
      ASSERT_EQ(many.samples[i].z, one.samples[i].z) << i;
    }
    // Owners too, ties between equally near samples included.
    for (int z = 0; z < one.resolution[2]; z++)
      for (int y = 0; y < one.resolution[1]; y++)
        for (int x = 0; x < one.resolution[0]; x++)
          ASSERT_EQ(one.ownerOf(x, y, z), many.ownerOf(x, y, z)) << x << " " << y << " " << z << " jobs " << jobs;
  }
  // Inside the octahedron is behind every face.
  Vector o;
  EXPECT_EQ(one.getOffset(Vector(0.5f, 0.5f, 0.5f), o), 1);
  EXPECT_EQ(one.getOffset(Vector(6, 6, 6), o), 0);
}

// A latitude-longitude sphere about the origin.
void sphere(Mesh& m, int rings, int segments, float radius) {
  for (int r = 0; r <= rings; r++)
    for (int s = 0; s < segments; s++) {
      const double th = M_PI * r / rings, ph = 2 * M_PI * s / segments;
      m.vertices.emplace_back(float(radius * std::sin(th) * std::cos(ph)), float(radius * std::sin(th) * std::sin(ph)),
                              float(radius * std::cos(th)));
    }
  for (int r = 0; r < rings; r++)
    for (int s = 0; s < segments; s++) {
      const int a = r * segments + s, b = r * segments + (s + 1) % segments;
      m.faces.push_back({a, a + segments, b});
      m.faces.push_back({b, a + segments, b + segments});
    }
}

std::uint64_t fnv(std::uint64_t h, const void* data, std::size_t size) {
  const unsigned char* b = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; i++) h = (h ^ b[i]) * 1099511628211ull;
  return h;
}

// The samples, normals and every cell's owner of a closed mesh whose front
// passes over many cells more than once, ties included, as the grid has
// always built them: a faster spread must leave every distance as it was.
TEST(DistanceGridThreads, ASpheresOwnersKeepTheirBits) {
  GridCacheTest::ScopedPool pool;
  const struct {
    float spacing;
    int jobs;
    std::size_t samples;
    std::uint64_t hash;
  } cases[] = {
      {1.3f, 1, 6991, 0x4264cbb35693e5aaull},
      {1.3f, -1, 6991, 0x4264cbb35693e5aaull},
      {0.5f, -1, 45516, 0xeb35e1868ed738ebull},
  };
  for (const auto& c : cases) {
    Mesh m;
    sphere(m, 48, 96, 30);
    m.threads = c.jobs;
    ASSERT_EQ(m.build(c.spacing), 1);
    ASSERT_EQ(m.samples.size(), c.samples) << c.spacing;
    std::uint64_t h = 1469598103934665603ull;
    h = fnv(h, m.samples.data(), m.samples.size() * sizeof(Vector));
    h = fnv(h, m.normals.data(), m.normals.size() * sizeof(Vector));
    h = fnv(h, m.resolution, sizeof m.resolution);
    int unowned = 0;
    for (int z = 0; z < m.resolution[2]; z++)
      for (int y = 0; y < m.resolution[1]; y++)
        for (int x = 0; x < m.resolution[0]; x++) {
          const int o = m.ownerOf(x, y, z);
          unowned += o < 0;
          h = fnv(h, &o, sizeof o);
        }
    EXPECT_EQ(unowned, 0) << c.spacing << " jobs " << c.jobs;
    EXPECT_EQ(h, c.hash) << c.spacing << " jobs " << c.jobs;
  }
}

}  // namespace
