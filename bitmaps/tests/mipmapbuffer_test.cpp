// The buffer class: sizing, names, memory report, settings, filling from
// the caller's texels or planes, and the transparency scan.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bitmaptest.h"

using namespace KUtils;
using namespace BitmapTest;

// Exercises the mipmapped buffer through its public calls. Buffers are sized directly, or filled
// by initFromPixels from packed texels or from a ChannelPlanes struct, depending on the input
// layout chosen at creation. prepareMipMaps then lays out the level chain, buildLevel fills
// smaller levels, and lookups read texels back as colours. The tests pin the edges of that path:
// empty buffers, positions outside a level, refused input, refills, and the scan that may replace
// alpha. Buffers obtained from withInputLayout are raw pointers that the test deletes itself.
TEST(MipMapBuffer, SetSizeGivesOneZeroLevel) {
  MipMapBmpBuf<RGB32Bmp> b;
  b.setSize(0, 0);
  EXPECT_EQ(b.getLevelCount(), 0);
  b.setSize(100, 50);
  EXPECT_EQ(b.getLevelCount(), 1);
  EXPECT_EQ(b.getWidth(), 100);
  EXPECT_EQ(b.getHeight(), 50);
  // 100 x 50 is 5000 texels, and at 4 bytes per RGB32Bmp texel that makes the 20000 bytes expected
  // next.
  EXPECT_EQ(b.getLevelPixelCounts()[0], 5000);
  EXPECT_EQ(b.getMemUsage(), 20000);
  const AColor c = b.getPixel(99, 49);
  EXPECT_EQ(c.r + c.g + c.b + c.a, 0.0f);
  b.setPixel(3, 4, AColor(1, 0, 0, 1));
  b.setSize(100, 50);  // the same size keeps the texels
  EXPECT_EQ(b.getPixel(3, 4).r, 1.0f);
  // The placement follows setSize too: full size and data size agree when no crop has been given.
  const PlacementWindow& p = b.getPlacement();
  EXPECT_EQ(p.fullWidth, 100);
  EXPECT_EQ(p.dataHeight, 50);
}

TEST(MipMapBuffer, NamesAreBoundedAndPerType) {
  MipMapBmpBuf<RGB32Bmp> rgb;
  char small[10];
  // Filling with 'x' leaves no terminator in the array, so the comparison below holds only if
  // getName writes one itself. Ten bytes take nine characters and the terminator.
  std::memset(small, 'x', sizeof small);
  EXPECT_EQ(rgb.getName(small, sizeof small), small);
  EXPECT_STREQ(small, "MipMapBmp");
  char big[64];
  // The part in angle brackets is the pixel type's own name string, which spells RBG32Bmp where
  // the C++ type is RGB32Bmp. Comparisons must use the string.
  EXPECT_STREQ(rgb.getName(big, sizeof big), "MipMapBmpBuf<RBG32Bmp>");
  MipMapBmpBuf<MonoHalfBmpMaya> mono;
  char sixteen[16];
  // Sixteen bytes hold fifteen characters and the terminator, so the name is cut after "Mo".
  EXPECT_STREQ(mono.getName(sixteen, sizeof sixteen), "MipMapBmpBuf<Mo");
  EXPECT_STREQ(mono.getName(big, sizeof big), "MipMapBmpBuf<MonoHalfBmpMaya>");
  char untouched[4] = "abc";
  // With size 0 there is no room even for a terminator, so the array must come back unchanged.
  mono.getName(untouched, 0);
  EXPECT_STREQ(untouched, "abc");
  // The interface's own body answers "base" without writing.
  struct Base final : MipMapBmpFloatBuf {
    // These bodies just make the struct instantiable. getName is left out on purpose, so that the
    // call on base reaches the inherited body.
    void freeData() override {}
    ErrorCode initFromPixels(const void*, int, int) override { return {}; }
    ErrorCode load(const char*, const char*, const char*, int) override { return {}; }
    void checkTransparency() override {}
    void prepareMipMaps(int) override {}
    AColor& getNearestColor(AColor& o, const TexUV&, int) override { return o; }
    AColor& getIsotropicColor(AColor& o, const TexUV&, const TexUV&, int) override { return o; }
    void setSize(int, int) override {}
    int getWidth() override { return 0; }
    int getHeight() override { return 0; }
    float getColorDivisor() override { return 1; }
    void getColorRange(AColor&, AColor&) override {}
    int getLevelCount() override { return 0; }
    const int* getLevelPixelCounts() override { return nullptr; }
    const int* getLevelWidths() override { return nullptr; }
    const int* getLevelHeights() override { return nullptr; }
    AColor& getFilteredColor(AColor& o, const TexUV&, const TexUV&, const TexUV&, int) override { return o; }
  } base;
  // Here the answer is read through the returned pointer, so callers should use the return value
  // and not assume their own array was filled.
  EXPECT_STREQ(base.getName(big, sizeof big), "base");
}

