// kalo-test: threads MesherThreads
#include "volumegrid/mesher/mesher.h"
#include "meshertest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "gridcache_testing.h"

namespace {

using KUtils::Vector;

struct Grid {
  IntVector3 dims;
  std::vector<float> values;
  Grid(int nx, int ny, int nz, const std::function<float(float, float, float)>& f) : dims(nx, ny, nz) {
    values.resize(std::size_t(nx) * ny * nz);
    for (int z = 0; z < nz; z++)
      for (int y = 0; y < ny; y++)
        for (int x = 0; x < nx; x++) values[std::size_t(x) + std::size_t(nx) * (y + std::size_t(ny) * z)] = f(x, y, z);
  }
};

// Plain mesh mode with the surface closed at the grid boundary.
Mesher::MesherParams plainParams(const IntVector3& dims, int insideAbove) {
  Mesher::MesherParams p;
  p.setup(dims, MesherTransform::identity(), MesherTransform::identity(), 0, false, insideAbove == 1, 0.0f);
  p.glassesQuad = false;
  return p;
}

struct MeshCheck {
  std::size_t edges = 0;
  int badEdges = 0;          // undirected edges not in exactly two triangles
  int misorientedEdges = 0;  // directed edges used twice
  double area = 0, volume = 0;
};

MeshCheck check(const Mesher& m) {
  std::map<std::pair<int, int>, int> undirected, directed;
  MeshCheck r;
  for (const Mesher::Triangle& t : m.triangles) {
    for (int k = 0; k < 3; k++) {
      const int a = t.v[k], b = t.v[(k + 1) % 3];
      undirected[{std::min(a, b), std::max(a, b)}]++;
      directed[{a, b}]++;
    }
    const Vector& p0 = m.vertices[std::size_t(t.v[0])].position;
    const Vector& p1 = m.vertices[std::size_t(t.v[1])].position;
    const Vector& p2 = m.vertices[std::size_t(t.v[2])].position;
    const double ux = p1.x - p0.x, uy = p1.y - p0.y, uz = p1.z - p0.z;
    const double vx = p2.x - p0.x, vy = p2.y - p0.y, vz = p2.z - p0.z;
    const double cx = uy * vz - uz * vy, cy = uz * vx - ux * vz, cz = ux * vy - uy * vx;
    r.area += 0.5 * std::sqrt(cx * cx + cy * cy + cz * cz);
    r.volume += (double(p0.x) * (double(p1.y) * p2.z - double(p1.z) * p2.y) -
                 double(p0.y) * (double(p1.x) * p2.z - double(p1.z) * p2.x) +
                 double(p0.z) * (double(p1.x) * p2.y - double(p1.y) * p2.x)) /
                6.0;
  }
  r.edges = undirected.size();
  for (auto& e : undirected)
    if (e.second != 2) r.badEdges++;
  for (auto& e : directed)
    if (e.second != 1) r.misorientedEdges++;
  return r;
}

std::function<float(float, float, float)> sphere(float cx, float cy, float cz, float R) {
  return [=](float x, float y, float z) {
    return R - std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz));
  };
}

}  // namespace

