// kalo-test: threads CutterThreads
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "gridcache_testing.h"
#include "meshertest.h"
#include "volumegrid/mesher/gizmotree.h"
#include "volumegrid/mesher/mesher.h"

namespace {

using KUtils::Vector;

constexpr int kN = 16;

// The cube [-1, 1]^3, wound counter-clockwise seen from outside.
void cube(GizmoTriangleTree& tree) {
  std::vector<Vector> p;
  for (int i = 0; i < 8; i++) p.emplace_back(i & 1 ? 1.0f : -1.0f, i & 2 ? 1.0f : -1.0f, i & 4 ? 1.0f : -1.0f);
  ASSERT_TRUE(tree.setMesh(p, {{0, 4, 6},
                               {0, 6, 2},
                               {1, 3, 7},
                               {1, 7, 5},
                               {0, 1, 5},
                               {0, 5, 4},
                               {2, 6, 7},
                               {2, 7, 3},
                               {0, 2, 3},
                               {0, 3, 1},
                               {4, 5, 7},
                               {4, 7, 6}}));
}

MesherTransform scaleMove(float s, float tx, float ty, float tz) {
  return MesherTransform{{s, 0, 0, 0, s, 0, 0, 0, s, tx, ty, tz}};
}

std::size_t cell(int x, int y, int z) { return std::size_t(x) + std::size_t(kN) * (y + std::size_t(kN) * z); }

Mesher::MesherParams plain() {
  Mesher::MesherParams p;
  p.setup(IntVector3(kN, kN, kN), MesherTransform::identity(), MesherTransform::identity(), 0, false, true, 0.0f);
  p.glassesQuad = false;
  return p;
}

// Liquid everywhere; the cube's faces sit at 3.3 and 12.6 on every axis.
struct Cut {
  GizmoTriangleTree tree;
  std::vector<float> liquid = std::vector<float>(std::size_t(kN) * kN * kN, 1.0f);
  Mesher::GizmoCutter cutter;
  explicit Cut(bool invert) {
    cube(tree);
    cutter.gizmo = &tree;
    cutter.invert = invert;
    // Gizmo to world, world to object (the node's inverse), object to grid.
    cutter.gizmoTm = scaleMove(2.325f, 4.975f, 4.975f, 4.975f);
    cutter.nodeTm = scaleMove(1.0f, 1.0f, 1.0f, 1.0f);
    cutter.frameTm = scaleMove(2.0f, 0, 0, 0);
  }
  std::vector<float> run(Mesher& m) {
    Mesher::MesherParams p = plain();
    m.keepCutGrid = true;
    m.build(liquid.data(), IntVector3(kN, kN, kN), 0.5f, p, 1, 0, false, nullptr, &cutter);
    return m.cutGrid;
  }
};

}  // namespace

