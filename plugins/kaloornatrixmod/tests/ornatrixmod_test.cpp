// The Ornatrix modifier over a render: the temporary node in the hair
// node's place and the scene as it was afterwards, only for the suite's
// renderer and visible (or asked-for hidden) hair; its settings carried into
// the strands; its version through save and load.
#include <gtest/gtest.h>

#include "host_doubles.h"
#include "max/core/interface.h"
#include "max/core/notify.h"
#include "max/io/isave.h"
#include "max/render/renderer.h"
#include "max/scene/inode.h"
#include "max/scene/modifier.h"
#include "ornatrix/fakehair.h"
#include "ornatrixmod.h"

namespace {

using namespace KaloOrnatrix;

// An Ornatrix hair object in the host: its strands behind both interfaces.
class FakeOrnatrixObject : public KUtils::testing::TestGeomObject {
 public:
  Ornatrix::FakeHair hair;
  Class_ID ClassID() override { return kOrnatrixHairClassId; }
  void* GetInterface(ULONG id) override {
    if (id == Ornatrix::kHairInterfaceId) return static_cast<Ornatrix::HairInterface*>(&hair);
    if (id == Ornatrix::kWidthInterfaceId) return static_cast<Ornatrix::WidthInterface*>(&hair);
    return TestGeomObject::GetInterface(id);
  }
};

using RendererDesc = KUtils::testing::TestRendererDesc;

struct Snapshot {
  INode* parent;
  int children;
  Point3 position;
};

class OrnatrixRender : public ::testing::Test {
 protected:
  void SetUp() override {
    ip = GetCOREInterface();
    ip->SetCurrentRendererClassDesc(&kalo);
    group = ip->CreateObjectNode(nullptr);
    object = new FakeOrnatrixObject();
    Ornatrix::FakeHair::Strand st;
    st.knots = {0, 0, 0, 0, 0, 1, 0, 0, 2};
    object->hair.strands.push_back(st);
    IDerivedObject* derived = CreateDerivedObject(object);
    mod = new KaloOrnatrixMod();
    derived->AddModifier(mod);
    hair = ip->CreateObjectNode(derived);
    group->AttachChild(hair, 1);
    sibling = ip->CreateObjectNode(nullptr);
    group->AttachChild(sibling, 1);
    Matrix3 tm;
    tm.SetTrans(Point3(3.0f, 4.0f, 5.0f));
    hair->SetNodeTM(0, tm);
  }
  void TearDown() override {
    mod->postRender();
    group->Delete(0, 0);
    hair->Delete(0, 0);
    sibling->Delete(0, 0);
    ip->SetCurrentRendererClassDesc(nullptr);
  }
  Snapshot snap() { return {hair->GetParentNode(), group->NumberOfChildren(), hair->GetNodeTM(0).GetTrans()}; }

