// The rough diffuse BRDF that lights the points of the subsurface materials:
// a Lambert lobe flattened towards grazing light by its roughness,
// c^(1 - r) * (2 - r) / 2 for the cosine c, which keeps its integral over
// the hemisphere that of the cosine. It draws no samples of its own: its
// indirect light comes from the light manager.
#pragma once

#include "kalo/brdf.h"
#include "kalo/context.h"

namespace KUtils {

class DiffuseBRDF_roughness : public BRDFSampler, public BSDFSampler {
 public:
  Color color{0.0f, 0.0f, 0.0f};
  int multipleImportance = 0;
  float roughness = 0.0f;
  int twoSided = 0;

  // The lobe's factor for the cosine c (before any weighting).
  static float lobe(double c, float roughness);
  // The rough diffuse evaluation with a colour of the caller's.
  static Color evalWith(const Color& color, float roughness, int multipleImportance, const KaloContext& rc,
                        const Vector& direction, Color& lightColor, Color& secondLightColor, float lightProbability,
                        int flags);
  // The diffuse forward trace with a colour: the light manager's diffuse
  // illumination with the request, else black; opaque.
  static void traceForwardWith(const Color& color, KaloContext& rc, int doDiffuse);

  Color getDiffuseColor(Color& lightMult) override;
  Color getLightMult(Color& lightMult) override;
  Color eval(const KaloContext& rc, const Vector& direction, Color& lightColor, Color& secondLightColor,
             float lightProbability, int flags) override;
  void traceForward(KaloContext& rc, int doDiffuse) override;
  int getNumSamples(const KaloContext&, int) override { return 0; }
  Color getTransparency(const KaloContext&) override { return Color(0.0f); }
  KaloContext* getNewContext(const KaloContext&, int&, int) override { return nullptr; }
  float setupContext(const KaloContext&, KaloContext&, float, int) override { return 0.0f; }

  BRDFSampler* getBRDF(BSDFSide side) override {
    return side == 0 || twoSided ? static_cast<BRDFSampler*>(this) : nullptr;
  }
};

}  // namespace KUtils
