/*
 * Plays the render servers against the render task, without a renderer or a network. FakeEnv
 * supplies regions, clock and host names and records what the task writes and reports; TaskFixture
 * starts an image on it and wraps the wire encoding. A test asks for a region, returns a result
 * for that region and pass, and checks the status codes, the recorded writes or the region that
 * comes next. Time moves only when a test sets the clock, so limits and intervals are exact. The
 * last test runs sixteen threads against one task.
 */
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "bptcore/task.h"
#include "bptcore/wire.h"

using namespace bpt;
using KUtils::DRHostId;

namespace {

// A sampler over an image in square buckets, a settable clock and a
// recording frame buffer.
struct FakeEnv : TaskEnvironment {
  // x1 and y1 are exclusive. With buckets of 4 the default image of 8 by 4 pixels gives two
  // regions of 16 pixels each, the numbers most tests below count on.
  Region image{0, 0, 8, 4};
  int bucket = 4;
  int next = 0;
  bool dr = false;
  std::uint32_t tick = 1000;
  std::int64_t secs = 0;
  std::map<std::pair<int, int>, int> writes;
  bool nextRegion(Region& r) override {
    // Rounding up keeps a partial bucket at the right or bottom edge: 64 pixels in buckets of 5
    // make (64 + 4) / 5 = 13 columns, and the clamp to x1 leaves the last one 4 pixels wide.
    int nx = (image.width() + bucket - 1) / bucket, ny = (image.height() + bucket - 1) / bucket;
    // False marks the end of a pass; the sampler stays exhausted until restartSampler sets next
    // back to 0.
    if (next >= nx * ny) return false;
    int bx = next % nx, by = next / nx;
    ++next;
    r = Region{image.x0 + bx * bucket, image.y0 + by * bucket, std::min(image.x1, image.x0 + (bx + 1) * bucket),
               std::min(image.y1, image.y0 + (by + 1) * bucket)};
    return true;
  }
  void restartSampler() override { next = 0; }
  bool distributed() override { return dr; }
  bool hostName(DRHostId h, char* b, std::size_t n) override {
    std::snprintf(b, n, "h%u", h.lo);
    return h.lo < 100;
  }
  std::uint32_t tickMs() override { return tick; }
  std::int64_t seconds() override { return secs; }
  // Counts writes per plane and pixel and ignores the colour. The key x + 100 * y is unique only
  // while x stays below 100.
  void writeChannel(int plane, int x, int y, const float*) override { writes[{plane, x + 100 * y}]++; }
  bool notifier = false;
  std::vector<Region> started, doneRegions, updates;
  bool hasNotifier() override { return notifier; }
  void regionStarted(const Region& r, const char*) override { started.push_back(r); }
  void regionDone(const Region& r) override { doneRegions.push_back(r); }
  void updateRectangle(const Region& r) override { updates.push_back(r); }
};

// The task works on env by reference, so env is declared first: members are built in this order
// and destroyed in reverse.
struct TaskFixture : ::testing::Test {
  FakeEnv env;
  BPTTask task{env};
  BPTImage image{0, 0, 8, 4};
  TaskImageSetup setup;
  int progress = 0;

