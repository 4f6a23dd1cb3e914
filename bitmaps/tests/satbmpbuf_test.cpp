// Summed-area-table buffers: the box lookup against brute-force means, its
// precision on large images, wrapping, and the small operations.
#include "kbitmaps/satbmpbuf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kimage/imagesavers.h"
#include "testtree.h"

using namespace KUtils;

namespace {

template <class T>
std::unique_ptr<SATBmpFloatBuf<T>> satImage(int w, int h, const std::function<AColor(int, int)>& colour) {
  std::vector<T> px(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) T::fromColor(px[static_cast<size_t>(y) * w + x], colour(x, y));
  auto b = std::make_unique<SATBmpFloatBuf<T>>(0);
  EXPECT_EQ(b->initFromPixels(px.data(), w, h).getCode(), 0);
  b->prepareMipMaps(1);
  return b;
}

AColor box(BmpFloatBuf& b, float u, float v, float du, float dv, int wrap) {
  AColor out;
  return b.getIsotropicColor(out, TexUV{u, v}, TexUV{du, dv}, wrap);
}
AColor bilinear(BmpFloatBuf& b, float u, float v, int wrap = 0) {
  AColor out;
  return b.getColor(out, TexUV{u, v}, wrap);
}
AColor nearest(BmpFloatBuf& b, float u, float v, int wrap = 0) {
  AColor out;
  return b.getNearestColor(out, TexUV{u, v}, wrap);
}

// The exact mean of a piecewise-constant image over a box given in pixel
// units (x0..x1, y0..y1, rows from the top), with nothing outside the image.
double bruteMean(const std::vector<double>& img, int w, int h, double x0, double x1, double y0, double y1) {
  double sum = 0.0;
  for (int y = 0; y < h; ++y) {
    const double oy = std::max(0.0, std::min(y1, y + 1.0) - std::max(y0, static_cast<double>(y)));
    if (oy <= 0) continue;
    for (int x = 0; x < w; ++x) {
      const double ox = std::max(0.0, std::min(x1, x + 1.0) - std::max(x0, static_cast<double>(x)));
      sum += ox * oy * img[static_cast<size_t>(y) * w + x];
    }
  }
  return sum / ((x1 - x0) * (y1 - y0));
}

}  // namespace

// Boxes of every size from below a pixel to the whole image, anywhere in a
// random image (with mode 0 the parts outside add nothing), against the
// exact area-weighted mean.
TEST(SATBuffer, BoxMeansMatchBruteForce) {
  const int w = 37, h = 23;
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<double> red(static_cast<size_t>(w) * h);
  std::vector<int> bytes(red.size());
  for (size_t i = 0; i < red.size(); i++) bytes[i] = byte(rng), red[i] = bytes[i] / 255.0;
  auto b = satImage<AColorBmp>(w, h, [&](int x, int y) {
    const float r = bytes[static_cast<size_t>(y) * w + x] / 255.0f;
    return AColor(r, 1.0f - r, 0.25f, 1.0f);
  });
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int i = 0; i < 400; i++) {
    const float u = unit(rng), v = unit(rng);
    const float du = std::pow(unit(rng), 3.0f) * 1.2f, dv = std::pow(unit(rng), 3.0f) * 1.2f;
    const double bw = du > 1 ? 1.0 : std::max(double(du), 1.0 / w), bh = dv > 1 ? 1.0 : std::max(double(dv), 1.0 / h);
    const double cx = double(float(w * u)), cy = double(float(h * (1.0f - v)));
    const double expect = bruteMean(red, w, h, cx - bw * w / 2, cx + bw * w / 2, cy - bh * h / 2, cy + bh * h / 2);
    const AColor got = box(*b, u, v, du, dv, 0);
    ASSERT_NEAR(got.r, expect, 2e-5) << "u " << u << " v " << v << " du " << du << " dv " << dv;
    const double inside = bruteMean(std::vector<double>(red.size(), 1.0), w, h, cx - bw * w / 2, cx + bw * w / 2,
                                    cy - bh * h / 2, cy + bh * h / 2);
    ASSERT_NEAR(got.r + got.g, inside, 2e-5) << "green is 1 - red";
    ASSERT_NEAR(got.a, inside, 2e-5) << "alpha is a box mean too";
  }
}