TEST(MipMapBuffer, MemoryCountsBuiltLevelsOnly) {
  auto b = constantImage<MonoHalfBmp>(256, 256, grey(0.5f));
  // The chain runs 256, 128, ... 1, which is nine levels, but memory still counts level 0 alone:
  // 65536 texels x 2 bytes = 131072.
  b->prepareMipMaps(1);
  ASSERT_EQ(b->getLevelCount(), 9);
  EXPECT_EQ(b->getMemUsage(), 131072);
  // Asking for the last level fills the ones in between as well. The nine levels hold 87381
  // texels, and at 2 bytes each that gives 174762.
  b->buildLevel(8);
  EXPECT_EQ(b->getMemUsage(), 174762);
  MipMapBmpBuf<MonoHalfBmp> empty;
  EXPECT_EQ(empty.getMemUsage(), 0);
}

TEST(MipMapBuffer, SettingsAndTheirDefaults) {
  MipMapBmpBuf<RGB24Bmp> rgb;
  // 3 is not stored as such: it selects the pixel type's default, 1 for the 8-bit types here and 0
  // for half floats. Another value, such as 7, is kept as given.
  rgb.setInterpolationType(3);
  EXPECT_EQ(rgb.getInterpolationType(), 1);
  rgb.setInterpolationType(7);
  EXPECT_EQ(rgb.getInterpolationType(), 7);
  MipMapBmpBuf<HalfBmp> half;
  half.setInterpolationType(3);
  EXPECT_EQ(half.getInterpolationType(), 0);
  MipMapBmpBuf<MonoS8Bmp> s8;
  s8.setInterpolationType(3);
  EXPECT_EQ(s8.getInterpolationType(), 1);

  const MipMapFilterParams defaults;
  EXPECT_EQ(half.getFilterParams().blur, 1.0f);
  EXPECT_EQ(half.getFilterParams().sharpness, 2.0f);
  EXPECT_EQ(half.getFilterParams().maxAnisotropy, 16.0f);
  EXPECT_EQ(half.getFilterParams().noLevelBlend, 0);

  auto b = constantImage<HalfBmp>(8, 8, grey(1));
  // Preparing the chain also leaves the filter weight table ready, which the steps below rely on.
  b->prepareMipMaps(1);
  ASSERT_TRUE(b->areWeightsReady());
  MipMapFilterParams p = defaults;
  // Blur is not an input of the weight table, so changing it must not discard the table. Sharpness
  // is, so changing that marks the table stale.
  p.blur = 3;
  b->setFilterParams(p);
  EXPECT_TRUE(b->areWeightsReady());
  p.sharpness = 5;
  b->setFilterParams(p);
  EXPECT_FALSE(b->areWeightsReady());
  // The next elliptical lookup rebuilds the table for the new sharpness.
  b->setFilterType(1);
  AColor out;
  b->getFilteredColor(out, {0.5f, 0.5f}, {0.01f, 0}, {0, 0.01f}, 1);
  EXPECT_TRUE(b->areWeightsReady());
  // The radius comes from the new sharpness: 9.2103405 / 5 is about 1.842, whose root is about
  // 1.357. A table left over from sharpness 2 would give about 2.146.
  EXPECT_FLOAT_EQ(b->getWeightTable().ewaRadius, std::sqrt(9.2103405f / 5.0f));
}

