// The scene's render effects after a render: each active effect of the
// host's effects list, in its order, changes the finished frame's colour
// through a float bitmap, with the renderer's context of the frame. Also
// the host's bitmap loader this plug-in installs (the image library's
// readers behind PBBitmap::Load).
#pragma once

#include <vector>
#include "krender/api.h"

#include "max/render/atmospheric.h"

class INode;

namespace KUtils {

class KLRegionData;
class KRenderInstance;
class ProgressCallback;
struct KaloFrameData;
struct KaloSequenceData;

// What the renderer hands an effect: its sequence (render camera, colour
// mapper, log), the frame, and the render camera's node.
class KRENDER_API KaloEffectRenderContext : public RenderGlobalContext {
 public:
  KaloSequenceData* sequence = nullptr;
  KaloFrameData* frame = nullptr;
  INode* cameraNode = nullptr;
  ProgressCallback* log = nullptr;
  // The frame's whole image with every render channel (mask channels to
  // read, element channels to fill), while the effects run.
  KLRegionData* image = nullptr;
  // The frame's render instances in the renderer's order (an effect that
  // works by object asks them for their nodes, faces and vertices).
  const std::vector<KRenderInstance*>* instances = nullptr;
  int NumRenderInstances() override;
  RenderInstance* GetRenderInstance(UINT i) override;
};

// Whether the host's effects list has an effect active at time t.
KRENDER_API bool hasActiveEffects(TimeValue t);
// Runs the active effects on the colour channel of `image` (in place).
KRENDER_API void applySceneEffects(KLRegionData& image, TimeValue t, KaloEffectRenderContext& context);

// A float RGBA bitmap of the file's image, or null when it cannot be read.
KRENDER_API Bitmap* loadBitmapFile(const char* path, int frame);

}  // namespace KUtils
