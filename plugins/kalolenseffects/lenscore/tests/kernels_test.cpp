// The bloom kernel's values, the polygon's vertices and blades (any count,
// up to the 20 a camera may give), the disc, the relative aperture and the
// diffraction kernel: channel scales, obstacle, centre, disc clip.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "lenscore/kernels.h"

namespace {

using namespace KaloLens;

TEST(BloomKernel, Values) {
  std::vector<float> k(16);
  makeBloomKernel(k.data(), 4, 1.0f);
  auto v = [&](int row, int col) { return k[std::size_t(row * 4 + col)]; };
  EXPECT_EQ(v(2, 2), 1.0f);
  EXPECT_EQ(v(2, 3), 0.5f);
  EXPECT_EQ(v(3, 2), 0.5f);
  EXPECT_EQ(v(0, 2), 0.0f);
  EXPECT_EQ(v(2, 0), 0.0f);
  EXPECT_EQ(v(0, 0), 0.0f);
  EXPECT_FLOAT_EQ(v(1, 1), 1.0f - std::sqrt(2.0f) / 2.0f);
  makeBloomKernel(k.data(), 4, 4.0f);
  EXPECT_EQ(v(2, 2), 1.0f);
  EXPECT_EQ(v(2, 1), 0.0625f);
  EXPECT_EQ(v(1, 2), 0.0625f);
  float one = -1.0f;
  makeBloomKernel(&one, 1, 4.0f);
  EXPECT_EQ(one, 1.0f);
  // Every value within [0, 1], shapes to the range's ends.
  for (float shape : {1.0f, 40.0f})
    for (int size : {2, 3, 7, 64}) {
      std::vector<float> big(std::size_t(size * size));
      makeBloomKernel(big.data(), size, shape);
      for (float x : big) {
        EXPECT_GE(x, 0.0f);
        EXPECT_LE(x, 1.0f);
      }
    }
}

int countLit(const std::vector<Complex>& plane) {
  int n = 0;
  for (const Complex& c : plane) n += c.re > 0.0f;
  return n;
}

TEST(Aperture, PolygonFirstVertexAndArea) {
  const int size = 512;
  for (int sides : {3, 5, 6, 12}) {
    std::vector<Complex> plane(std::size_t(size * size));
    drawPolygonAperture(plane.data(), size, sides, 0.0f, 0.5f, 1.0f);
    // Vertex 0 at (384, 256): the pixel just inside it is lit, beyond it
    // nothing.
    EXPECT_GT(plane[std::size_t(256 * size + 380)].re, 0.0f) << sides;
    EXPECT_EQ(plane[std::size_t(256 * size + 390)].re, 0.0f) << sides;
    // The area of a regular polygon of circumradius 128.
    const double area = 0.5 * sides * 128.0 * 128.0 * std::sin(2.0 * M_PI / sides);
    EXPECT_NEAR(countLit(plane), area, area * 0.03) << sides;
    for (const Complex& c : plane) {
      ASSERT_GE(c.re, 0.0f);
      ASSERT_LE(c.re, 1.0f);
      ASSERT_EQ(c.im, 0.0f);
    }
  }
}

TEST(Aperture, RotationTurnsTheFirstVertex) {
  const int size = 512;
  const float r = 1.5707964f;  // 90 degrees: vertex 0 at angle -90, (256, 128)
  std::vector<Complex> plane(std::size_t(size * size));
  drawPolygonAperture(plane.data(), size, 6, r, 0.5f, 1.0f);
  const int vx = int(std::cos(-r) * 128.0f + 256.0f), vy = int(std::sin(-r) * 128.0f + 256.0f);
  EXPECT_EQ(vx, 256);
  EXPECT_EQ(vy, 128);
  EXPECT_GT(plane[std::size_t((vy + 4) * size + vx)].re, 0.0f);
  EXPECT_EQ(plane[std::size_t((vy - 4) * size + vx)].re, 0.0f);
  EXPECT_EQ(plane[std::size_t(256 * size + 384 + 2)].re, 0.0f);
}

TEST(Aperture, CountsPastTwelveAreDrawnWhole) {
  // A camera may give up to 20 blades: each of them is drawn, the polygon
  // comes close to its circumscribed disc.
  const int size = 512;
  for (int sides : {13, 16, 20}) {
    std::vector<Complex> plane(std::size_t(size * size));
    drawPolygonAperture(plane.data(), size, sides, 0.3f, 0.5f, 1.0f);
    const double area = 0.5 * sides * 128.0 * 128.0 * std::sin(2.0 * M_PI / sides);
    EXPECT_NEAR(countLit(plane), area, area * 0.03) << sides;
  }
  // Two blades are flat, nothing below one.
  for (int sides : {2, 0, -3}) {
    std::vector<Complex> plane(std::size_t(size * size));
    drawPolygonAperture(plane.data(), size, sides, 0.0f, 0.5f, 1.0f);
    EXPECT_LT(countLit(plane), 300) << sides;
  }
}

TEST(Aperture, Disc) {
  const int size = 64;
  std::vector<Complex> plane(std::size_t(size * size));
  drawCircleAperture(plane.data(), size, 0.5f, 2.0f);
  EXPECT_EQ(plane[std::size_t(32 * size + 32)].re, 1.0f);
  // Distance 15 from the centre: d = 1, within the edge width 2.
  EXPECT_FLOAT_EQ(plane[std::size_t(32 * size + 47)].re, 0.5f);
  EXPECT_EQ(plane[std::size_t(32 * size + 49)].re, 0.0f);
  EXPECT_EQ(plane[0].re, 0.0f);
}

TEST(Aperture, RelativeAperture) {
  const float cases[][2] = {{8.0f, 0.125f}, {0.5f, 0.95f}, {100.0f, 0.05f}, {0.0f, 0.95f},
                            {-2.0f, 0.05f}, {1.0f, 0.95f}, {20.0f, 0.05f},  {10.0f, 0.1f}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(relativeAperture(c[0]), c[1]) << c[0];
  EXPECT_EQ(relativeAperture(std::nanf("")), 0.05f);
  // f-number 8: red radius 21.6 px, blue 32 px.
  EXPECT_NEAR(relativeAperture(8.0f) * kRedRatio * 256.0f, 21.6f, 0.05f);
  EXPECT_EQ(relativeAperture(8.0f) * 256.0f, 32.0f);
}

TEST(Quadrants, ShiftAndClip) {
  KernelImage img(4, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      for (int c = 0; c < 4; ++c) img.pixel(x, y)[c] = float(10 * y + x) + 0.1f * c;
  shiftQuadrants(img);
  EXPECT_EQ(img.pixel(2, 2)[0], 0.0f);
  EXPECT_EQ(img.pixel(0, 0)[0], 22.0f);
  EXPECT_EQ(img.pixel(0, 2)[0], 2.0f);
  EXPECT_FLOAT_EQ(img.pixel(3, 1)[3], 31.3f);
  shiftQuadrants(img);
  EXPECT_FLOAT_EQ(img.pixel(3, 1)[3], 13.3f);
  KernelImage disc(8, 8);
  for (float& v : disc.pixels) v = 1.0f;
  clipToDisc(disc);
  EXPECT_EQ(disc.pixel(0, 0)[0], 0.0f);
  EXPECT_EQ(disc.pixel(0, 0)[3], 1.0f);
  EXPECT_EQ(disc.pixel(4, 4)[1], 1.0f);
  EXPECT_EQ(disc.pixel(0, 4)[2], 1.0f);  // distance exactly 4
  EXPECT_EQ(disc.pixel(1, 1)[2], 0.0f);
}

struct Diffraction : ::testing::Test {
  static ApertureDesc sixBlades() {
    ApertureDesc a;
    a.bladesOn = 1;
    a.blades = 6;
    a.rotation = 0.2f;
    a.fNumber = 8.0f;
    return a;
  }
};

TEST_F(Diffraction, CentreHoldsTheMaximumAndTheCornersAreCut) {
  const KernelImage k = makeDiffractionKernel(sixBlades(), true, false, KernelImage());
  ASSERT_EQ(k.width, 512);
  ASSERT_EQ(k.height, 512);
  for (int c = 0; c < 3; ++c) {
    float best = 0.0f;
    for (int i = 0; i < 512 * 512; ++i) best = std::max(best, k.pixels[std::size_t(i) * 4 + std::size_t(c)]);
    EXPECT_EQ(k.pixel(256, 256)[c], best) << c;
    EXPECT_GT(best, 0.0f);
    EXPECT_EQ(k.pixel(0, 0)[c], 0.0f);
    EXPECT_EQ(k.pixel(511, 511)[c], 0.0f);
  }
  for (std::size_t i = 0; i < k.pixels.size(); ++i) {
    ASSERT_GE(k.pixels[i], 0.0f);
    if (i % 4 == 3) {
      ASSERT_EQ(k.pixels[i], 1.0f);
    }
  }
  // Red spreads widest: its pattern is the largest in total relative to its
  // centre.
  double total[3] = {0, 0, 0};
  for (int i = 0; i < 512 * 512; ++i)
    for (int c = 0; c < 3; ++c) total[c] += k.pixels[std::size_t(i) * 4 + std::size_t(c)];
  EXPECT_GT(total[0] / k.pixel(256, 256)[0], total[2] / k.pixel(256, 256)[2]);
}

// Each channel's pattern is the squared transform of its own aperture
// scaled by the inverse square of its wavelength ratio, so that the three
// channels carry their physical weights: the centre is that weight times
// the aperture's mean transmission squared.
TEST_F(Diffraction, EachChannelsCentreIsItsApertureAreaSquaredOverItsRatioSquared) {
  for (int blades : {0, 1}) {
    ApertureDesc desc = sixBlades();
    desc.bladesOn = blades;
    const KernelImage k = makeDiffractionKernel(desc, true, false, KernelImage());
    const float a = relativeAperture(desc.fNumber);
    const float ratios[3] = {kRedRatio, kGreenRatio, 1.0f};
    for (int c = 0; c < 3; ++c) {
      std::vector<Complex> plane(std::size_t(kDiffractionSize) * kDiffractionSize);
      const float scale = a * ratios[c];
      if (blades)
        drawPolygonAperture(plane.data(), kDiffractionSize, desc.blades, desc.rotation, scale, scale);
      else
        drawCircleAperture(plane.data(), kDiffractionSize, scale, scale);
      double area = 0;
      for (const Complex& v : plane) area += v.re;
      // The forward transform is scaled by one over its element count.
      area /= double(plane.size());
      const double expected = area * area / (double(ratios[c]) * double(ratios[c]));
      EXPECT_NEAR(k.pixel(256, 256)[c], expected, 1e-4 * expected) << "blades " << blades << " channel " << c;
    }
  }
}

TEST_F(Diffraction, WithoutSpectralTheChannelsAreEqual) {
  const KernelImage k = makeDiffractionKernel(sixBlades(), false, false, KernelImage());
  for (int i = 0; i < 512 * 512; i += 97) {
    const float* p = &k.pixels[std::size_t(i) * 4];
    ASSERT_EQ(p[0], p[1]) << i;
    ASSERT_EQ(p[0], p[2]) << i;
  }
}

TEST_F(Diffraction, ObstacleDimsThePattern) {
  KernelImage half(8, 8);
  for (int i = 0; i < 64; ++i)
    for (int c = 0; c < 3; ++c) half.pixels[std::size_t(i) * 4 + std::size_t(c)] = 0.5f;
  const KernelImage plain = makeDiffractionKernel(sixBlades(), true, false, KernelImage());
  const KernelImage dimmed = makeDiffractionKernel(sixBlades(), true, true, half);
  // Half the transmission everywhere: a quarter of the intensity.
  for (int c = 0; c < 3; ++c)
    EXPECT_NEAR(dimmed.pixel(256, 256)[c], 0.25f * plain.pixel(256, 256)[c], 1e-3f * plain.pixel(256, 256)[c]);
  // Not used unless asked for.
  const KernelImage ignored = makeDiffractionKernel(sixBlades(), true, false, half);
  EXPECT_EQ(ignored.pixel(256, 256)[0], plain.pixel(256, 256)[0]);
}

TEST_F(Diffraction, CircleAndCameraCounts) {
  ApertureDesc round = sixBlades();
  round.bladesOn = 0;
  const KernelImage disc = makeDiffractionKernel(round, true, false, KernelImage());
  // A disc's pattern is symmetric under a quarter turn about the centre.
  EXPECT_NEAR(disc.pixel(256 + 10, 256)[2], disc.pixel(256, 256 + 10)[2], 1e-3f * disc.pixel(256, 256)[2]);
  ApertureDesc many = sixBlades();
  many.blades = 20;
  const KernelImage k = makeDiffractionKernel(many, true, false, KernelImage());
  EXPECT_GT(k.pixel(256, 256)[0], 0.0f);
}

}  // namespace
