/*
 * Hands out heap blocks whose handle is their own address. An ordered map from start address to
 * requested size decides which handles are known, and freeing, sizing and locking look there
 * first.
 */
#include "win32/memory.h"

#include <cstdlib>
#include <cstring>
#include <map>

namespace {
std::map<const BYTE*, size_t>& blocks() {
  static auto* b = new std::map<const BYTE*, size_t>();
  return *b;
}
}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  if (flags & ~GMEM_ZEROINIT) return nullptr;  // movable blocks are not modelled
  // An empty request still gets one byte, so that it has an address; its recorded size stays 0.
  auto* p = static_cast<BYTE*>(std::malloc(bytes ? bytes : 1));
  if (!p) return nullptr;
  if (flags & GMEM_ZEROINIT) std::memset(p, 0, bytes ? bytes : 1);
  blocks()[p] = bytes;
  return p;
}

HGLOBAL GlobalFree(HGLOBAL block) {
  auto it = blocks().find(static_cast<const BYTE*>(block));
  if (it == blocks().end()) return block;
  blocks().erase(it);
  std::free(block);
  return nullptr;
}

SIZE_T GlobalSize(HGLOBAL block) {
  auto it = blocks().find(static_cast<const BYTE*>(block));
  return it == blocks().end() ? 0 : it->second;
}

void* GlobalLock(HGLOBAL block) { return blocks().count(static_cast<const BYTE*>(block)) ? block : nullptr; }
BOOL GlobalUnlock(HGLOBAL) { return FALSE; }

namespace win32 {
size_t GlobalBytesFrom(const void* p) {
  const auto* b = static_cast<const BYTE*>(p);
  // The block before the first one starting past p is the only candidate. For a block of 100
  // bytes, p at offset 30 gives 70 and p at offset 100 gives 0.
  auto it = blocks().upper_bound(b);
  if (it == blocks().begin()) return 0;
  --it;
  const size_t offset = static_cast<size_t>(b - it->first);
  return offset < it->second ? it->second - offset : 0;
}
}  // namespace win32
