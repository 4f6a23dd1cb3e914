/*
 * Builds a sorted handle table from a node list and answers membership queries on it, finds
 * scene-attached nodes among dependents, and serves the list's scripted get and set functions. The
 * table is a snapshot: changes to the list take effect at the next build.
 */
#include "excllisthandles/excllisthandles.h"

#include <algorithm>
#include <unordered_set>

#include "max/scene/inode.h"

void ExclListHandles::build(const Expand& expand) {
  std::vector<INode*> nodes;
  std::unordered_set<INode*> listed;
  for (int i = 0; i < list.Count(); ++i) {
    INode* n = list[i];
    // Null entries and repeats are dropped before the expansion sees the nodes, and list order is
    // kept.
    if (n && listed.insert(n).second) nodes.push_back(n);
  }
  if (expand) expand(nodes);
  table.clear();
  table.reserve(nodes.size());
  include = list.TestFlag(NT_INCLUDE) != 0;
  // Groups by their members, without recursion: a deep hierarchy needs no
  // deep stack. A node reached twice is counted once.
  std::vector<INode*> pending;
  // Shared by all top nodes, so a member listed both directly and through its group enters the
  // table once.
  std::unordered_set<INode*> seen;
  for (INode* top : nodes) {
    pending.push_back(top);
    while (!pending.empty()) {
      INode* n = pending.back();
      pending.pop_back();
      // A hidden group head is dropped before its children are pushed, so its whole subtree stays
      // out.
      if (!n || n->IsHidden(0, TRUE)) continue;
      if (!seen.insert(n).second) continue;
      if (n->IsGroupHead()) {
        // Pushed last to first, so the stack yields the children in their own order.
        for (int c = n->NumberOfChildren() - 1; c >= 0; --c) pending.push_back(n->GetChildNode(c));
        continue;
      }
      table.push_back(static_cast<std::int32_t>(n->GetHandle()));
    }
  }
  std::sort(table.begin(), table.end());
}

int ExclListHandles::isExcluded(std::int32_t handle) const {
  if (table.empty()) return 0;
  // The last entry not greater than the handle.
  auto it = std::upper_bound(table.begin(), table.end(), handle);
  // upper_bound gives the first larger entry, so a match can only sit just before it. With {3, 7}
  // and handle 5 it points at 7, and 3 differs from 5. The begin check covers handles below the
  // first entry.
  const bool found = it != table.begin() && *(it - 1) == handle;
  return include ? (found ? 0 : 1) : (found ? 1 : 0);
}

int MyEnumProc::proc(ReferenceMaker* maker) {
  auto* n = dynamic_cast<INode*>(maker);
  if (!n) return DEP_ENUM_CONTINUE;
  for (INode* p = n; p; p = p->GetParentNode())
    if (p->IsRootNode()) {
      found = true;
      node = n;
      return DEP_ENUM_HALT;
    }
  // The parent chain ended without a root, so this node's own dependents are skipped and the
  // search goes on elsewhere.
  return DEP_ENUM_SKIP;
}

const MCHAR* const kNodeListArgumentError = u"Argument index out of bounds, passed into a MaxSDK::Array::operator[]";

FPStatus dispatchNodeListFunction(ExclList& list, FunctionID fid, FPValue& result, FPParams* params, MSTR* error) {
  if (fid < 0 || fid > 3) return FPS_NO_SUCH_FUNCTION;
  const bool include = fid >= 2;
  if (fid == 0 || fid == 2) {
    // A getter for the wrong kind answers undefined yet reports success, so scripts can probe
    // both.
    if ((list.TestFlag(NT_INCLUDE) != 0) != include) {
      result = FPValue();  // undefined: the list is of the other kind
      return FPS_OK;
    }
    FPValue tab;
    tab.type = TYPE_INODE_TAB;
    for (int i = 0; i < list.Count(); i++) tab.tab.push_back(FPValue::Pointer(TYPE_INODE, list[i]));
    result = tab;
    return FPS_OK;
  }
  if (!params || params->Count() < 1) {
    if (error) *error = kNodeListArgumentError;
    return FPS_FAIL;
  }
  // An argument that holds no table leaves the list as it is.
  if (!params->params[0].tabMissing) {
    const std::vector<FPValue>& nodes = params->params[0].tab;
    // Sized first because the nodes are then stored by index; an empty table empties the list.
    list.SetSize(int(nodes.size()));
    list.SetFlag(NT_INCLUDE, include ? TRUE : FALSE);
    for (std::size_t i = 0; i < nodes.size(); i++) list.Set(int(i), static_cast<INode*>(nodes[i].ptr));
  }
  result = FPValue::Int(1);
  return FPS_OK;
}
