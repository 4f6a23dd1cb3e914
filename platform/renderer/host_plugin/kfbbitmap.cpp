// One render channel of the frame buffer copied into a host bitmap.
#include <cstdint>
#include <vector>

#include "krender/kalokfb.h"
#include "kutils/pixelbuffer.h"
#include "max/render/bitmapmanager.h"

namespace KUtils {

int WriteKFBToMAXBitmap(int channel, PixelBufferInterface* pixels, Bitmap* bitmap) {
  auto* target = dynamic_cast<ManagedBitmap*>(bitmap);
  if (!pixels || !target) return 1;
  const int w = pixels->getWidth(), h = pixels->getHeight();
  if (channel < 0 || channel >= pixels->getChannelCount() || w <= 0 || h <= 0) return 1;
  // The bitmap must be the channel's size: a smaller one would take a cut
  // picture, reported as written.
  if (target->PixelWidth() != w || target->PixelHeight() != h) return 1;
  const std::int64_t bytes = std::int64_t(w) * h * 4 * std::int64_t(sizeof(float));
  if (bytes > INT32_MAX) return 1;
  std::vector<float> rgba(std::size_t(w) * std::size_t(h) * 4);
  const RegionRect r{0, 0, w, h, w, h};
  if (!pixels->getPixels(channel, -1, &r, kPixelRGBAFloat, int(bytes), rgba.data(), 0, 0, nullptr)) return 1;
  std::vector<BMM_Color_fl> row(static_cast<std::size_t>(w));
  for (int y = 0; y < h; ++y) {
    const float* p = &rgba[std::size_t(y) * std::size_t(w) * 4];
    for (int x = 0; x < w; ++x) row[std::size_t(x)] = {p[x * 4], p[x * 4 + 1], p[x * 4 + 2], p[x * 4 + 3]};
    if (!target->PutPixels(0, y, w, row.data())) return 1;
  }
  return 0;
}

}  // namespace KUtils
