#pragma once
// The nodes the renderer renders for a list of scene nodes: what include
// and exclude lists are matched against at render time.
#include <vector>

#include "krender/api.h"

class INode;

namespace KUtils {

class KaloCore;

// Replaces every group head in `nodes` by the nodes below it (any depth; the
// heads themselves render nothing) and drops null entries and repeats,
// keeping the first place of each node. `core` is the render's core object,
// or null outside a render.
KRENDER_API void expandRenderNodesTab(std::vector<INode*>& nodes, KaloCore* core = nullptr);

}  // namespace KUtils
