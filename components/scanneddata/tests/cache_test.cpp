// kalo-test: threads ScanCacheThreads
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <thread>

#include "scanned/holdercache.h"
#include "scanned/scanfile.h"
#include "scantesting.h"
#include "threadpool.h"

using namespace MatScanned;

namespace {
SyntheticScan smallScan(float gray) {
  SyntheticScan s;
  s.tableCells = 64;
  s.color = KUtils::Color(gray);
  return s;
}
}  // namespace

TEST(ScanCache, TwoMaterialsShareOneHolder) {
  KaloTest::TempFolder dir;
  const std::string a = ScanTest::writeScan(dir, "a.klscan", smallScan(0.5f));
  ScanTest::LogCapture log;
  DataHolder* first = nullptr;
  DataHolder* second = nullptr;
  ASSERT_TRUE(bindHolder(first, a.c_str()));
  ASSERT_TRUE(bindHolder(second, a.c_str()));
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->refCount, 2);
  EXPECT_EQ(cachedHolderCount(), 1);
  EXPECT_EQ(log.countOf("holder found " + a + "\n"), 1);
  // Re-binding to the same path reads nothing.
  ASSERT_TRUE(bindHolder(first, a.c_str()));
  EXPECT_EQ(log.countOf("skip load\n"), 1);
  EXPECT_EQ(first->refCount, 2);
  EXPECT_EQ(log.countOf("load material"), 1);
  releaseHolder(first);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(log.countOf("release " + a + " 2\n"), 1);
  EXPECT_EQ(log.countOf("scanmat: unload"), 0);
  EXPECT_EQ(second->refCount, 1);
  releaseHolder(second);
  EXPECT_EQ(log.countOf("release " + a + " 1\n"), 1);
  EXPECT_EQ(log.countOf("scanmat: unload " + a + "\n"), 1);
  EXPECT_EQ(cachedHolderCount(), 0);
  releaseHolder(second);  // an empty slot: nothing
  EXPECT_EQ(log.countOf("release"), 2);
}

TEST(ScanCache, BindingElsewhereReleasesFirst) {
  KaloTest::TempFolder dir;
  const std::string a = ScanTest::writeScan(dir, "a.klscan", smallScan(0.5f));
  const std::string missing = dir.file("missing.klscan");
  ScanTest::LogCapture log;
  DataHolder* slot = nullptr;
  ASSERT_TRUE(bindHolder(slot, a.c_str()));
  const int live = liveHolderCount();
  EXPECT_FALSE(bindHolder(slot, missing.c_str()));
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(cachedHolderCount(), 0);
  EXPECT_EQ(liveHolderCount(), live - 1);
  // The failed holder's unload line names no file.
  EXPECT_EQ(log.countOf("scanmat: unload \n"), 1);
}

TEST(ScanCache, OneFileTwoPathsIsTwoHolders) {
  KaloTest::TempFolder dir;
  const std::string a = ScanTest::writeScan(dir, "a.klscan", smallScan(0.5f));
  const std::string b = dir.path + "/./a.klscan";
  DataHolder *x = nullptr, *y = nullptr, *z = nullptr;
  ASSERT_TRUE(bindHolder(x, a.c_str()));
  ASSERT_TRUE(bindHolder(y, b.c_str()));
  EXPECT_NE(x, y);
  const std::string c = ScanTest::writeScan(dir, "c.klscan", smallScan(0.25f));
  ASSERT_TRUE(bindHolder(z, c.c_str()));
  ASSERT_EQ(cachedHolderCount(), 3);
  // Removing the first puts the last in its place.
  releaseHolder(x);
  EXPECT_EQ(cachedHolderCount(), 2);
  EXPECT_EQ(findHolder(c.c_str()), z);
  EXPECT_EQ(findHolder(b.c_str()), y);
  EXPECT_EQ(findHolder(a.c_str()), nullptr);
  releaseHolder(y);
  releaseHolder(z);
}

