// Output options a render element may hand the renderer when the render
// registers its elements (the options element): the deep merge settings,
// the core's interface kDeepMergeSettings (2013022501). The other options
// live in the sequence data (exrCompression, exrOptionsText, outputFlags,
// unfilteredFragmentMode).
#pragma once

#include "kalo/ids.h"
#include "kplugin/pluginbase.h"

namespace KUtils {

// Output flags of the sequence data.
enum OutputFlags : unsigned {
  kOutputExrAutoDataWindow = 0x200,
  kOutputDeepAlphaMono = 0x800,
  kOutputDeepAlphaRGB = 0x1000,
  kOutputExrMultipart = 0x2000,
};

class KaloDeepMergeSettings : public ::PluginInterface {
 public:
  explicit KaloDeepMergeSettings(::PluginBase* owner = nullptr) : owner(owner) {}
  InterfaceID getInterfaceID() override { return ids::kDeepMergeSettings; }
  ::PluginBase* getPlugin() override { return owner; }
  int fragmentMode = 0;  // 0 by render id, 1 by Z-depth, 2 none
  float zDepthThreshold = 1.0f;

 private:
  ::PluginBase* owner;
};

}  // namespace KUtils
