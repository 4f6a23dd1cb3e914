// Defaults of the small core interfaces: textures and shadeables.
#include "kalo/shade.h"
#include "kalo/texture.h"

namespace KUtils {

// Both bounds are 1, alpha included, whatever the texture returns; a texture with other values has
// to override this.
void TextureInterface::colorBounds(AColor& lo, AColor& hi) {
  lo = AColor(1.0f, 1.0f, 1.0f, 1.0f);
  hi = lo;
}
Vector TextureInterface::bumpGradient(const KaloContext&) { return Vector(0, 0, 0); }
void TextureFloatInterface::floatBounds(float& lo, float& hi) {
  lo = 1.0f;
  hi = 1.0f;
}

// Null for every id, so callers must test the result.
PluginInterface* Shadeable::getInterface(InterfaceID) { return nullptr; }
const char* Shadeable::getName() { return nullptr; }
int Shadeable::query() { return 0; }
// Not opaque unless a shadeable overrides this.
int Shadeable::isOpaqueForShadows() { return 0; }

}  // namespace KUtils
