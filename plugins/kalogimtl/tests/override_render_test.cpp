// The override material rendered through the renderer stand-in: a GI
// material shows only in the light that bounces off the object.
#include <gtest/gtest.h>

#include "materials_testing.h"
#include "overridemtl.h"
#include "scene_builder.h"
#include "test_materials.h"

namespace {

using namespace KaloOverride;
using KaloMaterialsTesting::TestHostMtl;
using KaloMaterialsTesting::TestRender;
using KUtils::Color;
using KUtils::Vector;

TEST(OverrideRender, GIMaterialShowsOnlyInBounceLight) {
  KUtils::testing::TestLambertMtl blackPart, redPart, floorPart;
  blackPart.color = Color(0.0f);
  redPart.color = Color(1.0f, 0.0f, 0.0f);
  floorPart.color = Color(0.8f);
  auto leaf = [](KUtils::testing::TestLambertMtl& part) {
    auto* m = new TestHostMtl();
    m->renderPart = &part;
    return m;
  };
  TestHostMtl* floorMtl = leaf(floorPart);

  struct Look {
    Color sphere, floor;
  };
  auto look = [&](bool withGI) {
    auto* mtl = new KaloOverrideMtl();
    TestHostMtl* black = leaf(blackPart);
    mtl->SetSubMtl(kBaseSlot, black);
    TestHostMtl* red = nullptr;
    if (withGI) {
      red = leaf(redPart);
      mtl->SetSubMtl(kGISlot, red);
    }
    TestRender r;
    r.core.getSettings().giOn = 1;
    r.core.getSettings().giDepth = 1;
    r.core.getSettings().giRays = 16;
    // Sky light lights the whole sphere, so its bounce reaches the floor.
    r.scene.addLight(&r.dome, &r.dome);
    r.add(black);
    if (red) r.add(red);
    r.add(floorMtl);
    r.camera(Vector(0.0f, -7.0f, 2.0f), Vector(0.0f, 0.0f, -0.5f), 40.0f);
    KUtils::KaloObjectDesc desc;
    desc.shadeable = r.shadeable(mtl);
    const double centre[3] = {0.0, 0.0, 0.0};
    r.scene.addSphere(centre, 1.0, desc);
    KUtils::KaloMeshDesc floor = KUtils::testing::makeQuad(Vector(-6, -6, -1), Vector(12, 0, 0), Vector(0, 12, 0));
    floor.shadeable = r.shadeable(floorMtl);
    r.scene.addMesh(floor);
    const std::vector<float> img = r.render();
    EXPECT_FALSE(img.empty());
    Look l{Color(0.0f), Color(0.0f)};
    if (!img.empty()) {
      l.sphere = r.mean(img, 20, 14, 28, 22);
      l.floor = r.mean(img, 14, 31, 34, 36);
    }
    mtl->DeleteMe();
    return l;
  };
  const Look plain = look(false), withGI = look(true);
  // The camera sees the black base either way.
  EXPECT_LT(withGI.sphere.r, 0.02f);
  EXPECT_LT(plain.sphere.r, 0.02f);
  // The floor next to the sphere gets red bounce light only from the GI
  // material.
  const float tintPlain = plain.floor.r - plain.floor.g, tintGI = withGI.floor.r - withGI.floor.g;
  EXPECT_NEAR(tintPlain, 0.0f, 0.005f);
  EXPECT_GT(tintGI, 0.02f);
  EXPECT_GT(redPart.getBSDFCalls(), 0);
  EXPECT_EQ(redPart.inUseAtFrameEnd, 0);
  EXPECT_EQ(blackPart.inUseAtFrameEnd, 0);
  floorMtl->DeleteMe();
}

}  // namespace