TEST(GizmoTriangleTree, SidesNormalsAndBadMeshes) {
  GizmoTriangleTree tree;
  cube(tree);
  struct Case {
    Vector origin, dir;
    int side;
    double t;
  } cases[] = {
      {{-3, 0.2f, 0.1f}, {1, 0, 0}, 1, 2.0},  // from outside: the front
      {{0, 0.2f, 0.1f}, {1, 0, 0}, 2, 1.0},   // from inside: the back
      {{0.3f, 0.1f, 5}, {0, 0, -1}, 1, 4.0},  // down onto the top
      {{-3, 5, 0}, {1, 0, 0}, 0, 0.0},        // passes by
  };
  for (const Case& k : cases) {
    iKDTree::Ray ray;
    ray.init(k.origin, k.dir, 0, 0, 0, 1e18);
    int side = 0;
    const int face = tree.nearestHit(ray, side);
    if (k.side == 0) {
      EXPECT_EQ(face, -1);
      continue;
    }
    ASSERT_GE(face, 0);
    EXPECT_EQ(side, k.side);
    EXPECT_NEAR(ray.tMax, k.t, 1e-5);
    // The interpolated normal leans out of the face it was met on.
    const Vector hit(k.origin.x + float(ray.tMax) * k.dir.x, k.origin.y + float(ray.tMax) * k.dir.y,
                     k.origin.z + float(ray.tMax) * k.dir.z);
    const Vector n = tree.normalAt(hit, face);
    const float along = n.x * k.dir.x + n.y * k.dir.y + n.z * k.dir.z;
    EXPECT_TRUE(k.side == 1 ? along < 0 : along > 0);
  }
  // At a corner the normal is that corner's; at the centre, their mean.
  for (std::size_t face = 0; face < tree.faces.size(); face++) {
    const auto& fc = tree.faces[face];
    Vector centre(0, 0, 0), mean(0, 0, 0);
    for (int k = 0; k < 3; k++) {
      const Vector n = tree.normalAt(tree.points[std::size_t(fc[k])], int(face));
      const Vector& want = tree.normals[std::size_t(fc[k])];
      for (int a = 0; a < 3; a++) EXPECT_NEAR(n[a], want[a], 1e-4f) << face << " corner " << k;
      centre = centre + tree.points[std::size_t(fc[k])] * (1.0f / 3);
      mean = mean + want * (1.0f / 3);
    }
    const Vector n = tree.normalAt(centre, int(face));
    for (int a = 0; a < 3; a++) EXPECT_NEAR(n[a], mean[a], 1e-4f) << face;
  }
  GizmoTriangleTree bad;
  EXPECT_FALSE(bad.setMesh({Vector(0, 0, 0)}, {{0, 0, 1}}));
  EXPECT_TRUE(bad.faces.empty());
  iKDTree::Ray ray;
  ray.init(Vector(0, 0, -1), Vector(0, 0, 1), 0, 0, 0, 1e18);
  int side = 0;
  EXPECT_EQ(bad.nearestHit(ray, side), -1);
}

TEST(GizmoCutter, CubeKeepsTheLiquidInsideAndCrossesHalfAtTheHits) {
  struct Case {
    bool invert;
    // Where 0.5 is crossed at the entry (3.3) and exit (12.6): inverted
    // cuts lean a tenth into the removed side.
    float entry, exit;
    float inside, outside;
  } cases[] = {{false, 3.3f, 12.6f, 1.0f, 0.0f}, {true, 3.37f, 12.54f, 0.0f, 1.0f}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.invert);
    Cut c(k.invert);
    Mesher m;
    const std::vector<float> g = c.run(m);
    ASSERT_EQ(g.size(), c.liquid.size());
    for (int axis = 0; axis < 3; axis++) {
      // A row through the middle of a face along each axis.
      auto at = [&](int i) {
        int q[3] = {8, 7, 9};
        q[axis] = i;
        return g[cell(q[0], q[1], q[2])];
      };
      const float f0 = k.entry - 3.0f, f1 = k.exit - 12.0f;
      EXPECT_NEAR(at(3) + f0 * (at(4) - at(3)), 0.5f, 1e-4f) << axis;
      EXPECT_NEAR(at(12) + f1 * (at(13) - at(12)), 0.5f, 1e-4f) << axis;
      EXPECT_EQ(at(8), k.inside) << axis;
      EXPECT_EQ(at(1), k.outside) << axis;
      EXPECT_EQ(at(15), k.outside) << axis;
    }
    // The mesh at 0.5 follows the cube: nothing is left beyond its faces
    // (or, inverted, within them).
    ASSERT_FALSE(m.vertices.empty());
    for (const Mesher::Vertex& v : m.vertices) {
      // Along the cube's edges two cuts meet and the larger value wins, so
      // the surface may round the edge by a fraction of a cell.
      int nearFaces = 0;
      for (int a = 0; a < 3; a++)
        nearFaces += std::fabs(v.position[a] - 3.3f) < 1.0f || std::fabs(v.position[a] - 12.6f) < 1.0f;
      const float tol = nearFaces > 1 ? 0.25f : 1e-3f;
      bool within = true;
      for (int a = 0; a < 3; a++) within = within && v.position[a] > 3.3f - tol && v.position[a] < 12.6f + tol;
      bool strictlyIn = true;
      for (int a = 0; a < 3; a++)
        strictlyIn = strictlyIn && v.position[a] > k.entry + tol && v.position[a] < k.exit - tol;
      if (!k.invert)
        ASSERT_TRUE(within) << v.position.x << "," << v.position.y << "," << v.position.z;
      else
        ASSERT_FALSE(strictlyIn) << v.position.x << "," << v.position.y << "," << v.position.z;
    }
  }
}

