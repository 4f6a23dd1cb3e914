#pragma once
// The render-host label channel (alias 134): a colour channel that the
// region fills with the name of the machine that rendered it when it reads a
// serialised region. Rendering itself leaves it empty. It tells the region
// where the label goes through its RegionLabelPlacement interface.
#include "kalo/channels/channelcallback.h"

namespace KUtils {

class RenderHostLabelChannelCallback : public ChannelCallbackBase {
 public:
  explicit RenderHostLabelChannelCallback(int placement = RegionLabelPlacement::kRightAligned,
                                          const char* name = "Render host");

  PluginInterface* getInterface(InterfaceID id) override;
  void storePixel(int x, int y, void* pixel, Fragment* front, Fragment* sum, float weight, int channelIndex) override;

 private:
  class Placement : public RegionLabelPlacement {
   public:
    explicit Placement(RenderHostLabelChannelCallback* owner) : owner(owner) {}
    InterfaceID getInterfaceID() override { return kInterfaceID; }
    PluginBase* getPlugin() override { return owner; }
    int getPlacement() override { return owner->placement; }

   private:
    RenderHostLabelChannelCallback* owner;
  };

  int placement;
  Placement placementInterface;
};

}  // namespace KUtils
