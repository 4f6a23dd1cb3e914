// The script function that makes a physical camera on a node of its own.
#include "camera.h"
#include "hostentry/guard.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "max/script/values.h"

namespace KaloPhysicalCamera {

Value* createCameraNode(Value**, int count) {
  // The engine's own error for a call with arguments; everything after it
  // stays inside the plug-in.
  if (count != 0) throw ArgCountError(u"kaloCreateKaloPhysicalCamera", 0, count);
  return KaloHostEntry::hostGuard("kaloCreateKaloPhysicalCamera", ScriptUndefined(), []() -> Value* {
    Interface* ip = GetCOREInterface();
    if (!ip) return ScriptUndefined();
    auto* made = static_cast<Animatable*>(ip->CreateInstance(CAMERA_CLASS_ID, kClassId));
    auto* camera = dynamic_cast<Object*>(made);
    if (!camera) return ScriptUndefined();
    INode* node = ip->CreateObjectNode(camera);
    if (!node) {
      camera->DeleteMe();
      return ScriptUndefined();
    }
    return new MAXNode(node);
  });
}

namespace {
const Primitive theCreateFunction(u"kaloCreateKaloPhysicalCamera", createCameraNode, 0);
}  // namespace

}  // namespace KaloPhysicalCamera
