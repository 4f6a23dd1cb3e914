/*
 * Reflects a single ray about the surface normal, tinted by reflectColor, and gives lights no
 * highlight, only dimming them by the transparency. setupFromContext stores the side-corrected
 * normals, the depth limit and the reflectionOff decision. getNewContext relies on that decision
 * when it spawns the child ray, and setupContext aims the ray with the stored normals, so setup
 * has to come first for every shaded point.
 */
#include "glslclosures/mirrorbrdf.h"

#include <algorithm>

#include "bsdfhelpers/outofdepth.h"
#include "closuresetup.h"
#include "kalo/channelsink.h"
#include "kalo/flags.h"
#include "kalo/helpers.h"
#include "kalo/opacity.h"
#include "kalo/settings.h"
#include "kalo/units.h"

namespace KUtils {
namespace {

using closuresetup::settingsOf;
}  // namespace

void MirrorBRDF::setupFromContext(const KaloContext& rc, int maxDepthArg) {
  const KaloRenderSettings& s = settingsOf(rc);
  backSide = rc.backSide ? 1 : 0;
  normal = backSide ? -rc.normal : rc.normal;
  gnormal = backSide ? -rc.gnormal : rc.gnormal;
  // An argument of -1 defers to the global limit, and overrideDepth forces it: with 3 passed and a
  // global 5, the limit is 3, or 5 under the override.
  maxDepth = (maxDepthArg == -1 || s.overrideDepth) ? s.maxRayDepth : maxDepthArg;
  // Comparing with !(x > 0.001) rather than x <= 0.001 also switches reflection off for a NaN
  // weight.
  reflectionOff = (rc.rayDepth >= maxDepth || !s.reflectionsOn || (backSide && !doubleSided) ||
                   !((reflectColor * rc.pathWeight).intensity() > 0.001f) ||
                   ((rc.rayFlags & rayflags::kGI) && !s.secondaryReflections))
                      ? 1
                      : 0;
  spawned = nullptr;
}

Color MirrorBRDF::getDiffuseColor(Color& lightMult) {
  lightMult *= transparency;
  return Color(0.0f);
}

Color MirrorBRDF::getLightMult(Color& lightMult) {
  lightMult *= transparency;
  return Color(0.0f);
}

Color MirrorBRDF::eval(const KaloContext&, const Vector&, Color& lightColor, Color& secondLightColor, float, int) {
  lightColor *= transparency;
  secondLightColor *= transparency;
  return Color(0.0f);
}

void MirrorBRDF::traceForward(KaloContext& rc, int doDiffuse) {
  // With reflectionOn unset the base path runs at any depth; getNewContext then returns null, so
  // no ray is spawned.
  if (!reflectionOn || rc.rayDepth < maxDepth) {
    BRDFSampler::traceForward(rc, doDiffuse);
    return;
  }
  // Out of depth: black, with the closure's own transparency and alpha.
  finishOutOfDepth(rc, *this, reflectColor, exitColor, transparency);
}

Color MirrorBRDF::getAlpha(const KaloContext& rc, const Color& alpha) {
  if (alphaMode == 0 || rc.diffuseDepth != 0 || (rc.rayFlags & 0x40030u)) return opacityOf(transparency);
  return alpha;
}

KaloContext* MirrorBRDF::getNewContext(const KaloContext& rc, int&, int mode) {
  if (mode == 2 || !reflectionOn || reflectionOff) return nullptr;
  KaloContext& parent = const_cast<KaloContext&>(rc);
  spawned = parent.newSpawnContext(raykind::kSpawned, reflectColor, rayflags::kRefill | rayflags::kReflect, -rc.rayDir);
  // Copies only the lowest bit from the parent: child 110 and parent 001 in binary give 111.
  if (spawned && alphaMode == 2) spawned->shadeFlags = (spawned->shadeFlags & ~1u) | (rc.shadeFlags & 1u);
  return spawned;
}

float MirrorBRDF::setupContext(const KaloContext& rc, KaloContext& nc, float, int mode) {
  if (mode == 2) return 0.0f;
  const Vector& D = rc.rayDir;
  // The closure's own normal, which the context no longer holds once the
  // shader has run.
  const Vector& N = normal;
  const Vector& Ng = gnormal;
  // For D = (0.6, 0, -0.8) and N = (0, 0, 1) the dot product is -0.8 and R = (0.6, 0, 0.8). The
  // fallback about a unit Ng negates D's component along it, so that ray leaves on the side it
  // came from.
  Vector R = D - N * (2.0f * dot(D, N));
  // A reflection that would leave on the far side of the real surface.
  if (dot(D, Ng) * dot(R, Ng) > 0.0f) R = D - Ng * (2.0f * dot(D, Ng));
  setReflectDerivs(rc, nc, R, 0, 1e18);
  nc.rayDir = R;
  nc.rayDirDiff = R;
  for (int i = 0; i < 3; i++) nc.rayOrigin[i] = rc.hitPoint[i];
  nc.tmin = 0.0;
  nc.tmax = 1e18;
  // A perfect mirror has no finite density, so it uses the same constant as the glossy closures do
  // for their mirror case.
  nc.sampleWeight = kDeltaDensity;
  return 1.0f;
}

RenderChannelsInfo* MirrorBRDF::getRenderChannels() { return getReflectRefractChannels(); }

BRDFSampler* MirrorBRDF::getBRDF(BSDFSide side) {
  if (!doubleSided) return side == 0 ? this : nullptr;
  return (side != 0) == (backSide != 0) ? this : nullptr;
}

}  // namespace KUtils
