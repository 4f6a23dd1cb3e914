// The lights of a render as code outside the core's own light loop sees
// them: shader built-ins count them and light a point with one of them, and
// a volume lights a point inside its medium through the light loop with its
// transmittance on the shadow rays.
#pragma once

#include "kalo/api.h"
#include "kutils/color.h"
#include "kutils/vector.h"

namespace KUtils {

class BRDFSampler;
class KaloContext;
class LightInterface;

// The lights of the frame the context belongs to (the scene's, then the
// frame's): their count, and light i (null out of range).
KALO_API int kl_NumLights(const KaloContext& rc);
KALO_API LightInterface* kl_getLight(const KaloContext& rc, int i);
// The light of light i at the context's point on a white Lambert surface
// facing `normal`: the light colour times the cosine, summed over the
// light's samples (black out of range).
KALO_API Color kl_evalLight(KaloContext& rc, int i, const Vector& normal);

// What a medium lets through along a segment of a shadow ray.
class KALO_API MediumTransmittance {
 public:
  virtual Color transmittance(const double from[3], const Vector& dir, double dist) = 0;

 protected:
  ~MediumTransmittance() = default;
};

// Direct light at the context's point inside a medium, through `phase` (the
// medium's scattering, handed in as a BRDF: no surface cosine is applied
// unless the phase applies one): the core's light loop, every shadow ray's
// light multiplied by the medium's transmittance along it. A null medium
// attenuates nothing.
KALO_API Color evalMediumLight(KaloContext& rc, BRDFSampler& phase, MediumTransmittance* medium);

}  // namespace KUtils
