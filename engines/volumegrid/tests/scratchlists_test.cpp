// The shader's scratch lists and bit arrays: inline items first, blocks of
// 16 after, dedicated arrays for large requests, all freed by reset.
#include "volumegrid/scratchlists.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>

namespace TorvinPreview {
namespace {

template <typename List>
bool inInline(const List& l, const void* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(l.inlineItems);
  const auto* q = reinterpret_cast<const unsigned char*>(p);
  return q >= b && q < b + sizeof(l.inlineItems);
}

TEST(ScratchLists, SeventeenSinglesAreSixteenInlineAndOneFromABlock) {
  OwnedRecord list;
  EXPECT_EQ(list.inlineUsed, 0);
  EXPECT_EQ(list.blockUsed, 16);
  EXPECT_EQ(list.head, nullptr);
  std::set<void**> seen;
  for (int i = 0; i < 16; i++) {
    void** p = list.alloc(1);
    ASSERT_TRUE(inInline(list, p)) << i;
    EXPECT_EQ(*p, nullptr) << "inline items are zeroed";
    *p = &list;  // dirty it
    seen.insert(p);
  }
  void** extra = list.alloc(1);
  EXPECT_FALSE(inInline(list, extra));
  ASSERT_NE(list.head, nullptr);
  EXPECT_EQ(extra, list.head->items);
  EXPECT_EQ(list.blockUsed, 1);
  EXPECT_EQ(list.blockCount(), 1);
  EXPECT_EQ(seen.size(), 16u) << "no item handed out twice";
  // The block's rest serves the next small requests; 16 more need another.
  EXPECT_EQ(list.alloc(15), list.head->items + 1);
  EXPECT_EQ(list.blockCount(), 1);
  list.alloc(1);
  EXPECT_EQ(list.blockCount(), 2);
  // Reset frees the chain and makes the inline area available again.
  list.reset();
  EXPECT_EQ(list.head, nullptr);
  EXPECT_EQ(list.inlineUsed, 0);
  void** again = list.alloc(1);
  EXPECT_TRUE(inInline(list, again));
  EXPECT_EQ(*again, nullptr) << "zeroed again after reset";
}

TEST(ScratchLists, LargeRequestsGetDedicatedArrays) {
  OwnedRecord list;
  void** a = list.alloc(20);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(list.head, nullptr);
  EXPECT_EQ(a, list.head->bigArray) << "20 items never come from the inline area";
  for (int i = 0; i < 20; i++) a[i] = &list;  // the whole array is there
  void** b = list.alloc(20);
  EXPECT_EQ(list.blockCount(), 2) << "another block for its own array";
  EXPECT_EQ(b, list.head->bigArray);
  EXPECT_NE(a, b);
  // A request of 17 with room inline still overflows.
  OwnedRecord other;
  other.alloc(10);
  EXPECT_FALSE(inInline(other, other.alloc(17)));
  EXPECT_EQ(other.alloc(0), nullptr);
  EXPECT_EQ(other.alloc(-3), nullptr);
}

// A request near the largest int, with some of the inline area or of the
// head block used: counted by adding to what is used it would wrap below
// 16 and be handed the room left, cleared far past it. It is a dedicated
// array instead (or null when that cannot be had), and the room left is
// still there for the next small request. Items of one byte keep the
// array the request asks for to 2 GiB (never touched).
struct Byte {
  unsigned char value;
};
using ByteList = ScratchList<Byte>;
}  // namespace
template <>
inline void ScratchList<Byte>::prepare(Byte*, int) {}
namespace {

TEST(ScratchLists, ARequestNearTheLargestIntNeverLandsInTheRoomLeft) {
  constexpr int kHuge = std::numeric_limits<int>::max();
  const struct {
    const char* name;
    int singlesFirst;  // 1: one inline; 17: the inline area and one of a block
    Byte* (*ask)(ByteList&, int);
  } cases[] = {
      {"alloc after one inline", 1, [](ByteList& l, int n) { return l.alloc(n); }},
      {"take after one inline", 1, [](ByteList& l, int n) { return l.take(n); }},
      {"alloc after one of a block", 17, [](ByteList& l, int n) { return l.alloc(n); }},
      {"overflow after one of a block", 17, [](ByteList& l, int n) { return l.overflow(n); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ByteList list;
    for (int i = 0; i < c.singlesFirst; i++) ASSERT_NE(list.alloc(1), nullptr);
    ByteList::Block* const block = list.head;
    Byte* huge = c.ask(list, kHuge);
    EXPECT_FALSE(inInline(list, huge));
    if (block) {
      EXPECT_FALSE(huge >= block->items && huge < block->items + ByteList::kInline);
    }
    if (huge) {
      EXPECT_EQ(huge, list.head->bigArray);
    }
    // The room is untouched: the next single comes right after the first.
    EXPECT_EQ(list.alloc(1), block ? block->items + 1 : list.inlineItems + 1);
  }
}

TEST(ScratchLists, IntervalRecordsComeWithTheirHeaderCleared) {
  IntervalRecordPool pool;
  // Dirty memory under the pool first: a block is taken, filled, freed.
  for (int round = 0; round < 2; round++) {
    IntervalRecord* inl = pool.take(16);
    ASSERT_NE(inl, nullptr);
    EXPECT_TRUE(inInline(pool, inl));
    IntervalRecord* over = pool.take(3);
    ASSERT_NE(over, nullptr);
    EXPECT_FALSE(inInline(pool, over)) << "take past the inline room goes to a block, never past the area";
    IntervalRecord* big = pool.alloc(40);
    ASSERT_NE(big, nullptr);
    for (IntervalRecord* r : {inl, inl + 15, over, over + 2, big, big + 39}) {
      EXPECT_EQ(r->words[0], 0u);
      EXPECT_EQ(r->words[1], 0u);
      std::memset(r, 0xAB, sizeof *r);
    }
    pool.reset();
  }
  IntervalRecord r;
  std::memset(&r, 0xFF, sizeof r);
  *intervalDistance(&r) = 2.5;
  EXPECT_EQ(reinterpret_cast<unsigned char*>(intervalDistance(&r)) - reinterpret_cast<unsigned char*>(&r), 32);
  clearIntervalShading(&r);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&r);
  for (int i = 0; i < 208; i++) EXPECT_EQ(bytes[i], (i >= 16 && i < 52) ? 0 : 0xFF) << i;
  EXPECT_EQ(intervalDistance(nullptr), nullptr);
}

TEST(ScratchLists, BitArraysHaveOneWordMoreThanTheirFullWords) {
  const struct {
    unsigned long long bits;
    int words;
  } cases[] = {{0, 1}, {1, 1}, {31, 1}, {32, 2}, {33, 2}, {64, 3}, {1000, 32}};
  for (const auto& c : cases) {
    iBitArray<0> a, b;
    a.setCount(5, nullptr, true);
    for (int i = 0; i < 5; i++) a[i] = -1;
    unsigned long long stored = 99;
    ASSERT_TRUE(initBitArray(a, c.bits, stored));
    EXPECT_EQ(stored, c.bits);
    EXPECT_EQ(a.count, c.words) << c.bits;
    for (unsigned long long i = 0; i < a.count; i++) EXPECT_EQ(a[i], 0) << c.bits;
    ASSERT_TRUE(initBitArrays(a, b, c.bits, stored));
    EXPECT_EQ(b.count, c.words);
  }
}

}  // namespace
}  // namespace TorvinPreview
