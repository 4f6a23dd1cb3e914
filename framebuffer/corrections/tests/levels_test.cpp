// The histogram (bins, data range, painted bars) and the levels range.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "kfbcorrections/headercolor.h"
#include "kfbcorrections/levels.h"
#include "kutils/memorystream.h"

namespace {

using namespace KFBCorrections;

TEST(Histogram, EndsOfTheDataRangeLandInTheEndBins) {
  // Red 0, green 2, blue 1: the range is [0, 2].
  const std::vector<float> image = {0.0f, 2.0f, 1.0f, 0.5f, 1.999f, 0.0078125f};
  Histogram h;
  EXPECT_EQ(h.compute(2, 1, 256, image.data()), -1);
  float lo, hi;
  h.getDataRange(lo, hi);
  EXPECT_EQ(lo, 0.0f);
  EXPECT_EQ(hi, 2.0f);
  ASSERT_EQ(h.binCount(), 256);
  EXPECT_EQ(h.counts(0)[0], 1u);
  EXPECT_EQ(h.counts(1)[255], 2u);  // 2 and 1.999
  EXPECT_EQ(h.counts(2)[128], 1u);  // 1.0 * 128
  EXPECT_EQ(h.counts(2)[1], 1u);    // 1/128 of the way
  EXPECT_EQ(h.counts(0)[64], 1u);
  EXPECT_EQ(h.maxCount(1), 2u);
  // (1 + 0 + 0) / 3 is 0 in every bin but green's two.
  EXPECT_EQ(h.meanCount(), 0u);
}

TEST(Histogram, DegenerateImagesGiveEmptyCounts) {
  Histogram h;
  const std::vector<float> grey(30, 0.4f);
  h.compute(5, 2, 0, grey.data());
  float lo, hi;
  h.getDataRange(lo, hi);
  EXPECT_EQ(lo, 0.4f);
  EXPECT_EQ(hi, 0.4f);
  ASSERT_NE(h.counts(0), nullptr);
  for (int c = 0; c < 3; c++) EXPECT_EQ(h.maxCount(c), 0u);
  std::vector<unsigned char> px;
  h.paint(8, 4, px);
  for (unsigned char v : px) EXPECT_EQ(v, 48);

  h.compute(5, 2, 16, nullptr);
  h.getDataRange(lo, hi);
  EXPECT_EQ(lo, 0.0f);
  EXPECT_EQ(hi, 0.0f);
  EXPECT_EQ(h.binCount(), 16);
  h.compute(5, 2, -3, grey.data());  // keeps 16
  EXPECT_EQ(h.binCount(), 16);
  h.clear();
  EXPECT_EQ(h.binCount(), 256);
  EXPECT_TRUE(h.empty());

  // Values that are no number are left out and do not spoil the range.
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const std::vector<float> odd = {nan, 0.0f, 1.0f, inf, -inf, 0.5f};
  h.compute(2, 1, 4, odd.data());
  h.getDataRange(lo, hi);
  EXPECT_EQ(lo, 0.0f);
  EXPECT_EQ(hi, 1.0f);
  EXPECT_EQ(h.counts(0)[0], 0u);
  EXPECT_EQ(h.counts(1)[0], 1u);
  EXPECT_EQ(h.counts(2)[2], 1u);
  EXPECT_EQ(h.counts(2)[3], 1u);
}

// A 4-bin histogram with every pixel in one bin per channel.
Histogram oneBinEach() {
  std::vector<float> image;
  for (int i = 0; i < 30; i++) image.insert(image.end(), {0.0f, 0.5f, 1.0f});
  Histogram h;
  h.compute(30, 1, 4, image.data());
  h.setViewRange(0.0f, 1.0f);
  return h;
}

TEST(Histogram, PaintsBarsOverADarkBackground) {
  Histogram h = oneBinEach();
  // Mean (30 / 3 per bin, three bins) / 4 = 7: every bar is taller than the view.
  EXPECT_EQ(h.meanCount(), 7u);
  std::vector<unsigned char> px;
  const int w = 8, hgt = 10;
  h.paint(w, hgt, px);
  ASSERT_EQ(px.size(), size_t(w * hgt * 3));
  auto at = [&](int x, int y, int c) { return px[size_t((y * w + x) * 3 + c)]; };
  // Columns 0-1 show bin 0 (red), 4-5 bin 2 (green), 6-7 bin 3 (blue); the
  // bars stop one row short of the top.
  for (int y = 0; y < hgt; y++) {
    const bool top = y == 0;
    EXPECT_EQ(at(0, y, 0), top ? 48 : 160);
    EXPECT_EQ(at(0, y, 1), 48);
    EXPECT_EQ(at(4, y, 1), top ? 48 : 160);
    EXPECT_EQ(at(6, y, 2), top ? 48 : 160);
    EXPECT_EQ(at(2, y, 0), 48);
  }
  // Red hidden: its byte is 160 everywhere, so the background turns red.
  h.showChannel(0, false);
  h.paint(w, hgt, px);
  EXPECT_EQ(at(2, 0, 0), 160);
  EXPECT_EQ(at(2, 0, 1), 48);
  EXPECT_EQ(at(2, 0, 2), 48);
  h.paint(0, 5, px);
  EXPECT_TRUE(px.empty());
}

TEST(Histogram, MiddleDragScalesTheBars) {
  // Four grey pixels, one per bin: a mean of 1.
  std::vector<float> image = {0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.3f, 0.3f, 0.3f, 0.6f, 0.6f, 0.6f};
  Histogram h;
  h.compute(4, 1, 4, image.data());
  ASSERT_EQ(h.meanCount(), 1u);
  std::vector<unsigned char> px;
  const int w = 4, hgt = 21;
  h.paint(w, hgt, px);
  auto barHeight = [&](int x) {
    int n = 0;
    for (int y = 0; y < hgt; y++) n += px[size_t((y * w + x) * 3)] == 160;
    return n;
  };
  EXPECT_EQ(barHeight(1), 20);  // count 1 / mean 1 * 20
  h.beginDrag(100);
  h.dragTo(150);  // dragging down shrinks
  EXPECT_EQ(h.verticalScale(), 50);
  h.dragTo(50);
  EXPECT_EQ(h.verticalScale(), 150);
  h.endDrag();
  h.dragTo(0);
  EXPECT_EQ(h.verticalScale(), 150);
  // A new image keeps the scale; half of it halves the bars.
  h.compute(4, 1, 4, image.data());
  EXPECT_EQ(h.verticalScale(), 150);
  h.beginDrag(0);
  h.dragTo(100);
  h.paint(w, hgt, px);
  EXPECT_EQ(barHeight(1), 10);
}

TEST(Levels, DroppedNodesWidenTheRangeAndResetBringsItBack) {
  LevelsModel l;
  l.setRange(0.0f, 2.0f);
  EXPECT_FALSE(l.extendRange(1.5f));
  EXPECT_TRUE(l.extendRange(3.0f));
  EXPECT_TRUE(l.extendRange(-1.0f));
  float lo, hi;
  l.getRange(lo, hi);
  EXPECT_EQ(lo, -1.0f);
  EXPECT_EQ(hi, 3.0f);
  l.setLevels(0.5f, 2.5f);
  l.reset();
  l.getRange(lo, hi);
  EXPECT_EQ(lo, 0.0f);
  EXPECT_EQ(hi, 2.0f);
  float b, w;
  l.getLevels(b, w);
  EXPECT_EQ(b, 0.0f);
  EXPECT_EQ(w, 1.0f);

  Histogram h;
  const std::vector<float> image = {0.2f, 0.3f, 0.4f, 5.0f, 0.1f, 0.0f};
  h.compute(2, 1, 0, image.data());
  l.setLevels(-0.5f, 1.0f);
  l.getExtent(h, lo, hi);
  EXPECT_EQ(lo, -0.5f);
  EXPECT_EQ(hi, 5.0f);
}

TEST(Levels, AFailedLoadStillRecomputesTheViewRange) {
  LevelsModel l;
  l.setLevels(-2.0f, 4.0f);
  PMemStream s(16);
  s.open();
  const unsigned char bad[4] = {9, 0, 0, 0};
  int n = 0;
  s.write(bad, 4, n);
  s.seek(0);
  EXPECT_EQ(l.load(&s), 0);
  float lo, hi;
  l.getViewRange(lo, hi);
  EXPECT_EQ(lo, -2.0f);
  EXPECT_EQ(hi, 4.0f);
}

TEST(RolloutHeader, BrightensDarkAndDimsBrightParents) {
  struct Case {
    int parent, header;
  } cases[] = {
      {0x808080, 0x999999},                        // value 0.502 -> 0.6024
      {0xE6E6E6, 0xB8B8B8},                        // value 0.902 -> 0.7216
      {0xFFFFFF, 0xCCCCCC},                        // white -> 0.8
      {0x000000, 0x000000}, {0x400000, 0x4C0000},  // a pure red keeps its hue
      {0x004020, 0x004C26}, {0xE0C0A0, 0xB39980},
  };
  for (const Case& c : cases) EXPECT_EQ(rolloutHeaderColor(c.parent), c.header) << std::hex << c.parent;
}

}  // namespace
