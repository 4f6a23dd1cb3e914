// The core's triangle tree over mesh tables and its inside test of a point
// against a closed mesh.
// kalo-test: threads TriangleTreeThreads
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "kalo/tritree.h"
#include "render_setup.h"

namespace KUtils {
using namespace testing;

namespace {

struct Mesh {
  std::vector<float> v;
  std::vector<std::int32_t> f;
  KaloTriMeshTables tables() const {
    KaloTriMeshTables t;
    t.vertices = v.data();
    t.numVertices = std::int64_t(v.size() / 3);
    t.faces = f.data();
    t.numFaces = std::int64_t(f.size() / 3);
    return t;
  }
  void quad(int a, int b, int c, int d) { f.insert(f.end(), {a, b, c, a, c, d}); }
};

// A closed torus about the z axis, faces wound outward.
Mesh torus(int segs, int rings, float major, float minor) {
  Mesh m;
  const double pi = 3.14159265358979323846;
  for (int i = 0; i < segs; i++)
    for (int j = 0; j < rings; j++) {
      const double u = 2 * pi * i / segs, w = 2 * pi * j / rings;
      const double r = major + minor * std::cos(w);
      m.v.insert(m.v.end(), {float(r * std::cos(u)), float(r * std::sin(u)), float(minor * std::sin(w))});
    }
  auto at = [&](int i, int j) { return (i % segs) * rings + (j % rings); };
  for (int i = 0; i < segs; i++)
    for (int j = 0; j < rings; j++) m.quad(at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1));
  return m;
}

// Crossings of the ray from p along d with every face, in doubles: the
// reference the tree's answer is held to.
int bruteParity(const Mesh& m, const double p[3], const double d[3]) {
  int n = 0;
  for (size_t k = 0; k < m.f.size(); k += 3) {
    double a[3], b[3], c[3];
    for (int i = 0; i < 3; i++) {
      a[i] = m.v[3 * m.f[k] + i];
      b[i] = m.v[3 * m.f[k + 1] + i];
      c[i] = m.v[3 * m.f[k + 2] + i];
    }
    double e1[3], e2[3], s[3];
    for (int i = 0; i < 3; i++) e1[i] = b[i] - a[i], e2[i] = c[i] - a[i], s[i] = p[i] - a[i];
    auto cross = [](const double x[3], const double y[3], double o[3]) {
      o[0] = x[1] * y[2] - x[2] * y[1];
      o[1] = x[2] * y[0] - x[0] * y[2];
      o[2] = x[0] * y[1] - x[1] * y[0];
    };
    auto dot = [](const double x[3], const double y[3]) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; };
    double h[3], q[3];
    cross(d, e2, h);
    const double det = dot(e1, h);
    if (std::fabs(det) < 1e-14) continue;
    const double u = dot(s, h) / det;
    cross(s, e1, q);
    const double v = dot(d, q) / det;
    const double t = dot(e2, q) / det;
    if (u >= 0 && v >= 0 && u + v <= 1 && t > 0) n++;
  }
  return n & 1;
}

struct Points {
  std::vector<Vector> p;
  std::vector<int> inside;
};

// Random points around the mesh whose brute-force parity agrees along two
// random directions (a point on an edge's line is dropped, not guessed).
Points referencePoints(const Mesh& m, int count, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> box(-4.0, 4.0), dir(-1.0, 1.0);
  Points out;
  while (int(out.p.size()) < count) {
    const Vector p(float(box(rng)), float(box(rng)), float(box(rng) * 0.5));
    const double o[3] = {p.x, p.y, p.z};
    double d1[3] = {dir(rng), dir(rng), dir(rng)}, d2[3] = {dir(rng), dir(rng), dir(rng)};
    const int a = bruteParity(m, o, d1), b = bruteParity(m, o, d2);
    if (a != b) continue;
    out.p.push_back(p);
    out.inside.push_back(a);
  }
  return out;
}

