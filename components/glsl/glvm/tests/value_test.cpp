// Counted value blocks: views, sharing, slicing, copying and equality, from
// a pool and from the general heap.
#include <gtest/gtest.h>

#include <cstring>

#include "glvm/pool.h"

using namespace KUtils;

namespace {

struct PoolDeleter {
  void operator()(GlvmPool* p) const { glvmPoolDestroy(p); }
};

bool poolBlockFree(const GlvmValue& v) {
  // The pool block starts 4 bytes before the counted block's header.
  const std::uint8_t* header = v.heap - v.view.offset - sizeof(GlvmBlockHeader) - 4;
  std::uint32_t h;
  std::memcpy(&h, header, 4);
  return h & kGlvmBlockFree;
}

}  // namespace

TEST(GlvmValue, LifecycleFromAPoolAndFromTheHeap) {
  std::unique_ptr<GlvmPool, PoolDeleter> pool(glvmPoolCreate(0, 4096));
  for (GlvmPool* p : {pool.get(), static_cast<GlvmPool*>(nullptr)}) {
    SCOPED_TRACE(p ? "pool" : "heap");
    const std::uint8_t bytes[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    GlvmValue a{}, b{}, c{};
    ASSERT_EQ(glvmValueCreate(&a, 12, bytes, p), 1);
    EXPECT_EQ(glvmValueRefCount(&a), 1);
    EXPECT_EQ(glvmValuePool(&a), p);
    EXPECT_EQ(std::memcmp(a.heap, bytes, 12), 0);
    ASSERT_EQ(glvmValueShare(&b, &a), 1);
    EXPECT_EQ(b.heap, a.heap);
    EXPECT_EQ(glvmValueRefCount(&a), 2);
    ASSERT_EQ(glvmValueSlice(&c, &a, 4, 8), 1);
    EXPECT_EQ(c.heap, a.heap + 8);
    EXPECT_EQ(c.view.offset, 8u);
    EXPECT_EQ(glvmValueRefCount(&a), 3);
    glvmValueRelease(&b);
    EXPECT_EQ(b.heap, nullptr);
    glvmValueRelease(&a);
    EXPECT_EQ(glvmValueRefCount(&c), 1);
    if (p) {
      EXPECT_FALSE(poolBlockFree(c));
    }
    // The last view, a slice, gives the whole block back.
    GlvmValue keep = c;
    glvmValueRelease(&c);
    if (p) {
      EXPECT_TRUE(poolBlockFree(keep));
    }
    glvmValueRelease(&c);  // no block: nothing
  }
}

TEST(GlvmValue, SliceBounds) {
  GlvmValue a{}, d{};
  ASSERT_EQ(glvmValueCreate(&a, 16, nullptr, nullptr), 1);
  GlvmValue view{};
  ASSERT_EQ(glvmValueSlice(&view, &a, 12, 4), 1);  // a 12-byte view at 4
  const struct {
    std::uint32_t length, offset;
    int ok;
  } cases[] = {{4, 8, 1}, {4, 9, 0}, {12, 0, 1}, {13, 0, 0}, {0, 0, 0}, {1, 0xffffffffu, 0}};
  for (const auto& c : cases) {
    d.heap = reinterpret_cast<std::uint8_t*>(&d);  // dirty: a failure clears it
    EXPECT_EQ(glvmValueSlice(&d, &view, c.length, c.offset), c.ok) << c.length << "@" << c.offset;
    if (c.ok) {
      EXPECT_EQ(d.heap, a.heap + 4 + c.offset);
      EXPECT_EQ(d.view.offset, 4 + c.offset);
      glvmValueRelease(&d);
    } else {
      EXPECT_EQ(d.heap, nullptr);
    }
  }
  EXPECT_EQ(glvmValueRefCount(&a), 2);
  glvmValueRelease(&view);
  glvmValueRelease(&a);
}

TEST(GlvmValue, CopyEqualZeroAssign) {
  std::unique_ptr<GlvmPool, PoolDeleter> pool(glvmPoolCreate(0, 4096));
  const std::int32_t words[3] = {1, 2, 3};
  GlvmValue a{}, b{}, c{}, e{};
  glvmValueCreate(&a, 12, words, pool.get());
  // Copy onto itself: nothing happens.
  std::uint8_t* before = a.heap;
  EXPECT_EQ(glvmValueCopy(&a, &a), 1);
  EXPECT_EQ(a.heap, before);
  EXPECT_EQ(glvmValueRefCount(&a), 1);
  // A deep copy from the source's pool.
  ASSERT_EQ(glvmValueCopy(&b, &a), 1);
  EXPECT_NE(b.heap, a.heap);
  EXPECT_EQ(glvmValuePool(&b), pool.get());
  EXPECT_EQ(glvmValueEqual(&a, &b), 1);
  // Two views of one block with different lengths: equal by pointer.
  glvmValueSlice(&c, &a, 4, 0);
  EXPECT_EQ(glvmValueEqual(&a, &c), 1);
  glvmValueRelease(&c);
  // Different bytes or lengths in different blocks: not equal.
  const std::int32_t other = 9;
  glvmValueAssign(&b, words);
  std::memcpy(b.heap + 8, &other, 4);
  EXPECT_EQ(glvmValueEqual(&a, &b), 0);
  glvmValueSlice(&c, &b, 8, 0);
  GlvmValue d{};
  glvmValueCreate(&d, 8, words, nullptr);
  EXPECT_EQ(glvmValueEqual(&c, &d), 1);
  EXPECT_EQ(glvmValueEqual(&a, &d), 0);
  EXPECT_EQ(glvmValueEqual(&a, &e), 0);
  EXPECT_EQ(glvmValueEqual(nullptr, &a), 0);
  glvmValueZero(&b);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(b.heap[i], 0);
  glvmValueAssign(&b, words);
  EXPECT_EQ(std::memcmp(b.heap, words, 12), 0);
  // No source block: the destination is cleared.
  glvmValueRelease(&d);
  d.heap = reinterpret_cast<std::uint8_t*>(&d);
  EXPECT_EQ(glvmValueCopy(&d, &e), 0);
  EXPECT_EQ(d.heap, nullptr);
  EXPECT_EQ(glvmValueShare(&e, &e), 0);
  EXPECT_EQ(glvmValueCreate(&e, 0, nullptr, pool.get()), 0);
  EXPECT_EQ(glvmValueRefCount(&e), 0);
  for (GlvmValue* v : {&a, &b, &c}) glvmValueRelease(v);
  d = GlvmValue{};
}
