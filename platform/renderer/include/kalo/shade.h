// What the core shades when a ray hits an object: the object's Shadeable.
// The renderer's host plug-in gives every render instance one, which calls
// the material's KRenderMtl::shade.
#pragma once

#include "kalo/api.h"
#include "kplugin/pluginbase.h"

namespace KUtils {

class KaloInterface;

class KALO_API Shadeable {
 public:
  virtual PluginInterface* getInterface(InterfaceID id);
  // Shades the hit in ctx, leaving colour, transparency and alpha in
  // ctx.result. Shadow contexts take only the transparency from it.
  virtual void shade(KaloInterface& ctx) = 0;
  virtual const char* getName();
  virtual int query();

 protected:
  ~Shadeable() = default;
};

}  // namespace KUtils
