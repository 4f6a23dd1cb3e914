/*
 * Computes the light that fog scatters along a ray, either averaged over a stretch of constant
 * extinction (scatterStretch) or at one point the caller has chosen (scatterAt). Both open a
 * sub-context, give it a made-up hit inside the medium and let lightAtScatterPoint add direct
 * light, weighted by MyWhiteBRDF, to the indirect light. A sub-context obtained from
 * newSameContext has to be released before returning; when none is to be had, the scatter
 * functions answer black.
 */
#include "fogscatter.h"

#include <algorithm>
#include <cmath>

#include "kalo/context.h"
#include "kalo/interface.h"
#include "kalo/lightlist.h"
#include "kalo/lights.h"

namespace KaloFog {

using KUtils::KaloContext;

KUtils::Color MyWhiteBRDF::getDiffuseColor(KUtils::Color& lightMult) {
  KUtils::Color r = lightMult * color;
  // Takes the whole multiplier, leaving nothing for a later component to use.
  lightMult.makeZero();
  return r;
}

float MyWhiteBRDF::phaseWeight(float p, bool weightLights) {
  if (!weightLights) return 0.25f;
  // Against the GI's sampled directions: the power heuristic with the
  // phase function's own density 0.5.
  const double p2 = double(p) * double(p);
  // The 0.25 in the sum is 0.5 squared. At p = 0.5 both densities match and the weight is 0.125,
  // half the unweighted 0.25; it tends to 0.25 as p grows and is 0 at p = 0.
  return float(0.25 * p2 / (0.25 + p2));
}

KUtils::Color MyWhiteBRDF::eval(const KaloContext& rc, const KUtils::Vector&, KUtils::Color& light,
                                KUtils::Color& second, float p, int flags) {
  // (Light from every direction scatters: a medium has no surface to hide
  // the far hemisphere behind. Cutting off the half behind the scatter
  // point, as a surface would, loses half of the light an isotropic phase
  // function scatters.)
  KUtils::Color r(0.0f);
  if (flags & KUtils::kEvalDiffuse) {
    KUtils::KaloGlobalLightManager* gi = rc.getLightManager();
    r = color * light * phaseWeight(p, gi && gi->useMIS(rc) != 0);
  }
  // With density 0.1 the divisor is 0.05, so an unweighted 0.25 becomes 5 times colour times
  // light.
  if (flags & kEvalPerDensity) {
    // (Per unit of extinction: a medium without any scatters nothing,
    // rather than without bound.)
    if (density > 0.0f)
      r = r / (0.5f * density);
    else
      r = KUtils::Color(0.0f);
  }
  // Both inputs are used up whatever the flags say, even when the result is black.
  light.makeZero();
  second.makeZero();
  return r;
}

namespace {

// The light a scatter point of colour `albedo` sends along the ray: the
// fog's lights through the phase function, and the GI arriving there.
KUtils::Color lightAtScatterPoint(KaloContext& sub, const KUtils::Color& albedo, float density,
                                  const FogLightList* lights) {
  MyWhiteBRDF phase;
  phase.color = albedo;
  phase.density = density;
  // A null list means the context's own choice of lights, while an empty list means no direct
  // light at all; the indirect part is added in either case.
  KUtils::Color c =
      lights ? KUtils::evalLightsOf(sub, phase, lights->data(), int(lights->size())) : sub.evalLight(phase);
  if (KUtils::KaloGlobalLightManager* gi = sub.getLightManager()) c += gi->getIndirect(sub, albedo, 0);
  return c;
}

// One free-flight sample of a stretch.
class ScatterSampler final : public KUtils::AdaptiveColorSampler {
 public:
  // Turns u into a flight distance, -ln(u) / extinction. Flights past the end return black and
  // still count in the average, which is how the stretch's opacity enters without a separate
  // factor. With extinction 0.1 and length 10, u = 0.5 flies 6.9 and scatters, while u = 0.3 flies
  // 12.0 and leaves.
  KUtils::Color sample(KaloContext& ctx, KaloContext& sub, float u) override {
    samples++;
    // Written as a negation so that NaN is caught along with 0, whose logarithm is infinite.
    if (!(u > 0.0f)) u = 1e-7f;
    const double d = -std::log(double(u)) / extinction;
    if (d > length) return KUtils::Color(0.0f);
    hits++;
    KUtils::KaloHitRecord hit{};
    // direction spans the whole stretch and is not unit length, so it is scaled by the fraction
    // flown, not by the distance.
    const double f = d / length;
    hit.point[0] = start.x + direction[0] * f;
    hit.point[1] = start.y + direction[1] * f;
    hit.point[2] = start.z + direction[2] * f;
    // A medium has no surface, so the normal simply faces back along the ray.
    const KUtils::Vector back = -ctx.rayDir;
    hit.normal = back;
    hit.gnormal = back;
    hit.dist = (hit.point[0] - sub.rayOrigin[0]) * sub.rayDir.x + (hit.point[1] - sub.rayOrigin[1]) * sub.rayDir.y +
               (hit.point[2] - sub.rayOrigin[2]) * sub.rayDir.z;
    hit.geomId = hit.primId = -1;
    sub.setRayResult(2, &hit, 0);
    sub.skipTag = -1;
    return lightAtScatterPoint(sub, scatterColor, float(extinction), lights);
  }

