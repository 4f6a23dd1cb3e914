/*
 * Keeps the limits that loaders apply before they commit memory to a picture. A header's size is
 * tested against a process-wide pixel limit and, where known, against the bytes the file holds;
 * after that the target is allocated, with failure reported as an error code. The two size queries
 * supply the byte counts for that test and give -1 when there is none to give.
 */
#include <sys/stat.h>

#include <atomic>
#include <new>

#include "kimage/imageloaders.h"

namespace KImage {

namespace {
std::atomic<std::int64_t> pixelLimit{kDefaultMaxImagePixels};
}  // namespace

std::int64_t maxImagePixels() { return pixelLimit.load(std::memory_order_relaxed); }

void setMaxImagePixels(std::int64_t pixels) {
  // Zero or a negative value restores the default.
  pixelLimit.store(pixels > 0 ? pixels : kDefaultMaxImagePixels, std::memory_order_relaxed);
}

bool isLoadableImageSize(std::int64_t width, std::int64_t height) {
  // The sides are bounded first, so the product is at most 2^40 and can't overflow.
  return width > 0 && height > 0 && width <= (1 << 20) && height <= (1 << 20) && width * height <= maxImagePixels();
}

KUtils::ErrorCode checkImageSize(const char* source, std::int64_t width, std::int64_t height, std::int64_t fileBytes,
                                 std::int64_t neededBytes) {
  const auto w = static_cast<long long>(width), h = static_cast<long long>(height);
  if (!isLoadableImageSize(width, height))
    return KUtils::makeImgErrorMsg(source, KUtils::IMGERR_MEMORY, "%lld x %lld pixels exceed the limit of %lld pixels",
                                   w, h, static_cast<long long>(maxImagePixels()));
  // A negative fileBytes means unknown and skips this test.
  if (fileBytes >= 0 && neededBytes > fileBytes)
    return KUtils::makeImgErrorMsg(source, KUtils::IMGERR_READ,
                                   "%lld x %lld pixels need at least %lld bytes, the file holds %lld", w, h,
                                   static_cast<long long>(neededBytes), static_cast<long long>(fileBytes));
  return {};
}

KUtils::ErrorCode allocateImage(const char* source, ImgBuffer& target, int width, int height) {
  int ok = 0;
  try {
    target.setSize(width, height);
    ok = target.allocate();
  } catch (const std::bad_alloc&) {
    // Running out of memory by exception ends in the same error as a zero from allocate.
    ok = 0;
  }
  if (ok) return {};
  return KUtils::makeImgErrorMsg(source, KUtils::IMGERR_MEMORY, "no memory for %d x %d pixels", width, height);
}

std::int64_t bytesLeftInFile(std::FILE* file) {
  struct stat st {};
  // Pipes and devices have no meaningful size.
  if (!file || fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  const long at = std::ftell(file);
  return at < 0 ? -1 : static_cast<std::int64_t>(st.st_size) - at;
}

std::int64_t fileSizeOf(const char* name) {
  struct stat st {};
  if (!name || stat(name, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

}  // namespace KImage
