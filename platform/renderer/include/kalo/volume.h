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
