// A system's events: its groups' nodes and no others.
#include "pfevents/pfevents.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "max/core/classdesc.h"
#include "max/core/interface.h"
#include "max/params/iparamb2.h"
#include "max/scene/inode.h"
#include "max/scene/object.h"
#include "max/scene/particleflow.h"

namespace {

INode* helperNode(Class_ID id) {
  ClassDesc* cd = ClassDirectory::GetInstance().FindClass(HELPER_CLASS_ID, id);
  if (!cd) return nullptr;
  // Create's result is cast to Animatable first and from there down to Object, so that the pointer
  // is adjusted through the class hierarchy.
  return GetCOREInterface()->CreateObjectNode(static_cast<Object*>(static_cast<Animatable*>(cd->Create(FALSE))));
}

INode* event(INode* sys) {
  INode* e = helperNode(PF_GROUP_CLASS_ID);
  if (!e) return nullptr;
  IParamBlock2* b = e->GetObjectRef()->GetParamBlock(0);
  // The group's system is the first parameter of its block; the descriptor turns index 0 into the
  // id that SetValue needs.
  b->SetValue(b->GetDesc()->IndextoID(0), 0, sys);
  return e;
}

// systemEvents promises no order, so both sides of a comparison with several nodes are sorted by
// address.
std::vector<INode*> sorted(std::vector<INode*> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(PFEvents, TheEventsOfASystemAreTheNodesOfItsGroups) {
  INode* a = helperNode(PF_SOURCE_CLASS_ID);
  INode* b = helperNode(PF_SOURCE_CLASS_ID);
  ASSERT_TRUE(a && b);
  INode* a1 = event(a);
  INode* a2 = event(a);
  INode* b1 = event(b);
  INode* loose = event(nullptr);
  INode* plain = GetCOREInterface()->CreateObjectNode(nullptr);
  EXPECT_EQ(sorted(KaloPFEvents::systemEvents(a, 0)), sorted({a1, a2}));
  EXPECT_EQ(KaloPFEvents::systemEvents(b, 0), (std::vector<INode*>{b1}));
  EXPECT_NE(KaloPFEvents::groupOf(a1, 0), nullptr);
  EXPECT_EQ(KaloPFEvents::groupOf(plain, 0), nullptr);
  // An event, a group without a system, a node without an object and null are not particle
  // systems, so each gives an empty list.
  for (INode* none : {a1, loose, plain, static_cast<INode*>(nullptr)})
    EXPECT_TRUE(KaloPFEvents::systemEvents(none, 0).empty());
  // An event moved to the other system is that system's.
  IParamBlock2* p = a2->GetObjectRef()->GetParamBlock(0);
  // Only the parameter changes here; the next two checks show that membership is read anew on each
  // call.
  p->SetValue(p->GetDesc()->IndextoID(0), 0, b);
  EXPECT_EQ(KaloPFEvents::systemEvents(a, 0), (std::vector<INode*>{a1}));
  EXPECT_EQ(sorted(KaloPFEvents::systemEvents(b, 0)), sorted({b1, a2}));
  for (INode* n : {a1, a2, b1, loose, plain, a, b}) n->Delete(0);
}

}  // namespace
