/*
 * Checks the byte allocators at their edges: alignment, the bookkeeping before an aligned block,
 * the spare bytes behind a block, and sizes too large to serve.
 */
#include "kutils/bytealloc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

TEST(AlignedMalloc, BoundaryAndStoredAddress) {
  for (std::size_t n : {0, 1, 7, 100, 4096, 100000}) {
    void* p = KUtils::alignedMalloc(n);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 128, 0u);
    void* raw;
    // The address to free is kept in the 8 bytes before the aligned one.
    std::memcpy(&raw, static_cast<char*>(p) - 8, sizeof(raw));
    const std::ptrdiff_t offset = static_cast<char*>(p) - static_cast<char*>(raw);
    EXPECT_GE(offset, 8);
    EXPECT_LE(offset, 135);  // leaves at least n + 121 usable bytes
    std::memset(p, 0xab, n + 121);
    KUtils::alignedFree(p);
  }
  KUtils::alignedFree(nullptr);
  EXPECT_EQ(KUtils::alignedMalloc(SIZE_MAX - 10), nullptr);
}

TEST(ByteAlloc, ForwardsAndRefusesOverflow) {
  void* p = KUtils::allocBytes(10);
  ASSERT_NE(p, nullptr);
  std::memset(p, 1, 14);
  KUtils::freeBytes(p);
  void* a = KUtils::allocArray(3, 8);
  ASSERT_NE(a, nullptr);
  // 3 * 8 = 24 bytes were asked for; four more must be writable.
  std::memset(a, 1, 28);
  KUtils::freeBytes(a);
  EXPECT_EQ(KUtils::allocArray(SIZE_MAX / 2, 4), nullptr);
}

}  // namespace
