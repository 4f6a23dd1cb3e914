/*
 * Serves the renderer's requests against a light list that has been prepared beforehand. The packs
 * and the selection table are built from that list, and the per-thread samplers must exist before
 * shading, or illuminate returns black and newLightSampler returns null. Direct light takes one of
 * two routes: illuminate computes it here with the thread's shadow sampler, or newLightSampler
 * hands out a pooled sampler that has already gathered its candidates. Photons go through
 * chooseLight and the selection table instead. Only the channel list is guarded by a lock.
 */
#include "volumelights/emlights.h"

#include <cmath>
#include <new>

#include "kalo/brdf.h"
#include "kalo/channelsink.h"
#include "kalo/context.h"
#include "kalo/helpers.h"
#include "kalo/interface.h"
#include "kalo/settings.h"
#include "kalo/shade.h"
#include "kutils/exception.h"
#include "volumeshader/volumeshader.h"

namespace {

constexpr float kThird = 0.33333334f;

// Photons are started from the context's own random state, so that one
// context always emits the same photon path.
float photonRandom(KUtils::KaloContext& rc) {
  // Each call advances the context's key by a fixed step and scrambles a copy of it. The top 24
  // bits fit a float exactly, so the result is at least 0 and stays below 1.
  std::uint64_t z = (rc.dmcKey += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return float(double(z >> 40) * (1.0 / 16777216.0));
}

}  // namespace

// Inverts the cumulative distribution of the trapezoid, where a is the share of u that falls on
// one ramp. For e = 0.75, w is 0.25 and a is 1/6: u = 1/6 gives 0.25, the end of the rising ramp,
// and u = 0.5 gives 0.5.
double photonTime(double e, double u) {
  if (!(e < 0.999999)) return u;
  const double w = 1.0 - e;
  const double a = w / (2.0 * e);
  if (u < a) return std::sqrt(2.0 * e * w * u);
  if (u > 1.0 - a) return 1.0 - std::sqrt(2.0 * e * w * (1.0 - u));
  return w + (1.0 - 2.0 * w) * (u - a) / (1.0 - 2.0 * a);
}

TorvinEmLights::TorvinEmLights() = default;

TorvinEmLights::~TorvinEmLights() = default;

bool TorvinEmLights::appliesAt(const KUtils::KaloContext&) { return true; }

bool TorvinEmLights::shadesEmitter(const KUtils::KaloContext& rc) {
  VolumeShader* shader = getEmittingShader();
  if (!shader || !rc.shadeable) return false;
  // The cast gives null for any other kind of shadeable, which cannot equal the non-null shader.
  return dynamic_cast<VolumeShader*>(rc.shadeable) == shader;
}

void TorvinEmLights::addRenderChannel(int id) {
  KUtils::CriticalSectionLock hold(channelLock);
  try {
    channels.append(id);
  } catch (const std::bad_alloc&) {
    throw KUtils::ExceptionMsg("[TorvinEmLights] Could not allocate memory for the render channels");
  }
}

int TorvinEmLights::getRenderChannelsCount() {
  KUtils::CriticalSectionLock hold(channelLock);
  return channels.count();
}

int TorvinEmLights::getRenderChannel(int i) {
  KUtils::CriticalSectionLock hold(channelLock);
  return i >= 0 && i < channels.count() ? channels[i] : 0;
}

// Building reorders the lights, while the selection table matches them by index, so
// buildLightProbs has to run after this.
void TorvinEmLights::buildLightPacks() {
  packs.freeMem();
  BuildLightPacks builder(lights.data, lights.count, packs);
  builder.leafLimit = 50;
  builder.build(0, lights.count, 0);
}

void TorvinEmLights::buildLightProbs() {
  const int n = lights.count;
  probs.freeMem();
  if (n == 0) return;
  if (!probs.setCount(n, nullptr, true))
    throw KUtils::ExceptionMsg("[TorvinEmLights] Could not allocate the selection table of %d lights", n);
  double sum = 0;
  for (int i = 0; i < n; i++) {
    const ALight& l = lights[i];
    // The weight is mean colour times squared radius. Two lights weighing 1 and 3 end up with
    // probabilities 0.25 and 0.75 and cdf values 0.25 and 1.
    probs[i].prob = kThird * l.radius * l.radius * (l.color.r + l.color.g + l.color.b);
    sum += double(probs[i].prob);
  }
  // With practically no light in the list every probability becomes 0 rather than the result of
  // dividing by almost nothing; emitPhoton rejects such a choice.
  const double scale = sum < 1e-10 ? 0.0 : 1.0 / sum;
  double running = 0;
  for (int i = 0; i < n; i++) {
    probs[i].prob = float(double(probs[i].prob) * scale);
    running += double(probs[i].prob);
    probs[i].cdf = float(running);
  }
  // Rounding can leave the running sum just off 1; pinning the last entry keeps the table covering
  // every u up to 1.
  probs[n - 1].cdf = 1.0f;
}

// Binary search over the cdf. With values 0.25 and 1, u = 0.3 fails at entry 0 and lands on entry
// 1. The smaller of the two counts bounds the search, so no index exceeds either list.
const ALight* TorvinEmLights::chooseLight(float u, float& prob) const {
  const int n = probs.count < lights.count ? probs.count : lights.count;
  if (n <= 0) {
    prob = 0;
    return nullptr;
  }
  int lo = 0, hi = n - 1;
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (probs[mid].cdf >= u)
      hi = mid;
    else
      lo = mid + 1;
  }
  prob = probs[lo].prob;
  return &lights[lo];
}

