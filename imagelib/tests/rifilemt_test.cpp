// kalo-test: threads
#include <gtest/gtest.h>

#include <algorithm>

#include "kimage/rifilemt.h"
#include "kutils/threadmanager.h"
#include "rawimage_support.h"

using namespace rawtest;

namespace {

constexpr int kBucket = 16;
constexpr int kBucketsX = 4, kBucketsY = 3;

// Buckets written one region at a time, as a render writes them, with a note
// in the middle of the channel data.
struct BucketFile {
  std::string path = tempPath("buckets.klimg");
  std::vector<RegionPtr> regions;

  BucketFile() {
    RIFile f;
    f.Create(path.c_str(), nullptr);
    f.WriteHeader(32);
    f.WriteResolution(kBucket * kBucketsX, kBucket * kBucketsY, 1.0f);
    for (int by = 0; by < kBucketsY; by++) {
      for (int bx = 0; bx < kBucketsX; bx++) {
        regions.push_back(makeRegion(standardChannels(), bx * kBucket, by * kBucket, kBucket, kBucket, by * 10 + bx));
        f.WTChannelInfo(regions.back().get());
        f.WTRegion(regions.back().get(), 0, bx, by);
        if (by == 1 && bx == 1) f.WTNote("halfway");
      }
    }
    f.Close();
  }
  ~BucketFile() { unlink(path.c_str()); }
};

std::vector<RegionRecord> sorted(std::vector<RegionRecord> r) {
  std::sort(r.begin(), r.end());
  return r;
}

}  // namespace

TEST(RIFileMT, SameRegionsWithAnyNumberOfThreads) {
  BucketFile file;
  RIFile single;
  ASSERT_FALSE(single.Open(file.path.c_str(), nullptr).getHead());
  Recorder expected;
  ASSERT_EQ(single.Read(&expected), 0);
  ASSERT_EQ(expected.regions.size(), static_cast<std::size_t>(kBucketsX * kBucketsY * 4));
  KUtils::ThreadManager* pool = KUtils::newThreadManager();
  for (int threads : {1, 2, 8}) {
    for (KUtils::ThreadManager* manager : {static_cast<KUtils::ThreadManager*>(nullptr), pool}) {
      RIFileMT mt(manager, threads);
      ASSERT_FALSE(mt.Open(file.path.c_str(), nullptr).getHead());
      // Two reads through one object reuse its buffers.
      for (int pass = 0; pass < 2; pass++) {
        Recorder r;
        ASSERT_EQ(mt.Read(&r), 0) << threads;
        EXPECT_EQ(sorted(r.regions), sorted(expected.regions)) << threads;
        EXPECT_EQ(r.events, expected.events) << threads;
        // Every channel tag before the note is delivered before the note,
        // none after it before it.
        const int noteEvent =
            static_cast<int>(std::find(r.events.begin(), r.events.end(), "tag 269") - r.events.begin());
        int before = 0;
        for (std::size_t i = 0; i < r.regions.size(); i++) {
          const bool early = r.regions[i].y < kBucket || (r.regions[i].y == kBucket && r.regions[i].x <= kBucket);
          EXPECT_EQ(r.regionEventIndex[i] <= noteEvent, early) << threads;
          before += early;
        }
        EXPECT_EQ(before, 6 * 4);
      }
    }
  }
  KUtils::deleteThreadManager(pool);
}

TEST(RIFileMT, ReadsFromMemoryAsFromTheFile) {
  // A memory stream answers a read at its end with a failure: that is the
  // end of the scan, not an error, for the files of the one-reader test
  // and for a file of nothing but its header and index.
  BucketFile file;
  std::vector<Bytes> files = {readFile(file.path)};
  {
    const std::string path = tempPath("bare.klimg");
    RIFile f;
    ASSERT_FALSE(f.Create(path.c_str(), nullptr).getHead());
    f.WriteHeader(32);
    ASSERT_FALSE(f.Close().getHead());
    files.push_back(readFile(path));
    unlink(path.c_str());
  }
  for (Bytes& bytes : files) {
    std::vector<RegionRecord> expected;
    for (int threads : {1, 3}) {
      PBufStream s;
      s.setBuffer(bytes.data(), static_cast<int>(bytes.size()));
      s.open();
      RIFileMT mt(nullptr, threads);
      ASSERT_FALSE(mt.Open(nullptr, &s).getHead());
      Recorder r;
      EXPECT_EQ(mt.Read(&r), 0) << threads << " threads, " << bytes.size() << " bytes";
      if (threads == 1)
        expected = sorted(r.regions);
      else
        EXPECT_EQ(sorted(r.regions), expected);
    }
  }
}

TEST(RIFileMT, SkippedChannelTagsAndFailingJobs) {
  BucketFile file;
  RIFileMT mt(nullptr, 4);
  ASSERT_FALSE(mt.Open(file.path.c_str(), nullptr).getHead());
  Recorder skip;
  for (std::uint32_t t : {258u, 260u, 261u}) skip.skipTypes[t] = 1;
  ASSERT_EQ(mt.Read(&skip), 0);
  EXPECT_TRUE(skip.regions.empty());
  EXPECT_EQ(skip.acceptedRegions, kBucketsX * kBucketsY * 4);
  EXPECT_NE(std::find(skip.events.begin(), skip.events.end(), "note"), skip.events.end());

  Recorder refuse;
  refuse.regionAnswer = 0;
  EXPECT_EQ(mt.Read(&refuse), kRawMTRegionRefused);
  Recorder stop;
  stop.refuseType = 261;
  EXPECT_EQ(mt.Read(&stop), kRawMTJobTagRefused);
  mt.Close();

  // A corrupt stream in the first bucket stops the read after the jobs in
  // flight; the note and the later buckets never arrive.
  Bytes bytes = readFile(file.path);
  const ParsedFile p = parse(bytes);
  const auto first = std::find_if(p.tags.begin(), p.tags.end(), [](const ParsedTag& t) { return t.type == 261; });
  for (int k = 2; k < 10; k++) bytes[first->offset + 40 + k] ^= 0x33;
  writeFile(file.path, bytes);
  RIFileMT damaged(nullptr, 4);
  ASSERT_FALSE(damaged.Open(file.path.c_str(), nullptr).getHead());
  Recorder r;
  EXPECT_EQ(damaged.Read(&r), kRawMTInflateFailed);
  EXPECT_EQ(std::find(r.events.begin(), r.events.end(), "note"), r.events.end());
  EXPECT_LT(r.regions.size(), static_cast<std::size_t>(6 * 4));
}

TEST(RIFileMT, NotOpenAndDefaultThreads) {
  RIFileMT none(nullptr, 0);
  EXPECT_GE(none.getThreadCount(), 1);
  Recorder r;
  RIFileMT two(nullptr, 2);
  EXPECT_EQ(two.Read(&r), kRawMTNotOpen);
  RIFileMT one(nullptr, 1);
  EXPECT_EQ(one.Read(&r), kRawNotOpen);
}
