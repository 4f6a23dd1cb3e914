// The convolution buffers: kernel placement (k = 1, odd sizes, the wrap of
// every quadrant), normalisation, the border fill with its exposure limits
// and border widths, and the channel balance of a kernel image.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "lenscore/convbuffers.h"

namespace {

using namespace KaloLens;

// The half-width of this kernel is 1 / 2 = 0, so no element is written. Normalising must then cope
// with a sum of 0 and leave the zeros alone. applyBloom returns early for such a kernel.
TEST(ConvBuffers, KernelOfOnePixelPlacesNothing) {
  const float kernel[1] = {5.0f};
  std::vector<Complex> b(64);
  placeKernel(kernel, 1, b.data(), 8, 8);
  for (const Complex& c : b) EXPECT_EQ(c.im, 0.0f);
  normalizeKernel(b.data(), 64);
  for (const Complex& c : b) EXPECT_EQ(c.im, 0.0f);
}

// Half of 5 is 2, and placement covers twice that, so the fifth row and column are dropped.
TEST(ConvBuffers, FiveByFivePlacesItsTopLeftFourByFourAroundTheOrigin) {
  const int k = 5, w = 16, h = 8;
  std::vector<float> kernel(25);
  for (int i = 0; i < 25; ++i) kernel[std::size_t(i)] = float(i + 1);  // (x, y) holds 5y + x + 1
  std::vector<Complex> b(std::size_t(w * h));
  placeKernel(kernel.data(), k, b.data(), w, h);
  auto im = [&](int x, int y) { return b[std::size_t(y * w + x)].im; };
  // Kernel (kx, ky) at ((kx - 2) mod w, (ky - 2) mod h) for kx, ky < 4.
  for (int ky = 0; ky < 5; ++ky)
    for (int kx = 0; kx < 5; ++kx) {
      // Adding the size before the modulo keeps the index from going negative: kx = 0 lands at 14
      // of 16 and ky = 0 at 6 of 8.
      const int ex = (kx - 2 + w) % w, ey = (ky - 2 + h) % h;
      const float want = kx < 4 && ky < 4 ? float(5 * ky + kx + 1) : 0.0f;
      EXPECT_EQ(im(ex, ey), want) << kx << "," << ky;
    }
  EXPECT_EQ(im(0, 0), 13.0f);  // the centre (2, 2)
  // Kernel values start at 1, so each placed one is nonzero and the count shows that nothing
  // landed elsewhere.
  int placed = 0;
  for (const Complex& c : b) placed += c.im != 0.0f;
  EXPECT_EQ(placed, 16);
  for (const Complex& c : b) EXPECT_EQ(c.re, 0.0f);
}

// The channels follow different patterns, so a swapped channel or a swapped axis changes the
// expected numbers.
TEST(ConvBuffers, RGBPlacementUsesEachChannel) {
  KernelImage kernel(4, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      float* p = kernel.pixel(x, y);
      p[0] = float(x + 1);
      p[1] = float(10 * (y + 1));
      p[2] = float(100 + x + 4 * y);
      p[3] = 9.0f;
    }
  const int w = 8, h = 4;
  std::vector<Complex> r(32), g(32), b(32);
  placeKernelRGB(kernel, r.data(), g.data(), b.data(), w, h);
  // hw = 2, hh = 1: kernel (2, 1) at (0, 0); kernel (0, 0) at (6, 3).
  EXPECT_EQ(r[0].im, 3.0f);
  EXPECT_EQ(g[0].im, 20.0f);
  EXPECT_EQ(b[0].im, 106.0f);
  EXPECT_EQ(r[std::size_t(3 * w + 6)].im, 1.0f);
  EXPECT_EQ(g[std::size_t(3 * w + 6)].im, 10.0f);
  // Kernel (1, 0) goes to (1 - 2 + 8, 0 - 1 + 4) = (7, 3) and holds 100 + 1 in blue.
  EXPECT_EQ(b[std::size_t(3 * w + 7)].im, 101.0f);
}

// The factor is n over the sum, as in 64 / 2 = 32. Sums that are tiny, zero or negative leave the
// kernel unscaled, which avoids huge factors and a change of sign.
TEST(ConvBuffers, Normalisation) {
  struct Case {
    float sum;
    int n;
    float factor;
  };
  const Case cases[] = {{2.0f, 64, 32.0f}, {1e-7f, 64, 1.0f}, {0.0f, 64, 1.0f}, {-3.0f, 64, 1.0f}, {64.0f, 64, 1.0f}};
  for (const Case& c : cases) {
    std::vector<Complex> b(std::size_t(c.n));
    // The sum is split over two elements to show that it is gathered from the whole array. The
    // real part of 7 belongs to the image, so it must neither count in the sum nor be scaled.
    b[3].im = c.sum * 0.25f;
    b[9].im = c.sum * 0.75f;
    b[9].re = 7.0f;
    normalizeKernel(b.data(), c.n);
    EXPECT_FLOAT_EQ(b[3].im, c.sum * 0.25f * c.factor) << c.sum;
    EXPECT_FLOAT_EQ(b[9].im, c.sum * 0.75f * c.factor) << c.sum;
    EXPECT_EQ(b[9].re, 7.0f);
  }
}

// One factor serves all three channels, so red stays 1.5 times as strong as green. S is about
// 2.3333 and the factor 16 / 2.3333, about 6.857; scaling each channel by its own sum would lose
// the tint.
TEST(ConvBuffers, RGBNormalisationKeepsTheColour) {
  const int n = 16;
  std::vector<Complex> r(n), g(n), b(n);
  r[1].im = 2.0f;
  g[1].im = 2.0f;
  b[1].im = 2.0f;
  r[5].im = 1.0f;  // red 3, green 2, blue 2: S = 0.3333 * 5 + 0.3334 * 2
  normalizeKernelRGB(r.data(), g.data(), b.data(), n);
  const float f = 16.0f / (0.3333f * 5.0f + 0.3334f * 2.0f);
  EXPECT_NEAR(r[1].im, 2.0f * f, 1e-4f);
  EXPECT_NEAR(r[5].im, f, 1e-4f);
  EXPECT_NEAR(g[1].im, 2.0f * f, 1e-4f);
  EXPECT_NEAR(b[1].im, 2.0f * f, 1e-4f);
  // Equal kernels summing to s each: all scaled by about N / s.
  std::vector<Complex> r2(n), g2(n), b2(n);
  // The weights add up to 1, so S is 4 and the factor 16 / 4 = 4, which takes 4 to 16.
  r2[0].im = g2[0].im = b2[0].im = 4.0f;
  normalizeKernelRGB(r2.data(), g2.data(), b2.data(), n);
  EXPECT_NEAR(r2[0].im, 16.0f, 1e-3f);
  EXPECT_NEAR(b2[0].im, 16.0f, 1e-3f);
}

// The bloom packing of a 3 x 2 image with a kernel of kw x kh: every border
// element holds its nearest image pixel, cut at 1 / exposure.
TEST(ConvBuffers, BorderFillRepeatsTheEdgeUnderTheExposureLimit) {
  // Even, odd and uneven kernels. For 1 x 1 the half-widths are 0, yet the border still has one
  // column and one row after the image, because the filled area is always image plus kernel.
  struct Case {
    int kw, kh;
  };
  for (const Case& c : {Case{4, 4}, Case{1, 1}, Case{5, 3}, Case{2, 1}}) {
    SCOPED_TRACE(std::to_string(c.kw) + " x " + std::to_string(c.kh));
    const int iw = 3, ih = 2, hw = c.kw / 2, hh = c.kh / 2;
    const int w = nextFFTSize(iw + c.kw), h = nextFFTSize(ih + c.kh);
    std::vector<Complex> a(std::size_t(w * h)), b(std::size_t(w * h));
    // Gives each pixel and channel its own value, so a border element copied from the wrong place
    // is noticed. Pixel (2, 1) holds 12.1, 12.2 and 12.3: red is cut to 10, green stays under 20,
    // and blue is cut to 1.
    auto px = [](int x, int y, int ch) { return float(10 * y + x) + 0.1f * float(ch + 1); };
    for (int y = 0; y < ih; ++y)
      for (int x = 0; x < iw; ++x) {
        const std::size_t e = std::size_t((y + hh) * w + x + hw);
        a[e] = Complex(px(x, y, 0), px(x, y, 1));
        b[e].re = px(x, y, 2);
        b[e].im = -5.0f;
      }
    // The limit is 1 / exposure, and an exposure of 0 gives 1 instead of a division by zero.
    const float exposure[3] = {0.1f, 0.05f, 0.0f};  // limits 10, 20, 1
    fillEdges(a.data(), b.data(), iw, ih, c.kw, c.kh, w, exposure);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const std::size_t e = std::size_t(y * w + x);
        // The transform can be larger than image plus kernel: with a 4 x 4 kernel, 7 x 6 elements
        // are used out of 8 x 8. The remainder must stay zero.
        const bool inside = x < iw + c.kw && y < ih + c.kh;
        const bool image = x >= hw && x < hw + iw && y >= hh && y < hh + ih;
        if (image) continue;
        if (!inside) {
          EXPECT_EQ(a[e].re, 0.0f) << x << "," << y;
          EXPECT_EQ(b[e].re, 0.0f) << x << "," << y;
          continue;
        }
        // Clamping the coordinates finds the nearest image pixel, so corners of the border repeat
        // the corner pixels.
        const int sx = std::min(std::max(x - hw, 0), iw - 1), sy = std::min(std::max(y - hh, 0), ih - 1);
        EXPECT_EQ(a[e].re, std::min(10.0f, px(sx, sy, 0))) << x << "," << y;
        EXPECT_EQ(a[e].im, std::min(20.0f, px(sx, sy, 1))) << x << "," << y;
        EXPECT_EQ(b[e].re, std::min(1.0f, px(sx, sy, 2))) << x << "," << y;
        EXPECT_EQ(b[e].im, 0.0f) << "the kernel part is not touched";
      }
  }
}

