/*
 * Answers a light query with a constant colour times the light and a cosine, and reflections with
 * at most one mirror child. The light calls empty the light they are given, so their result is its
 * sole carrier afterwards. For a mirror, getNewContext decides whether a child exists and
 * setupContext then aims it.
 */
#include "volumebridge/diffusebrdf.h"

#include <algorithm>
#include <cmath>

#include "kalo/context.h"
#include "kalo/lights.h"

namespace KUtils {

Color HostLightBRDF::getDiffuseColor(Color& light) {
  Color r = colour;
  r *= light;
  light = Color(0.0f);
  return r;
}

Color HostLightBRDF::getLightMult(Color& light) { return getDiffuseColor(light); }

Color HostLightBRDF::eval(const KaloContext& rc, const Vector& d, Color& light, Color& unshadowed, float p, int flags) {
  Color result(0.0f);
  if (flags & 1) {
    // Directions below the normal clamp to zero. With multiple importance, c = 0.5 and p = 1 weigh
    // by 1 / (1 + 1), leaving 0.25.
    float c = float(std::max(0.0, dotd(d, rc.normal)));
    // The BSDF's own cosine samples have density 2c in the renderer's units.
    if (multipleImportance) c *= p * p / ((2.0f * c) * (2.0f * c) + p * p);
    for (int i = 0; i < 3; i++) result[i] = colour[i] * light[i] * c;
  }
  // Cleared even when the flag bit is off and the result is black.
  light = Color(0.0f);
  unshadowed = Color(0.0f);
  return result;
}

void HostLightBRDF::traceForward(KaloContext& rc, int mode) {
  rc.result.color = Color(0.0f);
  if (mode != 0)
    if (KaloGlobalLightManager* lm = rc.getLightManager()) {
      rc.result.color = lm->getIrradiance(rc, mode);
      rc.result.color *= colour;
    }
  rc.result.transparency = Color(0.0f);
  rc.result.alpha = Color(1.0f);
  rc.result.alphaTransparency = Color(0.0f);
}

KaloContext* HostLightBRDF::getNewContext(const KaloContext& rc, int&, int mode) {
  if (mode == 2) return nullptr;
  const float mean = (reflectionColour.r + reflectionColour.g + reflectionColour.b) * (1.0f / 3.0f);
  // A reflection this close to black spawns no child, which spares a trace.
  if (mean < 1e-10f) return nullptr;
  return const_cast<KaloContext&>(rc).newSpawnContext(1, reflectionColour, 0x8002u, -rc.rayDir);
}

float HostLightBRDF::setupContext(const KaloContext& rc, KaloContext& next, float, int) {
  const Vector i = rc.rayDir, n = rc.normal, g = rc.gnormal;
  Vector r = i - n * float(2.0 * dotd(i, n));
  // A bumped normal may mirror the ray through the surface: the geometric
  // normal's mirror then.
  if (-dotd(i, g) * dotd(r, g) < 0.0) r = i - g * float(2.0 * dotd(i, g));
  // The difference is parallel to whichever normal was used, so the differentials mirror about the
  // same one. If r equals i it stays zero, and they pass through unchanged.
  Vector a = r - i;
  const float len = float(std::sqrt(dotd(a, a)));
  const float largest = std::max(std::fabs(a.x), std::max(std::fabs(a.y), std::fabs(a.z)));
  if (1e18f * len > largest && len > 0.0f) a = a / len;
  auto mirror = [&](const Vector& v) { return v - a * float(2.0 * dotd(v, a)); };
  next.rayDiffs.dDdx = mirror(rc.rayDiffs.dDdx);
  next.rayDiffs.dDdy = mirror(rc.rayDiffs.dDdy);
  for (int k = 0; k < 3; k++) next.rayOrigin[k] = rc.hitPoint[k];
  next.rayDir = r;
  next.rayDirDiff = r;
  next.tmin = 0.0;
  next.tmax = 1e18;
  return 1.0f;
}

}  // namespace KUtils
