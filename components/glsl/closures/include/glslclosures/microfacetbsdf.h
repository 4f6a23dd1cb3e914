// The Cook-Torrance (Beckmann) and GGX (generalised Trowbridge-Reitz with a
// free exponent) closures. They are coat lobes of the car-paint family and
// share its fields and tracing; unlike Blinn and Ward their value is not
// their sampling density, so each sample carries a weight.
#pragma once

#include "carpaint/glossybsdf.h"
#include "kutils/matrix.h"

namespace KUtils {

class CookTorranceBSDF : public GlossyBSDFBase {
 public:
  // (1 - g)^2, the square of the Beckmann slope roughness.
  float exponentOf(float glossiness) const override;
  Vector sampleDirection(float uc, float uphi, const Vector& V, float& density) const override;
  Vector sampleWeighted(float uc, float uphi, const Vector& V, float& density, float& weight) const override;
  // Returns the Cook-Torrance value of L; soft is the same faded below the
  // soft-terminator cosine.
  float value(const Vector& L, const Vector& V, float& soft) const override;
  // The density with which sampleDirection draws L.
  float pdf(const Vector& L, const Vector& V) const override;
  float sampledValue(const Vector& L, const Vector& V) const override;
  // Weighs a light sample by pdf, not by the value; no diffuse part and no
  // soft-terminator fade.
  Color eval(const KaloContext& rc, const Vector& direction, Color& lightColor, Color& secondLightColor,
             float lightProbability, int flags) override;
};

class GGXBSDF : public GlossyBSDFBase {
 public:
  // The distribution kind of a closure gamma: 0 (GTR1) near 1, 1 (GGX) near
  // 2, 2 (free exponent) in [0.001, 1000], else -1, which behaves as GGX.
  static int kindOfGamma(float gamma);
  void setGamma(float g) {
    gamma = g;
    kind = kindOfGamma(g);
  }

  // c^2 with c = 1 - g clamped to [0, 0.995].
  float exponentOf(float glossiness) const override;
  Vector sampleDirection(float uc, float uphi, const Vector& V, float& density) const override;
  Vector sampleWeighted(float uc, float uphi, const Vector& V, float& density, float& weight) const override;
  // Returns the density of L (what the family weighs light samples with);
  // soft is the lobe value, faded below the soft-terminator cosine.
  float value(const Vector& L, const Vector& V, float& soft) const override;
  float pdf(const Vector& L, const Vector& V) const override;
  float sampledValue(const Vector& L, const Vector& V) const override;

  int kind = 1;
  float gamma = 2.0f;
};

}  // namespace KUtils
