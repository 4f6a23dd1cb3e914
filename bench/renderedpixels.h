// The synthetic frame the image benchmarks write and read: smooth shading
// with a little per-pixel sampling noise, what a render's colour channels
// compress like.
#pragma once

#include <cmath>
#include <cstdint>

namespace KaloBench {

inline float renderedPixel(int x, int y, int channel, int component, int width, int height) {
  const float fx = static_cast<float>(x) / static_cast<float>(width);
  const float fy = static_cast<float>(y) / static_cast<float>(height);
  std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u ^
                    static_cast<std::uint32_t>(channel * 4 + component) * 83492791u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  const float noise = static_cast<float>(h & 0xffff) / 65536.0f - 0.5f;
  return 0.5f + 0.4f * std::sin(6.0f * fx + component) * std::cos(4.0f * fy + channel) + 0.01f * noise;
}

}  // namespace KaloBench
