// What every context of a frame reaches: the scene, the settings, the light
// manager and the camera. Lives for one frame (or one renderSample call).
#pragma once

#include "kalo/camera.h"
#include "kalo/settings.h"
#include "kutils/vector.h"

namespace KUtils {

class KaloCore;
class KaloGlobalLightManager;
class KaloScene;

struct FrameState {
  KaloCore* core = nullptr;
  KaloScene* scene = nullptr;
  const KaloRenderSettings* settings = nullptr;
  KaloGlobalLightManager* lightManager = nullptr;
  KaloPinholeCamera camera;
  // Camera rays deeper than this are not traced at all, whatever the BSDFs
  // ask: a guard against materials that never stop spawning.
  int hardDepthLimit = 64;
};

}  // namespace KUtils
