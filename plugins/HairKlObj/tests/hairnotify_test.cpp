// Around a render: one helper node per enabled Hair and Fur modifier (hair
// indices in stack order, bottom first), only with the suite's renderer and
// the render effect at method 3; the library bound while they exist; the
// helper nodes deleted and the library released afterwards.
#include <gtest/gtest.h>

#include "flatmtl.h"
#include "hairklobject.h"
#include "hairnotify.h"
#include "hairprimsbinding.h"
#include "host_doubles.h"
#include "kalotest/runtimepaths.h"
#include "max/core/classdesc.h"
#include "max/core/interface.h"
#include "max/params/iparamb2.h"
#include "max/render/atmospheric.h"
#include "max/render/renderer.h"
#include "max/scene/inode.h"
#include "max/scene/modifier.h"
#include "max/shading/imtl.h"

namespace {

using namespace HairKl;
using HairKlTesting::FlatMtl;

// The host's Hair and Fur: the object a hair node evaluates to, its
// modifier with the parameters the helper reads, its render effect.
class HairFurObject : public KUtils::testing::TestGeomObject {
 public:
  Class_ID ClassID() override { return kHairNodeObjectClassId; }
};

class BlockDesc : public ClassDesc2 {
 public:
  BlockDesc(Class_ID id, SClass_ID super) : id(id), super(super) {}
  int IsPublic() override { return 0; }
  void* Create(BOOL) override { return nullptr; }
  const MCHAR* ClassName() override { return u"HairFur"; }
  SClass_ID SuperClassID() override { return super; }
  Class_ID ClassID() override { return id; }
  const MCHAR* Category() override { return u""; }
  Class_ID id;
  SClass_ID super;
};

BlockDesc modDesc(kHairFurModClassId, OSM_CLASS_ID), effectDesc(kHairFurEffectClassId, RENDER_EFFECT_CLASS_ID);

// Ids 71 and 72 are set by the material test, and 73 and 74 by SetUp on the top modifier. 94 and
// 96 keep their defaults throughout.
ParamBlockDesc2 modBlock(0, u"hair", 0, &modDesc, P_AUTO_CONSTRUCT, 0, [](ParamBlockDesc2& d) {
  d.param<TYPE_INT>(71, u"mtlOverride", 0, 0).def(0);
  d.param<TYPE_MTL>(72, u"mtl", 0, 0);
  d.param<TYPE_INT>(73, u"flagA", 0, 0).def(0);
  d.param<TYPE_RGBA>(74, u"colorA", 0, 0).def(Color(0.0f, 0.0f, 0.0f));
  d.param<TYPE_INT>(94, u"flagB", 0, 0).def(0);
  d.param<TYPE_RGBA>(96, u"colorB", 0, 0).def(Color(0.0f, 0.0f, 0.0f));
});
// The method defaults to 3, the value helper nodes require, so a fresh effect already allows them.
// The export default of 7 is non-zero, so the test can tell that the value was really read from
// the block.
ParamBlockDesc2 effectBlock(0, u"effect", 0, &effectDesc, P_AUTO_CONSTRUCT, 0, [](ParamBlockDesc2& d) {
  d.param<TYPE_INT>(9, u"method", 0, 0).def(3);
  d.param<TYPE_INT>(13, u"export", 0, 0).def(7);
});

template <class Base>
class WithBlock : public Base {
 public:
  // pb has its null initializer applied before this body runs, so the block that
  // MakeAutoParamBlocks hands to SetReference is kept. The tests use pb straight after
  // construction.
  explicit WithBlock(ClassDesc2& desc, Class_ID id) : id(id) { desc.MakeAutoParamBlocks(this); }
  Class_ID ClassID() override { return id; }
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? pb : nullptr; }
  void SetReference(int i, RefTargetHandle r) override {
    // A null or a reference of another type clears pb, since the cast then gives null.
    if (i == 0) pb = dynamic_cast<IParamBlock2*>(r);
  }
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pb : nullptr; }
  IParamBlock2* pb = nullptr;
  Class_ID id;
};

class HairFurMod : public WithBlock<Modifier> {
 public:
  HairFurMod() : WithBlock(modDesc, kHairFurModClassId) {}
  // Left empty because the tests look at nodes, settings and materials, not at changed geometry.
  void ModifyObject(TimeValue, ModContext&, ObjectState*, INode*) override {}
};

class HairFurEffect : public WithBlock<Effect> {
 public:
  HairFurEffect() : WithBlock(effectDesc, kHairFurEffectClassId) {}
};

