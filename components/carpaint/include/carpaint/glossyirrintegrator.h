// The sampler through which a glossy lobe integrates its reflection with a
// renderer irradiance-sampling object: built on the lobe's stack, it
// estimates the reflection from the lobe's own samples (its new context and
// sampled directions), unfiltered by the lobe's reflection colour.
#pragma once

#include "kalo/brdf.h"
#include "kalo/irradiancesampling.h"
#include "kalo/sampling.h"

namespace KUtils {

class GlossyIrrIntegrator : public AdaptiveColorSampler, public IrradianceSampler {
 public:
  // thresholds: the adaptive stop of the two passes (-1: the render's); n
  // the lobe's sample count; filter the colour the lobe's rays carry.
  GlossyIrrIntegrator(float threshold1, float threshold2, BRDFSampler& lobe, int doDiffuse, const Color& filter, int n)
      : threshold1(threshold1), threshold2(threshold2), lobe(lobe), doDiffuse(doDiffuse), filter(filter), samples(n) {}

  // The mean of the lobe's n samples traced from rc (black without any).
  Color sampleIrradiance(KaloContext& rc) override;
  // One traced direction: its colour as the lobe passes it on, times the
  // sample's weight relative to the filter.
  Color sample(KaloContext& ctx, KaloContext& subCtx, float u) override;

  float threshold1, threshold2;

 private:
  BRDFSampler& lobe;
  int doDiffuse;
  Color filter;
  int samples;
  int seedId = 0;
};

}  // namespace KUtils
