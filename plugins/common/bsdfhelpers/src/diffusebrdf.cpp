/*
 * Shades a diffuse surface for direct light, irradiance and sampled bounce rays. The colour is
 * finished late: methods call completeColor just before they read diffuseColor, so a point that
 * needs only its transparency skips the texture lookup. getBRDF chooses the normal that eval then
 * reads, and eval also cuts the light passed in down to what goes through the surface. For
 * bounces, getNewContext spawns a context and setupContext aims its ray, with the frame, colour
 * and normals kept as state in the object.
 */
#include "bsdfhelpers/diffusebrdf.h"

#include <algorithm>
#include <cmath>

#include "bsdfhelpers/opacity.h"
#include "kalo/channelsink.h"
#include "kalo/flags.h"
#include "kalo/lights.h"
#include "kalo/settings.h"
#include "kalo/texture.h"
#include "kalo/units.h"

namespace KUtils {
namespace {

inline float clamp01(float x) { return std::min(std::max(x, 0.0f), 1.0f); }
inline Vector reflectAbout(const Vector& d, const Vector& h) { return d - h * (2.0f * dot(d, h)); }

}  // namespace

// Blends in the texture, applies gamma, then multiplies by the opacity. The result overwrites
// diffuseColor, so a second run on the same point would apply all three steps again.
void MyDiffuseBRDF::finishColor() {
  colorComplete = 1;
  // Shadow rays only need the transparency, never the colour.
  if (context && (context->rayFlags & rayflags::kShadow)) return;

  if (context && colorTexture && textureAmount >= 1e-12f) {
    const float m = textureAmount;
    const Color savedWeight = context->pathWeight;
    // The path weight is scaled by the blend amount only while the texture is evaluated, and
    // restored so that later shading sees the caller's weight.
    context->pathWeight *= m;
    const AColor tex = colorTexture->evalColor(*context);
    context->pathWeight = savedWeight;
    // The texture's alpha decides how much base colour is hidden. With alpha 1, amount 0.25, base
    // 0.8 and texture 0.4, the result is 0.8 * 0.75 + 0.4 * 0.25 = 0.7.
    const float keep = 1.0f - clamp01(tex.a) * m;
    diffuseColor = diffuseColor * keep + Color(std::max(0.0f, tex.r), std::max(0.0f, tex.g), std::max(0.0f, tex.b)) * m;
  }
  if (context && context->settings && context->settings->gammaOn && context->settings->gamma != 1.0f) {
    const float e = context->settings->gamma;
    diffuseColor.set(std::pow(diffuseColor.r, e), std::pow(diffuseColor.g, e), std::pow(diffuseColor.b, e));
  }
  // From here on diffuseColor includes the opacity: colour 0.8 at transparency 0.25 becomes 0.6.
  const Color c = opacityOf(transparency) * diffuseColor;
  diffuseColor.set(clamp01(c.r), clamp01(c.g), clamp01(c.b));
}

Color MyDiffuseBRDF::lightMultBody(Color& lightMult) {
  Color result(0.0f);
  if (lightMult.r + lightMult.g + lightMult.b >= 1e-6f) {
    completeColor();
    result = diffuseColor * lightMult;
  }
  lightMult *= transparency;
  return result;
}

// Both names run the same step, so calling the two on one multiplier applies the transparency
// twice.
Color MyDiffuseBRDF::getDiffuseColor(Color& lightMult) { return lightMultBody(lightMult); }
Color MyDiffuseBRDF::getLightMult(Color& lightMult) { return lightMultBody(lightMult); }

Color MyDiffuseBRDF::eval(const KaloContext& rc, const Vector& direction, Color& lightColor, Color& secondLightColor,
                          float lightProbability, int flags) {
  Color result(0.0f);
  if (flags & kEvalDiffuse) {
    // Rounding can push the dot product just past 1, where acos below would give NaN, hence the
    // clamp.
    const double c = std::min(1.0, std::max(-1.0, dotd(direction, evalNormal)));
    // t is twice the cosine, on the same scale as the sample weight setupContext stores; the
    // factor 0.5 further down brings it back to the plain cosine.
    float t = 2.0f * float(std::max(0.0, c));
    if (roughnessOn) {
      const Vector& n = evalNormal;
      Vector view = -rc.rayDir;
      if (dot(view, n) < 0.0f) view = -view;
      const float thetaR = std::acos(std::min(1.0f, std::fabs(dot(n, view))));
      const float thetaI = float(std::acos(c));
      const Vector vp = view - n * dot(n, view);
      const Vector lp = direction - n * dot(n, direction);
      const float lengths = vp.length() * lp.length();
      // When either direction lies along the normal its projection vanishes, so the azimuth is
      // undefined; 1 avoids dividing by 0.
      const float cosPhi = lengths < 1e-6f ? 1.0f : dot(vp, lp) / lengths;
      t *= orenNayarA + orenNayarB * std::sin(std::max(thetaI, thetaR)) * std::tan(std::min(thetaI, thetaR)) *
                            std::max(0.0f, cosPhi);
    }
    completeColor();
    // With cosine 0.5, t is 1 and the weight 0.5. Under multiple importance sampling with a light
    // density of 1, the power heuristic halves that to 0.25.
    float weight = t * 0.5f;
    if (multipleImportance) {
      const float p2 = lightProbability * lightProbability;
      const float sum = t * t + p2;
      // No light density and no lobe: nothing to weight, and no 0/0.
      weight = sum > 0.0f ? t * (p2 / sum) * 0.5f : 0.0f;
    }
    result = lightColor * diffuseColor * weight;
  }
  // Runs whatever the flags are, so the layer still dims the light for whatever lies behind it
  // when no diffuse part is asked for.
  lightColor *= transparency;
  secondLightColor *= transparency;
  return result;
}

int MyDiffuseBRDF::getUseIrradianceMap() { return useIrradianceMap != 0 ? 1 : 0; }

void MyDiffuseBRDF::traceForward(KaloContext& rc, int doDiffuse) {
  // Transparency and alpha are set before the early return, so they hold even when the colour is
  // left black.
  rc.result.transparency = transparency;
  rc.result.alpha = opacityOf(transparency);
  rc.result.alphaTransparency = transparency;

  const Color& w = rc.pathWeight;
  if (!doDiffuse || w.r + w.g + w.b < 1e-6f) {
    rc.result.color.makeZero();
    return;
  }
  KaloGlobalLightManager* lights = rc.getLightManager();
  const Color irradiance = lights ? lights->getIrradiance(rc, doDiffuse) : Color(0.0f);
  completeColor();
  rc.result.color = diffuseColor * irradiance;

  if (rc.channels && !(rc.getSamplingMode() == samplingmode::kTranslucent && rc.backSide)) {
    const RenderChannelSink& sink = *rc.channels;
    const Color raw = irradiance * opacityOf(transparency);
    sink.write(channel::kRawGI, raw);
    sink.write(channel::kRawTotalLighting, raw);
    sink.write(channel::kGI, rc.result.color);
    sink.write(channel::kTotalLighting, rc.result.color);
    sink.write(channel::kDiffuseFilter, diffuseColor);
  }
}

int MyDiffuseBRDF::getNumSamples(const KaloContext&, int) { return 0; }

Color MyDiffuseBRDF::getTransparency(const KaloContext&) { return transparency; }

KaloContext* MyDiffuseBRDF::getNewContext(const KaloContext& rc, int&, int doDiffuse) {
  if (!doDiffuse) return nullptr;
  // A back side gets no bounce except in translucent mode.
  if (rc.backSide && rc.getSamplingMode() != samplingmode::kTranslucent) return nullptr;
  completeColor();
  // Spawning takes a context from the calling thread's stack; the parent
  // itself is not changed.
  KaloContext& parent = const_cast<KaloContext&>(rc);
  return parent.newSpawnContext(raykind::kSpawned, diffuseColor, rayflags::kRefill | rayflags::kGI, rc.normal);
}

// Builds U and V perpendicular to n from the longer of its xz and xy projections. For a unit
// normal that length is at least about 0.707, so the division is never near 0. The normal (0, 0,
// 1) gives U (-1, 0, 0) and V (0, -1, 0).
void MyDiffuseBRDF::buildFrame(const Vector& n) {
  if (n.z * n.z + n.x * n.x > n.x * n.x + n.y * n.y) {
    const float len = std::sqrt(n.x * n.x + n.z * n.z);
    frameU = Vector(-n.z / len, 0.0f, n.x / len);
  } else {
    const float len = std::sqrt(n.x * n.x + n.y * n.y);
    frameU = Vector(n.y / len, -n.x / len, 0.0f);
  }
  const Vector& u = frameU;
  frameV = Vector(u.z * n.y - u.y * n.z, n.z * u.x - u.z * n.x, n.x * u.y - u.x * n.y);
  frameN = n;
  frameBuilt = 1;
}

// Aims the spawned ray from uc and a second sample parameter. Returns 1 when nc is ready to trace
// and 0 when the direction is refused.
float MyDiffuseBRDF::setupContext(const KaloContext& rc, KaloContext& nc, float uc, int doDiffuse) {
  if (!doDiffuse) return 0.0f;
  const bool translucent = rc.getSamplingMode() == samplingmode::kTranslucent;
  Vector dir;
  if (translucent) {
    // z is uniform in [-1, 1], which spreads directions evenly over the whole sphere, hence the
    // constant weight.
    const float z = (uc - 0.5f) * 2.0f;
    const float r = std::sqrt(std::max(0.0f, 1.0f - z * z));
    const float phi = kTwoPi * getDMCParam(nc, 1);
    dir = Vector(r * std::cos(phi), r * std::sin(phi), z);
    nc.sampleWeight = 0.5f;
  } else {
    // The frame is kept for later samples, which reuse it without looking at rc.normal again.
    if (!frameBuilt) buildFrame(rc.normal);
    const float phi = kTwoPi * getDMCParam(nc, 1);
    // The square root gives cosine-distributed directions: uc 0.25 gives cosine 0.5 and weight 1.
    const float cosTheta = std::sqrt(uc);
    const float sinTheta = std::sqrt(1.0f - uc);
    dir = frameU * (sinTheta * std::cos(phi)) + frameV * (sinTheta * std::sin(phi)) + frameN * cosTheta;
    nc.sampleWeight = 2.0f * std::sqrt(uc);
  }
  // Drops directions under the geometric surface, which a bent shading normal can produce. The
  // negated test also refuses a NaN direction.
  if (!(dot(dir, rc.gnormal) > -0.001f) && !translucent) return 0.0f;

  // h is the normal of the mirror that would turn the incoming ray into dir, so the ray
  // differentials are reflected as that mirror would do it.
  const Vector h = safeNormalize(dir - rc.rayDir);
  nc.rayDiffs.dDdx = reflectAbout(rc.rayDiffs.dDdx, h);
  nc.rayDiffs.dDdy = reflectAbout(rc.rayDiffs.dDdy, h);

  // nc.hitPoint must already hold the shaded point, because the new ray starts there.
  for (int i = 0; i < 3; i++) nc.rayOrigin[i] = nc.hitPoint[i];
  nc.rayDir = dir;
  nc.rayDirDiff = dir;
  nc.tmin = 0.0;
  const KaloRenderSettings* s = nc.settings ? nc.settings : rc.settings;
  nc.tmax = (s && s->distanceLimitOn) ? s->distanceLimit : 1e18;

  completeColor();
  nc.rayWeight = diffuseColor;
  return 1.0f;
}

// Returns this object for at most one side and sets evalNormal for it. Single-sided surfaces
// answer side 0 only; double-sided ones answer only the side matching setupSide, with the normal
// flipped for a non-zero side.
BRDFSampler* MyDiffuseBRDF::getBRDF(BSDFSide side) {
  if (!doubleSided) {
    if (side != 0) return nullptr;
    evalNormal = storedNormal;
    return this;
  }
  if (side == 0) {
    if (setupSide != 0) return nullptr;
    evalNormal = storedNormal;
    return this;
  }
  if (setupSide == 0) return nullptr;
  evalNormal = -storedNormal;
  return this;
}

}  // namespace KUtils
