// The render's global context as the renderer's host plug-in offers it to
// render-side code outside a shading call: the core and its thread count and
// the current frame. Null outside a render.
#pragma once

#include "krender/api.h"
#include "max/core/maxtypes.h"

namespace KUtils {

class KaloCore;

struct KaloFrameInfo {
  int frame = 0;       // frame number within the render
  TimeValue time = 0;  // host time of the frame
  int width = 0, height = 0;
};

class KRENDER_API KaloRenderGlobalContext {
 public:
  KaloCore* getCore() const { return core; }
  int getNumThreads() const;
  const KaloFrameInfo& getFrameInfo() const { return frame; }

  KaloCore* core = nullptr;
  KaloFrameInfo frame;
};

KRENDER_API KaloRenderGlobalContext* getRenderGlobalContext();

}  // namespace KUtils
