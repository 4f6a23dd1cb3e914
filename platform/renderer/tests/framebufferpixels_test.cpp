// The frame buffer's render channels (interface 0x7783B785) and its
// notifier, as an engine in the light-manager slot writes them.
// kalo-test: threads FrameBufferPixelsThreads
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kalo/channels/imagechannels.h"
#include "kalo/framebufferpixels.h"
#include "kalo/render.h"
#include "kutils/klregiondata.h"

namespace KUtils {
namespace {

// Drives a frame buffer's channel access from its empty state through setup, writes, replacement
// and release. The tests reach the same pixel object in two ways, through pixels() and through the
// interface lookup, and expect both to follow whatever image the buffer holds at that moment.
// Channel callbacks go to setup() as a list, and a channel's place in that list is the index which
// reads and writes use: colour 0, alpha 1, depth 2, real colour 3. The threaded test keeps looking
// up, writing and holding images while the main thread replaces them, so an image taken with
// acquireImage() is handed back with releaseImage().
struct Channels {
  ColorChannelCallback color;
  AlphaChannelCallback alpha;
  ColorChannelCallback real{"Real color", 122};
  DepthChannelCallback depth;
  std::vector<RegionChannelCallback*> list(bool withReal) {
    std::vector<RegionChannelCallback*> l{&color, &alpha, &depth};
    if (withReal) l.push_back(&real);
    return l;
  }
};

PixelBufferInterface* access(KaloFrameBuffer& fb) {
  return static_cast<PixelBufferInterface*>(fb.getInterface(0x7783B785u));
}

TEST(FrameBufferPixels, TheInterfaceFindsChannelsByTypeInTheCurrentImage) {
  KaloFrameBuffer fb;
  Channels c;
  ASSERT_NE(access(fb), nullptr);
  // An id one higher must give null, which a lookup answering to every id would fail.
  EXPECT_EQ(fb.getInterface(0x7783B786u), nullptr);
  EXPECT_EQ(access(fb), static_cast<PixelBufferInterface*>(&fb.pixels()));
  // No image yet: nothing to find, nothing to write.
  const float one[3] = {1, 2, 3};
  EXPECT_EQ(fb.pixels().channelOfType(126), -1);
  EXPECT_FALSE(fb.pixels().writeColor(0, 0, 0, one));
  EXPECT_EQ(access(fb)->getWidth(), 0);
  EXPECT_EQ(access(fb)->getChannelCount(), 0);
  EXPECT_EQ(fb.pixels().acquireImage(), nullptr);

  struct Case {
    bool real;
    // The real colour is appended last, so it sits at index 3 when present and leaves the other
    // indices alone when absent.
    int realIndex;
  } cases[] = {{false, -1}, {true, 3}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.real ? "with the real colour" : "without the real colour");
    // The second pass sets up over a live image with no release between, so it also checks that
    // the channel list is replaced, from three to four.
    fb.setup(7, 5, c.list(k.real));
    EXPECT_EQ(fb.pixels().channelOfType(126), 0);
    EXPECT_EQ(fb.pixels().channelOfType(125), 1);
    EXPECT_EQ(fb.pixels().channelOfType(122), k.realIndex);
    EXPECT_EQ(access(fb)->getWidth(), 7);
    EXPECT_EQ(access(fb)->getHeight(), 5);
    EXPECT_EQ(access(fb)->getChannelCount(), k.real ? 4 : 3);
    // Zeroed first, so the alias 126 below can only come from the call.
    PixelChannelInfo info{};
    ASSERT_EQ(access(fb)->getChannelInfo(0, &info), 1);
    EXPECT_EQ(info.alias, 126);
    EXPECT_EQ(access(fb)->getChannelInfo(9, &info), 0);
  }
  fb.release();
  EXPECT_EQ(fb.pixels().channelOfType(126), -1);
  EXPECT_EQ(access(fb)->getWidth(), 0);
}

TEST(FrameBufferPixels, WritesLandInTheImageAndNothingOutsideIt) {
  KaloFrameBuffer fb;
  Channels c;
  fb.setup(4, 3, c.list(true));
  const float v[3] = {0.25f, 0.5f, 2.0f};
  ASSERT_TRUE(fb.pixels().writeColor(0, 3, 2, v));
  ASSERT_TRUE(fb.pixels().writeColor(3, 0, 1, v));
  // The image holds it where the image's own readers look.
  KLRegionData* image = fb.getImage();
  // Pixels lie row by row: x = 3, y = 2 at width 4 is element 11, the last of the 12.
  const auto* px = reinterpret_cast<const float*>(image->getChannelBuffer(0)->element(2 * 4 + 3));
  EXPECT_EQ(px[0], 0.25f);
  EXPECT_EQ(px[1], 0.5f);
  EXPECT_EQ(px[2], 2.0f);
  // The end corner is exclusive, so this is the single pixel (0, 1), and out has room for just its
  // three floats.
  RegionRect r{0, 1, 1, 2, 0, 0};
  float out[3] = {};
  ASSERT_EQ(fb.pixels().getPixels2(3, -1, &r, kPixelRGBFloat, sizeof out, out, 0, 0, nullptr, 0), 1);
  EXPECT_EQ(out[2], 2.0f);
  float back[3] = {};
  ASSERT_TRUE(fb.pixels().readColor(0, 3, 2, back));
  EXPECT_EQ(back[1], 0.5f);

  // Each coordinate is one step outside the 4 x 3 image and channel 4 is one past the last. Depth
  // is a valid channel but holds one float per pixel, so a three-float write would spill into its
  // neighbours.
  struct Bad {
    const char* what;
    int channel, x, y;
  } bad[] = {{"left of the image", 0, -1, 0}, {"right of it", 0, 4, 0},     {"above it", 0, 0, -1},
             {"below it", 0, 0, 3},           {"no such channel", 4, 0, 0}, {"a negative channel", -1, 0, 0},
             {"depth: one float", 2, 0, 0}};
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    EXPECT_FALSE(fb.pixels().writeColor(b.channel, b.x, b.y, v));
    EXPECT_FALSE(fb.pixels().readColor(b.channel, b.x, b.y, back));
  }
  // Nothing but the two pixels was touched.
  int touched = 0;
  // The two channels of three floats. The count relies on a new image starting at zero, and a
  // pixel counts once however many of its components are set.
  for (int ch : {0, 3})
    for (int i = 0; i < 12; i++) {
      const auto* p = reinterpret_cast<const float*>(image->getChannelBuffer(ch)->element(i));
      touched += p[0] != 0.0f || p[1] != 0.0f || p[2] != 0.0f;
    }
  EXPECT_EQ(touched, 2);
}

