// The triplanar texture's arithmetic: its random generator and the blend
// weight of one projection axis.
#pragma once

#include <cmath>
#include <cstdint>

namespace KaloTriplanar {

// A 64-bit xorshift generator with a multiplied output.
class Random {
 public:
  explicit Random(std::int64_t seed) {
    std::uint64_t y = std::uint64_t(seed) ^ 0x38ecac5fb3251675ull;
    y ^= y >> 20;
    y ^= y << 41;
    y ^= y >> 5;
    state = y * 0x6a5d39eae116586dull;
  }
  std::uint64_t raw() {
    state ^= state >> 20;
    state ^= state << 41;
    state ^= state >> 5;
    return state * 0x6a5d39eae116586dull;
  }
  // The low 32 bits scaled by 2^-32 (it can round to exactly 1).
  float uniform() { return float(std::uint32_t(raw())) * 2.3283064365386963e-10f; }

 private:
  std::uint64_t state;
};

// The weight of the projection along axis g for the normal n (in the
// projection frame) with seam blend b.
inline float axisWeight(const float n[3], int g, float b) {
  const float d = std::fabs(n[g]), e = std::fabs(n[(g + 1) % 3]), f = std::fabs(n[(g + 2) % 3]);
  if (d > e && d > f) return 1.0f;
  if (e < (1.0f + b) * d && f < (1.0f + b) * d) {
    const float x = ((e > f ? e : f) / d - 1.0f) / b;
    const float q = x * x;
    if (q < 0.25f) return 1.0f - 2.0f * q;
    const float r = 1.0f - std::sqrt(q);
    return 2.0f * r * r;
  }
  return 0.0f;
}

}  // namespace KaloTriplanar