// A 1 x 1 image with a 2 x 2 kernel sits at (1, 1), surrounded by eight border elements that must
// all repeat it.
TEST(ConvBuffers, BorderFillOfTheGlarePacking) {
  // Exposure (2, 1, 0): the edge pixel (3, 0.2, 7) is repeated as
  // (0.5, 0.2, 1).
  const int iw = 1, ih = 1, kw = 2, kh = 2, w = 4, h = 4;
  std::vector<Complex> r(16), g(16), b(16);
  const std::size_t e = std::size_t(1 * w + 1);
  r[e].re = 3.0f;
  g[e].re = 0.2f;
  b[e].re = 7.0f;
  // A kernel value under a border element, which the fill must leave alone while it writes the
  // real part.
  r[0].im = 4.0f;
  const float exposure[3] = {2.0f, 1.0f, 0.0f};
  fillEdgesRGB(r.data(), g.data(), b.data(), iw, ih, kw, kh, w, exposure);
  for (int y = 0; y < ih + kh; ++y)
    for (int x = 0; x < iw + kw; ++x) {
      const std::size_t d = std::size_t(y * w + x);
      if (d == e) continue;
      EXPECT_EQ(r[d].re, 0.5f) << x << "," << y;
      EXPECT_EQ(g[d].re, 0.2f) << x << "," << y;
      EXPECT_EQ(b[d].re, 1.0f) << x << "," << y;
    }
  EXPECT_EQ(r[e].re, 3.0f) << "the image itself is not cut";
  EXPECT_EQ(r[0].im, 4.0f);
  // Image plus kernel covers 3 x 3, so (3, 3) is already outside the border.
  EXPECT_EQ(r[std::size_t(3 * w + 3)].re, 0.0f);
  (void)h;
}

