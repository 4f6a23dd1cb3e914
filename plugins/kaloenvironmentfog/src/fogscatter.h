// Single scattering in a homogeneous stretch of fog, through the renderer's
// light loop: free-flight distances d = -ln(u) / sigma drawn along the
// stretch, each scatter point lit through an isotropic phase function. The
// mean over the samples is the integral of sigma exp(-sigma t) times the
// scattered light over the stretch: never more than (1 - T) of it.
#pragma once

#include <vector>

#include "foggizmos.h"
#include "kalo/brdf.h"
#include "kalo/sampling.h"
#include "max/core/maths.h"

namespace KUtils {
class KaloInterface;
class LightInterface;
}  // namespace KUtils

namespace KaloFog {

// The fog's phase function as the light loop sees a BRDF: an isotropic
// phase (1/(4 pi) per steradian, 0.25 in the light colour's units) times the
// scattering colour, with no surface cosine.
class MyWhiteBRDF final : public KUtils::BRDFSampler, public KUtils::BSDFSampler {
 public:
  // An eval flag that asks for the light per unit of extinction: divided by
  // 0.5 density.
  static constexpr int kEvalPerDensity = 0x4;
  KUtils::Color color{1.0f};
  float density = 0.0f;
  // The phase function's value for a light sample of density p: 0.25, or,
  // when the GI weights lights against its own directions,
  // 0.25 p^2 / (0.25 + p^2).
  static float phaseWeight(float p, bool weightLights);
  KUtils::Color getDiffuseColor(KUtils::Color& lightMult) override;
  KUtils::Color getLightMult(KUtils::Color& lightMult) override { return getDiffuseColor(lightMult); }
  KUtils::Color eval(const KUtils::KaloContext& rc, const KUtils::Vector& dir, KUtils::Color& light,
                     KUtils::Color& second, float p, int flags) override;
  int getUseIrradianceMap() override { return 1; }
  int getNumSamples(const KUtils::KaloContext&, int) override { return 0; }
  KUtils::Color getTransparency(const KUtils::KaloContext&) override { return KUtils::Color(0.5f); }
  KUtils::KaloContext* getNewContext(const KUtils::KaloContext&, int&, int) override { return nullptr; }
  float setupContext(const KUtils::KaloContext&, KUtils::KaloContext&, float, int) override { return 0.0f; }
  KUtils::BRDFSampler* getBRDF(KUtils::BSDFSide) override { return this; }
  KUtils::Color getBSDFTransparency(const KUtils::KaloContext&) override { return KUtils::Color(0.0f); }
};

// The lights that light the fog: null for every light of the render, else
// these alone.
using FogLightList = std::vector<KUtils::LightInterface*>;

// The light scattered towards rc's ray start by the stretch entry -> exit of
// extinction sigma and scattering colour `albedo`, over n samples.
Color scatterStretch(KUtils::KaloInterface& rc, const WorldPoint& entry, const WorldPoint& exit, double sigma,
                     const Color& albedo, int n, bool scatterGI, const FogLightList* lights = nullptr);

// A quasi-random value in [0, 1) of rc's sample for the free flight of its
// k-th marched stretch.
float freeFlightValue(KUtils::KaloInterface& rc, int k);

// The light scattered towards rc's ray start at point p, for scattering
// colour `albedo` and extinction `density` there: the lights through the
// phase function, plus the indirect light the renderer's GI gathers there
// times `albedo`. The sub-context's path weight is rc's times `weight`.
Color scatterAt(KUtils::KaloInterface& rc, const WorldPoint& p, const Color& albedo, double density, double weight,
                bool scatterGI, const FogLightList* lights = nullptr);

}  // namespace KaloFog
