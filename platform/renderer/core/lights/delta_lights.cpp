// The spot's cone and the distant light: delta lights lit through their
// sampler with one shadow ray.
#include <algorithm>
#include <cmath>
#include <typeinfo>

#include "delta_sampler.h"
#include "kalo/lights.h"
#include "light_loop.h"

namespace KUtils {

// The angles are full apex angles in radians, halved to compare with the angle off the axis. For a
// hot angle of 60 degrees and a fall angle of 90, hot is 0.866 and fall 0.707, so c = 0.7865 gives
// k = 0.5 and a factor of 0.5.
float KaloSpotLight::coneFactor(const Vector& toPoint) const {
  const float len = toPoint.length(), axis = direction.length();
  // Written as negations so that NaN lengths are rejected along with zero ones.
  if (!(len > 0.0f) || !(axis > 0.0f)) return 0.0f;
  const float c = dot(toPoint, direction) / (len * axis);
  const float hot = std::cos(0.5f * std::min(hotAngle, fallAngle)), fall = std::cos(0.5f * fallAngle);
  if (c >= hot) return 1.0f;
  if (c <= fall) return 0.0f;
  // Only fall < c < hot gets here, so the divisor is positive even when the two angles are equal.
  const float k = (c - fall) / (hot - fall);
  return k * k * (3.0f - 2.0f * k);
}

float KaloSpotLight::intensityTowards(const Vector& toPoint) const { return intensity * coneFactor(toPoint); }

namespace {
struct DistantLightSampler final : DeltaLightSampler {
  explicit DistantLightSampler(const KaloDistantLight& l) : DeltaLightSampler(l.castShadows), light(l) {}
  const KaloDistantLight& light;

  // Static, so that the core context's loop can draw without building a sampler; generateSample
  // goes through it too.
  static int draw(const KaloDistantLight& light, const KaloContext& rc, DeltaSample& d) {
    const float len = light.direction.length();
    if (!(len > 0.0f)) return 0;
    // The light's direction is used unflipped, so it must point from the surface towards the
    // light.
    d.dir = light.direction / len;
    const KaloRenderSettings& s = rc.getSettings();
    d.dist = s.distanceLimitOn ? s.distanceLimit : 1e18;
    d.point = rc.getHitPoint() + d.dir * float(d.dist);
    // Irradiance E on a facing surface: the light colour E / pi.
    d.unshadowed = light.color * (light.intensity * kInvPi);
    return 1;
  }
  int generateSample(KaloContext& rc, KaloContext& sc, float) override {
    DeltaSample d;
    if (!draw(light, rc, d)) return 0;
    take(rc, sc, d);
    return 1;
  }
};
}  // namespace

Color KaloDistantLight::illuminate(KaloContext& rc, BRDFSampler& brdf, IrradSample*, int) {
  return illuminateDeltaLight<DistantLightSampler>(*this, rc, brdf);
}

// The sampler keeps a reference to this light, which must outlive it.
LightSampler* KaloDistantLight::newLightSampler(KaloContext&) { return new DistantLightSampler(*this); }
void KaloDistantLight::releaseLightSampler(KaloContext&, LightSampler* s) { delete s; }

void KaloDistantLight::addRenderChannel(int id) { channelIds.push_back(id); }
int KaloDistantLight::getRenderChannelsCount() { return int(channelIds.size()); }
// An index out of range yields -1: with two ids, index 2 does.
int KaloDistantLight::getRenderChannel(int i) {
  return i >= 0 && i < int(channelIds.size()) ? channelIds[std::size_t(i)] : -1;
}

}  // namespace KUtils
