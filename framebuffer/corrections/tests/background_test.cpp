// The background stage: blocks of whole rows, nearest-neighbour scaling,
// underlay and foreground compositing, presets, and passes while the
// picture is dropped.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kfbcorrections/background.h"
#include "kutils/memorystream.h"

namespace {

using namespace KFBCorrections;

// A block holds the fewest whole rows that reach 131072 pixels: at width 1000 that is 132 rows or
// 132000 pixels, so 500 rows take four blocks, while 1024 x 128 fits exactly one and a single
// further row opens a second. A size with a zero side uses no blocks, yet allocate() still returns
// 1.
TEST(ColorImgBuffer, BlocksHoldWholeRows) {
  struct Case {
    int w, h;
    std::uint32_t perBlock;
    int blocks;
  } cases[] = {{1000, 500, 132000, 4}, {1024, 128, 131072, 1}, {1024, 129, 131072, 2}, {0, 10, 0, 0}, {7, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    ColorImgBuffer b;
    b.setSize(c.w, c.h);
    EXPECT_EQ(b.allocate(), 1);
    EXPECT_EQ(b.pixelsPerBlock(), c.perBlock);
    EXPECT_EQ(b.blocksUsed(), c.blocks);
  }
  // The last pixel of a picture whose blocks end unevenly.
  ColorImgBuffer b;
  b.setSize(1000, 500);
  ASSERT_EQ(b.allocate(), 1);
  const float px[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  // Row 499 falls in the fourth block, as its row 103 (499 - 3 * 132), and that block is not
  // filled to its end.
  b.setPixel(999, 499, px);
  b.setPixel(1000, 0, px);  // outside: ignored
  // The packed value carries alpha in its top byte and red in the next: 0x80 gives 128/255 and
  // 0xFF gives 1.
  b.setPixel8(0, 0, 0x80FF0000u);
  b.setTargetSize(1000, 500);
  float out[4];
  ASSERT_TRUE(b.sample(999, 499, out));
  EXPECT_EQ(out[3], 0.4f);
  ASSERT_TRUE(b.sample(0, 0, out));
  EXPECT_FLOAT_EQ(out[0], 1.0f);
  EXPECT_NEAR(out[3], 128.0f / 255.0f, 1e-6f);
  EXPECT_FALSE(b.sample(1000, 0, out));
}

// A target coordinate maps to x * picture width / target width, rounded down: 1999 * 1000 / 2000
// is 999.5 and reads pixel 999, and in the halving case 10 reads pixel 20.
TEST(ColorImgBuffer, NearestNeighbourScales) {
  struct Case {
    int pw, ph, iw, ih, x, y, sx, sy;
  } cases[] = {{1000, 500, 2000, 1000, 1999, 999, 999, 499}, {3000, 2000, 1500, 1000, 10, 10, 20, 20}};
  for (const Case& c : cases) {
    ColorImgBuffer b;
    b.setSize(c.pw, c.ph);
    ASSERT_EQ(b.allocate(), 1);
    const float mark[4] = {0.5f, 0.25f, 0.125f, 1.0f};
    b.setPixel(c.sx, c.sy, mark);
    float out[4];
    EXPECT_FALSE(b.sample(c.x, c.y, out)) << "no target size yet";
    b.setTargetSize(c.iw, c.ih);
    ASSERT_TRUE(b.sample(c.x, c.y, out));
    EXPECT_EQ(out[0], 0.5f);
    EXPECT_EQ(out[2], 0.125f);
  }
}

// A 4 x 1 picture of one colour with the given alpha.
std::shared_ptr<ColorImgBuffer> flat(float alpha) {
  auto pic = std::make_shared<ColorImgBuffer>();
  pic->setSize(4, 1);
  pic->allocate();
  const float c[4] = {0.4f, 0.2f, 0.8f, alpha};
  for (int x = 0; x < 4; x++) pic->setPixel(x, 0, c);
  return pic;
}

// Behind the render the picture is added times 1 - render alpha, so 0.25 gives 0.1 + 0.75 * 0.4;
// at alpha 0 it replaces the pixel instead. In front, the render is scaled by 1 - picture alpha
// and the picture's colour is added as stored, not multiplied by its own alpha.
TEST(Background, UnderlayAndForegroundCases) {
  struct Case {
    bool foreground;
    float renderAlpha, pictureAlpha;
    float expectRed;
  } cases[] = {
      {false, 0.0f, 1.0f, 0.4f},  // the picture's colour
      {false, 1.0f, 1.0f, 0.1f},  // unchanged
      {false, 0.25f, 1.0f, 0.1f + 0.75f * 0.4f},
      {true, 1.0f, 1.0f, 0.4f},         // replaced
      {true, 1.0f, 0.0f, 0.1f + 0.4f},  // added
      {true, 1.0f, 0.25f, 0.75f * 0.1f + 0.4f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expectRed);
    BackgroundCorrection bg;
    bg.setImageSize(4, 1);
    bg.setAsForeground(c.foreground);
    bg.setPicture(flat(c.pictureAlpha));
    bg.beginApply(0);
    // Three pixels from x = 2: the third lies beyond the picture.
    float rgb[9] = {0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f};
    const float a = c.renderAlpha;
    const float alpha[9] = {a, a, a, a, a, a, a, a, a};
    // x runs over 2, 3 and 4 in a picture four wide, so the third pixel has nothing to composite.
    // The alpha array is laid out like rgb, three floats per pixel.
    EXPECT_EQ(bg.apply(rgb, alpha, 3, 2, 0, 0), 0);
    EXPECT_NEAR(rgb[0], c.expectRed, 1e-6f);
    EXPECT_NEAR(rgb[3], c.expectRed, 1e-6f);
    EXPECT_EQ(rgb[6], 0.1f) << "outside the picture";
    float same[3] = {0.1f, 0.1f, 0.1f};
    EXPECT_EQ(bg.apply(same, nullptr, 1, 0, 0, 0), 0);
    EXPECT_EQ(same[0], 0.1f) << "no alpha: unchanged";
    // A last argument of 1 makes the stage refuse the pass: -1 comes back and the pixels stay as
    // they were.
    EXPECT_EQ(bg.apply(same, alpha, 1, 0, 0, 1), -1);
    EXPECT_EQ(same[0], 0.1f);
  }
}

TEST(Background, AFileThatDoesNotLoadLeavesAnEmptyPictureUntilDropped) {
  BackgroundCorrection bg;
  bg.setImageSize(4, 1);
  // After the failed load a picture object exists with width 0, so apply() succeeds and changes
  // nothing; picture() is null after dropPicture().
  bg.setImagePath("/nonexistent/picture.png");
  float rgb[3] = {0.1f, 0.2f, 0.3f};
  const float alpha[3] = {0, 0, 0};
  EXPECT_EQ(bg.apply(rgb, alpha, 1, 0, 0, 0), 0);
  EXPECT_EQ(rgb[0], 0.1f);
  ASSERT_TRUE(bg.picture());
  EXPECT_EQ(bg.picture()->width(), 0);
  bg.dropPicture();
  EXPECT_FALSE(bg.picture());
}

TEST(Background, PresetsRoundTrip) {
  BackgroundCorrection a;
  a.setImagePath("pictures/plate.png");
  a.setAsForeground(true);
  PMemStream s(64);
  s.open();
  a.save(&s);
  s.seek(0);
  BackgroundCorrection b;
  ASSERT_TRUE(b.load(&s, 2));
  EXPECT_EQ(b.getImagePath(), "pictures/plate.png");
  EXPECT_TRUE(b.getAsForeground());
  PMemStream zero(16);
  zero.open();
  // A stream beginning with four zero bytes is refused, and the path from the earlier load stays.
  const unsigned char z[4] = {0, 0, 0, 0};
  int n = 0;
  zero.write(z, 4, n);
  zero.seek(0);
  EXPECT_FALSE(b.load(&zero, 2));
  EXPECT_EQ(b.getImagePath(), "pictures/plate.png");
}

// kalo-test: threads BackgroundThreads
TEST(BackgroundThreads, PassesWhileThePictureIsDropped) {
  BackgroundCorrection bg;
  bg.setImageSize(4, 1);
  std::atomic<bool> stop{false};
  std::vector<std::thread> passes;
  for (int t = 0; t < 4; t++)
    passes.emplace_back([&] {
      while (!stop) {
        bg.beginApply(0);
        float rgb[12] = {};
        // Alpha 0 makes the picture replace the black pixel, so a value is either still 0 or
        // exactly one of the picture's channels; a sum or a half-read picture would show as
        // something else.
        const float alpha[12] = {};
        bg.apply(rgb, alpha, 4, 0, 0, 0);
        for (float v : rgb) ASSERT_TRUE(v == 0.0f || v == 0.4f || v == 0.2f || v == 0.8f);
      }
    });
  for (int i = 0; i < 500; i++) {
    bg.setPicture(flat(1.0f));
    bg.dropPicture();
  }
  // The passes loop until this is set, and they hold bg and stop by reference, so they must be
  // joined before either goes out of scope.
  stop = true;
  for (auto& t : passes) t.join();
}

}  // namespace
