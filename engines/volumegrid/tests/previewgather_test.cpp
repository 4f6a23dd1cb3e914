// The voxel preview from request to viewport: when it gathers, the CPU
// budgets and their coarsening, the jobs' slices, chunks running out, and
// the lock against a second caller.
// kalo-test: threads PreviewGatherThreads
#include "volumegrid/previewgather.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "kutils/threadmanager.h"
#include "volumegrid/framedata.h"

namespace KaloVolumeGrid {
namespace {

// Stands in for the viewport. Each draw call is copied into its own inner vector, so tests can
// count chunks as well as points, and can still look at the records after the pool has reused its
// chunks.
struct Recording : PreviewVoxelDrawer {
  int begins = 0, ends = 0;
  std::vector<std::vector<PreviewPointRecord>> points;
  std::vector<std::vector<PreviewArrowRecord>> arrows;
  // Optional hooks that let a test act in the middle of a drawing. Calling an empty std::function
  // throws, so each is tested before use.
  std::function<void()> onBegin, onPoints;
  void begin(const PreviewVoxelSettings&, const float*) override {
    ++begins;
    if (onBegin) onBegin();
  }
  void drawPoints(const PreviewPointRecord* r, int n) override {
    points.emplace_back(r, r + n);
    if (onPoints) onPoints();
  }
  void drawArrows(const PreviewArrowRecord* r, int n) override { arrows.emplace_back(r, r + n); }
  void end() override { ++ends; }
  std::size_t pointCount() const {
    std::size_t n = 0;
    for (auto& c : points) n += c.size();
    return n;
  }
};

// A grid of temperatures, all in range of a plain ramp unless given.
void makeFrame(TorvinFrame::TorvinFrameData& f, int nx, int ny, int nz, float value = 2000) {
  f.setResolution(nx, ny, nz);
  ASSERT_TRUE(f.storeChannel(1, std::vector<float>(std::size_t(nx) * ny * nz, value)));
}

// With the other kinds of preview off, each lit cell gives one point, so the expected counts
// follow from the grid size. Automatic range is off so that the ramp limits stay as set.
PreviewVoxelSettings temperatureOnly() {
  PreviewVoxelSettings s;
  s.prv_smoke = 0;
  s.prv_uvw = 0;
  s.prv_plank_t = 0;
  s.prv_autorange = 0;
  return s;
}

// A clock that spends 2 s of CPU per reading while `slow` says so.
struct FakeClock {
  std::atomic<long> ticks{0};
  std::function<bool()> slow = [] { return false; };
  std::function<double()> fn() {
    // Each slow reading is 2 s after the one before, and otherwise time stands still at 0. The
    // returned function keeps a pointer to this clock, which must outlive the last reading.
    return [this] { return slow() ? double(ticks.fetch_add(1) + 1) * 2.0 : 0.0; };
  }
};

TEST(PreviewUpdate, NothingEnabledCallsNoDrawing) {
  TorvinFrame::TorvinFrameData f;
  makeFrame(f, 4, 4, 4);
  PreviewVoxelSettings s = temperatureOnly();
  s.prv_temperature = 0;
  PreviewBufferHolder h;
  Recording r;
  MTGatherPreviewVoxels g(nullptr, 1);
  // Having nothing to show still counts as drawn, but begin() and end() are not called and the
  // holder gets no valid settings.
  EXPECT_EQ(updatePreview(s, 0, f, h, r, &g), kPreviewDrawn);
  EXPECT_EQ(r.begins + r.ends, 0);
  PreviewVoxelSettings out;
  EXPECT_FALSE(copySettingsOut(h, out));
}

TEST(PreviewUpdate, TheSameRequestGathersOnceAndAChangeGathersAgain) {
  TorvinFrame::TorvinFrameData f;
  makeFrame(f, 8, 8, 8);
  PreviewBufferHolder h;
  MTGatherPreviewVoxels g(nullptr, 2);
  const PreviewVoxelSettings s = temperatureOnly();
  Recording first;
  ASSERT_EQ(updatePreview(s, 0, f, h, first, &g), kPreviewDrawn);
  EXPECT_EQ(first.pointCount(), 512u);
  EXPECT_EQ(first.begins, 1);
  EXPECT_EQ(first.ends, 1);
  // Half the grid out of range underneath: an unchanged request still draws
  // what was gathered.
  float* t = f.getChannel(1);
  // Writing through the channel pointer changes the values without changing anything the request
  // is compared by. Only the new time further down makes the gathering run again and find 256 of
  // the 512 cells.
  std::fill(t, t + 256, 0.0f);
  Recording again;
  ASSERT_EQ(updatePreview(s, 0, f, h, again, &g), kPreviewDrawn);
  EXPECT_EQ(again.pointCount(), 512u);
  Recording later;
  ASSERT_EQ(updatePreview(s, 1, f, h, later, &g), kPreviewDrawn);  // another time
  EXPECT_EQ(later.pointCount(), 256u);
  PreviewVoxelSettings coarser = s;
  coarser.prv_dwnsmp = 1;
  Recording changed;
  ASSERT_EQ(updatePreview(coarser, 1, f, h, changed, &g), kPreviewDrawn);
  EXPECT_EQ(changed.pointCount(), 32u);  // 4 x 4 x 4 strided, half of them lit
  PreviewVoxelSettings out;
  ASSERT_TRUE(copySettingsOut(h, out));
  EXPECT_EQ(out.prv_dwnsmp, 1);
}

TEST(PreviewUpdate, TimeoutsCoarsenTheStrideAndAutoReductionOffIgnoresThem) {
  TorvinFrame::TorvinFrameData f;
  makeFrame(f, 64, 64, 16);
  // With reduction on, the stride doubles from 1 to 8 as prv_dwnsmp goes from 0 to 3 only if it
  // followed powers of two; the counts below show it is prv_dwnsmp + 1, so 3 means every fourth
  // cell: 16 x 16 x 4 points. With reduction off the clock stays slow throughout, yet all 65536
  // points are gathered.
  for (int autoreduct : {1, 0}) {
    PreviewBufferHolder h;
    MTGatherPreviewVoxels g(nullptr, 1);
    FakeClock clock;
    // Slow while the stride is below 4: three timeouts.
    clock.slow = [&] { return h.buffer && h.buffer->settings.prv_dwnsmp < 3; };
    g.cpuClock = clock.fn();
    PreviewVoxelSettings s = temperatureOnly();
    s.prv_autoreduct = autoreduct;
    Recording r;
    ASSERT_EQ(updatePreview(s, 0, f, h, r, &g), kPreviewDrawn) << autoreduct;
    PreviewVoxelSettings out;
    ASSERT_TRUE(copySettingsOut(h, out));
    EXPECT_EQ(out.prv_dwnsmp, autoreduct ? 3 : 0);
    EXPECT_EQ(r.pointCount(), autoreduct ? 16u * 16 * 4 : 64u * 64 * 16);
  }
}

TEST(PreviewUpdate, ASlowDrawingSkipsTheRestAndCoarsens) {
  TorvinFrame::TorvinFrameData f;
  makeFrame(f, 64, 64, 8);  // 32768 points: 8 chunks
  PreviewBufferHolder h;
  MTGatherPreviewVoxels g(nullptr, 1);
  bool drawing = false;
  FakeClock clock;
  // The clock turns slow only once begin() has been called, so the gathering stays within its
  // budget and only the drawing overruns.
  clock.slow = [&] { return drawing; };
  g.cpuClock = clock.fn();
  Recording r;
  r.onBegin = [&] { drawing = true; };
  EXPECT_EQ(updatePreview(temperatureOnly(), 0, f, h, r, &g), kPreviewDrawSlow);
  // The first chunk is drawn before the overrun is noticed, and the other seven are skipped. end()
  // is still called to match begin(), and the coarser setting is left in the buffer for the next
  // update.
  EXPECT_EQ(r.points.size(), 1u);
  EXPECT_EQ(r.ends, 1);
  EXPECT_EQ(h.buffer->settings.prv_dwnsmp, 1);
  // Without automatic reduction every chunk is drawn however long it takes.
  PreviewBufferHolder unlimited;
  PreviewVoxelSettings s = temperatureOnly();
  s.prv_autoreduct = 0;
  // Must be cleared again, or the second gathering would start with a slow clock.
  drawing = false;
  Recording all;
  all.onBegin = [&] { drawing = true; };
  EXPECT_EQ(updatePreview(s, 0, f, unlimited, all, &g), kPreviewDrawn);
  EXPECT_EQ(all.points.size(), 8u);
  EXPECT_EQ(unlimited.buffer->settings.prv_dwnsmp, 0);
}

// A single value everywhere leaves no range to spread the ramp over, and the channel is switched
// off in the gathered settings. Unlike a request with nothing enabled, this one was gathered, so
// begin() and end() run around an empty drawing and the settings can be copied out.
TEST(PreviewUpdate, AutoRangeTurningTheChannelOffDrawsAnEmptyPreview) {
  TorvinFrame::TorvinFrameData f;
  makeFrame(f, 4, 4, 4, 300);  // one temperature everywhere
  PreviewBufferHolder h;
  MTGatherPreviewVoxels g(nullptr, 1);
  PreviewVoxelSettings s = temperatureOnly();
  s.prv_autorange = 1;
  Recording r;
  EXPECT_EQ(updatePreview(s, 0, f, h, r, &g), kPreviewDrawn);
  EXPECT_EQ(r.begins, 1);
  EXPECT_EQ(r.ends, 1);
  EXPECT_TRUE(r.points.empty());
  PreviewVoxelSettings out;
  ASSERT_TRUE(copySettingsOut(h, out));
  EXPECT_EQ(out.prv_temperature, 0);
}

TEST(PreviewUpdate, SectionsInsideAndOutsideTheGrid) {
  TorvinFrame::TorvinFrameData f;
  makeFrame(f, 4, 3, 5);
  MTGatherPreviewVoxels g(nullptr, 1);
  // In the 4 x 3 x 5 grid a section across axis 0 holds 3 x 5 = 15 points, across axis 1 it holds
  // 4 x 5 = 20 and across axis 2 it holds 4 x 3 = 12. Level 5 on axis 2 is one past the last slice
  // and level -1 is before the first; both draw nothing and are not errors.
  const struct {
    int axis, level;
    std::size_t points;
  } cases[] = {{0, 1, 15}, {1, 2, 20}, {2, 4, 12}, {2, 5, 0}, {0, -1, 0}};
  for (auto& c : cases) {
    PreviewBufferHolder h;
    PreviewVoxelSettings s = temperatureOnly();
    s.sectionAxis = c.axis;
    s.prv_sect_lvl = c.level;
    Recording r;
    EXPECT_EQ(updatePreview(s, 0, f, h, r, &g), kPreviewDrawn);
    EXPECT_EQ(r.pointCount(), c.points) << c.axis << " " << c.level;
    for (auto& chunk : r.points)
      for (auto& p : chunk) EXPECT_EQ(p.pos[c.axis], float(c.level));
  }
}

// A chunk holds 4096 points, as 32768 points fill 8 of them. The 66560 points here need 17 chunks,
// one more than a block. At prv_dwnsmp 1 there are 130 x 128 = 16640 points, which fit in 5.
TEST(PreviewUpdate, AJobWithoutAChunkStopsDropsItsRecordsAndTheRetryTakesOver) {
  TorvinFrame::TorvinFrameData f;
  makeFrame(f, 260, 256, 1);  // 66560 points: more than one block of chunks
  PreviewBufferHolder h;
  MTGatherPreviewVoxels g(nullptr, 1);
  // A coarse gathering first: one block of 16 chunks and a snapshot of 5.
  PreviewVoxelSettings coarse = temperatureOnly();
  // This gathering leaves behind just what the retry will need: free chunks and a snapshot array
  // with room for 5. Without it the retry would ask for memory too and fail.
  coarse.prv_dwnsmp = 1;
  Recording warm;
  ASSERT_EQ(updatePreview(coarse, 0, f, h, warm, &g), kPreviewDrawn);
  ASSERT_EQ(h.buffer->points.allocated(), 16);
  // No more memory: the whole grid needs a 17th chunk.
  h.buffer->points.gate.left = 0;
  Recording r;
  ASSERT_EQ(updatePreview(temperatureOnly(), 0, f, h, r, &g), kPreviewDrawn);
  // Sixteen chunks take 65536 records. The job stops at the next one, so a single record is
  // counted as dropped and not the 1024 that were still to come.
  EXPECT_EQ(g.lastDroppedRecords, 1);
  EXPECT_EQ(h.buffer->settings.prv_dwnsmp, 1);
  EXPECT_EQ(r.pointCount(), 130u * 128);
  // No memory at all: every attempt fails and nothing is drawn.
  PreviewBufferHolder none;
  none.buffer = PreviewVoxelBuffer::create();
  // Here not even the first block can be had. Each failure coarsens and tries again, but the
  // attempts are bounded: they end with prv_dwnsmp at 40, and the buffer is never marked valid.
  none.buffer->points.gate.left = 0;
  Recording nothing;
  EXPECT_EQ(updatePreview(temperatureOnly(), 0, f, none, nothing, &g), kPreviewNoMemory);
  EXPECT_EQ(nothing.begins, 0);
  EXPECT_EQ(none.buffer->settings.prv_dwnsmp, 40);
  PreviewVoxelSettings out;
  EXPECT_FALSE(copySettingsOut(none, out));
}

TEST(PreviewSignature, SettingsTimeFrameAndItsTextsCount) {
  TorvinFrame::TorvinFrameData a, b;
  const PreviewVoxelSettings s;
  const std::uint64_t base = previewSignature(s, 0, a);
  EXPECT_EQ(base, previewSignature(s, 0, a));
  PreviewVoxelSettings t = s;
  t.prv_fuel_threshold2 = 2;
  EXPECT_NE(base, previewSignature(t, 0, a));
  EXPECT_NE(base, previewSignature(s, 5, a));
  // Frame b is as empty as a, so equal contents are not enough for an equal signature.
  EXPECT_NE(base, previewSignature(s, 0, b));
  a.sourcePath = "cache_0001.zfc";
  EXPECT_NE(base, previewSignature(s, 0, a));
}

// At stride 2 the slices are 0, 2, 4 up to 18, and four jobs take them in turn, so each job steps
// by 8: job 0 gets 0, 8 and 16, job 3 gets 6 and 14. Jobs do not share chunks, so the points of
// one chunk show one job's slices.
TEST(PreviewGatherThreads, FourJobsTakeInterleavedSlices) {
  KUtils::ThreadManager* pool = KUtils::newThreadManager();
  {
    TorvinFrame::TorvinFrameData f;
    makeFrame(f, 1, 1, 20);
    MTGatherPreviewVoxels g(pool, 4);
    PreviewBufferHolder h;
    PreviewVoxelSettings s = temperatureOnly();
    s.prv_dwnsmp = 1;
    Recording r;
    ASSERT_EQ(updatePreview(s, 0, f, h, r, &g), kPreviewDrawn);
    // A set, because the order of the chunks depends on which job publishes first.
    std::set<std::vector<int>> slices;
    for (auto& chunk : r.points) {
      std::vector<int> z;
      for (auto& p : chunk) z.push_back(int(p.pos[2]));
      std::sort(z.begin(), z.end());
      slices.insert(z);
    }
    const std::set<std::vector<int>> want = {{0, 8, 16}, {2, 10, 18}, {4, 12}, {6, 14}};
    EXPECT_EQ(slices, want);
  }
  // The inner block has already destroyed the gatherer, which was given this pool, before the pool
  // is deleted.
  KUtils::deleteThreadManager(pool);
}

TEST(PreviewGatherThreads, EightWorkersGatherWhatOneDoes) {
  KUtils::ThreadManager* pool = KUtils::newThreadManager();
  {
    TorvinFrame::TorvinFrameData f;
    f.setResolution(24, 20, 33);
    std::vector<float> t(24 * 20 * 33), vx(t.size()), vy(t.size(), 0), vz(t.size(), 0);
    for (std::size_t i = 0; i < t.size(); ++i) {
      // Scatters the temperatures over 500 to 3499, the same way on each run: cell 1 gets 500 +
      // 7919 % 3000 = 2419.
      t[i] = float(500 + (i * 7919) % 3000);
      vx[i] = float(i % 60);
    }
    ASSERT_TRUE(f.storeChannel(1, t));
    ASSERT_TRUE(f.storeChannel(4, vx));
    ASSERT_TRUE(f.storeChannel(5, vy));
    ASSERT_TRUE(f.storeChannel(6, vz));
    PreviewVoxelSettings s = temperatureOnly();
    s.prv_velocity = 1;
    // Workers publish in no fixed order, so the records are compared as a multiset, which ignores
    // order but still notices a lost or doubled record. The flag keeps a point and an arrow at the
    // same place apart.
    auto key = [](const Recording& r) {
      std::multiset<std::tuple<float, float, float, std::uint32_t, bool>> k;
      for (auto& c : r.points)
        for (auto& p : c) k.insert({p.pos[0], p.pos[1], p.pos[2], p.colour, false});
      for (auto& c : r.arrows)
        for (auto& p : c) k.insert({p.pos[0], p.pos[1], p.pos[2], p.colour, true});
      return k;
    };
    MTGatherPreviewVoxels one(nullptr, 1), eight(pool, 8);
    PreviewBufferHolder h1, h8;
    Recording r1, r8;
    ASSERT_EQ(updatePreview(s, 0, f, h1, r1, &one), kPreviewDrawn);
    for (int round = 0; round < 3; ++round) {
      Recording r;
      // The round is passed as the time, so each pass gathers anew instead of drawing the previous
      // result again.
      ASSERT_EQ(updatePreview(s, round, f, h8, r, &eight), kPreviewDrawn);
      EXPECT_EQ(key(r), key(r1));
    }
    // Without this the arrows could match merely because there were none.
    EXPECT_FALSE(r1.arrows.empty());
  }
  KUtils::deleteThreadManager(pool);
}

TEST(PreviewGatherThreads, ASecondCallWhileOneRunsIsRefused) {
  TorvinFrame::TorvinFrameData f;
  makeFrame(f, 4, 4, 4);
  MTGatherPreviewVoxels g(nullptr, 1);
  std::mutex m;
  std::condition_variable cv;
  bool inside = false, release = false;
  Recording r;
  // Parks the first call inside its drawing. The wait gives up the mutex meanwhile, so the main
  // thread can see `inside` and later set `release`; the predicates cover a wake-up that comes
  // early or before the wait.
  r.onBegin = [&] {
    std::unique_lock<std::mutex> l(m);
    inside = true;
    cv.notify_all();
    cv.wait(l, [&] { return release; });
  };
  PreviewBufferHolder h;
  int first = -1;
  std::thread t([&] { first = updatePreview(temperatureOnly(), 0, f, h, r, &g); });
  {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return inside; });
  }
  PreviewBufferHolder other;
  Recording r2;
  // The second call has its own holder and drawer and shares only the gatherer, so that is what
  // refuses it. It returns at once instead of waiting, and draws nothing.
  EXPECT_EQ(updatePreview(temperatureOnly(), 0, f, other, r2, &g), kPreviewBusy);
  EXPECT_EQ(r2.begins, 0);
  {
    std::lock_guard<std::mutex> l(m);
    release = true;
  }
  cv.notify_all();
  t.join();
  // `first` is written on the other thread and may only be read after the join.
  EXPECT_EQ(first, kPreviewDrawn);
  Recording r3;
  // The same holder that was refused now succeeds, so the finished call has released the gatherer.
  EXPECT_EQ(updatePreview(temperatureOnly(), 0, f, other, r3, &g), kPreviewDrawn);
}

TEST(PreviewCpuTime, ThreadClockAdvancesWithWork) {
  const double a = threadCpuSeconds();
  // volatile keeps the compiler from removing the loop, which must use up real CPU time for the
  // thread's clock to move.
  volatile double x = 0;
  for (int i = 0; i < 20000000; ++i) x = x + std::sqrt(double(i));
  EXPECT_GT(threadCpuSeconds(), a);
}

}  // namespace
}  // namespace KaloVolumeGrid
