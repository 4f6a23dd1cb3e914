// The instance manager: the nodes that share a node's object.
#include <gtest/gtest.h>

#include "max/core/interface.h"
#include "max/scene/camera.h"
#include "max/scene/inode.h"
#include "max/scene/instancemgr.h"

namespace {

TEST(InstanceMgr, TheNodesThatShowTheSameObject) {
  Interface* ip = GetCOREInterface();
  GenCamera* shared = NewDefaultCamera(FREE_CAMERA);
  INode* a = ip->CreateObjectNode(shared);
  INode* b = ip->CreateObjectNode(shared);
  INode* other = ip->CreateObjectNode(NewDefaultCamera(FREE_CAMERA));
  // An instance under another node counts too.
  INode* child = ip->CreateObjectNode(shared);
  // Places the third instance one level below a node that shows a different object, so looking
  // only at top-level nodes would miss it.
  other->AttachChild(child);
  Tab<INode*> found;
  EXPECT_EQ(IInstanceMgr::GetInstanceMgr()->GetInstances(*a, found), 3u);
  ASSERT_EQ(found.Count(), 3);
  // The order of the results is left open: each entry is compared with all three nodes, and the
  // matches must add up to three.
  int seenA = 0, seenB = 0, seenChild = 0;
  for (int i = 0; i < found.Count(); i++) {
    seenA += found[i] == a;
    seenB += found[i] == b;
    seenChild += found[i] == child;
    EXPECT_NE(found[i], other);
  }
  EXPECT_EQ(seenA + seenB + seenChild, 3);
  // The tab still holds three nodes here, so finding other at index 0 shows that the call replaces
  // earlier results.
  EXPECT_EQ(IInstanceMgr::GetInstanceMgr()->GetInstances(*other, found), 1u);
  EXPECT_EQ(found[0], other);
  child->Delete(0, FALSE);
  a->Delete(0, FALSE);
  b->Delete(0, FALSE);
  other->Delete(0, FALSE);
}

}  // namespace
