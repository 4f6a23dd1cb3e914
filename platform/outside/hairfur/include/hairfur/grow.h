// How the host's Hair and Fur stand-in grows its strands: a given number of
// strands rooted at random points of a triangle mesh (by area), each
// straight out along its face's normal, drooping towards -z, thinning to
// its tip. The same mesh, settings and seed give the same strands.
#pragma once

#include <cstdint>
#include <vector>

#include "hairfur/drafile.h"

namespace HairFur {

struct GrowSettings {
  int count = 1000;
  float length = 0.5f;
  float rootWidth = 0.02f;
  float tipWidth = 0.005f;
  float droop = 0.0f;  // tip sag as a fraction of the length
  int knots = 6;       // per strand, at least 2
  std::uint32_t seed = 1;
};

// `triangles`: nine floats per triangle (three corners). Triangles without
// area grow nothing; no strands without area at all.
HairSystem growStrands(const std::vector<float>& triangles, const GrowSettings& s);

}  // namespace HairFur
