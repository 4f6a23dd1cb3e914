// The core's default colour mapping: a multiplier per channel, taken from
// the frame's colours when the frame begins.
#include "kalo/colormapping.h"
#include "kalo/ids.h"
#include "kalo/render.h"

namespace KUtils {

void KaloColorMapper::map(float out[3], const float in[3], double, void*, int) {
  out[0] = in[0] * multiplier_.r;
  out[1] = in[1] * multiplier_.g;
  out[2] = in[2] * multiplier_.b;
}

void KaloColorMapper::mapColor(Color& c) const {
  c.r *= multiplier_.r;
  c.g *= multiplier_.g;
  c.b *= multiplier_.b;
}

void KaloColorMapper::mapColors(Color* colors, int count) const {
  for (int i = 0; i < count; i++) mapColor(colors[i]);
}

Color KaloColorMapper::getDerivative(const Color&) const { return multiplier_; }

void KaloColorMapper::frameBegin(KaloFrameData& frame) {
  auto* colors = static_cast<KaloFrameColors*>(frame.getItem(ids::kFrameColorItem));
  multiplier_ = colors ? colors->colors[0] : Color(1.0f, 1.0f, 1.0f);
}

}  // namespace KUtils
