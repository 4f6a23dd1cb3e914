// The render mesh's kd-tree items and its ray queries: item boxes, the
// filter that keeps rays leaving the surface, and the point along a ray.
#include <vector>

#include "component.h"
#include "gtest/gtest.h"
#include "max/scene/mesh.h"
#include "render/meshcache.h"
#include "render/outfilter.h"

namespace KaloVolumeGridPlugin {
namespace {

using KUtils::Vector;

struct Tree {
  // Triangle 0 at x = 2 faces -x (a ray along +x enters it through its
  // front); triangle 1 at x = 4 faces +x (the ray leaves through its back).
  Tree() {
    points = {Vector(2, -1, -1), Vector(2, 1, -1), Vector(2, -1, 1), Vector(4, -1, -1),
              Vector(4, 1, -1),  Vector(4, -1, 1), Vector(7, 7, 7)};
    faces.resize(3);
    faces[0].setVerts(0, 2, 1);
    faces[1].setVerts(3, 4, 5);
    faces[2].setVerts(6, 6, 6);
    tree.faces = faces.data();
    tree.faceCount = 2;
    tree.vertices = points.data();
    tree.vertexCount = int(points.size());
  }
  std::vector<Vector> points;
  std::vector<Face> faces;
  RendComponentMax::MeshCache::TREE tree;
};

TEST(MeshTreeItems, BoxesGrowFromTheEmptyBoxByTheCorners) {
  Tree t;
  t.tree.faceCount = 3;
  KUtils::Box box;
  t.tree.getItemBox(0, box);
  EXPECT_EQ(box.pmin, Vector(2, -1, -1));
  EXPECT_EQ(box.pmax, Vector(2, 1, 1));
  t.tree.getItemBox(2, box);
  EXPECT_EQ(box.pmin, Vector(7, 7, 7)) << "a degenerate triangle is its point";
  EXPECT_EQ(box.pmax, Vector(7, 7, 7));
  t.tree.getItemBox(3, box);
  EXPECT_EQ(box.pmin, Vector(1e20f, 1e20f, 1e20f)) << "no such item: the empty box";
  EXPECT_EQ(box.pmax, Vector(-1e20f, -1e20f, -1e20f));
}

TEST(MeshTreeItems, TheOutFilterReportsOnlyRaysLeavingTheSurface) {
  Tree t;
  iKDTree::Ray ray;
  ray.init(Vector(0, -0.2f, -0.3f), Vector(1, 0, 0), 0, 0, 0.0, 100.0);
  EXPECT_EQ(traceRayThroughKDTree(t.tree, ray, nullptr), -1) << "an unbuilt tree answers nothing";
  ASSERT_TRUE(t.tree.build(2, false, false, false));
  ASSERT_TRUE(treeIsBuilt(t.tree));
  int side = 0;
  EXPECT_EQ(traceRayThroughKDTree(t.tree, ray, nullptr, &side), 0);
  EXPECT_EQ(side, 1);
  EXPECT_DOUBLE_EQ(ray.tMax, 2.0);
  OutFilter out;
  ray.init(Vector(0, -0.2f, -0.3f), Vector(1, 0, 0), 0, 0, 0.0, 100.0);
  EXPECT_EQ(traceRayThroughKDTree(t.tree, ray, &out, &side), 1);
  EXPECT_EQ(side, 2);
  EXPECT_DOUBLE_EQ(ray.tMax, 4.0);
  // From between them, backwards: only the first one, entered from behind.
  ray.init(Vector(3, -0.2f, -0.3f), Vector(-1, 0, 0), 0, 0, 0.0, 100.0);
  EXPECT_EQ(traceRayThroughKDTree(t.tree, ray, &out, &side), 0);
  EXPECT_EQ(side, 2);
  // A ray that stops short of both.
  ray.init(Vector(0, -0.2f, -0.3f), Vector(1, 0, 0), 0, 0, 0.0, 1.5);
  EXPECT_EQ(traceRayThroughKDTree(t.tree, ray, nullptr, &side), -1);
  EXPECT_EQ(side, 0);
}

TEST(MeshTreeItems, APointAlongARayIsInDoublePrecision) {
  iKDTree::Ray ray;
  ray.init(Vector(0, 0, 0), Vector(0.1f, 3, -2), 0, 0, 0.0, 1.0);
  ray.origin[0] = 100000000.25;
  ray.origin[1] = -3.0000001;
  double p[3];
  rayPointAt(ray, 0.0, p);
  EXPECT_EQ(p[0], 100000000.25) << "t = 0 is the origin exactly";
  EXPECT_EQ(p[1], -3.0000001);
  EXPECT_EQ(p[2], 0.0);
  rayPointAt(ray, 2.0, p);
  EXPECT_EQ(p[0], 100000000.25 + double(0.1f) * 2.0);
  EXPECT_EQ(p[1], -3.0000001 + 6.0);
  EXPECT_EQ(p[2], -4.0);
}

}  // namespace
}  // namespace KaloVolumeGridPlugin
