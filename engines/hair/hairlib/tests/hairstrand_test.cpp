// kalo-test: threads HairPoolThreads
#include "khair/hairstrand.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "hairfixture.h"
#include "khair/hairpools.h"
#include "kutils/exception.h"

using namespace KUtils;
using namespace hairtest;

TEST(HairStrand, ExpandsIntoSegmentsWithIdsKeptAcrossCollapses) {
  Source source;
  source.knots = 5;
  StrandKnots k({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}}, {0.1f, 0.1f, 0.1f, 0.1f, 0.1f});
  StaticHairStrand strand;
  strand.id = 4;
  strand.init(&source, k.p.data(), k.a.data(), k.b.data(), 1, nullptr);
  EXPECT_EQ(strand.primitiveTypeFlags(), 0x921);
  EXPECT_EQ(strand.isExpandable(), 1);
  RecordingServer server;
  server.nextId = 500;
  // Each segment line is one 40-byte pool element.
  EXPECT_EQ(strand.expand(&server, 0), 4 * 40);
  EXPECT_EQ(server.lastReserve, std::vector<int>{4});
  // Made first to last at the head: registered from the last segment on.
  EXPECT_EQ(server.added, (std::vector<int>{503, 502, 501, 500}));
  for (StaticHairSegmentLine* s = strand.segments.head; s; s = s->next) {
    EXPECT_EQ(s->owner, &strand);
    EXPECT_EQ(s->primitiveTypeFlags(), 0x920);
  }
  EXPECT_EQ(strand.segments.tail->id, 500);
  EXPECT_GT(staticSegmentLinePool().getBlockCount(), 0);
  EXPECT_EQ(strand.collapse(&server, 0), 4 * 40);
  EXPECT_EQ(server.removed, (std::vector<int>{503, 502, 501, 500}));
  EXPECT_EQ(strand.segments.head, nullptr);
  EXPECT_EQ(staticSegmentLinePool().getBlockCount(), 0);
  server.added.clear();
  EXPECT_EQ(strand.expand(&server, 0), 4 * 40);
  EXPECT_EQ(server.reserveCalls, 1);
  EXPECT_EQ(server.added, (std::vector<int>{503, 502, 501, 500}));
  strand.collapse(&server, 0);
  EXPECT_EQ(staticSegmentLinePool().getBlockCount(), 0);
}

TEST(HairStrand, OneKnotStrandExpandsIntoNothing) {
  Source source;
  source.knots = 1;
  StrandKnots k({{0, 0, 0}}, {0.1f});
  StaticHairStrand strand;
  strand.init(&source, k.p.data(), k.a.data(), k.b.data(), 1, nullptr);
  RecordingServer server;
  EXPECT_EQ(strand.expand(&server, 0), 0);
  EXPECT_EQ(server.lastReserve, std::vector<int>{0});
  EXPECT_EQ(strand.segments.head, nullptr);
  EXPECT_EQ(strand.collapse(&server, 0), 0);
}

TEST(HairStrand, BoundsClipAndSplit) {
  Source source;
  source.knots = 2;
  StrandKnots k({{0, 0, 0}, {0, 4, 0}}, {0.5f, 0.5f});
  StaticHairStrand strand;
  strand.init(&source, k.p.data(), k.a.data(), k.b.data(), 1, nullptr);
  StaticBox box;
  strand.getBox(box);
  EXPECT_NEAR(box.pmin.x, -0.5f, 1e-6f);
  EXPECT_NEAR(box.pmax.y, 4.0f, 1e-6f);
  // Split at y = 3 and at y = 30, outside the box: only the plane moves.
  for (float y : {3.0f, 30.0f}) {
    StaticBox lo, hi;
    strand.splitBox(1, y, lo, hi);
    EXPECT_EQ(lo.pmax.y, y);
    EXPECT_EQ(hi.pmin.y, y);
    EXPECT_EQ(lo.pmin, box.pmin);
    EXPECT_EQ(hi.pmax, box.pmax);
  }
  // Knots outside the clip box leave an empty box.
  StaticBox clip(Vector(10, 10, 10), Vector(11, 11, 11));
  StaticHairStrand clipped;
  clipped.init(&source, k.p.data(), k.a.data(), k.b.data(), 1, &clip);
  StaticBox cb;
  clipped.getBox(cb);
  EXPECT_TRUE(cb.isEmpty());
}

TEST(HairStrand, MovingSplitOnAVelocityAxisCutsTheVelocityBox) {
  Source source;
  source.knots = 2;
  StrandKnots k({{0, 0, 0}, {1, 0, 0}}, {0.1f, 0.1f});
  const std::vector<Vector> vel = {{0, 2, 0}, {0, 3, 0}}, zero = {{0, 0, 0}, {0, 0, 0}};
  MovingHairStrand strand;
  strand.init(&source, 0, k.p.data(), k.a.data(), k.b.data(), 1, vel.data(), zero.data(), zero.data(), 1, nullptr);
  MovingBox box, lo, hi;
  strand.getBox(box);
  strand.splitBox(5, 2.5f, lo, hi);
  EXPECT_EQ(lo.motion.pmax.y, 2.5f);
  EXPECT_EQ(hi.motion.pmin.y, 2.5f);
  EXPECT_EQ(lo.pos.pmax.y, box.pos.pmax.y);
  EXPECT_EQ(hi.pos.pmin.y, box.pos.pmin.y);
  // The segment's own split: the velocity edges cross the plane, the
  // positions follow with the same fraction.
  RecordingServer server;
  strand.expand(&server, 0);
  MovingBox sl, sr;
  strand.segments.head->splitBox(5, 2.5f, sl, sr);
  EXPECT_EQ(sl.motion.pmax.y, 2.5f);
  EXPECT_EQ(sr.motion.pmin.y, 2.5f);
  EXPECT_NEAR(sl.pos.pmax.x, 0.5f, 1e-6f);
  EXPECT_NEAR(sr.pos.pmin.x, 0.5f, 1e-6f);
  EXPECT_EQ(sl.t0, 0.0f);
  EXPECT_EQ(sl.t1, 1.0f);
  strand.collapse(&server, 0);
}

