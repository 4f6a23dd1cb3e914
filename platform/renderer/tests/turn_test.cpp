// Sine and cosine of a fraction of a turn against the double-precision
// library, over the whole turn and at the quarter-turn seams.
#include <gtest/gtest.h>

#include <cmath>

#include "sampling/turn.h"

using namespace KUtils;

TEST(SinCosOfTurn, MatchesTheLibraryOverTheWholeTurn) {
  auto check = [](float u) {
    float s, c;
    sinCosOfTurn(u, s, c);
    const double phi = 6.283185307179586 * double(u);
    ASSERT_NEAR(s, std::sin(phi), 2.5e-7) << u;
    ASSERT_NEAR(c, std::cos(phi), 2.5e-7) << u;
  };
  for (int i = 0; i < (1 << 20); i++) check(float(i) / float(1 << 20));
  // Every seam between quarter and eighth turns, from both sides, and the
  // top of the range.
  for (int k = 0; k <= 8; k++) {
    const float seam = float(k) / 8.0f;
    if (seam < 1.0f) check(seam);
    if (k > 0) check(std::nextafter(seam, 0.0f));
    if (k < 8) check(std::nextafter(seam, 1.0f));
  }
  check(1.0f - 1.0f / 16777216.0f);
}

TEST(SinCosOfTurn, NearestIntegerIsTheLibrarysRounding) {
  // Ties to even, signed zeros, the largest fractions and values past 2^23.
  for (float x : {0.0f, -0.0f, 0.5f, 1.5f, 2.5f, -0.5f, -1.5f, 0.49999997f, 3.4999998f, -2.5000002f, 8388607.5f,
                  8388608.0f, 16777215.0f, -8388609.0f, 1e30f, -1e30f}) {
    const float want = std::nearbyint(x), got = nearestInteger(x);
    EXPECT_EQ(got, want) << x;
    EXPECT_EQ(std::signbit(got), std::signbit(want)) << x;
  }
  for (int i = -(1 << 16); i <= (1 << 16); i++) {
    const float x = float(i) / 1024.0f;
    ASSERT_EQ(nearestInteger(x), std::nearbyint(x)) << x;
  }
}
