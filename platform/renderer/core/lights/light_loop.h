// The framework's light loop (LightSampler::eval) for a sampler whose type
// is known: the built-in lights run it on their own final sampler types, so
// that the loop's calls to the sampler are direct and inline instead of
// through its table. LightSampler::eval runs the same loop on any sampler.
#pragma once

#include "context/shading_context.h"
#include "kalo/brdf.h"
#include "kalo/context.h"
#include "kalo/flags.h"
#include "kalo/interface.h"
#include "kalo/lightlist.h"
#include "kalo/lightsampler.h"
#include "shading/lambert_probe.h"
#include "tracer/tracer.h"

#include <immintrin.h>

#include <concepts>
#include <cstdint>
#include <typeinfo>

namespace KUtils {

// Adds the BRDF's term of one sample to the loop's sum.
inline void addLightLoopTerm(Color& sum, KaloContext& rc, BRDFSampler& brdf, int evalFlags, const LightSample& s) {
  Color lit(s.shadowed[0], s.shadowed[1], s.shadowed[2]);
  Color unshadowed(s.unshadowed[0], s.unshadowed[1], s.unshadowed[2]);
  const Vector dir(s.direction[0], s.direction[1], s.direction[2]);
  const int f = evalFlags & ((s.affectFlags & lightflags::kDiffuse ? kEvalDiffuse : 0) |
                             (s.affectFlags & lightflags::kSpecular ? kEvalSpecular : 0));
  if (f) sum += brdf.eval(rc, dir, lit, unshadowed, s.density, f);
}

// What the BRDF reads of a batch's samples besides their directions, which
// the batched loop keeps in its fan of shadow rays: the unshadowed light and
// the density of sample i at index i.
struct DrawnLights {
  alignas(32) float r[tracer::kMaxPacket], g[tracer::kMaxPacket], b[tracer::kMaxPacket];
  alignas(32) float density[tracer::kMaxPacket];
};

// A sample's arguments to the BRDF as the batched loop lays them out, side
// by side, so that each call takes its own where they lie (its copies, which
// it may write to).
struct alignas(16) LightTerm {
  Vector dir;
  Color unshadowed, lit;
  float density, unused[2];
};
static_assert(sizeof(Vector) == 12 && sizeof(Color) == 12 && sizeof(LightTerm) == 48);

// The terms of samples 0 .. n - 1 of a batch whose light is all or nothing
// (none where blocked has the sample's bit): lit is unshadowed times 0 or
// 1, as the one-by-one loop works it out. Four samples at a time, so the
// samples past n up to the next four are read (drawBatch writes them) and
// written too. (A sampler may lay them out its own way, eight at a time
// where it draws eight at a time.)
inline void layOutTerms(const tracer::RayFan& fan, const DrawnLights& lights, std::uint64_t blocked, int n,
                        LightTerm* terms) {
  const __m128i bit = _mm_setr_epi32(1, 2, 4, 8);
  const __m128 one = _mm_set1_ps(1.0f);
  for (int t = 0; t < n; t += 4) {
    const __m128i set = _mm_and_si128(_mm_set1_epi32(int(blocked >> t & 15u)), bit);
    const __m128 through = _mm_and_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(set, _mm_setzero_si128())), one);
    __m128 x = _mm_load_ps(fan.dirX + t), y = _mm_load_ps(fan.dirY + t), z = _mm_load_ps(fan.dirZ + t);
    __m128 r = _mm_load_ps(lights.r + t), g = _mm_load_ps(lights.g + t), b = _mm_load_ps(lights.b + t);
    __m128 litR = _mm_mul_ps(r, through), litG = _mm_mul_ps(g, through);
    const __m128 litB = _mm_mul_ps(b, through), density = _mm_load_ps(lights.density + t);
    float* to = reinterpret_cast<float*>(terms + t);
    // Lane k of each row to sample t + k: its direction and unshadowed red,
    _MM_TRANSPOSE4_PS(x, y, z, r);
    _mm_store_ps(to, x);
    _mm_store_ps(to + 12, y);
    _mm_store_ps(to + 24, z);
    _mm_store_ps(to + 36, r);
    // its unshadowed green and blue and lit red and green,
    _MM_TRANSPOSE4_PS(g, b, litR, litG);
    _mm_store_ps(to + 4, g);
    _mm_store_ps(to + 16, b);
    _mm_store_ps(to + 28, litR);
    _mm_store_ps(to + 40, litG);
    // its lit blue and density.
    const __m128 low = _mm_unpacklo_ps(litB, density), high = _mm_unpackhi_ps(litB, density);
    _mm_storel_pi(reinterpret_cast<__m64*>(to + 8), low);
    _mm_storeh_pi(reinterpret_cast<__m64*>(to + 20), low);
    _mm_storel_pi(reinterpret_cast<__m64*>(to + 32), high);
    _mm_storeh_pi(reinterpret_cast<__m64*>(to + 44), high);
  }
}

