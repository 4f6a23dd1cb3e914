// The weight of emitters met by sampled rays against the lights' own loops.
#include "dome_emitter.h"

namespace KUtils {

float emitterHitWeight(const KaloContext& ray, float lightDensity) { return emitterWeightOf(ray, lightDensity); }

}  // namespace KUtils
