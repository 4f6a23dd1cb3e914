// The core's Lambert lobe: the pieces a diffuse BSDF on the core is made of,
// the same to the bit wherever they are used. The suite's diffuse BRDF adds
// its texture, lazy colour and Oren-Nayar factor around them; the core's
// test materials use them as they stand.
//
// The value of the lobe for a light direction L is t = 2 max(0, N.L) (the
// core's density units, 2 pi per steradian); a light sample's weight is t/2,
// or with multiple importance t/2 p^2 / (t^2 + p^2) for the light's density
// p. Sampling is cosine-weighted about the shading normal, uniform over the
// sphere in the translucent sampling mode.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kalo/brdf.h"
#include "kalo/channelsink.h"
#include "kalo/context.h"
#include "kalo/flags.h"
#include "kalo/lights.h"
#include "kalo/lobeframe.h"
#include "kalo/opacity.h"
#include "kalo/settings.h"
#include "kalo/units.h"

namespace KUtils {
namespace diffuselobe {

#if defined(__SSE2__)
// dotd in the low lane: the x and y products from one multiply, then the
// same sums in the same order, so the same bits.
[[gnu::always_inline]] inline __m128d dotdLow(const Vector& a, const Vector& b) {
  const __m128d axy = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&a.x))));
  const __m128d bxy = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&b.x))));
  const __m128d xy = _mm_mul_pd(axy, bxy);
  const __m128d z = _mm_mul_sd(_mm_cvtps_pd(_mm_load_ss(&a.z)), _mm_cvtps_pd(_mm_load_ss(&b.z)));
  return _mm_add_sd(_mm_add_sd(xy, _mm_unpackhi_pd(xy, xy)), z);
}
#endif

// The cosine of d to n in double precision, clamped to [-1, 1] (a NaN gives
// -1). maxsd and minsd return their second operand on a NaN or a tie, as
// std::max(-1.0, x) and std::min(1.0, x) return their first.
[[gnu::always_inline]] inline double clampedCosine(const Vector& d, const Vector& n) {
#if defined(__SSE2__)
  return _mm_cvtsd_f64(_mm_min_sd(_mm_max_sd(dotdLow(d, n), _mm_set_sd(-1.0)), _mm_set_sd(1.0)));
#else
  return std::min(1.0, std::max(-1.0, dotd(d, n)));
#endif
}

// The lobe's value, 2 max(0, c), for a clamped cosine c.
[[gnu::always_inline]] inline float valueOf(double c) { return 2.0f * float(std::max(0.0, c)); }

// The cosine factor, max(0, c) as a float for the clamped cosine of d to n,
// in two clamps: max(0, min(1, max(-1, x))) is min(1, max(0, x)) for every
// x, a NaN (0) and -0 (+0) included. Half the lobe's value exactly (2 x,
// then halved, is x for every float in [0, 1]).
[[gnu::always_inline]] inline float halfValueOf(const Vector& d, const Vector& n) {
#if defined(__SSE2__)
  // cvtpd2ps rounds as a float conversion does and, unlike cvtsd2ss, needs
  // no cleared register (the high lane's value is not used).
  const __m128d c = _mm_min_sd(_mm_max_sd(dotdLow(d, n), _mm_setzero_pd()), _mm_set_sd(1.0));
  return _mm_cvtss_f32(_mm_cvtpd_ps(c));
#else
  return float(std::max(0.0, clampedCosine(d, n)));
#endif
}

// A light sample's weight for the lobe's value t (any factor of a rougher
// lobe in it). No light density and no lobe: nothing to weight, and no 0/0;
// a density whose square passes the float range (a light far smaller than
// its distance) takes the whole weight, its limit, not inf / inf.
[[gnu::always_inline]] inline float lightWeight(float t, float lightProbability, int multipleImportance) {
  if (!multipleImportance) return t * 0.5f;
  const float p2 = lightProbability * lightProbability;
  if (p2 == std::numeric_limits<float>::infinity()) [[unlikely]]
    return t * 0.5f;
  const float sum = t * t + p2;
  return sum > 0.0f ? t * (p2 / sum) * 0.5f : 0.0f;
}

