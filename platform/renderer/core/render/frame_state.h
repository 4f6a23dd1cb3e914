// What every context of a frame reaches: the scene, the settings, the light
// manager, the camera, the frame's lights and its shutter interval. Lives
// for one frame (or one renderSample call).
#pragma once

#include <vector>

#include "camera/pinhole_rays.h"
#include "kalo/camera.h"
#include "kalo/intersectionshader.h"
#include "kalo/settings.h"
#include "kutils/vector.h"

namespace KUtils {

class EnvironmentEmitter;
class KaloAtmosphere;
class KaloCore;
class KaloDomeLight;
class KaloGlobalLightManager;
class KaloScene;
class LightInterface;
struct KaloFrameData;

struct FrameState {
  KaloCore* core = nullptr;
  KaloScene* scene = nullptr;
  const KaloRenderSettings* settings = nullptr;
  KaloGlobalLightManager* lightManager = nullptr;
  KaloCamera* camera = nullptr;
  // The camera when it is the core's own pinhole, with its rays for the
  // frame: camera samples then set their rays up in place, without a call
  // through the camera's table or its field of view's tangent each time.
  const KaloPinholeCamera* pinhole = nullptr;
  PinholeRays pinholeRays;
  KaloFrameData* data = nullptr;
  // The scene's lights, then the frame's.
  std::vector<LightInterface*> lights;
  std::vector<EnvironmentEmitter*> environment;
  std::vector<KaloAtmosphere*> atmospheres;
  // The sequence's intersection shader and the registry's lists for the
  // frame; shadesThroughShaders when any is set (a hit is then shaded
  // through them).
  KaloIntersectionShader* intersectionShader = nullptr;
  std::vector<KaloIntersectionShader2*> preShaders;
  // Those of them that judge the surfaces shadow rays meet: with any, every
  // shadow ray walks its surfaces one by one (no opaque-caster shortcut).
  std::vector<KaloIntersectionShader2*> shadowPreShaders;
  std::vector<KaloAfterShadeCallback*> afterShade;
  bool shadesThroughShaders = false;
  // environment[i] where it is the core's own dome (no answer of it
  // overridden), else null: a ray that leaves the scene reads such a dome
  // in place of asking it.
  std::vector<KaloDomeLight*> environmentDomes;
  // Host time of the frame and its shutter interval (ticks); equal ends:
  // every ray at the frame's time.
  double time = 0.0;
  double shutterOpen = 0.0, shutterClose = 0.0;
  bool motionBlur() const { return shutterClose > shutterOpen; }
  // Camera rays deeper than this are not traced at all, whatever the BSDFs
  // ask: a guard against materials that never stop spawning.
  int hardDepthLimit = 64;
  // No occluder of a shadow ray needs shading: the light loops may trace
  // their shadow rays in packets.
  bool opaqueShadowCasters = false;
  // No object is kept from casting shadows: with the casters opaque, a
  // shadow ray of a light without an exclusion list ends at the first
  // surface past its start (shadowsEndAtFirst).
  bool everyObjectCastsShadows = false;
  // No user primitive in the scene reads the context of the ray it is
  // asked about (tracer::UserPrimitive::answersByRayAlone): a pixel's
  // camera rays may be traced together, in packets.
  bool cameraPackets = false;
  // Set once a ray of the frame was refused for not being traceable
  // (tracer::traceable): the render's log says so once a frame.
  mutable int refusedRay = 0;
};

// Says in the render's log, once a frame, that a ray of this kind
// ("camera", "light", ...) was refused before the tracer.
void refuseRay(const FrameState& frame, const char* kind);

}  // namespace KUtils
