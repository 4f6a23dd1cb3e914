// The ray-caster settings helper hands its four values to the renderer only
// while its node hangs directly under the scene's root.
#include <gtest/gtest.h>

#include "embreehelper.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "max/scene/triobject.h"

namespace KaloEmbreePlugin {
namespace {

KaloEmbree* fresh() { return static_cast<KaloEmbree*>(static_cast<Animatable*>(embreeClassDesc()->Create(FALSE))); }

TEST(KaloEmbree, WritesItsFourValuesOnlyWhenPresentAtTheRoot) {
  struct Case {
    const char* what;
    bool inScene, linked;
    int enabledValue, motionBlur, optimizeFor;
    bool writes;
  } cases[] = {
      {"present with defaults", true, false, 1, 0, 0, true},
      {"present, disabled, blurred, lowest memory", true, false, 0, 1, 1, true},
      {"linked under another node", true, true, 1, 1, 1, false},
      {"in no scene", false, false, 1, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KaloEmbree* h = fresh();
    IParamBlock2* pb = h->GetParamBlock(0);
    ASSERT_NE(pb, nullptr);
    pb->SetValue(enabled, 0, c.enabledValue);
    pb->SetValue(motion_blur, 0, c.motionBlur);
    pb->SetValue(optimize_for, 0, c.optimizeFor);
    pb->SetValue(high_precision, 0, 1);
    INode* node = nullptr;
    INode* parent = nullptr;
    if (c.inScene) node = GetCOREInterface()->CreateObjectNode(h);
    if (c.linked) {
      parent = GetCOREInterface()->CreateObjectNode(new TriObject());
      parent->AttachChild(node);
    }
    KUtils::KaloSequenceData seq;
    seq.rayCaster.values[0] = 77;
    h->setupSequence(seq);
    EXPECT_EQ(seq.rayCaster.given, c.writes ? 1 : 0);
    if (c.writes) {
      EXPECT_EQ(seq.rayCaster.values[0], c.enabledValue);
      EXPECT_EQ(seq.rayCaster.values[1], c.motionBlur);
      EXPECT_EQ(seq.rayCaster.values[2], 1);
      EXPECT_EQ(seq.rayCaster.values[3], c.optimizeFor);
    } else {
      EXPECT_EQ(seq.rayCaster.values[0], 77);
    }
    // high_precision stays saved in the block.
    EXPECT_EQ(pb->GetInt(high_precision, 0), 1);
    if (node) node->Delete(0);
    if (parent) parent->Delete(0);
    if (!node) h->DeleteMe();
  }
}

// The block is the helper's one reference and sub-animatable; a copy holds
// a copy of it with the same values.
TEST(KaloEmbree, TheBlockIsItsOneReferenceAndACopyHoldsItsOwn) {
  KaloEmbree* h = fresh();
  IParamBlock2* pb = h->GetParamBlock(0);
  ASSERT_NE(pb, nullptr);
  EXPECT_EQ(h->NumRefs(), 1);
  EXPECT_EQ(h->GetReference(0), pb);
  EXPECT_EQ(h->GetReference(1), nullptr);
  EXPECT_EQ(h->NumSubs(), 1);
  EXPECT_EQ(h->SubAnim(0), pb);
  EXPECT_EQ(h->SubAnim(1), nullptr);
  EXPECT_EQ(h->SubAnimName(0), MSTR(u"parameters"));
  EXPECT_EQ(h->GetParamBlockByID(pb->ID()), pb);
  EXPECT_EQ(h->GetParamBlockByID(BlockID(pb->ID() + 1)), nullptr);
  pb->SetValue(high_precision, 0, 1);
  RemapDir& remap = NewDefaultRemapDir();
  auto* copy = static_cast<KaloEmbree*>(h->Clone(remap));
  remap.DeleteThis();
  ASSERT_NE(copy, nullptr);
  IParamBlock2* copied = copy->GetParamBlock(0);
  ASSERT_NE(copied, nullptr);
  EXPECT_NE(copied, pb);
  EXPECT_EQ(copy->GetReference(0), copied);
  EXPECT_EQ(copied->GetInt(high_precision, 0), 1);
  copy->DeleteMe();
  h->DeleteMe();
}

TEST(KaloEmbree, TheIconIsABoxUnderAFrustumTurnedOver) {
  const Mesh& m = embreeIconMesh();
  ASSERT_EQ(m.getNumVerts(), 16);
  ASSERT_EQ(m.getNumFaces(), 24);
  // Rotated by pi about x: the box's top (z = 5) is now at z = -5, the
  // frustum's far end at z = -11.4.
  EXPECT_FLOAT_EQ(m.getVert(4).z, -5.0f);
  EXPECT_FLOAT_EQ(m.getVert(12).z, -11.4f);
  EXPECT_FLOAT_EQ(m.getVert(0).y, 6.4f);
  EXPECT_FLOAT_EQ(m.getVert(15).x, 5.12f);
}

}  // namespace
}  // namespace KaloEmbreePlugin
