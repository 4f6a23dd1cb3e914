// kalo-test: threads LensApply
// Bloom and glare on images in memory: one bright pixel blooms into the
// placed, normalised kernel; weights 0 and black images change nothing;
// weight 1 replaces the image; degenerate kernel sizes leave the image;
// fill edges keeps a flat image flat; glare from an image and from the
// aperture; masks; buffer modes and the gates of the whole application;
// the progress it reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kutils/progress.h"
#include "lenscore/lensapply.h"

namespace {

using namespace KaloLens;

// Counts progress and answers aborts on request.
class CountingProgress : public KUtils::ProgressCallback {
 public:
  int firstQuery() override { return 0; }
  int secondQuery() override { return 0; }
  void setTotal(int t) override { total = t; }
  int getTotal() override { return total; }
  void setProgress(int p) override { done = p; }
  int getProgress() override { return done; }
  void notify1() override {}
  void setText(const char* t) override { texts.push_back(t); }
  int getAbort() override { return abort; }
  int queryAbort() override { return abort; }
  void setAbort(int a) override { abort = a; }
  int needsUpdates() override { return 0; }
  void update() override {}
  int thirdQuery() override { return 0; }
  void notify2() override {}
  void message(int, int, const char*, ...) override {}
  void notify3() override {}
  void notify4() override {}
  void threadsStarting() override {}
  void threadsFinished() override {}
  void notify5() override {}
  void notify6() override {}
  int total = 0, done = 0, abort = 0;
  std::vector<std::string> texts;
};

MemoryBitmapData blackWithDot(int w, int h, int x, int y, float v) {
  MemoryBitmapData img(w, h);
  float* p = img.at(x, y);
  p[0] = p[1] = p[2] = v;
  return img;
}

LensSettings bloomOnly(float weight = 100.0f, float size = 20.0f) {
  LensSettings s;
  s.bloomOn = 1;
  s.bloomWeight = weight;
  s.bloomSize = size;
  s.bloomShape = 1.0f;
  s.bloomFillEdges = 0;
  return s;
}

TEST(LensApply, OneBrightPixelBloomsIntoTheNormalisedKernel) {
  const int w = 40, h = 30, cx = 17, cy = 12;
  MemoryBitmapData img = blackWithDot(w, h, cx, cy, 1.0f);
  img.at(cx, cy)[1] = 0.5f;
  img.at(cx, cy)[2] = 2.0f;
  const LensSettings s = bloomOnly(100.0f, 20.0f);  // k = 8
  ASSERT_EQ(applyBloom(img, s, nullptr), 1);
  const int k = 8, r = 4;
  std::vector<float> kernel(64);
  makeBloomKernel(kernel.data(), k, 1.0f);
  double sum = 0.0;
  for (int i = 0; i < 2 * r; ++i)
    for (int j = 0; j < 2 * r; ++j) sum += kernel[std::size_t(i * k + j)];
  const float scale[3] = {1.0f, 0.5f, 2.0f};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int kx = r + (x - cx), ky = r + (y - cy);
      const bool placed = kx >= 0 && kx < 2 * r && ky >= 0 && ky < 2 * r;
      const float want = placed ? float(kernel[std::size_t(ky * k + kx)] / sum) : 0.0f;
      for (int c = 0; c < 3; ++c) ASSERT_NEAR(img.at(x, y)[c], want * scale[c], 5e-6f) << x << "," << y << " " << c;
    }
}

TEST(LensApply, WeightBlendsTheConvolutionIn) {
  const int w = 24, h = 24;
  MemoryBitmapData full = blackWithDot(w, h, 10, 10, 1.0f), half = full, none = full;
  ASSERT_EQ(applyBloom(full, bloomOnly(100.0f), nullptr), 1);
  ASSERT_EQ(applyBloom(half, bloomOnly(50.0f), nullptr), 1);
  const std::vector<float> before = none.rgb;
  ASSERT_EQ(applyBloom(none, bloomOnly(0.0f), nullptr), 1);
  EXPECT_EQ(none.rgb, before) << "weight 0 is bit-identical";
  for (std::size_t i = 0; i < before.size(); ++i)
    ASSERT_NEAR(half.rgb[i], 0.5f * before[i] + 0.5f * full.rgb[i], 1e-6f) << i;
}

TEST(LensApply, BloomConservesLightAwayFromTheBorder) {
  const int w = 64, h = 48;
  MemoryBitmapData img = blackWithDot(w, h, 30, 20, 3.0f);
  ASSERT_EQ(applyBloom(img, bloomOnly(100.0f, 10.0f), nullptr), 1);
  double total = 0.0;
  for (float v : img.rgb) {
    ASSERT_GE(v, -1e-5f) << "no negative light";
    total += v;
  }
  EXPECT_NEAR(total, 9.0, 1e-3);
}

