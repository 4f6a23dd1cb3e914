// A medium inside a closed surface: what a ray travels through between two
// hits. Materials hand theirs to the core (KRenderMtl::getVolume or the
// BSDF's getVolume); the core keeps, per ray, the stack of the media the ray
// is inside (KaloContext::volumes), so that refraction sees the index of
// refraction on both sides of a surface.
//
// The virtual operations are in their binary slot order; like the BSDF bases
// there is no virtual destructor (volumes live inside their materials).
#pragma once

#include "kalo/api.h"
#include "kutils/color.h"

namespace KUtils {

class KaloContext;

class KALO_API KaloVolume {
 public:
  // The medium's effect on the ray segment of rc, from its origin to its hit
  // (nothing by default).
  virtual void sample(KaloContext& rc);  // slot 0
  // Index of refraction of the medium (1 by default).
  virtual float getIOR();  // slot 1
  // Transmittance over one scene unit of the least absorbing channel (1, a
  // clear medium, by default).
  virtual float getUnitTransmittance();  // slot 2

 protected:
  KaloVolume() = default;
  KaloVolume(const KaloVolume&) = default;
  KaloVolume& operator=(const KaloVolume&) = default;
  ~KaloVolume() = default;
};

// A homogeneous medium: absorption and scattering coefficients per channel
// (per scene unit) and a Henyey-Greenstein phase function of asymmetry g.
// Over a segment of length w it lets exp(-(sigma_a + sigma_s) w) through and
// adds the light scattered into the ray along it, by a random walk: at each
// event a distance drawn for one channel and weighed for all by the mixture
// of the channels' densities, the lights sampled there through the phase
// function, and a phase-sampled direction traced on. Shadow rays get the
// transmittance only.
class KALO_API HomogeneousVolume : public KaloVolume {
 public:
  Color sigmaA{0.0f, 0.0f, 0.0f};
  Color sigmaS{0.0f, 0.0f, 0.0f};
  float g = 0.0f;
  float ior = 1.0f;

  HomogeneousVolume() = default;
  void sample(KaloContext& rc) override;
  float getIOR() override { return ior; }
  float getUnitTransmittance() override;
  // exp(-sigma_t w) per channel.
  Color transmittance(double w) const;
};

// One entry of a ray's volume stack: the medium and the one it lies in. An
// entry lives in the context that entered the medium; its children point at
// it, which is safe because contexts are released child first.
struct KaloVolumeLink {
  KaloVolume* volume = nullptr;
  const KaloVolumeLink* below = nullptr;
};

namespace volumeslot {
enum { sample, getIOR, getUnitTransmittance, count };
}

}  // namespace KUtils
