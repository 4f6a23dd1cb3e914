// A plain Lambert BRDF: its colour times the light's cosine to the shading
// normal, weighed against cosine-sampled directions when asked to, and the
// light manager's diffuse irradiance for what arrives indirectly. It draws
// no directions of its own.
#pragma once

#include "kalo/brdf.h"
#include "kalo/context.h"

namespace KUtils {

class DiffuseBRDF : public BRDFSampler, public BSDFSampler {
 public:
  DiffuseBRDF() = default;

  Color getDiffuseColor(Color& lightColor) override;
  Color getLightMult(Color& lightColor) override;
  Color eval(const KaloContext& rc, const Vector& direction, Color& lightColor, Color& secondLightColor,
             float lightProbability, int flags) override;
  void traceForward(KaloContext& rc, int doDiffuse) override;
  int getNumSamples(const KaloContext&, int) override { return 0; }
  Color getTransparency(const KaloContext&) override { return Color(0.0f); }
  KaloContext* getNewContext(const KaloContext&, int&, int) override { return nullptr; }
  float setupContext(const KaloContext&, KaloContext&, float, int) override { return 0.0f; }

  BRDFSampler* getBRDF(BSDFSide) override { return this; }

  Color colour{0.5f, 0.5f, 0.5f};
  Color transparency{0.0f, 0.0f, 0.0f};
  int multipleImportance = 0;
};

}  // namespace KUtils
