// A node's object as triangles for the render's geometry tests: placed in
// world space (or kept in the object's), kept in floats about an offset,
// edges counted so that a closed mesh tells from an open one, broken faces
// left out, and the interval over which the triangles hold.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "kalo/tritree.h"
#include "krender/nodetrimesh.h"
#include "max/max.h"
#include "max/scene/triobject.h"

namespace KUtils {
namespace {

// A box of side 2 about the origin: 8 corners, 12 outward triangles.
void boxMesh(Mesh& m) {
  m.setNumVerts(8);
  for (int i = 0; i < 8; i++) m.setVert(i, Point3(i & 1 ? 1.0f : -1.0f, i & 2 ? 1.0f : -1.0f, i & 4 ? 1.0f : -1.0f));
  const int f[12][3] = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                        {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
  m.setNumFaces(12);
  for (int i = 0; i < 12; i++) m.faces[i].setVerts(DWORD(f[i][0]), DWORD(f[i][1]), DWORD(f[i][2]));
}

// A square of two triangles in z = 0.
void quadMesh(Mesh& m) {
  m.setNumVerts(4);
  m.setVert(0, Point3(0.0f, 0.0f, 0.0f));
  m.setVert(1, Point3(1.0f, 0.0f, 0.0f));
  m.setVert(2, Point3(1.0f, 1.0f, 0.0f));
  m.setVert(3, Point3(0.0f, 1.0f, 0.0f));
  m.setNumFaces(2);
  m.faces[0].setVerts(0, 1, 2);
  m.faces[1].setVerts(0, 2, 3);
}

// An object whose render mesh and triangle conversion differ, valid over
// an interval of its own.
class TwoMeshes final : public GeomObject {
 public:
  Mesh render, converted;
  Interval validity = FOREVER;
  void DeleteThis() override { delete this; }
  Class_ID ClassID() override { return Class_ID(0x7e1a0001, 0x7e1a0002); }
  void GetClassName(MSTR& s) override { s = u"TwoMeshes"; }
  const MCHAR* GetObjectName() override { return u"TwoMeshes"; }
  ObjectState Eval(TimeValue) override { return ObjectState(this); }
  Interval ObjectValidity(TimeValue) override { return validity; }
  int IsRenderable() override { return TRUE; }
  Mesh* GetRenderMesh(TimeValue, INode*, View&, BOOL& needDelete) override {
    needDelete = FALSE;
    return &render;
  }
  int CanConvertToType(Class_ID id) override { return id == triObjectClassID ? 1 : 0; }
  Object* ConvertToType(TimeValue, Class_ID id) override {
    if (id != triObjectClassID) return nullptr;
    TriObject* tri = CreateNewTriObject();
    tri->GetMesh() = converted;
    return tri;
  }
};

Point3 placed(const KaloNodeTriMesh& m, int v) {
  const float* p = &m.vertices[std::size_t(v) * 3];
  return Point3(double(p[0]) + m.offset[0], double(p[1]) + m.offset[1], double(p[2]) + m.offset[2]);
}

TEST(NodeTriMesh, ABoxFarFromTheOriginIsPlacedClosedAndInsideOut) {
  auto* obj = new TwoMeshes;
  boxMesh(obj->render);
  INode* node = GetCOREInterface()->CreateObjectNode(obj);
  // A quarter turn about z, then far away.
  Matrix3 tm;
  tm.SetRow(0, Point3(0.0f, 1.0f, 0.0f));
  tm.SetRow(1, Point3(-1.0f, 0.0f, 0.0f));
  tm.SetRow(2, Point3(0.0f, 0.0f, 1.0f));
  tm.SetRow(3, Point3(100000.0f, -200000.0f, 3.0f));
  node->SetNodeTM(0, tm);

  KaloNodeTriMesh m;
  Interval valid;
  ASSERT_TRUE(createTriMeshFromNode(m, valid, node, nullptr, 0, 1, 1, nullptr, "box"));
  EXPECT_EQ(m.name, "box");
  ASSERT_EQ(m.numFaces(), 12);
  ASSERT_EQ(m.numVertices(), 8);
  EXPECT_DOUBLE_EQ(m.offset[0], 100000.0);
  EXPECT_DOUBLE_EQ(m.offset[1], -200000.0);
  EXPECT_DOUBLE_EQ(m.offset[2], 3.0);
  for (int v = 0; v < 8; v++) {
    const Point3 p = obj->render.getVert(v);
    const Point3 want(100000.0f - p.y, -200000.0f + p.x, 3.0f + p.z);
    const Point3 got = placed(m, v);
    for (int a = 0; a < 3; a++) EXPECT_EQ(got[a], want[a]) << v << " " << a;
    // About the offset the floats are small, with their precision kept.
    for (int a = 0; a < 3; a++) EXPECT_NEAR(std::fabs(m.vertices[std::size_t(v) * 3 + std::size_t(a)]), 1.0f, 1e-6f);
  }
  ASSERT_EQ(m.edgeFaces.size(), std::size_t(36));
  for (std::int32_t n : m.edgeFaces) EXPECT_EQ(n, 2);
  EXPECT_TRUE(m.closed());
  EXPECT_EQ(valid, FOREVER);

  // The tables are what the core's tree and inside test take.
  KaloTriangleTreeFactory* factory = getTriangleTreeFactory();
  const KaloTriMeshTables tables = m.tables();
  KaloTriangleTree* tree = factory->newTree(tables, m.numFaces(), nullptr, nullptr);
  EXPECT_EQ(tree->numFaces(), 12);
  EXPECT_NE(checkIsInside(0, Vector(0.2f, -0.3f, 0.1f), kCheckInsideStaticTriangles, tree, &tables), 0);
  EXPECT_EQ(checkIsInside(0, Vector(1.5f, 0.0f, 0.0f), kCheckInsideStaticTriangles, tree, &tables), 0);
  factory->deleteTree(tree);

  // In the object's space: the corners as they are, about their centre.
  ASSERT_TRUE(createTriMeshFromNode(m, valid, node, nullptr, 0, 0, 1, nullptr, nullptr));
  EXPECT_EQ(m.name, "");
  for (int a = 0; a < 3; a++) EXPECT_EQ(m.offset[a], 0.0);
  for (int v = 0; v < 8; v++) EXPECT_EQ(placed(m, v), obj->render.getVert(v));
  node->Delete(0, 0);
}

TEST(NodeTriMesh, EdgesCountTheirFacesAndBrokenFacesAreLeftOut) {
  struct Case {
    const char* what;
    void (*extra)(Mesh&);  // changes to the square
    int faces;
    std::vector<std::int32_t> edges;
    bool closed;
  } cases[] = {
      {"the square: the diagonal in both, the sides in one", [](Mesh&) {}, 2, {1, 1, 2, 2, 1, 1}, false},
      {"a corner index past the vertices",
       [](Mesh& m) {
         m.setNumFaces(3, TRUE);
         m.faces[2].setVerts(0, 2, 9);
       },
       2,
       {1, 1, 2, 2, 1, 1},
       false},
      {"a repeated corner",
       [](Mesh& m) {
         m.setNumFaces(3, TRUE);
         m.faces[2].setVerts(1, 1, 3);
       },
       2,
       {1, 1, 2, 2, 1, 1},
       false},
      {"a corner that is not finite",
       [](Mesh& m) {
         m.setNumVerts(5, TRUE);
         m.setVert(4, Point3(std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f));
         m.setNumFaces(3, TRUE);
         m.faces[2].setVerts(0, 1, 4);
       },
       2,
       {1, 1, 2, 2, 1, 1},
       false},
      {"the same square once more on top: every side in two, the diagonal in four",
       [](Mesh& m) {
         m.setNumFaces(4, TRUE);
         m.faces[2].setVerts(0, 2, 1);
         m.faces[3].setVerts(0, 3, 2);
       },
       4,
       {2, 2, 4, 4, 2, 2, 4, 2, 2, 2, 2, 4},
       true},
  };
  for (const Case& c : cases) {
    auto* obj = new TwoMeshes;
    quadMesh(obj->render);
    c.extra(obj->render);
    INode* node = GetCOREInterface()->CreateObjectNode(obj);
    KaloNodeTriMesh m;
    Interval valid;
    ASSERT_TRUE(createTriMeshFromNode(m, valid, node, nullptr, 0, 1, 1, nullptr, "square")) << c.what;
    EXPECT_EQ(m.numFaces(), c.faces) << c.what;
    EXPECT_EQ(m.edgeFaces, c.edges) << c.what;
    EXPECT_EQ(m.closed(), c.closed) << c.what;
    // The offset is the centre of the faces kept (the broken corner is in
    // none of them).
    EXPECT_DOUBLE_EQ(m.offset[0], 0.5) << c.what;
    EXPECT_DOUBLE_EQ(m.offset[1], 0.5) << c.what;
    for (float x : m.vertices) EXPECT_TRUE(std::isfinite(x)) << c.what;
    node->Delete(0, 0);
  }
}

TEST(NodeTriMesh, TheMeshAskedItsValidityAndTheRefusals) {
  auto* obj = new TwoMeshes;
  boxMesh(obj->render);
  quadMesh(obj->converted);
  obj->validity = Interval(0, 160);
  INode* node = GetCOREInterface()->CreateObjectNode(obj);
  KaloNodeTriMesh m;
  Interval valid;
  ASSERT_TRUE(createTriMeshFromNode(m, valid, node, nullptr, 80, 1, 1, nullptr, "render"));
  EXPECT_EQ(m.numFaces(), 12) << "the render mesh";
  EXPECT_EQ(valid, Interval(0, 160));
  ASSERT_TRUE(createTriMeshFromNode(m, valid, node, nullptr, 80, 1, 0, nullptr, "converted"));
  EXPECT_EQ(m.numFaces(), 2) << "the object converted to triangles";
  // An object given under the node: its own triangles, the node's place.
  auto* other = new TwoMeshes;
  quadMesh(other->render);
  node->SetNodeTM(0, TransMatrix(Point3(0.0f, 0.0f, 5.0f)));
  ASSERT_TRUE(createTriMeshFromNode(m, valid, node, other, 0, 1, 1, nullptr, "other"));
  EXPECT_EQ(m.numFaces(), 2);
  EXPECT_DOUBLE_EQ(m.offset[2], 5.0);
  // Without a node: the object's own space.
  ASSERT_TRUE(createTriMeshFromNode(m, valid, nullptr, other, 0, 1, 1, nullptr, "alone"));
  EXPECT_DOUBLE_EQ(m.offset[2], 0.0);

  struct Refusal {
    const char* what;
    INode* node;
    Object* obj;
  };
  auto* empty = new TwoMeshes;
  auto* broken = new TwoMeshes;
  quadMesh(broken->render);
  broken->render.faces[0].setVerts(0, 0, 1);
  broken->render.faces[1].setVerts(2, 3, 7);
  const Refusal refusals[] = {{"neither node nor object", nullptr, nullptr},
                              {"an object without triangles", nullptr, empty},
                              {"only broken triangles", nullptr, broken}};
  for (const Refusal& r : refusals) {
    ASSERT_TRUE(createTriMeshFromNode(m, valid, node, nullptr, 0, 1, 1, nullptr, "before"));
    EXPECT_FALSE(createTriMeshFromNode(m, valid, r.node, r.obj, 0, 1, 1, nullptr, "refused")) << r.what;
    EXPECT_EQ(m.numFaces(), 0) << r.what;
    EXPECT_TRUE(m.vertices.empty() && m.edgeFaces.empty()) << r.what;
    EXPECT_EQ(valid, NEVER) << r.what;
  }
  other->DeleteMe();
  empty->DeleteMe();
  broken->DeleteMe();
  node->Delete(0, 0);
}

}  // namespace
}  // namespace KUtils
