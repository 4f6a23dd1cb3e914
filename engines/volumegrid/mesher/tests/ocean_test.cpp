// kalo-test: threads OceanThreads
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "gridcache_testing.h"
#include "meshertest.h"
#include "volumegrid/mesher/mesher.h"

namespace {

using KUtils::Vector;

constexpr int kNX = 24, kNZ = 12;
constexpr float kLevel = 6.3f;  // 52.5 % of 12
constexpr int kW = 64, kH = 48;

std::vector<float> field(const std::function<float(float, float, float)>& f) {
  std::vector<float> v(std::size_t(kNX) * kNX * kNZ);
  for (int z = 0; z < kNZ; z++)
    for (int y = 0; y < kNX; y++)
      for (int x = 0; x < kNX; x++)
        v[std::size_t(x) + std::size_t(kNX) * (y + std::size_t(kNX) * z)] = f(float(x), float(y), float(z));
  return v;
}

std::vector<float> flatWater() {
  return field([](float, float, float z) { return kLevel - z; });
}

// Render mode 5 or 6; the camera stands off the grid's -y side looking
// along +y and a little down, the horizon inside the image.
Mesher::MesherParams ocean(int mode) {
  Mesher::MesherParams p;
  p.setup(IntVector3(kNX, kNX, kNZ), MesherTransform::identity(), MesherTransform::identity(), mode, false, true,
          52.5f);
  // The camera's up vector runs down the image rows.
  p.camera.setup(Vector(12, -40, 14), Vector(0, 1, -0.15f), Vector(0, 0, -1), p.worldToGrid, 1.0f, kW, kH, 1.0f, false,
                 0, 0, 0, 0);
  p.glassesQuad = false;
  p.displaceOn = false;
  return p;
}

int nonManifoldEdges(const Mesher& m) {
  std::map<std::pair<int, int>, int> edges;
  for (const Mesher::Triangle& t : m.triangles)
    for (int k = 0; k < 3; k++) {
      const int a = t.v[k], b = t.v[(k + 1) % 3];
      edges[{std::min(a, b), std::max(a, b)}]++;
    }
  int bad = 0;
  for (auto& e : edges) bad += e.second > 2;
  return bad;
}

}  // namespace

