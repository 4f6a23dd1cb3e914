// Colour of a spectrum's XYZ shared by the sun colours and the aerial
// coefficients.
#pragma once

#include <cmath>

#include "kutils/color.h"
#include "kutils/spectrum.h"

namespace KaloSky {

// The chromaticity's RGB scaled so that the channel mean is the luminance;
// the XYZ values themselves when X + Y + Z is below 1e-6.
inline KUtils::Color chromaticityAtLuminance(const KUtils::Color& xyz, int colorSpace) {
  if (xyz.r + xyz.g + xyz.b < 1e-6f) return xyz;
  const KUtils::Color rgb = KUtils::xyzToRgb(KUtils::Color(xyz.r / xyz.g, 1.0f, xyz.b / xyz.g), colorSpace);
  return rgb * (xyz.g / ((rgb.r + rgb.g + rgb.b) / 3.0f));
}

// The sun frame about a unit direction w: t1 perpendicular to it, t2 = w x t1.
inline void frameAbout(const KUtils::Vector& w, KUtils::Vector& t1, KUtils::Vector& t2) {
  const float x = w.x, y = w.y, z = w.z;
  if (z * z + x * x > x * x + y * y)
    t1 = KUtils::Vector(-z, 0.0f, x) / std::sqrt(x * x + z * z);
  else
    t1 = KUtils::Vector(y, -x, 0.0f) / std::sqrt(x * x + y * y);
  t2 = KUtils::cross(w, t1);
}

}  // namespace KaloSky