TEST(Mesher, TableEntriesAndCrossedEdges) {
  const int expect1[] = {0, 8, 3, -1}, expect3[] = {1, 8, 3, 9, 8, 1, -1},
            expect7[] = {2, 8, 3, 2, 10, 8, 10, 9, 8, -1}, expect254[] = {0, 3, 8, -1};
  const std::pair<int, const int*> rows[] = {{1, expect1}, {3, expect3}, {7, expect7}, {254, expect254}};
  for (const auto& r : rows)
    for (int i = 0;; i++) {
      ASSERT_EQ(Mesher::triangleTable[r.first][i], r.second[i]) << "entry " << r.first << " at " << i;
      if (r.second[i] < 0) break;
    }
  // Every case uses exactly the edges whose corners differ, and each
  // crossed edge bounds an odd number of... at least one triangle.
  static const int ends[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                  {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
  for (int c = 0; c < 256; c++) {
    std::set<int> crossed, used;
    for (int e = 0; e < 12; e++)
      if (((c >> ends[e][0]) & 1) != ((c >> ends[e][1]) & 1)) crossed.insert(e);
    int i = 0;
    for (; i < 16 && Mesher::triangleTable[c][i] >= 0; i++) used.insert(Mesher::triangleTable[c][i]);
    ASSERT_LT(i, 16) << c;
    EXPECT_EQ(i % 3, 0) << c;
    EXPECT_EQ(used, crossed) << "case " << c;
  }
}

TEST(Mesher, ValuesAtTheLevelNaNsAndInfinitiesTakeTheSideTheirComparisonGives) {
  // A value is inside when it lies above the level (below it with the
  // inside below): equal values, NaNs and the infinities included. The
  // triangles depend on the signs alone, so the grid meshes as the same
  // grid of +1 (inside) and -1 does. Rows of 1 to 40 values: the signs of
  // a row are found several values at a time, with a tail.
  struct Case {
    float level;
    int insideAbove;
  };
  const Case cases[] = {{0.5f, 1}, {0.5f, 0}, {0.0f, 1}, {0.0f, 0}};
  for (const Case& k : cases) {
    const float specials[] = {k.level,
                              NAN,
                              INFINITY,
                              -INFINITY,
                              std::nextafter(k.level, 1.0f),
                              std::nextafter(k.level, -1.0f),
                              -k.level,
                              k.level + 1.0f,
                              k.level - 1.0f,
                              std::numeric_limits<float>::denorm_min()};
    std::uint32_t s = 7;
    for (int nx : {1, 2, 15, 16, 17, 31, 33, 40}) {
      Grid g(nx, 4, 3, [&](float, float, float) {
        s = s * 1103515245u + 12345u;
        return specials[(s >> 16) % 10];
      });
      Grid signs = g;
      for (float& v : signs.values) v = (k.level < v) == (k.insideAbove == 1) ? 1.0f : -1.0f;
      Mesher::MesherParams p = plainParams(g.dims, k.insideAbove);
      Mesher::MesherParams q = plainParams(g.dims, 1);
      Mesher m, expected;
      m.build(g.values.data(), g.dims, k.level, p, k.insideAbove, 0, false, nullptr, nullptr);
      expected.build(signs.values.data(), signs.dims, 0.0f, q, 1, 0, false, nullptr, nullptr);
      ASSERT_FALSE(expected.triangles.empty()) << nx;
      ASSERT_EQ(m.vertices.size(), expected.vertices.size())
          << "level " << k.level << " inside above " << k.insideAbove << ", rows of " << nx;
      ASSERT_EQ(m.triangles.size(), expected.triangles.size()) << nx;
      for (std::size_t t = 0; t < m.triangles.size(); t++)
        for (int c = 0; c < 3; c++) ASSERT_EQ(m.triangles[t].v[c], expected.triangles[t].v[c]) << nx << " " << t;
    }
  }
}

TEST(Mesher, SphereIsAClosedManifoldOfTheRightSize) {
  const float R = 9.0f;
  for (int insideAbove : {1, 0}) {
    // With the inside below the level the field is turned over.
    const auto f = sphere(15.5f, 14.25f, 16.0f, R);
    Grid g(32, 30, 33, [&](float x, float y, float z) { return insideAbove ? f(x, y, z) : -f(x, y, z); });
    Mesher::MesherParams p = plainParams(g.dims, insideAbove);
    Mesher m;
    m.build(g.values.data(), g.dims, 0.0f, p, insideAbove, 0, true, nullptr, nullptr);
    ASSERT_GT(m.triangles.size(), 500u);
    const MeshCheck c = check(m);
    EXPECT_EQ(c.badEdges, 0);
    EXPECT_EQ(c.misorientedEdges, 0);
    EXPECT_EQ(long(m.vertices.size()) - long(c.edges) + long(m.triangles.size()), 2) << "Euler characteristic";
    for (const Mesher::Vertex& v : m.vertices) {
      const float r = R - f(v.position.x, v.position.y, v.position.z);
      ASSERT_NEAR(r, R, 0.05f);
    }
    const double pi = 3.14159265358979;
    EXPECT_NEAR(c.area, 4 * pi * R * R, 0.02 * 4 * pi * R * R);
    // Outward facing: the enclosed volume comes out positive.
    EXPECT_NEAR(c.volume, 4.0 / 3.0 * pi * R * R * R, 0.02 * 4.0 / 3.0 * pi * R * R * R);
    // Every vertex's slice lists the triangles that use it, in order.
    std::size_t slices = 0;
    for (std::size_t i = 0; i < m.vertices.size(); i++) {
      const Mesher::Vertex& v = m.vertices[i];
      ASSERT_GT(v.triangleCount, 0);
      for (int k = 0; k < v.triangleCount; k++) {
        const Mesher::Triangle& t = m.triangles[std::size_t(v.triangles[k])];
        ASSERT_TRUE(t.v[0] == int(i) || t.v[1] == int(i) || t.v[2] == int(i));
        if (k) {
          ASSERT_LT(v.triangles[k - 1], v.triangles[k]);
        }
      }
      slices += std::size_t(v.triangleCount);
    }
    EXPECT_EQ(slices, 3 * m.triangles.size());
  }
}

TEST(Mesher, RandomFieldsStayManifold) {
  // Ambiguous faces everywhere: neighbouring cubes must still agree.
  std::uint32_t s = 12345;
  for (int round = 0; round < 4; round++) {
    Grid g(9, 8, 7, [&](float, float, float) {
      s = s * 1103515245u + 12345u;
      return float(s >> 8) / float(1 << 24) - 0.5f;
    });
    Mesher::MesherParams p = plainParams(g.dims, 1);
    Mesher m;
    m.build(g.values.data(), g.dims, 0.0f, p, 1, 0, false, nullptr, nullptr);
    ASSERT_FALSE(m.triangles.empty());
    const MeshCheck c = check(m);
    EXPECT_EQ(c.badEdges, 0) << round;
    EXPECT_EQ(c.misorientedEdges, 0) << round;
  }
}

TEST(Mesher, AllInsideGivesTheBoxAndAllOutsideNothing) {
  struct Case {
    const char* what;
    int insideAbove;
    std::size_t triangles;
  };
  Grid g(5, 4, 3, [](float, float, float) { return 1000.0f; });
  for (const Case& k : {Case{"inside above", 1, 1}, Case{"inside below", 0, 0}}) {
    Mesher::MesherParams p = plainParams(g.dims, k.insideAbove);
    Mesher m;
    m.build(g.values.data(), g.dims, 0.0f, p, k.insideAbove, 0, false, nullptr, nullptr);
    if (k.triangles == 0) {
      EXPECT_TRUE(m.triangles.empty()) << k.what;
      EXPECT_TRUE(m.vertices.empty()) << k.what;
      continue;
    }
    const MeshCheck c = check(m);
    EXPECT_EQ(c.badEdges, 0);
    EXPECT_EQ(c.misorientedEdges, 0);
    EXPECT_EQ(long(m.vertices.size()) - long(c.edges) + long(m.triangles.size()), 2);
    // Close to the outer layer on the crossed axis, on a sample elsewhere.
    for (const Mesher::Vertex& v : m.vertices) {
      int onLayer = 0;
      for (int a = 0; a < 3; a++) {
        const float x = v.position[a];
        if (std::fabs(x + 1.0f) < 1e-3f || std::fabs(x - float(g.dims[a])) < 1e-3f) {
          onLayer++;
        } else {
          ASSERT_EQ(x, std::round(x));
        }
      }
      ASSERT_EQ(onLayer, 1);
    }
    // The box from -1 to the grid size, its edges and corners cut.
    const double box = double(g.dims[0] + 1) * (g.dims[1] + 1) * (g.dims[2] + 1);
    EXPECT_LT(c.volume, box);
    EXPECT_GT(c.volume, box - 0.5 * 4 * (g.dims[0] + g.dims[1] + g.dims[2] + 3));
  }
}

TEST(Mesher, FactorsStayOnTheirEdge) {
  // Non-finite and equal values, and clamped look-ups that disagree with
  // the sign map (ocean mode with margins): no vertex leaves its edge by
  // more than a cell.
  std::uint32_t s = 99;
  const float specials[] = {NAN, INFINITY, -INFINITY, 0.5f, 0.5f};
  Grid g(20, 18, 16, [&](float, float, float) {
    s = s * 1103515245u + 12345u;
    if ((s >> 28) == 0) return specials[(s >> 8) % 5];
    return float(s >> 8) / float(1 << 24);
  });
  for (bool ocean : {false, true}) {
    Mesher::MesherParams p;
    p.setup(g.dims, MesherTransform::identity(), MesherTransform::identity(), ocean ? 6 : 0, true, true, 40.0f);
    p.glassesQuad = false;
    Mesher m;
    m.build(g.values.data(), g.dims, 0.5f, p, 1, 0, false, nullptr, nullptr);
    ASSERT_FALSE(m.vertices.empty());
    for (const Mesher::Vertex& v : m.vertices) {
      int offGrid = 0;
      for (int a = 0; a < 3; a++) {
        const float x = v.position[a];
        ASSERT_TRUE(std::isfinite(x));
        ASSERT_GE(x, -2.0f);
        ASSERT_LE(x, float(g.dims[a]) + 1.0f);
        if (x != std::round(x)) offGrid++;
      }
      ASSERT_LE(offGrid, 1);
    }
    const MeshCheck c = check(m);
    EXPECT_EQ(c.misorientedEdges, 0);
  }
}

TEST(Mesher, OceanModeRunsFlatOutOfTheGrid) {
  // Liquid below z = 4.5 in a 12^3 grid, ocean level at 4.5 (37.5 %): the
  // outer layer under the level is liquid, so no walls or floor close it.
  Grid g(12, 12, 12, [](float, float, float z) { return z < 4.5f ? 1.0f : 0.0f; });
  Mesher::MesherParams p;
  p.setup(g.dims, MesherTransform::identity(), MesherTransform::identity(), 6, false, true, 37.5f);
  p.glassesQuad = false;
  ASSERT_EQ(p.upAxis, 2);
  ASSERT_FLOAT_EQ(p.oceanLevel, 4.5f);
  Mesher m;
  m.build(g.values.data(), g.dims, 0.5f, p, 1, 0, false, nullptr, nullptr);
  ASSERT_FALSE(m.triangles.empty());
  for (const Mesher::Vertex& v : m.vertices) ASSERT_NEAR(v.position.z, 4.5f, 1e-6f);
  // One sheet over the grid and its outer layer: (12 + 1)^2 quads.
  EXPECT_EQ(m.triangles.size(), 2u * 13 * 13);
  const MeshCheck c = check(m);
  EXPECT_EQ(c.misorientedEdges, 0);
  EXPECT_NEAR(c.area, 13.0 * 13.0, 1e-3);
}

TEST(Mesher, SetupPicksUpAxisClampBoxAndLevels) {
  struct Case {
    const char* what;
    MesherTransform frame;
    int hostKind, renderMode;
    bool clamp, belowDefault;
    int upAxis;
    float oceanLevel;
    bool emptyBox;
  };
  // Grid y along object z: the frame maps grid to object, its inverse back.
  const MesherTransform swapYZ{{1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0}};
  const MesherTransform tie{{1, 1, 0, 1, -1, 0, 0, 0, 1, 0, 0, 0}};
  const IntVector3 dims(50, 100, 20);
  const Case cases[] = {
      {"z up", MesherTransform::identity(), 1, 0, false, true, 2, -10000.0f, true},
      {"y up host", MesherTransform::identity(), 2, 0, false, false, 1, 10000.0f, true},
      {"swapped", swapYZ, 1, 5, true, true, 1, 0.01f * 30.0f * 100.0f, false},
      {"x ties y: x kept", tie, 2, 6, false, true, 0, 0.01f * 30.0f * 50.0f, true},
  };
  for (const Case& k : cases) {
    setMesherHostKind(k.hostKind);
    Mesher::MesherParams p;
    p.setup(dims, k.frame, MesherTransform::identity(), k.renderMode, k.clamp, k.belowDefault, 30.0f);
    EXPECT_EQ(p.upAxis, k.upAxis) << k.what;
    EXPECT_FLOAT_EQ(p.oceanLevel, k.oceanLevel) << k.what;
    EXPECT_EQ(p.clampBox.isEmpty(), k.emptyBox) << k.what;
    EXPECT_EQ(p.oceanOrCap, k.renderMode == 5 || k.renderMode == 6) << k.what;
    EXPECT_EQ(p.extendOcean, k.renderMode == 5) << k.what;
  }
  setMesherHostKind(1);
  Mesher::MesherParams p;
  p.setup(dims, swapYZ, MesherTransform::identity(), 5, true, true, 30.0f);
  EXPECT_EQ(p.clampBox.minimum[0], 3);
  EXPECT_EQ(p.clampBox.minimum[1], 6);
  EXPECT_EQ(p.clampBox.minimum[2], 1);
  EXPECT_EQ(p.clampBox.maximum[0], 46);
  EXPECT_EQ(p.clampBox.maximum[1], 99) << "the up axis keeps its top";
  EXPECT_EQ(p.clampBox.maximum[2], 18);
  // The world transform is the grid's through the node's.
  const MesherTransform node{{2, 0, 0, 0, 2, 0, 0, 0, 2, 10, 20, 30}};
  p.setup(dims, MesherTransform::identity(), node, 0, false, true, 0.0f);
  const Vector w = p.gridToWorld.point(Vector(1, 2, 3));
  EXPECT_FLOAT_EQ(w.x, 12.0f);
  EXPECT_FLOAT_EQ(w.z, 36.0f);
  const Vector back = p.worldToGrid.point(w);
  EXPECT_FLOAT_EQ(back.y, 2.0f);
}

TEST(Mesher, AdjacencyLeavesOutBadCorners) {
  GridCacheTest::LogCapture log;
  Mesher m;
  m.vertices.resize(3, Mesher::Vertex());
  m.triangles = {{{0, 1, 2}}, {{2, 7, 0}}, {{-1, 1, 2}}};
  m.buildAdjacency();
  EXPECT_TRUE(log.has("bad trg 1 -> v1=7!!!"));
  EXPECT_TRUE(log.has("bad trg 2 -> v0=-1!!!"));
  EXPECT_EQ(m.vertices[0].triangleCount, 2);
  EXPECT_EQ(m.vertices[1].triangleCount, 2);
  EXPECT_EQ(m.vertices[2].triangleCount, 3);
  EXPECT_EQ(m.vertices[2].triangles[0], 0);
  EXPECT_EQ(m.vertices[2].triangles[2], 2);
  EXPECT_EQ(m.vertices[1].triangles[1], 2);
}

TEST(Mesher, BuildLogsItsStepsAndStopsEarlyWithoutLaterSteps) {
  GridCacheTest::LogCapture log;
  Grid g(10, 10, 10, sphere(4.5f, 4.5f, 4.5f, 3.0f));
  Mesher::MesherParams p = plainParams(g.dims, 1);
  Mesher m;
  m.build(g.values.data(), g.dims, 0.0f, p, 1, 0, false, nullptr, nullptr);
  EXPECT_TRUE(log.has("march cubes build smap:"));
  EXPECT_TRUE(log.has("march cubes interest:"));
  EXPECT_TRUE(log.has("result vertices:" + std::to_string(m.vertices.size()) +
                      " triangles:" + std::to_string(m.triangles.size()) + "  \n"));
  // No adjacency without a later step that needs it.
  for (const Mesher::Vertex& v : m.vertices) ASSERT_EQ(v.triangleCount, 0);
  m.build(g.values.data(), g.dims, 0.0f, p, 1, 0, true, nullptr, nullptr);
  for (const Mesher::Vertex& v : m.vertices) ASSERT_GT(v.triangleCount, 0);
  m.release();
  EXPECT_TRUE(m.triangles.empty());
  EXPECT_TRUE(m.adjacencyPool.empty());
  EXPECT_FALSE(m.vertices.empty());
  // The kept vertices point into no freed list.
  for (const Mesher::Vertex& v : m.vertices) {
    ASSERT_EQ(v.triangles, nullptr);
    ASSERT_EQ(v.triangleCount, 0);
  }
}

TEST(Mesher, GlassesQuadWhenTheCameraIsInTheLiquid) {
  Grid g(8, 8, 8, [](float, float, float z) { return z < 4 ? 1.0f : 0.0f; });
  for (float eyeZ : {2.0f, 6.0f}) {
    Mesher::MesherParams p;
    p.setup(g.dims, MesherTransform::identity(), MesherTransform::identity(), 6, false, true, 50.0f);
    p.camera.setup(Vector(4, 4, eyeZ), Vector(1, 0, 0), Vector(0, 0, 1), p.worldToGrid, 1.0f, 64, 48, 1.0f, false, 0, 0,
                   0, 0);
    Mesher m;
    m.build(g.values.data(), g.dims, 0.5f, p, 1, 0, true, nullptr, nullptr);
    Mesher plain;
    p.glassesQuad = false;
    plain.build(g.values.data(), g.dims, 0.5f, p, 1, 0, true, nullptr, nullptr);
    const bool under = eyeZ < p.oceanLevel;
    ASSERT_EQ(m.vertices.size(), plain.vertices.size() + (under ? 4 : 0)) << eyeZ;
    ASSERT_EQ(m.triangles.size(), plain.triangles.size() + (under ? 2 : 0)) << eyeZ;
    if (!under) continue;
    const std::size_t n = plain.vertices.size();
    const Mesher::Triangle& t0 = m.triangles[m.triangles.size() - 2];
    const Mesher::Triangle& t1 = m.triangles.back();
    EXPECT_EQ(t0.v[0], int(n));
    EXPECT_EQ(t0.v[1], int(n + 1));
    EXPECT_EQ(t0.v[2], int(n + 3));
    EXPECT_EQ(t1.v[1], int(n + 3));
    EXPECT_EQ(t1.v[2], int(n + 2));
    for (std::size_t i = n; i < n + 4; i++) {
      EXPECT_NEAR(m.vertices[i].position.x, 5.0f, 1e-5f) << "one unit in front";
      EXPECT_FLOAT_EQ(m.vertices[i].normal.x, -1.0f);
    }
    // Corners 0 and 1 are pixel row 0, 2 and 3 the last row.
    EXPECT_LT(m.vertices[n].position.z, m.vertices[n + 2].position.z);
    EXPECT_FLOAT_EQ(m.vertices[n].position.z, m.vertices[n + 1].position.z);
  }
}

TEST(Mesher, DegenerateInputsNeitherCrashNorOverflow) {
  GridCacheTest::LogCapture log;
  struct Case {
    const char* what;
    IntVector3 dims;
    bool refused;
  };
  const Case cases[] = {
      {"empty", IntVector3(0, 0, 0), false},    {"one cell", IntVector3(1, 1, 1), false},
      {"a line", IntVector3(1, 1, 300), false}, {"strides past 32 bits", IntVector3(70000, 70000, 0), true},
      {"negative", IntVector3(-5, 4, 4), true},
  };
  for (const Case& k : cases) {
    log.clear();
    std::vector<float> v(k.refused ? 1 : std::size_t(k.dims[0]) * k.dims[1] * k.dims[2] + 1, 1.0f);
    Mesher::MesherParams p = plainParams(k.dims, 1);
    Mesher m;
    m.build(v.data(), k.dims, 0.0f, p, 1, 0, true, nullptr, nullptr);
    if (k.refused) {
      EXPECT_TRUE(m.triangles.empty()) << k.what;
      EXPECT_TRUE(log.has("mesher: grid")) << k.what;
      continue;
    }
    const MeshCheck c = check(m);
    EXPECT_EQ(c.badEdges, 0) << k.what;
  }
  // 200^3 at the level everywhere: every value equals its neighbours.
  const IntVector3 big(200, 200, 200);
  std::vector<float> flat(std::size_t(200) * 200 * 200, 0.25f);
  Mesher::MesherParams p = plainParams(big, 0);
  Mesher m;
  m.build(flat.data(), big, 0.25f, p, 0, 0, true, nullptr, nullptr);
  ASSERT_FALSE(m.triangles.empty());
  for (const Mesher::Vertex& v : m.vertices)
    for (int a = 0; a < 3; a++) ASSERT_TRUE(std::isfinite(v.position[a]));
  EXPECT_EQ(check(m).badEdges, 0);
}

TEST(MesherThreads, OneJobAndManyGiveTheSameMesh) {
  // Several drops and a bumpy floor, in plain and in ocean mode, meshed in
  // slabs from one slice to the whole grid: a slab's last cubes use the
  // next slab's first vertices.
  auto field = [](float x, float y, float z) {
    const float a = sphere(10, 12, 20, 6)(x, y, z), b = sphere(25, 20, 14, 8)(x, y, z);
    const float floor = 6.0f + std::sin(x * 0.4f) * 2.0f + std::cos(y * 0.3f) * 1.5f - z;
    return std::max(std::max(a, b), floor);
  };
  Grid g(37, 33, 30, field);
  for (int mode : {0, 6}) {
    Mesher::MesherParams p;
    p.setup(g.dims, MesherTransform::identity(), MesherTransform::identity(), mode, mode != 0, true, 20.0f);
    p.glassesQuad = false;
    Mesher one;
    one.threads = 1;
    one.slabSlices = 1000;
    one.build(g.values.data(), g.dims, 0.0f, p, 1, 0, true, nullptr, nullptr);
    ASSERT_GT(one.triangles.size(), 1000u);
    if (mode == 0) {
      EXPECT_EQ(check(one).badEdges, 0);
    }
    GridCacheTest::ScopedPool pool;
    for (int jobs : {1, 8, 3, -1})
      for (int slices : {1, 2, 5, 8}) {
        Mesher many;
        many.threads = jobs;
        many.slabSlices = slices;
        for (int rep = 0; rep < 2; rep++) {
          many.build(g.values.data(), g.dims, 0.0f, p, 1, 0, true, nullptr, nullptr);
          EXPECT_TRUE(meshertest::sameMesh(many, one, meshertest::kTriangles))
              << jobs << " jobs, slabs of " << slices << " slices, build " << rep;
        }
      }
  }
}

TEST(MesherThreads, StorageKeptFromTheLastBuildLeavesNothingInTheNext) {
  // The slabs' storage outlives a build: grids of other sizes and shapes
  // after each other (smaller, then much larger slices, then fewer slabs)
  // must mesh as a fresh mesher meshes them, release() between or not.
  auto drops = [](float x, float y, float z) {
    return std::max(sphere(10, 12, 9, 6)(x, y, z), sphere(20, 8, 14, 5)(x, y, z));
  };
  Grid a(30, 24, 26, drops), b(12, 10, 40, drops), c(61, 47, 9, drops), d(30, 24, 26, sphere(15, 12, 13, 4));
  const Grid* order[] = {&a, &b, &c, &a, &d};
  GridCacheTest::ScopedPool pool;
  for (int jobs : {3, -1}) {
    Mesher kept;
    kept.threads = jobs;
    kept.slabSlices = 2;
    int step = 0;
    for (const Grid* g : order) {
      Mesher::MesherParams p;
      p.setup(g->dims, MesherTransform::identity(), MesherTransform::identity(), 0, false, true, 0.0f);
      p.glassesQuad = false;
      Mesher fresh;
      fresh.threads = jobs;
      fresh.slabSlices = 2;
      fresh.build(g->values.data(), g->dims, 0.0f, p, 1, 0, false, nullptr, nullptr);
      ASSERT_GT(fresh.triangles.size(), 100u);
      kept.build(g->values.data(), g->dims, 0.0f, p, 1, 0, false, nullptr, nullptr);
      EXPECT_TRUE(meshertest::sameMesh(kept, fresh, meshertest::kTriangles)) << jobs << " jobs, grid " << step;
      if (step % 2) kept.release();
      step++;
    }
  }
}

TEST(MesherThreads, ABuildAfterReleaseFillsTheSameStorage) {
  // A caller that takes the mesh and releases it builds again as a slider
  // moves: the next build of a like grid reuses the mesh's arrays instead
  // of faulting fresh pages in on every thread.
  Grid g(40, 36, 44, sphere(20, 18, 22, 14));
  Mesher::MesherParams p = plainParams(g.dims, 1);
  GridCacheTest::ScopedPool pool;
  for (int jobs : {1, -1}) {
    Mesher m;
    m.threads = jobs;
    m.build(g.values.data(), g.dims, 0.0f, p, 1, 0, false, nullptr, nullptr);
    ASSERT_GT(m.triangles.size(), 1000u);
    const Mesher::Vertex* vertices = m.vertices.data();
    const Mesher::Triangle* triangles = m.triangles.data();
    const std::size_t vertexCount = m.vertices.size(), triangleCount = m.triangles.size();
    m.release();
    EXPECT_TRUE(m.triangles.empty());
    // The storage stays with the mesher (a freed block of this size may
    // well come back at the same address, so that alone shows nothing).
    EXPECT_GE(m.vertices.capacity(), vertexCount);
    EXPECT_GE(m.triangles.capacity(), triangleCount);
    m.build(g.values.data(), g.dims, 0.0f, p, 1, 0, false, nullptr, nullptr);
    EXPECT_EQ(m.vertices.size(), vertexCount);
    EXPECT_EQ(m.triangles.size(), triangleCount);
    EXPECT_EQ(m.vertices.data(), vertices) << jobs;
    EXPECT_EQ(m.triangles.data(), triangles) << jobs;
  }
}

namespace {
// A mesher whose jobs begin their share of a pass late by turns: job i of a
// staggered build waits (i + build) % 4 times a tenth of a millisecond, so
// that a slab's neighbours are begun, finished and met in every order.
struct StaggeredMesher : Mesher {
  int turn = 0;
  bool staggered = false;
  void execute(Job* job) override {
    if (staggered) std::this_thread::sleep_for(std::chrono::microseconds(100 * ((job->index + turn) % 4)));
    Mesher::execute(job);
  }
};
}  // namespace

TEST(MesherThreads, SeamsAndTheCopyHoldWhicheverJobsComeLateOrLeaveEarly) {
  // Wide slices, so that a slab's first slice takes long enough for the
  // slab before it to finish meanwhile. "late noise": empty slices but
  // for noise in the last few, so that the jobs of the empty slabs leave
  // the pass long before the placing and the few left copy their shares
  // too. "noise": crossings everywhere, unevenly thick. Two fields of each
  // kind in turn: what one build's slabs left behind is wrong for the next.
  auto noise = [](unsigned seed, float density) {
    return [=](float x, float y, float z) {
      unsigned h = unsigned(x) * 73856093u ^ unsigned(y) * 19349663u ^ unsigned(z) * 83492791u ^ seed;
      h = (h ^ (h >> 13)) * 0x5bd1e995u;
      h ^= h >> 15;
      return float(h % 1000u) < 1000.0f * density ? 1.0f : -1.0f;
    };
  };
  const int nx = 160, ny = 150, nz = 24;
  struct Kind {
    const char* what;
    std::function<float(float, float, float)> field[2];
  };
  auto lateNoise = [&](unsigned seed) {
    auto f = noise(seed, 0.5f);
    return [=](float x, float y, float z) { return z < nz - 3 ? -1.0f : f(x, y, z); };
  };
  auto unevenNoise = [&](unsigned seed) {
    auto f = noise(seed, 0.3f);
    return [=](float x, float y, float z) { return int(z) % 5 == 1 && x > 20 ? -1.0f : f(x, y, z); };
  };
  const Kind kinds[] = {{"late noise", {lateNoise(1), lateNoise(2)}}, {"noise", {unevenNoise(3), unevenNoise(4)}}};
  GridCacheTest::ScopedPool pool;
  for (const Kind& kind : kinds) {
    std::vector<Grid> grids;
    std::vector<std::unique_ptr<Mesher>> one;
    const IntVector3 dims(nx, ny, nz);
    Mesher::MesherParams p = plainParams(dims, 1);
    for (int f = 0; f < 2; f++) {
      grids.emplace_back(nx, ny, nz, kind.field[f]);
      one.emplace_back(new Mesher);
      one.back()->threads = 1;
      one.back()->build(grids.back().values.data(), dims, 0.0f, p, 1, 0, false, nullptr, nullptr);
      ASSERT_GT(one.back()->triangles.size(), 10000u) << kind.what;
    }
    for (int jobs : {2, 3, 8, -1})
      for (int slices : {1, 2}) {
        StaggeredMesher many;
        many.threads = jobs;
        many.slabSlices = slices;
        // Adjacency lists first, then (without a release between) builds
        // that make none: the copy must clear what the kept storage held.
        many.build(grids[1].values.data(), dims, 0.0f, p, 1, 0, true, nullptr, nullptr);
        for (int b = 0; b < 8; b++) {
          many.turn = b;
          many.staggered = b % 3 != 0;
          const int f = b % 2;
          many.build(grids[std::size_t(f)].values.data(), dims, 0.0f, p, 1, 0, false, nullptr, nullptr);
          ASSERT_TRUE(meshertest::sameMesh(many, *one[std::size_t(f)], meshertest::kTriangles | meshertest::kNormals))
              << kind.what << ", " << jobs << " jobs, slabs of " << slices << " slices, build " << b;
          for (const Mesher::Vertex& v : many.vertices)
            ASSERT_TRUE(v.mark == 0 && v.triangles == nullptr && v.triangleCount == 0)
                << kind.what << ", " << jobs << " jobs, build " << b;
          many.release();
        }
      }
  }
}

namespace {
// A mesher some of whose jobs take no part in a pass: their runs of slabs
// are left to the others whole.
struct AbsentJobsMesher : Mesher {
  std::function<bool(int index, int jobs)> absent;
  void execute(Job* job) override {
    if (absent && absent(job->index, jobCount)) return;
    Mesher::execute(job);
  }
};
}  // namespace

TEST(MesherThreads, TheRunsOfJobsThatTakeNoPartAreMeshedByTheOthers) {
  // Every job has a run of slices whose slabs it takes first; a job out of
  // its own takes slabs from the end of other runs. Whichever jobs stay
  // away, their runs are meshed whole by the rest, each slab once: the
  // mesh is the one job's, bit for bit, build after build of two fields.
  // (The building thread's own job always takes part: the pass ends when
  // it is done.)
  auto noise = [](unsigned seed) {
    return [=](float x, float y, float z) {
      unsigned h = unsigned(x) * 73856093u ^ unsigned(y) * 19349663u ^ unsigned(z) * 83492791u ^ seed;
      h = (h ^ (h >> 13)) * 0x5bd1e995u;
      h ^= h >> 15;
      return float(h % 1000u) < 300.0f ? 1.0f : -1.0f;
    };
  };
  const Grid grids[] = {Grid(40, 36, 61, noise(5)), Grid(40, 36, 61, noise(6))};
  Mesher::MesherParams p = plainParams(grids[0].dims, 1);
  std::vector<std::unique_ptr<Mesher>> one;
  for (const Grid& g : grids) {
    one.emplace_back(new Mesher);
    one.back()->threads = 1;
    one.back()->build(g.values.data(), g.dims, 0.0f, p, 1, 0, false, nullptr, nullptr);
    ASSERT_GT(one.back()->triangles.size(), 10000u);
  }
  struct Case {
    const char* what;
    std::function<bool(int, int)> absent;
  };
  const Case cases[] = {
      {"all but the building thread's", [](int i, int) { return i != 0; }},
      {"every other one", [](int i, int) { return i % 2 == 1; }},
      {"the second run's", [](int i, int) { return i == 1; }},
      {"the last run's", [](int i, int n) { return i == n - 1 && i != 0; }},
  };
  GridCacheTest::ScopedPool pool;
  for (const Case& c : cases)
    for (int jobs : {2, 3, 8, -1})
      for (int slices : {1, 2}) {
        AbsentJobsMesher many;
        many.threads = jobs;
        many.slabSlices = slices;
        many.absent = c.absent;
        for (int b = 0; b < 4; b++) {
          const std::size_t f = std::size_t(b % 2);
          many.build(grids[f].values.data(), grids[f].dims, 0.0f, p, 1, 0, false, nullptr, nullptr);
          ASSERT_TRUE(meshertest::sameMesh(many, *one[f], meshertest::kTriangles))
              << "absent: " << c.what << ", " << jobs << " jobs, slabs of " << slices << " slices, build " << b;
          many.release();
        }
      }
}

TEST(MesherThreads, RunsAreCutByTheWorkTheLastBuildOfThatSizeFound) {
  // Noise in a few slices only: cut by slices, the jobs of the empty ones
  // would idle while one job meshed it all. After a first build the runs
  // are cut by what each slice gave: the empty slices go to a few runs,
  // the noisy ones are shared out thin; where the noise is a single slice
  // several runs are left empty. A grid of another size is cut by slices
  // again (the counts are another grid's), and whatever the cut, the mesh
  // is the one job's.
  auto noise = [](float x, float y, float z) {
    unsigned h = unsigned(x) * 73856093u ^ unsigned(y) * 19349663u ^ unsigned(z) * 83492791u;
    h = (h ^ (h >> 13)) * 0x5bd1e995u;
    h ^= h >> 15;
    return float(h % 1000u) < 400.0f ? 1.0f : -1.0f;
  };
  auto noisyFrom = [&](int z0, int z1) {
    return [=](float x, float y, float z) { return z >= float(z0) && z < float(z1) ? noise(x, y, z) : -1.0f; };
  };
  const int nz = 62;
  const Grid late(40, 36, nz, noisyFrom(48, nz)), single(40, 36, nz, noisyFrom(20, 21)),
      wider(44, 36, nz, noisyFrom(0, 14));
  // Slices [first, end) of run k, grown.
  auto run = [](const Mesher& m, std::size_t k) {
    return std::make_pair(m.slabStarts()[m.slabRunStarts()[k]], m.slabStarts()[m.slabRunStarts()[k + 1]]);
  };
  GridCacheTest::ScopedPool pool;
  for (int jobs : {8, 5}) {
    Mesher m;
    m.threads = jobs;
    m.slabSlices = 2;
    auto build = [&](const Grid& g) {
      Mesher::MesherParams p = plainParams(g.dims, 1);
      Mesher one;
      one.threads = 1;
      one.build(g.values.data(), g.dims, 0.0f, p, 1, 0, false, nullptr, nullptr);
      m.build(g.values.data(), g.dims, 0.0f, p, 1, 0, false, nullptr, nullptr);
      EXPECT_GT(one.triangles.size(), 1000u);
      EXPECT_TRUE(meshertest::sameMesh(m, one, meshertest::kTriangles)) << jobs << " jobs";
      m.release();
    };
    const std::size_t runs = std::size_t(jobs);
    build(late);
    ASSERT_EQ(m.slabRunStarts().size(), runs + 1);
    // Cut by slices: every run within a slab of an even share.
    auto evenlyCut = [&](const char* what) {
      for (std::size_t k = 0; k < runs; k++)
        EXPECT_LE(std::abs(run(m, k).second - run(m, k).first - (nz + 2) / jobs), 2)
            << what << ", " << jobs << " jobs, run " << k;
    };
    evenlyCut("a first build");
    build(late);
    // The noise's vertices lie in grown slices 48 to 62: the empty slices
    // before them fall to the first run, and the rest share the noise.
    for (std::size_t k = 1; k < runs; k++) {
      EXPECT_GE(run(m, k).first, 48) << jobs << " jobs, run " << k;
      if (k + 1 < runs) {
        EXPECT_LE(run(m, k).second - run(m, k).first, 3) << jobs << " jobs, run " << k;
      }
    }
    build(single);
    build(single);
    // Grown slices 20 and 21 hold the noise's vertices: the runs' ends
    // crowd about them, and with more jobs than the noise has slices for,
    // some runs are empty.
    int ends = 0, empty = 0;
    for (std::size_t k = 0; k < runs; k++) {
      empty += run(m, k).first == run(m, k).second;
      ends += run(m, k).second >= 20 && run(m, k).second <= 22;
    }
    EXPECT_GE(ends, 3) << jobs << " jobs";
    if (jobs == 8) {
      EXPECT_GE(empty, 1);
    }
    // Another grid size: the counts left by the last grid do not apply.
    build(wider);
    evenlyCut("another size");
    build(wider);
    EXPECT_LE(run(m, 0).second, 8) << jobs << " jobs";
  }
}

TEST(Mesher, ClampMarginsRepeatTheValuesAtTheMargin) {
  // Flat water below z = 5.5; in the side wall's margin (x = 0) a column
  // of liquid above the water and a dry pocket under it. With margins (vdb
  // caches) the wall repeats x = 1, so both vanish; without them they stay.
  auto flat = [](float, float, float z) { return z < 5.5f ? 1.0f : 0.0f; };
  Grid water(20, 20, 20, flat);
  Grid column(20, 20, 20, [&](float x, float y, float z) {
    if (x == 0 && y > 5 && y < 12) return z < 15 ? 1.0f : 0.0f;
    if (x == 0 && y > 12 && y < 16 && z > 1 && z < 4) return 0.0f;
    return flat(x, y, z);
  });
  struct Case {
    bool margins;
    bool same;
  };
  for (const Case& k : {Case{true, true}, Case{false, false}}) {
    Mesher::MesherParams p;
    p.setup(water.dims, MesherTransform::identity(), MesherTransform::identity(), 6, k.margins, true, 27.5f);
    p.glassesQuad = false;
    Mesher a, b;
    a.build(water.values.data(), water.dims, 0.5f, p, 1, 0, false, nullptr, nullptr);
    b.build(column.values.data(), column.dims, 0.5f, p, 1, 0, false, nullptr, nullptr);
    bool same = a.vertices.size() == b.vertices.size() && a.triangles.size() == b.triangles.size();
    for (std::size_t i = 0; same && i < a.vertices.size(); i++)
      same =
          a.vertices[i].position.x == b.vertices[i].position.x && a.vertices[i].position.z == b.vertices[i].position.z;
    EXPECT_EQ(same, k.same) << "margins " << k.margins;
    // Over the grid the water is flat (on the outer layer the clamped
    // look-ups may tilt it by part of a cell).
    for (const Mesher::Vertex& v : a.vertices)
      if (v.position.x >= 0 && v.position.x <= 19 && v.position.y >= 0 && v.position.y <= 19) {
        ASSERT_NEAR(v.position.z, 5.5f, 1e-6f);
      }
  }
}
