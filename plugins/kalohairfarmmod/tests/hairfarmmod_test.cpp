// The Hair Farm modifier over a render: one temporary child node per hair
// group with the group's material (the hair node's where it has none),
// deleted after the render; nothing for another renderer or an object
// without Hair Farm; the group's strands through the adapter.
#include <gtest/gtest.h>

#include "hairfarmmod.h"
#include "hairmod/strandqueries.h"
#include "hairmodinstance.h"
#include "host_doubles.h"
#include "materials_testing.h"
#include "max/core/interface.h"
#include "max/core/notify.h"
#include "max/params/iparamm2.h"
#include "max/render/renderer.h"
#include "max/scene/inode.h"
#include "max/ui/graphicswindow.h"
#include "max/ui/viewexp.h"
#include "render_setup.h"
#include "win32/ui.h"

namespace {

using namespace KaloHairFarm;
using KaloMaterialsTesting::TestHostMtl;
using KUtils::RayRecord;

// Joins both bases in one object, so that the dynamic_cast in hairFarmOf can get from the
// BaseInterface to the Hair Farm interface.
class FakeFarmInterface : public BaseInterface, public HairFarm::FakeHairFarm {
 public:
  Interface_ID GetID() override { return kHairFarmInterfaceId; }
};

// A hair object whose Hair Farm interface can be switched off: with answers false, the request
// goes to the base class like any other id.
class FakeHairFarmObject : public KUtils::testing::TestGeomObject {
 public:
  FakeFarmInterface farm;
  bool answers = true;
  BaseInterface* GetInterface(Interface_ID id) override {
    return answers && id == kHairFarmInterfaceId ? &farm : TestGeomObject::GetInterface(id);
  }
};

using RendererDesc = KUtils::testing::TestRendererDesc;

// Builds a hair node with the modifier over an object of three groups, with the suite's renderer
// as the current one.
class HairFarmRender : public ::testing::Test {
 protected:
  void SetUp() override {
    ip = GetCOREInterface();
    ip->SetCurrentRendererClassDesc(&kalo);
    object = new FakeHairFarmObject();
    for (int g = 0; g < 3; g++) {
      HairFarm::FakeHairFarm::Group group;
      HairFarm::FakeHairFarm::Strand st;
      // One segment from (g, 0, 0) to (g, 0, g + 1), so each group has its own place and length:
      // group 2 stands at x = 2 and is 3 high.
      st.knots = {float(g), 0, 0, float(g), 0, float(g + 1)};
      st.widths = {0.2f, 0.1f};
      group.strands.push_back(st);
      // Group 1 stays without a material, to exercise the fallback to the hair node's.
      if (g != 1) groupMtl[g] = new TestHostMtl();
      group.material = groupMtl[g];
      object->farm.groups.push_back(group);
    }
    // The modifier sits in a derived object between the node and the hair object, so evaluating
    // the node passes through it.
    IDerivedObject* derived = CreateDerivedObject(object);
    mod = new KaloHairFarmMod();
    derived->AddModifier(mod);
    hair = ip->CreateObjectNode(derived);
    nodeMtl = new TestHostMtl();
    hair->SetMtl(nodeMtl);
  }
  void TearDown() override {
    // Removes temporary nodes that a test stopped by a failed assertion left behind, before their
    // parent goes. After a finished render it does nothing.
    mod->postRender();
    hair->Delete(0, 0);
    ip->SetCurrentRendererClassDesc(nullptr);
  }
  RendererDesc kalo{kKaloRendererClassId}, other{Class_ID(0x1, 0x2)};
  Interface* ip = nullptr;
  INode* hair = nullptr;
  FakeHairFarmObject* object = nullptr;
  KaloHairFarmMod* mod = nullptr;
  // Owned by the nodes that hold them.
  TestHostMtl* groupMtl[3] = {};
  TestHostMtl* nodeMtl = nullptr;
};

TEST_F(HairFarmRender, OneChildNodePerGroupGoneAfterTheRender) {
  RendParams rp;
  // Sent as a notification instead of a direct call, so this also checks that the modifier listens
  // to the host.
  BroadcastNotification(NOTIFY_PRE_RENDER, &rp);
  ASSERT_EQ(mod->temporaryNodes().size(), 3u);
  ASSERT_EQ(hair->NumberOfChildren(), 3);
  for (int g = 0; g < 3; g++) {
    INode* n = mod->temporaryNodes()[std::size_t(g)];
    EXPECT_EQ(n->GetParentNode(), hair);
    auto* geom = dynamic_cast<KaloHairFarmGeom*>(n->GetObjectRef());
    ASSERT_NE(geom, nullptr);
    EXPECT_EQ(geom->group, g);
    EXPECT_EQ(geom->getSourceNode(), hair);
    EXPECT_EQ(n->GetMtl(), g == 1 ? static_cast<Mtl*>(nodeMtl) : static_cast<Mtl*>(groupMtl[g])) << g;
    // The group's own strands through its adapter.
    KUtils::HairModStrandData d;
    // Set by hand because getHairNode, which normally copies the group from the geometry, is not
    // called here.
    geom->access.group = geom->group;
    geom->access.getHair(nullptr, hair, object, d, 0, Matrix3());
    ASSERT_EQ(d.numStrands(), 1);
    // Knot 1 is the tip, whose height g + 1 tells the groups apart.
    EXPECT_FLOAT_EQ(d.strandSample.knotPositions()[1].z, float(g + 1));
  }
  BroadcastNotification(NOTIFY_POST_RENDER, &rp);
  EXPECT_TRUE(mod->temporaryNodes().empty());
  EXPECT_EQ(hair->NumberOfChildren(), 0);
}

TEST_F(HairFarmRender, NothingForAnotherRendererOrWithoutHairFarm) {
  struct Row {
    const char* what;
    RendererDesc* renderer;
    bool answers;
  } rows[] = {{"another renderer", &other, true}, {"no Hair Farm", &kalo, false}};
  for (const Row& r : rows) {
    ip->SetCurrentRendererClassDesc(r.renderer);
    object->answers = r.answers;
    RendParams rp;
    // Called directly, so the refusal must come from preRender's own checks. The first row fails
    // on the renderer, the second on the missing interface.
    mod->preRender(&rp);
    EXPECT_TRUE(mod->temporaryNodes().empty()) << r.what;
    EXPECT_EQ(hair->NumberOfChildren(), 0) << r.what;
    // Resets renderActive even though there are no nodes to delete, so the next row starts afresh.
    mod->postRender();
  }
  // No node took the groups' materials.
  for (TestHostMtl* m : groupMtl)
    if (m) m->DeleteMe();
}

TEST_F(HairFarmRender, EachGroupsNodeRendersItsGroupsStrandsRootToTip) {
  KUtils::testing::RenderSetup f;
  RendParams rp;
  mod->preRender(&rp);
  ASSERT_EQ(mod->temporaryNodes().size(), 3u);
  std::vector<KUtils::KRenderInstance*> instances;
  for (INode* n : mod->temporaryNodes()) {
    auto* geom = dynamic_cast<KaloHairFarmGeom*>(n->GetObjectRef());
    ASSERT_NE(geom, nullptr);
    // The order of a real render: the geometry is initialised, an instance is made for the node,
    // the frame begins, and then the strands are compiled into primitives.
    geom->init(ObjectState(geom), n, &f.core);
    KUtils::KRenderInstance* inst = geom->newRenderInstance(n, &f.core, 0);
    inst->frameBegin(0, &f.core);
    inst->compileGeometry(&f.core, f.scene);
    instances.push_back(inst);
  }
  // Group g's strand stands at x = g, from z = 0 to z = g + 1.
  for (int g = 0; g < 3; g++) {
    auto* inst = dynamic_cast<KUtils::KaloHairModInstanceBase*>(instances[std::size_t(g)]);
    ASSERT_NE(inst, nullptr);
    ASSERT_EQ(inst->scenePrimitives.size(), 1u) << g;
    // Every group is tested at all three positions, so strands of a wrong group would show up as
    // hits where x differs from g.
    for (int x = 0; x < 3; x++)
      for (float along : {0.02f, 0.5f, 0.98f}) {
        RayRecord r;
        r.origin[0] = x;
        r.origin[1] = -5.0;
        // The height is a fraction of the strand at x: for x = 2 and along = 0.5 the ray passes at
        // z = 1.5, halfway up a strand of height 3. The fractions 0.02 and 0.98 stay just inside
        // the ends.
        r.origin[2] = along * float(x + 1);
        // The ray starts at y = -5 and runs along +y, so it meets the strands, which stand at y =
        // 0, after about 5 units.
        r.dir = KUtils::Vector(0, 1, 0);
        r.hitDist = r.tmax = 100.0;
        const bool hit = inst->scenePrimitives[0]->intersectRay(r) != 0;
        EXPECT_EQ(hit, x == g) << "group " << g << " ray at x " << x;
        if (!hit) continue;
        const KUtils::HairModHit h = inst->scenePrimitives[0]->hitData(r);
        ASSERT_TRUE(h.valid);
        EXPECT_EQ(h.strand, 0);
        // The strand has a single segment, so segment is 0 and t alone must equal the fraction
        // aimed at. A strand stored from tip to root would give 0.98 where 0.02 is expected.
        EXPECT_NEAR(float(h.segment) + h.t, along, 0.01f) << "strand coordinate, group " << g;
        EXPECT_EQ(KUtils::materialIdOf(*h.data, h.strand), 0) << "no ids of its own";
      }
  }
  // The instances are ended and deleted first, because postRender deletes the nodes whose geometry
  // objects they came from.
  for (std::size_t g = 0; g < instances.size(); g++) {
    instances[g]->renderEnd(&f.core);
    dynamic_cast<KaloHairFarmGeom*>(mod->temporaryNodes()[g]->GetObjectRef())->deleteRenderInstance(instances[g]);
  }
  mod->postRender();
  EXPECT_EQ(hair->NumberOfChildren(), 0);
}

// The settings rollout in the command panel while the modifier is edited,
// and the geometry object's icon in the viewport.
TEST(HairFarmModUi, ARolloutWhileEditedAndAnIconInTheViewport) {
  auto* mod = new KaloHairFarmMod();
  IParamBlock2* pb = mod->GetParamBlock(0);
  mod->BeginEditParams(GetCOREInterfaceCreate(), 0, nullptr);
  IParamMap2* map = pb->GetMap(0);
  ASSERT_NE(map, nullptr);
  // Kept so that the window itself can be checked after EndEditParams, when the map can no longer
  // be asked for it.
  const HWND w = map->GetHWnd();
  const int c = KUtils::kHairModFirstControl;
  // Set through the parameter block and not by a click, which shows that the open rollout follows
  // the parameters.
  pb->SetValue(kGenerateWCoord, 0, TRUE);
  EXPECT_EQ(IsDlgButtonChecked(w, c), UINT(BST_CHECKED));
  pb->SetValue(kDynamicTesselation, 0, FALSE);
  // With dynamic tessellation off, the control at c + 4 must be disabled.
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(w, c + 4)));
  mod->EndEditParams(GetCOREInterfaceCreate(), 0, nullptr);
  EXPECT_EQ(pb->GetMap(0), nullptr);
  EXPECT_FALSE(IsWindow(w));
  mod->DeleteMe();

  Interface* ip = GetCOREInterface();
  ViewExp& view = ip->GetActiveViewExp();
  view.SetView(VIEW_PERSP_USER, Matrix3(), true, 1.5707964f, 400, 300);
  auto* geom = new KaloHairFarmGeom();
  INode* node = ip->CreateObjectNode(geom);
  // An identity view looks down the negative z axis, so this puts the node 10 units in front of
  // the viewer.
  node->SetNodeTM(0, TransMatrix(Point3(0, 0, -10)));
  // Cleared so that only the calls made by Display are counted.
  view.getGW()->clearCalls();
  geom->Display(0, node, &view, 0);
  ASSERT_EQ(view.getGW()->calls().size(), 2u);
  const IPoint2 centre = view.MapWorldToScreen(Point3(0, 0, -10));
  IPoint2 p = centre;
  EXPECT_EQ(geom->HitTest(0, node, HITTYPE_POINT, TRUE, 0, &p, &view), 1);
  // 60 pixels to the side is off the icon, so the hit at the centre was not one that any point
  // would give.
  p = IPoint2(centre.x + 60, centre.y);
  EXPECT_EQ(geom->HitTest(0, node, HITTYPE_POINT, TRUE, 0, &p, &view), 0);
  node->Delete(0, 0);
}

}  // namespace