void TorvinEmLights::prepareThreads(int threads) {
  if (threads <= threadSlots) return;
  try {
    std::unique_ptr<PointShadowSampler[]> samplers(new PointShadowSampler[size_t(threads)]);
    std::unique_ptr<std::unique_ptr<SamplerPool>[]> pools(new std::unique_ptr<SamplerPool>[size_t(threads)]);
    for (int i = 0; i < threads; i++) {
      if (i < threadSlots) {
        // Existing pools move over, so samplers already handed out stay valid. The shadow samplers
        // are created anew, which invalidates pointers obtained earlier from shadowSampler.
        pools[size_t(i)] = std::move(samplerPools[size_t(i)]);
      } else {
        pools[size_t(i)].reset(new SamplerPool(kSamplersPerBlock));
      }
    }
    shadowSamplers = std::move(samplers);
    samplerPools = std::move(pools);
    threadSlots = threads;
  } catch (const std::bad_alloc&) {
    throw KUtils::ExceptionMsg("[TorvinEmLights] Could not allocate the samplers of %d render threads", threads);
  }
}

TorvinEmLights::PointShadowSampler* TorvinEmLights::shadowSampler(int thread) {
  return thread >= 0 && thread < threadSlots ? &shadowSamplers[size_t(thread)] : nullptr;
}

TorvinEmLights::SamplerPool* TorvinEmLights::samplerPool(int thread) {
  return thread >= 0 && thread < threadSlots ? samplerPools[size_t(thread)].get() : nullptr;
}

KUtils::Color TorvinEmLights::illuminate(KUtils::KaloContext& rc, KUtils::BRDFSampler& brdf,
                                         KUtils::IrradSample* irradiance, int) {
  KUtils::Color result(0.0f);
  if (irradiance || !appliesAt(rc)) return result;
  // A thread beyond the prepared ones has no sampler to use: it gets no
  // light rather than another thread's state.
  PointShadowSampler* s = shadowSampler(rc.getThreadIndex());
  if (!s || !rc.settings) return result;
  s->owner = this;
  for (int k = 0; k < 3; k++) s->position[k] = rc.hitPoint[k];
  s->brdf = &brdf;
  // The sampler is reused from point to point, so the sum of the previous one must be cleared.
  s->sum.makeZero();
  s->falloffMode = falloff;
  // The exact sum walks the light list itself and needs no candidates. Gathering can throw, and
  // doing it before the shadow context is spawned leaves no context to release.
  if (samplingMode != 0) s->gather(rc);

  KUtils::KaloContext* shadow = rc.newSpawnContext(1, KUtils::Color(1.0f), 8, rc.normal);
  if (!shadow) return result;
  if (rc.rayFlags & 0x100u) shadow->rayFlags |= 0x80000u;
  shadow->getInterface().setLightDesc(hostLight());
  const KUtils::KaloRenderSettings& settings = rc.getSettings();

  if (samplingMode == 1) {
    // The sample count is the square of the setting: 16 asks for 256.
    const int n = rc.rayClass == 3 ? 0 : subdivs * subdivs;
    KUtils::integrate(result, *s, rc, *shadow, n, samplingParam);
  } else if (samplingMode == 0) {
    const bool self = shadesEmitter(rc);
    const float m = self ? selfMult : mult;
    const KUtils::Vector cull = rc.gnormal;
    for (int i = 0; i < lights.count; i++) {
      const ALight& l = lights[i];
      // Subtracting in double before narrowing keeps the precision of the hit point far from the
      // origin.
      KUtils::Vector d(float(double(l.position.x) - rc.hitPoint[0]), float(double(l.position.y) - rc.hitPoint[1]),
                       float(double(l.position.z) - rc.hitPoint[2]));
      const float dist = d.length();
      // A light practically at the point has no usable direction, and dir divides by this
      // distance.
      if (dist < 1e-6f) continue;
      s->radius = l.radius;
      const float f = s->falloff(dist);
      const KUtils::Color c = l.color * (f * m);
      // Dim lights are dropped before the costly shadow ray. With a cutoff of 0.01 and a light
      // scale of 1, a light whose mean colour after falloff and multiplier is 0.009 is skipped.
      if (cutoff > (kThird * settings.lightScale) * (c.r + c.g + c.b)) continue;
      // Lights behind the geometric surface or level with it are skipped. The vector is not
      // normalized, so the threshold applies to the height above the surface, not to an angle.
      if (double(cull.x) * d.x + double(cull.y) * d.y + double(cull.z) * d.z < 1e-6) continue;
      const KUtils::Vector dir = d / dist;
      KUtils::Color v(1.0f);
      if (settings.globalShadows) {
        KUtils::setReflectDerivs(rc, *shadow, dir, 2, dist);
        shadow->rayDir = dir;
        shadow->rayDirDiff = dir;
        for (int k = 0; k < 3; k++) shadow->rayOrigin[k] = rc.hitPoint[k];
        shadow->tmin = 0;
        // The ray ends at the light, so geometry beyond it casts no shadow here.
        shadow->tmax = dist;
        shadow->skipTag = rc.skipTag;
        shadow->rayWeight = l.color * m;
        const KUtils::Color t = shadow->getInterface().traceShadow();
        // Negative components become 0, and so does NaN, because the comparison fails for it.
        v = KUtils::Color(t.r > 0 ? t.r : 0.0f, t.g > 0 ? t.g : 0.0f, t.b > 0 ? t.b : 0.0f);
      }
      KUtils::Color shadowed = v * c;
      KUtils::Color unshadowed = c;
      s->sum += brdf.eval(rc, dir, shadowed, unshadowed, 1e18f, 3);
    }
    result = s->sum;
  }
  shadow->releaseContext();

  if (rc.channels) {
    KUtils::CriticalSectionLock hold(channelLock);
    for (int i = 0; i < channels.count(); i++) rc.channels->write(channels[i], result);
  }
  return result;
}