TEST(Ocean, AFlatPatchGetsASheetToTheHorizonStitchedOn) {
  const std::vector<float> f = flatWater();
  Mesher::MesherParams p = ocean(6);
  Mesher m;
  m.build(f.data(), IntVector3(kNX, kNX, kNZ), 0.0f, p, 1, 0, false, nullptr, nullptr);
  const std::size_t nv = m.vertices.size(), nt = m.triangles.size();
  ASSERT_GT(nv, 0u);
  const auto before = m.vertices;
  GridCacheTest::LogCapture log;
  EXPECT_TRUE(m.extendOcean());
  EXPECT_FALSE(m.borderLoop.empty());
  ASSERT_EQ(m.sheetFirstVertex, int(nv));
  ASSERT_GT(m.vertices.size(), nv + 100);
  EXPECT_TRUE(log.has("extend vrt:"));
  EXPECT_FALSE(log.has("No extBordVrtIndices!"));
  // The row where the plane first shows: the horizon.
  int horizon = -1;
  for (int y = -1; y < kH && horizon < 0; y++) {
    Vector P;
    float t;
    if (p.camera.intersectPlane(float(kW / 2), float(y), kLevel, 2, P, t)) horizon = y;
  }
  ASSERT_GT(horizon, 0) << "the horizon lies inside the image";
  float minY = 1e9f, maxY = -1e9f, minX = 1e9f, maxX = -1e9f;
  for (std::size_t i = nv; i < m.vertices.size(); i++) {
    const Vector& q = m.vertices[i].position;
    ASSERT_NEAR(q.z, kLevel, 1e-3f) << i;
    ASSERT_TRUE(q.x < -2 || q.x > kNX + 1 || q.y < -2 || q.y > kNX + 1) << "no sheet vertex over the grid " << i;
    const MesherScreenPoint s = p.camera.project(q);
    minY = std::min(minY, s.sy);
    maxY = std::max(maxY, s.sy);
    minX = std::min(minX, s.sx);
    maxX = std::max(maxX, s.sx);
  }
  EXPECT_LT(minY, float(horizon) + 1.0f);
  EXPECT_GT(maxY, float(kH));
  EXPECT_LT(minX, 0.0f);
  EXPECT_GT(maxX, float(kW));
  // The patch's outer layer (its vertices half a cell up the wall) is
  // brought down to the ocean level the sheet lies at.
  int lowered = 0;
  for (std::size_t i = 0; i < nv; i++) {
    ASSERT_NEAR(m.vertices[i].position.z, kLevel, 1e-4f) << i;
    lowered += std::fabs(before[i].position.z - kLevel) > 0.1f;
  }
  EXPECT_GT(lowered, 0);
  // Stitched: triangles joining the patch's border to the sheet's, and no
  // edge anywhere in more than two triangles.
  int zip = 0;
  for (std::size_t t = nt; t < m.triangles.size(); t++) {
    int sim = 0;
    for (int k = 0; k < 3; k++) sim += m.triangles[t].v[k] < int(nv);
    zip += sim == 1 || sim == 2;
  }
  EXPECT_GT(zip, 20);
  EXPECT_EQ(nonManifoldEdges(m), 0);
  // Every sheet and zipper triangle faces up (inside is below). The zipper
  // fans over the sheet's row-stepped border, which may double back by a
  // sample: a triangle there folds over its neighbours, and faces up too
  // (wound down it would show its back from above); none of its edges is
  // shared thrice.
  int zipDown = 0;
  for (std::size_t t = nt; t < m.triangles.size(); t++) {
    const Vector& a = m.vertices[std::size_t(m.triangles[t].v[0])].position;
    const Vector& b = m.vertices[std::size_t(m.triangles[t].v[1])].position;
    const Vector& c = m.vertices[std::size_t(m.triangles[t].v[2])].position;
    const double nz = (double(b.x) - a.x) * (double(c.y) - a.y) - (double(b.y) - a.y) * (double(c.x) - a.x);
    int sim = 0;
    for (int k = 0; k < 3; k++) sim += m.triangles[t].v[k] < int(nv);
    if (sim == 0)
      ASSERT_GT(nz, 0.0) << t;
    else
      zipDown += nz < 0.0;
  }
  EXPECT_EQ(zipDown, 0);
}

TEST(Ocean, TheSheetFacesUpSeenFromAboveOrBelow) {
  // From below the plane the pixel rows run the other way round over it;
  // the sheet still faces out of the water.
  struct Case {
    const char* what;
    Vector eye, forward;
  } cases[] = {{"above", {12, -40, 14}, {0, 1, -0.15f}}, {"below", {12, -40, 2}, {0, 1, 0.15f}}};
  const std::vector<float> f = flatWater();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Mesher::MesherParams p = ocean(6);
    p.camera.setup(k.eye, k.forward, Vector(0, 0, -1), p.worldToGrid, 1.0f, kW, kH, 1.0f, false, 0, 0, 0, 0);
    Mesher m;
    m.build(f.data(), IntVector3(kNX, kNX, kNZ), 0.0f, p, 1, 0, false, nullptr, nullptr);
    const std::size_t nv = m.vertices.size(), nt = m.triangles.size();
    m.extendOcean();
    int sheet = 0;
    for (std::size_t t = nt; t < m.triangles.size(); t++) {
      bool all = true;
      for (int c = 0; c < 3; c++) all = all && m.triangles[t].v[c] >= int(nv);
      if (!all) continue;
      const Vector& a = m.vertices[std::size_t(m.triangles[t].v[0])].position;
      const Vector& b = m.vertices[std::size_t(m.triangles[t].v[1])].position;
      const Vector& c = m.vertices[std::size_t(m.triangles[t].v[2])].position;
      ASSERT_GT((double(b.x) - a.x) * (double(c.y) - a.y) - (double(b.y) - a.y) * (double(c.x) - a.x), 0.0) << t;
      sheet++;
    }
    EXPECT_GT(sheet, 100);
    EXPECT_EQ(nonManifoldEdges(m), 0);
  }
}