  double direction[3] = {0, 0, 0};
  double length = 0, extinction = 0;
  KUtils::Color scatterColor{1.0f};
  float hits = 0;
  int samples = 0;
  WorldPoint start;
  const FogLightList* lights = nullptr;
};

}  // namespace

Color scatterStretch(KUtils::KaloInterface& rc, const WorldPoint& entry, const WorldPoint& exit, double sigma,
                     const Color& albedo, int n, bool scatterGI, const FogLightList* lights) {
  ScatterSampler s;
  s.lights = lights;
  s.direction[0] = exit.x - entry.x;
  s.direction[1] = exit.y - entry.y;
  s.direction[2] = exit.z - entry.z;
  s.length =
      std::sqrt(s.direction[0] * s.direction[0] + s.direction[1] * s.direction[1] + s.direction[2] * s.direction[2]);
  s.extinction = sigma;
  s.scatterColor = KUtils::Color(albedo.r, albedo.g, albedo.b);
  s.start = entry;
  // Must precede the division by length below, and returns before there is a sub-context to
  // release.
  if (!(s.length > 0.0) || !(sigma > 0.0) || n <= 0) return Color(0.0f, 0.0f, 0.0f);
  KaloContext* sub = rc.newSameContext(1);
  if (!sub) return Color(0.0f, 0.0f, 0.0f);
  const double w = 1.0 / s.length;
  sub->rayDir = KUtils::Vector(float(s.direction[0] * w), float(s.direction[1] * w), float(s.direction[2] * w));
  // The two masks differ in one bit, 0x200000, which is set only when scatterGI is off.
  sub->rayFlags |= scatterGI ? 0x808000u : 0xa08000u;
  sub->scatterDepth++;
  sub->pathWeight = rc.pathWeight;
  // Indexes from x, so WorldPoint must keep x, y and z as three consecutive doubles.
  for (int k = 0; k < 3; k++) sub->rayOrigin[k] = (&entry.x)[k];
  KUtils::Color result(0.0f);
  KUtils::integrate(result, s, rc, *sub, n, 0x5514b56);
  sub->releaseContext();
  return Color(result.r, result.g, result.b);
}

namespace {
// Integrates nothing: it only records the sample number that integrate hands it. The 0.5 stands if
// sample is never called.
class OneValue final : public KUtils::AdaptiveColorSampler {
 public:
  KUtils::Color sample(KaloContext&, KaloContext&, float v) override {
    u = v;
    return KUtils::Color(0.0f);
  }
  float u = 0.5f;
};
}  // namespace

float freeFlightValue(KUtils::KaloInterface& rc, int k) {
  KaloContext* sub = rc.newSameContext(1);
  if (!sub) return 0.5f;
  OneValue one;
  KUtils::Color unused(0.0f);
  KUtils::integrate(unused, one, rc, *sub, 1, 0x748392 + k);
  sub->releaseContext();
  // The upper limit is the largest float below 1, so the result lies in [0, 1) and 1 - u never
  // reaches 0.
  return std::clamp(one.u, 0.0f, 0.99999994f);
}

Color scatterAt(KUtils::KaloInterface& rc, const WorldPoint& p, const Color& albedo, double density, double weight,
                bool scatterGI, const FogLightList* lights) {
  KaloContext* sub = rc.newSameContext(1);
  if (!sub) return Color(0.0f, 0.0f, 0.0f);
  sub->rayDir = rc.rayDir;
  sub->rayFlags |= scatterGI ? 0x808000u : 0xa08000u;
  sub->scatterDepth++;
  // weight scales only the path weight of the sub-context; the returned colour is not multiplied
  // by it, which is left to the caller.
  sub->pathWeight = rc.pathWeight * float(weight);
  // Keeps the origin of the incoming ray, where scatterStretch starts from its entry point, so
  // hit.dist below is measured along the whole ray.
  for (int k = 0; k < 3; k++) sub->rayOrigin[k] = rc.rayOrigin[k];
  KUtils::KaloHitRecord hit{};
  hit.point[0] = p.x;
  hit.point[1] = p.y;
  hit.point[2] = p.z;
  hit.normal = -rc.rayDir;
  hit.gnormal = -rc.rayDir;
  hit.dist = (p.x - sub->rayOrigin[0]) * sub->rayDir.x + (p.y - sub->rayOrigin[1]) * sub->rayDir.y +
             (p.z - sub->rayOrigin[2]) * sub->rayDir.z;
  hit.geomId = hit.primId = -1;
  sub->setRayResult(2, &hit, 0);
  sub->skipTag = -1;
  const KUtils::Color c =
      lightAtScatterPoint(*sub, KUtils::Color(albedo.r, albedo.g, albedo.b), float(density), lights);
  sub->releaseContext();
  return Color(c.r, c.g, c.b);
}

}  // namespace KaloFog
