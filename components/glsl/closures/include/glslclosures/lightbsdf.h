// The light closure: the surface emits a colour. It reflects nothing, lets
// light through by its transparency, and reports its emission both as
// self-illumination and as the colour of its trace.
#pragma once

#include "kalo/brdf.h"
#include "kalo/context.h"

namespace KUtils {

class LightBSDF : public BRDFSampler, public BSDFSampler {
 public:
  // The side of the hit, from the context (turned when its normal was
  // flipped). emission, transparency, doubleSided and backEmission are the
  // closure's and set before.
  void setupFromContext(const KaloContext& rc);

  Color getDiffuseColor(Color& lightMult) override;
  Color getLightMult(Color& lightMult) override;
  Color eval(const KaloContext& rc, const Vector& direction, Color& lightColor, Color& secondLightColor,
             float lightProbability, int flags) override;
  void traceForward(KaloContext& rc, int doDiffuse) override;
  int getNumSamples(const KaloContext&, int) override { return 0; }
  Color getTransparency(const KaloContext& rc) override;
  KaloContext* getNewContext(const KaloContext&, int&, int) override { return nullptr; }
  float setupContext(const KaloContext&, KaloContext&, float, int) override { return 0.0f; }
  Color getSelfIllumination(const KaloContext& rc) override;
  // The emission is already the trace's result colour.
  Color getUntracedSelfIllumination(const KaloContext&) override { return Color(0.0f); }
  BRDFSampler* getBRDF(BSDFSide side) override;

  Color emission{0.0f, 0.0f, 0.0f};
  Color transparency{0.0f, 0.0f, 0.0f};  // not clamped: above 1 lets more through than comes in
  int doubleSided = 0;                   // emits (as self-illumination) on both sides
  int backSide = 0;
  int backEmission = 0;  // the trace keeps the emission on a back-side hit
};

}  // namespace KUtils
