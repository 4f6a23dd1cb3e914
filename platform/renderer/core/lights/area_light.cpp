// Area lights: one-sided rectangles and discs, sampled uniformly over their
// area by their light loop, and a surface in the scene through which rays
// that meet them see their radiance.
#include <cmath>

#include "kalo/brdf.h"
#include "kalo/flags.h"
#include "kalo/geometry.h"
#include "kalo/interface.h"
#include "kalo/lights.h"
#include "kalo/lightsampler.h"
#include "kalo/scene.h"
#include "kalo/settings.h"
#include "kalo/shade.h"
#include "kalo/units.h"
#include "light_loop.h"
#include "light_shadows.h"
#include "sampling/frame.h"
#include "sampling/turn.h"

namespace KUtils {

namespace {
constexpr float kPi = 3.14159265f;

Vector unit(const Vector& v) {
  const float l = v.length();
  return l > 0.0f ? v / l : Vector(0, 0, 1);
}

// The light's sampler for one shading point: uniform points of its area.
struct AreaLightSampler final : LightSampler2 {
  explicit AreaLightSampler(KaloAreaLight& l) : light(l) {}
  KaloAreaLight& light;
  Vector n, su, sv;  // the light's normal and in-plane axes (discs)
  Color radiance;
  bool shadows = false;
  // The sample being taken.
  Vector point, dir;
  float density = 0.0f;

  KaloContext* initPoint(KaloContext& rc, BRDFSampler& brdf, float& samplerValue, int& lightFlags) override {
    Color white(1.0f);
    Color lm = brdf.getLightMult(white);
    if (lm.r + lm.g + lm.b < 1e-6f || !(light.area() > 0.0f)) return nullptr;
    n = unit(light.normal);
    frameAbout(n, su, sv);
    radiance = light.color * light.intensity;
    shadows = lightShadowsOn(rc, light.castShadows);
    samplerValue = 0.0f;
    lightFlags = lightflags::kDiffuse | lightflags::kSpecular | (shadows ? lightflags::kShadows : 0);
    KaloContext* sc = rc.newSpawnContext(raykind::kShadow, white, rayflags::kShadow, rc.getFacingNormal());
    sc->samplerId = KaloAreaLight::kSeedId;
    return sc;
  }
  int getNumSamples(KaloContext& rc) override {
    const int sd = light.subdivs >= 0 ? light.subdivs : rc.getSettings().lightSubdivs;
    // Estimate rays take one sample; so do the hits of GI rays, whose own
    // number already averages the light.
    if (rc.rayClass == samplingmode::kEstimate || rc.diffuseDepth > 0) return sd > 0 ? 1 : 0;
    return sd * sd;
  }
  int generateSample(KaloContext& rc, KaloContext& sc, float u1) override {
    const float u2 = sampleValueOf(sc, 1);
    if (light.shape == KaloAreaLight::kDisc) {
      float sn, c;
      sinCosOfTurn(u2, sn, c);
      const float r = light.radius * std::sqrt(u1);
      point = light.center + su * (r * c) + sv * (r * sn);
    } else {
      point = light.center + light.uHalf * (2.0f * u1 - 1.0f) + light.vHalf * (2.0f * u2 - 1.0f);
    }
    const Vector L = point - rc.getHitPoint();
    const float d2 = L.lengthSqr();
    if (!(d2 > 0.0f)) return 0;
    const float d = std::sqrt(d2);
    dir = L / d;
    const float cosLight = -dot(dir, n);
    if (cosLight <= 0.0f) return 0;  // the back, which sends nothing
    density = light.densityFor(d, cosLight);
    for (int k = 0; k < 3; k++) sc.rayOrigin[k] = rc.hitPoint[k];
    sc.rayDir = dir;
    sc.tmin = 0.0;
    // Short of the light's own surface.
    sc.tmax = double(d) * (1.0 - 1e-5);
    return 1;
  }
  void getSampleLight(KaloContext& sc, LightSample& s) override {
    const Color unshadowed = radiance * lightColorScaleForDensity(density);
    const Color lit = unshadowed * sc.shadowTransmission;
    setLightSample(s, lit, unshadowed, point, dir, density);
  }
  void getDensities(KaloContext& rc, float& lightDensity, float& areaDensity) override {
    light.getDensities(rc, lightDensity, areaDensity);
  }
};
}  // namespace

// The light's surface in the scene: the primitive the ray server traces and
// the shading of its hits.
struct KaloAreaLight::Surface : GenericPrimitive, Shadeable {
  explicit Surface(KaloAreaLight& l) : light(l) {}
  KaloAreaLight& light;

