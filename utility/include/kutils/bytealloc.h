#pragma once
// 128-byte aligned blocks and plain byte allocation over the C runtime heap.
#include <cstddef>

namespace KUtils {

// A block whose address is a multiple of 128 with at least n + 121 usable
// bytes; the malloc address sits in the 8 bytes before it. Null when memory
// is exhausted. Free it with alignedFree (null is ignored).
void* alignedMalloc(std::size_t n);
void alignedFree(void* p);

// malloc of n + 4 bytes; of count * elementSize + 4 bytes, not cleared
// (null when the product overflows); free.
void* allocBytes(std::size_t n);
void* allocArray(std::size_t count, std::size_t elementSize);
void freeBytes(void* p);

}  // namespace KUtils