TEST(Ocean, RowsAboveTheImageJoinWhileTheirDisplacedPointsShowInIt) {
  // Looking steeply down, the plane fills the image; a trough displaced
  // down brings rows above the image into view.
  class Trough : public Mesher::MesherParams {
   public:
    float depth = 0.0f, slope = 0.0f;
    void displace(float* out, const float* q, int) override {
      out[0] = out[1] = out[2] = 0.0f;
      // A slope deepening with the distance keeps every row in view.
      out[1] = depth - slope * (q[1] + 10.0f);
    }
  };
  struct Case {
    float depth, slope;
    bool rowsAbove, limit;
  } cases[] = {{0.0f, 0.0f, false, false}, {-6.0f, 0.0f, true, false}, {0.0f, 3.0f, true, true}};
  const std::vector<float> f = flatWater();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.depth);
    Trough p;
    p.setup(IntVector3(kNX, kNX, kNZ), MesherTransform::identity(), MesherTransform::identity(), 6, false, true, 52.5f);
    p.camera.setup(Vector(12, -10, 24), Vector(0, 0.4f, -1), Vector(0, -1, -0.4f), p.worldToGrid, 1.0f, kW, kH, 1.0f,
                   false, 0, 0, 0, 0);
    p.glassesQuad = false;
    p.displaceOn = false;
    p.scalarDisplacement = true;
    p.depth = k.depth;
    p.slope = k.slope;
    Mesher m;
    m.build(f.data(), IntVector3(kNX, kNX, kNZ), 0.0f, p, 1, 0, false, nullptr, nullptr);
    const std::size_t nv = m.vertices.size();
    GridCacheTest::LogCapture log;
    m.extendOcean();
    ASSERT_GT(m.vertices.size(), nv);
    float minY = 1e9f;
    for (std::size_t i = nv; i < m.vertices.size(); i++)
      minY = std::min(minY, p.camera.project(m.vertices[i].position).sy);
    if (k.rowsAbove)
      EXPECT_LT(minY, -3.0f);
    else
      EXPECT_GT(minY, -1.5f);
    EXPECT_EQ(log.has("Ocean top extension reached the max extra pixels: 48\n"), k.limit);
  }
}

TEST(Ocean, AClosedDropGetsNoSheet) {
  const std::vector<float> f = field([](float x, float y, float z) {
    return 4.0f - std::sqrt((x - 12) * (x - 12) + (y - 12) * (y - 12) + (z - 6) * (z - 6));
  });
  Mesher::MesherParams p = ocean(6);
  // Above the drop the outer layer is dry: a level far below the grid.
  p.oceanLevel = -100.0f;
  Mesher m;
  m.build(f.data(), IntVector3(kNX, kNX, kNZ), 0.0f, p, 1, 0, false, nullptr, nullptr);
  const std::size_t nv = m.vertices.size(), nt = m.triangles.size();
  ASSERT_GT(nv, 0u);
  EXPECT_FALSE(m.extendOcean());
  EXPECT_EQ(m.vertices.size(), nv);
  EXPECT_EQ(m.triangles.size(), nt);
  EXPECT_TRUE(m.borderLoop.empty());
}

TEST(Ocean, TheFadeEndsAtTheOceanLevelAtTheWalls) {
  const std::vector<float> f =
      field([](float x, float y, float z) { return kLevel + 1.2f * std::sin(x * 0.7f) * std::cos(y * 0.5f) - z; });
  Mesher::MesherParams p = ocean(6);
  Mesher m;
  m.build(f.data(), IntVector3(kNX, kNX, kNZ), 0.0f, p, 1, 0, false, nullptr, nullptr);
  const auto before = m.vertices;
  m.extendOcean();
  const float band = 0.1f * kNX;
  int atWall = 0, inBand = 0, beyond = 0;
  for (std::size_t i = 0; i < before.size(); i++) {
    const Vector& P = before[i].position;
    const float z = m.vertices[i].position.z;
    ASSERT_EQ(m.vertices[i].position.x, P.x);
    ASSERT_EQ(m.vertices[i].position.y, P.y);
    const float d = std::min({P.y, P.x, float(kNX) - P.y, float(kNX) - P.x, band + 1.0f});
    if (d < band) {
      const float w = std::min(1.0f - d / band, 1.0f);
      ASSERT_NEAR(z, P.z + (3 * w * w - 2 * w * w * w) * (kLevel - P.z), 1e-4f) << i << " d " << d;
      if (d <= 0.0f) {
        ASSERT_NEAR(z, kLevel, 1e-5f) << i;
        atWall += std::fabs(P.z - kLevel) > 0.1f;
      } else {
        inBand++;
      }
    } else {
      ASSERT_EQ(z, P.z) << i;
      beyond++;
    }
  }
  EXPECT_GT(atWall, 5);
  EXPECT_GT(inBand, 50);
  EXPECT_GT(beyond, 50);
}

