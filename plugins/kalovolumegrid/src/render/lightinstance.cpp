#include "render/lightinstance.h"

#include "max/scene/inode.h"

namespace KaloVolumeGridPlugin {

bool LightRenderInstance::setUp(INode* n, KUtils::KaloCore* core) {
  if (!n || !n->GetObjectRef()) return false;
  init(nullptr, n, core, -1);
  return true;
}

Point3 LightRenderInstance::faceNormal(int) const { return Point3(0, 0, 1); }
Point3 LightRenderInstance::faceVertNormal(int, int) const { return Point3(0, 0, 1); }
Point3 LightRenderInstance::camVert(int) const { return Point3(0, 0, 0); }
int LightRenderInstance::execute(int, void*) { return 0; }

}  // namespace KaloVolumeGridPlugin
