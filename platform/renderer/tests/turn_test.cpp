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
