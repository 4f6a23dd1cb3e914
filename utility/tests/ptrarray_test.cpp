/*
 * Checks shared and owning arrays by counting live Tracked objects, so a leak or a double delete
 * shows as a wrong number. Each test has to bring the count back to 0, because the counter is
 * shared by the whole program.
 */
#include "kutils/ptrarray.h"

#include <gtest/gtest.h>

namespace {

using KUtils::OwnedPtrArray;
using KUtils::PtrArray;

struct Tracked {
  static inline int alive = 0;
  Tracked() { alive++; }
  ~Tracked() { alive--; }
  int v = 0;
};

TEST(PtrArray, CopiesShareUntilTheLastIsReleased) {
  ASSERT_EQ(Tracked::alive, 0);
  PtrArray<Tracked> a;
  EXPECT_TRUE(!a);
  Tracked* elems = a.create(4);
  EXPECT_EQ(Tracked::alive, 4);
  EXPECT_FALSE(!a);
  EXPECT_EQ(a.count(), 4);
  EXPECT_EQ(a.getOwner()->refCount, 1);

  PtrArray<Tracked> b(a);
  PtrArray<Tracked> c;
  c = b;
  // Three holders, a, b and c, of one array; the elements were not copied.
  EXPECT_EQ(a.getOwner()->refCount, 3);
  EXPECT_EQ(c.get(), elems);
  c[2].v = 9;  // no copy on write: every sharer sees it
  EXPECT_EQ(a[2].v, 9);

  // Neither assigning to itself nor assigning an array already shared may change the count.
  // Releasing the old array carelessly here could free the elements still in use.
  c = c;
  c = a;
  EXPECT_EQ(a.getOwner()->refCount, 3);

  a.freeMem();
  EXPECT_TRUE(!a);
  EXPECT_EQ(a.count(), 0);
  EXPECT_EQ(a.getOwner(), nullptr);
  b.freeMem();
  EXPECT_EQ(Tracked::alive, 4);
  EXPECT_EQ(c[2].v, 9);
  c.freeMem();
  EXPECT_EQ(Tracked::alive, 0);
  c.freeMem();  // empty: calls nothing
  EXPECT_TRUE(!c);
}

TEST(PtrArray, AssignmentReleasesTheOldArray) {
  PtrArray<Tracked> a, b;
  a.create(2);
  b.create(3);
  EXPECT_EQ(Tracked::alive, 5);
  a = b;
  // The two elements of a had no other holder and die at once; the three of b are now shared.
  EXPECT_EQ(Tracked::alive, 3);
  EXPECT_EQ(a.count(), 3);
  a.freeMem();
  b.freeMem();
  EXPECT_EQ(Tracked::alive, 0);
}

TEST(OwnedPtrArray, FreeMemDeletesSetEntriesOnly) {
  OwnedPtrArray<Tracked> owned;
  owned.freeMem();
  owned.create(4);
  owned[0] = new Tracked;
  owned[2] = new Tracked;
  // create leaves the entries null, which is how freeMem can tell the set ones.
  EXPECT_EQ(owned[1], nullptr);
  EXPECT_EQ(Tracked::alive, 2);
  owned.freeMem();
  EXPECT_EQ(Tracked::alive, 0);
  EXPECT_EQ(owned.count(), 0);
}

TEST(OwnedPointers, DeleteAndRelease) {
  Tracked* t = new Tracked;
  KUtils::deleteOwnedObject(t);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(Tracked::alive, 0);
  KUtils::deleteOwnedObject(t);  // null: nothing

  struct Plain {
    int a, b;
  };
  Plain* p = new Plain{1, 2};
  KUtils::releaseOwnedPointer(p);
  EXPECT_EQ(p, nullptr);
  KUtils::releaseOwnedPointer(p);
}

}  // namespace
