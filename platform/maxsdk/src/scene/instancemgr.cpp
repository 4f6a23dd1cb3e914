/*
 * Finds the nodes that share one object by walking the scene tree from the root and comparing
 * object pointers, and hands out the single shared manager.
 */
#include "max/scene/instancemgr.h"

#include <vector>

#include "max/core/interface.h"
#include "max/scene/inode.h"

unsigned IInstanceMgr::GetInstances(INode& node, Tab<INode*>& nodes) {
  nodes.ZeroCount();
  Object* shown = node.GetObjectRef();
  if (!shown) {
    INode* self = &node;
    nodes.Append(1, &self);
    return 1;
  }
  // Depth first without recursion: a deep hierarchy needs no deep stack.
  std::vector<INode*> todo{GetCOREInterface()->GetRootNode()};
  while (!todo.empty()) {
    INode* n = todo.back();
    todo.pop_back();
    if (!n) continue;
    if (n != GetCOREInterface()->GetRootNode() && n->GetObjectRef() == shown) nodes.Append(1, &n);
    // Children are pushed last to first, so the first child is popped next and parents come before
    // their descendants.
    for (int i = n->NumberOfChildren() - 1; i >= 0; i--) todo.push_back(n->GetChildNode(i));
  }
  return unsigned(nodes.Count());
}

IInstanceMgr* IInstanceMgr::GetInstanceMgr() {
  static IInstanceMgr manager;
  return &manager;
}