using RendererDesc = KUtils::testing::TestRendererDesc;

class AroundARender : public ::testing::Test {
 protected:
  void SetUp() override {
    // The binding and a remembered failure belong to the process, not to the fixture, so both are
    // cleared before the path is set. Otherwise one test could decide whether the next one binds.
    unbindHairPrims();
    forgetHairPrimsFailure();
    setHairPrimsPath(KALO_HAIRKLPRIMS_FILE);
    ip = GetCOREInterface();
    ip->SetCurrentRendererClassDesc(&kalo);
    effect = new HairFurEffect();
    ip->AddEffect(effect);
    IDerivedObject* d = CreateDerivedObject(new HairFurObject());
    // AddModifier puts a modifier on top: bottom first, then top.
    bottom = new HairFurMod();
    top = new HairFurMod();
    off = new HairFurMod();
    ModContext mc;
    // The disabled modifier sits between the enabled ones on purpose. Counting stack places would
    // give the top one index 2, while counting enabled modifiers gives 1, which is what the first
    // test expects.
    d->AddModifier(bottom, &mc);
    d->AddModifier(off, &mc);
    d->AddModifier(top, &mc);
    off->DisableMod();
    // Only the top modifier gets values other than the defaults, so a helper that reads the wrong
    // modifier's block shows up.
    top->pb->SetValue(73, 0, 1);
    top->pb->SetValue(74, 0, Color(0.1f, 0.2f, 0.3f));
    hair = ip->CreateObjectNode(d);
  }
  void TearDown() override {
    // A failed ASSERT can leave a test before its own cleanup. The helpers hold a reference to the
    // hair node, so they go before it is deleted.
    postRenderHair();
    hair->Delete(0, 0);
    // SetUp added its effect at the end of the list, so the last index is the one to remove. It
    // leaves the list before the object is deleted.
    ip->DeleteEffect(ip->NumEffects() - 1);
    effect->DeleteMe();
    ip->SetCurrentRendererClassDesc(nullptr);
    unbindHairPrims();
    setHairPrimsPath("");
  }
  // The second descriptor only has to carry a class id that differs from the suite's renderer.
  RendererDesc kalo{kKaloRendererClassId}, other{Class_ID(0x1, 0x2)};
  Interface* ip = nullptr;
  HairFurEffect* effect = nullptr;
  HairFurMod *bottom = nullptr, *top = nullptr, *off = nullptr;
  INode* hair = nullptr;
};

// Runs one whole render cycle: before the render there are two helpers and a bound library, and
// afterwards neither.
TEST_F(AroundARender, TwoModifiersTwoHelperNodesByStackOrder) {
  RendParams rp;
  preRenderHair(&rp);
  ASSERT_EQ(helperNodes().size(), 2u) << "the disabled modifier gets none";
  for (int i = 0; i < 2; i++) {
    auto* obj = dynamic_cast<HairKlObject*>(helperNodes()[std::size_t(i)]->GetObjectRef());
    ASSERT_NE(obj, nullptr);
    // Index 0 must be the bottom modifier and 1 the top one, in the same order as the helper list.
    EXPECT_EQ(obj->hairIndex, i);
    EXPECT_EQ(obj->GetReference(0), hair);
  }
  auto* second = dynamic_cast<HairKlObject*>(helperNodes()[1]->GetObjectRef());
  EXPECT_TRUE(second->flagA) << "the top modifier's settings";
  // Component 2 is the 0.3 that SetUp stored as the third part of the top modifier's colour; the
  // default would give 0.
  EXPECT_FLOAT_EQ(second->colorA[2], 0.3f);
  EXPECT_TRUE(hairPrimsBound()) << "bound with hair to render";
  EXPECT_EQ(hairEffectExportValue(), 7);
  // The result counts the helpers removed, here both of them.
  EXPECT_EQ(postRenderHair(), 2);
  EXPECT_TRUE(helperNodes().empty());
  EXPECT_FALSE(hairPrimsBound()) << "released after the render";
}

