// The render's global context as the renderer's host plug-in offers it to
// render-side code outside a shading call: the core and its thread count and
// the current frame. Null outside a render.
#pragma once

#include "krender/api.h"
#include "max/core/maths.h"
#include "max/core/maxtypes.h"

#include <vector>

class INode;
class ObjectState;

namespace KUtils {

class KaloCore;
class KRenderInstance;
class KRenderObject;
class LightInterface;

// A light of the frame and the host node it stands for (null for a light
// without one).
struct KaloRenderLight {
  LightInterface* light = nullptr;
  INode* node = nullptr;
};

struct KaloFrameInfo {
  int frame = 0;       // frame number within the render
  TimeValue time = 0;  // host time of the frame
  int width = 0, height = 0;
  // Motion blur: the shutter interval of the frame (both the frame's time
  // when it is off).
  int motionBlurOn = 0;
  TimeValue shutterOpen = 0, shutterClose = 0;
  int geometrySamples = 1;
  // World to camera (camera looks down -z, y up).
  Matrix3 worldToCam;
};

// The renderer's settings of the current render as render-side code reads
// them: motion blur, global illumination, the ray-intensity clamp, the
// transparency depth, the image sampler and the numbered options set.
struct KaloSequenceSettings {
  int motionBlurOn = 0;
  // The shutter's length in frames and its centre within it.
  float motionBlurDuration = 1.0f, motionBlurCenter = 0.5f;
  int giOn = 0;
  int maxRayIntensityOn = 0;
  int maxTransparentLevels = 50;
  // 0 fixed, 1 adaptive, 2 adaptive subdivision, 3 progressive.
  int imageSamplerType = 1;
  std::vector<int> optionsOn;
  bool hasOption(int id) const {
    for (int o : optionsOn)
      if (o == id) return true;
    return false;
  }
};

class KRENDER_API KaloRenderGlobalContext {
 public:
  KaloCore* getCore() const { return core; }
  int getNumThreads() const;
  const KaloFrameInfo& getFrameInfo() const { return frame; }

  KaloCore* core = nullptr;
  KaloFrameInfo frame;
  KaloSequenceSettings settings;
  // The frame's lights in the render's order, filled before the effects'
  // per-frame update.
  std::vector<KaloRenderLight> lights;
};

KRENDER_API KaloRenderGlobalContext* getRenderGlobalContext();

// Where render-side code that makes render instances of other objects
// (the particle instancer) gets their render objects and registers the
// instances it made, so that they shade with their nodes' materials. Both
// operations may be called from several worker threads at once.
class KRENDER_API KaloRenderObjectSource {
 public:
  // The render object of an evaluated object, initialised; `shared` 1 when
  // the render or the object owns it, 0 when the caller does (and deletes
  // it). Null when the object renders nothing.
  virtual KRenderObject* renderObjectFor(const ObjectState& os, INode* node, int& shared) = 0;
  // The instance's shading: its node's material (begun for the render when
  // it was not yet), or the wire colour without one. `parentNode` is the
  // node of the object that made it. 1 when registered.
  virtual int registerRenderInstance(KRenderInstance* inst, INode* parentNode) = 0;

 protected:
  ~KaloRenderObjectSource() = default;
};

// The render's global context with the render objects of the render.
class KRENDER_API KaloRenderGlobalContext2 : public KaloRenderGlobalContext {
 public:
  // Null (and `shared` 0) outside a render or for an object that renders
  // nothing.
  KRenderObject* getRenderObject(const ObjectState& os, INode* node, int& shared);
  int registerRenderInstance(KRenderInstance* inst, INode* parentNode);

  KaloRenderObjectSource* objects = nullptr;
};

// The same context as getRenderGlobalContext, null outside a render.
KRENDER_API KaloRenderGlobalContext2* getRenderGlobalContext2();

class KRenderSettings;
// Settings hooks handed in before a render opens (a scene helper at the
// host's pre-render notification): the next render to open takes them, once.
// A hook is added once; removing one that is not there does nothing.
KRENDER_API void addRenderSettingsHook(KRenderSettings* hook);
KRENDER_API void removeRenderSettingsHook(KRenderSettings* hook);

}  // namespace KUtils
