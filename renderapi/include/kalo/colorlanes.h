// A colour in the first three float lanes of an SSE register (the fourth
// 0), for the per-channel clamps GCC compiles to a branch a channel: maxps
// and minps give, lane by lane, exactly what std::max and std::min give with
// the operands in the order noted at each use.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

#include "kutils/color.h"

namespace KUtils {

inline __m128 colorLanes(const Color& c) {
  return _mm_movelh_ps(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&c.r))), _mm_load_ss(&c.b));
}

inline Color colorOfLanes(__m128 v) {
  return Color(_mm_cvtss_f32(v), _mm_cvtss_f32(_mm_shuffle_ps(v, v, 1)), _mm_cvtss_f32(_mm_movehl_ps(v, v)));
}

}  // namespace KUtils
#endif
