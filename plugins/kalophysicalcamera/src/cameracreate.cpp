// The camera the creation mode places next: its rollouts open while it is
// being made, its "targeted" switch locked until it is placed.
#include "cameracreate.h"

#include <algorithm>
#include <cmath>

namespace KaloPhysicalCamera {

namespace {
KaloCameraCreateMode theCreateMode;
KaloCameraCreateCallback theCreateCallback;
}  // namespace

KaloCameraCreateMode& cameraCreateMode() { return theCreateMode; }
KaloCameraCreateCallback& cameraCreateCallback() { return theCreateCallback; }

void CameraCreateTraits::prepare(KaloCamera* camera, IObjCreate* ip, BOOL& targeted) {
  camera->creating = 1;
  targeted = camera->pblock2 ? camera->pblock2->GetInt(kTargeted, 0) : FALSE;
  camera->BeginEditParams(ip, 1, nullptr);
}

DWORD CameraCreateTraits::wireColour(KaloCamera*) {
  const Point3 wire = GetUIColor(COLOR_CAMERA_OBJ);
  auto byte = [](float v) { return DWORD(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
  return byte(wire.x) | byte(wire.y) << 8 | byte(wire.z) << 16;
}

void CameraCreateTraits::placed(KaloCamera* camera, IObjCreate*, INode*) {
  camera->creating = 0;
  camera->updateEnables();
}

void CameraCreateTraits::aborted(KaloCamera* camera) { camera->creating = 0; }

CreateMouseCallBack* KaloCamera::GetCreateMouseCallBack() {
  theCreateCallback.object = this;
  return &theCreateCallback;
}

}  // namespace KaloPhysicalCamera