TEST(Ocean, BorderWalksAndTheirRefusals) {
  Mesher::MesherParams p = ocean(6);
  struct Case {
    const char* what;
    int rim;      // fan vertices around vertex 0
    bool closed;  // the fan closes on itself
    int border;   // border neighbours of the centre
  } cases[] = {
      {"open fan of 100", 100, false, 2}, {"closed fan of 100", 100, true, 0}, {"small open fan", 3, false, 2}};
  for (const Case& k : cases) {
    Mesher m;
    m.params = &p;
    m.dims = IntVector3(kNX, kNX, kNZ);
    m.vertices.push_back(Mesher::Vertex{{0, 0, 0}, {0, 0, 0}});
    for (int i = 0; i < k.rim; i++) {
      const float a = float(i) * 6.2831853f / float(k.rim);
      m.vertices.push_back(Mesher::Vertex{{std::cos(a), std::sin(a), 0}, {0, 0, 0}});
    }
    const int fans = k.closed ? k.rim : k.rim - 1;
    for (int i = 0; i < fans; i++) m.triangles.push_back(Mesher::Triangle{{0, 1 + i, 1 + (i + 1) % k.rim}});
    m.buildAdjacency();
    std::vector<std::int32_t> nb;
    EXPECT_EQ(m.borderNeighbours(0, nb), k.border) << k.what;
    if (k.border == 2) {
      EXPECT_EQ(nb[0], 1) << k.what;
      EXPECT_EQ(nb[1], k.rim) << k.what;
      // Along the border: from the centre to its first neighbour, then on.
      EXPECT_EQ(m.nextBorderVertex(0, -1), 1);
      EXPECT_EQ(m.nextBorderVertex(0, 1), k.rim);
      EXPECT_EQ(m.nextBorderVertex(1, 0), 2);
    } else {
      EXPECT_EQ(m.nextBorderVertex(0, -1), 0) << "a vertex without two border neighbours stays";
    }
  }
  // A bow tie: two triangles meeting at vertex 0, four border neighbours.
  Mesher m;
  m.params = &p;
  m.dims = IntVector3(kNX, kNX, kNZ);
  for (const Vector& v :
       {Vector(0, 0, 6.3f), Vector(1, 0, 6.3f), Vector(1, 1, 6.3f), Vector(-1, 0, 6.3f), Vector(-1, -1, 6.3f)})
    m.vertices.push_back(Mesher::Vertex{v, {0, 0, 0}});
  m.triangles = {Mesher::Triangle{{0, 1, 2}}, Mesher::Triangle{{0, 3, 4}}};
  m.buildAdjacency();
  GridCacheTest::LogCapture log;
  EXPECT_FALSE(m.extendOcean());
  EXPECT_TRUE(log.has("Border edge!=2 v:0 \n"));
  EXPECT_EQ(m.vertices.size(), 5u);
  EXPECT_EQ(m.vertices[1].position.z, 6.3f) << "no fade before the border is sound";
}

