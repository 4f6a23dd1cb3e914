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

// One ray a light emits, for engines that trace light from the lights: its
// start and direction, the power it carries (the emitted radiance times the
// cosine at the start over both densities: its mean over many samples is
// the light's flux), and the densities of its start per unit of area and of
// its direction per steradian (1e18 for a delta).
struct EmissionSample {
  Vector origin{0, 0, 0}, dir{0, 0, 1};
  Color power{0.0f};
  float areaDensity = 0.0f, dirDensity = 0.0f;
};

// What a built-in light offers an engine in the light-manager slot beside
// its light loop: its kind and the sampling of the rays it emits.
class KALO_API LightEmitter {
 public:
  // Flags: the light sits at one point (2), or surrounds the scene (4).
  static constexpr int kDeltaPosition = 2;
  static constexpr int kInfinite = 4;
  virtual int emissionFlags() = 0;
  // A ray from the uniform numbers u[0..3] in [0, 1); false when the light
  // emits nothing. `rc` (may be null) is the context a texture is asked at.
  virtual bool sampleEmission(KaloContext* rc, const float u[4], EmissionSample& s) = 0;
  // The sphere around the scene that lights surrounding it emit into.
  virtual void setSceneBounds(const Vector& centre, float radius);

 protected:
  ~LightEmitter() = default;
};

// The emitter face of a light, null when it has none.
KALO_API LightEmitter* getLightEmitter(LightInterface* light);

// The lights of the frame the context belongs to (the scene's, then the
// frame's): their count, and light i (null out of range).
KALO_API int kl_NumLights(const KaloContext& rc);
KALO_API LightInterface* kl_getLight(const KaloContext& rc, int i);
// The light of light i at the context's point on a white Lambert surface
// facing `normal`: the light colour times the cosine, summed over the
// light's samples (black out of range).
KALO_API Color kl_evalLight(KaloContext& rc, int i, const Vector& normal);

// Direct light at the context's point through brdf from `count` given
// lights alone (an object's own light list in place of the frame's), in
// their order, scaled by the settings' light scale as evalLight is.
KALO_API Color evalLightsOf(KaloContext& rc, BRDFSampler& brdf, LightInterface* const* lights, int count);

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
