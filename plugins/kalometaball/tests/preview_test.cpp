// kalo-test: threads MetaballPreview
// The viewport preview: the even walk over the sources, the splat with the
// renderer's kernels, the marching-cubes surface (closed, outward, on the
// iso level), the face cap, and the same mesh on one thread or many.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "kmetaball/kernels.h"
#include "metaballpreview.h"
#include "particlesources.h"
#include "renderfixture.h"

namespace mbrender {
namespace {

using KaloMetaballPlugin::cubeCase;
using KaloMetaballPlugin::gatherPreviewParticles;
using KaloMetaballPlugin::MetaballPreview;
using KaloMetaballPlugin::previewKernel;
using KaloMetaballPlugin::PreviewSettings;
using KaloMetaballPlugin::SelectedNode;
using KUtils::Vector;

std::vector<PlacedParticles::One> row(int n, float x0) {
  std::vector<PlacedParticles::One> out;
  for (int i = 0; i < n; i++) out.push_back({Point3(x0 + float(i), 0.0f, 0.0f)});
  return out;
}

PreviewSettings settings(int resolution, float radius = 1.0f) {
  PreviewSettings s;
  s.use = 1;
  s.resolution = resolution;
  s.particleRadius = radius;
  s.threshold = 0.5f;
  s.maxParticles = 1000000;
  s.maxFaces = 8000000;
  return s;
}

TEST(MetaballPreview, TheEvenWalkTakesOneParticleFromEachSystem) {
  INode* a = particleNode(row(500, 0.0f));
  INode* b = particleNode(row(500, 1000.0f));
  PreviewSettings s = settings(8);
  s.maxParticles = 2;
  std::vector<Vector> pos;
  std::vector<float> radii;
  gatherPreviewParticles({{a, true}, {b, true}}, 0, s, pos, radii);
  ASSERT_EQ(pos.size(), 2u);
  EXPECT_EQ(pos[0].x, 0.0f);
  EXPECT_EQ(pos[1].x, 1000.0f);
  // 3 of 7 over one system: stride 2, remainder 1: indices 0, 2, 4, the
  // accumulator reaching 3 only on the third step.
  INode* c = particleNode(row(7, 0.0f));
  s.maxParticles = 3;
  gatherPreviewParticles({{c, true}}, 0, s, pos, radii);
  ASSERT_EQ(pos.size(), 3u);
  EXPECT_EQ(pos[0].x, 0.0f);
  EXPECT_EQ(pos[1].x, 2.0f);
  EXPECT_EQ(pos[2].x, 4.0f);
  // 3 of 8: stride 2, remainder 2: 0, 2, then the extra step to 5.
  INode* d = particleNode(row(8, 0.0f));
  gatherPreviewParticles({{d, true}}, 0, s, pos, radii);
  ASSERT_EQ(pos.size(), 3u);
  EXPECT_EQ(pos[1].x, 2.0f);
  EXPECT_EQ(pos[2].x, 5.0f) << "the remainder's extra step";
  // Negative systems splat with negative radii; smoothing widens them.
  s.maxParticles = 1000;
  s.smoothing = 1;
  s.smoothRadius = 1.0f;
  gatherPreviewParticles({{c, true}, {a, false}}, 0, s, pos, radii);
  ASSERT_EQ(pos.size(), 507u);
  EXPECT_EQ(radii[0], 2.0f);
  EXPECT_EQ(radii[506], -2.0f);
  s.maxParticles = 0;
  gatherPreviewParticles({{c, true}}, 0, s, pos, radii);
  EXPECT_TRUE(pos.empty());
}

TEST(MetaballPreview, KernelsAreTheRenderersAndTheIsoLevelFollowsSmoothing) {
  const float Es[] = {0.0f, 0.1f, 0.37f, 0.5f, 0.9f, 0.999f};
  for (float E : Es) {
    const float F = 1.0f - E;
    const float expect[8] = {F * F,
                             F * F * F,
                             F * F * F * F,
                             F * F * F * F * F,
                             F * F * (3 - 2 * F),
                             F * F * F * F * (3 - 2 * F),
                             1 - 10 * E * E * E + 15 * E * E * E * E - 6 * E * E * E * E * E,
                             1 - (22.0f / 9) * E + (17.0f / 9) * E * E - (4.0f / 9) * E * E * E};
    for (int k = 0; k < 8; k++) {
      EXPECT_EQ(previewKernel(k, E), KMetaball::kernelValue(k, E)) << k << " " << E;
      EXPECT_NEAR(previewKernel(k, E), expect[k], 2e-6f) << k << " " << E;
    }
    EXPECT_EQ(previewKernel(42, E), F * F) << "another type: F^2";
  }
  MetaballPreview p;
  PreviewSettings s = settings(6);
  s.smoothing = 1;
  s.smoothExpansion = 2.0f;
  p.build({Vector(0, 0, 0)}, {1.0f}, s, 2);
  EXPECT_FLOAT_EQ(p.isoLevel, 0.25f);
  s.smoothExpansion = 0.0f;
  p.build({Vector(0, 0, 0)}, {1.0f}, s, 2);
  EXPECT_FLOAT_EQ(p.isoLevel, 0.5f / 0.001f);
}

TEST(MetaballPreview, TheGridHoldsTheKernelAndCoincidentParticlesAddUp) {
  for (int kernel : {0, 6}) {
    MetaballPreview one, two;
    one.keepGrid = two.keepGrid = true;
    PreviewSettings s = settings(9);
    s.distanceFunction = kernel;
    one.build({Vector(0, 0, 0)}, {2.0f}, s, 3);
    two.build({Vector(0, 0, 0), Vector(0, 0, 0)}, {2.0f, 2.0f}, s, 3);
    ASSERT_EQ(one.grid.size(), 729u);
    // Grid point (5, 4, 4) lies 0.5 from the centre: E = 0.25 / 4.
    const std::size_t at = 5 + 4 * 9 + 4 * 81;
    EXPECT_FLOAT_EQ(one.grid[at], KMetaball::kernelValue(kernel, 0.0625f)) << kernel;
    for (std::size_t i = 0; i < one.grid.size(); i++) ASSERT_FLOAT_EQ(two.grid[i], 2.0f * one.grid[i]) << i;
  }
  MetaballPreview carved;
  carved.keepGrid = true;
  carved.build({Vector(0, 0, 0), Vector(0, 0, 0)}, {2.0f, -2.0f}, settings(9), 3);
  for (float v : carved.grid) ASSERT_EQ(v, 0.0f) << "a negative particle takes away as much";
  EXPECT_EQ(carved.faceCount, 0);
}

TEST(MetaballPreview, ResolutionThreeIsTwentySevenPointsAndEightCubes) {
  MetaballPreview p;
  p.keepGrid = true;
  p.build({Vector(0, 0, 0)}, {1.0f}, settings(3), 1);
  EXPECT_EQ(p.grid.size(), 27u);
  EXPECT_EQ(p.cubesVisited, 8);
  MetaballPreview many;
  many.build({Vector(0, 0, 0)}, {1.0f}, settings(3), 5);
  EXPECT_LE(many.cubesVisited, 8) << "more tasks than layers visit no cube twice";
}

// Whether every vertex of a lies where one of b does (the weld joins
// vertices within 0.001 of the one it keeps, so which one it keeps may
// differ with the order the tasks made them in).
bool sameVertices(const std::vector<Vector>& a, const std::vector<Vector>& b) {
  for (const Vector& v : a) {
    bool found = false;
    for (const Vector& w : b)
      if (std::fabs(v.x - w.x) <= 0.0011f && std::fabs(v.y - w.y) <= 0.0011f && std::fabs(v.z - w.z) <= 0.0011f) {
        found = true;
        break;
      }
    if (!found) return false;
  }
  return true;
}

// Every edge of the welded mesh in exactly two faces (ignoring faces the
// weld collapsed), and V - E + F.
struct Topology {
  bool closed = true;
  int euler = 0;
};
Topology topology(const MetaballPreview& p) {
  std::map<std::pair<int, int>, int> edges;
  int faces = 0;
  for (int f = 0; f < p.faceCount; f++) {
    const int a = p.faces[size_t(3 * f)], b = p.faces[size_t(3 * f + 1)], c = p.faces[size_t(3 * f + 2)];
    if (a == b || b == c || a == c) continue;
    faces++;
    for (auto e : {std::make_pair(a, b), std::make_pair(b, c), std::make_pair(c, a)})
      edges[std::minmax(e.first, e.second)]++;
  }
  Topology t;
  for (const auto& e : edges)
    if (e.second != 2) t.closed = false;
  std::set<int> used;
  for (int f : p.faces) used.insert(f);
  t.euler = int(used.size()) - int(edges.size()) + faces;
  return t;
}

TEST(MetaballPreview, ASphereIsClosedOutwardAndOnTheIsoLevel) {
  MetaballPreview p;
  p.build({Vector(1, 2, 3)}, {2.0f}, settings(24), 4);
  ASSERT_GT(p.faceCount, 100);
  EXPECT_TRUE(p.hasPositive);
  const Topology t = topology(p);
  EXPECT_TRUE(t.closed);
  EXPECT_EQ(t.euler, 2) << "a sphere";
  const double iso = 2.0 * std::sqrt(1.0 - std::sqrt(0.5));
  for (int i = 0; i < p.vertexCount; i++) {
    const Vector d = p.vertices[size_t(i)] - Vector(1, 2, 3);
    EXPECT_NEAR(std::sqrt(d.lengthSqr()), iso, 0.06) << i;
    EXPECT_GT(KUtils::dot(p.normals[size_t(i)], d), 0.0f) << "outward " << i;
    EXPECT_NEAR(p.normals[size_t(i)].lengthSqr(), 1.0f, 1e-4f);
  }
}

TEST(MetaballPreview, RandomCloudsGiveClosedSurfacesOnAnyNumberOfTasks) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-2.0f, 2.0f);
  for (int trial = 0; trial < 6; trial++) {
    std::vector<Vector> pos;
    std::vector<float> radii;
    for (int i = 0; i < 30; i++) {
      pos.push_back(Vector(u(rng), u(rng), u(rng)));
      radii.push_back(i % 7 == 6 ? -0.8f : 0.6f + 0.25f * std::fabs(u(rng)));
    }
    MetaballPreview one, four;
    one.build(pos, radii, settings(20 + trial), 1);
    four.build(pos, radii, settings(20 + trial), 4);
    ASSERT_GT(one.faceCount, 0);
    EXPECT_TRUE(topology(one).closed) << trial;
    EXPECT_EQ(one.faceCount, four.faceCount) << trial;
    EXPECT_EQ(one.vertexCount, four.vertexCount) << trial;
    EXPECT_TRUE(sameVertices(one.vertices, four.vertices)) << trial;
    EXPECT_TRUE(sameVertices(four.vertices, one.vertices)) << trial;
  }
}

