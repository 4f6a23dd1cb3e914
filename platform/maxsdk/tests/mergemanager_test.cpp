// kalo-test: threads MergeManagerThreads
// A merge's manager as the node-handle message carries it: found by its
// token while it lives, never by a part that is not one, and the exclusion
// list renumbered through it.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "max/scene/excllist.h"
#include "max/scene/inode.h"
#include "max/scene/mergemanager.h"

namespace {

struct Merge : IMergeManager {
  std::map<ULONG, ULONG> renumbered;
  bool NewHandle(ULONG oldHandle, ULONG& newHandle) const override {
    auto it = renumbered.find(oldHandle);
    if (it == renumbered.end()) return false;
    newHandle = it->second;
    return true;
  }
};

TEST(MergeManager, FoundByItsTokenOnlyWhileItLives) {
  PartID stale = 0;
  {
    Merge a, b;
    EXPECT_EQ(IMergeManager::FromPart(a.AsPart()), &a);
    EXPECT_EQ(IMergeManager::FromPart(b.AsPart()), &b);
    EXPECT_NE(a.AsPart(), b.AsPart());
    stale = a.AsPart();
    for (PartID p : {PartID(0), PART_ALL}) {
      EXPECT_NE(a.AsPart(), p);
      EXPECT_EQ(IMergeManager::FromPart(p), nullptr) << p;
    }
  }
  EXPECT_EQ(IMergeManager::FromPart(stale), nullptr);
}

TEST(MergeManager, TheListNamesRenumberedNodesByTheirNewHandles) {
  INode kept, before, after;
  ExclList list;
  list.AddNode(&kept);
  list.AddNode(&before);
  list.SetSize(3);  // an empty entry stays empty
  Merge merge;
  merge.renumbered[before.GetHandle()] = after.GetHandle();
  merge.renumbered[0] = kept.GetHandle();
  list.OnMerge(&merge);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list[0], &kept);
  EXPECT_EQ(list[1], &after);
  EXPECT_EQ(list[2], nullptr);
  list.OnMerge(nullptr);
  EXPECT_EQ(list[1], &after);
}

// Merges on several threads at once (scripts merging into scenes of their
// own) each get a token of their own, and each finds itself.
TEST(MergeManagerThreads, TokensStayDistinctUnderManyThreads) {
  constexpr int kThreads = 8, kRounds = 2000;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back([&] {
      for (int r = 0; r < kRounds; r++) {
        Merge a, b;
        if (a.AsPart() == b.AsPart() || IMergeManager::FromPart(a.AsPart()) != &a ||
            IMergeManager::FromPart(b.AsPart()) != &b)
          wrong++;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