  int intersectRay(RayRecord& ray) override {
    const double t = light.intersect(ray.origin, ray.dir, ray.tmin, ray.tmax);
    if (!(t > 0.0)) return 0;
    ray.hitDist = t;
    ray.hitId = 0;
    ray.u = ray.v = 0.0f;
    return 1;
  }
  void getBounds(KaloBBox& box) override {
    const Vector a = light.shape == kDisc ? Vector(light.radius, light.radius, light.radius)
                                          : Vector(std::fabs(light.uHalf.x) + std::fabs(light.vHalf.x),
                                                   std::fabs(light.uHalf.y) + std::fabs(light.vHalf.y),
                                                   std::fabs(light.uHalf.z) + std::fabs(light.vHalf.z));
    for (int i = 0; i < 3; i++) {
      const double pad = 1e-4 * (1.0 + std::fabs(double(light.center[i])));
      box.lo[i] = double(light.center[i]) - double(a[i]) - pad;
      box.hi[i] = double(light.center[i]) + double(a[i]) + pad;
    }
  }
  Vector geometricNormal(const RayRecord&) override { return unit(light.normal); }
  Shadeable* getShadeable(const RayRecord&) override { return this; }

  // Shadow rays pass; other rays see the radiance, weighted against the
  // light loop, and go on behind the light.
  void shade(KaloInterface& ctx) override {
    ctx.result.setTransparentBlack();
    if (ctx.rayFlags & rayflags::kShadow) return;
    const Vector n = unit(light.normal);
    const Vector dir = unit(ctx.rayDir);
    const float cosLight = -dot(dir, n);
    if (cosLight <= 0.0f) return;
    float w = 1.0f;
    if (light.sampled) {
      float lightDensity = 0.0f, areaDensity = 0.0f;
      light.getDensities(ctx, lightDensity, areaDensity);
      w = emitterHitWeight(ctx, lightDensity);
    }
    ctx.result.color = light.color * (light.intensity * w);
  }
};

KaloAreaLight::KaloAreaLight() = default;
KaloAreaLight::~KaloAreaLight() = default;

float KaloAreaLight::area() const {
  if (shape == kDisc) return kPi * radius * radius;
  return 4.0f * cross(uHalf, vHalf).length();
}

float KaloAreaLight::radianceForPower(float power, float area) { return area > 0.0f ? power / (kPi * area) : 0.0f; }

float KaloAreaLight::densityFor(double dist, float cosLight) const {
  const float a = area();
  if (!(a > 0.0f) || !(cosLight > 0.0f)) return 0.0f;
  // Uniform over the area: pdf per steradian d^2 / (A cos).
  return densityFromSolidAnglePdf(float(dist * dist) / (a * cosLight));
}

double KaloAreaLight::intersect(const double from[3], const Vector& dir, double tmin, double tmax) const {
  const Vector n = unit(normal);
  const double dn = double(dot(dir, n));
  // Only the emitting side is met, from in front of it.
  if (!(dn < 0.0)) return -1.0;
  const double off[3] = {double(center.x) - from[0], double(center.y) - from[1], double(center.z) - from[2]};
  // The start's height in front of the plane: a ray that starts on it (one
  // that goes on behind the light) never meets it again.
  const double height = -(off[0] * n.x + off[1] * n.y + off[2] * n.z);
  const double scale = 1.0 + std::fabs(double(center.x)) + std::fabs(double(center.y)) + std::fabs(double(center.z)) +
                       double(radius) + double(uHalf.length()) + double(vHalf.length());
  if (!(height > 1e-5 * scale)) return -1.0;
  const double t = -height / dn;
  if (!(t > tmin) || !(t <= tmax)) return -1.0;
  const Vector q(float(from[0] + t * dir.x - center.x), float(from[1] + t * dir.y - center.y),
                 float(from[2] + t * dir.z - center.z));
  if (shape == kDisc) return q.lengthSqr() <= radius * radius ? t : -1.0;
  const float uu = uHalf.lengthSqr(), vv = vHalf.lengthSqr();
  if (!(uu > 0.0f) || !(vv > 0.0f)) return -1.0;
  return std::fabs(dot(q, uHalf)) <= uu && std::fabs(dot(q, vHalf)) <= vv ? t : -1.0;
}

int KaloAreaLight::addToScene(KaloScene& scene) {
  if (!surface) surface = std::make_unique<Surface>(*this);
  KaloObjectDesc desc;
  desc.shadeable = surface.get();
  return scene.addPrimitive(surface.get(), desc);
}

Color KaloAreaLight::illuminate(KaloContext& rc, BRDFSampler& brdf, IrradSample*, int) {
  if (!sampled) return Color(0.0f);
  AreaLightSampler sampler(*this);
  return runLightLoop(sampler, rc, brdf, 0);
}

LightSampler* KaloAreaLight::newLightSampler(KaloContext&) { return sampled ? new AreaLightSampler(*this) : nullptr; }
void KaloAreaLight::releaseLightSampler(KaloContext&, LightSampler* s) { delete s; }

void KaloAreaLight::getDensities(const KaloContext& ray, float& lightDensity, float& areaDensity) const {
  const float a = area();
  const float cosLight = -dot(unit(ray.rayDir), unit(normal));
  lightDensity = densityFor(ray.hitDist, cosLight);
  areaDensity = a > 0.0f ? 1.0f / a : 0.0f;
}

void KaloAreaLight::addRenderChannel(int id) { channelIds.push_back(id); }
int KaloAreaLight::getRenderChannelsCount() { return int(channelIds.size()); }
int KaloAreaLight::getRenderChannel(int i) {
  return i >= 0 && i < int(channelIds.size()) ? channelIds[std::size_t(i)] : -1;
}

}  // namespace KUtils