TEST(MetaballPreview, TheOrderThroughTheCutsGivesTheMeshOfTheOrderOfEveryCorner) {
  // The corners of one cut of a grid edge (the cubes beside each other in
  // a row, and in a layer's rows for the x edges, compute it alike) stand
  // for each other in the order: the mesh is the same to the bit, with
  // every kernel, negative particles, on one task and many, and with a face
  // cap (on one task: on several, which cubes the cap refuses depends on
  // the tasks' timing).
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> u(-2.0f, 2.0f);
  for (int trial = 0; trial < 6; trial++) {
    std::vector<Vector> pos;
    std::vector<float> radii;
    for (int i = 0; i < 25 + 10 * trial; i++) {
      pos.push_back(Vector(u(rng), u(rng), u(rng)));
      radii.push_back(i % 7 == 6 ? -0.8f : 0.6f + 0.25f * std::fabs(u(rng)));
    }
    PreviewSettings s = settings(18 + 5 * trial);
    s.distanceFunction = trial % 9;
    if (trial == 5) s.maxFaces = 900;
    for (const int tasks : {1, 4, 15}) {
      if (trial == 5 && tasks > 1) continue;
      MetaballPreview cuts, corners;
      corners.orderThroughCuts = false;
      cuts.build(pos, radii, s, tasks);
      corners.build(pos, radii, s, tasks);
      ASSERT_GT(corners.faceCount, 100) << trial;
      ASSERT_EQ(cuts.vertexCount, corners.vertexCount) << trial << ", " << tasks << " tasks";
      ASSERT_EQ(cuts.faces, corners.faces) << trial << ", " << tasks << " tasks";
      for (std::size_t i = 0; i < corners.vertices.size(); i++)
        for (int a = 0; a < 3; a++) {
          ASSERT_EQ(cuts.vertices[i][a], corners.vertices[i][a]) << trial << ", vertex " << i;
          ASSERT_EQ(cuts.normals[i][a], corners.normals[i][a]) << trial << ", normal " << i;
        }
    }
  }
}

