// The vector-displacement bake: a target shifted along W or U encodes as
// blue or red, no target the zero displacement, a mirrored island wins over
// an overlapping normal one, a point outside every face gets nothing, and
// the bump-normal channel outside shadow mode.
#include "vectorbake.h"

#include <gtest/gtest.h>

#include "kalo/channelsink.h"
#include "materials_testing.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "max/scene/triobject.h"
#include "max/shading/testshadecontext.h"

namespace {

using namespace KaloVectorDispl;

// The shaded point: object-space point p, texture coordinates uv, the UVW
// frame of the world axes.
class BakePoint : public KaloMaterialsTesting::TestContext {
 public:
  Point3 pObj{0.5f, 0.5f, 0.0f}, uv{0.5f, 0.5f, 0.0f};
  Point3 PObj() override { return pObj; }
  Point3 UVW(int) override { return uv; }
  void DPdUVW(Point3 dP[3], int) override {
    dP[0] = Point3(2.0f, 0.0f, 0.0f);
    dP[1] = Point3(0.0f, 2.0f, 0.0f);
    dP[2] = Point3(0.0f, 0.0f, 2.0f);
  }
};

// The unit quad at height z, moved by dx, its texture coordinates its x
// and y (mirrored in u when asked).
INode* quad(float z, float dx = 0.0f, bool mirrored = false) {
  auto* tri = new TriObject();
  Mesh& m = tri->GetMesh();
  m.setNumVerts(4);
  for (int i = 0; i < 4; i++) m.setVert(i, float(i & 1) + dx, float(i >> 1), z);
  m.setNumFaces(2);
  m.faces[0].setVerts(0, 1, 2);
  m.faces[1].setVerts(1, 3, 2);
  m.setNumMaps(2);
  m.setMapSupport(1);
  m.setNumMapVerts(1, 4);
  for (int i = 0; i < 4; i++) {
    const float u = float(i & 1);
    m.setMapVert(1, i, Point3(mirrored ? 1.0f - u : u, float(i >> 1), 0.0f));
  }
  m.setNumMapFaces(1, 2);
  m.mapFaces(1)[0] = TVFace(0, 1, 2);
  m.mapFaces(1)[1] = TVFace(1, 3, 2);
  return GetCOREInterface()->CreateObjectNode(tri);
}

class Bake : public ::testing::Test {
 protected:
  void SetUp() override { bake = new KaloVectorDisplBake(); }
  void TearDown() override { bake->DeleteMe(); }
  Color shade(INode* targetNode) {
    bake->pblock->SetValue(kTargetGeometry, 0, targetNode);
    Interval v = FOREVER;
    bake->Update(0, v);
    p.out.c = Color(-9.0f, -9.0f, -9.0f);
    bake->Shade(p.getShadeContext());
    return p.out.c;
  }
  KaloVectorDisplBake* bake = nullptr;
  BakePoint p;
};

TEST_F(Bake, TargetOffsetsEncodeInTheTangentFrame) {
  struct Case {
    const char* name;
    float z, dx;
    Color want;
  };
  const Case cases[] = {
      {"same point", 0.0f, 0.0f, Color(0.5f, 0.5f, 0.5f)},
      {"0.25 along W", 0.25f, 0.0f, Color(0.5f, 0.5f, 0.75f)},
      {"1 along U", 0.0f, 1.0f, Color(1.0f, 0.5f, 0.5f)},
  };
  for (const Case& c : cases) {
    const Color got = shade(quad(c.z, c.dx));
    EXPECT_NEAR(got.r, c.want.r, 1e-5f) << c.name;
    EXPECT_NEAR(got.g, c.want.g, 1e-5f) << c.name;
    EXPECT_NEAR(got.b, c.want.b, 1e-5f) << c.name;
  }
  // Amount and shift: (d - S) / A along W.
  bake->pblock->SetValue(kDisplacementAmount, 0, 2.0f);
  bake->pblock->SetValue(kDisplacementShift, 0, 0.0f);
  EXPECT_NEAR(shade(quad(0.5f)).b, 0.25f, 1e-5f);
}

TEST_F(Bake, NoTargetOrNoFaceGivesTheZeroDisplacement) {
  const Color none = shade(nullptr);
  EXPECT_EQ(none, Color(0.5f, 0.5f, 0.5f));  // (0.5, 0.5, -S/A)
  p.uv = Point3(3.0f, 3.0f, 0.0f);           // outside every face
  const Color outside = shade(quad(0.25f));
  EXPECT_EQ(outside, Color(0.5f, 0.5f, 0.5f));
  // Channel 2 on a target that has only channel 1: no tree.
  p.uv = Point3(0.5f, 0.5f, 0.0f);
  bake->pblock->SetValue(kBakeMapChannel, 0, 2);
  EXPECT_EQ(shade(quad(0.25f)), Color(0.5f, 0.5f, 0.5f));
  // Another renderer's context: nothing written.
  TestShadeContext host;
  host.out.c = Color(-1.0f, -1.0f, -1.0f);
  bake->Shade(host);
  EXPECT_EQ(host.out.c, Color(-1.0f, -1.0f, -1.0f));
}

TEST_F(Bake, MirroredIslandIsPreferred) {
  // One mesh with both islands over the same (u, v): the normal one at
  // height 0, the mirrored one at 0.5; in either face order the mirrored
  // one is met first.
  for (bool mirroredFirst : {false, true}) {
    auto* tri = new TriObject();
    Mesh& m = tri->GetMesh();
    m.setNumVerts(8);
    const float zNormal = 0.0f, zMirrored = 0.5f;
    const int normalBase = mirroredFirst ? 4 : 0, mirroredBase = mirroredFirst ? 0 : 4;
    for (int i = 0; i < 4; i++) m.setVert(normalBase + i, float(i & 1), float(i >> 1), zNormal);
    for (int i = 0; i < 4; i++) m.setVert(mirroredBase + i, float(i & 1), float(i >> 1), zMirrored);
    m.setNumFaces(4);
    m.faces[0].setVerts(0, 1, 2);
    m.faces[1].setVerts(1, 3, 2);
    m.faces[2].setVerts(4, 5, 6);
    m.faces[3].setVerts(5, 7, 6);
    m.setNumMaps(2);
    m.setMapSupport(1);
    m.setNumMapVerts(1, 8);
    for (int i = 0; i < 4; i++) m.setMapVert(1, normalBase + i, Point3(float(i & 1), float(i >> 1), 0.0f));
    for (int i = 0; i < 4; i++) m.setMapVert(1, mirroredBase + i, Point3(1.0f - float(i & 1), float(i >> 1), 0.0f));
    m.setNumMapFaces(1, 4);
    m.mapFaces(1)[0] = TVFace(0, 1, 2);
    m.mapFaces(1)[1] = TVFace(1, 3, 2);
    m.mapFaces(1)[2] = TVFace(4, 5, 6);
    m.mapFaces(1)[3] = TVFace(5, 7, 6);
    const Color c = shade(GetCOREInterface()->CreateObjectNode(tri));
    EXPECT_NEAR(c.b, 1.0f, 1e-5f) << mirroredFirst;  // the mirrored island
  }
}

TEST_F(Bake, HostSide) {
  EXPECT_EQ(bake->ClassID(), Class_ID(0x637e4a5a, 0x50613d28));
  EXPECT_EQ(bake->SuperClassID(), MATERIAL_CLASS_ID);
  EXPECT_EQ(bake->GetDiffuse(), Color(0.5f, 0.5f, 0.5f));
  EXPECT_EQ(bake->pblock->GetFloat(kDisplacementShift), -0.5f);
  EXPECT_EQ(bake->pblock->GetInt(kBakeMapChannel), 1);
}

}  // namespace