// The diffuse probe's terms of samples 0 .. n - 1 of a batch whose light
// is all or nothing (as layOutTerms lays them out) added to sum in order:
// LambertProbe::term's operations, four samples at a time in lanes, and
// each term added as the one-by-one loop adds it (the lanes past n, which
// drawBatch writes, are worked out but not added).
inline void addProbeTerms(const LambertProbe& probe, const tracer::RayFan& fan, const DrawnLights& lights,
                          std::uint64_t blocked, int n, int evalFlags, Color& sum) {
  const __m128i bit = _mm_setr_epi32(1, 2, 4, 8);
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), two = _mm_set1_ps(2.0f);
  const __m128 nx = _mm_set1_ps(probe.n.x), ny = _mm_set1_ps(probe.n.y), nz = _mm_set1_ps(probe.n.z);
  const __m128 delta = _mm_set1_ps(kDeltaDensity);
  // Only a diffuse eval gives anything.
  const __m128 asked = (evalFlags & kEvalDiffuse) ? _mm_castsi128_ps(_mm_set1_epi32(-1)) : zero;
  __m128 total = _mm_setr_ps(sum.r, sum.g, sum.b, 0.0f);
  for (int t = 0; t < n; t += 4) {
    const __m128i set = _mm_and_si128(_mm_set1_epi32(int(blocked >> t & 15u)), bit);
    const __m128 through = _mm_and_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(set, _mm_setzero_si128())), one);
    const __m128 x = _mm_load_ps(fan.dirX + t), y = _mm_load_ps(fan.dirY + t), z = _mm_load_ps(fan.dirZ + t);
    // dot(dir, n), and the lanes that face the normal.
    const __m128 c = _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, nx), _mm_mul_ps(y, ny)), _mm_mul_ps(z, nz));
    const __m128 facing = _mm_and_ps(_mm_cmpgt_ps(c, zero), asked);
    __m128 w = c;
    if (probe.mis) {
      // c powerHeuristic(density, 2 c).
      const __m128 own = _mm_load_ps(lights.density + t), other = _mm_mul_ps(two, c);
      const __m128 ownDelta = _mm_cmpnlt_ps(own, delta), otherDelta = _mm_cmpnlt_ps(other, delta);
      const __m128 a = _mm_mul_ps(own, own), b = _mm_mul_ps(other, other);
      const __m128 s = _mm_add_ps(a, b);
      const __m128 finite = _mm_and_ps(_mm_div_ps(a, s), _mm_cmpgt_ps(s, zero));
      const __m128 ifOwnDelta = _mm_or_ps(_mm_and_ps(otherDelta, _mm_set1_ps(0.5f)), _mm_andnot_ps(otherDelta, one));
      const __m128 ifOwnFinite = _mm_andnot_ps(otherDelta, finite);
      const __m128 h = _mm_or_ps(_mm_and_ps(ownDelta, ifOwnDelta), _mm_andnot_ps(ownDelta, ifOwnFinite));
      w = _mm_mul_ps(c, h);
    }
    // The lit light (unshadowed times 0 or 1) times w where the lane
    // faces, else no light (+0).
    __m128 r = _mm_and_ps(_mm_mul_ps(_mm_mul_ps(_mm_load_ps(lights.r + t), through), w), facing);
    __m128 g = _mm_and_ps(_mm_mul_ps(_mm_mul_ps(_mm_load_ps(lights.g + t), through), w), facing);
    __m128 b = _mm_and_ps(_mm_mul_ps(_mm_mul_ps(_mm_load_ps(lights.b + t), through), w), facing);
    // Lane k of each row to sample t + k's term, added in order.
    __m128 spare = zero;
    _MM_TRANSPOSE4_PS(r, g, b, spare);
    const int m = n - t < 4 ? n - t : 4;
    total = _mm_add_ps(total, r);
    if (m > 1) total = _mm_add_ps(total, g);
    if (m > 2) total = _mm_add_ps(total, b);
    if (m > 3) total = _mm_add_ps(total, spare);
  }
  alignas(16) float out[4];
  _mm_store_ps(out, total);
  sum = Color(out[0], out[1], out[2]);
}

