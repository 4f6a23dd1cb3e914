#pragma once
// std::fmax and std::fmin as the C library answers them here, without its
// call: the compiler cannot inline them itself (it would have to keep
// their NaN rule), and shading calls them per light and per flake. The
// larger (smaller) of a and b; a where they compare equal (so the first of
// +0 and -0); the one that is a number where the other is NaN; b where
// both are NaN. Signalling NaNs, which no arithmetic makes, are left to the
// library. The tests hold both to the library's bits.

namespace KUtils {

inline float maxOf(float a, float b) { return a >= b || (b != b && a == a) ? a : b; }
inline float minOf(float a, float b) { return a <= b || (b != b && a == a) ? a : b; }
inline double maxOf(double a, double b) { return a >= b || (b != b && a == a) ? a : b; }
inline double minOf(double a, double b) { return a <= b || (b != b && a == a) ? a : b; }

}  // namespace KUtils