// A one-pixel box on a large image: single-precision sums lose the pixel
// far from the origin, the kept sums do not.
TEST(SATBuffer, SmallBoxesStayExactOnLargeImages) {
  const int w = 2048, h = 1024;
  auto value = [](int x, int y) { return static_cast<float>((x * 7 + y * 13) % 256) / 255.0f; };
  auto b = satImage<MonoU8Bmp>(w, h, [&](int x, int y) { return AColor(value(x, y), value(x, y), value(x, y), 1); });
  const int probes[][2] = {{w - 2, h - 2}, {w - 100, h - 3}, {1500, 900}, {3, 3}, {w / 2, h / 2}};
  for (const auto& p : probes) {
    const float u = (p[0] + 0.5f) / w, v = 1.0f - (p[1] + 0.5f) / h;
    const AColor got = box(*b, u, v, 0.5f / w, 0.5f / h, 0);
    EXPECT_NEAR(got.r, value(p[0], p[1]), 1e-5) << p[0] << "," << p[1];
    EXPECT_NEAR(got.a, 1.0f, 1e-5);
  }
}

// A box of a pixel or less at least a pixel from the edges is the bilinear
// lookup; the signed 8-bit colour types read their colour 255 times larger
// in the table.
template <class T>
void boxEqualsBilinear(float colourFactor) {
  auto b = satImage<T>(9, 7, [](int x, int y) {
    return AColor(((x * 3 + y) % 7) / 8.0f, ((x + y * 5) % 5) / 6.0f, (x % 3) / 4.0f, 1.0f - (y % 2) / 4.0f);
  });
  const float pts[][2] = {{0.31f, 0.42f}, {0.5f, 0.5f}, {0.7f, 0.33f}, {0.22f, 0.71f}};
  for (const auto& p : pts) {
    const AColor bl = bilinear(*b, p[0], p[1]);
    const AColor bx = box(*b, p[0], p[1], 0.01f, 0.01f, 0);
    EXPECT_NEAR(bx.r, bl.r * colourFactor, 1e-4) << T::kName;
    EXPECT_NEAR(bx.g, bl.g * colourFactor, 1e-4) << T::kName;
    EXPECT_NEAR(bx.b, bl.b * colourFactor, 1e-4) << T::kName;
    EXPECT_NEAR(bx.a, bl.a, 1e-4) << T::kName;
  }
}

TEST(SATBuffer, OnePixelBoxIsBilinearForEveryType) {
  boxEqualsBilinear<RGB32Bmp>(1.0f);
  boxEqualsBilinear<AColorBmp>(1.0f);
  boxEqualsBilinear<RGBE32Bmp<0>>(1.0f);
  boxEqualsBilinear<RGB64Bmp>(1.0f);
  boxEqualsBilinear<RGB24Bmp>(1.0f);
  boxEqualsBilinear<HalfBmp>(1.0f);
  boxEqualsBilinear<MonoFPBmp>(1.0f);
  boxEqualsBilinear<MonoU8Bmp>(1.0f);
  boxEqualsBilinear<MonoHalfBmp>(1.0f);
  boxEqualsBilinear<MonoS8Bmp>(1.0f);
  boxEqualsBilinear<RGB24BmpSigned>(255.0f);
  boxEqualsBilinear<RGB32BmpSigned>(255.0f);
  boxEqualsBilinear<RGB64BmpSigned>(1.0f);
}

