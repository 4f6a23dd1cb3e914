// A loaded picture as floats, what the image commands read pictures into.
#pragma once

#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "kimage/imgbuffer.h"

namespace kaloimages {

// A loaded picture as floats. The rendered picture's 8-bit values are
// display values and are decoded from sRGB; files the savers wrote hold the
// frame buffer's values as they were and are read as they stand.
class FloatImage : public ImgBuffer {
 public:
  explicit FloatImage(bool decodeSrgb) : srgb(decodeSrgb) {}
  void setSize(int w, int h) override {
    width = w;
    height = h;
  }
  // 0 when the memory is not there: the loader reports it.
  int allocate() override {
    try {
      pixels.assign(static_cast<std::size_t>(width) * height * 4, 0.0f);
    } catch (const std::bad_alloc&) {
      pixels.clear();
      return 0;
    }
    return 1;
  }
  void freePixels() override { pixels.clear(); }
  void setPixel8(int x, int y, std::uint32_t packed) override {
    const float c[4] = {component((packed >> 16) & 255), component((packed >> 8) & 255), component(packed & 255),
                        static_cast<float>(packed >> 24) / 255.0f};
    setPixel(x, y, c);
  }
  void setPixel(int x, int y, const float color[4]) override {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    float* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
    for (int k = 0; k < 4; k++) p[k] = color[k];
  }
  float component(std::uint32_t v) const {
    const float s = static_cast<float>(v) / 255.0f;
    if (!srgb) return s;
    return s <= 0.04045f ? s / 12.92f : std::pow((s + 0.055f) / 1.055f, 2.4f);
  }

  bool srgb;
  int width = 0, height = 0;
  std::vector<float> pixels;
};

}  // namespace kaloimages
