// The multiple-scattering estimate of a subsurface layer: from stored
// illumination samples (the dipole-weighted irradiance around the point
// times the layer's total diffuse reflectance), or by probe rays that find
// the surface around the point from below and gather its irradiance,
// weighted by the dipole profile.
#pragma once

#include <cstdint>

#include "kalo/sampling.h"
#include "kutils/color.h"
#include "kutils/vector.h"
#include "subsurface/scattercoefficients.h"
#include "subsurface/sssamplestore.h"

namespace KUtils {

class FastSSS2BSDF;
class KaloContext;

// The scene origin of the frame the context renders (zeros without a
// core): context positions plus it are absolute.
void frameOrigin(const KaloContext& rc, double out[3]);
// The context's hit point in absolute coordinates, where the sample
// stores are looked up.
void absoluteHitPoint(const KaloContext& rc, float out[3]);

// Modes 0 (prepass map) and 1 (object-based map) of the estimate: black
// without a store. `transformed`: the layer's colour transform already
// holds the reflectance, so Rd is not applied again.
Color estimateFromStore(const SSSSampleStore* store, const float q[3], const FastSSS2Coeffs& k,
                        bool transformed = false);

// One sample of the ray-traced estimate: a channel by its share of Rd, a
// radius about that channel's entry point in the tangent plane (by the near
// field of the profile's real source, cut at the radius limit), a
// probe along the normal to the surface above (front lighting) or, where
// the object has a far side, below (back lighting), the irradiance there
// weighted by the profile at its distance over the profile's integral
// over both sides within the limit. A flat slab lit evenly on both sides
// gives Rd times its irradiance; a thinner one lets more of the light
// behind it through; no sample weighs more than the profile allows.
class SSSMultipleScatterSampler : public AdaptiveColorSampler {
 public:
  Color sample(KaloContext& ctx, KaloContext& subCtx, float u) override;

  // The radius for u in [0, 1) and its density per unit area: the near
  // field z r / (r^2 + z^2)^(3/2) of a source at depth z, cut at R.
  static float sampleRadius(float z, float R, float u);
  static float areaDensity(float z, float R, float r);
  // The source depth channel c samples radii by.
  float samplingDepth(const FastSSS2Coeffs& k, int c) const;
  // The integral of the channel's profile over the disc of radius R in a
  // plane at distance t from the point.
  static float profileIntegral(const FastSSS2Coeffs& k, int c, float R, float t = 0.0f);

  double entry[3][3] = {};  // per channel, below the shading point
  double point[3] = {};     // the shading point
  Vector u{1, 0, 0}, v{0, 1, 0}, n{0, 0, 1};
  const FastSSS2Coeffs* coeffs = nullptr;
  const FastSSS2BSDF* layer = nullptr;
  float radiusLimit = 1e18f;
  float probability[3] = {};
  float depth[3] = {};
  float thickness = -1.0f;       // to the far side below the point; below 0: none
  int front = 1, back = 0;       // which sides are probed
  const void* object = nullptr;  // the shadeable of the shading point's object
  int renderId = -1;
  int scatterGI = 0;
  int doDiffuse = 0;
};

// The estimate of the layer's mode at the context's hit.
Color estimateMultipleScattering(FastSSS2BSDF& layer, KaloContext& rc, int doDiffuse);

}  // namespace KUtils
