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
#include "kutils/codeplace.h"
#include "light_loop.h"
#include "light_shadows.h"
#include "render/scene_impl.h"
#include "render/user_primitive.h"
#include "tracer/tracer.h"

#include <typeinfo>

namespace KUtils {

// A delta light's one sample at a shading point: where the light is, the
// direction towards it, its light there and the shadow ray's length.
struct DeltaSample {
  Vector point, dir;
  Color unshadowed{0.0f};
  double dist = 0.0;
};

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
  // Keeps sample d as the one drawn and aims the shadow context along it.
  void take(const KaloContext& rc, KaloContext& sc, const DeltaSample& d) {
    point = d.point;
    dir = d.dir;
    unshadowed = d.unshadowed;
    aim(rc, sc, d.dir, d.dist);
  }
  void getSampleLight(KaloContext& sc, LightSample& s) override {
    const Color lit = unshadowed * sc.shadowTransmission;
    setLightSample(s, lit, unshadowed, point, dir, kDeltaDensity);
  }
};

// The light the delta light's shadow ray from rc along dir up to dist lets
// through (the shadow context's traceShadow): the usual case, a ray that
// ends at the first surface it meets with no medium to dim it, traced here
// from rc's own fields; the rest by ShadingContext::deltaLightShadow. The
// reserved shadow context is taken into `taken` only where it is written.
inline Color deltaLightShadow(ShadingContext& rc, const Vector& dir, double dist, ShadingContext*& taken) {
  if (!rc.shadowsEndAtFirst() || (rc.surfaceFlags & surfaceflags::kNoReceiveShadows) || rc.getShadowMedium())
      [[unlikely]]
    return rc.deltaLightShadow(dir, dist, taken);
  rc.coreThread->shadowRays++;
  rc.coreThread->rays++;
  // The ray skips the surface it starts on (skipTagOf(geomId, primId)).
  const std::int32_t skipGeom = rc.geomId >= 0 ? rc.geomId : -1, skipPrim = rc.geomId >= 0 ? rc.primId : -1;
  const KaloScene::Impl& scene = rc.frame->scene->impl();
  tracer::SurfaceId first;
  // Shadow queries reach user primitives without a context of their own.
  TracingScope untraced(nullptr);
  if (!scene.tracer.occludedFirst(rc.hitPoint, dir.x, dir.y, dir.z, 0.0, dist, rc.shutterTime, skipGeom, skipPrim,
                                  first))
    return Color(1.0f);
  return firstSurfaceLight(scene, first, [&](const tracer::SurfaceId* answered) {
    return rc.walkDeltaLightShadow(answered, dir, dist, taken);
  });
}

// A delta light's own loop (runLightLoop on its sampler, one sample) at a
// core context, its sample drawn by draw(rc, sample) (its sampler's
// generateSample but for the aim): the same calls of the BRDF and the
// same light, without a sampler or a light-sample record, and with a
// shadow context taken and written only where something reads it (a
// shadow ray that ends at the first surface reads none of it; one that
// walks past surfaces makes its sequence only if a surface is shaded).
template <class Draw>
Color runDeltaLightLoop(ShadingContext& rc, BRDFSampler& brdf, int castShadows, const Draw& draw) {
  Color white(1.0f);
  Color lm = brdf.getLightMult(white);
  if (lm.r + lm.g + lm.b < 1e-6f) [[unlikely]]
    return Color(0.0f);
  const bool shadows = lightShadowsOn(rc, castShadows);
  rc.reserveDeltaLightContext();
  ShadingContext* sc = nullptr;
  Color sum(0.0f);
  DeltaSample d;
  if (draw(static_cast<const KaloContext&>(rc), d)) [[likely]] {
    Color through(1.0f);
    if (shadows) [[likely]] {
      through = deltaLightShadow(rc, d.dir, d.dist, sc);
    } else if (MediumTransmittance* m = rc.getShadowMedium()) {
      sc = rc.takeDeltaLightContext();
      rc.aimDeltaLightContext(*sc, d.dir, d.dist);
      through = m->transmittance(sc->rayOrigin, sc->rayDir, sc->tmax);
    }
    // (The BRDF may write to the lights it is given: they are copies.)
    Color lit = d.unshadowed * through;
    Color unshadowed = d.unshadowed;
    const Vector dir = d.dir;
    sum += brdf.eval(rc, dir, lit, unshadowed, kDeltaDensity, kEvalDiffuse | kEvalSpecular);
  }
  brdf.multiplyLight(1.0f / float(1));
  rc.releaseDeltaLightContext(sc);
  return sum * (1.0f / float(1));
}

// The loop of a delta light's sampler (Sampler, built from the light) at a
// context of another class: out of line, so that the core context's loop
// is the light's whole hot code.
template <class Sampler, class Light>
KALO_COLD Color illuminateByDeltaSampler(Light& light, KaloContext& rc, BRDFSampler& brdf) {
  Sampler sampler(light);
  return runLightLoop(sampler, rc, brdf, 1);
}

// A delta light's illuminate: its own loop at a core context, its sample
// drawn by Sampler::draw(light, at, sample); its sampler's loop anywhere
// else.
template <class Sampler, class Light>
[[gnu::always_inline]] inline Color illuminateDeltaLight(Light& light, KaloContext& rc, BRDFSampler& brdf) {
  if (typeid(rc) == typeid(ShadingContext)) [[likely]]
    return runDeltaLightLoop(static_cast<ShadingContext&>(rc), brdf, light.castShadows,
                             [&light](const KaloContext& at, DeltaSample& s) { return Sampler::draw(light, at, s); });
  return illuminateByDeltaSampler<Sampler>(light, rc, brdf);
}

}  // namespace KUtils