TEST(MetaballPreview, TheFaceCapKeepsTheFacesMadeSoFar) {
  MetaballPreview full, capped;
  PreviewSettings s = settings(16);
  full.build({Vector(0, 0, 0)}, {1.0f}, s, 1);
  ASSERT_GT(full.faceCount, 60);
  s.maxFaces = 50;
  capped.build({Vector(0, 0, 0)}, {1.0f}, s, 1);
  EXPECT_GT(capped.faceCount, 40);
  EXPECT_LT(capped.faceCount, 50);
  // The faces kept are faces of the whole surface.
  EXPECT_TRUE(sameVertices(capped.vertices, full.vertices));
}

TEST(MetaballPreview, CasesCutTheEdgesBetweenTheirSidesWithAtMostFiveTriangles) {
  for (int i = 0; i < 256; i++) {
    const auto& c = cubeCase(i);
    EXPECT_EQ(c.edges, cubeCase(255 - i).edges) << i;
    EXPECT_LE(c.count, 5);
    EXPECT_EQ(c.count == 0, c.edges == 0) << i;
    for (int t = 0; t < c.count; t++)
      for (int k = 0; k < 3; k++) EXPECT_TRUE(c.edges >> c.tri[t][k] & 1) << i;
  }
  EXPECT_EQ(cubeCase(1).edges, (1 << 0) | (1 << 3) | (1 << 8));
  EXPECT_EQ(cubeCase(1).count, 1);
}

