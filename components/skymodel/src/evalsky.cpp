// The sky's radiance in one direction: the analytic model, the sun's disc
// weighed against the sun light's sampling, the ground and the horizon
// blend. Reads the record only.
#include <cmath>

#include "kutils/spectrum.h"
#include "skymodel/sunskymodel.h"

namespace KaloSky {
namespace {

// The denominator is the numerator's formula at the zenith, where cosTheta is 1 and gamma equals
// sunZenith, so a look straight up returns z itself. cosTheta must be above zero, which evalSky
// ensures by its clamp.
float perez(const float c[5], float z, float cosTheta, float gamma, float cosGamma, float sunZenith) {
  const float num =
      (1.0f + c[0] * std::exp(c[1] / cosTheta)) * (1.0f + c[2] * std::exp(c[3] * gamma) + c[4] * cosGamma * cosGamma);
  const float cz = std::cos(sunZenith);
  const float den = (1.0f + c[0] * std::exp(c[1])) * (1.0f + c[2] * std::exp(c[3] * sunZenith) + c[4] * cz * cz);
  return z * num / den;
}

// The plain sum of the luminance colour-matching samples.
float luminanceTableSum() {
  // Summed once, on the first call. computeSunColors divides by the same figure in colorMode 1, so
  // sky and sun stay on one scale.
  static const float s = KUtils::unitSpectrumToXYZ().g / 5.0f;
  return s;
}

}  // namespace

KUtils::Color SunSkyModel::evalSky(const KUtils::Vector& direction, float rayDensity, int flags) const {
  using KUtils::Color;
  // skyMult is negative once the sun is more than 0.25 rad below the horizon; the result is then
  // black, ground included.
  if (skyMult < 0.0f) return Color(0.0f);
  float cu = KUtils::dot(direction, params.upDir);
  cu = cu < -1.0f ? -1.0f : (cu > 1.0f ? 1.0f : cu);
  // The zenith angle is squeezed so that a positive offset lowers the horizon: with 10 degrees, a
  // direction at 90 degrees is evaluated at 85.
  const float theta = std::acos(cu) * (static_cast<float>(M_PI) - horizonOffset) / static_cast<float>(M_PI);
  float c = std::cos(theta);
  if ((flags & kGround) && c <= 0.001f) return groundColor;
  // Without kGround a direction below the horizon takes the horizon's value. The lower bound also
  // keeps the divisions by c finite.
  c = c < 0.001f ? 0.001f : (c > 1.0f ? 1.0f : c);

  float d = KUtils::dot(direction, params.sunDir);
  float gamma;
  // Rounding can carry the dot product of two unit vectors past 1, where acos would return NaN.
  if (d <= -1.0f) {
    gamma = static_cast<float>(M_PI);
    d = -1.0f;
  } else if (d >= 1.0f) {
    gamma = 0.0f;
    d = 1.0f;
  } else {
    gamma = std::acos(d);
  }

  Color col(0.0f);
  const int model = params.skyModel;
  if (model == kHosek) {
    double v[3];
    const double cg = d;
    for (int k = 0; k < 3; k++) {
      const double* p = hosekXYZConfig[k];
      const double mie = (1.0 + p[8] * p[8] - 2.0 * p[8] * cg);
      v[k] = (1.0 + p[0] * std::exp(p[1] / (c + 0.01))) *
             (p[2] + p[3] * std::exp(p[4] * gamma) + p[5] * cg * cg + p[6] * (1.0 + cg * cg) / std::pow(mie, 1.5) +
              p[7] * std::sqrt(static_cast<double>(c))) *
             hosekXYZRadiance[k];
    }
    col = KUtils::xyzToRgb(Color(static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])),
                           params.colorSpace);
    col.r *= 799.16156f;
    col.g *= 798.5647f;
    col.b *= 792.44354f;
    for (int k = 0; k < 3; k++)
      if (col[k] < 0.0f) col[k] = 0.0f;
  } else {
    float Y, x, y;
    if (model == kCieOvercast) {
      Y = cieZenithLuminance * (1.0f + 2.0f * c);
      x = 0.31f;
      y = 0.33f;
    } else {
      if (model == kCieClear)
        Y = cieZenithLuminance * (1.0f - std::exp(-0.32f / c)) *
            (1.0f + 10.98f * std::exp(-3.0f * gamma) + 0.4945f * d * d);
      else
        Y = perez(perezLuminance, zenithLuminance, c, gamma, d, sunZenith);
      x = perez(perezX, zenithX, c, gamma, d, sunZenith);
      y = perez(perezY, zenithY, c, gamma, d, sunZenith);
    }
    if (params.colorMode == 1) {
      const float S = luminanceTableSum();
      col = KUtils::xyzToRgb(Color(Y * x / y / S, Y / S, Y * (1.0f - x - y) / y / S), params.colorSpace);
    } else {
      // Only the chromaticity goes through the matrix; the RGB is then scaled so that its channel
      // mean is Y. A mean near zero gives black instead of a division by it.
      const Color rgb = KUtils::xyzToRgb(Color(x / y, 1.0f, (1.0f - x - y) / y), params.colorSpace);
      const float m = (rgb.r + rgb.g + rgb.b) / 3.0f;
      col = m < 1e-6f ? Color(0.0f) : rgb * (Y / m);
    }
  }

  // The CIE skies are scaled to horizIllum during set-up, so the sun's intensity does not touch
  // them.
  if (model == kPreetham || model == kHosek)
    col *= params.sunIntensityMult * params.unitsMult;
  else
    col *= params.unitsMult;

  if (!params.sunInvisible && !(flags & kNoSunDisc)) {
    // A equals the density of the sun light's own samples, and w is the power heuristic's share
    // for the ray that hit the disc. A rayDensity equal to A gives w = 0.5, one far above it
    // nearly 1, and 0 leaves the disc to the light's samples.
    const double A = sunCosRadius < 0.999999f ? 1.0 / (1.0 - static_cast<double>(sunCosRadius)) : 1e18;
    const double rd = rayDensity;
    const double w = rayDensity < 1e-12f ? 0.0 : rd * rd / (A * A + rd * rd);
    // sunDiscColor already holds unitsMult and the sun's intensity from set-up, so it must be
    // added after the scaling above.
    if (w > 0.0 && KUtils::dotd(direction, params.sunDir) > static_cast<double>(sunCosRadius))
      col += sunDiscColor * static_cast<float>(w);
  }

  if ((flags & kGround) && c < params.blendCos) {
    // blendScale is 1 / blendCos, so t runs from 0 to 1 over the blend band. At t = 0.25 the sky's
    // share s is 0.0625 * 2.5 = 0.156.
    const float t = c * blendScale;
    const float s = t * t * (3.0f - 2.0f * t);
    col = col * s + groundColor * (1.0f - s);
  }

  for (int k = 0; k < 3; k++) {
    col[k] *= skyMult;
    if (col[k] < 0.0f) col[k] = 0.0f;
  }
  return col;
}

}  // namespace KaloSky