TEST(MipMapBuffer, LevelPixelOutsideTheChainIsZero) {
  auto b = constantImage<AColorBmp>(4, 4, AColor(1, 2, 3, 4));
  b->prepareMipMaps(1);
  // A 4 x 4 image has levels 0 to 2, so -1 and 3 are the nearest indices on either side of the
  // chain.
  for (int level : {-1, b->getLevelCount()}) {
    const AColor c = b->getLevelPixel(0, 0, level);
    EXPECT_EQ(c.r + c.g + c.b + c.a, 0.0f) << level;
  }
  MipMapBmpBuf<AColorBmp> empty;
  const AColor c = empty.getLevelPixel(0, 0, 0);
  EXPECT_EQ(c.a, 0.0f);
  // Positions outside the level read and write nothing beyond it.
  EXPECT_EQ(b->getLevelPixel(2, 0, 1).a, 0.0f);
  // Level 1 is 2 x 2, so (1, 1) is its last texel while x = 2 above is already outside. Averaging
  // a constant image keeps alpha at 4.
  EXPECT_EQ(b->getLevelPixel(1, 1, 1).a, 4.0f);
  EXPECT_EQ(b->getPixel(-1, 0).a, 0.0f);
  EXPECT_EQ(b->getPixel(0, 4).a, 0.0f);
  b->setPixel(4, 0, AColor(9, 9, 9, 9));
  EXPECT_EQ(empty.getPixel(0, 0).a, 0.0f);
  // There is no result to compare: the call has to return without touching texels that were not
  // allocated.
  empty.setPixel(0, 0, AColor(1, 1, 1, 1));
}

// Every lookup of a buffer without texels answers the no-image colour.
TEST(MipMapBuffer, EmptyBufferAnswersNoImage) {
  MipMapBmpBuf<RGB32Bmp> b;
  // The filter type selects the lookup path, so the empty case is checked for each of the three
  // values.
  for (int filter : {0, 1, 2}) {
    b.setFilterType(filter);
    AColor out;
    b.getFilteredColor(out, {0.5f, 0.5f}, {0.1f, 0}, {0, 0.1f}, 1);
    EXPECT_EQ(out.a, kNoImageAlpha) << filter;
  }
  AColor out;
  EXPECT_EQ(b.getNearestColor(out, {0.5f, 0.5f}, 0).a, kNoImageAlpha);
  EXPECT_EQ(b.getLevelColor(out, {0.5f, 0.5f}, 0, 0).a, kNoImageAlpha);
  EXPECT_EQ(b.getIsotropicColor(out, {0.5f, 0.5f}, {0.1f, 0.1f}, 0).a, kNoImageAlpha);
  // Pins the literal value, since code that compares against the marker depends on the exact
  // float.
  EXPECT_EQ(kNoImageAlpha, -9.9999998e17f);
}

