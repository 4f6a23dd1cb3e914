#include "glslclosures/phongbsdf.h"

#include <algorithm>
#include <cmath>

#include "bsdfhelpers/cosinepower.h"
#include "bsdfhelpers/distancefade.h"
#include "bsdfhelpers/outofdepth.h"
#include "carpaint/glossyirrintegrator.h"
#include "closuresetup.h"
#include "glslclosures/reflectchannels.h"
#include "kalo/channelsink.h"
#include "kalo/flags.h"
#include "kalo/helpers.h"
#include "kalo/lights.h"
#include "kalo/opacity.h"
#include "kalo/settings.h"
#include "kalo/units.h"

namespace KUtils {
namespace {

inline float misWeight(float p, float probLight) {
  const float l2 = probLight * probLight;
  const float s = p * p + l2;
  return s > 0.0f ? l2 / s : 0.0f;
}
using closuresetup::settingsOf;
// Half a turn about the unit axis w.
inline Vector turnAbout(const Vector& d, const Vector& w) { return w * (2.0f * dot(d, w)) - d; }

}  // namespace

float PhongBSDF::glossinessToExponent(float g) {
  if (g > 0.9999f) return -1.0f;
  return 1.0f / std::pow(1.0f - g, 3.5f) - 1.0f;
}

Vector PhongBSDF::mirrorDirection(const Vector& d, const Vector& n, const Vector& ng) {
  const Vector r = d - n * (2.0f * dot(d, n));
  if (dot(r, ng) * dot(d, ng) > 0.0f) return d - ng * (2.0f * dot(d, ng));
  return r;
}

void PhongBSDF::buildFrame() { closuresetup::frameAbout(mirrorDir, frameU, frameV, frameW); }

void PhongBSDF::setupFromContext(const KaloContext& rc, int maxDepthArg) {
  const KaloRenderSettings& s = settingsOf(rc);
  backSide = rc.backSide ? 1 : 0;
  normal = backSide ? -rc.normal : rc.normal;
  gnormal = backSide ? -rc.gnormal : rc.gnormal;
  mirrorDir = mirrorDirection(rc.rayDir, normal, gnormal);
  buildFrame();
  maxDepth = (maxDepthArg == -1 || s.overrideDepth) ? s.maxRayDepth : maxDepthArg;
  reflectionOff = (rc.rayDepth >= maxDepth || !s.reflectionsOn || (backSide && !doubleSided) ||
                   ((rc.rayFlags & rayflags::kGI) && !s.secondaryReflections))
                      ? 1
                      : 0;
  diffuseOn = adjustReflectColorForGI(rc, reflectColor, diffuseColor);
  KaloGlobalLightManager* lights = rc.getLightManager();
  diffuseMIS = (diffuseOn && lights && lights->useMIS(rc)) ? 1 : 0;
  spawned = nullptr;
  channelFilter = nullptr;
}

// Directions sampled below the shading surface are turned half a turn about
// the lobe axis, which keeps their angle to it: a direction whose turned twin
// lies below the surface is therefore drawn twice as often as the lobe says.
float PhongBSDF::sampleDensity(const Vector& L) const {
  if (reflectionExponent < 0.0f) return kDeltaDensity;
  const float c = dot(L, frameW);
  if (!(c > 0.0f) || dot(L, normal) < 0.0f || !(dot(L, gnormal) > 0.0f)) return 0.0f;
  const float p = float((double(reflectionExponent) + 1.0) * cosinePowerBetween(L, frameW, reflectionExponent));
  return dot(turnAbout(L, frameW), normal) < 0.0f ? 2.0f * p : p;
}

Color PhongBSDF::getDiffuseColor(Color& lightMult) {
  const Color result = diffuseColor * lightMult;
  if (sampleCount > 0) lightMult *= transparency;
  return result;
}

Color PhongBSDF::getLightMult(Color& lightMult) {
  const Color taken = reflectionOff ? diffuseColor : diffuseColor + reflectColor;
  const Color result = taken * lightMult;
  if (sampleCount > 0) lightMult *= transparency;
  return result;
}

Color PhongBSDF::eval(const KaloContext& rc, const Vector& L, Color& lightColor, Color& secondLightColor,
                      float probLight, int flags) {
  Color result(0.0f);
  const float n = highlightExponent;
  // No sample reaches below the shading or the geometric surface, and no
  // light from there either.
  const bool above = dot(gnormal, L) > 0.0f;
  if (above && !reflectionOff && n >= 0.0f && (flags & kEvalSpecular) && !(rc.rayFlags & rayflags::kNoTraceReflect) &&
      dot(normal, L) >= 0.0f) {
    float m = float((double(n) + 1.0) * cosinePowerBetween(mirrorDir, L, n));
    const float cosL = dot(normal, L);
    if (softTerminator > 0.0f && cosL < softTerminator) m *= std::max(0.0f, cosL) / softTerminator;
    // The light is weighted against the density with which reflection rays
    // would find it; a highlight of its own glossiness has only itself.
    const float pb = highlightExponent == reflectionExponent ? sampleDensity(L) : m;
    result = reflectColor * lightColor * (m * misWeight(pb, probLight) * 0.5f);
  }
  if (above && diffuseOn && (flags & kEvalDiffuse)) {
    float d = 2.0f * std::max(0.0f, dot(normal, L));
    if (diffuseMIS) d *= misWeight(d, probLight);
    result += diffuseColor * lightColor * (0.5f * d);
  }
  if (sampleCount > 0) {
    lightColor *= transparency;
    secondLightColor *= transparency;
  }
  return result;
}

int PhongBSDF::getUseIrradianceMap() { return 0; }

void PhongBSDF::traceForward(KaloContext& rc, int doDiffuse) {
  RenderChannelSink* sink = rc.channels;
  if (traceMode != 0 && rc.rayDepth >= maxDepth) {
    finishOutOfDepth(rc, *this, reflectColor, exitColor, transparency);
    return;
  }
  if (irradianceIntegrator) {
    GlossyIrrIntegrator sampler(-1.0f, -1.0f, *this, doDiffuse, reflectColor, getNumSamples(rc, doDiffuse));
    const Color c = irradianceIntegrator->integrate(rc, sampler, reflectionExponent, reflectColor);
    // The estimate stands where a traced reflection would: filtered by the
    // reflect colour, with this closure's transparency and channels.
    finishOutOfDepth(rc, *this, reflectColor, c, transparency);
  } else {
    BRDFSampler::traceForward(rc, doDiffuse);
    if (channelFilter) *channelFilter *= reflectColor;
  }

  if (doDiffuse && diffuseOn) {
    KaloGlobalLightManager* lights = rc.getLightManager();
    const Color e = lights ? lights->getIrradiance(rc, doDiffuse) : Color(0.0f);
    rc.result.color += diffuseColor * e;
    if (sink && !(rc.backSide && rc.getSamplingMode() == samplingmode::kTranslucent)) {
      const Color raw = e * opacityOf(transparency);
      sink->write(channel::kRawGI, raw);
      sink->write(channel::kRawTotalLighting, raw);
      sink->write(channel::kGI, diffuseColor * e);
      sink->write(channel::kTotalLighting, diffuseColor * e);
      sink->write(channel::kDiffuseFilter, diffuseColor);
    }
  }
  if (sink) {
    sink->write(channel::kReflectGlossiness, reflectionGlossiness);
    sink->write(channel::kHighlightGlossiness, highlightGlossiness);
  }
}

int PhongBSDF::getNumSamples(const KaloContext& rc, int) {
  if ((rc.getSamplingMode() == samplingmode::kEstimate && !irradianceIntegrator) ||
      (rc.rayFlags & rayflags::kWeightRecord))
    return 0;
  // A mirror needs one ray, however many a glossy lobe would take.
  if (reflectionExponent < 0.0f) return sampleCount > 0 ? 1 : 0;
  return sampleCount;
}

Color PhongBSDF::getTransparency(const KaloContext&) { return transparency; }

Color PhongBSDF::getColor(const KaloContext&, const Color& traced) {
  // Glossy rays fade by their randomly shortened length; a mirror's one ray
  // fades here.
  if (reflectionExponent > 0.0f || !maxDistOn) return traced;
  return fadeByDistance(spawned, maxDist, falloff, traced, channelFilter);
}

Color PhongBSDF::getAlpha(const KaloContext& rc, const Color& alpha) {
  if (channelFilter) *channelFilter *= alpha;
  if (alphaMode == 0 || rc.diffuseDepth != 0 || (rc.rayFlags & 0x41030u)) return opacityOf(transparency);
  return alpha;
}

KaloContext* PhongBSDF::getNewContext(const KaloContext& rc, int& samplerId, int mode) {
  if (mode == 2 || traceMode != 1 || reflectionOff || sampleCount == 0) return nullptr;
  if (!(cutoff < (reflectColor * rc.pathWeight).intensity())) return nullptr;
  channelFilter = nullptr;
  if (rc.channels) {
    channelFilter = static_cast<Color*>(rc.channels->slot(channel::kReflectFilterSlot));
    if (channelFilter) *channelFilter = Color(1.0f);
  }
  std::uint32_t flags = rayflags::kSampled | rayflags::kReflect;
  if (giMode != 0 && (giMode == 2 || rc.diffuseDepth > 0)) {
    flags |= rayflags::kGI;
    if (!settingsOf(rc).secondaryReflections) flags |= rayflags::kNoTraceReflect;
  }
  if (!channelFilter) flags |= rayflags::kRefill;
  KaloContext& parent = const_cast<KaloContext&>(rc);
  spawned = parent.newSpawnContext(raykind::kSpawned, reflectColor, flags, mirrorDir);
  buildFrame();
  if (!spawned) return nullptr;
  spawned->tmin = 0.0;
  spawned->tmax = maxDistOn ? double(maxDist) : 1e18;
  samplerId = spawnKind;
  if (alphaMode == 2) spawned->shadeFlags = (spawned->shadeFlags & ~1u) | (rc.shadeFlags & 1u);
  return spawned;
}

float PhongBSDF::setupContext(const KaloContext& rc, KaloContext& nc, float u, int mode) {
  if (mode == 2) return 0.0f;
  Vector d;
  float density, weight = 1.0f;
  const float n = reflectionExponent;
  if (n < 0.0f) {
    // About the closure's own normals: the context holds the point's
    // shading normal again once the shader has run.
    d = mirrorDirection(rc.rayDir, normal, gnormal);
    density = kDeltaDensity;
  } else {
    const CosinePowerSample cp = sampleCosinePower(u, n);
    const float cosT = cp.cosT, sinT = cp.sinT;
    const float phi = kTwoPi * getDMCParam(nc, 1);
    d = normalize(frameU * (sinT * std::cos(phi)) + frameV * (sinT * std::sin(phi)) + frameW * cosT);
    if (dot(d, normal) < 0.0f) d = turnAbout(d, frameW);
    // Still under the geometric surface: the ray would start inside it.
    if (!(dot(d, gnormal) > 0.0f)) return 0.0f;
    density = sampleDensity(d);
    if (!(density > 0.0f)) return 0.0f;
    weight = float((double(n) + 1.0) * cosinePowerBetween(d, frameW, n)) / density;
  }
  setReflectDerivs(rc, nc, d, 0, 1e18);
  nc.rayDir = d;
  nc.rayDirDiff = d;
  nc.tmin = 0.0;
  // A glossy ray's length is shortened at random over the fall-off, which
  // fades its reflection; the mirror's ray keeps the whole distance and is
  // faded in getColor (shortening it too would fade it twice).
  if (maxDistOn) nc.tmax = n < 0.0f ? double(maxDist) : double((1.0f - falloff * getDMCParam(nc, 2)) * maxDist);
  nc.sampleWeight = density;
  nc.rayWeight = reflectColor * weight;
  return 1.0f;
}

RenderChannelsInfo* PhongBSDF::getRenderChannels() { return reflectChannelsOnly(); }

BRDFSampler* PhongBSDF::getBRDF(BSDFSide side) {
  if (!doubleSided) return side == 0 ? this : nullptr;
  if (side == 0) return backSide ? nullptr : this;
  return backSide ? this : nullptr;
}

}  // namespace KUtils
