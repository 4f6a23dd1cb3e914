#include "otherclasses.h"

#include "kalo/ids.h"
#include "krender/krendermtl.h"
#include "krender/pb2template.h"
#include "materialscaffold/module.h"

namespace KaloFastSSS2 {

KaloFastSSS2Element::KaloFastSSS2Element() : KaloFastSSS2Element(elementClassDesc(), u"KaloSSS2 parameters") {}

KaloFastSSS2Element::KaloFastSSS2Element(ClassDesc2* cd, const MCHAR* blockName) {
  (void)blockName;
  // The renderer's host plug-in prepares the element's block once.
  static const int prepared = KUtils::initPBlockDesc(&elementParamBlockDesc());
  (void)prepared;
  cd->MakeAutoParamBlocks(this);
  // A new element carries the class's name.
  if (pblock) pblock->SetValue(kElemName, 0, cd->ClassName());
}

void* KaloFastSSS2Element::GetInterface(ULONG id) {
  if (id == ULONG(KUtils::ids::kIdRenderElement)) {
    rendererPart.block = pblock;
    return static_cast<KUtils::KaloRenderElementBase*>(&rendererPart);
  }
  return ReferenceTarget::GetInterface(id);
}

void KaloFastSSS2Element::SetReference(int i, RefTargetHandle t) {
  if (i == 0) pblock = dynamic_cast<IParamBlock2*>(t);
}

RefTargetHandle KaloFastSSS2Element::Clone(RemapDir& remap) {
  auto* fresh = new KaloFastSSS2Element(static_cast<ClassDesc2*>(elementClassDesc()), u"KaloSSS2 parameters");
  if (pblock) fresh->ReplaceReference(0, remap.CloneRef(pblock));
  BaseClone(this, fresh, remap);
  return fresh;
}

}  // namespace KaloFastSSS2