  RendererDesc kalo{kKaloRendererClassId}, other{Class_ID(0x1, 0x2)};
  Interface* ip = nullptr;
  INode *group = nullptr, *hair = nullptr, *sibling = nullptr;
  FakeOrnatrixObject* object = nullptr;
  KaloOrnatrixMod* mod = nullptr;
};

TEST_F(OrnatrixRender, ATemporaryNodeInTheHairsPlaceAndTheSceneAsBeforeAfterwards) {
  const Snapshot before = snap();
  RendParams rp;
  BroadcastNotification(NOTIFY_PRE_RENDER, &rp);
  INode* temp = mod->temporaryNode();
  ASSERT_NE(temp, nullptr);
  EXPECT_EQ(temp->GetParentNode(), group) << "in the hair node's place";
  EXPECT_EQ(hair->GetParentNode(), temp) << "the hair below it";
  EXPECT_FLOAT_EQ(hair->GetNodeTM(0).GetTrans().z, 5.0f) << "the hair keeps its place";
  auto* geom = dynamic_cast<KaloOrnatrixGeom*>(temp->GetObjectRef());
  ASSERT_NE(geom, nullptr);
  EXPECT_EQ(geom->getSourceNode(), hair);
  EXPECT_NE(geom->GetInterface(I_KALO_RENDER_OBJECT), nullptr);
  BroadcastNotification(NOTIFY_POST_RENDER, &rp);
  EXPECT_EQ(mod->temporaryNode(), nullptr);
  const Snapshot after = snap();
  EXPECT_EQ(after.parent, before.parent);
  EXPECT_EQ(after.children, before.children);
  EXPECT_FLOAT_EQ(after.position.x, before.position.x);
  EXPECT_FLOAT_EQ(after.position.z, before.position.z);
}

TEST_F(OrnatrixRender, OnlyForTheSuitesRendererAndHairThatRenders) {
  struct Row {
    const char* what;
    RendererDesc* renderer;
    bool hidden, renderHidden, disabled, made;
  } rows[] = {{"another renderer", &other, false, false, false, false},
              {"hidden hair", &kalo, true, false, false, false},
              {"hidden hair asked for", &kalo, true, true, false, true},
              {"a disabled modifier", &kalo, false, false, true, false}};
  for (const Row& r : rows) {
    ip->SetCurrentRendererClassDesc(r.renderer);
    hair->Hide(r.hidden);
    if (r.disabled)
      mod->DisableMod();
    else
      mod->EnableMod();
    RendParams rp;
    rp.rendHidden = r.renderHidden;
    const Snapshot before = snap();
    mod->preRender(&rp);
    EXPECT_EQ(mod->temporaryNode() != nullptr, r.made) << r.what;
    mod->postRender();
    EXPECT_EQ(snap().parent, before.parent) << r.what;
    EXPECT_EQ(group->NumberOfChildren(), 2) << r.what;
  }
}

TEST_F(OrnatrixRender, StrandsCarryTheModifiersSettings) {
  mod->pblock->SetValue(kDynamicTesselation, 0, TRUE);
  mod->pblock->SetValue(kEdgeLength, 0, 12.5f);
  mod->pblock->SetValue(kUseGlobalHairTree, 0, FALSE);
  mod->pblock->SetValue(kGenerateWCoord, 0, TRUE);
  OrnaModAccess access;
  KUtils::HairModStrandData d;
  Matrix3 tm;
  tm.SetTrans(Point3(0.0f, 0.0f, 1.0f));
  access.getHair(nullptr, hair, object, d, 0, tm);
  ASSERT_EQ(d.numStrands(), 1);
  EXPECT_FLOAT_EQ(d.strandSample.knotPositions()[2].z, 3.0f);
  EXPECT_EQ(d.dynamicTesselation, 1);
  EXPECT_EQ(d.edgeLength, 12.5f);
  EXPECT_EQ(d.useGlobalHairTree, 0);
  EXPECT_EQ(d.generateWCoord, 1);
  // Any other object leaves the strands empty.
  FakeOrnatrixObject* plain = object;
  plain->hair.strands.clear();
  access.getHair(nullptr, hair, nullptr, d, 0, tm);
  EXPECT_EQ(d.numStrands(), 0);
}

TEST_F(OrnatrixRender, VersionThroughSaveAndLoad) {
  MemorySave now;
  ASSERT_EQ(mod->Save(&now), IO_OK);
  MemorySave old;
  ASSERT_EQ(mod->Modifier::Save(&old), IO_OK);
  struct Row {
    const MemorySave* file;
    int wAfter;
  } rows[] = {{&now, TRUE}, {&old, FALSE}};
  for (const Row& r : rows) {
    auto* loaded = new KaloOrnatrixMod();
    loaded->pblock->SetValue(kGenerateWCoord, 0, TRUE);
    MemoryLoad in(r.file->Bytes().data(), r.file->Bytes().size());
    ASSERT_EQ(loaded->Load(&in), IO_OK);
    in.RunPostLoadCallbacks();
    EXPECT_EQ(loaded->pblock->GetInt(kGenerateWCoord), r.wAfter);
    EXPECT_EQ(loaded->version, 1);
    loaded->DeleteMe();
  }
}

}  // namespace
