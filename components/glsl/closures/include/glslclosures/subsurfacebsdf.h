// The BSDF of the shaders' subsurface closure: the subsurface layer of the
// subsurface material, traced by probe rays, with a parameter record of its
// own (pooled objects share nothing).
#pragma once

#include "subsurface/fastsss2bsdf.h"
#include "subsurface/fastsss2params.h"

namespace KUtils {

class GLSLFastSSS2BSDF : public FastSSS2BSDF {
 public:
  // Fills the record from the closure's index of refraction and phase
  // anisotropy (already within [-0.99, 0.99]) and sets the layer up at the
  // context for a reflectance `color` and a mean free path `radius`.
  void setupClosure(KaloContext& rc, float ior, float phaseG, const Color& radius, const Color& color);

  FastSSS2Params record;
};

}  // namespace KUtils
