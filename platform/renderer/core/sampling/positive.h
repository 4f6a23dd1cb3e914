// std::fmax(0.0f, x) without the library call, for the samplers' inner
// loops: x when above zero, else +0 (a NaN gives 0, as fmax does).
#pragma once

namespace KUtils {

inline float positivePart(float x) { return x > 0.0f ? x : 0.0f; }

}  // namespace KUtils
