// The light sampler's defaults and the framework's loop.
#include "kalo/lightsampler.h"

#include "kalo/units.h"
#include "light_loop.h"

namespace KUtils {

// Supplies a light sampler's fallback answers, one sample with delta densities, while eval passes
// the sampler itself to runLightLoop, which does the work.
LightSampler::~LightSampler() = default;
int LightSampler::getNumSamples(KaloContext&) { return 1; }
double LightSampler::getMaxDistance() { return 1e18; }
void LightSampler::getDensities(KaloContext&, float& lightDensity, float& areaDensity) {
  // Both densities get the same constant that getLightContribution returns, so the defaults agree.
  lightDensity = areaDensity = kDeltaDensity;
}
float LightSampler::getLightContribution(KaloContext&) { return kDeltaDensity; }
float LightSampler::getDMCParam(const KaloContext& shadowCtx, int dim) { return sampleValueOf(shadowCtx, dim); }

Color LightSampler::eval(KaloContext& rc, BRDFSampler& brdf, int numSamples) {
  return runLightLoop(*this, rc, brdf, numSamples);
}

}  // namespace KUtils
