#include "kalo/bakelight.h"

#include "kalo/context.h"
#include "kalo/flags.h"
#include "kalo/lights.h"
#include "shading/lambert_probe.h"

namespace KUtils {
namespace {

constexpr float kPiF = 3.14159265358979323846f;

class BakeLightShader final : public KaloIntersectionShader {
 public:
  explicit BakeLightShader(BakeLight w) : which(w) {}
  void shade(KaloContext& rc) override {
    if (rc.rayDepth != 0 || !(rc.rayFlags & rayflags::kCamera)) {
      KaloIntersectionShader::shade(rc);
      return;
    }
    const float len = rc.rayDir.length();
    if (!(len > 0.0f)) {
      rc.result.setOpaqueBlack();
      return;
    }
    const Vector n = -rc.rayDir / len;
    // The measuring normal on the face that was hit: the light and the GI
    // hemisphere are about it.
    rc.normal = rc.backSide ? -n : n;
    rc.origNormal = rc.normal;
    LambertProbe probe;
    probe.n = n;
    KaloGlobalLightManager* lights = rc.getLightManager();
    probe.mis = lights ? lights->useMIS(rc) : 0;
    Color e = rc.evalLight(probe);
    if (which == BakeLight::Total && lights) e += lights->getIrradiance(rc, 1);
    // The light loop and the GI answer what a white Lambert surface sends
    // back (E / pi): the irradiance is pi times that.
    rc.result.setOpaqueBlack();
    rc.result.color = e * kPiF;
  }

 private:
  BakeLight which;
};

}  // namespace

KaloIntersectionShader* bakeLightShader(BakeLight which) {
  static BakeLightShader total(BakeLight::Total), direct(BakeLight::Direct);
  return which == BakeLight::Total ? &total : &direct;
}

}  // namespace KUtils
