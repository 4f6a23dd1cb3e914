#pragma once
// How a render element that needs every shaded sample hooks into shading:
// its after-shade part joins the sequence's after-shade list, or, for a
// renderer without one, its intersection shader takes the sequence's slot
// and runs the shader it replaced first. The hook is taken out again at the
// render's end (a renderer that keeps its sequence would otherwise shade a
// later render through an element that is not in it, or one deleted since)
// and put back when a later render of the same renderer begins.
#include "kalo/intersectionshader.h"

namespace KUtils {
class KaloContext;
class KaloRenderChannelRegistry;
struct KaloSequenceData;
}  // namespace KUtils

namespace KaloElements {

// The sequence of the renderer behind a channel registry, or null.
KUtils::KaloSequenceData* sequenceOf(KUtils::KaloRenderChannelRegistry* registry);

class ShadingHook {
 public:
  // Hooks into seq (once; nothing for null).
  void hook(KUtils::KaloSequenceData* seq, KUtils::KaloAfterShadeCallback* part,
            KUtils::KaloIntersectionShader* shader);
  // Again into the sequence of the last hook, when it was taken out.
  void again(KUtils::KaloAfterShadeCallback* part, KUtils::KaloIntersectionShader* shader);
  void unhook(KUtils::KaloAfterShadeCallback* part, KUtils::KaloIntersectionShader* shader);
  // The fallback shader's first step: the replaced shader, or the core's.
  void shadeBefore(KUtils::KaloContext& rc);
  bool isOn() const { return on; }

 private:
  KUtils::KaloSequenceData* sequence = nullptr;
  KUtils::KaloIntersectionShader* previous = nullptr;
  bool on = false;
};

}  // namespace KaloElements
