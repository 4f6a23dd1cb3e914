#include "kutils/bytealloc.h"

#include <cstdint>
#include <cstdlib>

#include "kutils/arrayalloc.h"

namespace KUtils {

// The 128-byte case of the general aligned block: the same layout, so either
// free takes either block.
void* alignedMalloc(std::size_t n) { return alignedMallocN(n, 128); }

void alignedFree(void* p) { alignedFreeN(p); }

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
