#include "bsdfhelpers/diffusebrdf.h"

#include <algorithm>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kalo/diffuselobe.h"
#include "kalo/opacity.h"
#include "kalo/settings.h"
#include "kalo/texture.h"

namespace KUtils {
namespace {

namespace lobe = diffuselobe;

inline float clamp01(float x) { return std::min(std::max(x, 0.0f), 1.0f); }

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
  if (!lobe::carriesLight(m)) {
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

[[gnu::always_inline]] inline Color MyDiffuseBRDF::weightedLight(float weight, Color& lightColor,
                                                                 Color& secondLightColor) const {
  const Color l = lightColor;
  lobe::passLight(transparency, lightColor, secondLightColor);
  return lobe::litTerm(l, diffuseColor, weight);
}

Color MyDiffuseBRDF::eval(const KaloContext& rc, const Vector& direction, Color& lightColor, Color& secondLightColor,
                          float lightProbability, int flags) {
  // The ways that may call out are jumps with the arguments where they are,
  // so that plain Lambert with its colour complete runs without a frame.
  if (!(flags & kEvalDiffuse)) return passOnly(rc, direction, lightColor, secondLightColor);
  if (roughnessOn || !colorComplete) return evalGeneral(rc, direction, lightColor, secondLightColor, lightProbability);
  // Without weighting, the lobe's value times one half is the cosine
  // factor itself.
  const float half = lobe::halfValueOf(direction, evalNormal);
  return weightedLight(multipleImportance ? lobe::lightWeight(2.0f * half, lightProbability, 1) : half, lightColor,
                       secondLightColor);
}

Color MyDiffuseBRDF::passOnly(const KaloContext&, const Vector&, Color& lightColor, Color& secondLightColor) const {
  lobe::passLight(transparency, lightColor, secondLightColor);
  return Color(0.0f);
}

Color MyDiffuseBRDF::evalGeneral(const KaloContext& rc, const Vector& direction, Color& lightColor,
                                 Color& secondLightColor, float lightProbability) {
  const double c = lobe::clampedCosine(direction, evalNormal);
  float t = lobe::valueOf(c);
  if (roughnessOn) t *= orenNayarFactor(rc, direction, c);
  completeColor();
  return weightedLight(lobe::lightWeight(t, lightProbability, multipleImportance), lightColor, secondLightColor);
}

float MyDiffuseBRDF::orenNayarFactor(const KaloContext& rc, const Vector& direction, double c) const {
  const Vector& n = evalNormal;
  Vector view = -rc.rayDir;
  if (dot(view, n) < 0.0f) view = -view;
  const float thetaR = std::acos(std::min(1.0f, std::fabs(dot(n, view))));
  const float thetaI = float(std::acos(c));
  const Vector vp = view - n * dot(n, view);
  const Vector lp = direction - n * dot(n, direction);
  const float lengths = vp.length() * lp.length();
  const float cosPhi = lengths < 1e-6f ? 1.0f : dot(vp, lp) / lengths;
  return orenNayarA +
         orenNayarB * std::sin(std::max(thetaI, thetaR)) * std::tan(std::min(thetaI, thetaR)) * std::max(0.0f, cosPhi);
}

int MyDiffuseBRDF::getUseIrradianceMap() { return useIrradianceMap != 0 ? 1 : 0; }

void MyDiffuseBRDF::traceForward(KaloContext& rc, int doDiffuse) {
  if (!lobe::startTrace(rc, transparency, doDiffuse)) return;
  const Color irradiance = lobe::irradianceAt(rc, doDiffuse);
  completeColor();
  rc.result.color = diffuseColor * irradiance;
  if (lobe::writesChannels(rc)) writeChannels(*rc.channels, irradiance, rc.result.color);
}

void MyDiffuseBRDF::writeChannels(const RenderChannelSink& sink, Color irradiance, const Color& color) const {
  lobe::writeChannels(sink, irradiance, color, diffuseColor, transparency);
}

int MyDiffuseBRDF::getNumSamples(const KaloContext&, int) { return 0; }

Color MyDiffuseBRDF::getTransparency(const KaloContext&) { return transparency; }

KaloContext* MyDiffuseBRDF::getNewContext(const KaloContext& rc, int&, int doDiffuse) {
  if (!lobe::spawnsRay(rc, doDiffuse)) return nullptr;
  completeColor();
  return lobe::spawnRay(rc, diffuseColor);
}

float MyDiffuseBRDF::setupContext(const KaloContext& rc, KaloContext& nc, float uc, int doDiffuse) {
  if (!doDiffuse) return 0.0f;
  if (!lobe::startSampledRay(rc, nc, uc, frame, frameBuilt)) return 0.0f;
  completeColor();
  nc.rayWeight = diffuseColor;
  // The sampled ray carries the factor a light sample in its direction
  // would: light found by reflection rays and by light sampling then agree.
  if (roughnessOn) nc.rayWeight *= orenNayarFactor(rc, nc.rayDir, lobe::clampedCosine(nc.rayDir, evalNormal));
  return 1.0f;
}

BRDFSampler* MyDiffuseBRDF::getBRDF(BSDFSide side) {
  return lobe::answersFor(side, doubleSided, setupSide, storedNormal, evalNormal) ? this : nullptr;
}

}  // namespace KUtils