void TorvinEmLights::emitPhoton(KUtils::KaloContext& rc, float scale) {
  if (!appliesAt(rc) || lights.count == 0) return;
  float p = 0;
  const ALight* l = chooseLight(photonRandom(rc), p);
  // Every weight 0: the light was chosen with probability 0 and carries
  // no energy that could be divided by it; no photon is emitted.
  if (!l || !(p > 0.0f)) return;
  // The order of the draws fixes the photon's path. Time sampling consumes one extra number, which
  // shifts the start point but not the direction.
  const float u1 = photonRandom(rc), u2 = photonRandom(rc);
  double t = 0;
  if (photonTimeSampling) t = photonTime(shutterEfficiency, double(photonRandom(rc)));
  const float u3 = photonRandom(rc), u4 = photonRandom(rc);
  // A uniform z gives a uniform point on the sphere: u3 = 0.25 yields z = 0.5 and a ring radius s
  // of about 0.866. The clamp guards the root against rounding below 0.
  const float z = 1.0f - 2.0f * u3, s = std::sqrt(std::fmax(0.0f, 1.0f - z * z)), phi = 6.2831855f * u4;
  const double origin[3] = {double(l->position.x + l->radius * std::cos(phi) * s),
                            double(l->position.y + l->radius * std::sin(phi) * s),
                            double(l->position.z + l->radius * z)};
  // The direction is uniform over the whole sphere and independent of the start point, so a photon
  // may first cross the light's interior.
  const float z2 = 1.0f - 2.0f * u1, s2 = std::sqrt(std::fmax(0.0f, 1.0f - z2 * z2)), phi2 = 6.2831855f * u2;
  const KUtils::Vector dir(std::cos(phi2) * s2, std::sin(phi2) * s2, z2);
  rc.setRay(0, KUtils::Color(1.0f), origin, dir, float(t), 0.0, double(1e18f), nullptr, KUtils::Color(1.0f));
  rc.getInterface().setLightDesc(hostLight());
  // Dividing by the selection probability makes up for rarely chosen lights. As that probability
  // is proportional to mean colour times squared radius, photons from every light carry the same
  // mean weight.
  rc.rayWeight = l->color * (l->radius * l->radius * (2.0f * photonMult * scale) / p);
  if (rc.rayFlags & 0x4000000u) rc.normal = KUtils::Vector(0, 0, 0);
}

KUtils::LightSampler* TorvinEmLights::newLightSampler(KUtils::KaloContext& rc) {
  if (!appliesAt(rc)) return nullptr;
  SamplerPool* pool = samplerPool(rc.getThreadIndex());
  if (!pool) return nullptr;
  PointLightSampler* s = pool->take();
  for (int k = 0; k < 3; k++) s->position[k] = rc.hitPoint[k];
  s->owner = this;
  s->samplingParam = samplingParam;
  s->selected = nullptr;
  s->total = 0;
  try {
    s->gather(rc);
  } catch (...) {
    // The caller never receives this sampler when gathering fails and could not release it, so it
    // goes back to the pool here.
    pool->giveBack(static_cast<SamplerPool::Element*>(s));
    throw;
  }
  return s;
}

void TorvinEmLights::releaseLightSampler(KUtils::KaloContext& rc, KUtils::LightSampler* s) {
  if (!s) return;
  // The pool is found by the context's thread index, so a sampler must be released on the thread
  // that took it.
  SamplerPool* pool = samplerPool(rc.getThreadIndex());
  if (!pool) return;
  pool->giveBack(static_cast<SamplerPool::Element*>(static_cast<PointLightSampler*>(s)));
}