// The BRDF's terms of a batch (samples first .. first + traced - 1 of n)
// where some samples' shadow rays walk alone (`alone`): those walk one by
// one, in order among the rest. Out of line: most batches have none.
template <class Sampler>
[[gnu::noinline]] void takeWalkedBatch(Sampler& sampler, KaloContext& rc, ShadingContext& sc, BRDFSampler& brdf,
                                       const tracer::RayFan& fan, const DrawnLights& lights, std::uint64_t blocked,
                                       std::uint64_t alone, int first, int traced, int n, int seed, double reach,
                                       int evalFlags, Color& sum) {
  for (int t = 0; t < traced; t++) {
    const Vector dir(fan.dirX[t], fan.dirY[t], fan.dirZ[t]);
    Color unshadowed(lights.r[t], lights.g[t], lights.b[t]), lit;
    if (alone >> t & 1u) {
      // The one-by-one walk, from the context as that sample left it:
      // aimed again along its ray rather than drawn again, so that a
      // texture or a light's own radiance is asked once a sample, as in
      // the one-by-one loop.
      sc.setSampleIndex(first + t, n);
      sc.samplerId = seed;
      if constexpr (requires { sampler.aimSample(rc, sc, t, dir); })
        sampler.aimSample(rc, sc, t, dir);
      else
        sampler.aimShadow(rc, sc, dir, reach);
      sc.shadowTransmission = Color(1.0f);
      sc.result.setOpaqueBlack();
      lit = unshadowed * sc.traceShadow();
    } else {
      lit = unshadowed * (blocked >> t & 1u ? 0.0f : 1.0f);
    }
    // The term of the sample's record (setLightSample's: diffuse and
    // specular), read straight from the sample.
    if (evalFlags) sum += brdf.eval(rc, dir, lit, unshadowed, lights.density[t], evalFlags);
  }
}

// Samples first .. first + m - 1 of n one by one, as runEachLightSample
// takes them (shadows on): for a batch whose sampler would not draw it
// whole. Out of line: seldom taken.
template <class Sampler>
[[gnu::noinline]] void takeBatchOneByOne(Sampler& sampler, KaloContext& rc, ShadingContext& sc, BRDFSampler& brdf,
                                         int first, int m, int n, int seed, int evalFlags, Color& sum) {
  for (int i = first; i < first + m; i++) {
    sc.setSampleIndex(i, n);
    sc.samplerId = seed;
    if (!sampler.generateSample(rc, sc, sampleValueOf(sc, 0))) continue;
    sc.shadowTransmission = Color(1.0f);
    sc.result.setOpaqueBlack();
    sc.traceShadow();
    LightSample s;
    sampler.getSampleLight(sc, s);
    addLightLoopTerm(sum, rc, brdf, evalFlags, s);
  }
}

