/*
 * Reads the render element's parameter block into plain fields, builds a colour channel from them
 * for the renderer's registry, and writes that channel's pixels. readSettings must come before
 * registerChannel, which takes the name, filter and colour mapping from those fields; setFrame
 * then keeps the multiplier current and storePixel applies it.
 */
#include "elementchannel.h"

#include "kalo/fragment.h"
#include "kalo/render.h"
#include "max/params/iparamb2.h"
#include "otherclasses.h"

namespace KaloFastSSS2 {

void SSS2ElementChannel::storePixel(int, int, void* pixel, KUtils::Fragment* front, KUtils::Fragment* sum, float weight,
                                    int channelIndex) {
  // Filtered, the pixel's filtered sum; unfiltered, the pixel's own
  // samples (the front record) divided by their weight. A record that is
  // missing (or weighs nothing) leaves the pixel as it was.
  if (!pixel) return;
  float v[3];
  if (filtered) {
    if (!sum) return;
    sum->getValueByIndex(channelIndex, v);
  } else {
    if (!front || !(weight != 0.0f)) return;
    front->getValueByIndex(channelIndex, v);
    for (float& c : v) c /= weight;
  }
  auto* out = static_cast<float*>(pixel);
  for (int i = 0; i < 3; i++) out[i] = v[i] * multiplier;
}

void SSS2ElementRenderPart::readSettings() {
  colorMapping = block ? block->GetInt(kElemColorMapping, 0) : 0;
  filter = block ? block->GetInt(kElemFilterOn, 0) : 1;
  state = 0;
  const MCHAR* n = block ? block->GetStr(kElemName, 0) : nullptr;
  name = n && *n ? MSTR(n).ToUTF8() : std::string("<Unknown>");
}

int SSS2ElementRenderPart::isEnabled() { return block ? block->GetInt(kElemEnabled, 0) : 1; }

int SSS2ElementRenderPart::registerChannel(KUtils::KaloRenderChannelRegistry* registry, int) {
  if (!registry) return -1;
  // The flag is passed when colour mapping is off. The part keeps ownership and the registry gets
  // a bare pointer; unregister leaves the channel alive.
  made = std::make_unique<SSS2ElementChannel>(name.c_str(), colorMapping ? 0 : KUtils::kChannelNoColorMapping);
  made->multiplier = multiplier;
  made->filtered = filter != 0;
  channelIndex = registry->registerChannel(made.get());
  registered = 1;
  return channelIndex;
}

int SSS2ElementRenderPart::unregister() {
  registered = 0;
  state = 0;
  return 0;
}

void SSS2ElementRenderPart::setFrame(const KUtils::KaloFrameData& frame) {
  state = 0;
  // Read at the frame's time, so an animated multiplier follows; a channel not made yet picks the
  // value up in registerChannel.
  multiplier = block ? block->GetFloat(kElemMultiplier, TimeValue(frame.time)) : 1.0f;
  if (made) made->multiplier = multiplier;
}

}  // namespace KaloFastSSS2
