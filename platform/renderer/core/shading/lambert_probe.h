// A white Lambert lobe about a given normal, used by the core to answer a
// host material's question for the diffuse light at a point.
#pragma once

#include "kalo/brdf.h"
#include "kalo/units.h"

namespace KUtils {

class LambertProbe final : public BRDFSampler, public BSDFSampler {
 public:
  Vector n{0, 0, 1};
  int mis = 0;

  Color getDiffuseColor(Color& lightMult) override {
    Color r = lightMult;
    lightMult.makeZero();
    return r;
  }
  Color getLightMult(Color& lightMult) override { return getDiffuseColor(lightMult); }
  Color eval(const KaloContext&, const Vector& dir, Color& light, Color& second, float p, int flags) override {
    const Color r = term(dir, light, p, flags);
    light.makeZero();
    second.makeZero();
    return r;
  }
  // eval's answer, without its clearing of the light it was given: for a
  // loop that calls it on the probe's type (inline there, not through the
  // table).
  Color term(const Vector& dir, const Color& light, float p, int flags) const {
    Color r(0.0f);
    if (flags & kEvalDiffuse) {
      float c = dot(dir, n);
      if (c > 0.0f) {
        // The light sample's share against cosine sampling (density 2 cos).
        float w = mis ? c * powerHeuristic(p, 2.0f * c) : c;
        r = light * w;
      }
    }
    return r;
  }
  int getNumSamples(const KaloContext&, int) override { return 0; }
  Color getTransparency(const KaloContext&) override { return Color(0.0f); }
  KaloContext* getNewContext(const KaloContext&, int&, int) override { return nullptr; }
  float setupContext(const KaloContext&, KaloContext&, float, int) override { return 0.0f; }
  BRDFSampler* getBRDF(BSDFSide) override { return this; }
};

}  // namespace KUtils
