// The two interfaces a render element's own channel answers besides the
// channel operations (getInterface on its RegionChannelCallback): the
// element's side of the channel (kRegionChannelCallbackIface), by which
// the renderer and other plug-ins reach the element's image and build its
// output colour, and its colour-mapping switch
// (kColorMappingChannelSettings).
#pragma once

#include "kalo/ids.h"
#include "kplugin/pluginbase.h"

class Bitmap;

namespace KUtils {

class KaloRegionChannelCallback : public PluginInterface {
 public:
  InterfaceID getInterfaceID() override { return ids::kRegionChannelCallbackIface; }
  // Reserved slot of the renderer's table: null.
  virtual void* reserved() { return nullptr; }
  // The element's output colour with its alpha.
  virtual void makeRGBA(const float color[3], float alpha, float out[4]) {
    out[0] = color[0];
    out[1] = color[1];
    out[2] = color[2];
    out[3] = alpha;
  }
  // The host bitmap the element's image goes to (null: none).
  virtual Bitmap* getRenderBitmap() = 0;
};

class ColorMappingChannelSettings : public PluginInterface {
 public:
  InterfaceID getInterfaceID() override { return ids::kColorMappingChannelSettings; }
  const char* getInterfaceName() override { return "ColorMappingChannelSettings"; }
  virtual void setColorMapping(int on) = 0;
  virtual int getColorMapping() = 0;
};

}  // namespace KUtils
