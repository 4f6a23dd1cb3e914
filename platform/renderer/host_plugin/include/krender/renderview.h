// The view a render sees the scene through, for render-side code that lays
// out geometry for the camera (a surface cut to the camera's frustum): the
// camera node when the render looks through one, else the view's own
// frame. Only while a render's frame is being rendered.
#pragma once

#include "krender/api.h"
#include "max/core/maths.h"

class INode;

namespace KUtils {

struct KaloRenderView {
  // The render's camera node, null for a render of a view.
  INode* cameraNode = nullptr;
  // Camera to world: row 0 right, row 1 up, row 2 backwards (the camera
  // looks down -z), row 3 the position.
  Matrix3 camToWorld{true};
  float fov = 0.785398f;  // horizontal, radians
  int width = 0, height = 0;
  float pixelAspect = 1.0f;
};

// The current render's view; false outside a render.
KRENDER_API bool getRenderView(KaloRenderView& out);
// The renderer sets it for each frame and clears it (null) when it closes.
KRENDER_API void setRenderView(const KaloRenderView* view);

}  // namespace KUtils
