// The nodes the renderer renders for a listed set of scene nodes: groups
// by their members, each node once, in list order.
#include <gtest/gtest.h>

#include <vector>

#include "krender/rendernodes.h"
#include "max/max.h"

namespace KUtils {
namespace {

// root: a, group G { b, group H { c, d } }, e
struct Scene {
  INode root;
  INode *a = new INode(), *g = new INode(), *b = new INode(), *h = new INode(), *c = new INode(), *d = new INode(),
        *e = new INode();
  Scene() {
    root.SetIsRootNode(TRUE);
    root.AttachChild(a, FALSE);
    root.AttachChild(g, FALSE);
    root.AttachChild(e, FALSE);
    g->SetGroupHead(TRUE);
    h->SetGroupHead(TRUE);
    g->AttachChild(b, FALSE);
    g->AttachChild(h, FALSE);
    h->AttachChild(c, FALSE);
    h->AttachChild(d, FALSE);
    for (INode* m : {b, h, c, d}) m->SetGroupMember(TRUE);
  }
};

TEST(RenderNodes, GroupsExpandToTheirMembersEachNodeOnce) {
  Scene s;
  struct Case {
    const char* what;
    std::vector<INode*> in, out;
  } cases[] = {
      {"plain nodes stay in order", {s.e, s.a}, {s.e, s.a}},
      {"a group by its members, nested ones too", {s.g}, {s.b, s.c, s.d}},
      {"an inner group alone", {s.h}, {s.c, s.d}},
      {"nulls and repeats dropped", {nullptr, s.a, s.c, s.a, nullptr, s.h}, {s.a, s.c, s.d}},
      {"a group after its member", {s.d, s.g, s.e}, {s.d, s.b, s.c, s.e}},
      {"nothing", {}, {}},
  };
  for (Case& c : cases) {
    std::vector<INode*> nodes = c.in;
    expandRenderNodesTab(nodes);
    EXPECT_EQ(nodes, c.out) << c.what;
  }
}

TEST(RenderNodes, ADeepGroupChainNeedsNoDeepStack) {
  // Groups nested 200000 deep, built from the innermost out (an attach
  // looks up the parent's ancestors): expanded without recursion.
  std::vector<INode*> chain{new INode()};
  for (int i = 0; i < 200000; i++) {
    INode* head = new INode();
    head->SetGroupHead(TRUE);
    head->AttachChild(chain.back(), FALSE);
    chain.push_back(head);
  }
  std::vector<INode*> nodes{chain.back()};
  expandRenderNodesTab(nodes);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0], chain.front());
  // (From the innermost out: each node goes without children to carry.)
  for (INode* n : chain) delete n;
}

}  // namespace
}  // namespace KUtils
