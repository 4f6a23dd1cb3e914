#pragma once
// Allocations that never throw: the aligned block behind per-thread slot
// arrays and the non-throwing array new.
#include <cstddef>
#include <cstdint>

namespace KUtils {

// Allocates size bytes aligned to alignment (at least 8). The raw malloc
// pointer sits in the 8 bytes before the returned address; free the block
// with alignedFreeN. Null when the allocation fails.
void* alignedMallocN(std::size_t size, std::size_t alignment);
void alignedFreeN(void* block);

}  // namespace KUtils

// Allocates n 32-bit elements; writes the pointer (null on failure) to out and
// returns whether the allocation succeeded. Never throws.
bool tryNewArray(std::int32_t*& out, std::size_t n);
bool tryNewArray(std::uint32_t*& out, std::size_t n);