TEST(GizmoCutter, AMissEmptiesEverythingOrNothingWhenInverted) {
  for (bool invert : {false, true}) {
    Cut c(invert);
    c.cutter.gizmoTm = scaleMove(2.0f, 100.0f, 4.975f, 4.975f);
    std::vector<float> field(c.liquid.size());
    for (std::size_t i = 0; i < field.size(); i++) field[i] = float(i % 7) * 0.25f;
    c.liquid = field;
    Mesher m;
    const std::vector<float> g = c.run(m);
    ASSERT_EQ(g.size(), field.size());
    for (std::size_t i = 0; i < g.size(); i++) ASSERT_EQ(g[i], invert ? field[i] : 0.0f) << i;
    if (!invert) {
      EXPECT_TRUE(m.triangles.empty());
    }
    // The caller's grid is never written.
    EXPECT_EQ(c.liquid, field);
  }
}

TEST(GizmoCutter, AnOpenGizmoGivesBackTheFarSideOfItsLastCut) {
  // One square at x = 5.4 facing the rays along x: they go in and never
  // come out.
  GizmoTriangleTree wall;
  ASSERT_TRUE(wall.setMesh({Vector(5.4f, -1, -1), Vector(5.4f, 20, -1), Vector(5.4f, 20, 20), Vector(5.4f, -1, 20)},
                           {{0, 3, 2}, {0, 2, 1}}));
  struct Case {
    bool invert;
    float near, far, rest;
  } cases[] = {
      // The near side keeps its cut (0.5 + 0.4 * -1/2); the far cell, given
      // back and never cut, lies outside along the other axes and is
      // emptied like everything beyond.
      {false, 0.3f, 0.0f, 0.0f},
      // Inverted, the cut leans a tenth in (0.46, normal flipped): the near
      // cell keeps 0.5 + 0.46 / 2, the far cell gets its liquid back.
      {true, 0.73f, 1.0f, 1.0f},
  };
  for (const Case& k : cases) {
    std::vector<float> liquid(std::size_t(kN) * kN * kN, 1.0f);
    Mesher::GizmoCutter cutter;
    cutter.gizmo = &wall;
    cutter.invert = k.invert;
    Mesher::MesherParams p = plain();
    Mesher m;
    m.keepCutGrid = true;
    m.build(liquid.data(), IntVector3(kN, kN, kN), 0.5f, p, 1, 0, false, nullptr, &cutter);
    const std::vector<float>& g = m.cutGrid;
    ASSERT_EQ(g.size(), liquid.size());
    for (int x = 0; x < kN; x++)
      EXPECT_NEAR(g[cell(x, 7, 9)],
                  x == 5              ? k.near
                  : x == 6            ? k.far
                  : x < 5 && k.invert ? 1.0f
                                      : k.rest,
                  1e-5f)
          << x << " inverted " << k.invert;
  }
}

TEST(CutterThreads, OneJobAndManyCutAlike) {
  Cut c(false);
  Mesher one;
  one.threads = 1;
  const std::vector<float> g1 = c.run(one);
  GridCacheTest::ScopedPool pool;
  for (int jobs : {3, 8, -1}) {
    Mesher many;
    many.threads = jobs;
    EXPECT_EQ(c.run(many), g1) << jobs;
    EXPECT_TRUE(meshertest::sameMesh(many, one, meshertest::kPositions)) << jobs;
  }
}