  // Brings the task to the state in which it hands out regions of image 3. The order is init,
  // imageBegin, startImage; between the last two a request gets status 2. setup stays a member, so
  // a test can change it afterwards and call startImage again.
  void start(bool merging, int iterations, int first = 0) {
    image.addChannel(126);
    setup.merging = merging;
    setup.iterationCount = iterations;
    setup.firstIteration = first;
    setup.image = env.image;
    setup.lightChannels = {{}, {}};
    task.init();
    task.imageBegin(3);
    task.startImage(setup, &image, &progress);
  }
  // Only status 0 carries a reply to decode; on another status out keeps what the last successful
  // call left in it.
  int ask(DRHostId host, std::uint32_t word, RegionReply& out, int imageNumber = 3) {
    std::vector<std::uint8_t> reply;
    int status = task.getRenderData(host, word, 0, imageNumber, reply);
    if (status == 0) {
      EXPECT_TRUE(decodeRegionReply(reply.data(), reply.size(), setup.merging, out));
    }
    return status;
  }
  std::vector<std::uint8_t> result(const Region& r, const std::vector<BPTLightVertex>& vs = {}) {
    RegionResult res;
    res.region = r;
    res.colors.assign(std::size_t(r.width() * r.height()) * 3, 1.0f);
    res.vertices = vs;
    return encodeRegionResult(res, setup.withSplats, setup.merging);
  }
  // The pass travels in the low bits of the request word, and the task accepts the result only for
  // a region that is active in that pass.
  int send(DRHostId host, const Region& r, int pass, const std::vector<BPTLightVertex>& vs = {}) {
    auto b = result(r, vs);
    return task.setRenderData(host, kRequestRegion | std::uint32_t(pass), 0, 3, b.data(), b.size());
  }
  int vertices(int pass, int startIndex, std::int32_t& word, std::size_t& n) {
    std::vector<std::uint8_t> reply;
    int status = task.getRenderData(DRHostId{}, kRequestLightVertices | std::uint32_t(pass), startIndex, 3, reply);
    std::vector<BPTLightVertex> recs;
    EXPECT_TRUE(decodeLightVertexReply(reply.data(), reply.size(), word, recs));
    n = recs.size();
    return status;
  }
};

}  // namespace

TEST_F(TaskFixture, ThreeIterationsHandOutPassesZeroToTwoThenFinish) {
  start(false, 3);
  std::vector<int> passes;
  RegionReply r;
  int status;
  while ((status = ask(DRHostId{}, kRequestRegion, r)) == 0) {
    passes.push_back(r.pass);
    EXPECT_EQ(send(DRHostId{}, r.region, r.pass), 0);
  }
  EXPECT_EQ(status, 1);
  EXPECT_EQ(passes, (std::vector<int>{0, 0, 1, 1, 2, 2}));
  EXPECT_EQ(task.progressText(), "Rendering image (pass 3)");
  EXPECT_EQ(r.channelIds, std::vector<std::int32_t>{126});
  // Every pixel was written once a pass.
  for (auto& [k, n] : env.writes) EXPECT_EQ(n, 3);
  EXPECT_EQ(env.writes.size(), 32u);
}

TEST_F(TaskFixture, FirstIterationOffsetsThePasses) {
  start(false, 2, 5);
  std::vector<int> passes;
  RegionReply r;
  while (ask(DRHostId{}, kRequestRegion, r) == 0) passes.push_back(r.pass);
  EXPECT_EQ(passes, (std::vector<int>{5, 5, 6, 6}));
}

TEST_F(TaskFixture, ImageNumbersStopAndStart) {
  RegionReply r;
  task.init();
  task.imageBegin(3);
  EXPECT_EQ(ask(DRHostId{}, kRequestRegion, r, 3), 2);  // not started
  start(false, 1);
  EXPECT_EQ(ask(DRHostId{}, kRequestRegion, r, 2), 1);  // older image
  EXPECT_EQ(ask(DRHostId{}, kRequestRegion, r, 4), 2);  // newer image
  EXPECT_EQ(ask(DRHostId{}, 0xc00000, r), 4);           // unknown kind
  EXPECT_EQ(ask(DRHostId{}, 0, r), 4);
  env.dr = true;
  EXPECT_EQ(ask(DRHostId{500, 0}, kRequestRegion, r), 4);  // unknown host
  env.dr = false;
  task.imageEnd();  // a server still asking for the ended image is done
  EXPECT_EQ(ask(DRHostId{}, kRequestRegion, r), 1);
  task.imageBegin(4);
  EXPECT_EQ(ask(DRHostId{}, kRequestRegion, r, 4), 2);  // the next image has not started
  task.stop();
  EXPECT_EQ(ask(DRHostId{}, kRequestRegion, r), 3);
}

