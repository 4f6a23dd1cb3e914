#include "krender/rendernodes.h"

#include <unordered_set>

#include "max/scene/inode.h"

namespace KUtils {

void expandRenderNodesTab(std::vector<INode*>& nodes, KaloCore*) {
  std::vector<INode*> out;
  out.reserve(nodes.size());
  std::unordered_set<INode*> seen;
  // Depth first in list and child order, on a heap stack: a deep hierarchy
  // needs no deep call stack, and a node reached twice is taken once.
  std::vector<INode*> pending;
  for (auto top = nodes.rbegin(); top != nodes.rend(); ++top) pending.push_back(*top);
  while (!pending.empty()) {
    INode* n = pending.back();
    pending.pop_back();
    if (!n || !seen.insert(n).second) continue;
    if (n->IsGroupHead()) {
      for (int c = n->NumberOfChildren() - 1; c >= 0; --c) pending.push_back(n->GetChildNode(c));
      continue;
    }
    out.push_back(n);
  }
  nodes.swap(out);
}

}  // namespace KUtils
