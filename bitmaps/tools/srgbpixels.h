// An image handed to the savers of 8-bit files as a display shows it: its
// colour channel sRGB-encoded, every other channel as it is. What the
// render's own pictures hold and what a PNG's sRGB chunk says.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kutils/klregiondata.h"
#include "kutils/pixelbuffer.h"

namespace kaloimages {

inline float srgbEncoded(float v) {
  v = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
  return v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

class SrgbPixels : public KUtils::PixelBufferInterface {
 public:
  SrgbPixels(KUtils::KLRegionData& image, int color) : image(image), color(color) {}
  PluginBase* getPlugin() override { return nullptr; }
  int getWidth() override { return image.getWidth(); }
  int getHeight() override { return image.getHeight(); }
  int getChannelCount() override { return image.getChannelCount(); }
  int getChannelInfo(int index, KUtils::PixelChannelInfo* out) override { return image.getChannelInfo(index, out); }
  int findChannelByAlias(int alias) override { return image.findChannelByAlias(alias); }
  int getPixels(int channel, int alpha, const KUtils::RegionRect* r, int format, int size, void* dst, int byteOrder,
                int mapperCount, KUtils::PixelMapper** mappers) override {
    if (channel != color || !r)
      return image.getPixels(channel, alpha, r, format, size, dst, byteOrder, mapperCount, mappers);
    const long long w = (long long)r->x1 - r->x0, h = (long long)r->y1 - r->y0;
    if (w <= 0 || h <= 0 || w * h > (1LL << 28)) return 0;
    std::vector<float> rgba(std::size_t(w * h) * 4);
    if (!image.getPixels(channel, alpha, r, KUtils::kPixelRGBAFloat, int(rgba.size() * sizeof(float)), rgba.data(), 0,
                         mapperCount, mappers))
      return 0;
    // The caller's buffer must take the pixels in its format: the image
    // answers that for it.
    if (!image.getPixels(channel, alpha, r, format, size, dst, byteOrder, 0, nullptr)) return 0;
    for (std::size_t i = 0; i < std::size_t(w * h); i++) {
      const float c[4] = {srgbEncoded(rgba[i * 4]), srgbEncoded(rgba[i * 4 + 1]), srgbEncoded(rgba[i * 4 + 2]),
                          rgba[i * 4 + 3]};
      KUtils::convertAColor(c, dst, format, std::int64_t(i), byteOrder);
    }
    return 1;
  }

 private:
  KUtils::KLRegionData& image;
  int color;
};

}  // namespace kaloimages
