/*
 * Each finder builds on the one before it, from renderer to frame buffer to window, and a null
 * found at any step comes out as null at the end.
 */
#include "kfbroad.h"

#include "krender/renderer.h"
#include "max/core/interface.h"

namespace KaloKFBScript {

Renderer* findKaloRenderer() {
  Interface* ip = GetCOREInterface();
  Renderer* renderer = ip ? ip->GetProductionRenderer(true) : nullptr;
  if (!renderer) return nullptr;
  Class_ID id = renderer->ClassID();
  // The id is read again after unwrapping, so a wrapper found inside a wrapper fails the last
  // comparison and gives null.
  if (id == KUtils::KALO_WRAPPER_RENDERER_CLASS_ID) {
    auto* wrapper = dynamic_cast<KUtils::KaloWrapperRenderer*>(renderer);
    renderer = wrapper ? wrapper->getWrappedRenderer(1) : nullptr;
    if (!renderer) return nullptr;
    id = renderer->ClassID();
  }
  return id == KUtils::KALO_RENDERER_CLASS_ID ? renderer : nullptr;
}

KUtils::KaloKFB* findKFB() {
  Renderer* renderer = findKaloRenderer();
  if (!renderer) return nullptr;
  auto* access =
      dynamic_cast<KUtils::KaloRendererInterface*>(renderer->GetInterface(KUtils::KALO_RENDERER_INTERFACE_ID));
  return access ? access->getKFB() : nullptr;
}

KFBWnd* findKFBWindow() {
  // A dynamic_cast of null gives null, so a frame buffer not found and one of another class end
  // alike.
  auto* fb = dynamic_cast<KUtils::DefaultKaloKFB*>(findKFB());
  return fb ? fb->getWindow() : nullptr;
}

}  // namespace KaloKFBScript
