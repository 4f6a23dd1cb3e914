/*
 * Sets up a colour channel that skips colour mapping and answers the label placement request from
 * an object it holds itself.
 */
#include "kalo/channels/labelchannel.h"

namespace KUtils {

RenderHostLabelChannelCallback::RenderHostLabelChannelCallback(int placement_, const char* name)
    : ChannelCallbackBase(kChannelTypeColor, kAliasRenderHostLabel, name,
                          kChannelNoFragmentData | kChannelNoColorMapping),
      placement(placement_), placementInterface(this) {}

// The pointer returned for the placement is to a member, so it is valid only while this callback
// lives.
PluginInterface* RenderHostLabelChannelCallback::getInterface(InterfaceID id) {
  if (id == RegionLabelPlacement::kInterfaceID) return &placementInterface;
  return ChannelCallbackBase::getInterface(id);
}

void RenderHostLabelChannelCallback::storePixel(int, int, void*, Fragment*, Fragment*, float, int) {}

}  // namespace KUtils
