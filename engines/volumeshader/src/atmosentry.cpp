/*
 * Shades the stretch from start to end through the given shaders and lays the result over a
 * background colour. The segments are built first; if that fails, opacity is zero and the colour
 * stays untouched. Without a colour pointer just the opacity is integrated. Otherwise light and
 * opacity are integrated together, and the background is dimmed by that opacity before the light
 * is added.
 */
#include "volumeshader/atmosentry.h"

#include <cmath>

void combineAtmosphere(KUtils::Color& colour, KUtils::Color light, const KUtils::Color& opacity, float power) {
  for (int c = 0; c < 3; c++) colour[c] *= std::fmax(0.0f, 1.0f - opacity[c]);
  // With light 0.2, opacity 0.5 and power 2, the ratio 0.4 becomes 0.16 and the light 0.08.
  if (power != 1.0f && opacity.r + opacity.g + opacity.b >= 1e-6f) {
    // A channel that lets everything through has no colour-to-opacity
    // ratio to raise: its light is kept as it is.
    for (int c = 0; c < 3; c++)
      if (opacity[c] > 0.0f) light[c] = std::pow(light[c] / opacity[c], power) * opacity[c];
  }
  colour += light;
}

int shadeAtmosphere(const KUtils::Vector& start, const KUtils::Vector& end, KUtils::Color* colour,
                    KUtils::Color& opacity, VolumeShader::Illuminator& illuminator, float time,
                    VolumeShader* const* shaders, int shaderCount, int selfQuery, float power, int samples) {
  opacity = KUtils::Color(0.0f);
  const bool sampled = samples > 0 && colour;
  SegmentList list(&illuminator, colour != nullptr, sampled);
  if (BuildSegments(list, shaders, shaderCount, start, end, time) != 0) return 0;
  if (!colour) {
    list.Shade(opacity, illuminator, time, selfQuery != 0);
    return 1;
  }
  KUtils::Color light(0.0f);
  if (sampled)
    list.Shade(light, opacity, illuminator, time, samples);
  else
    list.Shade(light, opacity, illuminator, time);
  combineAtmosphere(*colour, light, opacity, power);
  return list.segmentCount;
}
