/*
 * Blends a traced reflection into the environment near the distance limit.
 */
#include "bsdfhelpers/distancefade.h"

#include "kalo/interface.h"

namespace KUtils {

// traced is read after spawned->result is overwritten, so it must not refer into that result.
Color fadeByDistance(KaloContext* spawned, float maxDist, float falloff, const Color& traced, Color* filter) {
  if (!spawned || spawned->getSamplingMode() == 0) return traced;
  const float d = maxDist, f = falloff * d;
  if (!(spawned->hitDist > double(d - f) && f > 1e-6f)) return traced;
  // What lies beyond: the spawned ray's result renewed with the environment.
  spawned->result.setOpaqueBlack();
  spawned->getInterface().evalEnvironment();
  const Color beyond = spawned->result.color;
  // With maxDist 10, falloff 0.2 and a hit at 9, f is 2 and k is 0.5.
  const float k = float((double(d) - spawned->hitDist) / double(f));
  if (filter) *filter *= k;
  return traced * k + beyond * spawned->pathWeight * (1.0f - k);
}

}  // namespace KUtils