TEST(FrameBufferPixels, TheNotifierIsTheFrameBuffers) {
  // Declared before the frame buffer, which keeps a pointer to it, so the listener outlives its
  // user.
  struct Listener : KaloFrameBufferNotifier {
    std::vector<RegionRect> started;
    void regionStarted(const RegionRect& r, const char*) override { started.push_back(r); }
  } listener;
  KaloFrameBuffer fb;
  EXPECT_EQ(fb.pixels().getNotifier(), nullptr);
  fb.setNotifier(&listener);
  EXPECT_EQ(fb.getNotifier(), &listener);
  fb.pixels().getNotifier()->regionStarted(RegionRect{1, 2, 3, 4, 0, 0}, "server 1");
  ASSERT_EQ(listener.started.size(), 1u);
  EXPECT_EQ(listener.started[0].x1, 3);
  // The defaults hear nothing and do nothing.
  KaloFrameBufferNotifier quiet;
  quiet.regionDone(RegionRect{});
  quiet.updateRect(RegionRect{});
  fb.setNotifier(nullptr);
  EXPECT_EQ(fb.getNotifier(), nullptr);
}

// Writers on many threads while the image is made anew and dropped under
// them: every write lands in a whole image or in none.
TEST(FrameBufferPixelsThreads, WritersNeverSeeAnImageBeingReplaced) {
  KaloFrameBuffer fb;
  Channels c;
  fb.setup(32, 32, c.list(false));
  std::atomic<bool> done{false};
  std::atomic<long> written{0}, refused{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; t++)
    writers.emplace_back([&, t] {
      const float v[3] = {float(t), 1, 1};
      for (int i = 0; !done.load(); i++) {
        // The image may go or change between this lookup and the write, so the write has to cope
        // with -1 or an index from an earlier image. The position itself always fits: x stays
        // below 16, y below 8, and the smallest image is 16 x 16.
        const int color = fb.pixels().channelOfType(126);
        // Each writer its own row, as render threads write their own pixels.
        if (fb.pixels().writeColor(color, i % 16, t, v))
          written.fetch_add(1);
        else
          refused.fetch_add(1);
        // Only a non-null image is released. Both sizes in use, 16 and 32, divide by 16, so any
        // other width would betray a half-made image.
        if (KLRegionData* held = fb.pixels().acquireImage()) {
          EXPECT_EQ(held->getWidth() % 16, 0);
          fb.pixels().releaseImage();
        }
      }
    });
  // At least 200 replacements, and on until the writers have written among
  // them.
  for (int round = 0; round < 200 || (written.load() < 2000 && round < 2000000); round++) {
    // Every third round drops the image. The others alternate 16 x 16 with four channels and 32 x
    // 32 with three, and colour stays at index 0 in both.
    if (round % 3 == 2)
      fb.release();
    else
      fb.setup(16 * (1 + round % 2), 16 * (1 + round % 2), c.list(round % 2 == 0));
  }
  // Must come before the joins, since the writers loop until they see it.
  done.store(true);
  for (std::thread& w : writers) w.join();
  EXPECT_GT(written.load(), 0);
}

}  // namespace
}  // namespace KUtils