// The loop for samplers that draw a whole batch at once (drawBatch: the
// batch's rays and lights, up to the next four past the batch, the shadow
// context left as the batch's last sample leaves it), where drawing asks
// no plug-in: the samples are drawn
// in order, their shadow rays traced together, and the BRDF takes them in
// order, so that every sum is the one-by-one loop's. A sampler whose
// drawBatch answers false for a batch (one of its samples gives no light,
// which the one-by-one loop leaves out) has that batch taken one by one.
template <class Sampler>
void runBatchedLightLoop(Sampler& sampler, KaloContext& rc, ShadingContext& sc, BRDFSampler& brdf, int n, int evalFlags,
                         Color& sum) {
  constexpr int kBatch = tracer::kMaxPacket;
  tracer::RayFan fan;
  DrawnLights lights;
  const int seed = sc.samplerId;
  for (int first = 0; first < n; first += kBatch) {
    const int traced = n - first < kBatch ? n - first : kBatch;
    if constexpr (std::same_as<decltype(sampler.drawBatch(rc, sc, first, traced, n, seed, fan, lights)), bool>) {
      if (!sampler.drawBatch(rc, sc, first, traced, n, seed, fan, lights)) [[unlikely]] {
        takeBatchOneByOne(sampler, rc, sc, brdf, first, traced, n, seed, evalFlags, sum);
        continue;
      }
    } else {
      sampler.drawBatch(rc, sc, first, traced, n, seed, fan, lights);
    }
    // (Every ray of a batch has the reach its last one leaves in the
    // context.)
    const double reach = sc.tmax;
    std::uint64_t alone;
    const std::uint64_t blocked = sc.traceShadows(fan, traced, alone);
    if (!alone) [[likely]] {
      // No sample walks alone: each one's light is all or nothing.
      // (The core's probe of a point's diffuse light, which host materials
      // ask for, is taken on its own type: its terms in lanes.)
      if (evalFlags && typeid(brdf) == typeid(LambertProbe)) {
        addProbeTerms(static_cast<const LambertProbe&>(brdf), fan, lights, blocked, traced, evalFlags, sum);
      } else if (evalFlags) {
        LightTerm terms[kBatch];
        if constexpr (requires { sampler.layOutTerms(fan, lights, blocked, traced, terms); })
          sampler.layOutTerms(fan, lights, blocked, traced, terms);
        else
          layOutTerms(fan, lights, blocked, traced, terms);
        for (LightTerm* e = terms; e != terms + traced; e++)
          sum += brdf.eval(rc, e->dir, e->lit, e->unshadowed, e->density, evalFlags);
      }
      continue;
    }
    takeWalkedBatch(sampler, rc, sc, brdf, fan, lights, blocked, alone, first, traced, n, seed, reach, evalFlags, sum);
  }
}

// The shadow context a built-in sampler's initPoint spawns at rc. For the
// light's own loop (ownLoop: runLightLoop on the sampler's type, where
// nothing but the loop, the sampler and the shadow ray reach the context
// before it is complete) a core context spawns it with newLightContext.
// (Inline where it is called: in a light's own loop it is one step of the
// loop's straight run of code.)
[[gnu::always_inline]] inline KaloContext* spawnLightContext(KaloContext& rc, const Vector& normal, bool ownLoop) {
  if (ownLoop && typeid(rc) == typeid(ShadingContext)) return static_cast<ShadingContext&>(rc).newLightContext(normal);
  return rc.newSpawnContext(raykind::kShadow, Color(1.0f), rayflags::kShadow, normal);
}

// The loop's one sample at a core context, as the loop below takes it, for
// a sampler of the light's own loop: its calls direct, a sampler that reads
// the pair of values given both at once, and no value drawn for a sampler
// that reads none.
template <class Sampler>
void runOneLightSample(Sampler& sampler, KaloContext& rc, ShadingContext& sc, BRDFSampler& brdf, int flags,
                       int evalFlags, Color& sum) {
  sc.setSampleIndex(0, 1);
  // (The sampler id is the spawn's, the loop's seed.)
  int drawn;
  if constexpr (requires { sampler.generatePairSample(rc, sc, 0.0f, 0.0f); }) {
    float u1, u2;
    sc.firstPairValues(u1, u2);
    drawn = sampler.generatePairSample(rc, sc, u1, u2);
  } else {
    static_assert(!Sampler::kReadsSampleValue);
    drawn = sampler.generateSample(rc, sc, 0.0f);
  }
  if (!drawn) return;
  sc.shadowTransmission = Color(1.0f);
  if (flags & lightflags::kShadows) {
    sc.result.setOpaqueBlack();
    sc.traceShadow();
  } else if (MediumTransmittance* m = sc.getShadowMedium()) {
    sc.shadowTransmission = m->transmittance(sc.rayOrigin, sc.rayDir, sc.tmax);
  }
  LightSample s;
  sampler.getSampleLight(sc, s);
  addLightLoopTerm(sum, rc, brdf, evalFlags, s);
}

