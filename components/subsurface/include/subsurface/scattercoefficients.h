// The per-channel scattering coefficients of a subsurface layer, derived
// from the parameter record, the subsurface colour and the scatter vector
// at a shading point: what the dipole profile, the single-scatter terms and
// the volume's extinction read.
#pragma once

#include "kutils/color.h"
#include "subsurface/fastsss2params.h"

namespace KUtils {

struct FastSSS2Coeffs {
  float albedo[3] = {};        // alpha'
  float sigmaTPrime[3] = {};   // reduced extinction
  float sigmaSPrime[3] = {};   // reduced scattering
  float sigmaA[3] = {};        // absorption
  float sigmaTr[3] = {};       // transport (effective) coefficient
  float sigmaT[3] = {};        // extinction
  float halfSigmaS[3] = {};    // half the scattering coefficient
  float singleAlbedo[3] = {};  // sigma_s / sigma_t
  float D[3] = {};             // diffusion constant
  float zr[3] = {};            // real source depth
  float zv[3] = {};            // virtual source depth
  Color Rd{0.0f, 0.0f, 0.0f};  // total diffuse reflectance
  Color simpleColor{0.5f, 0.5f, 0.5f};
};

// Colour mode 1 (scatter coefficient + fog colour) or 0 (sub-surface colour
// + scatter radius). Answers the blur factor b (at most 1) per channel.
Color computeScatterCoefficients(const FastSSS2Params& p, const Color& subsurfaceColor, const Color& scatter, float k,
                                 float blurRadius, int colorMode, FastSSS2Coeffs& out);

// The albedo giving subsurface colour `c` in channel `channel`: from the
// table by linear interpolation, or by bisection when it is not built.
float albedoForColor(const FastSSS2Params& p, float c, int channel, float meanFreePath);

// The dipole's diffuse reflectance profile at squared distance r2 for
// channel `c` of the coefficients (never negative).
float dipoleProfile(const FastSSS2Coeffs& k, int c, float r2);

}  // namespace KUtils