TEST(Ocean, SegmentsAgainstTheGridAndTheNearestBorderVertex) {
  Mesher::MesherParams p = ocean(6);
  Mesher m;
  m.params = &p;
  m.dims = IntVector3(kNX, kNX, kNZ);
  struct Case {
    Vector a, b;
    float margin;
    bool crosses;
  } cases[] = {
      {{-5, 12, 0}, {30, 12, 0}, 0.1f, true},         // straight across
      {{-5, -5, 0}, {-5, 30, 0}, 0.1f, false},        // beside the grid
      {{-1, 5, 0}, {-4, 5, 0}, -0.01f, false},        // leaving the outer layer outward
      {{-1, 5, 0}, {-4, 5, 0}, 0.1f, true},           // ... within the wider box
      {{-5, 12, 100}, {-2, 12, -100}, 0.1f, false},   // height does not count
      {{-3, -0.5f, 0}, {-0.5f, -3, 0}, 0.1f, false},  // cuts past the corner
      {{-3, 1.5f, 0}, {1.5f, -3, 0}, 0.1f, true},     // clips the corner
  };
  for (const Case& k : cases)
    EXPECT_EQ(m.segmentCrossesGrid(k.a, k.b, k.margin), k.crosses)
        << k.a.x << "," << k.a.y << " -> " << k.b.x << "," << k.b.y << " margin " << k.margin;
  for (const Vector& v : {Vector(0, 0, 0), Vector(5, 0, 9), Vector(2, 1, 0), Vector(1, 1, 0)})
    m.vertices.push_back(Mesher::Vertex{v, {0, 0, 0}});
  m.vertices[3].mark = -1;
  const std::vector<std::int32_t> list = {0, 1, 2, 3};
  // Height is ignored; a finished vertex (mark -1) is never chosen.
  EXPECT_EQ(m.nearestBorderVertex(0, list, Vector(5, 0.5f, 0)), 1);
  EXPECT_EQ(m.nearestBorderVertex(0, list, Vector(1, 1, 0)), 2);
  EXPECT_EQ(m.nearestBorderVertex(0, list, Vector(0, 0, 0)), 0);
}

TEST(OceanThreads, OneJobAndManyGiveTheSameMesh) {
  const std::vector<float> f =
      field([](float x, float y, float z) { return kLevel + 1.2f * std::sin(x * 0.7f) * std::cos(y * 0.5f) - z; });
  Mesher::MesherParams p = ocean(5);
  Mesher one;
  one.threads = 1;
  one.build(f.data(), IntVector3(kNX, kNX, kNZ), 0.0f, p, 1, 2, true, nullptr, nullptr);
  ASSERT_GT(one.sheetFirstVertex, 0);
  GridCacheTest::ScopedPool pool;
  for (int jobs : {3, 8, -1}) {
    SCOPED_TRACE(jobs);
    Mesher many;
    many.threads = jobs;
    many.build(f.data(), IntVector3(kNX, kNX, kNZ), 0.0f, p, 1, 2, true, nullptr, nullptr);
    EXPECT_TRUE(meshertest::sameMesh(many, one, meshertest::kTriangles | meshertest::kNormals));
  }
}

// The zipper runs round the patch's closed border back to where it began:
// every edge at a patch vertex lies between two triangles, the last one of
// the loop included.
TEST(Ocean, TheSeamBetweenThePatchAndTheSheetIsClosed) {
  const std::vector<float> flat = flatWater();
  const std::vector<float> bump = field([](float x, float y, float z) {
    const float dx = x - 11.5f, dy = y - 11.5f;
    return kLevel + 3.0f * std::exp(-(dx * dx + dy * dy) / 12.0f) - z;
  });
  const struct {
    const char* name;
    const std::vector<float>* water;
    int mode;
  } cases[] = {{"flat, mode 6", &flat, 6}, {"flat, mode 5", &flat, 5}, {"a bump, mode 6", &bump, 6}};
  for (const auto& c : cases) {
    Mesher::MesherParams p = ocean(c.mode);
    Mesher m;
    m.build(c.water->data(), IntVector3(kNX, kNX, kNZ), 0.0f, p, 1, 0, false, nullptr, nullptr);
    const int nv = int(m.vertices.size());
    ASSERT_GT(nv, 0) << c.name;
    ASSERT_TRUE(m.extendOcean()) << c.name;
    std::map<std::pair<int, int>, int> edges;
    for (const Mesher::Triangle& t : m.triangles)
      for (int k = 0; k < 3; k++) {
        const int a = t.v[k], b = t.v[(k + 1) % 3];
        edges[{std::min(a, b), std::max(a, b)}]++;
      }
    int open = 0;
    for (const auto& e : edges)
      if (e.second != 2 && (e.first.first < nv || e.first.second < nv)) {
        open++;
        const Vector& a = m.vertices[std::size_t(e.first.first)].position;
        ADD_FAILURE() << c.name << ": edge " << e.first.first << "-" << e.first.second << " in " << e.second
                      << " triangles, at (" << a.x << ", " << a.y << ", " << a.z << ")";
      }
    EXPECT_EQ(open, 0) << c.name;
  }
}
