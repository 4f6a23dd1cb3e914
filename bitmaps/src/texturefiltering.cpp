#include <cstdlib>
#include <cstring>

#include "kbitmaps/mipmapbmpbuf.h"

namespace KUtils {

TextureFilteringOverride parseTextureFilteringOverride(const char* value) {
  if (!value) return TextureFilteringOverride{0, 0};
  if (std::strcmp(value, "1") == 0) return TextureFilteringOverride{1, 1};
  if (std::strcmp(value, "2") == 0) return TextureFilteringOverride{1, 2};
  return TextureFilteringOverride{1, 0};
}

// Read once per module: a thread-safe one-time initialisation, so that
// concurrent first lookups all see the same answer.
const TextureFilteringOverride& textureFilteringOverride() {
  static const TextureFilteringOverride value = parseTextureFilteringOverride(std::getenv("KALO_TEX_FILTERING"));
  return value;
}

}  // namespace KUtils
