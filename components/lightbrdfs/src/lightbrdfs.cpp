/*
 * Weighs a light's sample for a point that has no surface BRDF, with a cosine for a surface and
 * without one for a volume. Each eval consumes its input: it returns its share and zeroes both
 * light colours whatever the flags, so a caller that still needs them must copy them first. The
 * tracing methods overwrite the colour, transparency and alpha fields of the context's result.
 */
#include "lightbrdfs/lightbrdfs.h"

#include <algorithm>

#include "kalo/context.h"
#include "kalo/lights.h"

namespace KUtils {

namespace {
Color takeAll(Color& c) {
  const Color r = c;
  c = Color(0.0f);
  return r;
}
}  // namespace

Color WhiteBRDF::getDiffuseColor(Color& lightMult) { return takeAll(lightMult); }
Color WhiteBRDF::getLightMult(Color& lightMult) { return takeAll(lightMult); }

Color WhiteBRDF::eval(const KaloContext& rc, const Vector& direction, Color& lightColor, Color& secondLightColor,
                      float lightProbability, int flags) {
  Color r(0.0f);
  if (flags & kEvalDiffuse) {
    float k = std::max(0.0f, dot(direction, rc.normal));
    KaloGlobalLightManager* lm = rc.getLightManager();
    if (lm && lm->useMIS(rc)) {
      // Cosine sampling's density in the core's units is 2 cos.
      const float p = 2.0f * k, q = lightProbability;
      // With k still the cosine: cosine 0.5 gives p = 1, and q = 2 then yields 0.5 * 4 / 5 = 0.4.
      // The test avoids 0 / 0 when both densities are zero.
      k = q * q + p * p > 0.0f ? k * q * q / (p * p + q * q) : 0.0f;
    }
    r = lightColor * k;
  }
  lightColor = Color(0.0f);
  secondLightColor = Color(0.0f);
  return r;
}

void WhiteBRDF::traceForward(KaloContext& rc, int doDiffuse) {
  KaloGlobalLightManager* lm = rc.getLightManager();
  // Without a light manager the colour falls back to black.
  rc.result.color = doDiffuse && lm ? lm->getIndirect(rc, Color(1.0f), 0) : Color(0.0f);
  rc.result.transparency = Color(0.0f);
  rc.result.alpha = Color(1.0f);
  rc.result.alphaTransparency = Color(0.0f);
}

Color VolumeBRDF::getDiffuseColor(Color& lightMult) { return takeAll(lightMult); }
Color VolumeBRDF::getLightMult(Color& lightMult) { return takeAll(lightMult); }

Color VolumeBRDF::eval(const KaloContext&, const Vector&, Color& lightColor, Color& secondLightColor, float,
                       int flags) {
  const Color r = (flags & kEvalDiffuse) ? lightColor : Color(0.0f);
  lightColor = Color(0.0f);
  secondLightColor = Color(0.0f);
  return r;
}

void VolumeBRDF::traceForward(KaloContext& rc, int) {
  rc.result.color = Color(0.0f);
  rc.result.transparency = Color(0.0f);
  rc.result.alpha = Color(1.0f);
  rc.result.alphaTransparency = Color(0.0f);
}

}  // namespace KUtils
