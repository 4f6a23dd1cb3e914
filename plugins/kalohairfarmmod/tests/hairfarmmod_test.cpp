// The Hair Farm modifier over a render: one temporary child node per hair
// group with the group's material (the hair node's where it has none),
// deleted after the render; nothing for another renderer or an object
// without Hair Farm; the group's strands through the adapter.
#include <gtest/gtest.h>

#include "hairfarmmod.h"
#include "materials_testing.h"
#include "max/core/interface.h"
#include "max/core/notify.h"
#include "max/render/renderer.h"
#include "max/scene/inode.h"

namespace {

using namespace KaloHairFarm;
using KaloMaterialsTesting::TestHostMtl;

class FakeFarmInterface : public BaseInterface, public HairFarm::FakeHairFarm {
 public:
  Interface_ID GetID() override { return kHairFarmInterfaceId; }
};

class FakeHairFarmObject : public GeomObject {
 public:
  FakeFarmInterface farm;
  bool answers = true;
  BaseInterface* GetInterface(Interface_ID id) override {
    return answers && id == kHairFarmInterfaceId ? &farm : GeomObject::GetInterface(id);
  }
  ObjectState Eval(TimeValue) override { return ObjectState(this); }
  int CanConvertToType(Class_ID) override { return 0; }
  Object* ConvertToType(TimeValue, Class_ID) override { return nullptr; }
  Mesh* GetRenderMesh(TimeValue, INode*, View&, BOOL& needDelete) override {
    needDelete = FALSE;
    return nullptr;
  }
  void DeleteThis() override { delete this; }
};

class RendererDesc : public ClassDesc2 {
 public:
  explicit RendererDesc(Class_ID id) : id(id) {}
  int IsPublic() override { return 1; }
  void* Create(BOOL) override { return nullptr; }
  const MCHAR* ClassName() override { return u"renderer"; }
  SClass_ID SuperClassID() override { return RENDERER_CLASS_ID; }
  Class_ID ClassID() override { return id; }
  const MCHAR* Category() override { return u""; }
  Class_ID id;
};

class HairFarmRender : public ::testing::Test {
 protected:
  void SetUp() override {
    ip = GetCOREInterface();
    ip->SetCurrentRendererClassDesc(&kalo);
    object = new FakeHairFarmObject();
    for (int g = 0; g < 3; g++) {
      HairFarm::FakeHairFarm::Group group;
      HairFarm::FakeHairFarm::Strand st;
      st.knots = {0, 0, 0, 0, 0, float(g + 1)};
      st.widths = {0.2f, 0.1f};
      group.strands.push_back(st);
      if (g != 1) groupMtl[g] = new TestHostMtl();
      group.material = groupMtl[g];
      object->farm.groups.push_back(group);
    }
    IDerivedObject* derived = CreateDerivedObject(object);
    mod = new KaloHairFarmMod();
    derived->AddModifier(mod);
    hair = ip->CreateObjectNode(derived);
    nodeMtl = new TestHostMtl();
    hair->SetMtl(nodeMtl);
  }
  void TearDown() override {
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
    geom->access.group = geom->group;
    geom->access.getHair(nullptr, hair, object, d, 0, Matrix3());
    ASSERT_EQ(d.numStrands(), 1);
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
    mod->preRender(&rp);
    EXPECT_TRUE(mod->temporaryNodes().empty()) << r.what;
    EXPECT_EQ(hair->NumberOfChildren(), 0) << r.what;
    mod->postRender();
  }
  // No node took the groups' materials.
  for (TestHostMtl* m : groupMtl)
    if (m) m->DeleteMe();
}

}  // namespace