TEST(MipMapFill, PackedTexelsAreKeptExactly) {
  // Layout 0 means the caller's array already has the stored pixel type, so texels are copied
  // without going through colour conversion.
  auto* b = MipMapBmpBuf<MonoS8Bmp>::withInputLayout(0);
  const MonoS8Bmp texels[2] = {{-128}, {-100}};
  ASSERT_EQ(b->initFromPixels(texels, 2, 1).getCode(), 0);
  EXPECT_FLOAT_EQ(b->getPixel(0, 0).r, -128 * PixelConst::k127);  // not clamped on input
  EXPECT_FLOAT_EQ(b->getPixel(1, 0).r, -100 * PixelConst::k127);
  EXPECT_EQ(b->getColorDivisor(), 1.0f);
  AColor lo, hi;
  b->getColorRange(lo, hi);
  // The range comes from the raw texels too, so its low end is -128/127, slightly below -1.
  EXPECT_FLOAT_EQ(lo.r, -128 * PixelConst::k127);
  delete b;

  MipMapBmpBuf<RGB24Bmp> rgb;
  const std::uint8_t bytes[3] = {10, 20, 30};
  ASSERT_EQ(rgb.initFromPixels(bytes, 1, 1).getCode(), 0);
  const AColor c = rgb.getPixel(0, 0);
  // Packed RGB24Bmp bytes are blue first: 30 is red and 10 is blue. Alpha reads 1 because the type
  // stores none.
  EXPECT_FLOAT_EQ(c.r, 30 * PixelConst::k255);
  EXPECT_FLOAT_EQ(c.b, 10 * PixelConst::k255);
  EXPECT_EQ(c.a, 1.0f);
}

TEST(MipMapFill, ColourAndAlphaPlanes) {
  // Layout 1 takes one alpha for the whole image, layout 2 one per pixel;
  // without an alpha plane every texel gets alpha 1.
  const std::uint8_t colour[2][4] = {{10, 20, 30, 99}, {40, 50, 60, 99}};
  // The two alphas differ so that the layouts can be told apart: layout 1 applies 128 to both
  // texels, layout 2 gives the second one 7. The 99 in the colour plane is a padding byte and must
  // not turn up as alpha.
  const std::uint8_t alpha[2] = {128, 7};
  struct Row {
    int layout;
    const void* alphaPlane;
    float a0, a1;
  };
  const Row rows[] = {{1, nullptr, 1, 1},
                      {2, nullptr, 1, 1},
                      {1, alpha, 128 * PixelConst::k255, 128 * PixelConst::k255},
                      {2, alpha, 128 * PixelConst::k255, 7 * PixelConst::k255}};
  for (const Row& r : rows) {
    auto* b = MipMapBmpBuf<RGB32Bmp>::withInputLayout(r.layout);
    // For layouts 1 and 2 the pointer given to initFromPixels is read as a ChannelPlanes, not as
    // texels.
    const ChannelPlanes planes{colour, r.alphaPlane};
    ASSERT_EQ(b->initFromPixels(&planes, 2, 1).getCode(), 0);
    const AColor c0 = b->getPixel(0, 0), c1 = b->getPixel(1, 0);
    EXPECT_FLOAT_EQ(c0.r, 10 * PixelConst::k255) << r.layout;  // red first in planes
    EXPECT_FLOAT_EQ(c1.b, 60 * PixelConst::k255);
    EXPECT_NEAR(c0.a, r.a0, 1e-6f) << r.layout;
    EXPECT_NEAR(c1.a, r.a1, 1e-6f) << r.layout;
    delete b;
  }
  // A type without stored alpha still sees the plane's alpha in its range.
  auto* mono = MipMapBmpBuf<MonoU8Bmp>::withInputLayout(1);
  // For a mono type the colour plane holds one byte per pixel, not four.
  const std::uint8_t grey[2] = {51, 102};
  const ChannelPlanes planes{grey, alpha};
  ASSERT_EQ(mono->initFromPixels(&planes, 2, 1).getCode(), 0);
  AColor lo, hi;
  mono->getColorRange(lo, hi);
  EXPECT_FLOAT_EQ(hi.a, 128 * PixelConst::k255);
  // The stored texel has no room for the plane's alpha, so reading it back gives 1 although the
  // range reported 128/255.
  EXPECT_EQ(mono->getPixel(0, 0).a, 1.0f);
  delete mono;
  // RGBE elements keep blue first.
  auto* rgbe = MipMapBmpBuf<RGBE32Bmp<0>>::withInputLayout(2);
  // Exponent byte 136 gives a step of exactly 1, so the mantissas read back as their own values,
  // 32 for blue and 128 for red.
  const std::uint8_t e[4] = {32, 64, 128, 136};
  const ChannelPlanes ep{e, nullptr};
  ASSERT_EQ(rgbe->initFromPixels(&ep, 1, 1).getCode(), 0);
  const AColor ec = rgbe->getPixel(0, 0);
  EXPECT_EQ(ec.r, 128.0f);
  EXPECT_EQ(ec.b, 32.0f);
  delete rgbe;
}

