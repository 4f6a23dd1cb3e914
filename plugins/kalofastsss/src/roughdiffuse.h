// The rough diffuse BRDF that lights the points of the fast SSS material:
// a Lambert lobe flattened towards grazing light by its roughness,
// c^(1 - r) * (2 - r) / 2 for the cosine c, which keeps its integral over
// the hemisphere that of the cosine. It draws no samples of its own: its
// indirect light comes from the light manager.
#pragma once

#include "kalo/brdf.h"
#include "kalo/context.h"

namespace KaloFastSSS {

class DiffuseBRDF_roughness : public KUtils::BRDFSampler, public KUtils::BSDFSampler {
 public:
  KUtils::Color color{0.0f, 0.0f, 0.0f};
  int multipleImportance = 0;
  float roughness = 0.0f;
  int twoSided = 0;

  // The lobe's factor for the cosine c (before any weighting).
  static float lobe(double c, float roughness);
  // The rough diffuse evaluation with a colour of the caller's.
  static KUtils::Color evalWith(const KUtils::Color& color, float roughness, int multipleImportance,
                                const KUtils::KaloContext& rc, const KUtils::Vector& direction,
                                KUtils::Color& lightColor, KUtils::Color& secondLightColor, float lightProbability,
                                int flags);
  // The diffuse forward trace with a colour: the light manager's diffuse
  // illumination with the request, else black; opaque.
  static void traceForwardWith(const KUtils::Color& color, KUtils::KaloContext& rc, int doDiffuse);

  KUtils::Color getDiffuseColor(KUtils::Color& lightMult) override;
  KUtils::Color getLightMult(KUtils::Color& lightMult) override;
  KUtils::Color eval(const KUtils::KaloContext& rc, const KUtils::Vector& direction, KUtils::Color& lightColor,
                     KUtils::Color& secondLightColor, float lightProbability, int flags) override;
  void traceForward(KUtils::KaloContext& rc, int doDiffuse) override;
  int getNumSamples(const KUtils::KaloContext&, int) override { return 0; }
  KUtils::Color getTransparency(const KUtils::KaloContext&) override { return KUtils::Color(0.0f); }
  KUtils::KaloContext* getNewContext(const KUtils::KaloContext&, int&, int) override { return nullptr; }
  float setupContext(const KUtils::KaloContext&, KUtils::KaloContext&, float, int) override { return 0.0f; }

  KUtils::BRDFSampler* getBRDF(KUtils::BSDFSide side) override {
    return side == 0 || twoSided ? static_cast<KUtils::BRDFSampler*>(this) : nullptr;
  }
};

}  // namespace KaloFastSSS
