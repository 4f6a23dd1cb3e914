/*
 * Reflects direct light in eval and indirect light in traceForward, both scaled by colour. Light
 * passed by reference is consumed: the call returns the reflected part and sets the argument to
 * black, so a caller that needs the value again must keep a copy.
 */
#include "volumerender/diffusebrdf.h"

#include <cmath>

#include "kalo/lights.h"

namespace KUtils {

Color DiffuseBRDF::getDiffuseColor(Color& lightColor) {
  const Color r(lightColor.r * colour.r, lightColor.g * colour.g, lightColor.b * colour.b);
  lightColor = Color(0.0f);
  return r;
}

Color DiffuseBRDF::getLightMult(Color& lightColor) { return getDiffuseColor(lightColor); }

Color DiffuseBRDF::eval(const KaloContext& rc, const Vector& direction, Color& lightColor, Color& secondLightColor,
                        float q, int flags) {
  Color r(0.0f);
  if (flags & kEvalDiffuse) {
    const Vector& n = rc.normal;
    // Clamped so that directions below the surface give nothing. With k = 0.8 and q = 3 the weight
    // that follows is 9 / (2.56 + 9) = 0.779.
    float k = float(std::fmax(0.0, double(n.x) * direction.x + double(n.y) * direction.y + double(n.z) * direction.z));
    // Against the density of cosine-weighted directions, 2k in the core's
    // units.
    if (multipleImportance) k *= q * q / (4.0f * k * k + q * q);
    r = Color(colour.r * lightColor.r * k, colour.g * lightColor.g * k, colour.b * lightColor.b * k);
  }
  lightColor = Color(0.0f);
  secondLightColor = Color(0.0f);
  return r;
}

void DiffuseBRDF::traceForward(KaloContext& rc, int doDiffuse) {
  Color c(0.0f);
  // Without the diffuse flag or a light manager the colour stays black, but the result is still
  // written as opaque.
  if (doDiffuse && rc.getLightManager()) {
    const Color e = rc.getLightManager()->getIrradiance(rc, doDiffuse);
    c = Color(colour.r * e.r, colour.g * e.g, colour.b * e.b);
  }
  rc.result.color = c;
  rc.result.transparency = Color(0.0f);
  rc.result.alpha = Color(1.0f);
  rc.result.alphaTransparency = Color(0.0f);
}

}  // namespace KUtils