TEST(MipMapFill, RefusalsLeaveThePreviousImage) {
  auto* b = MipMapBmpBuf<RGB32Bmp>::withInputLayout(1);
  const std::uint8_t px[4] = {255, 0, 0, 0};
  const ChannelPlanes good{px, nullptr};
  ASSERT_EQ(b->initFromPixels(&good, 1, 1).getCode(), 0);
  EXPECT_EQ(b->initFromPixels(nullptr, 1, 1).getCode(), IMGERR_FORMAT);
  // An alpha plane alone is not an image: the colour plane is required.
  const ChannelPlanes noColour{nullptr, px};
  EXPECT_EQ(b->initFromPixels(&noColour, 1, 1).getCode(), IMGERR_FORMAT);
  EXPECT_EQ(b->initFromPixels(&good, 0, 1).getCode(), IMGERR_FORMAT);
  EXPECT_EQ(b->initFromPixels(&good, 1, -1).getCode(), IMGERR_FORMAT);
  // After the four refusals the single red texel and the width must be those of the first fill.
  EXPECT_EQ(b->getPixel(0, 0).r, 1.0f);
  EXPECT_EQ(b->getWidth(), 1);
  // A size no index can address is refused as a memory failure and empties.
  EXPECT_EQ(b->initFromPixels(&good, 70000, 70000).getCode(), IMGERR_MEMORY);
  // 70000 x 70000 is 4.9 billion texels, beyond a 32-bit int. The refusal has to come before the
  // input is read, as px holds just one texel.
  EXPECT_EQ(b->getWidth(), 0);
  AColor out;
  EXPECT_EQ(b->getLevelColor(out, {0.5f, 0.5f}, 0, 0).a, kNoImageAlpha);
  delete b;
}

TEST(MipMapFill, RefillDropsBuiltLevels) {
  auto b = constantImage<AColorBmp>(8, 8, grey(0.5f));
  b->prepareMipMaps(1);
  // Builds the chain down to 1 x 1, so that the refill has old levels to drop.
  b->buildLevel(3);
  const AColorBmp texels[4] = {};
  ASSERT_EQ(b->initFromPixels(texels, 2, 2).getCode(), 0);
  EXPECT_EQ(b->getLevelCount(), 1);
  // Four texels of 16 bytes: nothing of the 8 x 8 image or its levels is still counted.
  EXPECT_EQ(b->getMemUsage(), 4 * 16);
  // Height 0: the width is kept, no texels are held.
  ASSERT_EQ(b->initFromPixels(texels, 2, 0).getCode(), 0);
  EXPECT_EQ(b->getWidth(), 2);
  AColor out;
  EXPECT_EQ(b->getNearestColor(out, {0.5f, 0.5f}, 0).a, kNoImageAlpha);
}

