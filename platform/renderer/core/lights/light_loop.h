// The framework's light loop (LightSampler::eval) for a sampler whose type
// is known: the built-in lights run it on their own final sampler types, so
// that the loop's calls to the sampler are direct and inline instead of
// through its table. LightSampler::eval runs the same loop on any sampler.
#pragma once

#include "context/shading_context.h"
#include "kalo/brdf.h"
#include "kalo/context.h"
#include "kalo/interface.h"
#include "kalo/lightlist.h"
#include "kalo/lightsampler.h"

namespace KUtils {

template <class Sampler>
Color runLightLoop(Sampler& sampler, KaloContext& rc, BRDFSampler& brdf, int numSamples) {
  float value = 0.0f;
  int flags = 0;
  KaloContext* sc = sampler.initPoint(rc, brdf, value, flags);
  if (!sc) return Color(0.0f);
  const int n = numSamples > 0 ? numSamples : sampler.getNumSamples(rc);
  const int evalFlags =
      ((flags & lightflags::kDiffuse) ? kEvalDiffuse : 0) | ((flags & lightflags::kSpecular) ? kEvalSpecular : 0);
  Color sum(0.0f);
  const int seed = sc->samplerId;
  for (int i = 0; i < n; i++) {
    sc->setSampleIndex(i, n);
    sc->samplerId = seed;
    if (!sampler.generateSample(rc, *sc, sampleValueOf(*sc, 0))) continue;
    sc->shadowTransmission = Color(1.0f);
    if (flags & lightflags::kShadows) {
      sc->result.setOpaqueBlack();
      sc->getInterface().traceShadow();
    } else if (MediumTransmittance* m = sc->getInterface().getShadowMedium()) {
      // Without shadows the medium still dims the light on its way.
      sc->shadowTransmission = m->transmittance(sc->rayOrigin, sc->rayDir, sc->tmax);
    }
    LightSample s;
    sampler.getSampleLight(*sc, s);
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
