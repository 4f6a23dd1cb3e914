/*
 * A diffuse lobe whose roughness flattens the cosine falloff. The work sits in evalWith and
 * traceForwardWith, which take colour and roughness as arguments; the member versions pass their
 * own fields. Direct light goes through eval, indirect light through traceForward.
 */
#include "subsurface/roughdiffuse.h"

#include <cmath>

#include "kalo/lights.h"

namespace KUtils {

float DiffuseBRDF_roughness::lobe(double c, float roughness) {
  if (!(c > 0.0)) return 0.0f;
  // The factor (2 - roughness) / 2 keeps the lobe's integral over the hemisphere at pi. Roughness
  // 0 gives the plain cosine, roughness 1 a flat 0.5.
  return float(std::pow(c, 1.0 - double(roughness)) * (2.0 - double(roughness)) * 0.5);
}

Color DiffuseBRDF_roughness::evalWith(const Color& color, float roughness, int multipleImportance,
                                      const KaloContext& rc, const Vector& direction, Color& lightColor,
                                      Color& secondLightColor, float lightProbability, int flags) {
  Color out(0.0f);
  if (flags & kEvalDiffuse) {
    // The context's shading normal: the outside of the object (a point
    // where light leaves it is presented as seen from outside).
    const Vector& n = rc.normal;
    double c =
        double(direction.x) * double(n.x) + double(direction.y) * double(n.y) + double(direction.z) * double(n.z);
    if (c < 0.0) c = 0.0;
    double f = double(lobe(c, roughness));
    if (multipleImportance) {
      const double p2 = double(lightProbability) * double(lightProbability);
      // Power heuristic against cosine sampling of density 2c: c 0.5 and a light probability of 1
      // weigh 1 / (1 + 1), half. The sum is zero only if both densities are, hence the test.
      const double sum = 4.0 * c * c + p2;
      f = sum > 0.0 ? f * p2 / sum : 0.0;
    }
    out =
        Color(float(lightColor.r * color.r * f), float(lightColor.g * color.g * f), float(lightColor.b * color.b * f));
  }
  // Both light colours are spent even when no diffuse light was asked for.
  lightColor.makeZero();
  secondLightColor.makeZero();
  return out;
}

void DiffuseBRDF_roughness::traceForwardWith(const Color& color, KaloContext& rc, int doDiffuse) {
  Color c(0.0f);
  // Without a light manager or a diffuse request the result is black but still opaque.
  if (doDiffuse && rc.getLightManager()) c = color * rc.getLightManager()->getIrradiance(rc, doDiffuse);
  rc.result.color = c;
  rc.result.transparency.makeZero();
  rc.result.alpha = Color(1.0f);
  rc.result.alphaTransparency.makeZero();
  rc.result.followingTransparency.makeZero();
}

Color DiffuseBRDF_roughness::getDiffuseColor(Color& lightMult) {
  // The product must be taken before the argument is cleared.
  const Color c = lightMult * color;
  lightMult.makeZero();
  return c;
}

Color DiffuseBRDF_roughness::getLightMult(Color& lightMult) { return getDiffuseColor(lightMult); }

Color DiffuseBRDF_roughness::eval(const KaloContext& rc, const Vector& direction, Color& lightColor,
                                  Color& secondLightColor, float lightProbability, int flags) {
  return evalWith(color, roughness, multipleImportance, rc, direction, lightColor, secondLightColor, lightProbability,
                  flags);
}

void DiffuseBRDF_roughness::traceForward(KaloContext& rc, int doDiffuse) { traceForwardWith(color, rc, doDiffuse); }

}  // namespace KUtils