TEST(ScanCache, ReloadSeesTheNewFile) {
  // A bound holder keeps its data when the file changes (re-binding skips
  // the load); Reload reads the new file in place and keeps the bindings.
  KaloTest::TempFolder dir;
  const std::string a = ScanTest::writeScan(dir, "a.klscan", smallScan(0.5f));
  DataHolder *x = nullptr, *y = nullptr;
  ASSERT_TRUE(bindHolder(x, a.c_str()));
  ASSERT_TRUE(bindHolder(y, a.c_str()));
  ScanTest::writeScan(dir, "a.klscan", smallScan(0.25f));
  ASSERT_TRUE(bindHolder(x, a.c_str()));
  EXPECT_EQ(x->shots[0].meanColors[0], KUtils::Color(0.5f));
  ASSERT_TRUE(reloadHolder(*x));
  EXPECT_EQ(y->shots[0].meanColors[0], KUtils::Color(0.25f));
  EXPECT_EQ(x->refCount, 2);
  // A reload of a cut file fails and leaves the holder nameless in the cache.
  const std::string bytes = ScanTest::readAll(a);
  dir.write("a.klscan", bytes.substr(0, bytes.size() / 2));
  EXPECT_FALSE(reloadHolder(*x));
  EXPECT_STREQ(x->fileName, "");
  EXPECT_EQ(cachedHolderCount(), 1);
  releaseHolder(x);
  releaseHolder(y);
  EXPECT_EQ(cachedHolderCount(), 0);
}

TEST(ScanCacheThreads, ManyMaterialsManyThreads) {
  // 12 threads bind and release materials among four files while a writer
  // keeps replacing one file and cutting another underneath them. Never
  // more holders live than files (plus the one being loaded by each
  // failing binder), every binding of a good file shares one holder, and
  // when all are released nothing is left.
  KaloTest::TempFolder dir;
  std::vector<std::string> paths;
  for (int i = 0; i < 4; i++)
    paths.push_back(ScanTest::writeScan(dir, "f" + std::to_string(i) + ".klscan", smallScan(0.1f * (i + 1))));
  const std::string good = ScanTest::readAll(paths[3]);
  const int before = liveHolderCount();
  std::atomic<bool> stop{false};
  std::atomic<int> peak{0}, failures{0};
  std::thread writer([&] {
    int n = 0;
    while (!stop) {
      // Replaced whole through a rename, or cut in place.
      ScanTest::writeScan(dir, "tmp.klscan", smallScan(n++ % 2 ? 0.5f : 0.75f));
      std::rename(dir.file("tmp.klscan").c_str(), paths[2].c_str());
      dir.write("f3.klscan", n % 3 ? good : good.substr(0, good.size() / 3));
    }
  });
  const int threads = 12;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; t++)
    workers.emplace_back([&, t] {
      std::mt19937 g(static_cast<unsigned>(t));
      DataHolder* slots[3] = {};
      for (int i = 0; i < 300; i++) {
        DataHolder*& s = slots[g() % 3];
        if (g() % 4 == 0) {
          releaseHolder(s);
        } else if (!bindHolder(s, paths[g() % paths.size()].c_str())) {
          failures++;
        }
        int live = liveHolderCount() - before, p = peak.load();
        while (live > p && !peak.compare_exchange_weak(p, live)) {
        }
        // Another thread may be binding the same holder: its count is read
        // under the cache's lock.
        if (s) {
          ASSERT_GT(referencesOf(s), 0);
        }
      }
      for (auto& s : slots) releaseHolder(s);
    });
  for (auto& w : workers) w.join();
  stop = true;
  writer.join();
  EXPECT_EQ(cachedHolderCount(), 0);
  EXPECT_EQ(liveHolderCount(), before);
  // Loads are made one at a time under the cache's lock: at most one
  // holder beyond the four files' exists at any moment.
  EXPECT_LE(peak.load(), 5);
  EXPECT_GT(failures.load(), 0);  // the cut file was met
}