TEST(HairPools, BlocksComeAndGoWithTheirElements) {
  SlotMemoryPool& pool = staticSegmentLinePool();
  ASSERT_EQ(pool.getBlockCount(), 0);
  EXPECT_EQ(pool.getSlotsPerBlock(), 65534);
  EXPECT_EQ(staticStrandPool().getSlotsPerBlock(), 65535);
  EXPECT_EQ(movingStrandPool().getSlotsPerBlock(), 54050);
  StaticHairStrand owner;
  SegmentLineList<StaticHairSegmentLine> list;
  for (int i = 0; i < 65534; i++) list.pushFront(&owner, i);
  EXPECT_EQ(pool.getBlockCount(), 1);
  StaticHairSegmentLine* last = list.pushFront(&owner, 65534);
  EXPECT_EQ(pool.getBlockCount(), 2);
  EXPECT_EQ(last->id, 65534);
  EXPECT_EQ(list.freeAll(), 65535);
  EXPECT_EQ(pool.getBlockCount(), 0);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KALO_HAIR_NO_ADDRESS_LIMIT 1
#endif

TEST(HairPools, AFailedTakeIsReportedAndLeavesNothingMade) {
#ifdef KALO_HAIR_NO_ADDRESS_LIMIT
  GTEST_SKIP() << "the sanitizers' runtime needs the address space this test takes away";
#endif
  ASSERT_EQ(staticSegmentLinePool().getBlockCount(), 0);
  // With the address space capped so that the pool can make one block but
  // not the second the strand needs, the expansion reports the failure,
  // gives back what it made and registers nothing.
  EXPECT_EXIT(
      {
        Source source;
        source.knots = 70000;
        std::vector<Vector> knots(70000, Vector(0, 0, 0));
        StaticHairStrand strand;
        strand.init(&source, knots.data(), knots.data(), knots.data(), 1, nullptr);
        RecordingServer server;
        server.lastReserve.reserve(4);
        server.added.reserve(4);
        long pages = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
          if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
          std::fclose(f);
        }
        struct rlimit lim;
        lim.rlim_cur = rlim_t(pages) * 4096 + (1 << 20);
        lim.rlim_max = RLIM_INFINITY;
        setrlimit(RLIMIT_AS, &lim);
        // Whatever the heap still holds free is taken too, so that no block
        // can come from it.
        // Each block holds the one before it, the last kept through a
        // volatile link, so that the allocations stay.
        static void* volatile held;
        for (std::size_t chunk = 1 << 20; chunk >= 64; chunk /= 4)
          while (void* p = std::malloc(chunk)) {
            *static_cast<void**>(p) = held;
            held = p;
          }
        // Room for one block of segment lines, not for the second one the
        // strand needs: the first block's segments are given back.
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
          if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
          std::fclose(f);
        }
        lim.rlim_cur = rlim_t(pages) * 4096 + (7 << 19);
        setrlimit(RLIMIT_AS, &lim);
        try {
          strand.expand(&server, 0);
        } catch (const ExceptionMsg&) {
          std::_Exit(staticSegmentLinePool().getBlockCount() == 0 && strand.segments.head == nullptr &&
                             server.added.empty() && server.lastReserve.size() == 1
                         ? 3
                         : 4);
        }
        std::_Exit(5);
      },
      ::testing::ExitedWithCode(3), "");
}

TEST(HairPoolThreads, ManyThreadsExpandAndCollapseTogether) {
  Source source;
  source.knots = 6;
  StrandKnots k({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}},
                {0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f});
  constexpr int kThreads = 8, kStrands = 3000;
  std::vector<StaticHairStrand> strands(kThreads * kStrands);
  for (size_t i = 0; i < strands.size(); i++) {
    strands[i].id = int(i);
    strands[i].init(&source, k.p.data(), k.a.data(), k.b.data(), 1, nullptr);
  }
  RecordingServer server;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; round++) {
        for (int i = 0; i < kStrands; i++) strands[t * kStrands + i].expand(&server, t);
        for (int i = 0; i < kStrands; i += 2) strands[t * kStrands + i].collapse(&server, t);
        for (int i = 1; i < kStrands; i += 2) strands[t * kStrands + i].collapse(&server, t);
      }
    });
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(staticSegmentLinePool().getBlockCount(), 0);
  // Ids were reserved once per strand and never overlap.
  EXPECT_EQ(server.reserveCalls, kThreads * kStrands);
  std::vector<int> seen;
  for (const StaticHairStrand& s : strands) seen.push_back(s.firstSegmentId);
  std::sort(seen.begin(), seen.end());
  for (size_t i = 1; i < seen.size(); i++) EXPECT_EQ(seen[i] - seen[i - 1], 5);
}
