#include "bsdfhelpers/diffusebrdf.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// c.r + c.g + c.b as a test against a bound reads it: the same sums, the
// first with its operands swapped (which changes at most a NaN's payload).
inline float sumOf(const Color& c) {
#if defined(__SSE2__)
  // The green lane brought down with one shuffle into a register of its own
  // (GCC's own way takes three moves).
  const __m128 rg = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&c.r)));
  const __m128 g = _mm_castsi128_ps(_mm_shuffle_epi32(_mm_castps_si128(rg), 0x55));
  return _mm_cvtss_f32(_mm_add_ss(g, rg)) + c.b;
#else
  return c.r + c.g + c.b;
#endif
}
inline Vector reflectAbout(const Vector& d, const Vector& h) { return d - h * (2.0f * dot(d, h)); }

#if defined(__SSE2__)
// dotd in the low lane: the x and y products from one multiply, then the
// same sums in the same order, so the same bits.
inline __m128d dotdLow(const Vector& a, const Vector& b) {
  const __m128d axy = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&a.x))));
  const __m128d bxy = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&b.x))));
  const __m128d xy = _mm_mul_pd(axy, bxy);
  const __m128d z = _mm_mul_sd(_mm_cvtps_pd(_mm_load_ss(&a.z)), _mm_cvtps_pd(_mm_load_ss(&b.z)));
  return _mm_add_sd(_mm_add_sd(xy, _mm_unpackhi_pd(xy, xy)), z);
}
#endif

// The cosine of d to n in double precision, clamped to [-1, 1] (a NaN gives
// -1). maxsd and minsd return their second operand on a NaN or a tie, as
// std::max(-1.0, x) and std::min(1.0, x) return their first.
inline double clampedCosine(const Vector& d, const Vector& n) {
#if defined(__SSE2__)
  return _mm_cvtsd_f64(_mm_min_sd(_mm_max_sd(dotdLow(d, n), _mm_set_sd(-1.0)), _mm_set_sd(1.0)));
#else
  return std::min(1.0, std::max(-1.0, dotd(d, n)));
#endif
}

// The Lambert lobe's value, 2 max(0, c), for a clamped cosine c.
inline float lambertOf(double c) { return 2.0f * float(std::max(0.0, c)); }

// The cosine factor of plain Lambert, max(0, c) as a float for a clamped
// cosine c, from d and n in two clamps: max(0, min(1, max(-1, x))) is
// min(1, max(0, x)) for every x, a NaN (0) and -0 (+0) included. Half the
// lobe's value exactly (2 x, then halved, is x for every float in [0, 1]).
inline float halfLambertOf(const Vector& d, const Vector& n) {
#if defined(__SSE2__)
  // cvtpd2ps rounds as a float conversion does and, unlike cvtsd2ss, needs
  // no cleared register (the high lane's value is not used).
  const __m128d c = _mm_min_sd(_mm_max_sd(dotdLow(d, n), _mm_setzero_pd()), _mm_set_sd(1.0));
  return _mm_cvtss_f32(_mm_cvtpd_ps(c));
#else
  return float(std::max(0.0, clampedCosine(d, n)));
#endif
}

}  // namespace

[[gnu::always_inline]] inline bool MyDiffuseBRDF::finishColorPlainly() {
  colorComplete = 1;
  // Shadow rays only need the transparency, never the colour.
  if (context && (context->rayFlags & rayflags::kShadow)) return true;
  // A colour to texture or raise to a power goes the way that calls out;
  // the rest calls nothing and needs no frame.
  if (context && ((colorTexture && textureAmount >= 1e-12f) || gammaOf(*context) != 1.0f)) return false;
  keepOpaqueShare();
  return true;
}

[[gnu::always_inline]] inline void MyDiffuseBRDF::finishColorBody() {
  if (!finishColorPlainly()) alterColor();
}

void MyDiffuseBRDF::finishColor() { finishColorBody(); }

float MyDiffuseBRDF::gammaOf(const KaloContext& rc) {
  return rc.settings && rc.settings->gammaOn ? rc.settings->gamma : 1.0f;
}

