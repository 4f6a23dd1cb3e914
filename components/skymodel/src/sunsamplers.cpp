// The sun's light samplers: uniform directions in the cone of the sun's disc
// (the density 1 / (1 - cos radius) in the renderer's units, the same A that
// weighs the disc in the sky), shadow rays from the biased shading point,
// the sun's light rays from its emission disc, and the per-thread pools.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kalo/brdf.h"
#include "kalo/context.h"
#include "kalo/flags.h"
#include "kalo/helpers.h"
#include "kalo/settings.h"
#include "lightbrdfs/splitbrdf.h"
#include "skymodel/sunsamplers.h"

namespace KaloSky {

using KUtils::Color;
using KUtils::KaloContext;
using KUtils::Vector;

namespace {

// Stands for the density of a sun too narrow to sample as a cone; evalSky uses the same value for
// its A.
constexpr float kDelta = 1e18f;

// The sampler value the renderer expects of the sun (0x35e6f3ff).
float sunSamplerValue() {
  // Copying the bits gives exactly this pattern, with no rounding of a decimal literal and no
  // aliasing through a pointer cast.
  const std::uint32_t bits = 0x35e6f3ffu;
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// The root is the sine of the sun's angular radius, so the test holds only when the whole disc is
// under the surface. A disc that still peeks over the edge goes on to sampling.
bool belowSurface(const SunSkyModel& m, const Vector& n) {
  const float c = m.sunCosRadius;
  return KUtils::dot(n, m.params.sunDir) < -std::sqrt(std::max(0.0f, 1.0f - c * c));
}

// A contribution below 1e-6 counts as switched off.
int affectFlags(const SkyParams& p) {
  int f = 0;
  if (p.affectDiffuse && p.diffuseContribution >= 1e-6f) f |= KUtils::lightflags::kDiffuse;
  if (p.affectSpecular && p.specularContribution >= 1e-6f) f |= KUtils::lightflags::kSpecular;
  return f;
}

bool shadowsOn(const SkyParams& p, const KaloContext& rc) {
  return p.castShadows && rc.getSettings().globalShadows && !(rc.shadeFlags & KUtils::shadeflags::kNoShadows);
}

// The density of a point chosen uniformly on the emission disc, one over its area. photonRadius
// must not be zero.
float photonDiscDensity(const SkyParams& p) {
  return 1.0f / (static_cast<float>(M_PI) * p.photonRadius * p.photonRadius);
}

// The ray origin of rc on the sun's plane, and whether it falls on the
// emission disc.
bool onEmissionDisc(const SunSkyModel& m, const Vector& p) {
  // In the sun's frame z runs along the sun's direction. It is ignored, so a point counts as on
  // the disc if its projection along that axis falls inside.
  const Vector s = m.worldToSun.apply(p);
  return s.x * s.x + s.y * s.y <= m.params.photonRadius * m.params.photonRadius;
}

}  // namespace

// Uniform in the cosine and so uniform over the cone's solid angle: u1 = 0 gives the rim, u1 = 1
// the axis. U, V and W must be perpendicular unit vectors.
Vector sunConeDirection(const Vector& U, const Vector& V, const Vector& W, float cosRadius, float u1, float u2) {
  // 1 - cos t straight from u1: the sine of a cone as narrow as the sun's
  // would otherwise come from 1 - cos^2 within a few float steps of 1.
  const float omc = (1.0f - cosRadius) * (1.0f - u1);
  const float ct = 1.0f - omc;
  // With ct = 1 - omc, 1 - ct * ct expands to omc * (2 - omc), which keeps the small term's
  // digits.
  const float st = std::sqrt(std::max(0.0f, omc * (2.0f - omc)));
  const float phi = 2.0f * static_cast<float>(M_PI) * u2;
  return U * (st * std::cos(phi)) + V * (st * std::sin(phi)) + W * ct;
}

float SunSkyModel::sunSampleDensity() const {
  // An invisible sun adds no disc in evalSky, so the very high density leaves the light samples
  // their full weight.
  if (sunCosRadius > 0.999999f || params.sunInvisible) return kDelta;
  return 1.0f / (1.0f - sunCosRadius);
}

void initSunSamplerPools(SunSkyModel& model, int count) {
  if (!model.samplerPools) model.samplerPools.reset(new SunSamplerPools());
  model.samplerPools->pools.init(count);
}

// shadowSubdivs is squared, so 8 gives 64 samples. A sun that is practically a point needs one,
// and zero or negative subdivisions also give one.
int SunLightSampler::getNumSamples(KaloContext&) {
  if (model->sunCosRadius > 0.999999f) return 1;
  const int n = model->params.shadowSubdivs;
  return n > 0 ? n * n : 1;
}

// Returns null when the sun cannot contribute, before a context is spawned where possible. It also
// stores the origin, frame and flags that generateSample and getSampleLight rely on, so it has to
// run first.
KaloContext* SunLightSampler::initPoint(KaloContext& rc, KUtils::BRDFSampler& brdf, float& samplerValue, int& flags) {
  const SunSkyModel& m = *model;
  const Vector n = rc.getFacingNormal();
  if (belowSurface(m, n)) return nullptr;
  Color lm = m.sunLightColor * 2.0f;
  const Color L = brdf.getLightMult(lm);
  if (L.r * L.r + L.g * L.g + L.b * L.b < 1e-12f) return nullptr;
  KaloContext* sc = rc.newSpawnContext(2, L, KUtils::rayflags::kShadow, m.params.sunDir);
  if (!sc) return nullptr;
  if (rc.rayFlags & KUtils::rayflags::kExclusive) sc->rayFlags |= KUtils::rayflags::kFromExclusive;
  if (!m.params.atmosphericShadows) sc->rayFlags |= KUtils::rayflags::kShadowAtmosByCaller;
  // Called after the ray flags are set, so the caller's hook has the last word on the context.
  if (contextProc) contextProc->setupContext(*sc);
  samplerValue = sunSamplerValue();
  flags = affectFlags(m.params);
  // GI rays take no specular light where the renderer's settings say so.
  if ((rc.rayFlags & KUtils::rayflags::kGI) && KUtils::lightsSkipSpecularOnGI(rc.getSettings()))
    flags &= ~KUtils::lightflags::kSpecular;
  if (shadowsOn(m.params, rc)) flags |= KUtils::lightflags::kShadows;
  lightFlags = flags;
  origin = rc.getHitPoint();
  // The offset follows the facing normal, so a positive bias moves the origin to the side being
  // shaded.
  if (m.params.shadowBias != 0.0f) origin += n * m.params.shadowBias;
  U = m.sunToWorld.row[0];
  V = m.sunToWorld.row[1];
  W = m.sunToWorld.row[2];
  return sc;
}

int SunLightSampler::generateSample(KaloContext& rc, KaloContext& sc, float u1) {
  const float u2 = KUtils::LightSampler::getDMCParam(sc, 1);
  const Vector dir = sunConeDirection(U, V, W, model->sunCosRadius, u1, u2);
  // belowSurface rejects only a fully hidden disc; on a grazing sun single directions can still
  // point under the surface, and these yield no sample.
  if (KUtils::dot(rc.getFacingNormal(), dir) < 1e-6f) return 0;
  for (int k = 0; k < 3; k++) sc.rayOrigin[k] = origin[k];
  sc.rayDir = dir;
  sc.tmin = 0.0;
  sc.tmax = 1e18;
  KUtils::setReflectDerivs(rc, sc, dir, 1, 1e18);
  SunColorSource* src = model->params.colorSource;
  // Kept in the sampler until getSampleLight mixes it into this sample's shadow, so the two calls
  // must go in pairs.
  sourceColor = src ? src->getColor(rc.getHitPoint()) : Color(0.0f);
  return 1;
}

void SunLightSampler::getSampleLight(KaloContext& sc, KUtils::LightSample& s) {
  const SunSkyModel& m = *model;
  const Color unshadowed = m.sunLightColor * 2.0f;
  const Color t = sc.shadowTransmission;
  // With a colour source, shadow fades to that colour instead of black: a transmission of 0.25
  // gives a quarter of the sun's light and three quarters of the source colour.
  Color lit = unshadowed * t;
  if (m.params.colorSource) lit += sourceColor * (Color(1.0f) - t);
  const Vector p = m.worldToSun.apply(sc.getRayOrigin());
  // Dropping z projects the ray's origin onto the sun's plane, the point from which the light
  // counts as emitted.
  const Vector emitted = m.sunToWorld.apply(Vector(p.x, p.y, 0.0f));
  KUtils::setLightSample(s, lit, unshadowed, emitted, sc.rayDir, m.sunSampleDensity());
  s.affectFlags = lightFlags & 3;
  s.diffuseContribution = m.params.diffuseContribution;
  s.specularContribution = m.params.specularContribution;
}

// For a ray that started on the light, a point off the emission disc has zero density. For other
// rays the area density there is kDelta, whereas getEmitDensities reports the disc's density
// wherever the point is.
void SunLightSampler::getDensities(KaloContext& rc, float& lightDensity, float& areaDensity) {
  const bool inside = onEmissionDisc(*model, rc.getRayOrigin());
  const float disc = photonDiscDensity(model->params);
  if (rc.rayFlags & KUtils::rayflags::kStartedOnLight) {
    lightDensity = inside ? disc : 0.0f;
    areaDensity = inside ? kDelta : 0.0f;
  } else {
    lightDensity = 1.0f;
    areaDensity = inside ? disc : kDelta;
  }
}

// Takes a sampler from the calling thread's pool, or returns null if there are no pools or the
// thread index is out of range. The model and hook are set on each call because pooled samplers
// are reused.
KUtils::LightSampler* SunSkyModel::newLightSampler(KaloContext& rc, SunSetupContextProc* proc) {
  if (!samplerPools || !samplerPools->pools.hasPools()) return nullptr;
  const int t = rc.getThreadIndex();
  if (t < 0 || t >= samplerPools->pools.getCount()) return nullptr;
  SunLightSampler* s = samplerPools->pools.take(t);
  s->model = this;
  s->contextProc = proc;
  return s;
}

void SunSkyModel::releaseLightSampler(KaloContext& rc, KUtils::LightSampler* sampler) {
  if (!sampler || !samplerPools || !samplerPools->pools.hasPools()) return;
  // The cast is valid only for samplers handed out by newLightSampler. The pool is chosen by the
  // releasing context's thread index, so release on the thread that took the sampler.
  auto* s = static_cast<KUtils::PoolElement<SunLightSampler>*>(static_cast<SunLightSampler*>(sampler));
  samplerPools->pools.giveBack(rc.getThreadIndex(), s);
}

namespace {

// The sampler of one illuminate call: the caller's shadow switch and scale.
class SunCallSampler final : public SunLightSampler {
 public:
  int traceShadows = 1;
  float lightScale = 1.0f;
  KaloContext* initPoint(KaloContext& rc, KUtils::BRDFSampler& brdf, float& samplerValue, int& flags) override {
    KaloContext* sc = SunLightSampler::initPoint(rc, brdf, samplerValue, flags);
    if (sc && !traceShadows) {
      // The flag is cleared in both places: flags goes back to the caller, while lightFlags is the
      // copy that getSampleLight reads.
      flags &= ~KUtils::lightflags::kShadows;
      lightFlags = flags;
    }
    return sc;
  }
  void getSampleLight(KaloContext& sc, KUtils::LightSample& s) override {
    SunLightSampler::getSampleLight(sc, s);
    // Divides the light by the caller's scale, so 4 leaves a quarter of it. lightScale must not be
    // zero.
    const float k = 1.0f / lightScale;
    for (int i = 0; i < 3; i++) {
      s.shadowed[i] *= k;
      s.unshadowed[i] *= k;
    }
  }
};

}  // namespace

// The sampler lives on the stack, so no pool is needed. When the sun is fully under the surface
// the result is black and sums is left untouched.
Color SunSkyModel::illuminate(KaloContext& rc, KUtils::BRDFSampler& brdf, int traceShadows, SunSetupContextProc* proc,
                              float lightScale, SunChannelSums* sums) {
  if (!(rc.shadeFlags & KUtils::shadeflags::kIgnoreNormal) && belowSurface(*this, rc.getFacingNormal()))
    return Color(0.0f);
  SunCallSampler s;
  s.model = this;
  s.contextProc = proc;
  s.traceShadows = traceShadows;
  s.lightScale = lightScale;
  int n = s.getNumSamples(rc);
  // An estimate ray takes one sample.
  if (!(rc.rayFlags & KUtils::rayflags::kExclusive) && rc.rayClass == 3) n = 1;
  // The splitting wrapper is used only when the caller wants separate sums or a contribution
  // differs from 1; otherwise the BRDF is evaluated directly.
  const bool split = sums || std::fabs(params.diffuseContribution - 1.0f) > 1e-6f ||
                     std::fabs(params.specularContribution - 1.0f) > 1e-6f;
  if (!split) return s.eval(rc, brdf, n);
  KUtils::SplitBRDF b(brdf, params.diffuseContribution, params.specularContribution, nullptr);
  const Color c = s.eval(rc, b, n);
  if (sums) {
    // The wrapper's tallies are read after eval, which fills them while sampling.
    sums->raw = b.sums.lighting;
    sums->diffuse = b.sums.diffuse;
    sums->specular = b.sums.specular;
  }
  return c;
}

// Two sample values choose the direction in the sun's cone and two the point on the emission disc.
// The ray runs along -D, away from the sun.
int SunSkyModel::emitLightRay(KaloContext& rc, float power) const {
  const float u1 = KUtils::LightSampler::getDMCParam(rc, 0), u2 = KUtils::LightSampler::getDMCParam(rc, 1);
  const float u3 = KUtils::LightSampler::getDMCParam(rc, 2), u4 = KUtils::LightSampler::getDMCParam(rc, 3);
  const Vector& a = sunToWorld.row[0];
  const Vector& b = sunToWorld.row[1];
  const Vector& w = sunToWorld.row[2];
  const Vector D = sunConeDirection(a, b, w, sunCosRadius, u1, u2);
  // The root makes the points uniform over the disc's area: u3 = 0.25 lands at half the radius,
  // inside which lies a quarter of the area.
  const float r = std::sqrt(u3) * params.photonRadius;
  const float psi = 2.0f * static_cast<float>(M_PI) * u4;
  // The origin is swung about a point photonDistance below the sun. After that distance along -D
  // the ray crosses the chosen disc point there, whatever D is, so the cone's spread does not blur
  // the disc at that depth.
  const Vector o = sunToWorld.offset + a * (r * std::cos(psi)) + b * (r * std::sin(psi)) - w * params.photonDistance +
                   D * params.photonDistance;
  const double origin[3] = {o.x, o.y, o.z};
  rc.setRay(0, Color(1.0f), origin, -D, rc.time, 0.0, 1e18, nullptr, Color(0.0f));
  // Radiance times squared radius times 1 - cos radius follows the disc's area and the cone's
  // solid angle, with the factors of pi left out. Doubling photonRadius makes each ray four times
  // as heavy.
  rc.rayWeight = sunDiscColor * (params.photonRadius * params.photonRadius * power * (1.0f - sunCosRadius));
  if (rc.rayFlags & KUtils::rayflags::kStartedOnLight) {
    rc.sampleWeight = photonDiscDensity(params);
    rc.normal = -D;
  }
  return 1;
}

void SunSkyModel::getEmitDensities(const KaloContext& rc, float& lightDensity, float& areaDensity) const {
  const float disc = photonDiscDensity(params);
  if (rc.rayFlags & KUtils::rayflags::kStartedOnLight) {
    const bool inside = onEmissionDisc(*this, rc.getRayOrigin());
    lightDensity = inside ? disc : 0.0f;
    areaDensity = inside ? kDelta : 0.0f;
  } else {
    lightDensity = 1.0f;
    areaDensity = disc;
  }
}

// Tests the hit point, where getEmitDensities tests the ray's origin.
void SunSkyModel::getEmitAreaDensity(const KaloContext& rc, float& density) const {
  density = onEmissionDisc(*this, rc.getHitPoint()) ? photonDiscDensity(params) : 0.0f;
}

}  // namespace KaloSky
