#include "kutils/table.h"

#include <gtest/gtest.h>

#include "kutils/charstring.h"

namespace {

using KUtils::CharString;
using KUtils::Table;

struct GrowthCase {
  int count;
  int capacity;
};

// Capacity after appending one element at a time to an empty table.
TEST(Table, StepGrowthAddsWholeSteps) {
  Table<int, 100> t;
  EXPECT_EQ(t.growthStep(), 100);
  const GrowthCase cases[] = {{1, 100}, {100, 100}, {101, 200}, {200, 200}, {201, 300}};
  int next = 0;
  for (const GrowthCase& c : cases) {
    while (t.count() < c.count) t.append(next++);
    EXPECT_EQ(t.capacity(), c.capacity) << "after " << c.count << " appends";
  }
  for (int i = 0; i < t.count(); i++) ASSERT_EQ(t[i], i);
}

TEST(Table, SetCountOnAMultipleOfTheStepStillAddsAStep) {
  const GrowthCase cases[] = {{1, 100}, {101, 200}, {200, 300}, {250, 300}};
  for (const GrowthCase& c : cases) {
    Table<int, 100> t;
    t.setCount(c.count);
    EXPECT_EQ(t.capacity(), c.capacity) << "request " << c.count;
    EXPECT_EQ(t.count(), c.count);
  }
}

TEST(Table, StepZeroDoubles) {
  Table<int, 0> t;
  const int expected[] = {1, 2, 4, 4, 8, 8, 8, 8, 16};
  for (int i = 0; i < 9; i++) {
    t.append(i);
    EXPECT_EQ(t.capacity(), expected[i]) << "after " << i + 1 << " appends";
  }
  for (int i = 0; i < 9; i++) EXPECT_EQ(t[i], i);
  // Doubling jumps past a request in one go.
  t.setCount(40);
  EXPECT_EQ(t.capacity(), 64);
}

TEST(Table, ExactRequestAndShrinkKeepStorage) {
  Table<int, 100> t;
  t.setCount(250, true);
  EXPECT_EQ(t.capacity(), 250);
  t[249] = 7;
  int* storage = t.data();
  t.setCount(0);
  EXPECT_EQ(t.count(), 0);
  EXPECT_EQ(t.capacity(), 250);
  EXPECT_EQ(t.data(), storage);
  // Elements past the count stay as they were.
  t.setCount(250);
  EXPECT_EQ(t[249], 7);
}

TEST(Table, FindAndFreeMem) {
  Table<int, 100> t;
  EXPECT_EQ(t.find(3), -1);
  t.freeMem();  // no storage: only zeroes the counts
  EXPECT_EQ(t.count(), 0);
  EXPECT_EQ(t.capacity(), 0);
  for (int v : {5, 3, 9, 3}) t.append(v);
  EXPECT_EQ(t.find(3), 1);
  EXPECT_EQ(t.find(4), -1);
  t.freeMem();
  EXPECT_EQ(t.count(), 0);
  EXPECT_EQ(t.capacity(), 0);
  EXPECT_EQ(t.data(), nullptr);
}

TEST(Table, NewElementAndSwap) {
  Table<int, 4> a;
  a.newElement() = 11;
  a.newElement() = 12;
  Table<int, 4> b(0);
  b.append(1);
  a.swap(b);
  ASSERT_EQ(a.count(), 1);
  EXPECT_EQ(a[0], 1);
  EXPECT_EQ(a.growthStep(), 0);
  ASSERT_EQ(b.count(), 2);
  EXPECT_EQ(b[1], 12);
  EXPECT_EQ(b.growthStep(), 4);
  EXPECT_EQ(b.capacity(), 4);
}

// Strings in a table share their buffers and give them back when the
// storage is freed, also across reallocations.
TEST(Table, StringElementsShareAndRelease) {
  CharString s("shared");
  {
    Table<CharString, 2> t;
    for (int i = 0; i < 6; i++) t.append(s);
    EXPECT_EQ(s.getBuffer()->refCount, 7);
    EXPECT_EQ(t[5].ptr(), s.ptr());
    ASSERT_EQ(t.capacity(), 6);
    // Appending an element of the table itself while the storage moves.
    t.append(t[0]);
    EXPECT_EQ(t.capacity(), 8);
    EXPECT_STREQ(t[6].ptr(), "shared");
    t.setCount(1);
    EXPECT_EQ(s.getBuffer()->refCount, 8);  // shrinking keeps the elements
  }
  EXPECT_EQ(s.getBuffer()->refCount, 1);
}

TEST(Table, CopyIsDeep) {
  Table<int, 10> a;
  for (int i = 0; i < 3; i++) a.append(i);
  Table<int, 10> b(a);
  b[0] = 42;
  EXPECT_EQ(a[0], 0);
  EXPECT_EQ(b.count(), 3);
  Table<int, 10> c;
  c = b;
  EXPECT_EQ(c[0], 42);
  EXPECT_NE(c.data(), b.data());
}

// A type with its own heap operators gets its storage from that heap.
struct CountingHeap {
  static inline int arrays = 0;
  static void* operator new[](std::size_t n) {
    arrays++;
    return ::operator new[](n);
  }
  static void operator delete[](void* p) {
    arrays--;
    ::operator delete[](p);
  }
  bool operator==(const CountingHeap&) const { return true; }
  int v = 0;
};

TEST(Table, ElementHeapOperatorsAreUsed) {
  {
    Table<CountingHeap, 100> t;
    t.setCount(150);
    EXPECT_EQ(CountingHeap::arrays, 1);
    EXPECT_EQ(t.find(CountingHeap()), 0);
  }
  EXPECT_EQ(CountingHeap::arrays, 0);
}

}  // namespace
