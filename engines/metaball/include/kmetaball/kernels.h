#pragma once
// The falloff kernels of the metaball field, as functions of s = d² / R² in
// [0, 1): K falls from 1 at the centre to 0 at the rim, K' is its derivative
// for gradients. All arithmetic is single precision; a type outside 0..7
// contributes nothing.

namespace KMetaball {

constexpr int kernelCount = 8;

inline float kernelValue(int type, float s) {
  const float u = 1.0f - s;
  switch (type) {
    case 0: return u * u;
    case 1: return u * u * u;
    case 2: return (u * u) * (u * u);
    case 3: return (u * u) * (u * u) * u;
    case 4: return u * u * (3.0f - 2.0f * u);
    case 5: return (u * u) * (u * u) * (3.0f - 2.0f * u);
    case 6: return 1.0f - s * s * s * (10.0f - 15.0f * s + 6.0f * s * s);
    case 7: return 1.0f - 2.4444444f * s + 1.8888888f * s * s - 0.44444445f * s * s * s;
    default: return 0.0f;
  }
}

inline float kernelDerivative(int type, float s) {
  const float u = 1.0f - s;
  switch (type) {
    case 0: return -2.0f * u;
    case 1: return -3.0f * u * u;
    case 2: return -4.0f * u * u * u;
    case 3: return -5.0f * (u * u) * (u * u);
    case 4: return -6.0f * s * u;
    case 5: return -2.0f * u * u * u * (1.0f + 5.0f * s);
    case 6: return -30.0f * s * s * u * u;
    case 7: return -(22.0f / 9.0f) + (34.0f / 9.0f) * s - (4.0f / 3.0f) * s * s;
    default: return 0.0f;
  }
}

// The item texts of "distance_function", in list order.
const char* kernelName(int type);

}  // namespace KMetaball
