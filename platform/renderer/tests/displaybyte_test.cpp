// The byte an 8-bit file holds for a displayed component, by table: the
// pixel writer's byte of the sRGB curve's value, to the float.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "krender/frameoutput.h"
#include "kutils/pixelbuffer.h"

namespace {

using KUtils::KaloFrameOutput;

float fromBits(std::uint32_t u) {
  float v;
  std::memcpy(&v, &u, 4);
  return v;
}

// What the writer stores for the curve's value of v.
unsigned char written(float v) {
  const float e = KaloFrameOutput::displayCurve(v);
  const float c[4] = {e, e, e, 1.0f};
  unsigned char p[3];
  KUtils::convertAColor(c, p, KUtils::kPixelRGB8, 0, 0);
  return p[0];
}

// Every step of the byte below 1, and every float within 4,096 of each
// step on either side: a threshold one float off, a bucket that starts a
// step late or a step the table skips differs from the writer there.
TEST(DisplayByte, IsTheWritersByteOfTheCurveAtEveryFloatAroundEachStep) {
  constexpr std::uint32_t kOne = 0x3f800000u;
  std::uint32_t from = 0;
  int steps = 0;
  for (int k = 1; k <= 255; k++) {
    std::uint32_t lo = from, hi = kOne;
    while (lo < hi) {
      const std::uint32_t mid = lo + (hi - lo) / 2;
      if (written(fromBits(mid)) >= k)
        hi = mid;
      else
        lo = mid + 1;
    }
    ASSERT_LT(lo, kOne) << "byte " << k << " is not reached below 1";
    steps++;
    const std::uint32_t first = lo > 4096 ? lo - 4096 : 0, last = lo + 4096 < kOne ? lo + 4096 : kOne - 1;
    for (std::uint32_t u = first; u <= last; u++) {
      const float v = fromBits(u);
      ASSERT_EQ(int(KaloFrameOutput::displayByte(v)), int(written(v))) << "v " << v << " (bits " << u << ")";
    }
    from = lo;
  }
  EXPECT_EQ(steps, 255);
}

// Between the steps, across every binade below 1, and past the ends: zero,
// negative zero, denormals, negatives, NaN, 1 and beyond, infinity.
TEST(DisplayByte, IsTheWritersByteEverywhereElse) {
  for (std::uint32_t u = 0; u < 0x3f800000u; u += 997) {
    const float v = fromBits(u);
    ASSERT_EQ(int(KaloFrameOutput::displayByte(v)), int(written(v))) << "v " << v;
  }
  const float inf = std::numeric_limits<float>::infinity();
  const float cases[] = {0.0f,
                         -0.0f,
                         std::numeric_limits<float>::denorm_min(),
                         std::numeric_limits<float>::min(),
                         -1e-30f,
                         -0.5f,
                         -inf,
                         std::numeric_limits<float>::quiet_NaN(),
                         -std::numeric_limits<float>::quiet_NaN(),
                         0.0031308f,
                         std::nextafter(0.0031308f, 1.0f),
                         std::nextafter(1.0f, 0.0f),
                         1.0f,
                         std::nextafter(1.0f, 2.0f),
                         2.0f,
                         3.0e38f,
                         inf};
  for (float v : cases) EXPECT_EQ(int(KaloFrameOutput::displayByte(v)), int(written(v))) << "v " << v;
}

}  // namespace
