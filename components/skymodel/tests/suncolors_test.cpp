// The sun's two colours: the disc's radiance times the disc's 1 - cos is the
// light colour, the sun reddens towards the horizon, and the limits.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "kalotest/runtimepaths.h"
#include "skytest_support.h"

using namespace KaloSky;
using KUtils::Color;

namespace {
double discTerm(double sizeMult) {
  const double s = 6.95e5 * sizeMult / 1.4914e8;
  return 1.0 - std::sqrt(1.0 - s * s);
}
}  // namespace

TEST(SunColors, DiscTimesItsSolidAngleTermIsTheLightColour) {
  for (int colorMode : {0, 1})
    for (int skyModel : {0, 3})
      for (int colorSpace : {0, 1})
        for (double size : {1.0, 3.0, 0.2})
          for (float zenith : {0.0f, 0.7f, 1.4f, 1.5692255f}) {
            Color light(-1.0f);
            const Color disc =
                computeSunColors(zenith, 3.0f, 0.35f, 695000.0 * size, 2.0f, colorMode, skyModel, colorSpace, &light);
            const double E = discTerm(size);
            EXPECT_GT(light.r, 0.0f);
            for (int k = 0; k < 3; k++) {
              // No negative light, whatever the mode (blue runs out first
              // at the horizon).
              EXPECT_GE(light[k], 0.0f);
              EXPECT_NEAR(disc[k] * E, light[k], light.r * 1e-5) << colorMode << skyModel << colorSpace << zenith;
            }
          }
}

TEST(SunColors, BlackBelowTheLimitZenith) {
  Color light;
  const Color at = computeSunColors(1.5692255f, 3.0f, 0.35f, 695000.0, 2.0f, 0, 3, 1, &light);
  EXPECT_GT(at.g, 0.0f);
  EXPECT_GT(light.g, 0.0f);
  for (float z : {std::nextafter(1.5692255f, 2.0f), 1.6f, 3.0f}) {
    light = Color(1.0f);
    EXPECT_EQ(computeSunColors(z, 3.0f, 0.35f, 695000.0, 2.0f, 0, 3, 1, &light), Color(0.0f));
    EXPECT_EQ(light, Color(0.0f));
  }
  // Without a light colour to write the disc still comes back.
  EXPECT_EQ(computeSunColors(0.5f, 3.0f, 0.35f, 695000.0, 2.0f, 0, 3, 1, nullptr),
            computeSunColors(0.5f, 3.0f, 0.35f, 695000.0, 2.0f, 0, 3, 1, &light));
}

TEST(SunColors, RedOverBlueRisesWithTheZenithAngle) {
  for (float turbidity : {2.0f, 3.0f, 8.0f}) {
    // Until the blue is all gone near the horizon.
    double last = 0;
    for (int i = 0; i <= 60; i++) {
      const float z = 1.5692255f * i / 60.0f;
      Color light;
      computeSunColors(z, turbidity, 0.35f, 695000.0, 2.0f, 0, 3, 1, &light);
      ASSERT_GT(light.r, 0.0f);
      if (light.b <= 0.0f) {
        EXPECT_GT(z, 1.4f);
        break;
      }
      const double ratio = light.r / light.b;
      EXPECT_GT(ratio, last) << "zenith " << z << " turbidity " << turbidity;
      last = ratio;
    }
  }
}

TEST(SunColors, SizeZeroGivesABlackDiscAndAFiniteLight) {
  for (int colorMode : {0, 1}) {
    Color light;
    EXPECT_EQ(computeSunColors(0.4f, 3.0f, 0.35f, 0.0, 2.0f, colorMode, 3, 1, &light), Color(0.0f));
    for (int k = 0; k < 3; k++) {
      EXPECT_TRUE(std::isfinite(light[k]));
      EXPECT_GT(light[k], 0.0f);
    }
  }
}

TEST(SunColors, ScaleOfTheSpectrumByModelAndColourSpace) {
  // Hosek et al. or sRGB: the top of the atmosphere is 127,500 lx and the
  // 683 factor is dropped; CIE RGB with another model keeps the table's
  // scale times 683. The zenith sun through the air keeps most of it.
  Color l3, l0srgb, l0cie;
  computeSunColors(0.0f, 2.0f, 0.0f, 695000.0, 0.0f, 0, 3, 0, &l3);
  computeSunColors(0.0f, 2.0f, 0.0f, 695000.0, 0.0f, 0, 0, 1, &l0srgb);
  computeSunColors(0.0f, 2.0f, 0.0f, 695000.0, 0.0f, 0, 0, 0, &l0cie);
  const double mean3 = (l3.r + l3.g + l3.b) / 3 * 2 * M_PI;
  EXPECT_GT(mean3, 0.6 * 127500);
  EXPECT_LT(mean3, 127500);
  EXPECT_NEAR((l0srgb.r + l0srgb.g + l0srgb.b) / 3 * 2 * M_PI, mean3, mean3 * 0.02);
  // The table's own scale times 683 lm/W: photometric too, but not the
  // fixed 127,500.
  const double meanCie = (l0cie.r + l0cie.g + l0cie.b) / 3 * 2 * M_PI;
  EXPECT_GT(meanCie, 0.5 * mean3);
  EXPECT_LT(meanCie, 2.0 * mean3);
  EXPECT_GT(std::fabs(meanCie - mean3), 0.02 * mean3);
}

TEST(SunColors, OzoneAndWaterOnlyDimTheSun) {
  Color clean, ozone, water;
  computeSunColors(0.8f, 3.0f, 0.0f, 695000.0, 0.0f, 0, 3, 1, &clean);
  computeSunColors(0.8f, 3.0f, 0.6f, 695000.0, 0.0f, 0, 3, 1, &ozone);
  computeSunColors(0.8f, 3.0f, 0.0f, 695000.0, 8.0f, 0, 3, 1, &water);
  EXPECT_LT(ozone.g, clean.g);
  EXPECT_LT(water.r, clean.r);
  // Ozone absorbs in the green to orange (Chappuis band): green falls most.
  EXPECT_LT(ozone.g / clean.g, ozone.b / clean.b);
}

// Against values computed from the published model by
// derive_sun_colors.py: every attenuation term and the air mass it is taken
// along must be there, with its coefficients, at every elevation, turbidity,
// ozone and water-vapour amount of the table.
TEST(SunColors, MatchTheIndependentlyDerivedValues) {
  std::ifstream in(std::string(KALO_SKY_TEST_DIR) + "/sun_colors_golden.txt");
  ASSERT_TRUE(in) << "sun_colors_golden.txt";
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    float zenith, turbidity, ozone, size, water;
    int mode, model, space;
    double want[6];
    s >> zenith >> turbidity >> ozone >> size >> water >> mode >> model >> space;
    for (double& w : want) s >> w;
    ASSERT_TRUE(s) << line;
    rows++;
    Color light;
    const Color disc = computeSunColors(zenith, turbidity, ozone, 695000.0 * size, water, mode, model, space, &light);
    const Color got[2] = {disc, light};
    for (int c = 0; c < 6; c++) {
      // Single against double precision: the exponentials of a grazing sun
      // lose the most, a few parts in a million.
      const double g = got[c / 3][c % 3];
      EXPECT_NEAR(g, want[c], std::fabs(want[c]) * 2e-5 + 1e-30)
          << (c < 3 ? "disc " : "light ") << c % 3 << ": " << line;
    }
  }
  EXPECT_GT(rows, 0);
}