// A box of half extents h without the face on side `open` (0..5: -X, +X,
// -Y, +Y, -Z, +Z).
Mesh openBox(const Vector& h, int open) {
  Mesh m;
  for (int i = 0; i < 8; i++) m.v.insert(m.v.end(), {(i & 1) ? h.x : -h.x, (i & 2) ? h.y : -h.y, (i & 4) ? h.z : -h.z});
  const int sides[6][4] = {{0, 2, 6, 4}, {1, 5, 7, 3}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 6, 7, 5}};
  for (int k = 0; k < 6; k++)
    if (k != open) m.quad(sides[k][0], sides[k][1], sides[k][2], sides[k][3]);
  return m;
}

struct TreeOwner {
  KaloTriangleTree* tree;
  explicit TreeOwner(KaloTriangleTree* t) : tree(t) {}
  ~TreeOwner() { getTriangleTreeFactory()->deleteTree(tree); }
};

}  // namespace

TEST(TriangleTree, InsideTestAgreesWithBruteForceParityOnAClosedMesh) {
  const Mesh m = torus(24, 12, 2.5f, 1.0f);
  const KaloTriMeshTables t = m.tables();
  TreeOwner tree(getTriangleTreeFactory()->newTree(t, t.numFaces, nullptr, nullptr));
  ASSERT_EQ(tree.tree->numFaces(), t.numFaces);
  const Points pts = referencePoints(m, 3000, 7);
  int in = 0;
  for (size_t i = 0; i < pts.p.size(); i++) {
    in += pts.inside[i];
    EXPECT_EQ(checkIsInside(0, pts.p[i], kCheckInsideStaticTriangles, tree.tree, &t), pts.inside[i])
        << pts.p[i].x << " " << pts.p[i].y << " " << pts.p[i].z;
  }
  // Both answers are well represented (the hole of the torus included).
  EXPECT_GT(in, 300);
  EXPECT_LT(in, 2700);
  EXPECT_EQ(checkIsInside(0, Vector(0, 0, 0), kCheckInsideStaticTriangles, tree.tree, &t), 0);
  EXPECT_EQ(checkIsInside(0, Vector(2.5f, 0, 0), kCheckInsideStaticTriangles, tree.tree, &t), 1);
  // Points on the axes of a mesh built on the axes: the probes are not.
  EXPECT_EQ(checkIsInside(0, Vector(0, 2.5f, 0), kCheckInsideStaticTriangles, tree.tree, &t), 1);
  EXPECT_EQ(checkIsInside(0, Vector(-2.5f, 0, 0.5f), kCheckInsideStaticTriangles, tree.tree, &t), 1);
}