// Each row breaks one condition and expects no helper. The last row shows that hidden hair does
// get its two helpers when the render includes hidden objects.
TEST_F(AroundARender, NoHelperNodesWithoutTheRendererOrMethodThree) {
  struct Row {
    const char* what;
    RendererDesc* renderer;
    int method;
    bool hidden, renderHidden;
    std::size_t made;
  } rows[] = {{"another renderer", &other, 3, false, false, 0},
              {"another method", &kalo, 2, false, false, 0},
              {"hidden hair", &kalo, 3, true, false, 0},
              {"hidden hair asked for", &kalo, 3, true, true, 2}};
  for (const Row& r : rows) {
    // Every row sets renderer, method and visibility anew, so nothing carries over from the row
    // before.
    ip->SetCurrentRendererClassDesc(r.renderer);
    effect->pb->SetValue(9, 0, r.method);
    hair->Hide(r.hidden);
    RendParams rp;
    rp.rendHidden = r.renderHidden;
    preRenderHair(&rp);
    EXPECT_EQ(helperNodes().size(), r.made) << r.what;
    // The library must stay unbound when no helper was made: 0 helpers expects false, 2 expects
    // true.
    EXPECT_EQ(hairPrimsBound(), r.made > 0) << r.what;
    // The suite's renderer is put back before the cleanup, so that it runs under the same renderer
    // as in TearDown, also after the row that used the other one.
    ip->SetCurrentRendererClassDesc(&kalo);
    postRenderHair();
  }
}

// A helper renders like its source node wherever that stands: the source's
// material unless the modifier overrides it (the override flag only then),
// its render and display properties and visibility, an identity transform
// (the strands are in world space). The source keeps its material after
// the helpers go.
TEST_F(AroundARender, HelperNodesRenderLikeTheirSourceNode) {
  Mtl* skin = new FlatMtl();
  Mtl* over = new FlatMtl();
  // Kept by the top modifier, which does not override, while the bottom
  // one lets go of it.
  top->pb->SetValue(72, 0, over);
  // A turn and an offset, so that a helper which copied the source's transform would fail the
  // identity check below.
  Matrix3 placed = RotAngleAxisMatrix(Point3(0.0f, 0.0f, 1.0f), 0.7f);
  placed.SetTrans(Point3(3.0f, -2.0f, 1.5f));
  hair->SetNodeTM(0, placed);
  // Wire colour, G-buffer id, shadow casting and visibility get distinct values here, which each
  // helper must then show.
  hair->SetWireColor(0x00336699);
  hair->SetGBufID(12);
  hair->SetCastShadows(FALSE);
  hair->SetVisibility(0, 0.4f);
  // The rows vary only the source's material and the bottom modifier's override. The override
  // needs both the switch and a material: switched on with a null material it falls back to the
  // source's, and the flag stays 0.
  struct Row {
    const char* what;
    Mtl* source;
    int overrideOn;
    Mtl* given;
    Mtl* shown;
    int flag;
  } rows[] = {{"the source's material", skin, 0, over, skin, 0},
              {"the override", skin, 1, over, over, 1},
              {"an override switched on without a material", skin, 1, nullptr, skin, 0},
              {"no material at all", nullptr, 0, over, nullptr, 0}};
  for (const Row& r : rows) {
    hair->SetMtl(r.source);
    bottom->pb->SetValue(71, 0, r.overrideOn);
    bottom->pb->SetValue(72, 0, r.given);
    RendParams rp;
    preRenderHair(&rp);
    ASSERT_EQ(helperNodes().size(), 2u) << r.what;
    // Helper 0 belongs to the bottom modifier, the one the rows change.
    INode* helper = helperNodes()[0];
    auto* obj = dynamic_cast<HairKlObject*>(helper->GetObjectRef());
    ASSERT_NE(obj, nullptr) << r.what;
    EXPECT_EQ(helper->GetMtl(), r.shown) << r.what;
    EXPECT_EQ(obj->materialOverride, r.flag) << r.what;
    EXPECT_EQ(helperNodes()[1]->GetMtl(), r.source) << r.what << ": the top modifier overrides nothing";
    EXPECT_TRUE(helper->GetNodeTM(0).IsIdentity()) << r.what;
    EXPECT_EQ(helper->GetWireColor(), 0x00336699u) << r.what;
    EXPECT_EQ(helper->GetGBufID(), 12u) << r.what;
    EXPECT_FALSE(helper->CastShadows()) << r.what;
    EXPECT_FLOAT_EQ(helper->GetVisibility(0), 0.4f) << r.what;
    EXPECT_EQ(postRenderHair(), 2) << r.what;
    // Checked after the helpers are gone, since removing them must not take the material or the
    // visibility from the source.
    EXPECT_EQ(hair->GetMtl(), r.source) << r.what;
    EXPECT_FLOAT_EQ(hair->GetVisibility(0), 0.4f) << r.what;
  }
  // The last row left a material in the bottom modifier; it is let go here.
  bottom->pb->SetValue(72, 0, static_cast<Mtl*>(nullptr));
}

}  // namespace
