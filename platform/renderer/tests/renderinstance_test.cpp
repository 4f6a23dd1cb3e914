// The renderer's instances as host code sees them: a mesh instance's
// faces and vertices in camera space (normals through the inverse
// transpose), neutral answers for a face it does not have or an object
// without a mesh, and the render's list of them through the effects'
// global context.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "krender/effectpass.h"
#include "krender/krenderobject.h"

namespace {
using KUtils::KRenderInstance;

struct MeshObject : KUtils::KaloDefaultMeshObject {
  // One triangle in the xy plane facing +z, with a slanted normal at its
  // first corner.
  MeshObject() {
    meshDesc.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    meshDesc.faces = {0, 1, 2};
    meshDesc.normals = {1, 0, 1, 0, 0, 1, 0, 0, 1};
  }
};

bool near(const Point3& a, const Point3& b) {
  return std::fabs(a.x - b.x) < 1e-5f && std::fabs(a.y - b.y) < 1e-5f && std::fabs(a.z - b.z) < 1e-5f;
}

struct MeshInstance : ::testing::Test {
  MeshInstance() {
    inst.renderObject = &mesh;
    // Object to camera: x stretched by 2, then moved by (5, 6, 7).
    inst.objToCam = Matrix3(true);
    inst.objToCam.SetRow(0, Point3(2, 0, 0));
    inst.objToCam.SetRow(3, Point3(5, 6, 7));
  }
  MeshObject mesh;
  KRenderInstance inst;
};

TEST_F(MeshInstance, AnswersItsFacesAndVerticesInCameraSpace) {
  RenderInstance& host = inst;
  EXPECT_TRUE(near(host.GetCamVert(1), Point3(7, 6, 7)));
  Point3 cam[3], obj[3];
  host.GetCamVerts(0, cam);
  host.GetObjVerts(0, obj);
  EXPECT_TRUE(near(cam[0], Point3(5, 6, 7)) && near(cam[1], Point3(7, 6, 7)) && near(cam[2], Point3(5, 7, 7)));
  EXPECT_TRUE(near(obj[1], Point3(1, 0, 0)) && near(obj[2], Point3(0, 1, 0)));
  EXPECT_TRUE(near(host.GetFaceNormal(0), Point3(0, 0, 1)));
  // (1, 0, 1) under a stretch of x by 2 leans towards z: (0.5, 0, 1)
  // normalised keeps it perpendicular to the stretched face.
  const float l = std::sqrt(1.25f);
  EXPECT_TRUE(near(host.GetFaceVertNormal(0, 0), Point3(0.5f / l, 0.0f, 1 / l)));
  Point3 n[3];
  host.GetFaceVertNormals(0, n);
  EXPECT_TRUE(near(n[0], Point3(0.5f / l, 0.0f, 1 / l)) && near(n[2], Point3(0, 0, 1)));
}

TEST_F(MeshInstance, AFaceOrVertexItDoesNotHaveGetsTheNeutralAnswers) {
  RenderInstance& host = inst;
  const Point3 mark(9, 9, 9);
  for (int face : {-1, 1, 1000}) {
    Point3 p[3] = {mark, mark, mark};
    host.GetCamVerts(face, p);
    host.GetObjVerts(face, p);
    host.GetFaceVertNormals(face, p);
    EXPECT_EQ(p[0], mark) << face;
    EXPECT_EQ(host.GetFaceNormal(face), Point3(0, 0, 1)) << face;
  }
  EXPECT_EQ(host.GetFaceVertNormal(0, 3), Point3(0, 0, 1));
  EXPECT_EQ(host.GetCamVert(-1), Point3(0, 0, 0));
  EXPECT_EQ(host.GetCamVert(3), Point3(0, 0, 0));
  KRenderInstance bare;
  EXPECT_EQ(bare.GetFaceNormal(0), Point3(0, 0, 1));
  EXPECT_EQ(bare.GetEvalObject(), nullptr);
  EXPECT_EQ(bare.GetINode(), nullptr);
  EXPECT_EQ(bare.GetMtl(0), nullptr);
  EXPECT_EQ(bare.MtlRequirements(0, 0), 0u);
}

TEST(EffectRenderContext, ListsTheRendersInstancesInOrder) {
  KRenderInstance a, b;
  std::vector<KRenderInstance*> list = {&a, &b};
  KUtils::KaloEffectRenderContext gc;
  EXPECT_EQ(gc.NumRenderInstances(), 0) << "outside a render";
  EXPECT_EQ(gc.GetRenderInstance(0), nullptr);
  gc.instances = &list;
  ASSERT_EQ(gc.NumRenderInstances(), 2);
  EXPECT_EQ(gc.GetRenderInstance(0), static_cast<RenderInstance*>(&a));
  EXPECT_EQ(gc.GetRenderInstance(1), static_cast<RenderInstance*>(&b));
  EXPECT_EQ(gc.GetRenderInstance(2), nullptr);
}

}  // namespace