TEST_F(TaskFixture, RenderTimeEndsTheImageAtAPassEnd) {
  start(false, 1000);
  setup.renderTimeMinutes = 0.5f;
  task.startImage(setup, &image, &progress);
  RegionReply r;
  ASSERT_EQ(ask(DRHostId{}, kRequestRegion, r), 0);
  env.tick += 31000;  // past the limit in the middle of pass 0: the pass is finished
  ASSERT_EQ(ask(DRHostId{}, kRequestRegion, r), 0);
  EXPECT_EQ(r.pass, 0);
  // The limit takes effect only between passes, so the third request ends the image although 999
  // iterations are left.
  EXPECT_EQ(ask(DRHostId{}, kRequestRegion, r), 1);
  // The millisecond tick wraps without ending a render early.
  start(false, 1000);
  setup.renderTimeMinutes = 0.5f;
  // The tick is 4096 ms short of wrapping; adding 0x2000 = 8192 brings it to 0x1000. Unsigned
  // subtraction still gives 8192 ms elapsed, under the limit of 30000.
  env.tick = 0xfffff000u;
  task.imageBegin(3);
  task.startImage(setup, &image, &progress);
  env.tick += 0x2000;
  int n = 0;
  while (ask(DRHostId{}, kRequestRegion, r) == 0 && n < 20) ++n;
  EXPECT_EQ(n, 20);
}

TEST_F(TaskFixture, AFailedServersRegionsGoOutAgainWithTheirPasses) {
  env.dr = true;
  start(false, 5);
  RegionReply a, b, c;
  ASSERT_EQ(ask(DRHostId{1, 0}, kRequestRegion, a), 0);
  ASSERT_EQ(ask(DRHostId{1, 0}, kRequestRegion, b), 0);
  ASSERT_EQ(ask(DRHostId{2, 0}, kRequestRegion, c), 0);  // pass 1's first region
  EXPECT_EQ(c.pass, 1);
  EXPECT_EQ(task.activeRegionCount(), 3u);
  task.hostFailed(DRHostId{1, 0});
  EXPECT_EQ(task.activeRegionCount(), 1u);
  RegionReply x, y;
  // Pass 1 still has its second region to hand out, but the two returned ones come first and keep
  // pass 0. Their order is left open.
  ASSERT_EQ(ask(DRHostId{2, 0}, kRequestRegion, x), 0);
  ASSERT_EQ(ask(DRHostId{2, 0}, kRequestRegion, y), 0);
  EXPECT_EQ(x.pass, 0);
  EXPECT_EQ(y.pass, 0);
  EXPECT_TRUE((x.region == a.region && y.region == b.region) || (x.region == b.region && y.region == a.region));
  // The failed host's late result is refused and not merged.
  auto before = env.writes.size();
  // Region a is active again, now for server 2, so a result is matched by host as well as by
  // region and pass.
  EXPECT_EQ(send(DRHostId{1, 0}, a.region, 0), 4);
  EXPECT_EQ(env.writes.size(), before);
  EXPECT_EQ(send(DRHostId{2, 0}, x.region, 0), 0);
  EXPECT_EQ(send(DRHostId{2, 0}, x.region, 0), 4);  // twice: the second is not active any more
  // A refusal leaves the region active, which is why the same region with pass 1 is accepted right
  // after.
  EXPECT_EQ(send(DRHostId{2, 0}, c.region, 0), 4);  // wrong pass
  EXPECT_EQ(send(DRHostId{2, 0}, c.region, 1), 0);
}

