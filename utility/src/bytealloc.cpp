#include "kutils/bytealloc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace KUtils {

void* alignedMalloc(std::size_t n) {
  if (n > SIZE_MAX - 256) return nullptr;
  char* raw = static_cast<char*>(std::malloc(n + 256));
  if (!raw) return nullptr;
  const std::size_t r = reinterpret_cast<std::uintptr_t>(raw) % 128;
  char* result = raw + (128 - r >= 8 ? 128 - r : 256 - r);
  std::memcpy(result - 8, &raw, sizeof(raw));
  return result;
}

void alignedFree(void* p) {
  if (!p) return;
  void* raw;
  std::memcpy(&raw, static_cast<char*>(p) - 8, sizeof(raw));
  std::free(raw);
}

void* allocBytes(std::size_t n) {
  if (n > SIZE_MAX - 4) return nullptr;
  return std::malloc(n + 4);
}

void* allocArray(std::size_t count, std::size_t elementSize) {
  if (elementSize != 0 && count > (SIZE_MAX - 4) / elementSize) return nullptr;
  return std::malloc(count * elementSize + 4);
}

void freeBytes(void* p) { std::free(p); }

}  // namespace KUtils