TEST(SATBuffer, EdgesAndWrapModes) {
  // Half a box outside a white image: the outside adds nothing.
  auto white = satImage<AColorBmp>(16, 16, [](int, int) { return AColor(1, 1, 1, 1); });
  EXPECT_NEAR(box(*white, 1.0f, 0.5f, 0.25f, 0.25f, 0).r, 0.5f, 1e-5);
  EXPECT_NEAR(box(*white, 0.0f, 1.0f, 0.25f, 0.25f, 0).r, 0.25f, 1e-5);

  // Left column white, the rest black: at the right edge a wrapping u axis
  // brings the white column in, a box wrapping only v does not.
  auto column = satImage<AColorBmp>(16, 8, [](int x, int) { return x == 0 ? AColor(1, 1, 1, 1) : AColor(0, 0, 0, 1); });
  const float du = 4.0f / 16, dv = 2.0f / 8;
  EXPECT_NEAR(box(*column, 15.5f / 16, 0.5f, du, dv, 1).r, 1.0f / 4, 1e-5);
  EXPECT_NEAR(box(*column, 15.5f / 16, 0.5f, du, dv, 2).r, 1.0f / 4, 1e-5);
  EXPECT_NEAR(box(*column, 15.5f / 16, 0.5f, du, dv, 3).r, 0.0f, 1e-5);
  EXPECT_NEAR(box(*column, 15.5f / 16, 0.5f, du, dv, 3).a, 0.625f, 1e-5) << "the part beyond u = 1 adds nothing";
  // Wrapping v at the top takes rows from the bottom.
  auto row = satImage<AColorBmp>(8, 16, [](int, int y) { return y == 15 ? AColor(1, 1, 1, 1) : AColor(0, 0, 0, 1); });
  EXPECT_NEAR(box(*row, 0.5f, 15.5f / 16, 2.0f / 8, 4.0f / 16, 3).r, 1.0f / 4, 1e-5);
  EXPECT_NEAR(box(*row, 0.5f, 15.5f / 16, 2.0f / 8, 4.0f / 16, 2).r, 0.0f, 1e-5);

  // A box larger than the image with wrapping is the mean of the image.
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  double mean = 0;
  std::vector<float> vals(12 * 10);
  for (float& x : vals) x = unit(rng), mean += x;
  mean /= vals.size();
  auto random = satImage<AColorBmp>(12, 10, [&](int x, int y) { return AColor(vals[y * 12 + x], 0, 0, 1); });
  for (int i = 0; i < 20; i++) EXPECT_NEAR(box(*random, unit(rng), unit(rng), 1.5f, 2.0f, 1).r, mean, 1e-5);
}

TEST(SATBuffer, TableLifecycle) {
  const AColor grey(0.5f, 0.5f, 0.5f, 1.0f);
  std::vector<AColorBmp> px(4 * 4, AColorBmp{0.5f, 0.5f, 0.5f, 1.0f});
  SATBmpFloatBuf<AColorBmp> b(0);
  EXPECT_EQ(nearest(b, 0.5f, 0.5f).a, kNoImageAlpha) << "no pixels";
  ASSERT_EQ(b.initFromPixels(px.data(), 4, 4).getCode(), 0);
  b.prepareMipMaps(0);
  EXPECT_FALSE(b.hasTable());
  EXPECT_EQ(box(b, 0.5f, 0.5f, 0.1f, 0.1f, 0).a, kNoImageAlpha);
  EXPECT_FLOAT_EQ(bilinear(b, 0.5f, 0.5f).r, 0.5f) << "the other lookups need no table";
  b.prepareMipMaps(1);
  EXPECT_FLOAT_EQ(box(b, 0.5f, 0.5f, 0.1f, 0.1f, 0).r, 0.5f);
  // New pixels keep the built table until freeData.
  std::vector<AColorBmp> one(4 * 4, AColorBmp{1.0f, 1.0f, 1.0f, 1.0f});
  ASSERT_EQ(b.initFromPixels(one.data(), 4, 4).getCode(), 0);
  b.prepareMipMaps(1);
  EXPECT_FLOAT_EQ(box(b, 0.5f, 0.5f, 0.1f, 0.1f, 0).r, 0.5f);
  b.freeData();
  EXPECT_EQ(nearest(b, 0.5f, 0.5f).a, kNoImageAlpha);
  ASSERT_EQ(b.initFromPixels(one.data(), 4, 4).getCode(), 0);
  b.prepareMipMaps(1);
  EXPECT_FLOAT_EQ(box(b, 0.5f, 0.5f, 0.1f, 0.1f, 0).r, 1.0f);

  // setSize: the same size keeps the pixels, another empties the table.
  b.setSize(4, 4);
  EXPECT_FLOAT_EQ(nearest(b, 0.5f, 0.5f).r, 1.0f);
  b.setSize(6, 2);
  EXPECT_FALSE(b.hasTable());
  EXPECT_EQ(b.getWindows().fullWidth, 6);
  EXPECT_EQ(b.getWindows().dataHeight, 2);
  EXPECT_FLOAT_EQ(nearest(b, 0.5f, 0.5f).r, 0.0f);
  (void)grey;
}

