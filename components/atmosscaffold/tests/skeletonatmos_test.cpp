// The atmospheric frame on a small effect of its own: the gizmo table kept
// in its block, the gizmo objects' sizes and cloning.
#include <gtest/gtest.h>

#include "atmosscaffold/gizmolist.h"
#include "atmosscaffold/skeletonatmos.h"
#include "hostentry/classdesc.h"
#include "max/core/interface.h"
#include "max/scene/atmosgizmos.h"
#include "max/scene/inode.h"
#include "max/scene/object.h"

namespace {

constexpr Class_ID kTestAtmosId(0x7e570020, 0x1);
enum : ParamID { kGizmos = 0, kStrength = 1 };

// The smallest concrete effect: it supplies its names, its class id and an empty Shade, and takes
// the block, reference and cloning behaviour from the base.
class TestAtmos final : public KaloAtmos::SkeletonAtmosBase {
 public:
  static constexpr const MCHAR* kClassName = u"TestAtmos";
  static constexpr Class_ID kClassID = kTestAtmosId;
  TestAtmos();
  void GetClassName(MSTR& s) override { s = u"TestAtmos"; }
  Class_ID ClassID() override { return kTestAtmosId; }
  MSTR GetName() override { return u"TestAtmos"; }
  // The new effect already has a block from its constructor; cloneInto puts a clone of this
  // effect's block in its place.
  RefTargetHandle Clone(RemapDir& remap) override { return cloneInto(new TestAtmos(), remap); }
  void Shade(ShadeContext&, const Point3&, const Point3&, Color&, Color&, BOOL) override {}
};

// Stands before testBlock, which takes its address: objects of one source file are constructed in
// the order they are defined.
KaloHostEntry::SkeletonClassDesc<TestAtmos> testDesc;
// The 0 after P_AUTO_CONSTRUCT is the block's reference number and has to match reference 0 of the
// base, which is where pblock is set.
ParamBlockDesc2 testBlock(0, u"TestAtmosParameters", 0, &testDesc, P_AUTO_CONSTRUCT, 0, [](ParamBlockDesc2& d) {
  // The table starts empty, so index 0 is the one valid place for the first insert.
  d.param<TYPE_INODE_TAB>(kGizmos, u"gizmos", P_VARIABLE_SIZE, 4).tabSize(0);
  d.param<TYPE_FLOAT>(kStrength, u"strength", P_ANIMATABLE, 5).def(0.25f);
});

// Makes the block during construction, so an effect made with plain `new` has its pblock too.
TestAtmos::TestAtmos() { testDesc.MakeAutoParamBlocks(this); }

// Builds a scene node around a sphere gizmo made through the class directory; null when that class
// is not registered. The radius is set as the block's first parameter, its index turned into an
// id.
INode* sphereGizmoNode(float radius) {
  ClassDesc* cd = ClassDirectory::GetInstance().FindClass(HELPER_CLASS_ID, SPHEREGIZMO_CLASSID);
  if (!cd) return nullptr;
  // Create returns an untyped pointer, so it is taken as Animatable first and then cast down to
  // Object.
  auto* gizmo = static_cast<Object*>(static_cast<Animatable*>(cd->Create(FALSE)));
  IParamBlock2* gp = gizmo->GetParamBlock(0);
  gp->SetValue(gp->GetDesc()->IndextoID(0), 0, radius);
  return GetCOREInterface()->CreateObjectNode(gizmo);
}

TEST(SkeletonAtmos, GizmoTableIgnoresIndicesOutOfRangeAndKnowsItsNodes) {
  auto* fx = static_cast<TestAtmos*>(testDesc.Create(FALSE));
  ASSERT_NE(fx->pblock, nullptr);
  INode* a = sphereGizmoNode(1.0f);
  INode* b = sphereGizmoNode(2.0f);
  INode* c = sphereGizmoNode(3.0f);
  ASSERT_TRUE(a && b && c);
  IParamBlock2* pb = fx->pblock;
  KaloAtmos::insertGizmo(pb, kGizmos, 0, a);
  KaloAtmos::insertGizmo(pb, kGizmos, 0, b);  // in front of a
  KaloAtmos::insertGizmo(pb, kGizmos, 2, c);  // at the end
  // The table holds b, a, c at this point. With three entries an insert accepts 0 to 3 and a
  // delete 0 to 2, so -1 and 4 are outside both ranges.
  struct Case {
    int index;
  } outOfRange[] = {{-1}, {4}};
  for (const Case& k : outOfRange) {
    KaloAtmos::insertGizmo(pb, kGizmos, k.index, a);
    KaloAtmos::deleteGizmo(pb, kGizmos, k.index);
  }
  // Index 3 is where an insert would append, but there is no entry to delete, so the count must
  // stay 3.
  KaloAtmos::deleteGizmo(pb, kGizmos, 3);
  ASSERT_EQ(KaloAtmos::gizmoCount(pb, kGizmos), 3);
  EXPECT_EQ(KaloAtmos::gizmoAt(pb, kGizmos, 0), b);
  EXPECT_EQ(KaloAtmos::gizmoAt(pb, kGizmos, 1), a);
  EXPECT_EQ(KaloAtmos::gizmoAt(pb, kGizmos, 2), c);
  EXPECT_TRUE(KaloAtmos::listsGizmo(pb, kGizmos, c));
  KaloAtmos::deleteGizmo(pb, kGizmos, 2);
  EXPECT_FALSE(KaloAtmos::listsGizmo(pb, kGizmos, c));
  EXPECT_EQ(KaloAtmos::gizmoCount(pb, kGizmos), 2);
  // Without a block there is nothing to read or change.
  EXPECT_EQ(KaloAtmos::gizmoCount(nullptr, kGizmos), 0);
  EXPECT_EQ(KaloAtmos::gizmoAt(nullptr, kGizmos, 0), nullptr);
  EXPECT_FALSE(KaloAtmos::listsGizmo(nullptr, kGizmos, a));
  KaloAtmos::insertGizmo(nullptr, kGizmos, 0, a);
  KaloAtmos::deleteGizmo(nullptr, kGizmos, 0);
  fx->DeleteMe();
}

TEST(SkeletonAtmos, GizmoSizeReadsTheNamedValueOrZero) {
  INode* node = sphereGizmoNode(42.5f);
  ASSERT_NE(node, nullptr);
  Object* obj = node->EvalWorldState(0).obj;
  // The value was stored by position and is read back here by name.
  EXPECT_EQ(KaloAtmos::gizmoSize(obj, u"radius", 0), 42.5f);
  EXPECT_EQ(KaloAtmos::gizmoSize(obj, u"no such size", 0), 0.0f);
  EXPECT_EQ(KaloAtmos::gizmoSize(nullptr, u"radius", 0), 0.0f);
}

TEST(SkeletonAtmos, CloneOwnsACopyOfTheBlock) {
  auto* fx = new TestAtmos();
  // Differs from the default of 0.25, so a copy left with its own fresh block would show up below.
  fx->pblock->SetValue(kStrength, 0, 0.75f);
  EXPECT_EQ(testDesc.ClassID(), kTestAtmosId);
  EXPECT_EQ(MSTR(testDesc.ClassName()), MSTR(u"TestAtmos"));
  EXPECT_EQ(testDesc.SuperClassID(), ATMOSPHERIC_CLASS_ID);
  RemapDir& remap = NewDefaultRemapDir();
  auto* copy = static_cast<TestAtmos*>(fx->Clone(remap));
  // The remap directory is needed only while cloning and is released by its own call.
  remap.DeleteThis();
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy->pblock, nullptr);
  EXPECT_NE(copy->pblock, fx->pblock);
  EXPECT_EQ(copy->GetReference(0), copy->pblock);
  EXPECT_EQ(copy->GetParamBlockByID(copy->pblock->ID()), copy->pblock);
  EXPECT_EQ(copy->pblock->GetFloat(kStrength, 0), 0.75f);
  // Changing the copy must leave the original at 0.75, which shows that the two blocks share no
  // values.
  copy->pblock->SetValue(kStrength, 0, 0.5f);
  EXPECT_EQ(fx->pblock->GetFloat(kStrength, 0), 0.75f);
  copy->DeleteMe();
  fx->DeleteMe();
}

}  // namespace
