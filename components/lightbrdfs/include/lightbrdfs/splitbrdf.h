// The BRDF as a light's own samples see it when the light reports render
// channels or scales its diffuse and specular parts apart: each sample's
// term is evaluated once per part with the light scaled by that part's
// contribution, and the light on the surface (times the cosine) is kept
// beside. Built on the stack around the surface's BRDF for one call.
#pragma once

#include "kalo/brdf.h"

namespace KUtils {

// What the samples of one call added up besides the result: the light on
// the surface times the cosine, and the BRDF's diffuse and specular parts.
struct SplitBRDFSums {
  Color lighting{0.0f}, diffuse{0.0f}, specular{0.0f};
};

class SplitBRDF final : public BRDFSampler {
 public:
  // With `normal` the cosine is taken against it, else against the
  // evaluating context's normal.
  SplitBRDF(BRDFSampler& inner, float diffuseContribution, float specularContribution, const Vector* normal);

  Color getDiffuseColor(Color& m) override { return inner.getDiffuseColor(m); }
  Vector getDiffuseNormal(const KaloContext& rc) override { return inner.getDiffuseNormal(rc); }
  Color getLightMult(Color& m) override { return inner.getLightMult(m); }
  Color eval(const KaloContext& rc, const Vector& d, Color& lit, Color& unshadowed, float density, int flags) override;
  // Scales the inner BRDF's light and the sums so far alike.
  void multiplyLight(float f) override;
  int getNumSamples(const KaloContext& rc, int doDiffuse) override { return inner.getNumSamples(rc, doDiffuse); }
  Color getTransparency(const KaloContext& rc) override { return inner.getTransparency(rc); }
  KaloContext* getNewContext(const KaloContext& rc, int& samplerId, int doDiffuse) override {
    return inner.getNewContext(rc, samplerId, doDiffuse);
  }
  float setupContext(const KaloContext& rc, KaloContext& nc, float uc, int doDiffuse) override {
    return inner.setupContext(rc, nc, uc, doDiffuse);
  }

  SplitBRDFSums sums;

 private:
  BRDFSampler& inner;
  float diffuseContribution, specularContribution;
  const Vector* normal;
};

}  // namespace KUtils
