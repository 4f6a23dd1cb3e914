#include "kutils/slotpool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using KUtils::SlotMemoryPool;

TEST(SlotMemoryPool, SlotsPerBlockFollowTheBudgetAndItsClamp) {
  struct Row {
    int element, slots, blockBytes;
  } rows[] = {
      {1024, 5109, 5242880},
      {65536, 79, 5242880},
      {262144, 19, 5242880},
      // Below 16 slots the budget grows to 16 slots, less the header: 15.
      {1048576, 15, 16 * 1048578},
      // Above 65536 slots the budget shrinks to 65536 slots, less the header.
      {64, 65535, 65536 * 66},
  };
  for (const Row& r : rows) {
    SlotMemoryPool p(r.element, 0, 5242880);
    EXPECT_EQ(p.getSlotsPerBlock(), r.slots) << r.element;
    EXPECT_EQ(p.getBlockBytes(), r.blockBytes) << r.element;
  }
}

TEST(SlotMemoryPool, FreedSlotsComeBackFirstAndEmptyBlocksGoBack) {
  SlotMemoryPool p(1048576, 1, 5242880);  // 15 slots a block
  std::vector<void*> a;
  for (int i = 0; i < 15; ++i) {
    a.push_back(p.allocate());
    std::memset(a.back(), i, 1048576);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.back()) % 8, 0u);
  }
  EXPECT_EQ(p.getBlockCount(), 1);
  void* second = p.allocate();  // the first block is full
  EXPECT_EQ(p.getBlockCount(), 2);
  // A full block that gets one back is used first, with that very slot.
  p.free(a[7]);
  EXPECT_EQ(p.allocate(), a[7]);
  // Elements do not overlap.
  for (int i = 0; i < 15; ++i) EXPECT_EQ(static_cast<unsigned char*>(a[i])[1048575], i == 7 ? 7 : i) << i;
  p.free(second);
  EXPECT_EQ(p.getBlockCount(), 1);
  for (void* e : a) p.free(e);
  EXPECT_EQ(p.getBlockCount(), 0);
  void* again = p.allocate();
  EXPECT_NE(again, nullptr);
  EXPECT_EQ(p.getBlockCount(), 1);
  p.free(again);
}