TEST_F(TaskFixture, TheNotifierSeesRegionsOrPendingRectanglesByTheInterval) {
  env.notifier = true;
  start(false, 2);
  RegionReply a, b;
  ASSERT_EQ(ask(DRHostId{}, kRequestRegion, a), 0);
  EXPECT_EQ(env.started.size(), 1u);  // interval 0: every region start and end
  EXPECT_EQ(send(DRHostId{}, a.region, 0), 0);
  ASSERT_EQ(env.doneRegions.size(), 1u);
  EXPECT_EQ(env.doneRegions[0], a.region);
  // Interval 5: no per-region news; one rectangle at most every 5 s,
  // covering every region returned since the last.
  setup.updateInterval = 5;
  task.startImage(setup, &image, &progress);
  env.started.clear();
  env.doneRegions.clear();
  // With the image started at 0 s, the result at 1 s only adds to the pending rectangle, and the
  // one at 6 s sends it.
  env.secs = 1;
  ASSERT_EQ(ask(DRHostId{}, kRequestRegion, a), 0);
  ASSERT_EQ(ask(DRHostId{}, kRequestRegion, b), 0);
  EXPECT_TRUE(env.started.empty());
  EXPECT_EQ(send(DRHostId{}, a.region, a.pass), 0);
  EXPECT_TRUE(env.updates.empty());
  env.secs = 6;
  EXPECT_EQ(send(DRHostId{}, b.region, b.pass), 0);
  ASSERT_EQ(env.updates.size(), 1u);
  EXPECT_EQ(env.updates[0], (Region{0, 0, 8, 4}));
  EXPECT_TRUE(env.doneRegions.empty());
}

TEST_F(TaskFixture, AResultAfterTheImageEndedIsRefused) {
  start(false, 1);
  RegionReply r;
  ASSERT_EQ(ask(DRHostId{}, kRequestRegion, r), 0);
  task.imageEnd();  // writes every pixel once from the accumulator
  EXPECT_EQ(env.writes.size(), 32u);
  env.writes.clear();
  EXPECT_EQ(send(DRHostId{}, r.region, 0), 4);
  EXPECT_TRUE(env.writes.empty());
  EXPECT_EQ(ask(DRHostId{}, kRequestRegion, r), 1);
}

TEST_F(TaskFixture, MalformedResultsAreRefusedAndNothingMerged) {
  start(false, 1);
  RegionReply r;
  ASSERT_EQ(ask(DRHostId{}, kRequestRegion, r), 0);
  auto b = result(r.region);
  for (std::size_t cut = 0; cut < b.size(); cut += 7)
    EXPECT_EQ(task.setRenderData(DRHostId{}, kRequestRegion, 0, 3, b.data(), cut), 4);
  auto bad = b;
  wire::putI32(bad.data() + 8, 9);  // x1 past the image
  EXPECT_EQ(task.setRenderData(DRHostId{}, kRequestRegion, 0, 3, bad.data(), bad.size()), 4);
  EXPECT_EQ(task.setRenderData(DRHostId{}, kRequestLightVertices, 0, 3, b.data(), b.size()), 4);
  EXPECT_TRUE(env.writes.empty());
  // The refusals above must not use up the region: the intact result still counts and writes its 4
  // by 4 = 16 pixels.
  EXPECT_EQ(task.setRenderData(DRHostId{}, kRequestRegion, 0, 3, b.data(), b.size()), 0);
  EXPECT_EQ(env.writes.size(), 16u);
}

