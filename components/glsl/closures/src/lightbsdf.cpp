/*
 * Emits a colour and lets light through by its transparency, but reflects nothing: the lighting
 * calls return black and only scale their light arguments in place. setupFromContext has to run
 * first, because its backSide flag gates the emission. traceForward then fills the result
 * directly, without spawning a ray.
 */
#include "glslclosures/lightbsdf.h"

#include "kalo/channelsink.h"
#include "kalo/flags.h"
#include "kalo/opacity.h"

namespace KUtils {

void LightBSDF::setupFromContext(const KaloContext& rc) {
  // A flipped normal swaps the sides: a rear hit with a flipped normal gives true != true, hence
  // 0, the front.
  backSide = (rc.backSide != 0) != (rc.normalFlipped != 0) ? 1 : 0;
}

Color LightBSDF::getDiffuseColor(Color& lightMult) {
  lightMult *= transparency;
  return Color(0.0f);
}

Color LightBSDF::getLightMult(Color& lightMult) {
  lightMult *= transparency;
  return Color(0.0f);
}

Color LightBSDF::eval(const KaloContext&, const Vector&, Color& lightColor, Color& secondLightColor, float, int) {
  lightColor *= transparency;
  secondLightColor *= transparency;
  return Color(0.0f);
}

void LightBSDF::traceForward(KaloContext& rc, int) {
  const Color c = (backSide && !backEmission) ? Color(0.0f) : emission;
  rc.result.color = c;
  rc.result.transparency = transparency;
  rc.result.alpha = opacityOf(transparency);
  rc.result.alphaTransparency = transparency;
  rc.result.followingTransparency = transparency;
  if (rc.channels) rc.channels->write(channel::kSelfIllum, c);
}

Color LightBSDF::getTransparency(const KaloContext& rc) {
  // Black transparency means fully opaque.
  return (rc.rayFlags & rayflags::kShadowOpacityOverride) ? Color(0.0f) : transparency;
}

Color LightBSDF::getSelfIllumination(const KaloContext&) { return (!backSide || doubleSided) ? emission : Color(0.0f); }

BRDFSampler* LightBSDF::getBRDF(BSDFSide side) {
  if (!doubleSided) return side == 0 ? this : nullptr;
  return (side != 0) == (backSide != 0) ? this : nullptr;
}

}  // namespace KUtils