TEST(TriangleTree, InsideTestAnswersNoForWhatItCannotTest) {
  const Mesh m = torus(16, 8, 2.5f, 1.0f);
  const KaloTriMeshTables t = m.tables();
  TreeOwner tree(getTriangleTreeFactory()->newTree(t, t.numFaces, nullptr, nullptr));
  TreeOwner empty(getTriangleTreeFactory()->newTree(KaloTriMeshTables{}, 100, nullptr, nullptr));
  const Vector in(2.5f, 0, 0);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    Vector p;
    int type;
    const KaloTriangleTree* tree;
    int expect;
  } cases[] = {
      {"inside", in, kCheckInsideStaticTriangles, tree.tree, 1},
      {"unknown tree type", in, kCheckInsideNone, tree.tree, 0},
      {"tree type past the known", in, 2, tree.tree, 0},
      {"no tree", in, kCheckInsideStaticTriangles, nullptr, 0},
      {"empty tree", in, kCheckInsideStaticTriangles, empty.tree, 0},
      {"NaN point", Vector(nan, 0, 0), kCheckInsideStaticTriangles, tree.tree, 0},
      {"infinite point", Vector(std::numeric_limits<float>::infinity(), 0, 0), kCheckInsideStaticTriangles, tree.tree,
       0},
      {"far outside", Vector(100, 0, 0), kCheckInsideStaticTriangles, tree.tree, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(checkIsInside(0, c.p, c.type, c.tree, &t), c.expect) << c.what;
}

TEST(TriangleTree, IntersectAnswersTheNearestFaceByItsTableIndex) {
  // Three parallel squares at z = 3, 1 and 2, in that table order.
  Mesh m;
  for (float z : {3.0f, 1.0f, 2.0f}) {
    const int b = int(m.v.size() / 3);
    m.v.insert(m.v.end(), {-1, -1, z, 1, -1, z, 1, 1, z, -1, 1, z});
    m.quad(b, b + 1, b + 2, b + 3);
  }
  const KaloTriMeshTables t = m.tables();
  TreeOwner tree(getTriangleTreeFactory()->newTree(t, t.numFaces, nullptr, nullptr));
  const Box b = tree.tree->getBounds();
  EXPECT_EQ(b.pmin.x, -1.0f);
  EXPECT_EQ(b.pmin.z, 1.0f);
  EXPECT_EQ(b.pmax.y, 1.0f);
  EXPECT_EQ(b.pmax.z, 3.0f);
  const double org[3] = {0.25, -0.5, 0.0};
  double dist = 0.0;
  const std::int64_t first = tree.tree->intersect(org, Vector(0, 0, 1), 0.0, 1e18, dist);
  EXPECT_TRUE(first == 2 || first == 3) << first;
  EXPECT_DOUBLE_EQ(dist, 1.0);
  // Past the first square the next along the ray, then the last, then none.
  const std::int64_t second = tree.tree->intersect(org, Vector(0, 0, 1), dist, 1e18, dist);
  EXPECT_TRUE(second == 4 || second == 5) << second;
  EXPECT_DOUBLE_EQ(dist, 2.0);
  const std::int64_t third = tree.tree->intersect(org, Vector(0, 0, 1), dist, 1e18, dist);
  EXPECT_TRUE(third == 0 || third == 1) << third;
  EXPECT_EQ(tree.tree->intersect(org, Vector(0, 0, 1), dist, 1e18, dist), -1);
  // The far bound is kept: nothing nearer than 0.5.
  EXPECT_EQ(tree.tree->intersect(org, Vector(0, 0, 1), 0.0, 0.5, dist), -1);
  EXPECT_EQ(tree.tree->intersect(org, Vector(0, 0, -1), 0.0, 1e18, dist), -1);
  // A segment that ends before it starts meets nothing.
  EXPECT_EQ(tree.tree->intersect(org, Vector(0, 0, 1), 2.5, 0.5, dist), -1);
}

TEST(TriangleTree, FacesThatCannotBeReadAreLeftOut) {
  Mesh m;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  m.v = {0, 0, 0, 1, 0, 0, 0, 1, 0, nan, 0, 0, 5, 5, 5};
  m.f = {0, 1, 2, 0, 1, 7, 0, -1, 2, 0, 3, 2, 0, 1, 4};
  const KaloTriMeshTables t = m.tables();
  struct Case {
    const char* what;
    std::int64_t faceCount;
    std::int64_t kept;
    float maxZ;
  } cases[] = {
      {"all: an index past the vertices, a negative one and a NaN corner are dropped", 5, 2, 5.0f},
      {"a face count past the table is held to it", 1000, 2, 5.0f},
      {"the first face only", 1, 1, 0.0f},
      {"no face", 0, 0, 0.0f},
      {"a negative face count", -3, 0, 0.0f},
  };
  for (const Case& c : cases) {
    TreeOwner tree(getTriangleTreeFactory()->newTree(t, c.faceCount, nullptr, nullptr));
    EXPECT_EQ(tree.tree->numFaces(), c.kept) << c.what;
    if (c.kept) {
      EXPECT_EQ(tree.tree->getBounds().pmax.z, c.maxZ) << c.what;
    } else {
      EXPECT_TRUE(tree.tree->getBounds().isEmpty()) << c.what;
    }
  }
  TreeOwner all(getTriangleTreeFactory()->newTree(t, 5, nullptr, nullptr));
  const double org[3] = {0.8, 0.1, -1.0};
  double dist = 0.0;
  // Through the face with index 4 (0, 1, 4) only; the dropped ones never answer.
  const double toward[3] = {(5 + 1 + 0) / 3.0 - org[0], (5 + 0 + 0) / 3.0 - org[1], 5 / 3.0 - org[2]};
  const std::int64_t hit = all.tree->intersect(
      org, normalize(Vector(float(toward[0]), float(toward[1]), float(toward[2]))), 0.0, 1e18, dist);
  EXPECT_EQ(hit, 4);
}

TEST(TriangleTree, AnOpenMeshIsJudgedByTheMajorityOfItsProbes) {
  // A wide slab open on one side: from its middle every probe leaving
  // toward the open side crosses nothing, every other one crosses once.
  // Of the two slabs open on opposite sides, exactly one then holds the
  // point, whichever way the probes lean.
  for (int axis = 0; axis < 3; axis++) {
    Vector h(1000.0f, 1000.0f, 1000.0f);
    (&h.x)[axis] = 1.0f;
    int holding = 0;
    for (int side = 0; side < 2; side++) {
      const Mesh m = openBox(h, 2 * axis + side);
      const KaloTriMeshTables t = m.tables();
      TreeOwner tree(getTriangleTreeFactory()->newTree(t, t.numFaces, nullptr, nullptr));
      holding += checkIsInside(0, Vector(0, 0, 0), kCheckInsideStaticTriangles, tree.tree, &t);
    }
    EXPECT_EQ(holding, 1) << "axis " << axis;
  }
  // Closed, the slab holds it.
  const Mesh closed = openBox(Vector(1000.0f, 1000.0f, 1.0f), -1);
  const KaloTriMeshTables t = closed.tables();
  TreeOwner tree(getTriangleTreeFactory()->newTree(t, t.numFaces, nullptr, nullptr));
  EXPECT_EQ(checkIsInside(0, Vector(0, 0, 0), kCheckInsideStaticTriangles, tree.tree, &t), 1);
}

TEST(TriangleTreeThreads, PoolBuiltTreeAnswersAsTheSerialOneOnEveryThread) {
  RenderSetup f{1};
  ThreadManager* pool = f.core.getThreadManager();
  ASSERT_NE(pool, nullptr);
  const Mesh m = torus(240, 120, 2.5f, 1.0f);
  const KaloTriMeshTables t = m.tables();
  TreeOwner serial(getTriangleTreeFactory()->newTree(t, t.numFaces, nullptr, nullptr));
  TreeOwner pooled(getTriangleTreeFactory()->newTree(t, t.numFaces, pool, nullptr));
  ASSERT_EQ(pooled.tree->numFaces(), t.numFaces);
  const Points pts = referencePoints(torus(240, 120, 2.5f, 1.0f), 200, 11);
  std::vector<int> want(pts.p.size());
  for (size_t i = 0; i < pts.p.size(); i++) {
    want[i] = checkIsInside(0, pts.p[i], kCheckInsideStaticTriangles, serial.tree, &t);
    EXPECT_EQ(want[i], pts.inside[i]) << i;
  }
  const int threads = 8;
  std::vector<int> wrong(threads, 0);
  std::vector<std::thread> run;
  for (int k = 0; k < threads; k++)
    run.emplace_back([&, k] {
      for (int rep = 0; rep < 5; rep++)
        for (size_t i = 0; i < pts.p.size(); i++)
          if (checkIsInside(k, pts.p[i], kCheckInsideStaticTriangles, pooled.tree, &t) != want[i]) wrong[k]++;
    });
  for (std::thread& r : run) r.join();
  for (int k = 0; k < threads; k++) EXPECT_EQ(wrong[k], 0) << "thread " << k;
}

}  // namespace KUtils
