// The infinite plane object: its block, and that it renders one plain
// (not clipper-shadable) plane for every node that asks.
#include <gtest/gtest.h>

#include "kalo/ids.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "planeinstance.h"
#include "planeobject.h"
#include "render_setup.h"
#include "test_materials.h"

namespace KaloPlanePlugin {
namespace {

InfinitePlane* fresh() {
  return static_cast<InfinitePlane*>(static_cast<Animatable*>(planeClassDesc()->Create(FALSE)));
}

TEST(InfinitePlane, BlockDefaultsAndIdentity) {
  InfinitePlane* p = fresh();
  ASSERT_NE(p->GetParamBlock(0), nullptr);
  EXPECT_EQ(p->GetParamBlock(0)->GetInt(IconText_on, 0), 1);
  EXPECT_EQ(p->GetParamBlockByID(0), p->GetParamBlock(0));
  EXPECT_EQ(p->GetParamBlockByID(1), nullptr);
  EXPECT_EQ(p->ClassID(), Class_ID(0x628140F6, 0x3BDB0E0C));
  EXPECT_EQ(p->GetInterface(ULONG(0x20122002)), static_cast<KUtils::KRenderObject*>(p));
  Box3 box;
  p->GetLocalBoundBox(0, nullptr, nullptr, box);
  EXPECT_EQ(box.pmin, Point3(-40.0f, -40.0f, 0.0f));
  EXPECT_EQ(box.pmax, Point3(40.0f, 40.0f, 40.0f));
  p->DeleteMe();
}

TEST(InfinitePlane, EveryNodeGetsAPlainPlaneThatRendersWithItsMaterial) {
  InfinitePlane* p = fresh();
  INode* a = GetCOREInterface()->CreateObjectNode(p);
  INode* b = GetCOREInterface()->CreateObjectNode(p);
  KUtils::testing::RenderSetup f{1};
  KUtils::KRenderInstance* ia = p->newRenderInstance(a, &f.core, 1);
  KUtils::KRenderInstance* ib = p->newRenderInstance(b, &f.core, 2);
  ASSERT_NE(ia, nullptr);
  ASSERT_NE(ib, nullptr);
  auto* plane = static_cast<KaloClipperPlugin::InfinitePlaneInstance*>(ia);
  EXPECT_EQ(plane->getInterface(InterfaceID(KUtils::ids::kClipperShadable)), nullptr);
  EXPECT_EQ(plane->extraRenderFlags, 0u);

  // Seen from above, the plane fills the frame in its material.
  KUtils::testing::TestLambertMtl ground;
  std::atomic<int> hits{0};
  ground.onGetBSDF = [&](KUtils::KaloContext& rc) {
    if (rc.rayDepth == 0 && std::fabs(rc.hitPoint[2]) < 1e-3) hits++;
  };
  plane->KRenderInstance::shadeable = f.shadeable(&ground);
  plane->frameBegin(0, &f.core);
  plane->compileGeometry(&f.core, f.scene);
  f.core.getSettings().giOn = 0;
  f.scene.camera.setup(KUtils::Vector(0, 0, 50), KUtils::Vector(0.1f, 0, -1), KUtils::Vector(0, 1, 0), 0.8f, 8, 8);
  ASSERT_FALSE(f.render(8, 8).empty());
  EXPECT_EQ(hits.load(), 64);
  p->deleteRenderInstance(ia);
  p->deleteRenderInstance(ib);
  a->Delete(0);
  b->Delete(0);
}

}  // namespace
}  // namespace KaloPlanePlugin