TEST(MetaballPreview, NothingToShowGivesAnEmptyMesh) {
  MetaballPreview p;
  p.build({}, {}, settings(8), 2);
  EXPECT_FALSE(p.hasPositive);
  EXPECT_EQ(p.faceCount, 0);
  p.build({Vector(0, 0, 0)}, {-1.0f}, settings(8), 2);
  EXPECT_FALSE(p.hasPositive) << "only negative particles";
  EXPECT_EQ(p.faceCount, 0);
}

TEST(MetaballPreview, TheObjectRebuildsOnAnyChangeAndKeepsOnlyTheMesh) {
  MetaballScene s(1.0f, 0.5f, 0.1f);
  s.sources(KaloMetaballPlugin::kPositiveParticles, {particleNode(row(3, 0.0f))});
  IParamBlock2* b = s.ball->pblock;
  b->SetValue(KaloMetaballPlugin::kUsePreview, 0, 1);
  b->SetValue(KaloMetaballPlugin::kResolution, 0, 12);
  s.ball->updatePreview(0);
  const int faces = s.ball->previewMesh().getNumFaces();
  EXPECT_GT(faces, 0);
  EXPECT_TRUE(s.ball->previewGen.vertices.empty()) << "the arrays are freed after a rebuild";
  b->SetValue(KaloMetaballPlugin::kResolution, 0, 20);
  s.ball->updatePreview(0);
  EXPECT_NE(s.ball->previewMesh().getNumFaces(), faces);
  b->SetValue(KaloMetaballPlugin::kUsePreview, 0, 0);
  s.ball->updatePreview(0);
  EXPECT_EQ(s.ball->previewMesh().getNumFaces(), 0) << "preview off";
}

}  // namespace
}  // namespace mbrender

