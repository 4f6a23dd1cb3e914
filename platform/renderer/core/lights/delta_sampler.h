// What the samplers of the delta lights (point, spot, distant) share: one
// sample along the one direction the light arrives from, with a shadow ray
// up to the light, and a delta density.
#pragma once

#include "kalo/brdf.h"
#include "kalo/context.h"
#include "kalo/flags.h"
#include "kalo/lightsampler.h"
#include "kalo/settings.h"
#include "kalo/units.h"
#include "light_loop.h"
#include "light_shadows.h"

namespace KUtils {

struct DeltaLightSampler : LightSampler2 {
  explicit DeltaLightSampler(int casts) : castShadows(casts) {}
  int castShadows;
  // The sample: set by generateSample.
  Vector point, dir;
  Color unshadowed{0.0f};

  // generateSample draws along the one direction: no sampler value.
  static constexpr bool kReadsSampleValue = false;

  KaloContext* initPoint(KaloContext& rc, BRDFSampler& brdf, float& samplerValue, int& lightFlags) override {
    return startPoint(rc, brdf, samplerValue, lightFlags, false);
  }
  // initPoint for the light's own loop (runLightLoop): the sampler reads
  // nothing of the shadow context but its ray.
  KaloContext* initLightPoint(KaloContext& rc, BRDFSampler& brdf, float& samplerValue, int& lightFlags) {
    return startPoint(rc, brdf, samplerValue, lightFlags, true);
  }
  KaloContext* startPoint(KaloContext& rc, BRDFSampler& brdf, float& samplerValue, int& lightFlags, bool ownLoop) {
    Color white(1.0f);
    Color lm = brdf.getLightMult(white);
    if (lm.r + lm.g + lm.b < 1e-6f) return nullptr;
    const bool shadows = lightShadowsOn(rc, castShadows);
    samplerValue = 0.0f;
    lightFlags = lightflags::kDiffuse | lightflags::kSpecular | (shadows ? lightflags::kShadows : 0);
    return spawnLightContext(rc, rc.getFacingNormal(), ownLoop);
  }
  // Aims the shadow context at the light: from the shading point along dir
  // up to dist.
  static void aim(const KaloContext& rc, KaloContext& sc, const Vector& dir, double dist) {
    for (int k = 0; k < 3; k++) sc.rayOrigin[k] = rc.hitPoint[k];
    sc.rayDir = dir;
    sc.tmin = 0.0;
    sc.tmax = dist;
  }
  void getSampleLight(KaloContext& sc, LightSample& s) override {
    const Color lit = unshadowed * sc.shadowTransmission;
    setLightSample(s, lit, unshadowed, point, dir, kDeltaDensity);
  }
};

}  // namespace KUtils