// The lit term: the light as it came in, times the colour and the weight,
// built in the return itself (a result object would make GCC return it
// through the stack).
[[gnu::always_inline]] inline Color litTerm(const Color& light, const Color& color, float weight) {
  return Color(light.r * color.r * weight, light.g * color.g * weight, light.b * color.b * weight);
}

// What passes through to the next layer: the light times the transparency.
[[gnu::always_inline]] inline void passLight(const Color& transparency, Color& lightColor, Color& secondLightColor) {
  const Color t = transparency;
  lightColor *= t;
  secondLightColor *= t;
}

// Whether a light multiplier carries anything (its sum at least 1e-6; a
// NaN carries nothing). The sum is r + g + b with the first operands
// swapped, which changes at most a NaN's payload.
[[gnu::always_inline]] inline bool carriesLight(const Color& c) {
#if defined(__SSE2__)
  // The green lane brought down with one shuffle into a register of its own
  // (GCC's own way takes three moves).
  const __m128 rg = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&c.r)));
  const __m128 g = _mm_castsi128_ps(_mm_shuffle_epi32(_mm_castps_si128(rg), 0x55));
  return _mm_cvtss_f32(_mm_add_ss(g, rg)) + c.b >= 1e-6f;
#else
  return c.r + c.g + c.b >= 1e-6f;
#endif
}

// The direction for the uniform number uc and the azimuth's number phiU:
// cosine-weighted about the frame, or uniform over the sphere when
// translucent; the new context's sample weight set to go with it.
[[gnu::always_inline]] inline Vector sampleDirection(const Frame& f, float uc, float phiU, bool translucent,
                                                     KaloContext& nc) {
  const float phi = kTwoPi * phiU;
  if (translucent) {
    const float z = (uc - 0.5f) * 2.0f;
    const float r = std::sqrt(std::max(0.0f, 1.0f - z * z));
    nc.sampleWeight = 0.5f;
    return Vector(r * std::cos(phi), r * std::sin(phi), z);
  }
  const float cosTheta = std::sqrt(uc), sinTheta = std::sqrt(1.0f - uc);
  nc.sampleWeight = 2.0f * std::sqrt(uc);
  return f.u * (sinTheta * std::cos(phi)) + f.v * (sinTheta * std::sin(phi)) + f.n * cosTheta;
}

inline Vector reflectAbout(const Vector& d, const Vector& h) { return d - h * (2.0f * dot(d, h)); }

// Starts the new context's ray along a sampled direction from the point:
// false, the context untouched but for its sample weight, for a direction
// below the geometric surface (outside the translucent mode). The ray
// differentials are reflected about the half vector; the ray reaches the
// render's distance limit when that is on.
[[gnu::always_inline]] inline bool startRay(const KaloContext& rc, KaloContext& nc, const Vector& dir,
                                            bool translucent) {
  if (!(dot(dir, rc.gnormal) > -0.001f) && !translucent) return false;
  const Vector h = safeNormalize(dir - rc.rayDir);
  nc.rayDiffs.dDdx = reflectAbout(rc.rayDiffs.dDdx, h);
  nc.rayDiffs.dDdy = reflectAbout(rc.rayDiffs.dDdy, h);
  for (int i = 0; i < 3; i++) nc.rayOrigin[i] = nc.hitPoint[i];
  nc.rayDir = dir;
  nc.rayDirDiff = dir;
  nc.tmin = 0.0;
  const KaloRenderSettings* s = nc.settings ? nc.settings : rc.settings;
  nc.tmax = (s && s->distanceLimitOn) ? s->distanceLimit : 1e18;
  return true;
}

