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
  // 1 when shading any hit on this object for a shadow ray is known to
  // leave zero transparency: the core then ends a shadow ray at such a hit
  // without setting it up or shading it. 0 (the default) when the shadow
  // transparency can be anything, so that every occluder is shaded.
  virtual int isOpaqueForShadows();

 protected:
  ~Shadeable() = default;
};

}  // namespace KUtils
