// The scalar math the execution and the stream's instructions share, so
// that both compute the same value for every operand.
#pragma once

#include <algorithm>
#include <climits>
#include <cmath>

#include "opcodes.h"

namespace OSL_Kalo::detail {

// A float's integer part; the lowest int for NaN and for what lies outside
// int's range, which is what the processor's conversion gives.
inline int truncToInt(float x) { return x > -2147483904.0f && x < 2147483648.0f ? static_cast<int>(x) : INT_MIN; }

// std::floor without the library call (no rounding instruction in the
// baseline instruction set): the same value for every float, -0 included.
// Without branches past the first: a floor has the sign of its argument
// (-0 of -0, +0 of [0, 1)), so the sign is copied rather than tested.
[[gnu::always_inline]] inline float floorWithoutRounding(float x) {
  if (!(std::fabs(x) < 8388608.0f)) return std::floor(x);  // integral already, infinite or NaN
  const float r = static_cast<float>(static_cast<int>(x));
  return std::copysign(r - (r > x ? 1.0f : 0.0f), x);
}

#if defined(__x86_64__)
// Whether the processor rounds to an integer in one instruction (SSE4.1),
// asked once as the library loads.
inline const bool kRoundingInstruction = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse4.1") != 0;
}();

// The rounding instruction towards minus infinity, the precision exception
// suppressed: what std::floor gives, quiet NaN and -0 alike. Only where
// kRoundingInstruction holds.
[[gnu::always_inline]] inline float floorByRounding(float x) {
  float r;
  asm("roundss $9, %1, %0" : "=x"(r) : "x"(x));
  return r;
}
#endif

[[gnu::always_inline]] inline float floorOf(float x) {
#if defined(__x86_64__)
  if (kRoundingInstruction) return floorByRounding(x);
#endif
  return floorWithoutRounding(x);
}

// Inlined into the stream's per-function instructions, where fn is a constant.
[[gnu::always_inline]] inline float math1(int fn, float x) {
  switch (fn) {
    case FSin: return std::sin(x);
    case FCos: return std::cos(x);
    case FTan: return std::tan(x);
    case FAsin: return std::asin(std::clamp(x, -1.0f, 1.0f));
    case FAcos: return std::acos(std::clamp(x, -1.0f, 1.0f));
    case FAtan: return std::atan(x);
    case FExp: return std::exp(x);
    case FLog: return x > 0 ? std::log(x) : -3.4028235e38f;
    case FLog2: return x > 0 ? std::log2(x) : -3.4028235e38f;
    case FLog10: return x > 0 ? std::log10(x) : -3.4028235e38f;
    case FSqrt: return x > 0 ? std::sqrt(x) : 0.0f;
    case FInvSqrt: return x > 0 ? 1.0f / std::sqrt(x) : 0.0f;
    case FFloor: return floorOf(x);
    case FCeil: return std::ceil(x);
    case FRound: return std::round(x);
    case FTrunc: return std::trunc(x);
    case FAbs: return std::fabs(x);
    case FSign: return x > 0 ? 1.0f : x < 0 ? -1.0f : 0.0f;
    case FRadians: return x * 0.017453292f;
    case FDegrees: return x * 57.29578f;
    case FExp2: return std::exp2(x);
    case FSinh: return std::sinh(x);
    case FCosh: return std::cosh(x);
    case FTanh: return std::tanh(x);
    case FCbrt: return std::cbrt(x);
    case FErf: return std::erf(x);
    case FErfc: return std::erfc(x);
    case FExpm1: return std::expm1(x);
    case FLogb: return x != 0 ? std::logb(x) : -3.4028235e38f;
  }
  return 0;
}

// x^y, 0 where it is undefined: a negative base with an exponent that is
// not a whole number (no float exponent is an odd root, 1.0 / 3 included:
// cbrt is the real cube root) and 0 to a negative power, which divides by
// zero, as the language's division does.
inline float power(float x, float y) {
  if (x < 0 && y != std::floor(y)) return 0.0f;
  if (x == 0 && y < 0) return 0.0f;
  return std::pow(x, y);
}
[[gnu::always_inline]] inline float math2(int fn, float a, float b) {
  switch (fn) {
    case FPow: return power(a, b);
    case FAtan2: return std::atan2(a, b);
    case FMod: return b != 0 ? a - b * floorOf(a / b) : 0.0f;
    case FFmod: return b != 0 ? std::fmod(a, b) : 0.0f;
    case FMin: return std::min(a, b);
    case FMax: return std::max(a, b);
    case FStep: return b < a ? 0.0f : 1.0f;
  }
  return 0;
}

}  // namespace OSL_Kalo::detail
