// The light sampler's defaults and the framework's loop.
#include "kalo/lightsampler.h"

#include <typeinfo>

#include "context/shading_context.h"
#include "kalo/brdf.h"
#include "kalo/context.h"
#include "kalo/interface.h"
#include "kalo/lightlist.h"
#include "kalo/units.h"

namespace KUtils {

LightSampler::~LightSampler() = default;
int LightSampler::getNumSamples(KaloContext&) { return 1; }
double LightSampler::getMaxDistance() { return 1e18; }
void LightSampler::getDensities(KaloContext&, float& lightDensity, float& areaDensity) {
  lightDensity = areaDensity = kDeltaDensity;
}
float LightSampler::getLightContribution(KaloContext&) { return kDeltaDensity; }
float LightSampler::getDMCParam(const KaloContext& shadowCtx, int dim) {
  // The core's own contexts without the second call.
  if (typeid(shadowCtx) == typeid(ShadingContext)) return static_cast<const ShadingContext&>(shadowCtx).dmcValue(dim);
  return BRDFSampler::getDMCParam(shadowCtx, dim);
}

Color LightSampler::eval(KaloContext& rc, BRDFSampler& brdf, int numSamples) {
  float value = 0.0f;
  int flags = 0;
  KaloContext* sc = initPoint(rc, brdf, value, flags);
  if (!sc) return Color(0.0f);
  const int n = numSamples > 0 ? numSamples : getNumSamples(rc);
  const int evalFlags =
      ((flags & lightflags::kDiffuse) ? kEvalDiffuse : 0) | ((flags & lightflags::kSpecular) ? kEvalSpecular : 0);
  Color sum(0.0f);
  const int seed = sc->samplerId;
  for (int i = 0; i < n; i++) {
    sc->setSampleIndex(i, n);
    sc->samplerId = seed;
    if (!generateSample(rc, *sc, getDMCParam(*sc, 0))) continue;
    sc->shadowTransmission = Color(1.0f);
    if (flags & lightflags::kShadows) {
      sc->result.setOpaqueBlack();
      sc->getInterface().traceShadow();
    } else if (MediumTransmittance* m = sc->getInterface().getShadowMedium()) {
      // Without shadows the medium still dims the light on its way.
      sc->shadowTransmission = m->transmittance(sc->rayOrigin, sc->rayDir, sc->tmax);
    }
    LightSample s;
    getSampleLight(*sc, s);
    Color lit(s.shadowed[0], s.shadowed[1], s.shadowed[2]);
    Color unshadowed(s.unshadowed[0], s.unshadowed[1], s.unshadowed[2]);
    const Vector dir(s.direction[0], s.direction[1], s.direction[2]);
    const int f = evalFlags & ((s.affectFlags & lightflags::kDiffuse ? kEvalDiffuse : 0) |
                               (s.affectFlags & lightflags::kSpecular ? kEvalSpecular : 0));
    if (f) sum += brdf.eval(rc, dir, lit, unshadowed, s.density, f);
  }
  brdf.multiplyLight(n > 0 ? 1.0f / float(n) : 0.0f);
  sc->releaseContext();
  return n > 0 ? sum * (1.0f / float(n)) : sum;
}

}  // namespace KUtils
