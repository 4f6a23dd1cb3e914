// kalo-test: threads FrameLoaderThreads
// The frame for a time: the playback mapping, single frames shared between
// loaders, blends between frames and across a loop joint, the failure
// memory (damaged files are not read again for the same request, missing
// ones are looked for again, failed blends are tried again), smoothing
// turned on and off, header-only and empty-grid requests, and many
// loaders on many threads.
#include "volumegrid/frameloader.h"

#include <atomic>
#include <cmath>
#include <fstream>
#include <thread>
#include <vector>

#include "gridcache_testing.h"
#include "gtest/gtest.h"
#include "kalotest/tempfolder.h"

namespace TorvinFrame {
namespace {

using KUtils::Vector;

// Ticks per frame in nearly all requests here: an offset of 40 is a quarter of a frame and 80 is
// half, both exact in a float.
constexpr int kTicks = 160;

// Both outputs start at -7 before the call, so a row that expects -7 says the mapping must leave
// them alone, while -1 is what it writes itself in a loop when there is nothing to blend.
TEST(FrameLoader, PlaybackMapping) {
  const struct {
    const char* what;
    int hostFrame;
    bool playback;
    // As the rows bear out, the values run: speed, first cache frame, host start frame, length,
    // the value used as the frame in mode 1, mode (2 loops), hold outside the range, and length of
    // the joint. At speed 2 host frame 15 gives 100 + (15 - 10) x 2 = 110.
    PlaybackSettings s;
    int expectedFrame;  // kNoTime: the no-frame time
    // Five frames into a joint of 10 the fraction is 1 - 5/11. Host frames 105 and -95 wrap by the
    // length of 100 to the same place, so they expect the same numbers as 5.
    float fraction;
    // The cache frame plus the loop's length, 25 + 100 = 125. It is written even past the joint,
    // where the fraction of -1 alone says not to blend.
    int loopFrame;
  } cases[] = {
      {"playback off", 37, false, {}, 37, -7.0f, -7},
      {"the time-to-frame value", 37, true, {1.0f, 0, 0, 0, 12.0f, 1, 0, 0}, 12, -7.0f, -7},
      {"before the start", 5, true, {1.0f, 100, 10, 50, 0, 0, 0, 0}, kNoTime, -7.0f, -7},
      {"before the start, held", 5, true, {1.0f, 100, 10, 50, 0, 0, 1, 0}, 100, -7.0f, -7},
      {"after the end, held", 70, true, {1.0f, 100, 10, 50, 0, 0, 1, 0}, 150, -7.0f, -7},
      {"inside at speed 2", 15, true, {2.0f, 100, 10, 50, 0, 0, 0, 0}, 110, -7.0f, -7},
      {"no length: no range", 5000, true, {1.0f, 3, 10, 0, 0, 0, 0, 0}, 4993, -7.0f, -7},
      {"loop joint at 5", 5, true, {1.0f, 20, 0, 100, 0, 2, 0, 10}, 25, 1.0f - 5.0f / 11.0f, 125},
      {"loop joint after the wrap", 105, true, {1.0f, 20, 0, 100, 0, 2, 0, 10}, 25, 1.0f - 5.0f / 11.0f, 125},
      {"before the loop's start", -95, true, {1.0f, 20, 0, 100, 0, 2, 0, 10}, 25, 1.0f - 5.0f / 11.0f, 125},
      {"past the joint", 50, true, {1.0f, 20, 0, 100, 0, 2, 0, 10}, 70, -1.0f, 170},
      {"no joint", 5, true, {1.0f, 20, 0, 100, 0, 2, 0, 0}, 25, -1.0f, 125},
      {"loop without length", 5, true, {1.0f, 20, 0, 0, 0, 2, 0, 10}, 25, -7.0f, -7},
      {"far outside the loop", 2000000000 / kTicks, true, {1.0f, 0, 0, 3, 0, 2, 0, 0}, -1, -1.0f, -1},
      {"an unknown mode", 9, true, {1.0f, 20, 0, 100, 0, 7, 0, 10}, 9, -7.0f, -7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    float fraction = -7.0f;
    int loopFrame = -7;
    // The rows count in frames and the mapping in ticks. The largest row, 2000000000 / 160 =
    // 12500000, multiplies back to 2000000000, which still fits a 32-bit int.
    const int t = mapTimeToCacheFrame(c.hostFrame * kTicks, kTicks, c.playback, c.s, fraction, loopFrame);
    if (c.expectedFrame == -1) {
      // Only that it ends, inside the loop.
      EXPECT_GE(t, 0);
      EXPECT_LE(t, 3 * kTicks);
      continue;
    }
    // kNoTime is already a time and is compared as it stands; only real frame numbers are scaled
    // to ticks.
    EXPECT_EQ(t, c.expectedFrame == kNoTime ? kNoTime : c.expectedFrame * kTicks);
    EXPECT_FLOAT_EQ(fraction, c.fraction);
    EXPECT_EQ(loopFrame, c.loopFrame);
  }
  float fraction = 0;
  int loopFrame = 0;
  // With playback off a time between frames passes through unrounded: 1234 is 7 x 160 + 114.
  EXPECT_EQ(mapTimeToCacheFrame(1234, kTicks, false, PlaybackSettings{}, fraction, loopFrame), 1234);
}

// A cache of 4^3 frames whose smoke is the frame number.
struct Cache {
  // Declared before the pattern, whose initializer already calls dir.file().
  KaloTest::TempFolder dir{"loader"};
  // The placeholder asks for four digits, and file() has to print the same form, or the loader
  // would look for names that were never written.
  std::string pattern = dir.file("c_<frame04>.zfc");
  std::string file(int frame) const {
    char name[32];
    std::snprintf(name, sizeof name, "c_%04d.zfc", frame);
    return dir.file(name);
  }
  // Each cell of channel 2 holds the frame number, so one cell tells which frames went into a
  // result and with what weights. Two frames with a different scale, which goes into the
  // transform, refuse to blend. A failed ASSERT leaves only this helper, not the test that called
  // it.
  void write(int frame, float scale = 1.0f, int size = 4) const {
    TorvinFrameData f;
    f.setResolution(size, size, size);
    f.frameNumber = frame;
    f.gridTransform.m.f[0].x = scale;
    std::vector<float> v(std::size_t(f.cellCount()), float(frame));
    ASSERT_TRUE(f.storeChannel(2, std::move(v)));
    // ExportZfc returns 0 for success.
    ASSERT_EQ(f.ExportZfc(file(frame).c_str(), f.channelMask), 0);
  }
  // The file exists and can be opened but holds no frame, which the loader must treat differently
  // from a file that is not there.
  void damage(int frame) const { std::ofstream(file(frame), std::ios::binary) << "not a cache frame at all"; }
};

// The defaults ask for a plain full load, so a test sets only the field it is about.
struct Request {
  int blendMode = 0;
  bool strict = true;
  int loopJoint = 0;
  int loadMode = 0;
  const char* map = "";
};

// Returns the code alone. The tests see 5 for a newly made frame, 1 when the request is already
// answered and nothing was read, 0 for no frame, and 3 or 4 when particle groups were left out of
// a blend.
int load(TorvinFrameLoader& l, int time, const std::string& pattern, const Request& q = {}) {
  LoadFrameResult r;
  l.loadFrame(r, time, pattern.c_str(), q.blendMode, kTicks, Vector(0, 0, 0), 1.0f, true, false, q.strict, q.loopJoint,
              q.loadMode, q.map);
  return r.code;
}

// Returns -1 when there is no frame or no channel 2. No frame written here has a negative number,
// so that cannot be mistaken for a value.
float smoke(TorvinFrameLoader& l) {
  if (!l.currentFrame()) return -1.0f;
  const float* v = l.currentFrame()->getChannel(2);
  return v ? v[0] : -1.0f;
}

// The nested scopes end the loaders one after the other, so that the list can be checked after
// each release. Sizes are compared with the one at the start, so entries from elsewhere would not
// matter.
TEST(FrameLoader, LoadersShareAFrameAndTheLastReleaseDeletesIt) {
  Cache cache;
  cache.write(5);
  cache.write(6);
  const std::size_t before = sharedFrameList().size();
  TorvinFrameData* shared = nullptr;
  {
    TorvinFrameLoader one;
    {
      TorvinFrameLoader two;
      ASSERT_EQ(load(one, 5 * kTicks, cache.pattern), 5);
      ASSERT_EQ(load(two, 5 * kTicks, cache.pattern), 5);
      shared = one.currentFrame();
      EXPECT_EQ(two.currentFrame(), shared);
      EXPECT_EQ(one.sourceFrame(), shared);
      // One reference for each loader, although the frame is both the current and the source frame
      // of each.
      EXPECT_EQ(shared->refCount.load(), 2);
      EXPECT_EQ(sharedFrameList().size(), before + 1);
      EXPECT_EQ(smoke(one), 5.0f);
      // The same request costs nothing; another map is another frame.
      EXPECT_EQ(load(one, 5 * kTicks, cache.pattern), 1);
      Request mapped;
      mapped.map = "2,density;";
      // The list keeps a frame under its file name and map together, so the same file with another
      // map becomes a second entry, and this loader gives up its reference to the first.
      EXPECT_EQ(load(two, 5 * kTicks, cache.pattern, mapped), 5);
      EXPECT_NE(two.currentFrame(), shared);
      EXPECT_EQ(shared->refCount.load(), 1);
      EXPECT_EQ(sharedFrameList().size(), before + 2);
      // A new time moves on; the old frame goes with its last user.
      ASSERT_EQ(load(one, 6 * kTicks, cache.pattern), 5);
      EXPECT_EQ(smoke(one), 6.0f);
      EXPECT_EQ(sharedFrameList().find(cache.file(5), ""), nullptr);
      EXPECT_NE(sharedFrameList().find(cache.file(5), "2,density;"), nullptr);
    }
    // The second loader took its mapped frame with it; what remains is frame 6, still held by the
    // first.
    EXPECT_EQ(sharedFrameList().size(), before + 1);
  }
  EXPECT_EQ(sharedFrameList().size(), before);
  // Releasing a frame that is not listed does nothing.
  TorvinFrameData loose;
  // This frame lives on the stack, so a release that deleted whatever it was given would break
  // here.
  releaseSharedFrame(&loose);
  releaseSharedFrame(nullptr);
}

TEST(FrameLoader, InBetweenTimesBlendAndExactOnesDoNot) {
  Cache cache;
  // Frame 9 is left out on purpose: the last case asks for 8.5 and finds only one of its pair.
  for (int f : {5, 6, 8}) cache.write(f);
  TorvinFrameLoader l;
  // 40 of 160 ticks is a fraction of 0.25, so the smoke is 5 x 0.75 + 6 x 0.25 = 5.25.
  ASSERT_EQ(load(l, 5 * kTicks + 40, cache.pattern), 5);
  // A blend is built in the loader's own frame, since the frames read from disk may be in use by
  // other loaders. The source frame stays the shared frame 5.
  EXPECT_EQ(l.currentFrame(), &l.ownFrame());
  EXPECT_NE(l.sourceFrame(), nullptr);
  EXPECT_EQ(l.sourceFrame()->frameNumber, 5);
  EXPECT_FLOAT_EQ(smoke(l), 5.25f);
  EXPECT_EQ(load(l, 5 * kTicks + 40, cache.pattern), 1);
  // A fraction of at most 0.00001 is a whole frame.
  {
    TorvinFrameLoader fine;
    LoadFrameResult r;
    // With so many ticks to a frame one tick is 0.000005 of it, under the limit, and three are
    // 0.000015, over it.
    const int ticks = 200000;
    fine.loadFrame(r, 5 * ticks + 1, cache.pattern.c_str(), 0, ticks, Vector(0, 0, 0), 1.0f, true, false, true, 0, 0,
                   "");
    EXPECT_EQ(r.code, 5);
    EXPECT_NE(fine.currentFrame(), &fine.ownFrame());
    EXPECT_EQ(smoke(fine), 5.0f);
    fine.loadFrame(r, 5 * ticks + 3, cache.pattern.c_str(), 0, ticks, Vector(0, 0, 0), 1.0f, true, false, true, 0, 0,
                   "");
    EXPECT_EQ(fine.currentFrame(), &fine.ownFrame()) << "0.000015 blends";
  }
  // Across a loop joint: frame 5 with frame 8 at the loop's fraction.
  l.loopBlendFraction = 0.5f;
  l.loopBlendFrame = 8;
  ASSERT_EQ(load(l, 5 * kTicks, cache.pattern), 5);
  EXPECT_EQ(l.currentFrame(), &l.ownFrame());
  EXPECT_FLOAT_EQ(smoke(l), 6.5f);
  // One frame of the pair missing: the other is the answer.
  l.loopBlendFraction = -1.0f;
  ASSERT_EQ(load(l, 8 * kTicks + 80, cache.pattern), 5);
  EXPECT_NE(l.currentFrame(), &l.ownFrame());
  EXPECT_EQ(smoke(l), 8.0f);
}

TEST(FrameLoader, GroupsThatCannotBlendAreNamedAndLogged) {
  GridCacheTest::LogCapture log;
  Cache cache;
  for (int frame : {5, 6}) {
    TorvinFrameData f;
    f.setResolution(4, 4, 4);
    f.frameNumber = frame;
    ASSERT_TRUE(f.storeChannel(2, std::vector<float>(64, float(frame))));
    f.groups.emplace_back();
    PGroup& g = f.groups.back();
    g.name = "spray";
    // The group points back to its frame, which must live until the export below is done.
    g.owner = &f;
    g.count = 2;
    // Two particles of three floats each. Positions are the only channel allocated, so there are
    // neither IDs nor ages to match the particles of two frames by.
    auto* p = reinterpret_cast<float*>(g.allocChannel(kPrtPosition));
    for (int k = 0; k < 6; k++) p[k] = 1.0f;
    ASSERT_EQ(f.ExportZfc(cache.file(frame).c_str(), f.channelMask), 0);
  }
  TorvinFrameLoader l;
  EXPECT_EQ(load(l, 5 * kTicks, cache.pattern), 5);
  // The log line carries the pattern, not the file name it led to, and the time in ticks: 5 x 160
  // = 800.
  EXPECT_TRUE(log.has("frame loaded " + cache.pattern + ", 800 \n"));
  LoadFrameResult r;
  l.loadFrame(r, 5 * kTicks + 80, cache.pattern.c_str(), 0, kTicks, Vector(0, 0, 0), 1.0f, true, false, true, 0, 0, "");
  // Codes 3 and 4 both come with a usable frame: 3 says the IDs are missing, 4 below says the ages
  // are, and the text names the groups concerned.
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.text, "spray");
  EXPECT_TRUE(log.has("blending - particle groups can't blend due to missing ID channel: spray\n"));
  EXPECT_FLOAT_EQ(smoke(l), 5.5f) << "the grids still blend";
  // By age (256, a loop joint) the same groups lack ages.
  l.loopBlendFraction = 0.5f;
  l.loopBlendFrame = 6;
  l.loadFrame(r, 5 * kTicks, cache.pattern.c_str(), 0, kTicks, Vector(0, 0, 0), 1.0f, true, false, true, 2, 0, "");
  EXPECT_EQ(r.code, 4);
  EXPECT_TRUE(log.has("blending - particle groups can't blend due to missing AGE channel: spray\n"));
}

TEST(FrameLoader, DamagedFilesAreRememberedMissingOnesAreNot) {
  Cache cache;
  cache.write(5);
  cache.damage(7);
  TorvinFrameLoader l;
  EXPECT_EQ(load(l, 7 * kTicks, cache.pattern), 0);
  EXPECT_EQ(l.failureCode(), 4);
  EXPECT_EQ(l.currentFrame(), nullptr);
  // Mended underneath, the same request is still not read again.
  cache.write(7);
  // The answer 1 comes without a frame here, so it means only that there is nothing new to do; a
  // caller still has to look at currentFrame().
  EXPECT_EQ(load(l, 7 * kTicks, cache.pattern), 1);
  EXPECT_EQ(l.currentFrame(), nullptr);
  // Another request succeeds and forgets the failure.
  ASSERT_EQ(load(l, 5 * kTicks, cache.pattern), 5);
  EXPECT_EQ(l.failureCode(), 0);
  ASSERT_EQ(load(l, 7 * kTicks, cache.pattern), 5);
  EXPECT_EQ(smoke(l), 7.0f);
  // A missing frame is looked for again.
  EXPECT_EQ(load(l, 9 * kTicks, cache.pattern), 0);
  EXPECT_EQ(l.currentFrame(), nullptr);
  cache.write(9);
  ASSERT_EQ(load(l, 9 * kTicks, cache.pattern), 5);
  EXPECT_EQ(smoke(l), 9.0f);
  // The no-frame time finds no file.
  EXPECT_EQ(load(l, kNoTime, cache.pattern), 0);
  EXPECT_EQ(l.currentFrame(), nullptr);
}

TEST(FrameLoader, AFailedBlendIsNotAnAnswer) {
  GridCacheTest::LogCapture log;
  Cache cache;
  cache.write(5);
  cache.write(6, 2.0f);  // another scale: these two cannot be blended
  TorvinFrameLoader l;
  EXPECT_EQ(load(l, 5 * kTicks + 80, cache.pattern), 0);
  EXPECT_TRUE(log.has("Blending frames with different scale!\n"));
  EXPECT_EQ(l.currentFrame(), nullptr) << "no half-built frame";
  // The own frame is empty again after the failed blend, so no part of it can pass for a result.
  EXPECT_EQ(l.ownFrame().res[0], 0);
  EXPECT_NE(l.failureCode(), 0);
  // The same request tries again, and succeeds once it can.
  EXPECT_EQ(load(l, 5 * kTicks + 80, cache.pattern), 0);
  // Frame 6 has to be read afresh for the next request to succeed; with the earlier frame the
  // scales would still differ.
  cache.write(6);
  ASSERT_EQ(load(l, 5 * kTicks + 80, cache.pattern), 5);
  EXPECT_FLOAT_EQ(smoke(l), 5.5f);
  EXPECT_EQ(l.failureCode(), 0);
}

TEST(FrameLoader, SmoothingLoadsIntoTheOwnFrame) {
  Cache cache;
  cache.write(5);
  TorvinFrameLoader l;
  const std::size_t before = sharedFrameList().size();
  ASSERT_EQ(load(l, 5 * kTicks, cache.pattern), 5);
  TorvinFrameData* shared = l.currentFrame();
  ASSERT_NE(shared, &l.ownFrame());
  // One set of parameters for each of the five switches of reloadIfOptionsChanged, in the same
  // order.
  TorvinFrameLoader::SmoothParams p[5];
  EXPECT_FALSE(l.reloadIfOptionsChanged(false, false, false, false, false, p, 0, kTicks));
  EXPECT_EQ(l.currentFrame(), shared);
  // The second switch stands for channel 2, hence the mask 1 << 2 = 0x4. The reload happens inside
  // this call: the current frame has changed without another loadFrame.
  EXPECT_TRUE(l.reloadIfOptionsChanged(false, true, false, false, false, p, 0, kTicks));
  EXPECT_EQ(l.smoothingMask(), 0x4u);
  EXPECT_EQ(l.currentFrame(), &l.ownFrame());
  // Smoke that is the same in all cells has no edges, so smoothing leaves it at 5.
  EXPECT_EQ(smoke(l), 5.0f);
  EXPECT_EQ(sharedFrameList().size(), before) << "the shared frame was released";
  // The same options again change nothing; another parameter reloads.
  EXPECT_FALSE(l.reloadIfOptionsChanged(false, true, false, false, false, p, 0, kTicks));
  p[1].smoothing = 0.7f;
  EXPECT_TRUE(l.reloadIfOptionsChanged(false, true, false, false, false, p, 0, kTicks));
  EXPECT_EQ(l.smoothingParams(2).smoothing, 0.7f);
  EXPECT_EQ(l.currentFrame(), &l.ownFrame());
  p[1].smoothing = NAN;
  EXPECT_TRUE(l.reloadIfOptionsChanged(false, true, false, false, false, p, 0, kTicks)) << "NaN differs";
  // Other groups' parameters go to their channels.
  p[2].edgeValue = 0.3f;
  p[4].edgeThreshold = 2.0f;
  EXPECT_TRUE(l.reloadIfOptionsChanged(false, true, true, false, true, p, 0, kTicks));
  // Bits 2 and 4 to 9: the second switch gives channel 2, the third 7 to 9 and the fifth 4 to 6.
  // Bit 3 stays clear with the fourth switch off.
  EXPECT_EQ(l.smoothingMask(), 0x3f4u);
  for (int k : {7, 8, 9}) EXPECT_EQ(l.smoothingParams(k).edgeValue, 0.3f);
  for (int k : {4, 5, 6}) EXPECT_EQ(l.smoothingParams(k).edgeThreshold, 2.0f);
  // Off again: back to the shared frame.
  EXPECT_TRUE(l.reloadIfOptionsChanged(false, false, false, false, false, p, 0, kTicks));
  EXPECT_NE(l.currentFrame(), &l.ownFrame());
  EXPECT_EQ(smoke(l), 5.0f);
}

TEST(FrameLoader, SmoothingChangesOnlyTheOwnFrame) {
  Cache cache;
  // A sharp cube of smoke in a larger grid, so that it has edges.
  {
    TorvinFrameData f;
    f.setResolution(12, 12, 12);
    f.frameNumber = 3;
    std::vector<float> v(std::size_t(f.cellCount()), 0.0f);
    for (int z = 4; z < 8; z++)
      for (int y = 4; y < 8; y++)
        for (int x = 4; x < 8; x++) v[std::size_t(x + 12 * (y + 12 * z))] = 1.0f;
    ASSERT_TRUE(f.storeChannel(2, std::move(v)));
    ASSERT_EQ(f.ExportZfc(cache.file(3).c_str(), f.channelMask), 0);
  }
  TorvinFrameLoader plain, smooth;
  ASSERT_EQ(load(plain, 3 * kTicks, cache.pattern), 5);
  TorvinFrameLoader::SmoothParams p[5];
  p[1].edgeThreshold = 0.01f;
  p[1].edgeValue = 0.0f;
  // Set before anything is loaded, so the return value does not matter; the first load below
  // already smooths.
  smooth.reloadIfOptionsChanged(false, true, false, false, false, p, 0, kTicks);
  ASSERT_EQ(load(smooth, 3 * kTicks, cache.pattern), 5);
  ASSERT_EQ(smooth.currentFrame(), &smooth.ownFrame());
  const float* a = plain.currentFrame()->getChannel(2);
  const float* b = smooth.currentFrame()->getChannel(2);
  int changed = 0;
  for (int i = 0; i < 12 * 12 * 12; i++) changed += a[i] != b[i];
  EXPECT_GT(changed, 0);
  // Cell (5, 5, 5) lies inside the cube, which fills cells 4 to 7 on each axis.
  EXPECT_EQ(a[5 + 12 * (5 + 12 * 5)], 1.0f) << "the shared frame is untouched";
  EXPECT_EQ(b[0], 0.0f) << "the border is never smoothed";
}

TEST(FrameLoader, PatternsWithoutAFrameNumberAndEmptyGrids) {
  Cache cache;
  cache.write(4);
  const std::string fixed = cache.file(4);
  TorvinFrameLoader l;
  // The pattern is a plain file name, so the time has no influence on which file is meant.
  ASSERT_EQ(load(l, 4 * kTicks, fixed), 5);
  EXPECT_EQ(load(l, 11 * kTicks, fixed), 1) << "a single file answers every time";
  // Names not strict: the file found for a new frame is the one in hand.
  Request loose;
  loose.strict = false;
  TorvinFrameLoader n;
  ASSERT_EQ(load(n, 4 * kTicks, cache.pattern, loose), 5);
  EXPECT_EQ(load(n, 4 * kTicks, cache.pattern, loose), 1);
  // No pattern: an empty grid of the given size, turned a quarter about X.
  TorvinFrameLoader e;
  LoadFrameResult r;
  e.loadFrame(r, 0, "", 0, kTicks, Vector(4, 6, 8), 0.5f, true, false, true, 0, 0, "");
  ASSERT_EQ(r.code, 5);
  ASSERT_EQ(e.currentFrame(), &e.ownFrame());
  EXPECT_EQ(e.ownFrame().res[1], 6);
  // The transform's rows have length 1 / 0.5 = 2, cells per unit of length, and the quarter turn
  // swaps the y and z axes with one change of sign.
  EXPECT_EQ(e.ownFrame().gridTransform.m.f[1], Vector(0, 0, -2));
  EXPECT_EQ(e.ownFrame().gridTransform.m.f[2], Vector(0, 2, 0));
  // The size goes from 4 to 0 in x and the answer is still 1: the grid's size is not part of what
  // makes a request the same.
  e.loadFrame(r, 0, "", 0, kTicks, Vector(0, 6, 8), 0.5f, true, false, true, 0, 0, "");
  EXPECT_EQ(r.code, 1) << "the same request";
  e.loadFrame(r, kTicks, "", 0, kTicks, Vector(0, 6, 8), 0.5f, true, false, true, 0, 0, "");
  EXPECT_EQ(r.code, 1) << "no frame number in an empty pattern";
}

TEST(FrameLoader, HeaderOnlyRequests) {
  Cache cache;
  cache.write(5);
  cache.write(6);
  TorvinFrameLoader l;
  Request header;
  header.loadMode = 2;
  ASSERT_EQ(load(l, 5 * kTicks, cache.pattern, header), 5);
  EXPECT_EQ(l.currentFrame(), &l.ownFrame());
  // Bit 0x04 marks a frame of which only the header was read. It is what keeps such a frame from
  // answering the full request below.
  EXPECT_TRUE(l.currentFrame()->flags & 0x04);
  EXPECT_EQ(load(l, 5 * kTicks, cache.pattern, header), 1);
  // A full request is not answered by a header.
  ASSERT_EQ(load(l, 5 * kTicks, cache.pattern), 5);
  EXPECT_FALSE(l.currentFrame()->flags & 0x04);
  EXPECT_EQ(smoke(l), 5.0f);
  // In between: both headers, blended, marked header only.
  ASSERT_EQ(load(l, 5 * kTicks + 80, cache.pattern, header), 5);
  EXPECT_EQ(l.currentFrame(), &l.ownFrame());
  EXPECT_TRUE(l.currentFrame()->flags & 0x04);
  EXPECT_EQ(l.currentFrame()->res[0], 4);
}

TEST(FrameLoaderThreads, LoadsOfManyLoadersNeverOverlap) {
  GridCacheTest::ScopedPool pool;
  Cache cache;
  for (int f = 0; f < 6; f++) cache.write(f, 1.0f, 8);
  const std::size_t before = sharedFrameList().size();
  // The threads only count what went wrong; the count is checked once, after they have all been
  // joined.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++)
    threads.emplace_back([&, t] {
      TorvinFrameLoader l;
      for (int k = 0; k < 40; k++) {
        // The steps of 7 and 3 keep the threads moving over the same six frames in different
        // orders, so one loads a frame while another releases it. Thread 1 at step 4 asks for (7 +
        // 12) % 6 = 1, and at half a frame expects 1.5.
        const int frame = (t * 7 + k * 3) % 6;
        const int half = (k % 4 == 0) ? 80 : 0;
        const int code = load(l, frame * kTicks + half, cache.pattern);
        // Frame 5 is the last one written, so half a frame later it answers alone with 5.
        const float expected = float(frame) + (half && frame < 5 ? 0.5f : 0.0f);
        if (code == 0 || std::fabs(smoke(l) - expected) > 1e-6f) wrong++;
        TorvinFrameData* c = l.currentFrame();
        // A frame from the shared list needs at least one reference as long as this loader shows
        // it.
        if (c && c != &l.ownFrame() && c->refCount.load() < 1) wrong++;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  // Each loader is local to its thread's function, so after the joins all of them are gone and the
  // list must be back at its first size.
  EXPECT_EQ(sharedFrameList().size(), before) << "every frame released with its last loader";
}

}  // namespace
}  // namespace TorvinFrame
