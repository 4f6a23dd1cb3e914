// The light-sampling framework: a light hands the renderer a LightSampler
// for a shading point (LightInterface::newLightSampler), and the renderer
// (or the sampler's own eval) drives it: initPoint gives the shadow
// context, then for each sample generateSample sets its ray, the shadow ray
// is traced when the light flags ask for shadows, and getSampleLight fills
// the light-sample record the BRDF is evaluated with.
#pragma once

#include <cstdint>

#include "kalo/api.h"
#include "kutils/color.h"
#include "kutils/vector.h"

namespace KUtils {

class BRDFSampler;
class KaloContext;

// Light flags of initPoint: what the light affects and whether its samples
// need shadow rays.
namespace lightflags {
constexpr int kDiffuse = 1;
constexpr int kSpecular = 2;
constexpr int kShadows = 8;
}  // namespace lightflags

// One light sample, 19 floats: the light after the shadow ray and without
// it (the colour a BRDF's eval expects), the light's sampling density
// (1e18: a delta light), the affect flags, the point it was emitted from,
// three zeros, the direction towards it, and the diffuse and specular
// contributions.
struct LightSample {
  float shadowed[3] = {0, 0, 0};
  float unshadowed[3] = {0, 0, 0};
  float density = 0.0f;
  std::int32_t affectFlags = 0;
  float point[3] = {0, 0, 0};
  float zero[3] = {0, 0, 0};
  float direction[3] = {0, 0, 0};
  float diffuseContribution = 1.0f;
  float specularContribution = 1.0f;
};
static_assert(sizeof(LightSample) == 19 * 4, "the light-sample record is 19 floats");

// The record of a sample that lights both diffuse and specular surfaces:
// the light from `point`, arriving along `direction`, before and after the
// shadow ray, at the light's density for it.
inline void setLightSample(LightSample& s, const Color& shadowed, const Color& unshadowed, const Vector& point,
                           const Vector& direction, float density) {
  for (int k = 0; k < 3; k++) {
    s.shadowed[k] = shadowed[k];
    s.unshadowed[k] = unshadowed[k];
    s.point[k] = point[k];
    s.direction[k] = direction[k];
  }
  s.density = density;
  s.affectFlags = lightflags::kDiffuse | lightflags::kSpecular;
}

// Slots 0 to 7 in declaration order; LightSampler2 adds none.
class KALO_API LightSampler {
 public:
  // 0: the framework's loop at the point: initPoint, numSamples samples
  // (getNumSamples when 0 or less), each generated, shadowed when the
  // flags ask and evaluated through the BRDF, then multiplyLight(1/n).
  virtual Color eval(KaloContext& rc, BRDFSampler& brdf, int numSamples);
  virtual int getNumSamples(KaloContext& rc);  // 1: 1
  // 2: the shadow context for the point (null: the light gives nothing
  // here), the sampler's value and its light flags.
  virtual KaloContext* initPoint(KaloContext& rc, BRDFSampler& brdf, float& samplerValue, int& lightFlags) = 0;
  // 3: sets the shadow context's ray for sample u; 0 when the sample is
  // unusable.
  virtual int generateSample(KaloContext& rc, KaloContext& shadowCtx, float u) = 0;
  // 4: after the shadow ray (its light left in shadowTransmission).
  virtual void getSampleLight(KaloContext& shadowCtx, LightSample& sample) = 0;
  virtual double getMaxDistance();                                                      // 5: 1e18
  virtual void getDensities(KaloContext& rc, float& lightDensity, float& areaDensity);  // 6: 1e18, 1e18
  virtual float getLightContribution(KaloContext& rc);                                  // 7: 1e18
  virtual ~LightSampler();

  // The quasi-random number of dimension `dim` for the shadow context's
  // sample (dimension 0 is the u handed to generateSample).
  static float getDMCParam(const KaloContext& shadowCtx, int dim);
};

class KALO_API LightSampler2 : public LightSampler {};

}  // namespace KUtils
