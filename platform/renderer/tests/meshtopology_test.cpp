// The core's meshes tell a texture their topology at a hit: polygons (a fan
// of triangles each, when the mesh names them), vertices in the mesh's own
// space, the world-point map and the object space of the hit instance.
#include <gtest/gtest.h>

#include "kalo/meshtopology.h"
#include "kalo/objectspace.h"
#include "render_setup.h"
#include "scene_builder.h"
#include "test_materials.h"

namespace KUtils {
namespace {

// A floor of a quad and a triangle, given as two polygons: 4 + 3 corners.
KaloMeshDesc quadAndTriangle() {
  KaloMeshDesc m;
  m.positions = {-50, -50, 0, 50, -50, 0, 50, 50, 0, -50, 50, 0, 60, 60, 0};
  m.faces = {0, 1, 2, 0, 2, 3, 2, 4, 3};
  m.polygonDegrees = {4, 3};
  return m;
}

TEST(MeshTopology, AMeshAnswersItsPolygonsAtItsHits) {
  testing::RenderSetup f;
  testing::TestLambertMtl mtl;
  // The floor view's camera over a floor named as polygons.
  KaloMeshDesc m = quadAndTriangle();
  ASSERT_GE(f.addMesh(m, &mtl), 0);
  f.core.getSettings().giOn = 0;
  f.scene.camera.setup(Vector(0, -1, 1), Vector(0, 1, -1), Vector(0, 0, 1), 0.2f * 3.14159265f / 180.0f, 2, 2);
  bool asked = false;
  mtl.onGetBSDF = [&](KaloContext& ctx) {
    if (asked || !ctx.shadeInstance) return;
    auto* q = static_cast<MeshTopologyQuery*>(ctx.shadeInstance->getInterface(ids::kMeshTopologyQuery));
    ASSERT_NE(q, nullptr);
    asked = true;
    EXPECT_EQ(q->polygonCount(0), 2);
    EXPECT_FALSE(q->hasDirectMapping());
    EXPECT_EQ(q->triangleCount(0), 3);
    EXPECT_EQ(q->vertexCount(0), 5);
    EXPECT_EQ(q->polygonDegree(0, 0), 4);
    EXPECT_EQ(q->polygonDegree(0, 1), 3);
    EXPECT_EQ(q->polygonDegree(0, 2), 0);
    const int corners[4] = {0, 1, 2, 3};
    for (int k = 0; k < 4; k++) EXPECT_EQ(q->polygonVertex(0, 0, k), corners[k]);
    EXPECT_EQ(q->polygonVertex(0, 1, 0), 2);
    EXPECT_EQ(q->polygonVertex(0, 1, 2), 3);
    EXPECT_EQ(q->polygonVertex(0, 0, 4), -1);
    EXPECT_EQ(q->trianglePolygon(0, 0), 0);
    EXPECT_EQ(q->trianglePolygon(0, 1), 0);
    EXPECT_EQ(q->trianglePolygon(0, 2), 1);
    EXPECT_EQ(q->trianglePolygon(0, 3), -1);
    EXPECT_EQ(q->triangleVertex(0, 2, 1), 4);
    EXPECT_EQ(q->vertexPosition(0, 4).x, 60.0f);
    EXPECT_EQ(q->polygonCenter(0, 0).x, 0.0f);
    EXPECT_EQ(q->triangleVertex(0, ctx.primId, 0), int(m.faces[std::size_t(ctx.primId) * 3]));
    auto* w = static_cast<WorldPointToObject*>(ctx.shadeInstance->getInterface(ids::kWorldPointToObject));
    ASSERT_NE(w, nullptr);
    const Vector p = w->worldPointToObject(ctx, ctx.getHitPoint());
    EXPECT_NEAR(p.z, 0.0f, 1e-5f);  // a plain mesh: world and its space agree
    auto* os = static_cast<ObjectSpaceInterface*>(ctx.shadeInstance->getInterface(ids::kObjectShadeInstance));
    ASSERT_NE(os, nullptr);
    EXPECT_EQ(getObjectSpace(ctx), os);
  };
  ASSERT_FALSE(f.render(2, 2).empty());
  EXPECT_TRUE(asked);
}

TEST(MeshTopology, PolygonsThatDoNotCoverTheTrianglesAreRefused) {
  testing::RenderSetup f;
  KaloMeshDesc m = quadAndTriangle();
  m.polygonDegrees = {4, 4};
  EXPECT_LT(f.scene.addMesh(m), 0);
  m.polygonDegrees = {2, 3, 4};
  EXPECT_LT(f.scene.addMesh(m), 0);
  m.polygonDegrees = {5};
  EXPECT_GE(f.scene.addMesh(m), 0);
  m.polygonDegrees.clear();
  EXPECT_GE(f.scene.addMesh(m), 0);  // every triangle its own polygon
}

}  // namespace
}  // namespace KUtils
