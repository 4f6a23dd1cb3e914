// The handle table of an include/exclude list: what goes into it (hidden
// nodes out, groups by their members, each node once) and the answers for
// include and exclude lists.
#include <gtest/gtest.h>

#include <algorithm>

#include "excllisthandles/excllisthandles.h"
#include "max/max.h"

namespace {

struct Scene {
  INode root;
  Scene() { root.SetIsRootNode(TRUE); }
  INode* add(INode* parent = nullptr) {
    INode* n = new INode();
    (parent ? parent : &root)->AttachChild(n, FALSE);
    return n;
  }
};

std::int32_t h(INode* n) { return static_cast<std::int32_t>(n->GetHandle()); }

TEST(ExclListHandles, TableOfRenderedNodes) {
  Scene s;
  INode* a = s.add();
  INode* b = s.add();
  INode* hidden = s.add();
  hidden->Hide(TRUE);
  INode* group = s.add();
  group->SetGroupHead(TRUE);
  INode* m1 = s.add(group);
  INode* inner = s.add(group);
  inner->SetGroupHead(TRUE);
  INode* m2 = s.add(inner);
  ExclListHandles e;
  e.list.AddNode(b);
  e.list.AddNode(a);
  e.list.AddNode(hidden);
  e.list.AddNode(group);
  e.list.AddNode(m1);  // also reached through the group
  e.list.SetSize(6);   // a null entry
  e.build();
  std::vector<std::int32_t> expected = {h(a), h(b), h(m1), h(m2)};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(e.handles(), expected);
  EXPECT_FALSE(e.includes());
}

TEST(ExclListHandles, IncludeAndExcludeAnswers) {
  Scene s;
  INode* a = s.add();
  INode* b = s.add();
  INode* c = s.add();
  for (bool include : {false, true}) {
    ExclListHandles e;
    e.list.SetFlag(NT_INCLUDE, include);
    // Empty: nothing excluded either way.
    e.build();
    EXPECT_EQ(e.isExcluded(h(a)), 0);
    e.list.AddNode(b);
    e.build();
    EXPECT_EQ(e.includes(), include);
    EXPECT_EQ(e.isExcluded(h(b)), include ? 0 : 1);
    EXPECT_EQ(e.isExcluded(h(a)), include ? 1 : 0);
    EXPECT_EQ(e.isExcluded(h(c)), include ? 1 : 0);
    // Below the first entry, negative, and far above: not in the table.
    EXPECT_EQ(e.isExcluded(-5), include ? 1 : 0);
    EXPECT_EQ(e.isExcluded(0x7FFFFFFF), include ? 1 : 0);
  }
}

TEST(ExclListHandles, ExpansionAndRebuild) {
  Scene s;
  INode* a = s.add();
  INode* b = s.add();
  ExclListHandles e;
  e.list.AddNode(a);
  e.build([&](std::vector<INode*>& nodes) { nodes.push_back(b); });
  EXPECT_EQ(e.handles().size(), 2u);
  // A rebuild starts afresh; a node deleted since is not reached.
  e.list.RemoveNode(a);
  e.build();
  EXPECT_TRUE(e.handles().empty());
  EXPECT_EQ(e.isExcluded(h(a)), 0);
}

TEST(ExclListHandles, DeepGroupsNeedNoDeepStack) {
  Scene s;
  INode* top = s.add();
  top->SetGroupHead(TRUE);
  INode* at = top;
  for (int i = 0; i < 5000; ++i) {
    INode* n = s.add(at);
    n->SetGroupHead(TRUE);
    at = n;
  }
  INode* leaf = s.add(at);
  ExclListHandles e;
  e.list.AddNode(top);
  e.build();
  ASSERT_EQ(e.handles().size(), 1u);
  EXPECT_EQ(e.handles()[0], h(leaf));
}

}  // namespace