// All sums become 2: green is halved and blue quartered, so green 3 turns into 1.5 and blue 5 into
// 1.25.
TEST(ConvBuffers, BalanceEqualisesTheChannelSums) {
  KernelImage k(2, 1);
  const float start[8] = {1.0f, 1.0f, 3.0f, 0.5f, 1.0f, 3.0f, 5.0f, 0.5f};  // sums (2, 4, 8)
  std::copy(start, start + 8, k.pixels.begin());
  balanceKernelChannels(k);
  EXPECT_EQ(k.pixels[0], 1.0f);
  EXPECT_EQ(k.pixels[1], 0.5f);
  EXPECT_EQ(k.pixels[2], 0.75f);
  EXPECT_EQ(k.pixels[5], 1.5f);
  EXPECT_EQ(k.pixels[6], 1.25f);
  EXPECT_EQ(k.pixels[3], 0.5f) << "alpha unchanged";
  // A pure red kernel: green and blue have nothing to scale and stay 0,
  // with no NaN.
  KernelImage red(2, 1);
  red.pixels[0] = 1.0f;
  red.pixels[4] = 2.0f;
  balanceKernelChannels(red);
  for (float v : red.pixels) EXPECT_FALSE(std::isnan(v));
  EXPECT_EQ(red.pixels[1], 0.0f);
  EXPECT_EQ(red.pixels[4], 2.0f);
}

}  // namespace