namespace mbrender {
namespace {

// The weld's order split among threads is the order of splitting on one:
// points of a surface with coincident copies, points on a plane (boxes
// without extent on an axis), equal coordinates at the split, few points.
// Both are the order as defined: a range's box, its longest axis (ties to
// the earlier), the indices below the midpoint before the rest, each side
// in the order it had, down to ranges of two or without extent.
void definedOrder(const std::vector<Vector>& v, std::vector<int>& order, std::size_t lo, std::size_t hi) {
  if (hi - lo <= 2) return;
  KUtils::Box box;
  box.init();
  for (std::size_t i = lo; i < hi; i++) box.addPoint(v[std::size_t(order[i])]);
  int axis = 0;
  for (int k = 1; k < 3; k++)
    if (box.pmax[k] - box.pmin[k] > box.pmax[axis] - box.pmin[axis]) axis = k;
  if (!(box.pmax[axis] - box.pmin[axis] > 0.0f)) return;
  const float mid = 0.5f * (box.pmin[axis] + box.pmax[axis]);
  const auto it = std::stable_partition(order.begin() + std::ptrdiff_t(lo), order.begin() + std::ptrdiff_t(hi),
                                        [&](int i) { return v[std::size_t(i)][axis] < mid; });
  const std::size_t m = std::size_t(it - order.begin());
  if (m == lo || m == hi) return;
  definedOrder(v, order, lo, m);
  definedOrder(v, order, m, hi);
}

TEST(MetaballPreview, TheWeldOrderOnThePoolIsTheOrderOnOneThread) {
  MetaballPreview keepsThePool;
  KUtils::ThreadManager* pool = MetaballPreview::sharedPool();
  ASSERT_NE(pool, nullptr);
  std::mt19937 rng(19);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (const int n : {0, 1, 2, 3, 17, 1000, 60000}) {
    for (const int shape : {0, 1, 2}) {
      std::vector<Vector> v;
      for (int i = 0; i < n; i++) {
        Vector p(u(rng), u(rng), shape == 1 ? 0.25f : u(rng));
        if (shape == 2) p = Vector(std::round(p.x * 8.0f), std::round(p.y * 8.0f), std::round(p.z * 8.0f));
        v.push_back(p);
        if (i % 3 == 0) v.push_back(p);  // a weld's coincident copy
      }
      std::vector<int> one, many, defined(v.size());
      KaloMetaballPlugin::spatialOrder(v, one, nullptr, 1);
      for (std::size_t i = 0; i < v.size(); i++) defined[i] = int(i);
      definedOrder(v, defined, 0, defined.size());
      ASSERT_EQ(one, defined) << n << " points, shape " << shape;
      for (const int tasks : {2, 5, 15}) {
        KaloMetaballPlugin::spatialOrder(v, many, pool, tasks);
        ASSERT_EQ(many, one) << n << " points, shape " << shape << ", " << tasks << " tasks";
      }
      // An order: every index once.
      std::vector<int> sorted = one;
      std::sort(sorted.begin(), sorted.end());
      for (std::size_t i = 0; i < sorted.size(); i++) ASSERT_EQ(sorted[i], int(i));
      // Spatial: for large sets, neighbours in the order lie close.
      if (n >= 1000 && shape == 0) {
        double gap = 0.0;
        for (std::size_t i = 1; i < one.size(); i++) {
          const Vector d = v[std::size_t(one[i])] - v[std::size_t(one[i - 1])];
          gap += std::sqrt(d.lengthSqr());
        }
        EXPECT_LT(gap / double(one.size()), 0.2);
      }
    }
  }
}

// The weld on the pool gives every point the group and every group the
// normal of welding on one thread: points along a line a little under and
// over the weld's reach apart, so that groups run across the pieces the
// pool welds side by side, and a piece's first points join a group begun
// before it while its own first groups would have begun elsewhere.
TEST(MetaballPreview, TheWeldOnThePoolIsTheWeldOnOneThread) {
  MetaballPreview keepsThePool;
  KUtils::ThreadManager* pool = MetaballPreview::sharedPool();
  ASSERT_NE(pool, nullptr);
  std::mt19937 rng(23);
  std::uniform_real_distribution<float> gap(0.0002f, 0.0016f), u(-1.0f, 1.0f);
  for (const int n : {0, 1, 5, 97, 5000}) {
    std::vector<Vector> v, normals;
    float x = 1.0f;
    for (int i = 0; i < n; i++) {
      x += i % 11 == 0 ? 0.0f : gap(rng);  // some exact copies too
      v.push_back(Vector(x, 2.0f + 0.0004f * u(rng), -1.0f));
      normals.push_back(Vector(u(rng), u(rng), u(rng)));
    }
    std::vector<int> order(v.size());
    for (std::size_t i = 0; i < order.size(); i++) order[i] = int(i);
    std::vector<Vector> oneNormals = normals;
    std::vector<int> one;
    KaloMetaballPlugin::weldAlongOrder(v, oneNormals, order, one, nullptr, 1);
    // The definition, point by point.
    int rep = -1, groups = 0;
    for (int i = 0; i < n; i++) {
      const bool joins = rep >= 0 && std::fabs(v[std::size_t(i)].x - v[std::size_t(rep)].x) <= 0.001f &&
                         std::fabs(v[std::size_t(i)].y - v[std::size_t(rep)].y) <= 0.001f;
      if (!joins) {
        rep = i;
        groups++;
      }
      ASSERT_EQ(one[std::size_t(i)], rep) << n << " points, point " << i;
    }
    if (n >= 97) {
      EXPECT_GT(groups, n / 4);
      EXPECT_LT(groups, n - n / 4);
    }
    for (const int tasks : {2, 5, 15}) {
      std::vector<Vector> manyNormals = normals;
      std::vector<int> many;
      KaloMetaballPlugin::weldAlongOrder(v, manyNormals, order, many, pool, tasks);
      ASSERT_EQ(many, one) << n << " points, " << tasks << " tasks";
      for (int i = 0; i < n; i++)
        if (one[std::size_t(i)] == i) {
          for (int a = 0; a < 3; a++)
            ASSERT_EQ(manyNormals[std::size_t(i)][a], oneNormals[std::size_t(i)][a]) << n << " points, " << tasks;
        }
    }
  }
}

}  // namespace
}  // namespace mbrender

