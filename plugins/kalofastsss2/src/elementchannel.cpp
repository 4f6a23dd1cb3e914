#include "elementchannel.h"

#include "kalo/render.h"
#include "max/params/iparamb2.h"
#include "otherclasses.h"

namespace KaloFastSSS2 {

void SSS2ElementChannel::storePixel(int x, int y, void* pixel, KUtils::Fragment* front, KUtils::Fragment* sum,
                                    float weight, int channelIndex) {
  KUtils::DataChannelCallback::storePixel(x, y, pixel, front, sum, weight, channelIndex);
  if (!pixel) return;
  auto* v = static_cast<float*>(pixel);
  for (int i = 0; i < 3; i++) v[i] *= multiplier;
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
  made = std::make_unique<SSS2ElementChannel>(name.c_str(), colorMapping ? 0 : KUtils::kChannelNoColorMapping);
  made->multiplier = multiplier;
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
  multiplier = block ? block->GetFloat(kElemMultiplier, TimeValue(frame.time)) : 1.0f;
  if (made) made->multiplier = multiplier;
}

}  // namespace KaloFastSSS2
