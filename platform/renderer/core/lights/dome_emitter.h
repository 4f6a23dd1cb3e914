// The core's own dome as an environment emitter: its radiance towards a ray
// that leaves the scene, the density its light loop gives that direction,
// and the weight of what the ray meets. Inline, so that a ray missing
// everything reads a dome of this class in place (the dome's overrides call
// the same functions); emitterWeightOf is emitterHitWeight's body.
#pragma once

#include "dome_mixture.h"
#include "kalo/context.h"
#include "kalo/flags.h"
#include "kalo/lights.h"
#include "kalo/settings.h"
#include "kalo/texture.h"
#include "kalo/units.h"

namespace KUtils {

// KaloDomeLight::emittedRadiance.
inline Color domeRadianceOf(const KaloDomeLight& dome, const KaloContext& ray) {
  Color c = dome.color * dome.intensity;
  if (dome.texture) {
    const AColor t = dome.texture->evalColor(ray);
    c = c * Color(t.r, t.g, t.b);
  }
  return c;
}

// The density with the brightness map of a textured dome (dome_light.cpp).
float mappedDomeDensity(KaloDomeLight& dome, const KaloContext& from, const Vector& dir);

// KaloDomeLight::sampleDensity: an untextured dome draws from its mixture
// alone.
inline float domeDensityOf(KaloDomeLight& dome, const KaloContext& from, const Vector& dir) {
  if (!dome.sampled) return 0.0f;
  if (!dome.texture) return mixtureDensity(from.getFacingNormal(), dir);
  return mappedDomeDensity(dome, from, dir);
}

// KaloGlobalLightManager::useMIS: the core's own light manager weights GI
// rays that leave the scene by MIS where the settings ask for it.
inline bool coreManagerUsesMIS(const KaloContext& rc) { return rc.settings && rc.settings->giMIS; }

// emitterHitWeight.
inline float emitterWeightOf(const KaloContext& ray, float lightDensity) {
  // A direction the light's own loop never draws is left to the rays alone.
  if (isDeltaDensity(ray.sampleWeight) || !ray.parent || !(lightDensity > 0.0f)) return 1.0f;
  if (ray.rayFlags & rayflags::kGI)
    return ray.lightManager && ray.lightManager->useMIS(ray) ? powerHeuristic(ray.sampleWeight, lightDensity) : 0.0f;
  return powerHeuristic(ray.sampleWeight, lightDensity);
}

}  // namespace KUtils
