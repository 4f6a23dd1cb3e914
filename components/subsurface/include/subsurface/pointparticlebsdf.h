// The phase-function BSDF of a particle: light arriving from any direction
// scatters towards the viewer by the Henyey-Greenstein phase function of
// asymmetry g (forward for g > 0), times the particle's colour.
#pragma once

#include "kalo/brdf.h"
#include "kalo/context.h"

namespace KUtils {

class PointParticleBSDF : public BRDFSampler, public BSDFSampler {
 public:
  static constexpr int kChannelCount = 18;

  PointParticleBSDF() = default;

  // The phase function in the lobe's units: 4 pi times the density per
  // steradian of scattering by the angle whose cosine is c.
  static float phase(float g, float c);

  Color getDiffuseColor(Color& lightColor) override;
  Color getLightMult(Color& lightColor) override;
  Color eval(const KaloContext& rc, const Vector& direction, Color& lightColor, Color& secondLightColor,
             float lightProbability, int flags) override;
  int getUseIrradianceMap() override { return 11; }
  int getNumSamples(const KaloContext&, int) override { return 0; }
  Color getTransparency(const KaloContext&) override { return transparency; }
  KaloContext* getNewContext(const KaloContext&, int&, int) override { return nullptr; }
  float setupContext(const KaloContext&, KaloContext&, float, int) override { return 0.0f; }

  BRDFSampler* getBRDF(BSDFSide) override { return this; }

  float g = 0.0f;
  Color colour{0.5f, 0.5f, 0.5f};
  Color transparency{0.0f, 0.0f, 0.0f};
  int setUp = 0;
  KaloContext* context = nullptr;
  // What the lights gave, summed for the render channels (when the
  // context has a channel sink).
  Color channels[kChannelCount];
};

}  // namespace KUtils
