// The core's irradiance-sampling objects: a renderer object that estimates
// a lobe's reflection at a shading point, from values it keeps for nearby
// points or by asking the lobe for a fresh estimate. BSDFs that hold one
// integrate their reflection through it instead of tracing it themselves.
#pragma once

#include "kutils/color.h"

namespace KUtils {

class KaloContext;

// What the irradiance-sampling object asks of the lobe: a fresh estimate of
// its reflection at the context's point, before the lobe's colour filters
// it.
class IrradianceSampler {
 public:
  virtual Color sampleIrradiance(KaloContext& rc) = 0;

 protected:
  ~IrradianceSampler() = default;
};

class KaloIrradianceIntegrator {
 public:
  // The reflection at rc of a lobe with this exponent (-1 for a mirror) and
  // reflection colour, unfiltered, as sampler would estimate it.
  virtual Color integrate(KaloContext& rc, IrradianceSampler& sampler, float exponent, const Color& filter) = 0;

 protected:
  ~KaloIrradianceIntegrator() = default;
};

}  // namespace KUtils