namespace mbrender {
namespace {

// A triangle soup as the marching cubes leave it: the corners of triangles
// over a lattice of shared points, each corner an exact copy of its point
// or one nudged well within the weld's reach, some triangles collapsed onto
// one spot, and a normal for each triangle.
struct Soup {
  std::vector<Vector> corners, triangleNormals;
  std::size_t triangles() const { return triangleNormals.size(); }
};

Soup soup(int triangles, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> lattice(0, 12);
  std::uniform_real_distribution<float> nudge(-0.0003f, 0.0003f), u(-1.0f, 1.0f);
  Soup s;
  for (int t = 0; t < triangles; t++) {
    const bool collapsed = t % 13 == 5;
    const Vector at(0.05f * float(lattice(rng)), 0.05f * float(lattice(rng)), 0.05f * float(lattice(rng)));
    for (int k = 0; k < 3; k++) {
      Vector p = collapsed ? at : Vector(0.05f * float(lattice(rng)), 0.05f * float(lattice(rng)), at.z);
      if ((t + k) % 3 == 0) p = p + Vector(nudge(rng), nudge(rng), nudge(rng));
      s.corners.push_back(p);
    }
    s.triangleNormals.push_back(t % 17 == 3 ? Vector(0, 0, 0) : Vector(u(rng), u(rng), u(rng)));
  }
  return s;
}

struct Welded {
  std::vector<Vector> vertices, normals;
  std::vector<int> faces;
};

Welded weld(const Soup& s, KUtils::ThreadManager* pool, int tasks) {
  Welded w;
  EXPECT_TRUE(KaloMetaballPlugin::weldSoup(s.corners.data(), s.triangleNormals.data(), s.triangles(), w.vertices,
                                           w.normals, w.faces, pool, tasks));
  return w;
}

void expectBitsEqual(const std::vector<Vector>& a, const std::vector<Vector>& b, const char* what, int triangles,
                     int tasks) {
  ASSERT_EQ(a.size(), b.size()) << what << ", " << triangles << " triangles, " << tasks << " tasks";
  for (std::size_t i = 0; i < a.size(); i++)
    for (int k = 0; k < 3; k++)
      ASSERT_EQ(a[i][k], b[i][k]) << what << " " << i << ", " << triangles << " triangles, " << tasks << " tasks";
}

// The soup's weld is the weld along the spatial order of its corners: the
// groups' first corners in corner order, their normals the normalised sums
// of their corners' triangles' normals, and triangle t the face
// (3t, 3t + 2, 3t + 1) through them.
TEST(MetaballPreview, TheSoupWeldIsTheWeldAlongTheOrderPacked) {
  for (const int triangles : {0, 1, 2, 7, 300, 4000}) {
    const Soup s = soup(triangles, 31u + unsigned(triangles));
    std::vector<int> order, map;
    KaloMetaballPlugin::spatialOrder(s.corners, order, nullptr, 1);
    std::vector<Vector> normals;
    for (const Vector& n : s.triangleNormals) normals.insert(normals.end(), {n, n, n});
    KaloMetaballPlugin::weldAlongOrder(s.corners, normals, order, map, nullptr, 1);
    Welded expect;
    std::vector<int> number(s.corners.size(), -1);
    for (std::size_t v = 0; v < s.corners.size(); v++)
      if (map[v] == int(v)) {
        number[v] = int(expect.vertices.size());
        expect.vertices.push_back(s.corners[v]);
        expect.normals.push_back(normals[v]);
      }
    for (std::size_t t = 0; t < s.triangles(); t++)
      for (const std::size_t k : {0, 2, 1}) expect.faces.push_back(number[std::size_t(map[3 * t + k])]);
    const Welded got = weld(s, nullptr, 1);
    expectBitsEqual(got.vertices, expect.vertices, "vertices", triangles, 1);
    expectBitsEqual(got.normals, expect.normals, "normals", triangles, 1);
    EXPECT_EQ(got.faces, expect.faces) << triangles << " triangles";
    if (triangles >= 4000) {
      EXPECT_LT(got.vertices.size(), s.corners.size() / 2) << "corners shared by triangles are welded";
      EXPECT_GT(got.vertices.size(), 100u);
    }
  }
}

// On the pool every step (the order's first levels and its ranges, the
// weld's pieces, the numbering per piece, the faces) gives the arrays of
// one thread, at sizes below, around and well above the pieces' count.
TEST(MetaballPreview, TheSoupWeldOnThePoolIsTheWeldOnOneThread) {
  MetaballPreview keepsThePool;
  KUtils::ThreadManager* pool = MetaballPreview::sharedPool();
  ASSERT_NE(pool, nullptr);
  for (const int triangles : {0, 1, 3, 19, 61, 997, 30011}) {
    const Soup s = soup(triangles, 7u + unsigned(triangles));
    const Welded one = weld(s, nullptr, 1);
    for (const int tasks : {2, 5, 15}) {
      const Welded many = weld(s, pool, tasks);
      expectBitsEqual(many.vertices, one.vertices, "vertices", triangles, tasks);
      expectBitsEqual(many.normals, one.normals, "normals", triangles, tasks);
      ASSERT_EQ(many.faces, one.faces) << triangles << " triangles, " << tasks << " tasks";
    }
  }
}

// Corners known to lie on one spot to the bit may be given in groups (the
// marching cubes know which cuts of an edge they computed alike): the weld
// is the weld of the corners themselves, whether the groups hold all the
// copies of a spot or only some, and in whichever order they are numbered.
TEST(MetaballPreview, TheSoupWeldThroughCornerGroupsIsTheWeldOfTheCorners) {
  MetaballPreview keepsThePool;
  KUtils::ThreadManager* pool = MetaballPreview::sharedPool();
  ASSERT_NE(pool, nullptr);
  struct Grouping {
    const char* what;
    int splitInto;  // copies of a spot spread over this many groups
    bool shuffled;  // groups numbered in no particular order
  };
  const Grouping groupings[] = {{"all copies", 1, false}, {"copies in three", 3, false}, {"shuffled", 2, true}};
  for (const int triangles : {0, 1, 2, 5, 61, 997, 30011}) {
    const Soup s = soup(triangles, 3u + unsigned(triangles));
    const Welded one = weld(s, nullptr, 1);
    for (const Grouping& k : groupings) {
      std::map<std::tuple<float, float, float>, std::vector<int>> spots;
      for (std::size_t c = 0; c < s.corners.size(); c++) {
        const Vector& p = s.corners[c];
        spots[{p.x, p.y, p.z}].push_back(int(c));
      }
      std::vector<std::vector<int>> lists;
      for (const auto& spot : spots)
        for (int part = 0; part < k.splitInto; part++) {
          std::vector<int> list;
          for (std::size_t i = std::size_t(part); i < spot.second.size(); i += std::size_t(k.splitInto))
            list.push_back(spot.second[i]);
          if (!list.empty()) lists.push_back(list);
        }
      if (k.shuffled) std::shuffle(lists.begin(), lists.end(), std::mt19937(unsigned(triangles)));
      std::vector<Vector> positions;
      std::vector<int> first{0}, members;
      for (const std::vector<int>& list : lists) {
        positions.push_back(s.corners[std::size_t(list[0])]);
        members.insert(members.end(), list.begin(), list.end());
        first.push_back(int(members.size()));
      }
      const KaloMetaballPlugin::CornerGroups groups{positions.data(), first.data(), members.data(), lists.size()};
      if (triangles >= 997 && k.splitInto == 1) {
        ASSERT_LT(lists.size(), s.corners.size() * 9 / 10) << "groups of several corners";
      }
      for (const int tasks : {1, 4, 15}) {
        Welded many;
        ASSERT_TRUE(KaloMetaballPlugin::weldSoup(s.corners.data(), s.triangleNormals.data(), s.triangles(), &groups,
                                                 many.vertices, many.normals, many.faces, tasks > 1 ? pool : nullptr,
                                                 tasks));
        expectBitsEqual(many.vertices, one.vertices, k.what, triangles, tasks);
        expectBitsEqual(many.normals, one.normals, k.what, triangles, tasks);
        ASSERT_EQ(many.faces, one.faces) << k.what << ", " << triangles << " triangles, " << tasks << " tasks";
      }
    }
  }
}

// With many tasks the cap holds too: fewer faces than the cap, all of them
// faces of the whole surface, and not far fewer (the faces a task holds
// for its next cubes go back as it ends or is refused).
TEST(MetaballPreview, TheFaceCapOnManyTasksStopsBelowItAndNearIt) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-6.0f, 6.0f);
  std::vector<Vector> pos;
  std::vector<float> radii;
  for (int i = 0; i < 400; i++) {
    pos.push_back(Vector(u(rng), u(rng), u(rng)));
    radii.push_back(0.9f);
  }
  MetaballPreview full;
  full.build(pos, radii, settings(64), 15);
  ASSERT_GT(full.faceCount, 40000);
  for (const int cap : {100, 5000, 30000}) {
    for (const int tasks : {4, 15}) {
      MetaballPreview capped;
      PreviewSettings s = settings(64);
      s.maxFaces = cap;
      capped.build(pos, radii, s, tasks);
      EXPECT_LT(capped.faceCount, cap) << tasks << " tasks";
      EXPECT_GT(capped.faceCount, cap - cap / 4) << tasks << " tasks";
      EXPECT_TRUE(sameVertices(capped.vertices, full.vertices)) << cap << ", " << tasks << " tasks";
    }
  }
}

}  // namespace
}  // namespace mbrender
