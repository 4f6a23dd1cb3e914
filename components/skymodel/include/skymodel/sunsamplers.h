// The sun as a light of the renderer: directions drawn uniformly in the
// cone of the sun's disc about sunDir, one sampler per shading point from
// the pool of the render thread.
#pragma once

#include "kalo/lightsampler.h"
#include "kutils/blockpool.h"
#include "skymodel/sunskymodel.h"

namespace KaloSky {

// Applied to every context the sun's samplers spawn (a render light hands
// itself to them through it).
class SunSetupContextProc {
 public:
  virtual void setupContext(KUtils::KaloContext& rc) = 0;

 protected:
  ~SunSetupContextProc() = default;
};

class SunLightSampler : public KUtils::LightSampler2 {
 public:
  const SunSkyModel* model = nullptr;
  SunSetupContextProc* contextProc = nullptr;
  KUtils::Vector U, V, W;
  KUtils::Vector origin;
  KUtils::Color sourceColor{0.0f};
  int lightFlags = 0;

  int getNumSamples(KUtils::KaloContext& rc) override;
  KUtils::KaloContext* initPoint(KUtils::KaloContext& rc, KUtils::BRDFSampler& brdf, float& samplerValue,
                                 int& lightFlags) override;
  int generateSample(KUtils::KaloContext& rc, KUtils::KaloContext& shadowCtx, float u) override;
  void getSampleLight(KUtils::KaloContext& shadowCtx, KUtils::LightSample& sample) override;
  double getMaxDistance() override { return 1e18; }
  void getDensities(KUtils::KaloContext& rc, float& lightDensity, float& areaDensity) override;
};

// What one illuminate call adds up besides its result: the light on the
// surface (times the cosine) and the BRDF's diffuse and specular parts.
struct SunChannelSums {
  KUtils::Color raw{0.0f}, diffuse{0.0f}, specular{0.0f};
};

class SunSamplerPools {
 public:
  KUtils::PerThreadBlockPool<SunLightSampler> pools;
};

// Remakes the model's sampler pools: count empty ones (none for 0).
void initSunSamplerPools(SunSkyModel& model, int count);

// A uniform direction in the cone of cosine cosRadius about W.
KUtils::Vector sunConeDirection(const KUtils::Vector& U, const KUtils::Vector& V, const KUtils::Vector& W,
                                float cosRadius, float u1, float u2);

}  // namespace KaloSky
