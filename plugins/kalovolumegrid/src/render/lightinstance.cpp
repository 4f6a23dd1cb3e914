#include "render/lightinstance.h"

#include "max/scene/inode.h"

namespace KaloVolumeGridPlugin {

bool LightRenderInstance::setUp(INode* n, KUtils::KaloCore* core) {
  if (!n || !n->GetObjectRef()) return false;
  init(nullptr, n, core, -1);
  return true;
}

}  // namespace KaloVolumeGridPlugin
