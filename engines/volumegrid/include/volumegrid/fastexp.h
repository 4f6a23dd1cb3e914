#pragma once
// The fast exponential of the preview tables and the light transport: a
// rational fit of 2^z on the fraction, assembled into a float's bits. Its
// exact arithmetic is fixed (results are compared to the bit).
#include <cstdint>
#include <cstring>

namespace TorvinPreview {

inline float fastExp(float x) {
  const float p = x * 1.442695f;
  const float clipped = p < -126.0f ? -126.0f : p;
  const float z = clipped - static_cast<float>(static_cast<int>(clipped)) + (p < 0.0f ? 1.0f : 0.0f);
  const float v = (clipped + 121.274055f + 27.728024f / (4.8425255f - z) - 1.4901291f * z) * 8388608.0f;
  const auto bits = static_cast<std::uint32_t>(static_cast<std::int32_t>(v));
  float out;
  std::memcpy(&out, &bits, sizeof out);
  return out;
}

}  // namespace TorvinPreview
