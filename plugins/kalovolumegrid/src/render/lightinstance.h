// The render instance a grid has while it acts as a light in a render
// through the renderer: an instance without a mesh of its own, made for
// the grid's node at each frame check and let go after the render, with the
// fixed answers of a light that has no faces of its own.
#pragma once

#include <vector>

#include "krender/krenderobject.h"
#include "max/core/maths.h"

class INode;

namespace KaloVolumeGridPlugin {

class LightRenderInstance : public KUtils::KRenderInstance {
 public:
  LightRenderInstance() { entries.reserve(100); }
  // False (nothing set up) without a node or an object on it.
  bool setUp(INode* node, KUtils::KaloCore* core);
  Point3 GetFaceNormal(int faceNum) override;
  Point3 GetFaceVertNormal(int faceNum, int vertNum) override;
  Point3 GetCamVert(int vertNum) override;
  INT_PTR Execute(int cmd, ULONG_PTR arg1 = 0, ULONG_PTR arg2 = 0, ULONG_PTR arg3 = 0) override;
  // What the light gathers for the render (grown 100 at a time).
  std::vector<void*> entries;
};

}  // namespace KaloVolumeGridPlugin
