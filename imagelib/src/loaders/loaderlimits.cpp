#include "kimage/imageloaders.h"

#include <sys/stat.h>

namespace KImage {

bool isLoadableImageSize(std::int64_t width, std::int64_t height) {
  return width > 0 && height > 0 && width <= (1 << 20) && height <= (1 << 20) && width * height <= kMaxLoaderPixels;
}

std::int64_t bytesLeftInFile(std::FILE* file) {
  struct stat st {};
  if (!file || fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  const long at = std::ftell(file);
  return at < 0 ? -1 : static_cast<std::int64_t>(st.st_size) - at;
}

}  // namespace KImage
