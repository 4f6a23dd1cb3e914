#include <cmath>

#include "kalo/brdf.h"
#include "kalo/flags.h"
#include "kalo/interface.h"
#include "kalo/lights.h"
#include "kalo/settings.h"
#include "kalo/units.h"

namespace KUtils {

Color KaloPointLight::illuminate(KaloContext& rc, BRDFSampler& brdf, IrradSample*, int) {
  Color white(1.0f);
  Color lm = brdf.getLightMult(white);
  if (lm.r + lm.g + lm.b < 1e-6f) return Color(0.0f);
  Vector P = rc.getHitPoint();
  Vector L = position - P;
  float d2 = L.lengthSqr();
  if (!(d2 > 0.0f)) return Color(0.0f);
  float d = std::sqrt(d2);
  Vector dir = L / d;
  Color unshadowed = color * (intensity * kInvPi / d2);
  Color shadowed = unshadowed;
  const KaloRenderSettings& s = rc.getSettings();
  if (castShadows && s.globalShadows && !(rc.shadeFlags & shadeflags::kNoShadows)) {
    KaloContext* sc = rc.newSpawnContext(raykind::kShadow, white, rayflags::kShadow, dir);
    sc->rayDir = dir;
    sc->tmin = 0.0;
    sc->tmax = d;
    Color t = sc->getInterface().traceShadow();
    sc->releaseContext();
    shadowed = unshadowed * t;
  }
  Color r = brdf.eval(rc, dir, shadowed, unshadowed, kDeltaDensity, kEvalDiffuse | kEvalSpecular);
  brdf.multiplyLight(1.0f);
  return r;
}

void KaloPointLight::addRenderChannel(int id) { channelIds.push_back(id); }
int KaloPointLight::getRenderChannelsCount() { return int(channelIds.size()); }
int KaloPointLight::getRenderChannel(int i) {
  return i >= 0 && i < int(channelIds.size()) ? channelIds[std::size_t(i)] : -1;
}

}  // namespace KUtils
