/*
 * Sets up the grid's light instance once its node is known to carry an object, and answers the
 * host's geometry queries with constants, whatever face or vertex is asked for.
 */
#include "render/lightinstance.h"

#include "max/scene/inode.h"

namespace KaloVolumeGridPlugin {

bool LightRenderInstance::setUp(INode* n, KUtils::KaloCore* core) {
  if (!n || !n->GetObjectRef()) return false;
  init(nullptr, n, core, -1);
  return true;
}

Point3 LightRenderInstance::GetFaceNormal(int) { return Point3(0, 0, 1); }
Point3 LightRenderInstance::GetFaceVertNormal(int, int) { return Point3(0, 0, 1); }
Point3 LightRenderInstance::GetCamVert(int) { return Point3(0, 0, 0); }
INT_PTR LightRenderInstance::Execute(int, ULONG_PTR, ULONG_PTR, ULONG_PTR) { return 0; }

}  // namespace KaloVolumeGridPlugin