// The loop's samples one by one, from the shadow context sc that initPoint
// gave, to the loop's end (the context given back). Out of line: where a
// light's common case is one of the loop's special cases above, this is
// the code it never runs.
template <class Sampler>
[[gnu::noinline]] Color runEachLightSample(Sampler& sampler, KaloContext& rc, KaloContext& sc, BRDFSampler& brdf, int n,
                                           int flags, int evalFlags) {
  Color sum(0.0f);
  const int seed = sc.samplerId;
  for (int i = 0; i < n; i++) {
    sc.setSampleIndex(i, n);
    sc.samplerId = seed;
    if (!sampler.generateSample(rc, sc, sampleValueOf(sc, 0))) continue;
    sc.shadowTransmission = Color(1.0f);
    if (flags & lightflags::kShadows) {
      sc.result.setOpaqueBlack();
      sc.getInterface().traceShadow();
    } else if (MediumTransmittance* m = sc.getInterface().getShadowMedium()) {
      // Without shadows the medium still dims the light on its way.
      sc.shadowTransmission = m->transmittance(sc.rayOrigin, sc.rayDir, sc.tmax);
    }
    LightSample s;
    sampler.getSampleLight(sc, s);
    addLightLoopTerm(sum, rc, brdf, evalFlags, s);
  }
  brdf.multiplyLight(n > 0 ? 1.0f / float(n) : 0.0f);
  sc.releaseContext();
  return n > 0 ? sum * (1.0f / float(n)) : sum;
}

// The loop of the light's one sample at a core context (runOneLightSample),
// to the loop's end: out of line, as runEachLightSample.
template <class Sampler>
[[gnu::noinline]] Color runOneLightSampleLoop(Sampler& sampler, KaloContext& rc, ShadingContext& sc, BRDFSampler& brdf,
                                              int flags, int evalFlags) {
  Color sum(0.0f);
  runOneLightSample(sampler, rc, sc, brdf, flags, evalFlags, sum);
  brdf.multiplyLight(1.0f / float(1));
  sc.releaseContext();
  return sum * (1.0f / float(1));
}

template <class Sampler>
Color runLightLoop(Sampler& sampler, KaloContext& rc, BRDFSampler& brdf, int numSamples) {
  float value = 0.0f;
  int flags = 0;
  // A built-in light's sampler spawns the context for its own loop.
  constexpr bool ownLoop = requires { sampler.initLightPoint(rc, brdf, value, flags); };
  KaloContext* sc;
  if constexpr (ownLoop)
    sc = sampler.initLightPoint(rc, brdf, value, flags);
  else
    sc = sampler.initPoint(rc, brdf, value, flags);
  if (!sc) return Color(0.0f);
  const int n = numSamples > 0 ? numSamples : sampler.getNumSamples(rc);
  const int evalFlags =
      ((flags & lightflags::kDiffuse) ? kEvalDiffuse : 0) | ((flags & lightflags::kSpecular) ? kEvalSpecular : 0);
  if constexpr (ownLoop) {
    if (n == 1 && typeid(*sc) == typeid(ShadingContext))
      return runOneLightSampleLoop(sampler, rc, static_cast<ShadingContext&>(*sc), brdf, flags, evalFlags);
  }
  // Batched only where drawing a sample asks no plug-in (a texture, a
  // light's own radiance): the batch draws every sample before the BRDF
  // takes the first, which such a plug-in would see out of the one-by-one
  // loop's order.
  if constexpr (requires(ShadingContext & s, tracer::RayFan & fan, DrawnLights & lights) {
                  sampler.drawBatch(rc, s, 0, 0, 0, 0, fan, lights);
                  { sampler.drawAsksNoPlugIn() } -> std::same_as<bool>;
                }) {
    if (n > 1 && (flags & lightflags::kShadows) && sampler.drawAsksNoPlugIn() &&
        typeid(*sc) == typeid(ShadingContext) && static_cast<ShadingContext&>(*sc).shadowPacketsApply()) {
      Color sum(0.0f);
      runBatchedLightLoop(sampler, rc, static_cast<ShadingContext&>(*sc), brdf, n, evalFlags, sum);
      brdf.multiplyLight(1.0f / float(n));
      static_cast<ShadingContext&>(*sc).releaseContext();
      return sum * (1.0f / float(n));
    }
  }
  return runEachLightSample(sampler, rc, *sc, brdf, n, flags, evalFlags);
}

}  // namespace KUtils
