// Point and spot lights: delta lights lit through their sampler, one
// shadow ray towards the light.
#include <cmath>
#include <typeinfo>

#include "delta_sampler.h"
#include "kalo/lights.h"
#include "light_loop.h"

namespace KUtils {

namespace {
struct PointLightSampler final : DeltaLightSampler {
  explicit PointLightSampler(const KaloPointLight& l) : DeltaLightSampler(l.castShadows), light(l) {}
  const KaloPointLight& light;

  static int draw(const KaloPointLight& light, const KaloContext& rc, DeltaSample& s) {
    // A moving light stands where it is at the ray's time, a turning spot
    // is asked about the way to the point as its cone at the opening sees it.
    const bool moves = light.motion.moves();
    const float time = moves ? lightShutterTime(rc) : 0.0f;
    const Vector at = moves ? light.positionAt(time) : light.position;
    const Vector L = at - rc.getHitPoint();
    const float d2 = L.lengthSqr();
    if (!(d2 > 0.0f)) [[unlikely]]
      return 0;
    const float I = light.intensityTowards(moves ? light.motion.unturn(-L, time) : -L);
    if (!(I > 0.0f)) [[unlikely]]
      return 0;
    const float d = std::sqrt(d2);
    s.dir = L / d;
    s.point = at;
    s.unshadowed = light.color * (I * kInvPi / d2);
    s.dist = d;
    return 1;
  }
  int generateSample(KaloContext& rc, KaloContext& sc, float) override {
    DeltaSample s;
    if (!draw(light, rc, s)) return 0;
    take(rc, sc, s);
    return 1;
  }
};
}  // namespace

float KaloPointLight::intensityTowards(const Vector&) const { return intensity; }

Color KaloPointLight::illuminate(KaloContext& rc, BRDFSampler& brdf, IrradSample*, int) {
  return illuminateDeltaLight<PointLightSampler>(*this, rc, brdf);
}

LightSampler* KaloPointLight::newLightSampler(KaloContext&) { return new PointLightSampler(*this); }
void KaloPointLight::releaseLightSampler(KaloContext&, LightSampler* s) { delete s; }

void KaloPointLight::addRenderChannel(int id) { channelIds.push_back(id); }
int KaloPointLight::getRenderChannelsCount() { return int(channelIds.size()); }
int KaloPointLight::getRenderChannel(int i) {
  return i >= 0 && i < int(channelIds.size()) ? channelIds[std::size_t(i)] : -1;
}

}  // namespace KUtils
