#include <cmath>

#include "kalo/brdf.h"
#include "kalo/flags.h"
#include "kalo/interface.h"
#include "kalo/lights.h"
#include "kalo/sampling.h"
#include "kalo/settings.h"
#include "kalo/texture.h"
#include "kalo/units.h"
#include "sampling/frame.h"
#include "sampling/turn.h"

namespace KUtils {

namespace {

// Share of the cosine-weighted part of the dome's sampling mixture.
constexpr float kCosineShare = 0.75f;

// Density (core units) of the mixture for direction dir about normal n.
float mixtureDensity(const Vector& n, const Vector& dir) {
  float c = dot(n, dir);
  return kCosineShare * 2.0f * (c > 0.0f ? c : 0.0f) + (1.0f - kCosineShare) * 0.5f;
}

struct DomeSampler : AdaptiveColorSampler {
  KaloDomeLight* light;
  BRDFSampler* brdf;
  Vector n, u, v;
  Color radiance;
  bool shadows;

  Color sample(KaloContext& rc, KaloContext& sc, float u1) override {
    float u2 = BRDFSampler::getDMCParam(sc, 1);
    Vector dir;
    if (u1 < kCosineShare) {
      float uc = u1 / kCosineShare;
      float sinP, cosP;
      sinCosOfTurn(u2, sinP, cosP);
      float cosT = std::sqrt(uc), sinT = std::sqrt(1.0f - uc);
      dir = u * (sinT * cosP) + v * (sinT * sinP) + n * cosT;
    } else {
      float z = ((u1 - kCosineShare) / (1.0f - kCosineShare)) * 2.0f - 1.0f;
      float r = std::sqrt(std::fmax(0.0f, 1.0f - z * z));
      float sinP, cosP;
      sinCosOfTurn(u2, sinP, cosP);
      dir = Vector(r * cosP, r * sinP, z);
    }
    float p = mixtureDensity(n, dir);
    for (int k = 0; k < 3; k++) sc.rayOrigin[k] = rc.hitPoint[k];
    sc.rayDir = dir;
    Color unshadowed = light->emittedRadiance(sc, dir) * lightColorScaleForDensity(p);
    Color shadowed = unshadowed;
    if (shadows) {
      sc.tmin = 0.0;
      sc.tmax = 1e18;
      sc.result.setOpaqueBlack();
      shadowed = unshadowed * sc.getInterface().traceShadow();
    }
    return brdf->eval(rc, dir, shadowed, unshadowed, p, kEvalDiffuse | kEvalSpecular);
  }
  void multiplyLight(float f) override { brdf->multiplyLight(f); }
};

}  // namespace

Color KaloDomeLight::illuminate(KaloContext& rc, BRDFSampler& brdf, IrradSample*, int) {
  Color white(1.0f);
  Color lm = brdf.getLightMult(white);
  if (lm.r + lm.g + lm.b < 1e-6f) return Color(0.0f);
  const KaloRenderSettings& s = rc.getSettings();
  int sd = subdivs >= 0 ? subdivs : s.lightSubdivs;
  int n = sd * sd;
  // Estimate rays take one sample; so do the hits of GI rays, whose own
  // number already averages the light (the path would branch too much).
  if (rc.rayClass == samplingmode::kEstimate || rc.diffuseDepth > 0) n = 1;
  if (n <= 0) return Color(0.0f);
  DomeSampler ds;
  ds.light = this;
  ds.brdf = &brdf;
  ds.n = rc.getFacingNormal();
  frameAbout(ds.n, ds.u, ds.v);
  ds.radiance = color * intensity;
  ds.shadows = castShadows && s.globalShadows && !(rc.shadeFlags & shadeflags::kNoShadows);
  KaloContext* sc = rc.newSpawnContext(raykind::kShadow, white, rayflags::kShadow, ds.n);
  Color result(0.0f);
  integrate(result, ds, rc, *sc, n, kSeedId);
  sc->releaseContext();
  return result;
}

Color KaloDomeLight::emittedRadiance(const KaloContext& ray, const Vector&) {
  Color c = color * intensity;
  if (texture) {
    const AColor t = texture->evalColor(ray);
    c = c * Color(t.r, t.g, t.b);
  }
  return c;
}

float KaloDomeLight::sampleDensity(const KaloContext& from, const Vector& dir) {
  return mixtureDensity(from.getFacingNormal(), dir);
}

void KaloDomeLight::addRenderChannel(int id) { channelIds.push_back(id); }
int KaloDomeLight::getRenderChannelsCount() { return int(channelIds.size()); }
int KaloDomeLight::getRenderChannel(int i) {
  return i >= 0 && i < int(channelIds.size()) ? channelIds[std::size_t(i)] : -1;
}

}  // namespace KUtils
