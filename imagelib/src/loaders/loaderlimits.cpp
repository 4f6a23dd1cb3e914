#include "kimage/imageloaders.h"

namespace KImage {

bool isLoadableImageSize(std::int64_t width, std::int64_t height) {
  return width > 0 && height > 0 && width <= (1 << 20) && height <= (1 << 20) && width * height <= kMaxLoaderPixels;
}

}  // namespace KImage
