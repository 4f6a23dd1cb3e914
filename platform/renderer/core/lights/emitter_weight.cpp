// The weight of emitters met by sampled rays against the lights' own loops.
#include "kalo/context.h"
#include "kalo/flags.h"
#include "kalo/lights.h"
#include "kalo/units.h"

namespace KUtils {

float emitterHitWeight(const KaloContext& ray, float lightDensity) {
  // A direction the light's own loop never draws is left to the rays alone.
  if (isDeltaDensity(ray.sampleWeight) || !ray.parent || !(lightDensity > 0.0f)) return 1.0f;
  if (ray.rayFlags & rayflags::kGI)
    return ray.lightManager && ray.lightManager->useMIS(ray) ? powerHeuristic(ray.sampleWeight, lightDensity) : 0.0f;
  return powerHeuristic(ray.sampleWeight, lightDensity);
}

}  // namespace KUtils
