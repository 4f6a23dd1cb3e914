// The IES light's luminous opening as an emitter: per shading point the
// light toward the centre and the shadow context, per sample a point of
// the opening (the centre for a point light) and the light from it.
#include <algorithm>
#include <cmath>

#include "ieslight.h"
#include "kalo/brdf.h"
#include "kalo/context.h"
#include "kalo/flags.h"
#include "kalo/helpers.h"
#include "kalo/interface.h"
#include "kalo/settings.h"

namespace KaloIESLight {

using KUtils::Color;
using KUtils::Vector;

namespace {

// Reads the two-bit field at bits 2 and 3 of modeByte. A byte of 0x08 gives 2 and passes, while
// 0x0C gives 3 and fails.
bool insideVolume(const KUtils::KaloContext& rc) { return (rc.modeByte >> 2 & 3) == 2; }

float mean(const Color& c) { return (c.r + c.g + c.b) * 0.33333334f; }

}  // namespace

// Has to run before the other methods, which read the frame, normal and point stored here. C
// starts at black and is filled by initPoint.
void IESSoftShadowSampler::setup(KUtils::KaloContext& rc, const KaloIESObjLightDesc* d, float p, const LightFrame& f,
                                 bool point) {
  desc = d;
  probability = p;
  frame = f;
  pointOnly = point;
  // A negative entry means no number was supplied, so generateSample draws its own second number.
  secondNumbers[0] = secondNumbers[1] = -1.0f;
  C = Color(0.0f);
  mode = (rc.rayFlags & (KUtils::rayflags::kGI | KUtils::rayflags::kSampled)) ? kModeBilinear : kModeSmooth;
  ignoreNormal = (rc.shadeFlags & KUtils::shadeflags::kIgnoreNormal) != 0;
  N = rc.getFacingNormal();
  P = rc.getHitPoint();
  // Moving P itself shifts the distance falloff and the shadow ray's origin together. Points in a
  // volume keep their place.
  if (!insideVolume(rc) && d && d->shadowBias != 0.0f) P += N * d->shadowBias;
}

// The count is the square of the subdivisions, so 4 asks for 16. Zero is a possible answer, and
// getNumSamples raises it to 1.
int IESSoftShadowSampler::requestedSamples(const KUtils::KaloContext& rc) const {
  if (!desc || rc.rayClass == 3) return 0;
  return desc->shapeSubdivs * desc->shapeSubdivs;
}

int IESSoftShadowSampler::getNumSamples(KUtils::KaloContext& rc) {
  if (pointOnly) return 1;
  return std::max(1, requestedSamples(rc));
}

// Works out the light toward the centre once, into C, so that samples can share it. A null return
// means the light adds nothing at this point.
KUtils::KaloContext* IESSoftShadowSampler::initPoint(KUtils::KaloContext& rc, KUtils::BRDFSampler& brdf,
                                                     float& samplerValue, int& flags) {
  if (!desc || !desc->light) return nullptr;
  const Vector L = frame.position - P;
  const float d2 = KUtils::dot(L, L);
  // Written as a negated test so that NaN is turned away along with zero, before the division
  // below.
  if (!(d2 > 0.0f)) return nullptr;
  const Vector w = L * (1.0f / std::sqrt(d2));
  // A point light behind the surface lights nothing there (an area light
  // decides per sample).
  if (pointOnly && !ignoreNormal && KUtils::dot(N, w) < 1e-6f) return nullptr;
  // The profile is looked up along the direction leaving the light, hence the minus sign on w.
  const float I = desc->light->profile.getIntensity(frame.rotateToLight(-w), mode, false);
  if (I <= 1e-6f) return nullptr;
  // Inverse-square falloff: intensity 100 at distance 2 gives 100 / 4 = 25 times the frame colour.
  C = frame.color * (I / d2);
  Color lm = C;
  const Color M = brdf.getLightMult(lm) * rc.getSettings().lightScale;
  // The cutoff test runs before any shadow ray is spawned.
  if (desc->cutoff >= mean(M)) return nullptr;
  KUtils::KaloContext* sc = rc.newSpawnContext(KUtils::raykind::kSpawned, M, KUtils::rayflags::kShadow, N);
  if (!sc) return nullptr;
  if (rc.rayFlags & KUtils::rayflags::kExclusive) sc->rayFlags |= KUtils::rayflags::kFromExclusive;
  sc->getInterface().setLightDesc(const_cast<KaloIESObjLightDesc*>(desc));
  flags = 0;
  if (desc->affectDiffuse && desc->diffuseContribution >= 1e-6f) flags |= KUtils::lightflags::kDiffuse;
  if (desc->affectSpecular && desc->specularContribution >= 1e-6f) flags |= KUtils::lightflags::kSpecular;
  // Comes after the specular bit is set, since it can only take that bit away again.
  if ((rc.rayFlags & KUtils::rayflags::kGI) && KUtils::lightsSkipSpecularOnGI(rc.getSettings()))
    flags &= ~KUtils::lightflags::kSpecular;
  if (desc->castShadows && rc.getSettings().globalShadows && !(rc.shadeFlags & KUtils::shadeflags::kNoShadows))
    flags |= KUtils::lightflags::kShadows;
  // Kept because getSampleLight is not handed the flags.
  lightFlags = flags;
  samplerValue = 0.0f;
  return sc;
}

// Aims the shadow ray at one sample, where 0 means the sample is skipped. It leaves samplePoint,
// toSample and distance for getSampleLight, which must follow for the same sample.
int IESSoftShadowSampler::generateSample(KUtils::KaloContext& rc, KUtils::KaloContext& sc, float u) {
  if (pointOnly) {
    samplePoint = frame.position;
  } else {
    const float v = secondNumbers[0] >= 0.0f ? secondNumbers[0] : KUtils::LightSampler::getDMCParam(sc, 1);
    samplePoint = frame.toWorld(desc->light->profile.sampleShapePoint(u, v, desc->metresPerUnit));
  }
  toSample = samplePoint - P;
  // The horizon test uses the geometric normal, turned to N's side so that both agree on which
  // side is lit.
  Vector g = rc.gnormal;
  if (KUtils::dot(g, N) < 0.0f) g = -g;
  if (!pointOnly && !ignoreNormal && KUtils::dot(g, toSample) < 1e-6f) return 0;
  distance = KUtils::length(toSample);
  if (!(distance > 0.0f)) return 0;
  const Vector dir = toSample * (1.0f / distance);
  for (int k = 0; k < 3; k++) sc.rayOrigin[k] = P[k];
  sc.rayDir = dir;
  sc.tmin = 0.0;
  // The direction has unit length, so the ray ends exactly at the sample and nothing beyond it can
  // cast a shadow.
  sc.tmax = distance;
  KUtils::setReflectDerivs(rc, sc, dir, 1, distance);
  return 1;
}

void IESSoftShadowSampler::getSampleLight(KUtils::KaloContext& sc, KUtils::LightSample& s) {
  Vector dir = toSample * (1.0f / distance);
  if (!pointOnly && desc && !desc->areaSpeculars) {
    // Highlights keep the light's centre while shadows soften.
    const Vector c = frame.position - P;
    const float len = KUtils::length(c);
    if (len > 0.0f) dir = c * (1.0f / len);
  }
  // By default every sample reuses the centre's light. With useLightShape 2 it is worked out again
  // from this sample's own distance.
  Color light = C;
  if (!pointOnly && desc && desc->useLightShape == 2)
    light = frame.color *
            (desc->light->profile.getIntensity(frame.rotateToLight(-dir), mode, false) / (distance * distance));
  // Dividing by the probability makes up for lights not chosen: at 0.25 the light counts four
  // times.
  const Color unshadowed = light * (1.0f / probability);
  Color t = sc.shadowTransmission;
  // A negative transmission would take light away, so each channel is held at zero or above.
  for (int k = 0; k < 3; k++) t[k] = std::max(0.0f, t[k]);
  KUtils::setLightSample(s, unshadowed * t, unshadowed, samplePoint, dir, 1e18f);
  s.affectFlags = lightFlags & 3;
  s.diffuseContribution = desc ? desc->diffuseContribution : 1.0f;
  s.specularContribution = desc ? desc->specularContribution : 1.0f;
}

}  // namespace KaloIESLight