void MyDiffuseBRDF::alterColor() {
  if (colorTexture && textureAmount >= 1e-12f) {
    const float m = textureAmount;
    const Color savedWeight = context->pathWeight;
    context->pathWeight *= m;
    const AColor tex = colorTexture->evalColor(*context);
    context->pathWeight = savedWeight;
    const float keep = 1.0f - clamp01(tex.a) * m;
    diffuseColor = diffuseColor * keep + Color(std::max(0.0f, tex.r), std::max(0.0f, tex.g), std::max(0.0f, tex.b)) * m;
  }
  if (gammaOf(*context) != 1.0f) {
    const float e = context->settings->gamma;
    diffuseColor.set(std::pow(diffuseColor.r, e), std::pow(diffuseColor.g, e), std::pow(diffuseColor.b, e));
  }
  keepOpaqueShare();
}

void MyDiffuseBRDF::keepOpaqueShare() {
#if defined(__SSE2__)
  // clamp01 lane by lane: maxps(0, x) is std::max(x, 0.0f) and minps(1, y)
  // std::min(y, 1.0f), a NaN kept as clamp01 keeps it.
  const __m128 c = _mm_mul_ps(opacityLanes(transparency), colorLanes(diffuseColor));
  diffuseColor = colorOfLanes(_mm_min_ps(_mm_set1_ps(1.0f), _mm_max_ps(_mm_setzero_ps(), c)));
#else
  const Color c = opacityOf(transparency) * diffuseColor;
  diffuseColor.set(clamp01(c.r), clamp01(c.g), clamp01(c.b));
#endif
}

[[gnu::always_inline]] inline Color MyDiffuseBRDF::lightMultBody(Color& lightMult) {
  const Color m = lightMult;
  if (!(sumOf(m) >= 1e-6f)) {
    lightMult *= transparency;
    return Color(0.0f);
  }
  // Finishing the colour calls out: a jump, so that a complete colour's way
  // needs no frame.
  if (!colorComplete) [[unlikely]]
    return lightMultFinishing(lightMult);
  lightMult *= transparency;
  return diffuseColor * m;
}

Color MyDiffuseBRDF::lightMultFinishing(Color& lightMult) {
  if (!finishColorPlainly()) [[unlikely]]
    return lightMultAltering(lightMult);
  const Color m = lightMult;
  lightMult *= transparency;
  return diffuseColor * m;
}

Color MyDiffuseBRDF::lightMultAltering(Color& lightMult) {
  alterColor();
  const Color m = lightMult;
  lightMult *= transparency;
  return diffuseColor * m;
}

Color MyDiffuseBRDF::getDiffuseColor(Color& lightMult) { return lightMultBody(lightMult); }
Color MyDiffuseBRDF::getLightMult(Color& lightMult) { return lightMultBody(lightMult); }

[[gnu::always_inline]] inline float MyDiffuseBRDF::weightOf(float t, float lightProbability) const {
  if (!multipleImportance) return t * 0.5f;
  const float p2 = lightProbability * lightProbability;
  const float sum = t * t + p2;
  // No light density and no lobe: nothing to weight, and no 0/0.
  return sum > 0.0f ? t * (p2 / sum) * 0.5f : 0.0f;
}

[[gnu::always_inline]] inline Color MyDiffuseBRDF::weightedLight(float weight, Color& lightColor,
                                                                 Color& secondLightColor) const {
  // The product of the light as it came in, built in the return itself:
  // a result object would make GCC return it through the stack.
  const Color l = lightColor;
  passLight(lightColor, secondLightColor);
  return Color(l.r * diffuseColor.r * weight, l.g * diffuseColor.g * weight, l.b * diffuseColor.b * weight);
}

Color MyDiffuseBRDF::eval(const KaloContext& rc, const Vector& direction, Color& lightColor, Color& secondLightColor,
                          float lightProbability, int flags) {
  // The ways that may call out are jumps with the arguments where they are,
  // so that plain Lambert with its colour complete runs without a frame.
  if (!(flags & kEvalDiffuse)) return passOnly(rc, direction, lightColor, secondLightColor);
  if (roughnessOn || !colorComplete) return evalGeneral(rc, direction, lightColor, secondLightColor, lightProbability);
  // Without weighting, the lobe's value times one half is the cosine
  // factor itself.
  const float half = halfLambertOf(direction, evalNormal);
  return weightedLight(multipleImportance ? weightOf(2.0f * half, lightProbability) : half, lightColor,
                       secondLightColor);
}

Color MyDiffuseBRDF::passOnly(const KaloContext&, const Vector&, Color& lightColor, Color& secondLightColor) const {
  passLight(lightColor, secondLightColor);
  return Color(0.0f);
}

