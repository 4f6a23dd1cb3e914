// kalo-test: threads AppData
// Application data on host objects: chunks by identity, replaced, removed,
// freed with their object, and kept apart between objects and threads.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "max/core/appdata.h"
#include "max/core/reference.h"

namespace {

class Thing : public ReferenceTarget {
 public:
  SClass_ID SuperClassID() override { return REF_TARGET_CLASS_ID; }
};

void* bytes(const char* text) {
  const size_t n = std::strlen(text) + 1;
  void* p = MAX_malloc(n);
  std::memcpy(p, text, n);
  return p;
}

const char* text(AppDataChunk* c) { return c ? static_cast<const char*>(c->data) : nullptr; }

const Class_ID kA(0x11, 0x22), kB(0x33, 0x44);

TEST(AppData, ChunksAreFoundByTheirWholeIdentityAndReplaced) {
  Thing t;
  AddAppDataChunk(&t, kA, 0x10, 0, 4, bytes("one"));
  AddAppDataChunk(&t, kA, 0x10, 1, 4, bytes("sub"));
  AddAppDataChunk(&t, kA, 0x20, 0, 4, bytes("sup"));
  AddAppDataChunk(&t, kB, 0x10, 0, 4, bytes("cls"));
  EXPECT_STREQ(text(GetAppDataChunk(&t, kA, 0x10, 0)), "one");
  EXPECT_STREQ(text(GetAppDataChunk(&t, kA, 0x10, 1)), "sub");
  EXPECT_STREQ(text(GetAppDataChunk(&t, kA, 0x20, 0)), "sup");
  EXPECT_STREQ(text(GetAppDataChunk(&t, kB, 0x10, 0)), "cls");
  EXPECT_EQ(GetAppDataChunk(&t, kB, 0x10, 1), nullptr);
  AppDataChunk* c = GetAppDataChunk(&t, kA, 0x10, 0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->length, 4u);
  EXPECT_EQ(c->classID, kA);
  EXPECT_EQ(c->superClassID, 0x10u);
  // The same identity again replaces the chunk.
  AddAppDataChunk(&t, kA, 0x10, 0, 4, bytes("two"));
  EXPECT_STREQ(text(GetAppDataChunk(&t, kA, 0x10, 0)), "two");
  EXPECT_TRUE(RemoveAppDataChunk(&t, kA, 0x10, 0));
  EXPECT_FALSE(RemoveAppDataChunk(&t, kA, 0x10, 0));
  EXPECT_EQ(GetAppDataChunk(&t, kA, 0x10, 0), nullptr);
  EXPECT_STREQ(text(GetAppDataChunk(&t, kA, 0x10, 1)), "sub") << "the others stay";
  ClearAllAppData(&t);
  EXPECT_EQ(GetAppDataChunk(&t, kA, 0x10, 1), nullptr);
  // A null object takes nothing (and frees what it was given).
  AddAppDataChunk(nullptr, kA, 0x10, 0, 4, bytes("lost"));
  EXPECT_EQ(GetAppDataChunk(nullptr, kA, 0x10, 0), nullptr);
  EXPECT_FALSE(RemoveAppDataChunk(nullptr, kA, 0x10, 0));
}

TEST(AppData, AnObjectTakesItsChunksWithIt) {
  // The next object is made in the same storage, so that it surely lives at
  // the dead one's address (and no pointer to a freed object is looked up).
  alignas(Thing) unsigned char storage[sizeof(Thing)];
  Thing* t = new (storage) Thing();
  AddAppDataChunk(t, kA, 0x10, 0, 4, bytes("old"));
  ASSERT_NE(GetAppDataChunk(t, kA, 0x10, 0), nullptr);
  t->~Thing();
  // Whatever comes to live at the address starts without chunks.
  Thing* u = new (storage) Thing();
  ASSERT_EQ(static_cast<void*>(u), static_cast<void*>(t));
  EXPECT_EQ(GetAppDataChunk(u, kA, 0x10, 0), nullptr);
  u->~Thing();
}

TEST(AppData, ThreadsKeepTheirObjectsApart) {
  constexpr int kThreads = 8, kRounds = 500;
  std::vector<Thing> things(kThreads);
  Thing shared;
  std::vector<std::thread> threads;
  std::vector<int> wrong(kThreads, 0);
  for (int k = 0; k < kThreads; k++)
    threads.emplace_back([&, k] {
      for (int r = 0; r < kRounds; r++) {
        auto* v = static_cast<int*>(MAX_malloc(sizeof(int)));
        *v = k * kRounds + r;
        AddAppDataChunk(&things[size_t(k)], kA, 0x10, 0, sizeof(int), v);
        AppDataChunk* c = GetAppDataChunk(&things[size_t(k)], kA, 0x10, 0);
        if (!c || *static_cast<int*>(c->data) != k * kRounds + r) wrong[size_t(k)]++;
        // Every thread its own sub-id on one object.
        AddAppDataChunk(&shared, kB, 0x10, DWORD(k), 4, bytes("abc"));
        if (r % 2) RemoveAppDataChunk(&shared, kB, 0x10, DWORD(k));
      }
    });
  for (auto& t : threads) t.join();
  for (int k = 0; k < kThreads; k++) {
    EXPECT_EQ(wrong[size_t(k)], 0) << k;
    AppDataChunk* c = GetAppDataChunk(&things[size_t(k)], kA, 0x10, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(*static_cast<int*>(c->data), k * kRounds + kRounds - 1);
    EXPECT_EQ(GetAppDataChunk(&shared, kB, 0x10, DWORD(k)), nullptr) << "the last round removed it";
  }
}

}  // namespace
