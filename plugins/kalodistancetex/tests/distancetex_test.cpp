// kalo-test: threads DistanceThreads
// The distance texture over a unit cube: the blend by distance, the far
// colour at and beyond the distance, inside points by the renderer's inside
// test in a render and the faces' orientation outside one, solid fills, the empty list, the textured distance, the
// editor's ground quad, particles as tiny surfaces, and many threads
// building the tree at once.
#include "distancetex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "materials_testing.h"
#include "max/core/classdesc.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "max/scene/particleflow.h"
#include "max/scene/triobject.h"
#include "max/shading/testshadecontext.h"

namespace {

using namespace KaloDistanceTex;
using KaloMaterialsTesting::TestTexmap;

// The cube [0, 1]^3, faces wound outwards.
INode* unitCube() {
  auto* tri = new TriObject();
  Mesh& m = tri->GetMesh();
  m.setNumVerts(8);
  for (int i = 0; i < 8; i++) m.setVert(i, float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1));
  const int f[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                        {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
  m.setNumFaces(12);
  for (int i = 0; i < 12; i++) m.faces[i].setVerts(DWORD(f[i][0]), DWORD(f[i][1]), DWORD(f[i][2]));
  return GetCOREInterface()->CreateObjectNode(tri);
}

class DistanceTex : public ::testing::Test {
 protected:
  void SetUp() override {
    tex = new KaloDistanceTexMap();
    pb = tex->pblock;
    pb->SetValue(kFarColor, 0, Color(1.0f, 0.0f, 0.0f));
    pb->SetValue(kNearColor, 0, Color(0.0f, 0.0f, 1.0f));
    pb->SetValue(kDistance, 0, 2.0f);
  }
  void TearDown() override { tex->DeleteMe(); }
  void withCube() {
    cube = unitCube();
    pb->SetCount(kObjects, 1);
    pb->SetValue(kObjects, 0, cube, 0);
  }
  AColor at(float x, float y, float z) {
    Interval v = FOREVER;
    tex->Update(0, v);
    sc.point = Point3(x, y, z);
    return tex->EvalColor(sc);
  }
  KaloDistanceTexMap* tex = nullptr;
  IParamBlock2* pb = nullptr;
  INode* cube = nullptr;
  TestShadeContext sc;
};

TEST_F(DistanceTex, BlendByDistanceToTheCube) {
  withCube();
  struct Case {
    Point3 p;
    float d;  // distance to the cube
  };
  const Case cases[] = {{Point3(1.5f, 0.5f, 0.5f), 0.5f},
                        {Point3(0.5f, 0.5f, -1.0f), 1.0f},
                        {Point3(2.0f, 2.0f, 0.5f), std::sqrt(2.0f)},
                        {Point3(0.5f, 0.5f, 1.0f), 0.0f}};
  for (const Case& c : cases) {
    const AColor got = at(c.p.x, c.p.y, c.p.z);
    const float u = c.d / 2.0f;  // far u + near (1 - u)
    EXPECT_NEAR(got.r, u, 1e-5f) << c.d;
    EXPECT_NEAR(got.b, 1.0f - u, 1e-5f) << c.d;
    EXPECT_EQ(got.a, 1.0f);
  }
  // At and beyond the distance: the far colour.
  EXPECT_EQ(at(3.0f, 0.5f, 0.5f), AColor(1.0f, 0.0f, 0.0f, 1.0f));
  EXPECT_EQ(at(30.0f, 0.5f, 0.5f), AColor(1.0f, 0.0f, 0.0f, 1.0f));
}

TEST_F(DistanceTex, InsidePointsTakeTheInsideColourWhenAsked) {
  withCube();
  pb->SetValue(kInsideColor, 0, Color(0.0f, 1.0f, 0.0f));
  // Without the separate flag inside points blend with the near colour.
  EXPECT_NEAR(at(0.5f, 0.5f, 0.75f).b, 1.0f - 0.125f, 1e-5f);
  pb->SetValue(kInsideSeparate, 0, 1);
  const AColor in = at(0.5f, 0.5f, 0.75f);  // 0.25 from the top face
  EXPECT_NEAR(in.r, 0.125f, 1e-5f);
  EXPECT_NEAR(in.g, 0.875f, 1e-5f);
  EXPECT_EQ(in.b, 0.0f);
  EXPECT_NEAR(at(0.5f, 0.5f, 1.25f).b, 0.875f, 1e-5f);  // outside: near
  // Solid inside: the inside colour whatever the distance.
  pb->SetValue(kInsideSolid, 0, 1);
  EXPECT_EQ(at(0.5f, 0.5f, 0.5f), AColor(0.0f, 1.0f, 0.0f, 1.0f));
  EXPECT_NEAR(at(0.5f, 0.5f, 1.25f).r, 0.125f, 1e-5f);
}

TEST_F(DistanceTex, EmptyListAndTexturedDistance) {
  // No faces: u = 1.01 (1 + distance) / distance, the far colour.
  EXPECT_EQ(at(0.0f, 0.0f, 0.0f), AColor(1.0f, 0.0f, 0.0f, 1.0f));
  // A distance map that raises D past 1.01 R brings the near colour in.
  auto* map = new TestTexmap();
  map->color = AColor(3.0f, 3.0f, 3.0f, 1.0f);
  pb->SetValue(kTexDistance, 0, static_cast<Texmap*>(map));
  const AColor c = at(0.0f, 0.0f, 0.0f);
  const float u = 1.01f * 3.0f / 6.0f;
  EXPECT_NEAR(c.r, u, 1e-5f);
  EXPECT_NEAR(c.b, 1.0f - u, 1e-5f);
}

TEST_F(DistanceTex, OnlyTheObjectListGathersAgain) {
  withCube();
  at(0.0f, 0.0f, 0.0f);
  EXPECT_EQ(tex->sceneTree.tree.numFaces(), 12);
  pb->SetValue(kDistance, 0, 3.0f);
  at(0.0f, 0.0f, 0.0f);
  EXPECT_EQ(tex->sceneTree.tree.numFaces(), 12);
  EXPECT_TRUE(tex->sceneTree.valid.InInterval(0));
  pb->SetCount(kObjects, 0);
  at(0.0f, 0.0f, 0.0f);
  EXPECT_EQ(tex->sceneTree.tree.numFaces(), 0);
  // The editor's preview measures to the ground quad, and the texture
  // shows no references meanwhile.
  tex->RenderBegin(0, 2);
  EXPECT_EQ(tex->NumRefs(), 0);
  const AColor c = at(0.0f, 0.0f, 1.0f);
  EXPECT_NEAR(c.r, 1.0f / 3.0f, 1e-5f);  // 1 above the quad, distance 3
  tex->RenderEnd(0);
  EXPECT_EQ(tex->NumRefs(), 1);
  EXPECT_EQ(tex->GetSubTexmapSlotName(3), MSTR(u"DistanceTexture"));
  EXPECT_EQ(tex->SubAnimName(5), MSTR(u"DistanceTexture"));
}

TEST(DistanceThreads, FirstEvaluationsBuildTheTreeOnce) {
  auto* tex = new KaloDistanceTexMap();
  IParamBlock2* pb = tex->pblock;
  pb->SetValue(kDistance, 0, 2.0f);
  pb->SetValue(kFarColor, 0, Color(1.0f, 0.0f, 0.0f));
  INode* cube = unitCube();
  pb->SetCount(kObjects, 1);
  pb->SetValue(kObjects, 0, cube, 0);
  Interval v = FOREVER;
  tex->Update(0, v);
  std::vector<std::thread> threads;
  std::vector<float> got(8);
  for (int t = 0; t < 8; t++)
    threads.emplace_back([&, t] {
      TestShadeContext sc;
      sc.point = Point3(1.0f + 0.1f * float(t), 0.5f, 0.5f);
      for (int k = 0; k < 100; k++) got[std::size_t(t)] = tex->EvalColor(sc).r;
    });
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < 8; t++) EXPECT_NEAR(got[std::size_t(t)], 0.05f * float(t), 1e-5f) << t;
  tex->DeleteMe();
}

}  // namespace

