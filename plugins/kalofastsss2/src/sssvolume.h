// The medium inside an object of the subsurface material: what a ray
// travelling through it loses, by the extinction the layer's coefficients
// give at the ray's point (the material's colours and maps there).
#pragma once

#include "kalo/context.h"
#include "kalo/volume.h"
#include "subsurface/scattercoefficients.h"

namespace KaloFastSSS2 {

class SkeletonTexmap;
class KaloSkinMtl;

template <class M>
class FastSSS2Volume : public KUtils::KaloVolume {
 public:
  explicit FastSSS2Volume(M* m) : mtl(m) {}
  // The segment from the ray's origin to its hit: transmittance
  // exp(-sigma_t w) per channel (for a shadow ray along the refracted path,
  // weighted by the cosine), no light of its own.
  void sample(KUtils::KaloContext& rc) override;
  float getIOR() override;
  // exp(-smallest extinction) at the context.
  float getMinTransmittance(KUtils::KaloContext& rc);
  // The coefficients at the context's point.
  void coefficientsAt(KUtils::KaloContext& rc, KUtils::FastSSS2Coeffs& k);

 private:
  M* mtl;
};

extern template class FastSSS2Volume<SkeletonTexmap>;
extern template class FastSSS2Volume<KaloSkinMtl>;

}  // namespace KaloFastSSS2
