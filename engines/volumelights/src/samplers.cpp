/*
 * Turns the gathered candidates into light samples in two ways. One sampler works in steps for a
 * caller that traces the ray itself: initPoint prepares a shadow context, generateSample picks a
 * light and aims the ray, and getSampleLight reports colour and density from that pick. The other
 * does pick, trace and BRDF evaluation in one call and adds the result to a running sum. Both need
 * a finished gather at the same position, since they read its candidates and total.
 */
#include <cmath>

#include "kalo/brdf.h"
#include "kalo/context.h"
#include "kalo/helpers.h"
#include "kalo/interface.h"
#include "kalo/settings.h"
#include "volumelights/emlights.h"

namespace {

// Components that are negative or NaN fail the comparison and become 0. Values above 1 pass
// through unchanged.
KUtils::Color visibilityOf(KUtils::KaloContext& shadow) {
  const KUtils::Color t = shadow.getInterface().traceShadow();
  return KUtils::Color(t.r > 0 ? t.r : 0.0f, t.g > 0 ? t.g : 0.0f, t.b > 0 ? t.b : 0.0f);
}

bool shadowsOn(const KUtils::KaloContext& rc) { return rc.settings && rc.settings->globalShadows; }

}  // namespace

KUtils::KaloContext* TorvinEmLights::PointLightSampler::initPoint(KUtils::KaloContext& rc, KUtils::BRDFSampler&,
                                                                  float& samplerValue, int& lightFlags) {
  if (candidates.count() == 0) return nullptr;
  KUtils::KaloContext* shadow = rc.newSpawnContext(1, KUtils::Color(1.0f), 8, rc.normal);
  if (!shadow) return nullptr;
  shadow->getInterface().setLightDesc(owner->hostLight());
  const bool shadows = shadowsOn(rc);
  // The caller's shadow bit must be read before it is cleared below: with global shadows off it
  // still makes generateSample ask for a ray.
  traceShadows = shadows || (lightFlags & KUtils::lightflags::kShadows) != 0;
  lightFlags |= KUtils::lightflags::kDiffuse | KUtils::lightflags::kSpecular;
  if (!shadows) lightFlags &= ~KUtils::lightflags::kShadows;
  samplerValue = float(samplingParam);
  return shadow;
}

int TorvinEmLights::PointLightSampler::generateSample(KUtils::KaloContext&, KUtils::KaloContext& shadowCtx, float u) {
  // The pick is stored before the early return, because getSampleLight needs it even when no ray
  // is traced.
  selected = pickCandidate(u);
  if (!selected || !traceShadows) return 0;
  const KUtils::Vector dir(selected->dir[0], selected->dir[1], selected->dir[2]);
  shadowCtx.rayDir = dir;
  shadowCtx.rayDirDiff = dir;
  for (int k = 0; k < 3; k++) shadowCtx.rayOrigin[k] = position[k];
  shadowCtx.tmin = 0;
  shadowCtx.tmax = double(selected->dist);
  return 1;
}

void TorvinEmLights::PointLightSampler::getSampleLight(KUtils::KaloContext& shadowCtx, KUtils::LightSample& sample) {
  if (!selected || total < 1e-10) return;
  // With global shadows off the transmission is ignored, even if the caller's flag had a ray
  // traced.
  const KUtils::Color v = shadowsOn(shadowCtx) ? shadowCtx.shadowTransmission : KUtils::Color(1.0f);
  const KUtils::Color vis(v.r > 0 ? v.r : 0.0f, v.g > 0 ? v.g : 0.0f, v.b > 0 ? v.b : 0.0f);
  // The colour is already divided by the density. For weights 1 and 3 with scale 1, picking the
  // grey light of colour 3 gives t = 4/3, a colour of 4 and a density of 0.75.
  const float t = float(double(selected->scale) * total / double(selected->weight));
  const KUtils::Color unshadowed = selected->light->color * t;
  const KUtils::Color shadowed = unshadowed * vis;
  for (int k = 0; k < 3; k++) {
    sample.unshadowed[k] = unshadowed[k];
    sample.shadowed[k] = shadowed[k];
    sample.point[k] = float(shadowCtx.rayOrigin[k] + double(shadowCtx.rayDirDiff[k]));
    sample.zero[k] = 0;
    sample.direction[k] = selected->dir[k];
  }
  sample.density = float(double(selected->weight) / total);
  sample.affectFlags = 1;
  sample.diffuseContribution = 1;
  sample.specularContribution = 1;
}

KUtils::Color TorvinEmLights::PointShadowSampler::sample(KUtils::KaloContext& ctx, KUtils::KaloContext& shadowCtx,
                                                         float u) {
  const bool self = owner->shadesEmitter(ctx);
  const float m = self ? owner->selfMult : owner->mult;
  const Candidate* pick = pickCandidate(u);
  // Leaves before brdf is used, so a sampler without candidates adds nothing to the sum.
  if (!pick) return KUtils::Color(0.0f);
  const float t = float(total) * pick->scale / pick->weight;
  KUtils::Color c = pick->light->color * t;
  shadowCtx.rayWeight = pick->light->color * m;
  const float u1 = fixedSample1 >= 0.0f ? fixedSample1 : KUtils::LightSampler::getDMCParam(shadowCtx, 1);
  const float u2 = KUtils::LightSampler::getDMCParam(shadowCtx, 2);
  // Maps two numbers to a point on a sphere of half the light's radius around its centre. u1 = 0.5
  // gives z = 0 and s = 1, a point on the equator; a negative fixedSample1 means that u1 is drawn.
  const float z = 1.0f - 2.0f * u1, s = std::sqrt(std::fmax(0.0f, 1.0f - z * z)), phi = 6.2831855f * u2;
  const float r = 0.5f * pick->light->radius;
  KUtils::Vector w(pick->dir[0] * pick->dist + std::cos(phi) * s * r, pick->dir[1] * pick->dist + std::sin(phi) * s * r,
                   pick->dir[2] * pick->dist + z * r);
  const float len = w.length();
  const KUtils::Vector dir = len > 0 ? w / len : KUtils::Vector(0, 0, 1);
  KUtils::Color v(1.0f);
  if (shadowsOn(ctx)) {
    KUtils::setReflectDerivs(ctx, shadowCtx, KUtils::Vector(pick->dir[0], pick->dir[1], pick->dir[2]), 2, pick->dist);
    shadowCtx.rayDir = dir;
    shadowCtx.rayDirDiff = dir;
    for (int k = 0; k < 3; k++) shadowCtx.rayOrigin[k] = position[k];
    shadowCtx.skipTag = ctx.skipTag;
    shadowCtx.tmin = 0;
    shadowCtx.tmax = double(len);
    v = visibilityOf(shadowCtx);
  }
  // eval takes both colours by non-const reference, so the shadowed one needs a variable of its
  // own.
  KUtils::Color shadowed = v * c;
  const KUtils::Color value = brdf->eval(ctx, dir, shadowed, c, 1e18f, 3);
  sum += value;
  return value;
}

// Scales the accumulated sum together with the BRDF, so that light already added and the BRDF's
// own state keep the same factor.
void TorvinEmLights::PointShadowSampler::multiplyLight(float factor) {
  if (brdf) brdf->multiplyLight(factor);
  sum = sum * factor;
}
