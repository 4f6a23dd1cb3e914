// The host light a context carries, and whether a node casts shadows for it.
#include "kalo/interface.h"
#include "max/scene/excllist.h"
#include "max/scene/inode.h"
#include "max/shading/lightdesc.h"

namespace KUtils {

void KaloInterface::setLightDesc(LightDesc* desc) {
  lightDesc = desc;
  auto* obj = dynamic_cast<ObjLightDesc*>(desc);
  ExclList* list = obj ? obj->GetExclList() : nullptr;
  // A list that does not apply to shadows is not consulted at all.
  shadowExclusion = list && list->TestFlag(NT_AFFECT_SHADOWCAST) ? list : nullptr;
}

bool KaloInterface::exclusionLetsCast(void* node) const {
  return shadowExclusion->Affects(static_cast<INode*>(node), NT_AFFECT_SHADOWCAST) != 0;
}

}  // namespace KUtils