TEST(SATBuffer, PixelReadings) {
  // An RGBE pixel with exponent 0 is black with alpha 1, whatever its
  // mantissas; others are mantissa * 2^(e - 136).
  RGBE32Bmp<0> rgbe[2] = {{{200, 100, 50, 0}}, {{128, 64, 32, 129}}};
  SATBmpFloatBuf<RGBE32Bmp<0>> e(0);
  ASSERT_EQ(e.initFromPixels(rgbe, 2, 1).getCode(), 0);
  const AColor black = nearest(e, 0.25f, 0.5f), lit = nearest(e, 0.75f, 0.5f);
  EXPECT_EQ(black.r, 0.0f);
  EXPECT_EQ(black.b, 0.0f);
  EXPECT_EQ(black.a, 1.0f);
  EXPECT_FLOAT_EQ(lit.r, 128.0f / 128.0f);
  EXPECT_FLOAT_EQ(lit.g, 64.0f / 128.0f);

  // A signed red byte of -1 adds -1/127 to the table's red.
  RGB32BmpSigned s{0, 0, -1, 127};
  SATBmpFloatBuf<RGB32BmpSigned> sb(0);
  ASSERT_EQ(sb.initFromPixels(&s, 1, 1).getCode(), 0);
  sb.prepareMipMaps(1);
  EXPECT_NEAR(box(sb, 0.5f, 0.5f, 1.0f, 1.0f, 0).r, -1.0f / 127, 1e-7);
  EXPECT_NEAR(nearest(sb, 0.5f, 0.5f).r, -1.0f / 127 / 255, 1e-9);
}

TEST(SATBuffer, SourceLayoutsAndErrors) {
  const unsigned char colour[2 * 4] = {255, 0, 0, 9, 0, 255, 0, 9};
  const unsigned char one = 128, perPixel[2] = {10, 200};
  SATBmpFloatBuf<RGB32Bmp> l1(1), l2(2);
  ChannelPlanes p1{colour, &one}, p2{colour, perPixel}, none{colour, nullptr}, noColour{nullptr, &one};
  ASSERT_EQ(l1.initFromPixels(&p1, 2, 1).getCode(), 0);
  EXPECT_FLOAT_EQ(nearest(l1, 0.25f, 0.5f).a, 128 * PixelConst::k255);
  EXPECT_FLOAT_EQ(nearest(l1, 0.75f, 0.5f).a, 128 * PixelConst::k255);
  EXPECT_FLOAT_EQ(nearest(l1, 0.25f, 0.5f).r, 1.0f);
  EXPECT_FLOAT_EQ(nearest(l1, 0.75f, 0.5f).g, 1.0f);
  ASSERT_EQ(l2.initFromPixels(&p2, 2, 1).getCode(), 0);
  EXPECT_FLOAT_EQ(nearest(l2, 0.25f, 0.5f).a, 10 * PixelConst::k255);
  EXPECT_FLOAT_EQ(nearest(l2, 0.75f, 0.5f).a, 200 * PixelConst::k255);
  ASSERT_EQ(l2.initFromPixels(&none, 2, 1).getCode(), 0);
  EXPECT_FLOAT_EQ(nearest(l2, 0.75f, 0.5f).a, 1.0f);

  EXPECT_EQ(l1.initFromPixels(nullptr, 2, 1).getCode(), IMGERR_FORMAT);
  EXPECT_EQ(l1.initFromPixels(&noColour, 2, 1).getCode(), IMGERR_FORMAT);
  EXPECT_EQ(l1.initFromPixels(&p1, -2, 1).getCode(), IMGERR_FORMAT);

  // Creation: the codes and layouts outside the table give nothing.
  EXPECT_EQ(createSATBuffer(13, 0), nullptr);
  EXPECT_EQ(createSATBuffer(-1, 0), nullptr);
  EXPECT_EQ(createSATBuffer(0, 3), nullptr);
  EXPECT_EQ(createSATBuffer(0, -1), nullptr);
  std::unique_ptr<BmpFloatBuf> last(createSATBuffer(12, 2));
  auto* typed = dynamic_cast<SATBmpFloatBuf<RGB64BmpSigned>*>(last.get());
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->getSourceLayout(), 2u);
  std::unique_ptr<BmpFloatBuf> k0(createSATBufferForKind(0)), k2(createSATBufferForKind(2)),
      k5(createSATBufferForKind(5));
  EXPECT_NE(dynamic_cast<SATBmpFloatBuf<RGB32Bmp>*>(k0.get()), nullptr);
  EXPECT_NE(dynamic_cast<SATBmpFloatBuf<RGBE32Bmp<0>>*>(k2.get()), nullptr);
  EXPECT_NE(dynamic_cast<SATBmpFloatBuf<AColorBmp>*>(k5.get()), nullptr);
}

