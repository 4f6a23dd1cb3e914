// The render instance a grid has while it acts as a light in a render
// through the renderer: an instance without a mesh of its own, made for
// the grid's node at each frame check and let go after the render.
#pragma once

#include <vector>

#include "krender/krenderobject.h"
#include "max/core/maths.h"

class INode;

namespace KaloVolumeGridPlugin {

class LightRenderInstance : public KUtils::KRenderInstance {
 public:
  // False (nothing set up) without a node or an object on it.
  bool setUp(INode* node, KUtils::KaloCore* core);
  std::vector<Point3> table;
};

}  // namespace KaloVolumeGridPlugin
