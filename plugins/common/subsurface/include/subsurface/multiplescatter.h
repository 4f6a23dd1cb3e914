// The multiple-scattering estimate of a subsurface layer from stored
// illumination samples: the dipole-weighted irradiance around the point
// times the layer's total diffuse reflectance.
#pragma once

#include "kutils/color.h"
#include "subsurface/scattercoefficients.h"
#include "subsurface/sssamplestore.h"

namespace KUtils {

// Modes 0 (prepass map) and 1 (object-based map) of the estimate: black
// without a store. `transformed`: the layer's colour transform already
// holds the reflectance, so Rd is not applied again.
Color estimateFromStore(const SSSSampleStore* store, const float q[3], const SSSCoefficients& k,
                        bool transformed = false);

}  // namespace KUtils
