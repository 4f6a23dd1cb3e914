// The microfacet distributions of the flake lobe, Beckmann and GGX. Their
// densities carry the factor 1/2 where the usual form has 1/pi: the core's
// convention of 2 pi times a density per steradian, so that eval returns pi
// times the BRDF times the light cosine.
#pragma once

#include "kutils/vector.h"

namespace KaloFlakes {

struct MicrofacetFunctions {
  float (*evalD)(float cosH, float alpha);
  float (*evalG)(float cosL, float cosV, float alpha);
  // One normal for the sampled smooth lobe.
  KUtils::Vector (*sampleNormal)(float u0, float u1, float alpha);
  // Four flake normals at once (u0 enters mirrored), as rows x, y, z.
  void (*sampleNormal4)(float out[3][4], const float u0[4], const float u1[4], float alpha);
};

const MicrofacetFunctions& beckmannFunctions();
const MicrofacetFunctions& ggxFunctions();

float beckmannD(float c, float a);
float beckmannG1Fit(float c, float a);
float ggxD(float c, float a);
float ggxG1(float c, float a);

}  // namespace KaloFlakes
