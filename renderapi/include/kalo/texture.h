// Texture interfaces of the renderer core. A texture is asked for its value
// at a shading context; the environment override of a context is one.
#pragma once

#include "kalo/api.h"
#include "kalo/ids.h"
#include "kplugin/pluginbase.h"
#include "kutils/color.h"
#include "kutils/vector.h"

namespace KUtils {

class KaloContext;

// "EXT_TEXTURE": a colour with alpha at a context. After the five
// PluginInterface operations: evalColor (slot 5), colorBounds (slot 6),
// bumpGradient (slot 7).
class KALO_API TextureInterface : public PluginInterface {
 public:
  InterfaceID getInterfaceID() override { return ids::kTextureInterface; }
  const char* getInterfaceName() override { return "EXT_TEXTURE"; }

  virtual AColor evalColor(const KaloContext& rc) = 0;
  // The range the colour can take; by default the colour at no particular
  // point is not known, so both bounds are white.
  virtual void colorBounds(AColor& lo, AColor& hi);
  // The gradient for bump mapping; the zero vector by default.
  virtual Vector bumpGradient(const KaloContext& rc);
};

// "EXT_TEXTURE_FLOAT".
class KALO_API TextureFloatInterface : public PluginInterface {
 public:
  InterfaceID getInterfaceID() override { return ids::kTextureFloatInterface; }
  const char* getInterfaceName() override { return "EXT_TEXTURE_FLOAT"; }
  virtual float evalFloat(const KaloContext& rc) = 0;
  virtual void floatBounds(float& lo, float& hi);
};

// "EXT_TEXTURE_INT".
class KALO_API TextureIntInterface : public PluginInterface {
 public:
  InterfaceID getInterfaceID() override { return ids::kTextureIntInterface; }
  const char* getInterfaceName() override { return "EXT_TEXTURE_INT"; }
  virtual int evalInt(const KaloContext& rc) = 0;
};

}  // namespace KUtils
