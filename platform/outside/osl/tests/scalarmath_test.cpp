// The interpreter's own floor and mod against the library's, bit for bit,
// over the floats where they differ from a plain conversion: around every
// integer of the range a float still has fractions in, at zero of both
// signs, past that range, at the infinities and at NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "../src/scalarmath.h"

namespace {

std::uint32_t bitsOf(float x) {
  std::uint32_t b;
  std::memcpy(&b, &x, 4);
  return b;
}

float floatOf(std::uint32_t b) {
  float x;
  std::memcpy(&x, &b, 4);
  return x;
}

// Every float of magnitude below 2^24 whose bit pattern is a multiple of
// the stride, and the neighbours of each whole number up to 2^16 and of
// powers of two beyond.
void checkFloor(float (*floor)(float)) {
  auto same = [floor](float x) {
    const float want = std::floor(x), got = floor(x);
    if (std::isnan(want)) return std::isnan(got);
    return bitsOf(want) == bitsOf(got);
  };
  int wrong = 0;
  for (std::uint32_t b = 0; b < bitsOf(16777216.0f); b += 97)
    for (const std::uint32_t sign : {0u, 0x80000000u}) {
      const float x = floatOf(b | sign);
      if (!same(x) && wrong++ < 5) ADD_FAILURE() << "floor of " << x;
    }
  for (int i = -65536; i <= 65536; i++) {
    const float w = static_cast<float>(i);
    for (const float x : {w, std::nextafter(w, -1e9f), std::nextafter(w, 1e9f), w + 0.5f, w - 0.5f})
      if (!same(x) && wrong++ < 10) ADD_FAILURE() << "floor of " << x;
  }
  for (float p = 1.0f; p < 1e38f; p *= 2)
    for (const float x : {p, -p, std::nextafter(p, 0.0f), -std::nextafter(p, 0.0f), std::nextafter(p, 1e38f)})
      if (!same(x) && wrong++ < 15) ADD_FAILURE() << "floor of " << x;
  const float inf = std::numeric_limits<float>::infinity();
  for (const float x :
       {0.0f, -0.0f, inf, -inf, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::denorm_min(),
        -std::numeric_limits<float>::denorm_min(), 8388607.5f, -8388607.5f, 8388608.0f, -8388608.0f})
    EXPECT_TRUE(same(x)) << "floor of " << x;
  EXPECT_EQ(wrong, 0);
}

TEST(ScalarMath, FloorIsTheLibrarysForEveryKindOfFloat) {
  // Each way of working it out: the one the processor's rounding
  // instruction gives and the one without it, whichever floorOf takes.
  struct Way {
    const char* name;
    float (*floor)(float);
  };
  std::vector<Way> ways = {{"floorOf", [](float x) { return OSL_Kalo::detail::floorOf(x); }},
                           {"without rounding", [](float x) { return OSL_Kalo::detail::floorWithoutRounding(x); }}};
#if defined(__x86_64__)
  if (OSL_Kalo::detail::kRoundingInstruction)
    ways.push_back({"by rounding", [](float x) { return OSL_Kalo::detail::floorByRounding(x); }});
#endif
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    checkFloor(way.floor);
  }
}

// The shading language's mod: a - b floor(a / b), of the sign of b, 0 for
// a divisor of 0.
TEST(ScalarMath, ModTakesTheSignOfTheDivisor) {
  using OSL_Kalo::detail::math2;
  struct Case {
    float a, b, want;
  } const cases[] = {{5.5f, 2, 1.5f}, {-5.5f, 2, 0.5f}, {5.5f, -2, -0.5f}, {-5.5f, -2, -1.5f},
                     {4, 2, 0},       {3, 0, 0},        {-0.25f, 1, 0.75f}};
  for (const Case& c : cases) EXPECT_EQ(math2(OSL_Kalo::detail::FMod, c.a, c.b), c.want) << c.a << " mod " << c.b;
}

}  // namespace