TEST(LensApply, FillEdgesKeepsAFlatImageFlat) {
  const int w = 32, h = 20;
  MemoryBitmapData img(w, h);
  for (float& v : img.rgb) v = 0.4f;
  LensSettings s = bloomOnly(100.0f, 25.0f);
  s.bloomFillEdges = 1;
  ASSERT_EQ(applyBloom(img, s, nullptr), 1);
  for (float v : img.rgb) ASSERT_NEAR(v, 0.4f, 1e-5f);
  // Without the fill the border darkens: light leaks into the empty pad.
  MemoryBitmapData dark(w, h);
  for (float& v : dark.rgb) v = 0.4f;
  s.bloomFillEdges = 0;
  ASSERT_EQ(applyBloom(dark, s, nullptr), 1);
  EXPECT_LT(dark.at(0, 0)[0], 0.3f);
  // Glare alike.
  MemoryBitmapData glare(w, h);
  for (float& v : glare.rgb) v = 0.4f;
  LensSettings g;
  g.glareOn = 1;
  g.glareType = 2;
  g.glareWeight = 100.0f;
  g.glareSize = 30.0f;
  g.aperture.bladesOn = 1;
  g.aperture.blades = 6;
  g.aperture.fNumber = 8.0f;
  ASSERT_EQ(applyGlare(glare, g, nullptr), 1);
  // A 9-pixel kernel loses its last row and column in placement after its
  // channels were balanced: the channels then differ by a few 1e-4.
  for (float v : glare.rgb) ASSERT_NEAR(v, 0.4f, 5e-4f);
}

TEST(LensApply, DegenerateKernelsLeaveTheImage) {
  // bloom k = 1 (a 50-pixel image at size 2), glare F = 0 (size 1 on 50
  // pixels): nothing to spread, so the image is not darkened either.
  MemoryBitmapData img = blackWithDot(50, 10, 5, 5, 1.0f);
  const std::vector<float> before = img.rgb;
  EXPECT_EQ(bloomKernelSize(50, 2.0f), 1);
  EXPECT_EQ(applyBloom(img, bloomOnly(100.0f, 2.0f), nullptr), 0);
  LensSettings g;
  g.glareOn = 1;
  g.glareType = 2;
  g.glareWeight = 100.0f;
  g.glareSize = 1.0f;
  g.aperture.fNumber = 8.0f;
  EXPECT_EQ(applyGlare(img, g, nullptr), 0);
  EXPECT_EQ(img.rgb, before);
}

TEST(LensApply, GlareKernelSizeKeepsTheAspect) {
  int f = 0, g = 0;
  glareKernelSize(1000, 20.0f, 64, 32, f, g);
  EXPECT_EQ(f, 200);
  EXPECT_EQ(g, 100);
  glareKernelSize(1000, 20.0f, 512, 512, f, g);
  EXPECT_EQ(g, 200);
  glareKernelSize(4, 20.0f, 512, 512, f, g);
  EXPECT_EQ(f, 0);
  EXPECT_EQ(g, 0);
  EXPECT_EQ(bloomKernelSize(1920, 20.0f), 384);
}

TEST(LensApply, GlareFromAnImage) {
  // A glare image that is one bright column pair: a dot spreads into a
  // vertical streak, red only after balancing? No: balancing makes green
  // and blue carry red's sum, so a red-only image stays red-only.
  const int w = 40, h = 40;
  KernelImage streak(8, 8);
  for (int y = 0; y < 8; ++y) {
    streak.pixel(4, y)[0] = streak.pixel(4, y)[1] = streak.pixel(4, y)[2] = 1.0f;
  }
  LensSettings s;
  s.glareOn = 1;
  s.glareType = 0;
  s.glareWeight = 100.0f;
  s.glareSize = 20.0f;  // 8 x 8
  s.glareFillEdges = 0;
  s.glareImage = &streak;
  MemoryBitmapData img = blackWithDot(w, h, 20, 20, 1.0f);
  ASSERT_EQ(applyGlare(img, s, nullptr), 1);
  EXPECT_GT(img.at(20, 17)[0], 0.05f);
  EXPECT_GT(img.at(20, 23)[2], 0.05f);
  EXPECT_LT(std::fabs(img.at(17, 20)[0]), 1e-5f);
  double total = 0.0;
  for (float v : img.rgb) total += v;
  EXPECT_NEAR(total, 3.0, 1e-3);
  // No image, no glare.
  s.glareImage = nullptr;
  MemoryBitmapData other = blackWithDot(w, h, 20, 20, 1.0f);
  EXPECT_EQ(applyGlare(other, s, nullptr), 0);
}

