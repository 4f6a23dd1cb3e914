// kalo-test: threads FrameDataThreads
// One cache frame: its initial state, trilinear sampling inside, on the
// last layer and outside the grid, cell fetches, the channel range cache,
// many threads sampling one frame, and the frame list's report of frames
// never released.
#include <cfloat>
#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "controls/debuglog.h"
#include "gtest/gtest.h"
#include "volumegrid/framedata.h"

namespace TorvinFrame {
namespace {

// Channel c holds f(x, y, z) = c + x + 10 y + 100 z: trilinear sampling
// reproduces it exactly inside the grid.
void fill(TorvinFrameData& f, int nx, int ny, int nz, std::vector<int> channels) {
  f.setResolution(nx, ny, nz);
  for (int c : channels) {
    // Widening nx first makes the whole product a size_t. Cells lie with x running fastest, then
    // y, then z.
    std::vector<float> v(size_t(nx) * ny * nz);
    for (int z = 0; z < nz; z++)
      for (int y = 0; y < ny; y++)
        for (int x = 0; x < nx; x++) v[size_t(x + nx * (y + ny * z))] = float(c + x + 10 * y + 100 * z);
    // A failed assertion leaves this helper only; the calling test runs on without the channel.
    ASSERT_TRUE(f.storeChannel(c, std::move(v)));
  }
}

// Takes fractional positions too, so it gives the expected value between cells: channel 1 at
// (1.25, 0.5, 2.75) is 1 + 1.25 + 5 + 275 = 282.25.
float linear(int c, float x, float y, float z) { return float(c) + x + 10 * y + 100 * z; }

TEST(FrameData, ANewFrameHoldsNothing) {
  TorvinFrameData f;
  EXPECT_EQ(f.res[0], 0);
  EXPECT_EQ(f.refCount.load(), -1);
  EXPECT_EQ(f.vectorScale, 1.0f);
  EXPECT_TRUE(f.groups.empty());
  EXPECT_GE(f.groups.capacity(), 4u);
  for (int c = 0; c < kChannelCount; c++) {
    EXPECT_EQ(f.channelData(c), nullptr);
    // A minimum above the maximum marks a range that has not been computed yet.
    EXPECT_EQ(f.rangeMin(c), FLT_MAX);
    EXPECT_EQ(f.rangeMax(c), -FLT_MAX);
  }
  EXPECT_EQ(f.channelData(-1), nullptr);
  EXPECT_EQ(f.channelData(32), nullptr);
  EXPECT_TRUE(f.textRecord.empty() && f.sourcePath.empty() && f.channelMapText.empty());
  EXPECT_EQ(f.compressedCount(), 0);
  EXPECT_EQ(f.channelMask, 0u);
  EXPECT_EQ(f.timeStep, 1.0f / 30.0f);
  EXPECT_EQ(f.auxValue, 0.001f);
  EXPECT_TRUE(f.particleBox.isEmpty());
}

TEST(FrameData, TrilinearInsideOnTheLastLayerAndOutside) {
  TorvinFrameData f;
  fill(f, 4, 3, 5, {0, 1, 2});
  const struct {
    const char* what;
    float p[3];
    // Sampling clamps each axis on its own: in a grid 4 cells wide, x = 7.5 reads as 3 while y and
    // z stay. A NaN coordinate reads as 0.
    float expected[3];  // the position the value is that of
  } cases[] = {
      {"a cell corner", {1, 1, 1}, {1, 1, 1}},
      {"inside", {1.25f, 0.5f, 2.75f}, {1.25f, 0.5f, 2.75f}},
      {"on the last layer in x", {3.0f, 1.5f, 1.5f}, {3.0f, 1.5f, 1.5f}},
      {"on the last layer in every axis", {3, 2, 4}, {3, 2, 4}},
      {"past the last layer", {7.5f, 1.0f, 1.0f}, {3.0f, 1.0f, 1.0f}},
      {"below the first", {-2.0f, -0.5f, 1.5f}, {0.0f, 0.0f, 1.5f}},
      {"far outside", {1e30f, -1e30f, 1e30f}, {3, 0, 4}},
      {"not a number", {NAN, 1.0f, 1.0f}, {0.0f, 1.0f, 1.0f}},
  };
  for (const auto& c : cases) {
    // The expected values are all zero or more, so an element left unwritten shows up as -1.
    float out[3] = {-1, -1, -1};
    ASSERT_EQ(f.sampleGridChannels(c.p, 0, 3, out), 1) << c.what;
    // The largest value here is 2 + 3 + 20 + 400 = 425, at the last cell of channel 2.
    for (int ch = 0; ch < 3; ch++)
      EXPECT_NEAR(out[ch], linear(ch, c.expected[0], c.expected[1], c.expected[2]), 1e-3f) << c.what << " " << ch;
  }
}

TEST(FrameData, SamplesOfAbsentChannels) {
  TorvinFrameData f;
  fill(f, 3, 3, 3, {1});
  const float p[3] = {1, 1, 1};
  float out[3] = {7, 7, 7};
  // The first channel asked for decides the result. Without it the call returns 0 and clears the
  // output, even though channel 1 does have data.
  EXPECT_EQ(f.sampleGridChannels(p, 0, 3, out), 0) << "the first channel is absent";
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[2], 0.0f);
  float kept[2] = {7, 7};
  EXPECT_EQ(f.sampleGridChannels(p, 1, 2, kept), 1);
  // 1 + 1 + 10 + 100 = 112, read exactly at a cell.
  EXPECT_EQ(kept[0], linear(1, 1, 1, 1));
  EXPECT_EQ(kept[1], 7.0f) << "an absent channel keeps its element";
  float none[1];
  EXPECT_EQ(f.sampleGridChannels(p, 15, 2, none), 0) << "channels 0..15 only";
}

TEST(FrameData, CellFetchClampsIntoTheGrid) {
  TorvinFrameData f;
  fill(f, 4, 3, 2, {3, 4});
  const struct {
    // In a 4x3x2 grid, cell (-5, 9, 1) becomes (0, 2, 1), so channel 3 answers 3 + 0 + 20 + 100 =
    // 123.
    int cell[3];
    int at[3];
  } cases[] = {{{1, 2, 1}, {1, 2, 1}}, {{-5, 9, 1}, {0, 2, 1}}, {{9, -1, 9}, {3, 0, 1}}};
  for (const auto& c : cases) {
    float out[3] = {-1, -1, -1};
    ASSERT_EQ(f.fetchGridCells(c.cell, 3, 3, out), 1);
    EXPECT_EQ(out[0], linear(3, float(c.at[0]), float(c.at[1]), float(c.at[2])));
    EXPECT_EQ(out[1], linear(4, float(c.at[0]), float(c.at[1]), float(c.at[2])));
    // Here an absent later channel is written as 0, whereas sampleGridChannels leaves its element
    // as it was.
    EXPECT_EQ(out[2], 0.0f) << "channel 5 has no data";
  }
  float out[2] = {5, 5};
  const int cell[3] = {0, 0, 0};
  EXPECT_EQ(f.fetchGridCells(cell, 0, 2, out), 0);
  EXPECT_EQ(out[0], 0.0f);
}

TEST(FrameData, TheRangeOfAnEmptyChannelWaitsForItsData) {
  TorvinFrameData f;
  f.setResolution(2, 2, 2);
  float range[2] = {9, 9};
  // Asking too early must not cache an empty range, or the data stored below would be hidden
  // behind it.
  EXPECT_EQ(f.getChannelRange(5, range), 0);
  EXPECT_EQ(f.rangeMin(5), FLT_MAX) << "still not computed";
  EXPECT_EQ(f.getChannelRange(32, range), 0);
  ASSERT_TRUE(f.storeChannel(5, {3, -1, 4, 1, 5, 9, 2, 6}));
  EXPECT_EQ(f.getChannelRange(5, range), 1);
  EXPECT_EQ(range[0], -1.0f);
  // The second element is the extent, not the maximum: 9 - (-1) = 10. The cached maximum itself is
  // 9.
  EXPECT_EQ(range[1], 10.0f);
  EXPECT_EQ(f.rangeMax(5), 9.0f);
  // A stored channel of the wrong size is refused.
  EXPECT_FALSE(f.storeChannel(6, {1, 2, 3}));
  // Eight values do fit this 2x2x2 grid, so it is the channel number that is refused.
  EXPECT_FALSE(f.storeChannel(32, std::vector<float>(8)));
}

TEST(FrameDataThreads, SixteenThreadsSampleOneFrame) {
  TorvinFrameData f;
  fill(f, 16, 12, 10, {0, 1, 2, 3});
  std::vector<std::thread> threads;
  // Each thread counts in its own element, so no lock is needed; the main thread reads the counts
  // after joining.
  std::vector<int> wrong(16, 0);
  for (int t = 0; t < 16; t++)
    threads.emplace_back([&, t] {
      float range[2];
      for (int i = 0; i < 2000; i++) {
        // The positions stay within x 14.9, y 10.9 and z 8.9, inside the 16x12x10 grid, so no
        // clamping occurs and linear holds at p itself.
        const float p[3] = {float((i * 7 + t) % 150) / 10.0f, float((i * 3) % 110) / 10.0f, float(i % 90) / 10.0f};
        float out[4];
        if (f.sampleGridChannels(p, 0, 4, out) != 1) wrong[size_t(t)]++;
        for (int c = 0; c < 4; c++)
          if (std::fabs(out[c] - linear(c, p[0], p[1], p[2])) > 1e-2f) wrong[size_t(t)]++;
        // The smallest value of channel c is c, at cell (0, 0, 0). No range is asked for before
        // the threads start, and four threads share each channel, so their first requests can
        // meet.
        if (i % 100 == 0 && (!f.getChannelRange(t % 4, range) || range[0] != float(t % 4))) wrong[size_t(t)]++;
      }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < 16; t++) EXPECT_EQ(wrong[size_t(t)], 0) << t;
}

TEST(FrameData, TheListReportsFramesNeverReleased) {
  const std::string path = std::string(::testing::TempDir()) + "/framelist_" + std::to_string(getpid()) + ".log";
  setDebugLogPath(path.c_str(), 1);
  {
    // The inner scope ends the list before the log is read, so that its report is already in the
    // file.
    FrameDataArray list;
    auto* a = new TorvinFrameData();
    a->frameNumber = 3;
    a->refCount = 2;
    auto* b = new TorvinFrameData();
    b->frameNumber = 8;
    b->refCount = 1;
    auto* c = new TorvinFrameData();
    list.add(a);
    list.add(b);
    list.add(c);
    EXPECT_TRUE(list.remove(c));
    EXPECT_FALSE(list.remove(c));
    // remove hands the frame back without deleting it, so the test has to delete it.
    delete c;
    EXPECT_EQ(list.size(), 2u);
  }
  setDebugLogPath("", 0);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  // The frame added last is reported first, and c is missing because it was removed.
  EXPECT_EQ(text.str(), "Torvin cache file not released 8 ref:1\nTorvin cache file not released 3 ref:2\n");
  std::remove(path.c_str());
}

}  // namespace
}  // namespace TorvinFrame
