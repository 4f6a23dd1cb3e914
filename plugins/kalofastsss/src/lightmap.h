// The fast SSS material's light maps and the samplers through which the
// renderer core asks it for scattered light: the map owners (one for the
// shallow and deep layers, one for back scattering), the light-map sampler
// and the back-scatter sampler the maps compute their samples with, and the
// scatter sampler of the naive mode.
#pragma once

#include "kalo/context.h"
#include "kalo/irradiancemap.h"
#include "kalo/sampling.h"
#include "subsurface/lightmapsettings.h"
#include "subsurface/roughdiffuse.h"

namespace KaloFastSSS {

using KUtils::DiffuseBRDF_roughness;

class KaloFastSSSMtl;

// The settings record of a light map: the core's defaults with the
// material's interpolation samples and its one prepass rate.
void fillLightMapSettings(KUtils::IrradianceMapSettings& s, int interpolationSamples, int prepassRate);

class SSSLightMap : public KUtils::IrradianceMapOwner {
 public:
  explicit SSSLightMap(KaloFastSSSMtl* m) : mtl(m) {}

  KUtils::IrradianceMap* createIrradianceMap(int frame) override;
  void deleteIrradianceMap(KUtils::IrradianceMap* map) override;

  // The map of this owner for the frame the context is in; null when the
  // owner is not registered or the core has none.
  KUtils::IrradianceMap* current(const KUtils::KaloContext& ctx) const;

  KaloFastSSSMtl* mtl;
  int index = -1;
  int threads = 1;
};

// The value of a light-map sample: the point's direct light through the
// rough diffuse BRDF of the colour, plus its diffuse illumination with the
// request.
class SSSLightMapSampler : public KUtils::IrradianceMapSampler {
 public:
  int doDiffuse = 0;
  KUtils::KaloContext* ctx = nullptr;
  float radius = 0.0f;
  KUtils::Color color{0.0f, 0.0f, 0.0f};
  float roughness = 0.0f;

  KUtils::Color sample(KUtils::KaloContext& rc, int a, int b, KUtils::IrradianceMapSample* record) override;
  float getRadius() override { return radius; }
};

// The light that crosses the object along the view: the incoming ray
// continued through the surface to where it leaves the object within the
// depth, lit there from outside and faded with the distance.
class SSSBackScatterSampler : public KUtils::IrradianceMapSampler {
 public:
  int doDiffuse = 0;
  KUtils::KaloContext* ctx = nullptr;
  float radius = 0.0f;
  float depth = 0.0f;
  KUtils::Color color{0.0f, 0.0f, 0.0f};
  float roughness = 0.0f;

  KUtils::Color sample(KUtils::KaloContext& rc, int a, int b, KUtils::IrradianceMapSample* record) override;
  float getRadius() override { return radius; }
};

// One scatter ray per sample of the naive mode: from a point below the
// surface to where it leaves the object near the shading point, the shallow
// or the deep layer chosen by their shares.
class FastSSSSampler : public KUtils::AdaptiveColorSampler {
 public:
  float fixedAngle = -1.0f;
  float depth = 0.0f;
  KUtils::Color sum{0.0f, 0.0f, 0.0f};
  KUtils::Vector u{1, 0, 0}, v{0, 1, 0}, normal{0, 0, 1};
  double origin[3] = {0, 0, 0};
  double point[3] = {0, 0, 0};
  std::int64_t skipTag = -1;
  DiffuseBRDF_roughness brdf;
  const KaloFastSSSMtl* mtl = nullptr;

  KUtils::Color sample(KUtils::KaloContext& ctx, KUtils::KaloContext& n, float uValue) override;
  void multiplyLight(float x) override { sum *= x; }

  // The offset of a sample in the tangent plane (before the radius
  // exponent) and its layer weight, for values (angle turn, u) and the
  // layers' mean colours: false when the layers are black.
  struct Pick {
    float x, y, weight;
    bool deep;
  };
  static bool pick(float turn, float uValue, float shallowMean, float deepMean, float shallowRadius, float deepRadius,
                   float radiusExponent, Pick& out);
};

// Tangents of a normal, as the naive mode spans its plane.
void tangentsOf(const KUtils::Vector& n, KUtils::Vector& u, KUtils::Vector& v);

// Marks a context's hit as seen from outside the object: viewed against
// the hit normal, as a front hit.
void viewFromOutside(KUtils::KaloContext& n, const KUtils::KaloHitRecord& hit);

}  // namespace KaloFastSSS
