/*
 * Exercises the growable array iArray with plain values, strings, nested arrays and an element too
 * big to allocate, and then iBitArray, which keeps its bits in such an array. The growth cases pin
 * exact capacities and show when storage is kept or moved. The failure cases expect false or null
 * and an array left empty, with count, capacity and data all zero. Copying, removal and bit access
 * build on the same storage rules.
 */
#include "controls/iarray.h"

#include <gtest/gtest.h>

#include <vector>

#include "controls/ibitarray.h"
#include "controls/istring.h"

namespace {

// Too large for any allocator: its byte size for a handful of elements
// passes what an address can count, so every growth of it fails.
struct Huge {
  char bytes[1ull << 60];
};

// The inexact rows that grow fit the new count plus the larger of count / growBy and 8: 100 with
// step 4 gives 100 + 25 = 125, while 20 gives 20 + 8 = 28 because 20 / 4 is only 5. An exact
// request gets just its count, and a count of 0 allocates nothing.
TEST(IArrayGrowth, CapacityTable) {
  struct Case {
    int from, to, growBy;
    bool exact;
    int capacity;
  } cases[] = {
      {0, 1, 4, false, 9},      {0, 100, 4, false, 125}, {0, 20, 4, false, 28}, {0, 20, 4, true, 20},
      {0, 100, 32, false, 108}, {0, 100, 1, false, 200}, {9, 10, 4, false, 18}, {0, 0, 4, false, 0},
  };
  for (const Case& c : cases) {
    iArray<int, int, 0> a(0, c.growBy);
    // The starting count is set exactly, so the 9 -> 10 row begins with a full array and has to
    // grow.
    ASSERT_TRUE(a.setCount(c.from, nullptr, true));
    EXPECT_TRUE(a.setCount(c.to, nullptr, c.exact));
    EXPECT_EQ(a.count, c.to);
    EXPECT_EQ(a.capacity, c.capacity) << c.from << " -> " << c.to << " step " << c.growBy;
    EXPECT_EQ(a.data == nullptr, a.capacity == 0);
  }
  // The 64-bit index divides unsigned, alike here.
  iArray<float, unsigned long long, 0> w(0, 4);
  EXPECT_TRUE(w.setCount(100));
  EXPECT_EQ(w.capacity, 125u);
}

// Lowering the count keeps the block, so going back up needs no allocation and the data pointer
// stays the same.
TEST(IArrayGrowth, ShrinkAndRegrowKeepsStorageAndBytes) {
  iArray<int, int, 0> a;
  for (int i = 0; i < 6; i++) ASSERT_TRUE(a.append(i * 11));
  int* storage = a.data;
  const int capacity = a.capacity;
  EXPECT_TRUE(a.setCount(2));
  EXPECT_TRUE(a.setCount(2));
  EXPECT_TRUE(a.setCount(6));
  EXPECT_EQ(a.data, storage);
  EXPECT_EQ(a.capacity, capacity);
  EXPECT_EQ(a[5], 55);  // plain elements come back with their old bytes
  const int fill = -7;
  EXPECT_TRUE(a.setCount(3));
  // The fill value goes only into the elements added by this call, 3 and 4; element 2 keeps its
  // 22.
  EXPECT_TRUE(a.setCount(5, &fill));
  EXPECT_EQ(a[2], 22);
  EXPECT_EQ(a[3], -7);
  EXPECT_EQ(a[4], -7);
}

TEST(IArrayGrowth, SameCountOnEmptyArray) {
  iArray<int, int, 0> a;
  EXPECT_TRUE(a.setCount(0));
  EXPECT_EQ(a.data, nullptr);
  EXPECT_EQ(a.capacity, 0);
  EXPECT_FALSE(a.setCount(-1));
}

TEST(IArrayGrowth, FillFromOwnElementSurvivesRelocation) {
  iArray<int, int, 0> a;
  // Exact capacity leaves no spare room, so the next growth must move the block while the fill
  // pointer still points into the old one. The value has to be read before that block goes away.
  ASSERT_TRUE(a.setCount(9, nullptr, true));
  for (int i = 0; i < 9; i++) a[i] = i;
  ASSERT_TRUE(a.setCount(40, &a[3]));
  for (int i = 9; i < 40; i++) ASSERT_EQ(a[i], 3);
  ASSERT_TRUE(a.append(a[8]));
  EXPECT_EQ(a[40], 8);
}

TEST(IArrayGrowth, CHeapStorageIsZeroFilled) {
  iArray<int, unsigned long long, 1> a(0, 4);
  ASSERT_TRUE(a.setCount(50));
  // Runs to capacity, not count: the spare slots must be zero too.
  for (unsigned long long i = 0; i < a.capacity; i++) ASSERT_EQ(a.data[i], 0);
  a.freeMem();
  EXPECT_EQ(a.data, nullptr);
  EXPECT_EQ(a.count, 0u);
  EXPECT_EQ(a.capacity, 0u);
}

TEST(IArrayFailure, FailedGrowthLeavesArrayEmpty) {
  iArray<Huge, int, 0> a;
  EXPECT_FALSE(a.setCount(16));
  EXPECT_EQ(a.count, 0);
  EXPECT_EQ(a.capacity, 0);
  EXPECT_EQ(a.data, nullptr);
  EXPECT_TRUE(a.setCount(0));
  EXPECT_EQ(a.appendNew(), nullptr);

  // An array that held elements loses them all when its growth fails.
  iArray<char, unsigned long long, 0> b(0, 4);
  ASSERT_TRUE(b.append('x'));
  // Asks for 2^63 - 1 one-byte elements, which no allocation can satisfy. The 'x' is lost, but the
  // array can be used again afterwards.
  EXPECT_FALSE(b.setCount(~0ull >> 1));
  EXPECT_EQ(b.count, 0u);
  EXPECT_EQ(b.capacity, 0u);
  EXPECT_EQ(b.data, nullptr);
  EXPECT_TRUE(b.append('y'));
  EXPECT_EQ(b.count, 1u);

  iArray<char, int, 1> c;
  EXPECT_TRUE(c.append('z'));
  // resetExact drops the elements and leaves room for exactly the given number. For 0 it returns
  // false and the array ends up without storage.
  EXPECT_TRUE(c.resetExact(5));
  EXPECT_EQ(c.capacity, 5);
  EXPECT_EQ(c.count, 0);
  EXPECT_FALSE(c.resetExact(0));
  EXPECT_EQ(c.data, nullptr);
  iArray<Huge, int, 0> d;
  EXPECT_FALSE(d.resetExact(8));
  EXPECT_EQ(d.capacity, 0);
}

// A constructor has no return value, so a failed reservation shows only as null data and zero
// capacity. When it succeeds, the count is still 0.
TEST(IArrayFailure, ConstructorWithoutStorage) {
  iArray<Huge, int, 0> a(20, 4);
  EXPECT_EQ(a.data, nullptr);
  EXPECT_EQ(a.capacity, 0);
  iArray<double, int, 0> b(20, 4);
  EXPECT_NE(b.data, nullptr);
  EXPECT_EQ(b.capacity, 20);
  EXPECT_EQ(b.count, 0);
}

TEST(IArrayCopy, CopyHasStepFourAndExactCapacity) {
  iArray<int, int, 0> a(0, 32);
  for (int i = 0; i < 10; i++) a.append(i);
  // The source needs spare room, or the copy's capacity of 10 would not show that it is cut to the
  // count.
  ASSERT_GT(a.capacity, 10);
  iArray<int, int, 0> b(a);
  EXPECT_EQ(b.growBy, 4);
  EXPECT_EQ(b.capacity, 10);
  EXPECT_EQ(b.count, 10);
  for (int i = 0; i < 10; i++) EXPECT_EQ(b[i], i);
}

// Unlike plain integers, strings dropped by a lower count do not come back: the regrown elements 2
// to 4 are newly constructed and empty.
TEST(IArrayElements, StringsAreDestroyedAndConstructed) {
  iArray<iString, int, 0> a;
  const iString words[] = {"one", "two", "three", "four", "five"};
  for (const iString& w : words) ASSERT_TRUE(a.append(w));
  ASSERT_TRUE(a.setCount(2));
  EXPECT_TRUE(a[1] == "two");
  ASSERT_TRUE(a.setCount(5));
  for (int i = 2; i < 5; i++) EXPECT_TRUE(a[i].isEmpty()) << i;
  // Relocation by byte copy keeps every string's own block.
  for (int i = 0; i < 200; i++) ASSERT_TRUE(a.append(iString("s")));
  EXPECT_TRUE(a[0] == "one");
  iArray<iString, int, 0> copy(a);
  // Changing the copy must leave the source alone, so each string has to be copied and not just
  // its pointer.
  copy[0] += "!";
  EXPECT_TRUE(a[0] == "one");
  EXPECT_TRUE(copy[0] == "one!");
}

TEST(IArrayElements, NestedArraysSurviveRelocation) {
  iArray<iArray<int, int, 0>, int, 0> faces;
  for (int f = 0; f < 30; f++) {
    // The pointer leads into the outer array's storage, which a later appendNew may move, so each
    // face is filled before the next one is added.
    iArray<int, int, 0>* face = faces.appendNew();
    ASSERT_NE(face, nullptr);
    for (int v = 0; v <= f; v++) face->append(v);
  }
  for (int f = 0; f < 30; f++) {
    ASSERT_EQ(faces[f].count, f + 1);
    EXPECT_EQ(faces[f][f], f);
  }
}

TEST(IArrayEdit, FindAndRemove) {
  int x[6];
  iArray<int*, int, 0> p;
  for (int i = 0; i < 5; i++) p.append(&x[i]);
  EXPECT_EQ(p.find(&x[3]), 3);
  EXPECT_EQ(p.find(&x[5]), -1);
  iArray<int*, int, 0> none;
  EXPECT_EQ(none.find(&x[0]), -1);

  // With keep the tail shifts down in order. Without it the hole is filled from the end: removing
  // two at index 1 from 0..5 moves 4 and 5 there and leaves 0, 4, 5, 3.
  struct Case {
    int index, n;
    bool keep;
    std::vector<int> after;
  } cases[] = {
      {1, 2, true, {0, 3, 4, 5}},  {1, 2, false, {0, 4, 5, 3}},   {2, 2, false, {0, 1, 4, 5}},
      {4, 2, false, {0, 1, 2, 3}}, {0, 1, true, {1, 2, 3, 4, 5}}, {5, 1, true, {0, 1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    iArray<int, int, 0> a;
    for (int i = 0; i < 6; i++) a.append(i);
    EXPECT_TRUE(a.removeAt(c.index, c.n, c.keep));
    ASSERT_EQ(a.count, static_cast<int>(c.after.size()));
    for (int i = 0; i < a.count; i++) EXPECT_EQ(a[i], c.after[static_cast<size_t>(i)]) << c.index << "," << c.n;
  }
  iArray<int, int, 0> a;
  for (int i = 0; i < 3; i++) a.append(i);
  // A range that passes the end (2 + 2 > 3) or starts below 0 is refused whole, and nothing is
  // removed.
  EXPECT_FALSE(a.removeAt(2, 2, true));
  EXPECT_FALSE(a.removeAt(-1, 1, true));
  EXPECT_EQ(a.count, 3);
}

// Bit i is bit i % 32 of word i / 32, so 70 bits need three words; bit 33 is value 2 in word 1 and
// bit 69 is 1 << 5 in word 2.
TEST(IBitArray, BitsInWords) {
  iBitArray<1> b;
  EXPECT_EQ(b.growBy, 4u);
  ASSERT_TRUE(b.setBitCount(70));
  EXPECT_EQ(b.count, 3u);
  b.setBit(0);
  b.setBit(33);
  b.setBit(69);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[1], 2);
  EXPECT_EQ(b[2], 1 << 5);
  EXPECT_NE(b.testBit(33), 0);
  EXPECT_EQ(b.testBit(32), 0);
  b.clearBit(33);
  EXPECT_EQ(b.testBit(33), 0);
  b.setBit(31);
  EXPECT_EQ(static_cast<unsigned>(b[0]), 0x80000001u);
  EXPECT_EQ(b.counters.count, 0u);
}

// Bits 70 to 95 share the third word with valid bits but lie past the bit count, so setting them
// must not affect the answer.
TEST(IBitArray, NoneSetLooksOnlyBelowTheBitCount) {
  iBitArray<0> b;
  EXPECT_TRUE(b.noneSet()) << "no words";
  ASSERT_TRUE(b.setBitCount(70));
  EXPECT_TRUE(b.noneSet());
  const struct {
    unsigned long long bit;
    bool none;
  } cases[] = {{0, false}, {31, false}, {32, false}, {64, false}, {69, false}, {70, true}, {95, true}};
  for (const auto& c : cases) {
    // Setting the same bit count again has to clear the words; otherwise bit 0 from the first row
    // would spoil the rows for 70 and 95.
    ASSERT_TRUE(b.setBitCount(70));
    b.setBit(c.bit);
    EXPECT_EQ(b.noneSet(), c.none) << c.bit;
  }
  // 64 bits fill two words exactly, the case with no partly used last word; its top bit must still
  // be seen.
  iBitArray<1> whole;
  ASSERT_TRUE(whole.setBitCount(64));
  whole.setBit(63);
  EXPECT_FALSE(whole.noneSet());
  whole.clearBit(63);
  EXPECT_TRUE(whole.noneSet());
}

}  // namespace