namespace {

INode* particleHelper(const Class_ID& id) {
  ClassDesc* cd = ClassDirectory::GetInstance().FindClass(HELPER_CLASS_ID, id);
  if (!cd) return nullptr;
  return GetCOREInterface()->CreateObjectNode(static_cast<Object*>(static_cast<Animatable*>(cd->Create(FALSE))));
}

TEST_F(DistanceTex, ParticlesAreTinySurfacesAtTheirPositions) {
  INode* sys = particleHelper(PF_SOURCE_CLASS_ID);
  INode* group = particleHelper(PF_GROUP_CLASS_ID);
  ASSERT_TRUE(sys && group);
  IParamBlock2* gb = group->GetObjectRef()->GetParamBlock(0);
  gb->SetValue(gb->GetDesc()->IndextoID(0), 0, sys);
  pb->SetCount(kObjects, 1);
  pb->SetValue(kObjects, 0, sys, 0);
  const TimeValue t = TIME_TICKSPERSEC;  // a second in: about ten particles
  auto* g = dynamic_cast<IParticleGroup*>(GetPFObject(group->GetObjectRef())->GetInterface(PARTICLEGROUP_INTERFACE));
  ASSERT_NE(g, nullptr);
  const int n = g->NumParticles(t);
  ASSERT_GT(n, 3);
  Interval v = FOREVER;
  tex->Update(t, v);
  // Beside each particle: the distance to the nearest particle.
  for (int i = 0; i < n; i++) {
    const Point3 q = g->GetParticle(t, i).position + Point3(0.3f, 0.2f, 0.0f);
    float d = 1e30f;
    for (int k = 0; k < n; k++) d = std::min(d, (q - g->GetParticle(t, k).position).Length());
    sc.point = q;
    const AColor got = tex->EvalColor(sc);
    EXPECT_NEAR(got.r, std::min(d, 2.0f) / 2.0f, 2e-3f) << i;
  }
  // The particles move: a later time gathers them again.
  EXPECT_TRUE(v.InInterval(t));
  EXPECT_FALSE(v.InInterval(t + 1));
  group->Delete(0);
  sys->Delete(0);
}

}  // namespace

