// The material's layered BSDF (its side rule) and its own glass: a sharp
// refraction whose index follows the media about the hit, which spawns a
// reflected ray under total internal reflection and goes on unbent at its
// depth limit.
#include "kalo/channelsink.h"
#include "kalo/flags.h"
#include "kalo/helpers.h"
#include "kalo/opacity.h"
#include "kalo/settings.h"
#include "kalo/volume.h"
#include "kutils/geometry.h"
#include "simbiont.h"

namespace KaloSimbiont {

using KUtils::Color;
using KUtils::KaloContext;
using KUtils::Vector;

// Decides which side of a surface the layered material answers for, and supplies its glass layer.
// For the glass, getNewContext() sets the index from the media, stores a direction and its
// differentials in the BRDF and spawns a ray; setupContext() then copies them into the new
// context, so the two must run in that order for one hit. traceForward() takes over when a colour
// replaces the ray at the depth limit. The light queries return black and only scale the light
// handed to them. With useHitSide off, getBRDF() refuses side 1; with it on, only the side that
// was hit gets an answer.
KUtils::BRDFSampler* MyBSDF::getBRDF(KUtils::BSDFSide side) {
  KUtils::BRDFSampler* r = LayeredBSDF::getBRDF(side);
  if (!useHitSide) return side == 1 ? nullptr : r;
  if (side == 0) return hitSide == 0 ? r : nullptr;
  return hitSide != 0 ? r : nullptr;
}

Color GlassBRDF::getDiffuseColor(Color& lightMult) {
  lightMult *= transparencyColor;
  return Color(0.0f);
}

Color GlassBRDF::getLightMult(Color& lightMult) {
  lightMult *= affectShadows ? refractionColor : transparencyColor;
  return Color(0.0f);
}

Color GlassBRDF::eval(const KaloContext&, const Vector&, Color& lightColor, Color& secondLightColor, float, int) {
  lightColor *= transparencyColor;
  secondLightColor *= transparencyColor;
  return Color(0.0f);
}

Color GlassBRDF::getTransparency(const KaloContext&) { return affectShadows ? refractionColor : transparencyColor; }

// The passed alpha survives only with affectShadows off, alphaMode nonzero, no diffuse bounce so
// far and none of the masked ray flags. Otherwise the opacity comes from the colour
// getTransparency() would return.
Color GlassBRDF::getAlpha(const KaloContext& rc, const Color& alpha) {
  if (affectShadows) return KUtils::opacityOf(refractionColor);
  if (alphaMode == 0 || rc.diffuseDepth != 0 || (rc.rayFlags & 0x40030u)) return KUtils::opacityOf(transparencyColor);
  return alpha;
}

KUtils::RenderChannelsInfo* GlassBRDF::getRenderChannels() {
  if (!refractChannels) return nullptr;
  KUtils::RenderChannelsInfo* all = KUtils::getReflectRefractChannels();
  if (!all) return nullptr;
  // The refraction set alone: the glass writes no reflection channel.
  static thread_local KUtils::RenderChannelsInfo mine;
  // Copied so that clearing the reflection ids leaves the shared table alone. The caller gets a
  // pointer to this thread's copy, which the next call on the thread overwrites.
  mine = *all;
  for (int& id : mine.reflectChannels) id = -1;
  return &mine;
}

// The index is the hit volume's divided by that of the medium on the other side; without a hit
// volume ior keeps its value. Entering 1.5 from no volume gives 1.5, from a volume of 1.33 about
// 1.13.
void GlassBRDF::updateIorFromMedium(const KaloContext& rc) {
  KUtils::KaloVolume* medium = rc.hitVolume;
  if (!medium) return;
  const float inside = medium->getIOR();
  KUtils::KaloVolume* current = const_cast<KaloContext&>(rc).currentVolume();
  auto over = [inside](KUtils::KaloVolume* v) {
    const float d = v ? v->getIOR() : 1.0f;
    return d > 1e-6f ? inside / d : inside;
  };
  // A leaving ray compares with the volume behind the current one, but only if the current volume
  // is the one hit. If it is some other volume, the index becomes 1.
  if (!rc.rayLeavesSurface())
    ior = over(current);
  else if (current == medium)
    ior = over(rc.volumeBehindCurrent());
  else
    ior = 1.0f;
}

void GlassBRDF::refract(const KaloContext& rc) {
  const Vector N = rc.normalFlipped ? -rc.normal : rc.normal;
  unsigned char tir = 0;
  KUtils::refractDirWithDerivs(refractDir, rc.rayDir, N, ior, &tir, rc.rayDiffs.dDdx, rc.rayDiffs.dDdy, refractDirDx,
                               refractDirDy);
  totalInternalReflection = tir;
}

KaloContext* GlassBRDF::getNewContext(const KaloContext& rc, int&, int mode) {
  if (mode == 2 || !refractionOn) return nullptr;
  const KUtils::KaloRenderSettings& s = rc.getSettings();
  const float carried =
      (refractionColor.r * rc.rayWeight.r + refractionColor.g * rc.rayWeight.g + refractionColor.b * rc.rayWeight.b) *
      0.33333334f;
  if (rc.rayDepth >= s.rayDepthLimit || carried <= cutoff ||
      ((rc.rayFlags & KUtils::rayflags::kGI) && !s.secondaryReflections) || !s.reflectionsOn)
    return nullptr;
  updateIorFromMedium(rc);
  // Cleared here because the depth-limit branch skips refract(), and an old value would flag the
  // straight ray as a reflection.
  totalInternalReflection = 0;
  if (rc.rayDepth >= maxDepth) {
    refractDir = rc.rayDir;
    refractDirDx = rc.rayDiffs.dDdx;
    refractDirDy = rc.rayDiffs.dDdy;
  } else {
    refract(rc);
  }
  const std::uint32_t flags =
      KUtils::rayflags::kRefill | (totalInternalReflection ? KUtils::rayflags::kReflect : KUtils::rayflags::kRefract);
  KaloContext* nc =
      const_cast<KaloContext&>(rc).newSpawnContext(KUtils::raykind::kSpawned, refractionColor, flags, refractDir);
  if (!nc) return nullptr;
  nc->tmax = rayLimit;
  if (alphaMode == 2) nc->rayFlags |= rc.rayFlags & 1u;
  return nc;
}

float GlassBRDF::setupContext(const KaloContext& rc, KaloContext& nc, float, int) {
  nc.rayDir = refractDir;
  nc.rayDirDiff = refractDir;
  nc.rayDiffs.dPdx = rc.dPdx;
  nc.rayDiffs.dPdy = rc.dPdy;
  nc.rayDiffs.dDdx = refractDirDx;
  nc.rayDiffs.dDdy = refractDirDy;
  nc.hasRayDiffs = rc.hasDerivs;
  for (int k = 0; k < 3; k++) nc.rayOrigin[k] = rc.hitPoint[k];
  nc.tmin = 0.0;
  nc.tmax = 1e18;
  nc.sampleWeight = 1e18f;
  return 1.0f;
}

void GlassBRDF::traceForward(KaloContext& rc, int doDiffuse) {
  const float exitSum = exitColor.r + exitColor.g + exitColor.b;
  // Glass set up by fill() has useLimitColor 0 and a black exitColor, so it takes this base path
  // at every depth. The code below answers with a colour instead: exitColor under total internal
  // reflection, else limitColor when enabled, else black.
  if (rc.rayDepth < maxDepth || (useLimitColor == 0 && exitSum < 1e-6f)) {
    BRDFSampler::traceForward(rc, doDiffuse);
    return;
  }
  updateIorFromMedium(rc);
  refract(rc);
  Color F(0.0f);
  if (totalInternalReflection)
    F = exitColor;
  else if (refractionOn && useLimitColor)
    F = limitColor;
  const Color T = getTransparency(rc);
  rc.result.color = F * refractionColor;
  rc.result.transparency = T;
  rc.result.alpha = getAlpha(rc, KUtils::opacityOf(T));
  rc.result.alphaTransparency = T;
  KUtils::RenderChannelsInfo* ch = getRenderChannels();
  if (ch && rc.channels) {
    const Color values[3] = {rc.result.color, refractionColor, F};
    for (int i = 0; i < 3; i++)
      if (ch->refractChannels[i] != -1) rc.channels->write(ch->refractChannels[i], values[i]);
  }
}

}  // namespace KaloSimbiont
