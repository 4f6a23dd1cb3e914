/*
 * Shades a point in a medium with a Henyey-Greenstein phase function in place of a surface cosine;
 * each call zeroes the light it was given once it is used.
 */
#include "subsurface/pointparticlebsdf.h"

#include <cmath>

#include "kalo/lights.h"

namespace KUtils {

float PointParticleBSDF::phase(float g, float c) {
  const float base = 1.0f + g * g - 2.0f * g * c;
  // The base reaches zero when g and c are both 1, and the division would fail.
  if (base < 1e-6f) return 0.0f;
  return (1.0f - g * g) / (base * std::sqrt(base));
}

Color PointParticleBSDF::getDiffuseColor(Color& lightColor) {
  const Color r(lightColor.r * colour.r, lightColor.g * colour.g, lightColor.b * colour.b);
  lightColor = Color(0.0f);
  return r;
}

Color PointParticleBSDF::getLightMult(Color& lightColor) { return getDiffuseColor(lightColor); }

Color PointParticleBSDF::eval(const KaloContext& rc, const Vector& direction, Color& lightColor,
                              Color& secondLightColor, float q, int flags) {
  Color r(0.0f);
  if (flags & kEvalDiffuse) {
    float p = phase(g, dot(direction, rc.rayDir));
    // Against uniform sphere directions, of density 0.5 in the core's units.
    if (rc.getLightManager() && rc.getLightManager()->useMIS(rc)) p *= q * q / (0.25f + q * q);
    // The quarter belongs to the phase function's 1 / (4 pi); the pi is left out here. With g 0
    // the factor is exactly 0.25.
    const float k = p * 0.25f;
    r = Color(colour.r * lightColor.r * k, colour.g * lightColor.g * k, colour.b * lightColor.b * k);
    // Adds to the running channel total, so it must happen once per evaluation.
    if (rc.channels) channels[0] += r;
  }
  lightColor = Color(0.0f);
  secondLightColor = Color(0.0f);
  return r;
}

}  // namespace KUtils
