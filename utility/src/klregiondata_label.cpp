// The render-host label: the name of the machine that rendered a region,
// drawn into its label channel on a hue of its own, so that regions of a
// distributed render can be told apart at a glance.
#include <cmath>
#include <cstring>
#include <memory>

#include "kutils/bitmapfont.h"
#include "kutils/klregiondata.h"

namespace KUtils {

namespace {

// A hue in sixths of the circle, [0, 6), spread well by the name's bytes.
float nameHue(const char* name) {
  std::uint32_t s = 0, g = 0x71E0FC17u;
  for (const char* c = name; *c; c++) {
    s = (s << 8) | static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(*c)));
    const std::uint32_t v = (s >> 7) | (s << 3);
    g = (g ^ v) * (s + 0x2370CEFCu) + 0x7761001Fu;
  }
  return static_cast<float>(g & 0xFFFFu) * 0.0054931640625f / 60.0f;
}

void labelBackground(float h, float out[3]) {
  const float v = 0.18f;
  const float i = std::floor(h);
  const float f = h - i;
  switch (static_cast<int>(i)) {
    case 1:
      out[0] = (1.0f - f) * v;
      out[1] = v;
      out[2] = 0.0f;
      break;
    case 2:
      out[0] = 0.0f;
      out[1] = v;
      out[2] = f * v;
      break;
    case 3:
      out[0] = 0.0f;
      out[1] = (1.0f - f) * v;
      out[2] = v;
      break;
    case 4:
      out[0] = f * v;
      out[1] = 0.0f;
      out[2] = v;
      break;
    case 5:
      out[0] = v;
      out[1] = 0.0f;
      out[2] = (1.0f - f) * v;
      break;
    default:
      out[0] = v;
      out[1] = f * v;
      out[2] = 0.0f;
      break;
  }
}

}  // namespace

void KLRegionData::drawHostLabel(int index, const char* host) {
  KLRegionChannel& c = channels[index];
  ChunkedBuffer* b = pixelBuffer(index);
  if (!b || b->getElementSize() < 12) return;  // the label is a colour
  // A rectangle without pixels (no width, whatever its height) has no row
  // to draw into.
  if (pixelTotal() == 0) return;

  int placement = RegionLabelPlacement::kRightAligned;
  if (c.callback) {
    if (PluginInterface* iface = c.callback->getInterface(RegionLabelPlacement::kInterfaceID))
      placement = static_cast<RegionLabelPlacement*>(iface)->getPlacement();
  }
  const int limit = placement == RegionLabelPlacement::kLeftAligned ? width - 4 : 16777215;

  int tw = 0, th = 0;
  std::unique_ptr<unsigned char[]> mask(rasterizeText(host, tw, th, limit));
  float background[3];
  labelBackground(nameHue(host), background);

  for (int py = 0; py < height; py++) {
    for (int px = 0; px < width; px++) {
      const int n = placement == RegionLabelPlacement::kRightAligned ? px + tw - width + 1 : px - 2;
      const int r = py - 2;
      float o = 0.0f;
      if (mask && n >= 0 && n < tw && r >= 0 && r < th) o = mask[static_cast<std::size_t>(r) * tw + n];
      const float keep = 1.0f - (o + o + o) * 0.33333334f;
      float v[3];
      for (int k = 0; k < 3; k++) v[k] = background[k] * keep + o;
      std::memcpy(b->element(px + py * width), v, sizeof(v));
    }
  }
}

}  // namespace KUtils