// setupContext's way (diffuse asked): the frame built about the point's
// normal at the first sample outside the translucent mode, a direction
// drawn for uc and the context's azimuth number, and the ray started along
// it. False where it gives no ray.
[[gnu::always_inline]] inline bool startSampledRay(const KaloContext& rc, KaloContext& nc, float uc, Frame& frame,
                                                   int& frameBuilt) {
  const bool translucent = rc.getSamplingMode() == samplingmode::kTranslucent;
  if (!translucent && !frameBuilt) {
    buildFrame(rc.normal, frame);
    frameBuilt = 1;
  }
  const Vector dir = sampleDirection(frame, uc, BRDFSampler::getDMCParam(nc, 1), translucent, nc);
  return startRay(rc, nc, dir, translucent);
}

// Whether the lobe spawns a diffuse ray here: when diffuse is asked, and on
// the back side only in the translucent mode.
[[gnu::always_inline]] inline bool spawnsRay(const KaloContext& rc, int doDiffuse) {
  if (!doDiffuse) return false;
  return !(rc.backSide && rc.getSamplingMode() != samplingmode::kTranslucent);
}

// The spawned diffuse ray's context, of the colour's weight. Spawning takes
// a context from the calling thread's stack; the parent itself is not
// changed.
[[gnu::always_inline]] inline KaloContext* spawnRay(const KaloContext& rc, const Color& color) {
  KaloContext& parent = const_cast<KaloContext&>(rc);
  return parent.newSpawnContext(raykind::kSpawned, color, rayflags::kRefill | rayflags::kGI, rc.normal);
}

// traceForward's start: the result's transparency and alphas. False, with
// the colour black, when no diffuse is asked or the path weighs nothing.
[[gnu::always_inline]] inline bool startTrace(KaloContext& rc, const Color& transparency, int doDiffuse) {
  rc.result.transparency = transparency;
  rc.result.alpha = opacityOf(transparency);
  rc.result.alphaTransparency = transparency;
  const Color& w = rc.pathWeight;
  if (!doDiffuse || w.r + w.g + w.b < 1e-6f) {
    rc.result.color.makeZero();
    return false;
  }
  return true;
}

// The irradiance the light manager gathers at the point (black without one).
[[gnu::always_inline]] inline Color irradianceAt(KaloContext& rc, int doDiffuse) {
  KaloGlobalLightManager* lights = rc.getLightManager();
  return lights ? lights->getIrradiance(rc, doDiffuse) : Color(0.0f);
}

// Whether a traced point writes the diffuse channels: where the render has
// them, except the back side of a translucent point.
[[gnu::always_inline]] inline bool writesChannels(const KaloContext& rc) {
  return rc.channels && !(rc.getSamplingMode() == samplingmode::kTranslucent && rc.backSide);
}

// The diffuse channels of a traced point: raw light (the irradiance times
// the opaque share), the lit colour, and the colour as the filter.
inline void writeChannels(const RenderChannelSink& sink, const Color& irradiance, const Color& lit, const Color& color,
                          const Color& transparency) {
  const Color raw = irradiance * opacityOf(transparency);
  sink.write(channel::kRawGI, raw);
  sink.write(channel::kRawTotalLighting, raw);
  sink.write(channel::kGI, lit);
  sink.write(channel::kTotalLighting, lit);
  sink.write(channel::kDiffuseFilter, color);
}

// The side rule: one-sided, the front only; two-sided, the side the point
// was hit from (setupSide), its normal turned towards it. Sets evalNormal
// and answers true when the lobe answers for `side`.
[[gnu::always_inline]] inline bool answersFor(BSDFSide side, int doubleSided, int setupSide, const Vector& storedNormal,
                                              Vector& evalNormal) {
  if (side == 0) {
    if (doubleSided && setupSide != 0) return false;
    evalNormal = storedNormal;
    return true;
  }
  if (!doubleSided || setupSide == 0) return false;
  evalNormal = -storedNormal;
  return true;
}

}  // namespace diffuselobe
}  // namespace KUtils
