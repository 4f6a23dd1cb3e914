// Creating a fur from the selection in one step: the test whether the
// selection can take a fur, and the creation itself (a KaloFur node placed
// where the source's object is, attached to it as a child, selected, its
// `sourceNode` set). The host's command-mode stack and create panel are not
// in the stand-in host: these are the steps the creation mode runs.
#pragma once

#include <vector>

#include "max/core/maxtypes.h"

class INode;
class Interface;

namespace KaloFur {

class KaloFur;

// True only for exactly one selected node whose object at t is a geometric
// object other than a fur.
bool canCreateFurOn(const std::vector<INode*>& selection, TimeValue t);

// The fur's node, or null when the source cannot take one. `selection`, when
// given, is cleared and left holding the new node.
INode* createFurOn(INode* source, Interface* ip, TimeValue t, std::vector<INode*>* selection);

}  // namespace KaloFur
