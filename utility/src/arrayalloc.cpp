#include "kutils/arrayalloc.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace KUtils {

void* alignedMallocN(std::size_t size, std::size_t alignment) {
  if (alignment < 8) alignment = 8;
  if (size > std::numeric_limits<std::size_t>::max() - 2 * alignment) return nullptr;
  char* raw = static_cast<char*>(std::malloc(size + 2 * alignment));
  if (!raw) return nullptr;
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw) + 8;
  const std::uintptr_t aligned = (start + alignment - 1) / alignment * alignment;
  char* block = reinterpret_cast<char*>(aligned);
  std::memcpy(block - 8, &raw, sizeof(raw));
  return block;
}

void alignedFreeN(void* block) {
  if (!block) return;
  void* raw;
  std::memcpy(&raw, static_cast<char*>(block) - 8, sizeof(raw));
  std::free(raw);
}

namespace {
template <class T>
bool tryNew(T*& out, std::size_t n) {
  // Sizes no address space can hold fail here rather than in the allocator,
  // which under a sanitizer would abort instead of returning null.
  if (n > static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(T) / 2) {
    out = nullptr;
    return false;
  }
  out = new (std::nothrow) T[n];
  return out != nullptr;
}
}  // namespace

}  // namespace KUtils

bool tryNewArray(std::int32_t*& out, std::size_t n) { return KUtils::tryNew(out, n); }
bool tryNewArray(std::uint32_t*& out, std::size_t n) { return KUtils::tryNew(out, n); }
