// The cosine-weighted BRDF through which a host light asks the renderer for
// the light at a point: the light of every direction above the shading
// normal by its cosine, weighed against the BRDF's own cosine samples when
// the lighting service asks for it, and a mirror child along the
// reflection colour.
#pragma once

#include "kalo/brdf.h"

namespace KUtils {

// (Its own name: the render components' plain Lambert BRDF is DiffuseBRDF.)
class HostLightBRDF : public BRDFSampler, public BSDFSampler {
 public:
  Color colour{1, 1, 1};
  Color reflectionColour{0, 0, 0};
  int multipleImportance = 0;

  Color getDiffuseColor(Color& light) override;
  Color getLightMult(Color& light) override;
  Color eval(const KaloContext& rc, const Vector& direction, Color& light, Color& unshadowed, float probability,
             int flags) override;
  // With mode non-zero the colour of the irradiance the lighting service
  // finds at the context; black otherwise. Opaque.
  void traceForward(KaloContext& rc, int mode) override;
  int getNumSamples(const KaloContext&, int) override { return 0; }
  Color getTransparency(const KaloContext&) override { return Color(0.0f); }
  // The mirror child, unless asked for mode 2 or the reflection is black.
  KaloContext* getNewContext(const KaloContext& rc, int& samplerId, int mode) override;
  // The child along the mirror direction about the shading normal (about
  // the geometric one when the shading normal would send it through the
  // surface), with the differentials mirrored.
  float setupContext(const KaloContext& rc, KaloContext& next, float u, int mode) override;
  BRDFSampler* getBRDF(BSDFSide side) override { return side == 0 ? this : nullptr; }
};

}  // namespace KUtils