Color MyDiffuseBRDF::evalGeneral(const KaloContext& rc, const Vector& direction, Color& lightColor,
                                 Color& secondLightColor, float lightProbability) {
  const double c = clampedCosine(direction, evalNormal);
  float t = lambertOf(c);
  if (roughnessOn) {
    const Vector& n = evalNormal;
    Vector view = -rc.rayDir;
    if (dot(view, n) < 0.0f) view = -view;
    const float thetaR = std::acos(std::min(1.0f, std::fabs(dot(n, view))));
    const float thetaI = float(std::acos(c));
    const Vector vp = view - n * dot(n, view);
    const Vector lp = direction - n * dot(n, direction);
    const float lengths = vp.length() * lp.length();
    const float cosPhi = lengths < 1e-6f ? 1.0f : dot(vp, lp) / lengths;
    t *= orenNayarA +
         orenNayarB * std::sin(std::max(thetaI, thetaR)) * std::tan(std::min(thetaI, thetaR)) * std::max(0.0f, cosPhi);
  }
  completeColor();
  return weightedLight(weightOf(t, lightProbability), lightColor, secondLightColor);
}

int MyDiffuseBRDF::getUseIrradianceMap() { return useIrradianceMap != 0 ? 1 : 0; }

void MyDiffuseBRDF::traceForward(KaloContext& rc, int doDiffuse) {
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

  if (rc.channels && !(rc.getSamplingMode() == samplingmode::kTranslucent && rc.backSide))
    writeChannels(*rc.channels, irradiance, rc.result.color);
}

void MyDiffuseBRDF::writeChannels(const RenderChannelSink& sink, Color irradiance, const Color& color) const {
  const Color raw = irradiance * opacityOf(transparency);
  sink.write(channel::kRawGI, raw);
  sink.write(channel::kRawTotalLighting, raw);
  sink.write(channel::kGI, color);
  sink.write(channel::kTotalLighting, color);
  sink.write(channel::kDiffuseFilter, diffuseColor);
}

int MyDiffuseBRDF::getNumSamples(const KaloContext&, int) { return 0; }

Color MyDiffuseBRDF::getTransparency(const KaloContext&) { return transparency; }

KaloContext* MyDiffuseBRDF::getNewContext(const KaloContext& rc, int&, int doDiffuse) {
  if (!doDiffuse) return nullptr;
  if (rc.backSide && rc.getSamplingMode() != samplingmode::kTranslucent) return nullptr;
  completeColor();
  // Spawning takes a context from the calling thread's stack; the parent
  // itself is not changed.
  KaloContext& parent = const_cast<KaloContext&>(rc);
  return parent.newSpawnContext(raykind::kSpawned, diffuseColor, rayflags::kRefill | rayflags::kGI, rc.normal);
}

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

float MyDiffuseBRDF::setupContext(const KaloContext& rc, KaloContext& nc, float uc, int doDiffuse) {
  if (!doDiffuse) return 0.0f;
  const bool translucent = rc.getSamplingMode() == samplingmode::kTranslucent;
  Vector dir;
  if (translucent) {
    const float z = (uc - 0.5f) * 2.0f;
    const float r = std::sqrt(std::max(0.0f, 1.0f - z * z));
    const float phi = kTwoPi * getDMCParam(nc, 1);
    dir = Vector(r * std::cos(phi), r * std::sin(phi), z);
    nc.sampleWeight = 0.5f;
  } else {
    if (!frameBuilt) buildFrame(rc.normal);
    const float phi = kTwoPi * getDMCParam(nc, 1);
    const float cosTheta = std::sqrt(uc);
    const float sinTheta = std::sqrt(1.0f - uc);
    dir = frameU * (sinTheta * std::cos(phi)) + frameV * (sinTheta * std::sin(phi)) + frameN * cosTheta;
    nc.sampleWeight = 2.0f * std::sqrt(uc);
  }
  if (!(dot(dir, rc.gnormal) > -0.001f) && !translucent) return 0.0f;

  const Vector h = safeNormalize(dir - rc.rayDir);
  nc.rayDiffs.dDdx = reflectAbout(rc.rayDiffs.dDdx, h);
  nc.rayDiffs.dDdy = reflectAbout(rc.rayDiffs.dDdy, h);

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