TEST(SATBuffer, FilesAndTheirTypes) {
  BitmapTest::TempTree tree;
  IMGINFO info;
  info.width = 4;
  info.height = 2;
  const std::vector<std::uint32_t> packed = {0xFF0000FFu, 0xFFFF0000u, 0x8000FF00u, 0xFF808080u,
                                             0xFFFFFFFFu, 0xFF000000u, 0xFF102030u, 0xFF405060u};
  const std::string png = tree.path("rgba.png"), hdr = tree.path("sky.hdr"), exr = tree.path("half.exr");
  ASSERT_EQ(KImage::SavePNGFile(png.c_str(), info, packed.data()).getCode(), 0);
  const std::vector<float> rgb(4 * 2 * 3, 0.5f);
  ASSERT_EQ(KImage::SaveHDRFile(hdr.c_str(), info, rgb.data()).getCode(), 0);
  ASSERT_EQ(KImage::SavePackedEXRFile(exr.c_str(), info, packed.data()).getCode(), 0);
  std::unique_ptr<BmpFloatBuf> a(createSATBufferForFile(png.c_str())), b(createSATBufferForFile(hdr.c_str())),
      c(createSATBufferForFile(exr.c_str()));
  auto* rgba = dynamic_cast<SATBmpFloatBuf<RGB32Bmp>*>(a.get());
  ASSERT_NE(rgba, nullptr);
  EXPECT_NE(dynamic_cast<SATBmpFloatBuf<RGBE32Bmp<0>>*>(b.get()), nullptr);
  EXPECT_NE(dynamic_cast<SATBmpFloatBuf<AColorBmp>*>(c.get()), nullptr);

  ASSERT_EQ(rgba->load(png.c_str(), nullptr, nullptr, 1).getCode(), 0);
  EXPECT_EQ(rgba->getWidth(), 4);
  EXPECT_FLOAT_EQ(nearest(*rgba, 0.125f, 0.75f).b, 1.0f) << "row 0 is the top";
  EXPECT_FLOAT_EQ(nearest(*rgba, 0.625f, 0.75f).a, 128 * PixelConst::k255);

  // A missing file: the loader's error and no pixels.
  ErrorCode e = rgba->load(tree.path("none.png").c_str(), nullptr, nullptr, 1);
  EXPECT_EQ(e.getCode(), 1);
  EXPECT_EQ(nearest(*rgba, 0.5f, 0.5f).a, kNoImageAlpha);
}

TEST(SATBuffer, AlphaFromLuminance) {
  auto opaque = [](int x, int) {
    const AColor c[4] = {AColor(1, 0, 0, 1), AColor(0, 1, 0, 1), AColor(0, 0, 1, 1), AColor(1, 1, 1, 1)};
    return c[x];
  };
  auto b = satImage<RGB32Bmp>(4, 1, opaque);
  b->checkTransparency();
  const int expect[4] = {76, 151, 28, 255};
  for (int x = 0; x < 4; x++) EXPECT_FLOAT_EQ(nearest(*b, (x + 0.5f) / 4, 0.5f).a, expect[x] * PixelConst::k255) << x;
  EXPECT_FLOAT_EQ(nearest(*b, 0.125f, 0.5f).r, 1.0f) << "the colour stays";

  // One pixel with alpha 254 anywhere leaves the whole image as it was.
  auto partly = satImage<RGB32Bmp>(4, 1, [&](int x, int y) {
    AColor c = opaque(x, y);
    if (x == 3) c.a = 254 / 255.0f;
    return c;
  });
  partly->checkTransparency();
  EXPECT_FLOAT_EQ(nearest(*partly, 0.125f, 0.5f).a, 1.0f);

  auto rgb = satImage<RGB24Bmp>(4, 1, opaque);
  rgb->checkTransparency();
  EXPECT_FLOAT_EQ(nearest(*rgb, 0.125f, 0.5f).a, 1.0f);
  auto mono = satImage<MonoU8Bmp>(4, 1, opaque);
  mono->checkTransparency();
  EXPECT_FLOAT_EQ(nearest(*mono, 0.125f, 0.5f).a, 1.0f);
}
