// The clipping shader in a render of the renderer core: what a plane
// clipper removes, where it caps, with whose material and material ID, and
// how shadow rays pass the cut side.
// kalo-test: threads
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "clippershader.h"
#include "kalo/flags.h"
#include "planeinstance.h"
#include "render_setup.h"
#include "scene_builder.h"
#include "test_materials.h"

namespace KaloClipperPlugin {
namespace {
using namespace KUtils;
using namespace KUtils::testing;

constexpr int kPlaneId = 9, kSphereId = 3, kBoxId = 4, kGroundId = 5, kRoofId = 6;
constexpr int kSize = 24;

struct ExcludeOne final : ExclNodeCallback {
  int id = -1;
  int isExcluded(int renderId) const override { return renderId == id; }
};

// A plane clipper at the origin (normal +z) over a scene seen from the
// side and a little above.
struct ClipScene {
  RenderSetup f{1};
  TestLambertMtl cap, object;
  InfinitePlaneInstance plane{nullptr, nullptr, nullptr, kPlaneId};
  ClipperShader shader;
  std::atomic<int> objectAbove{0}, capHits{0}, objectOnPlane{0}, idOnPlane{-1};
  ClipScene() {
    cap.color = KUtils::Color(0.1f, 0.9f, 0.1f);
    object.color = KUtils::Color(0.9f, 0.1f, 0.1f);
    cap.onGetBSDF = [this](KaloContext& rc) {
      if (!(rc.rayFlags & rayflags::kShadow)) capHits++;
    };
    object.onGetBSDF = [this](KaloContext& rc) {
      if (rc.rayFlags & rayflags::kShadow) return;
      if (rc.hitPoint[2] > 1e-3) objectAbove++;
      if (std::fabs(rc.hitPoint[2]) < 1e-4) {
        objectOnPlane++;
        idOnPlane = rc.mtlId;
      }
    };
    plane.KRenderInstance::shadeable = f.shadeable(&cap);
    plane.clipperGeometry = 1;
    plane.setPlaneTransform(Matrix3());
    plane.compileGeometry(&f.core, f.scene);
    f.core.getSettings().giOn = 0;
    f.scene.camera.setup(Vector(0, -6, 3), Vector(0, 6, -3), Vector(0, 0, 1), 0.6f, kSize, kSize);
    f.core.setNumThreads(4);
    shader.planeRenderId = kPlaneId;
    shader.active = 1;
  }
  void addSphere() {
    KaloObjectDesc d;
    d.shadeable = f.shadeable(&object);
    d.renderId = kSphereId;
    const double c[3] = {0, 0, 0};
    f.scene.addSphere(c, 1.0, d);
  }
  void addBox() {
    KaloMeshDesc m = makeBox(Vector(-1, -1, -1), Vector(1, 1, 1), false);
    m.shadeable = f.shadeable(&object);
    m.renderId = kBoxId;
    f.scene.addMesh(m);
  }
  std::vector<float> render() {
    objectAbove = capHits = objectOnPlane = 0;
    shader.prepareStacks(4);
    shader.registerWith(*f.core.getSequenceData());
    std::vector<float> img = f.render(kSize, kSize);
    shader.withdraw();
    return img;
  }
};

TEST(ClipperShader, APlaneRemovesEveryCameraHitAboveItAndCapsTheSphere) {
  ClipScene s;
  s.addSphere();
  ASSERT_FALSE(s.render().empty());
  EXPECT_EQ(s.objectAbove.load(), 0);
  EXPECT_GT(s.capHits.load(), 0);
  // Inactive (an invalid clip mesh), every hit stays: the upper half is
  // seen in front of the plane.
  s.shader.active = 0;
  s.render();
  EXPECT_GT(s.objectAbove.load(), 0);
}

TEST(ClipperShader, TheCapTakesTheClippersTheObjectsMaterialOrItsMaterialId) {
  struct Case {
    const char* what;
    int useObjMtl, setMaterialID;
    bool objectCaps;
    int id;
  } cases[] = {{"the clipper's material", 0, 0, false, 0},
               {"the box's material", 1, 0, true, 0},
               {"the box's sub-material 3", 1, 1, true, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClipScene s;
    s.addBox();
    s.shader.useObjMtl = c.useObjMtl;
    s.shader.setMaterialID = c.setMaterialID;
    s.shader.materialID = 2;  // the parameter's 3 minus 1
    ASSERT_FALSE(s.render().empty());
    EXPECT_EQ(s.objectAbove.load(), 0);
    if (c.objectCaps) {
      EXPECT_EQ(s.capHits.load(), 0);
      EXPECT_GT(s.objectOnPlane.load(), 0);
      EXPECT_EQ(s.idOnPlane.load(), c.id);
    } else {
      EXPECT_GT(s.capHits.load(), 0);
      EXPECT_EQ(s.objectOnPlane.load(), 0);
    }
  }
}

TEST(ClipperShader, AnExcludedObjectIsNeitherCutNorCapped) {
  ClipScene s;
  s.addSphere();
  ExcludeOne ex;
  ex.id = kSphereId;
  s.shader.excl = &ex;
  ASSERT_FALSE(s.render().empty());
  EXPECT_GT(s.objectAbove.load(), 0);
  EXPECT_EQ(s.capHits.load(), 0);
}

TEST(ClipperShader, AnOpenGroundUnderTheCutShowsNoCap) {
  ClipScene s;
  KaloMeshDesc m = makeQuad(Vector(-20, -20, -0.5f), Vector(40, 0, 0), Vector(0, 40, 0));
  m.shadeable = s.f.shadeable(&s.object);
  m.renderId = kGroundId;
  s.f.scene.addMesh(m);
  // A card standing through the plane: rays that pass its cut part reach
  // the plane having crossed a surface.
  KaloMeshDesc card = makeQuad(Vector(-3, 0, -0.5f), Vector(6, 0, 0), Vector(0, 0, 3));
  card.shadeable = s.f.shadeable(&s.object);
  card.renderId = kRoofId;
  s.f.scene.addMesh(card);
  ASSERT_FALSE(s.render().empty());
  EXPECT_EQ(s.objectAbove.load(), 0);
  EXPECT_EQ(s.capHits.load(), 0);
}

// A ground below the plane under a roof above it, lit from above.
TEST(ClipperShader, AffectLightDecidesWhetherTheCutSideCastsShadows) {
  float lit[2] = {0, 0};
  for (int affect = 0; affect < 2; affect++) {
    ClipScene s;
    KaloPointLight light;
    light.position = Vector(0, 0, 5);
    light.intensity = 60.0f;
    s.f.scene.addLight(&light);
    KaloMeshDesc g = makeQuad(Vector(-20, -20, -1), Vector(40, 0, 0), Vector(0, 40, 0));
    g.shadeable = s.f.shadeable(&s.object);
    g.renderId = kGroundId;
    s.f.scene.addMesh(g);
    KaloMeshDesc roof = makeQuad(Vector(-20, -20, 1), Vector(40, 0, 0), Vector(0, 40, 0));
    roof.shadeable = s.f.shadeable(&s.object);
    roof.renderId = kRoofId;
    s.f.scene.addMesh(roof);
    s.shader.affectLight = affect;
    const std::vector<float> img = s.render();
    ASSERT_FALSE(img.empty());
    EXPECT_EQ(s.objectAbove.load(), 0);
    for (std::size_t i = 0; i < img.size(); i += 4) lit[affect] += img[i];
  }
  // Off: the roof still shades the ground; on: the light passes the cut.
  EXPECT_LT(lit[0], 1e-3f * lit[1]);
  EXPECT_GT(lit[1], 0.0f);
}

TEST(ClipperShader, WithdrawnItLeavesTheRegistryAsItWas) {
  ClipScene s;
  KaloSequenceData& seq = *s.f.core.getSequenceData();
  s.shader.registerWith(seq);
  s.shader.registerWith(seq);
  EXPECT_EQ(seq.intersectionShaders.shaders.size(), 1u);
  EXPECT_EQ(seq.intersectionShaders.afterShade.size(), 1u);
  s.shader.withdraw();
  EXPECT_TRUE(seq.intersectionShaders.empty());
}

}  // namespace
}  // namespace KaloClipperPlugin
