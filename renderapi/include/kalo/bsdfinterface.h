// "EXT_BSDF" (ids::kBSDFInterface, 0x77770020): the part of a render
// instance through which the core takes the BSDF of a hit from the
// instance's material and gives it back.
#pragma once

#include "kalo/ids.h"
#include "kplugin/pluginbase.h"

namespace KUtils {

class BSDFSampler;
class KaloContext;

class BSDFInterface : public PluginInterface {
 public:
  InterfaceID getInterfaceID() override { return ids::kBSDFInterface; }
  const char* getInterfaceName() override { return "EXT_BSDF"; }
  // The BSDF of ctx's hit (null: none); flags as the material takes them.
  virtual BSDFSampler* getBSDF(KaloContext& ctx, int flags) = 0;
  virtual void releaseBSDF(KaloContext& ctx, BSDFSampler* bsdf) = 0;
};

}  // namespace KUtils
