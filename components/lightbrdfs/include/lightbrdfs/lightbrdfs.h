// The BRDFs a light evaluates itself against when the host asks for its
// light at a point that has no surface BRDF (the host's own shading path):
// a white Lambertian surface, and a point inside a volume (no cosine).
// Both are built on the stack for one call.
#pragma once

#include "kalo/brdf.h"

namespace KUtils {

class WhiteBRDF : public BRDFSampler, public BSDFSampler {
 public:
  WhiteBRDF() { baseTransparency = Color(0.0f); }
  Color getDiffuseColor(Color& lightMult) override;
  Color getLightMult(Color& lightMult) override;
  // With kEvalDiffuse: L max(0, d . normal), weighed by the power heuristic
  // against cosine sampling where the light manager asks for it.
  Color eval(const KaloContext& rc, const Vector& direction, Color& lightColor, Color& secondLightColor,
             float lightProbability, int flags) override;
  int getUseIrradianceMap() override { return 1; }
  // The indirect light at the point as the colour (with doDiffuse), white
  // alpha, nothing else.
  void traceForward(KaloContext& rc, int doDiffuse) override;
  int getNumSamples(const KaloContext&, int) override { return 0; }
  Color getTransparency(const KaloContext&) override { return Color(0.0f); }
  KaloContext* getNewContext(const KaloContext&, int&, int) override { return nullptr; }
  float setupContext(const KaloContext&, KaloContext&, float, int) override { return 0.0f; }

  BRDFSampler* getBRDF(BSDFSide side) override { return side == 0 ? static_cast<BRDFSampler*>(this) : nullptr; }
};

class VolumeBRDF : public BRDFSampler {
 public:
  VolumeBRDF() { baseTransparency = Color(0.0f); }
  Color getDiffuseColor(Color& lightMult) override;
  Color getLightMult(Color& lightMult) override;
  // The light itself with kEvalDiffuse (a volume has no normal).
  Color eval(const KaloContext& rc, const Vector& direction, Color& lightColor, Color& secondLightColor,
             float lightProbability, int flags) override;
  void traceForward(KaloContext& rc, int doDiffuse) override;
  int getNumSamples(const KaloContext&, int) override { return 0; }
  Color getTransparency(const KaloContext&) override { return Color(0.0f); }
  KaloContext* getNewContext(const KaloContext&, int&, int) override { return nullptr; }
  float setupContext(const KaloContext&, KaloContext&, float, int) override { return 0.0f; }
};

}  // namespace KUtils