TEST_F(TaskFixture, MergingWaitsForThePassAndHandsOutItsLightVertices) {
  start(true, 3);
  RegionReply r1, r2, w;
  // With merging the low bits of the request name the pass the server wants, and a server told to
  // wait gets status 0 with a 5 inside the reply, not an error status.
  ASSERT_EQ(ask(DRHostId{}, kRequestRegion | 0, r1), 0);
  ASSERT_EQ(ask(DRHostId{}, kRequestRegion | 1, w), 0);
  EXPECT_EQ(w.status, 5);  // another pass than the current one
  ASSERT_EQ(ask(DRHostId{}, kRequestRegion | 0, r2), 0);
  ASSERT_EQ(ask(DRHostId{}, kRequestRegion | 0, w), 0);
  EXPECT_EQ(w.status, 5);  // the pass has no more regions: wait
  // The pass moves on once its regions are handed out; both results are still missing here.
  EXPECT_EQ(task.currentPass(), 1);
  std::int32_t word;
  std::size_t n;
  ASSERT_EQ(vertices(0, 0, word, n), 0);
  EXPECT_EQ(word, 7);
  EXPECT_EQ(n, 0u);
  BPTLightVertex v{};
  v.vertexCount = 2;
  EXPECT_EQ(send(DRHostId{}, r1.region, 0, {v, v, v}), 0);
  ASSERT_EQ(vertices(0, 0, word, n), 0);
  EXPECT_EQ(word, 0);  // pass 0 still has a region out
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(send(DRHostId{}, r2.region, 0, {v}), 0);
  ASSERT_EQ(vertices(0, 1, word, n), 0);
  // All regions are in, so word 6 marks the list as complete. It holds 3 + 1 = 4 records, and
  // starting at 1 leaves 3.
  EXPECT_EQ(word, 6);
  EXPECT_EQ(n, 3u);
  ASSERT_EQ(vertices(0, 4, word, n), 0);  // start index = count
  EXPECT_EQ(word, 6);
  EXPECT_EQ(n, 0u);
  ASSERT_EQ(vertices(0, 99, word, n), 0);
  EXPECT_EQ(n, 0u);
  ASSERT_EQ(ask(DRHostId{}, kRequestRegion | 1, r1), 0);
  EXPECT_EQ(r1.status, 0);
}

TEST_F(TaskFixture, TheFifthPassReusesTheOldestOfFourBuffers) {
  start(true, 10);
  std::int32_t word;
  std::size_t n;
  for (int p = 0; p < 4; ++p) vertices(p, 0, word, n);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(task.bufferPass(i), i);
  vertices(2, 0, word, n);  // a held pass takes no new buffer
  vertices(4, 0, word, n);
  EXPECT_EQ(task.bufferPass(0), 4);
  EXPECT_EQ(task.bufferPass(1), 1);
  // Pass 5 replaces pass 1, now the oldest held. Had the repeated request for pass 2 taken a
  // buffer, passes 4 and 5 would sit one place further on.
  vertices(5, 0, word, n);
  EXPECT_EQ(task.bufferPass(1), 5);
}

// kalo-test: threads BptTaskThreads
TEST(BptTaskThreads, ManyWorkersEachPixelOncePerPass) {
  FakeEnv env;
  env.image = Region{0, 0, 64, 48};
  env.bucket = 5;
  env.dr = true;
  BPTTask task(env);
  BPTImage image(0, 0, 64, 48);
  image.addChannel(126);
  TaskImageSetup setup;
  setup.iterationCount = 7;
  setup.image = env.image;
  setup.lightChannels = {{}};
  task.init();
  task.imageBegin(1);
  int progress = 0;
  task.startImage(setup, &image, &progress);
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t)
    threads.emplace_back([&, t] {
      DRHostId host{std::uint32_t(t % 3), 0};
      for (;;) {
        std::vector<std::uint8_t> reply;
        int s = task.getRenderData(host, kRequestRegion, 0, 1, reply);
        if (s == 2) {
          std::this_thread::yield();
          continue;
        }
        if (s != 0) return;
        RegionReply r;
        ASSERT_TRUE(decodeRegionReply(reply.data(), reply.size(), false, r));
        RegionResult res;
        res.region = r.region;
        // The colour is the pass number, so the mean is (0 + 1 + ... + 6) / 7 = 3 only if the
        // passes are all there; a pixel left out of pass 6, for example, would not average 3.
        res.colors.assign(std::size_t(r.region.width() * r.region.height()) * 3, float(r.pass));
        auto b = encodeRegionResult(res, true, false);
        ASSERT_EQ(task.setRenderData(host, kRequestRegion | std::uint32_t(r.pass), 0, 1, b.data(), b.size()), 0);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(task.activeRegionCount(), 0u);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      float v[3];
      image.read(0, x, y, v);
      ASSERT_EQ(v[0], 3.0f) << x << "," << y;  // the mean of passes 0..6
    }
  EXPECT_EQ(image.lightPathCount(), 7 * 64 * 48);
}