TEST(LensApply, MaskedBloomSpreadsOnlyTheMaskedLight) {
  const int w = 32, h = 32;
  MemoryBitmapData img = blackWithDot(w, h, 8, 8, 1.0f);
  img.at(24, 24)[0] = img.at(24, 24)[1] = img.at(24, 24)[2] = 1.0f;
  std::vector<float> mask(std::size_t(w * h), 0.0f);
  mask[std::size_t(8 * w + 8)] = 1.0f;
  LensSettings s = bloomOnly(100.0f, 20.0f);
  s.bloomMaskOn = 1;
  s.bloomMask = mask.data();
  ASSERT_EQ(applyBloom(img, s, nullptr), 1);
  EXPECT_GT(img.at(9, 8)[0], 0.0f);
  EXPECT_NEAR(img.at(24, 24)[0], 1.0f, 1e-4f) << "unmasked light stays where it is";
  EXPECT_NEAR(img.at(25, 24)[0], 0.0f, 1e-4f);
}

TEST(LensApply, WholeApplicationGates) {
  const int w = 24, h = 24;
  LensSettings s = bloomOnly(100.0f);
  struct Case {
    const char* what;
    bool active;
    int source;
    bool black;
    int bloomMask;
    bool changes;
  };
  const Case cases[] = {
      {"applies", true, 0, false, 0, true},
      {"inactive", false, 0, false, 0, false},
      {"channels not registered", true, -1, false, 0, false},
      {"black image", true, 0, true, 0, false},
      {"mask without its buffer", true, 0, false, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryBitmapData img = c.black ? MemoryBitmapData(w, h) : blackWithDot(w, h, 12, 12, 1.0f);
    if (c.black) img.at(3, 3)[0] = 4e-7f;
    const std::vector<float> before = img.rgb;
    LensSettings t = s;
    t.bloomMaskOn = c.bloomMask;
    int modified = 0;
    applyLensEffects(img, t, c.active, c.source, modified, nullptr, nullptr);
    EXPECT_EQ(img.rgb != before, c.changes);
    EXPECT_EQ(modified, c.changes ? 1 : 0);
  }
  // The buffer modes: 0 the image, 1 the image and its element, 2 the
  // element alone.
  struct Mode {
    int mode;
    bool imageChanges, elementFilled, modified;
  };
  for (const Mode& m : {Mode{kImageOnly, true, false, true}, Mode{kImageAndElement, true, true, true},
                        Mode{kElementOnly, false, true, false}}) {
    SCOPED_TRACE(m.mode);
    MemoryBitmapData img = blackWithDot(w, h, 12, 12, 1.0f);
    MemoryBitmapData element(w, h);
    const std::vector<float> before = img.rgb;
    LensSettings e = s;
    e.bloomBuffer = m.mode;
    int modified = 1;
    applyLensEffects(img, e, true, 0, modified, nullptr, nullptr, &element, nullptr);
    EXPECT_EQ(img.rgb != before, m.imageChanges);
    EXPECT_EQ(modified, m.modified ? 1 : 0);
    double sum = 0.0;
    for (float v : element.rgb) sum += v;
    EXPECT_EQ(sum > 0.0, m.elementFilled);
    if (m.mode == kImageAndElement) {
      EXPECT_EQ(element.rgb, img.rgb) << "the element holds the image's result";
    }
    if (m.elementFilled) {
      EXPECT_GT(element.at(13, 12)[0], 0.0f) << "the bloom, not the plain image";
    }
  }
}

TEST(LensApply, ProgressAndAbort) {
  const int w = 24, h = 24;
  LensSettings s = bloomOnly(100.0f);
  s.glareOn = 1;
  s.glareType = 2;
  s.glareWeight = 50.0f;
  s.aperture.fNumber = 4.0f;
  s.aperture.bladesOn = 1;
  s.aperture.blades = 5;
  CountingProgress p;
  MemoryBitmapData img = blackWithDot(w, h, 12, 12, 1.0f);
  int modified = 0;
  applyLensEffects(img, s, true, 0, modified, &p, nullptr);
  EXPECT_EQ(p.done, 140 + 180);
  ASSERT_EQ(p.texts.size(), 2u);
  EXPECT_EQ(p.texts[0], "Applying bloom...");
  EXPECT_EQ(p.texts[1], "Applying glare...");
  CountingProgress stop;
  stop.abort = 1;
  MemoryBitmapData untouched = blackWithDot(w, h, 12, 12, 1.0f);
  const std::vector<float> before = untouched.rgb;
  applyLensEffects(untouched, s, true, 0, modified, &stop, nullptr);
  EXPECT_EQ(untouched.rgb, before);
  // With the masks: 20 and 90 more.
  std::vector<float> mask(std::size_t(w * h), 1.0f);
  s.bloomMaskOn = s.glareMaskOn = 1;
  s.bloomMask = s.glareMask = mask.data();
  CountingProgress masked;
  applyLensEffects(img, s, true, 0, modified, &masked, nullptr);
  EXPECT_EQ(masked.done, 140 + 180 + 20 + 90);
}

}  // namespace