// Opaque images get alpha 0.3 R + 0.59 G + 0.11 B; any transparency keeps
// every texel.
TEST(MipMapTransparency, OpaqueImagesGetLuminanceAlpha) {
  const AColor cols[4] = {AColor(1, 1, 1, 1), AColor(0, 0, 0, 1), AColor(1, 0, 0, 1),
                          AColor(128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1)};
  auto b = makeImage<RGB32Bmp>(4, 1, [&](int x, int) { return cols[x]; });
  b->checkTransparency();
  // Pure red gives 0.3 x 255 = 76.5, stored as 76, so the half step is not rounded up. The grey
  // weights add up to 1 and keep 128.
  const int want[4] = {255, 0, 76, 128};
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(b->getPixel(x, 0).a, want[x] * PixelConst::k255) << x;
    // The scan rewrites alpha alone, so red must come back as it went in.
    EXPECT_EQ(b->getPixel(x, 0).r, cols[x].r > 0.99f ? 1.0f : (x == 3 ? 128 * PixelConst::k255 : 0.0f));
  }
  // The same image with one texel at alpha 254 stays as it is.
  auto t =
      makeImage<RGB32Bmp>(64, 33, [&](int x, int y) { return AColor(1, 0, 0, x == 40 && y == 30 ? 254 / 255.0f : 1); });
  t->checkTransparency();
  // Texel (0, 0) is itself opaque and would get 76/255. The one transparent texel lies far behind
  // it, so the whole image must be judged before alpha is rewritten.
  EXPECT_EQ(t->getPixel(0, 0).a, 1.0f);
}

TEST(MipMapTransparency, ThresholdPerType) {
  // x + y == 4 holds only at (2, 2) in a 3 x 3 image. One step below full, 65534, already counts
  // as transparent.
  auto rgb64 =
      makeImage<RGB64Bmp>(3, 3, [](int x, int y) { return AColor(1, 1, 1, x + y == 4 ? 65534 / 65535.0f : 1.0f); });
  rgb64->checkTransparency();
  EXPECT_EQ(rgb64->getPixel(0, 0).a, 1.0f);
  auto opaque64 = constantImage<RGB64Bmp>(3, 3, AColor(0, 0, 0, 1));
  opaque64->checkTransparency();
  // Black has luminance 0, so an opaque black image ends up with alpha 0.
  EXPECT_EQ(opaque64->getPixel(0, 0).a, 0.0f);

  // Float alpha has a small tolerance: 0.9999995 is taken as opaque, 0.99999 is not. The new alpha
  // is 0.6 + 0.59 + 0.055 = 1.245.
  auto almost = constantImage<AColorBmp>(5, 5, AColor(2, 1, 0.5f, 0.9999995f));
  almost->checkTransparency();
  EXPECT_FLOAT_EQ(almost->getPixel(2, 2).a, (2 * 0.3f + 1 * 0.59f) + 0.5f * 0.11f);  // above 1: not clamped
  auto clearly = constantImage<AColorBmp>(5, 5, AColor(2, 1, 0.5f, 0.99999f));
  clearly->checkTransparency();
  EXPECT_EQ(clearly->getPixel(2, 2).a, 0.99999f);

  // Signed bytes: a negative value rewritten by the scan keeps its byte.
  MipMapBmpBuf<RGB32BmpSigned> s;
  const RGB32BmpSigned st[1] = {{0, 64, -100, 127}};
  ASSERT_EQ(s.initFromPixels(st, 1, 1).getCode(), 0);
  // Alpha 127 is full for signed bytes, so the scan does rewrite this texel. Red -100 and green 64
  // must survive that.
  s.checkTransparency();
  EXPECT_FLOAT_EQ(s.getPixel(0, 0).r, -100 * PixelConst::k127);
  EXPECT_FLOAT_EQ(s.getPixel(0, 0).g, 64 * PixelConst::k127);

  MipMapBmpBuf<HalfBmp> empty;
  empty.checkTransparency();
  // The scan has to return before it obtains a thread manager when there are no texels.
  EXPECT_EQ(empty.getThreadManager(), nullptr);
  // Types without a stored alpha have nothing to do.
  auto mono = constantImage<MonoU8BmpMaya>(2, 2, grey(0.2f));
  mono->checkTransparency();
  EXPECT_EQ(mono->getThreadManager(), nullptr);
}
