// Creating physical cameras in the viewports: the creation command mode
// (click for the camera; a targeted one drags to its target) and the
// object's own creation callback.
#pragma once

#include "camera.h"
#include "lightscaffold/createmode.h"
#include "lightscaffold/pointcreate.h"

namespace KaloPhysicalCamera {

struct CameraCreateTraits {
  static constexpr bool kFreeEndsAtFirstClick = true;
  static void prepare(KaloCamera* camera, IObjCreate* ip, BOOL& targeted);
  static DWORD wireColour(KaloCamera* camera);
  static const MCHAR* undoName() { return u"Create KaloPhysicalCamera"; }
  static int freeMoveCursor() { return SYSCUR_SELECT; }
  static void placed(KaloCamera* camera, IObjCreate* ip, INode* node);
  static void aborted(KaloCamera* camera);
};

using KaloCameraCreateMode = KaloLights::TargetedCreateMode<KaloCamera, CameraCreateTraits, 116608>;
using KaloCameraCreateCallback = KaloLights::PointCreateCallback<KaloCamera>;

KaloCameraCreateMode& cameraCreateMode();
KaloCameraCreateCallback& cameraCreateCallback();

}  // namespace KaloPhysicalCamera
