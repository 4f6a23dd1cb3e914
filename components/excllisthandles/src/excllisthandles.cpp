#include "excllisthandles/excllisthandles.h"

#include <algorithm>
#include <unordered_set>

#include "max/scene/inode.h"

void ExclListHandles::build(const Expand& expand) {
  std::vector<INode*> nodes;
  std::unordered_set<INode*> listed;
  for (int i = 0; i < list.Count(); ++i) {
    INode* n = list[i];
    if (n && listed.insert(n).second) nodes.push_back(n);
  }
  if (expand) expand(nodes);
  table.clear();
  table.reserve(nodes.size());
  include = list.TestFlag(NT_INCLUDE) != 0;
  // Groups by their members, without recursion: a deep hierarchy needs no
  // deep stack. A node reached twice is counted once.
  std::vector<INode*> pending;
  std::unordered_set<INode*> seen;
  for (INode* top : nodes) {
    pending.push_back(top);
    while (!pending.empty()) {
      INode* n = pending.back();
      pending.pop_back();
      if (!n || n->IsHidden(0, TRUE)) continue;
      if (!seen.insert(n).second) continue;
      if (n->IsGroupHead()) {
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
  return DEP_ENUM_SKIP;
}