// Transform sizes are counted in 64 bits: the sizes whose element count
// passes 2^31 (and would wrap an int to 0 or to a negative count) are
// refused, the largest one inside the bound is taken.
TEST(LensApply, TransformSizeIsBoundedIn64Bits) {
  struct Case {
    const char* what;
    int w, h, kw, kh;
    bool fits;
    int tw, th;
  };
  const Case cases[] = {
      {"ordinary", 1000, 500, 200, 100, true, 2048, 1024},
      {"at the bound", 8192, 8192, 8192, 8192, true, 16384, 16384},
      {"one past the bound", 8192, 8193, 8192, 8192, false, 0, 0},
      {"count of exactly 2^32", 4096, 8, 40, 262160, false, 0, 0},
      {"count of exactly 2^31", 4096, 8, 40, 131080, false, 0, 0},
      {"side past any int", 8, 8, 2147483647, 2147483647, false, 0, 0},
      {"negative", -1, 8, 4, 4, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int tw = -7, th = -7;
    EXPECT_EQ(transformSize(c.w, c.h, c.kw, c.kh, tw, th), c.fits);
    EXPECT_EQ(tw, c.tw);
    EXPECT_EQ(th, c.th);
  }
  // A kernel size past any int is held at the bound, not wrapped.
  int f = 0, g = 0;
  glareKernelSize(4096, 1.0f, 1, 6554, f, g);
  EXPECT_EQ(f, 40);
  EXPECT_EQ(g, 262160);
  glareKernelSize(4096, 100.0f, 1, 2000000000, f, g);
  EXPECT_EQ(g, int(kMaxTransformElements));
  EXPECT_EQ(bloomKernelSize(4096, 1e30f), int(kMaxTransformElements));
}

// An image and a kernel whose transform would not fit are refused with a
// message before anything is allocated: the image is left as it was and
// the other effect still runs.
TEST(LensApply, OversizedTransformsAreRefusedAndLeaveTheImage) {
  struct Case {
    const char* what;
    int kernelHeight;  // of a one-pixel-wide glare image
    float bloomSize;
    bool bloomOn, glareOn;
    const char* refused;  // the effect named in the message, or null
  };
  const Case cases[] = {
      {"glare image 1 x 6554", 6554, 20.0f, false, true, "glare"},
      {"glare image 1 x 3277", 3277, 20.0f, false, true, "glare"},
      {"bloom past the bound", 4, 1e7f, true, false, "bloom"},
      {"refused glare, bloom still applied", 6554, 20.0f, true, true, "glare"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KernelImage tall(1, c.kernelHeight);
    for (int y = 0; y < c.kernelHeight; ++y) tall.pixel(0, y)[0] = tall.pixel(0, y)[1] = tall.pixel(0, y)[2] = 1.0f;
    LensSettings s = bloomOnly(100.0f, c.bloomSize);
    s.bloomOn = c.bloomOn;
    s.glareOn = c.glareOn;
    s.glareType = 0;
    s.glareSize = 1.0f;
    s.glareWeight = 100.0f;
    s.glareImage = &tall;
    MemoryBitmapData img = blackWithDot(4096, 8, 2000, 4, 1.0f);
    const std::vector<float> before = img.rgb;
    std::string why;
    if (c.glareOn && !c.bloomOn) {
      EXPECT_EQ(applyGlare(img, s, nullptr, &why), 0);
    } else if (c.bloomOn && !c.glareOn) {
      EXPECT_EQ(applyBloom(img, s, nullptr, &why), 0);
    } else {
      int modified = 0;
      applyLensEffects(img, s, true, 0, modified, nullptr, nullptr, nullptr, nullptr, &why);
      EXPECT_EQ(modified, 1) << "the bloom went into the image";
      EXPECT_GT(img.at(2001, 4)[0], 0.0f);
      EXPECT_EQ(std::count(why.begin(), why.end(), '\n'), 1) << why;
    }
    if (!(c.glareOn && c.bloomOn)) {
      EXPECT_EQ(img.rgb, before);
    }
    EXPECT_NE(why.find(std::string("the ") + c.refused + " of a 4096 x 8 image"), std::string::npos) << why;
    EXPECT_NE(why.find("is not applied"), std::string::npos) << why;
  }
}
