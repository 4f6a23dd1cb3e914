// Spot and distant lights: delta lights traced with one shadow ray.
#include <algorithm>
#include <cmath>

#include "kalo/brdf.h"
#include "kalo/flags.h"
#include "kalo/interface.h"
#include "kalo/lights.h"
#include "kalo/settings.h"
#include "kalo/units.h"

namespace KUtils {

namespace {
// One shadow ray from the context along dir up to dist: the light let through.
Color shadowed(KaloContext& rc, const Vector& dir, double dist) {
  KaloContext* sc = rc.newSpawnContext(raykind::kShadow, Color(1.0f), rayflags::kShadow, dir);
  sc->rayDir = dir;
  sc->tmin = 0.0;
  sc->tmax = dist;
  Color t = sc->getInterface().traceShadow();
  sc->releaseContext();
  return t;
}

bool shadowsOn(KaloContext& rc, int castShadows) {
  return castShadows && rc.getSettings().globalShadows && !(rc.shadeFlags & shadeflags::kNoShadows);
}
}  // namespace

float KaloSpotLight::coneFactor(const Vector& toPoint) const {
  const float len = toPoint.length(), axis = direction.length();
  if (!(len > 0.0f) || !(axis > 0.0f)) return 0.0f;
  const float c = dot(toPoint, direction) / (len * axis);
  const float hot = std::cos(0.5f * std::min(hotAngle, fallAngle)), fall = std::cos(0.5f * fallAngle);
  if (c >= hot) return 1.0f;
  if (c <= fall) return 0.0f;
  const float k = (c - fall) / (hot - fall);
  return k * k * (3.0f - 2.0f * k);
}

Color KaloSpotLight::illuminate(KaloContext& rc, BRDFSampler& brdf, IrradSample*, int) {
  Color white(1.0f);
  Color lm = brdf.getLightMult(white);
  if (lm.r + lm.g + lm.b < 1e-6f) return Color(0.0f);
  Vector P = rc.getHitPoint();
  Vector L = position - P;
  float d2 = L.lengthSqr();
  if (!(d2 > 0.0f)) return Color(0.0f);
  const float cone = coneFactor(-L);
  if (cone <= 0.0f) return Color(0.0f);
  float d = std::sqrt(d2);
  Vector dir = L / d;
  Color unshadowed = color * (intensity * cone * kInvPi / d2);
  Color lit = shadowsOn(rc, castShadows) ? unshadowed * shadowed(rc, dir, d) : unshadowed;
  Color r = brdf.eval(rc, dir, lit, unshadowed, kDeltaDensity, kEvalDiffuse | kEvalSpecular);
  brdf.multiplyLight(1.0f);
  return r;
}

Color KaloDistantLight::illuminate(KaloContext& rc, BRDFSampler& brdf, IrradSample*, int) {
  Color white(1.0f);
  Color lm = brdf.getLightMult(white);
  if (lm.r + lm.g + lm.b < 1e-6f) return Color(0.0f);
  const float len = direction.length();
  if (!(len > 0.0f)) return Color(0.0f);
  const Vector dir = direction / len;
  // Irradiance E on a facing surface: the light colour E / pi.
  Color unshadowed = color * (intensity * kInvPi);
  const KaloRenderSettings& s = rc.getSettings();
  Color lit = shadowsOn(rc, castShadows) ? unshadowed * shadowed(rc, dir, s.distanceLimitOn ? s.distanceLimit : 1e18)
                                         : unshadowed;
  Color r = brdf.eval(rc, dir, lit, unshadowed, kDeltaDensity, kEvalDiffuse | kEvalSpecular);
  brdf.multiplyLight(1.0f);
  return r;
}

void KaloDistantLight::addRenderChannel(int id) { channelIds.push_back(id); }
int KaloDistantLight::getRenderChannelsCount() { return int(channelIds.size()); }
int KaloDistantLight::getRenderChannel(int i) {
  return i >= 0 && i < int(channelIds.size()) ? channelIds[std::size_t(i)] : -1;
}

}  // namespace KUtils