namespace {

// The cube [0, 1]^3 with every face wound inwards.
INode* inwardCube() {
  INode* node = unitCube();
  Mesh& m = dynamic_cast<TriObject*>(node->GetObjectRef())->GetMesh();
  for (int i = 0; i < m.getNumFaces(); i++) {
    Face& f = m.faces[i];
    f.setVerts(f.getVert(0), f.getVert(2), f.getVert(1));
  }
  return node;
}

// In a render the side of the surface is the renderer's inside test, which
// counts crossings of the closed mesh: a cube whose faces point inwards has
// the same inside as one whose faces point out. Outside a render (no render
// thread) the nearest face's orientation still decides, so the inward cube
// reads inside out there.
TEST_F(DistanceTex, InARenderTheInsideIsTheRenderersWhicheverWayTheFacesPoint) {
  pb->SetValue(kInsideColor, 0, Color(0.0f, 1.0f, 0.0f));
  pb->SetValue(kOutsideColor, 0, Color(1.0f, 1.0f, 0.0f));
  pb->SetValue(kInsideSeparate, 0, 1);
  pb->SetValue(kOutsideSeparate, 0, 1);
  const AColor inside(0.0f, 1.0f, 0.0f, 1.0f), outside(1.0f, 1.0f, 0.0f, 1.0f);
  struct Case {
    const char* what;
    bool inward, inRender;
    Point3 p;
    AColor want;  // the solid fills: the side alone decides
  } const cases[] = {
      {"outward, render, inside", false, true, Point3(0.5f, 0.5f, 0.75f), inside},
      {"outward, render, outside", false, true, Point3(0.5f, 0.5f, 1.25f), outside},
      {"inward, render, inside", true, true, Point3(0.5f, 0.5f, 0.75f), inside},
      {"inward, render, near a corner inside", true, true, Point3(0.9f, 0.95f, 0.1f), inside},
      {"inward, render, outside", true, true, Point3(1.5f, 0.5f, 0.5f), outside},
      {"outward, no render, inside", false, false, Point3(0.5f, 0.5f, 0.75f), inside},
      {"inward, no render, inside reads outside", true, false, Point3(0.5f, 0.5f, 0.75f), outside},
      {"inward, no render, outside reads inside", true, false, Point3(1.5f, 0.5f, 0.5f), inside},
  };
  pb->SetValue(kInsideSolid, 0, 1);
  pb->SetValue(kOutsideSolid, 0, 1);
  INode* cubes[2] = {unitCube(), inwardCube()};
  pb->SetCount(kObjects, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pb->SetValue(kObjects, 0, cubes[c.inward ? 1 : 0], 0);
    Interval v = FOREVER;
    tex->Update(0, v);
    KaloMaterialsTesting::TestContext render(3);
    for (int k = 0; k < 3; k++) render.hitPoint[k] = c.p[k];
    sc.point = c.p;
    ShadeContext& at = c.inRender ? render.getShadeContext() : static_cast<ShadeContext&>(sc);
    EXPECT_EQ(tex->EvalColor(at), c.want);
  }
  // Not solid: a blend of far and the side's own colour by the distance.
  pb->SetValue(kInsideSolid, 0, 0);
  pb->SetValue(kObjects, 0, cubes[1], 0);
  Interval v = FOREVER;
  tex->Update(0, v);
  KaloMaterialsTesting::TestContext render(0);
  render.hitPoint[0] = render.hitPoint[1] = 0.5;
  render.hitPoint[2] = 0.75;  // 0.25 from the top, distance 2
  const AColor blend = tex->EvalColor(render.getShadeContext());
  EXPECT_NEAR(blend.r, 0.125f, 1e-5f);
  EXPECT_NEAR(blend.g, 0.875f, 1e-5f);
  EXPECT_EQ(blend.b, 0.0f);
}

// Render threads that all ask for a side first build the renderer's tree
// once, under the texture's lock, and all read the same inside.
TEST(DistanceThreads, RenderThreadsShareOneInsideTree) {
  auto* tex = new KaloDistanceTexMap();
  IParamBlock2* pb = tex->pblock;
  pb->SetValue(kInsideColor, 0, Color(0.0f, 1.0f, 0.0f));
  pb->SetValue(kInsideSeparate, 0, 1);
  pb->SetValue(kInsideSolid, 0, 1);
  pb->SetCount(kObjects, 1);
  pb->SetValue(kObjects, 0, inwardCube(), 0);
  Interval v = FOREVER;
  tex->Update(0, v);
  std::vector<std::thread> threads;
  pb->SetValue(kFarColor, 0, Color(1.0f, 0.0f, 0.0f));
  pb->SetValue(kNearColor, 0, Color(0.0f, 0.0f, 1.0f));
  std::vector<int> right(8, 0);
  for (int t = 0; t < 8; t++)
    threads.emplace_back([&, t] {
      KaloMaterialsTesting::TestContext ctx(t);
      for (int k = 0; k < 200; k++) {
        const bool in = (k + t) % 2 == 0;
        ctx.hitPoint[0] = in ? 0.2 + 0.003 * k : 1.2 + 0.003 * k;
        ctx.hitPoint[1] = 0.5;
        ctx.hitPoint[2] = 0.5;
        right[std::size_t(t)] += (tex->EvalColor(ctx.getShadeContext()).g == 1.0f) == in ? 1 : 0;
      }
    });
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < 8; t++) EXPECT_EQ(right[std::size_t(t)], 200) << t;
  EXPECT_EQ(tex->sceneTree.insideTree->numFaces(), 12);
  tex->DeleteMe();
}

}  // namespace
