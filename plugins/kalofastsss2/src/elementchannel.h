// The renderer's side of the subsurface render element: the colour channel
// 133 the subsurface layers add their light into, scaled by the element's
// multiplier when a pixel is stored, registered with the render's channel
// registry under the element's name.
#pragma once

#include <memory>
#include <string>

#include "kalo/channels/datachannel.h"
#include "kalo/render.h"
#include "kalo/renderelement.h"

class IParamBlock2;

namespace KaloFastSSS2 {

class SSS2ElementChannel : public KUtils::DataChannelCallback {
 public:
  SSS2ElementChannel(const char* name, int flags)
      : KUtils::DataChannelCallback(name, kChannel, KUtils::kChannelTypeColor, flags) {}
  static constexpr int kChannel = 133;
  void storePixel(int x, int y, void* pixel, KUtils::Fragment* front, KUtils::Fragment* sum, float weight,
                  int channelIndex) override;
  float multiplier = 1.0f;
  // The element's "filterOn": off, pixels are read unfiltered.
  bool filtered = true;
};

class SSS2ElementRenderPart : public KUtils::KaloRenderElementBase {
 public:
  // The element's block and its name (the element name parameter).
  IParamBlock2* block = nullptr;
  std::string name;

  int registerChannel(KUtils::KaloRenderChannelRegistry* registry, int time) override;
  int isEnabled() override;
  void readSettings() override;
  int unregister() override;
  void setFrame(const KUtils::KaloFrameData& frame) override;
  void stateOn() override { state = 1; }
  void stateOff() override { state = 0; }

  SSS2ElementChannel* channel() { return made.get(); }
  int registered = 0, channelIndex = -1, colorMapping = 0, filter = 1, state = 0;
  float multiplier = 1.0f;

 private:
  std::unique_ptr<SSS2ElementChannel> made;
};

}  // namespace KaloFastSSS2
