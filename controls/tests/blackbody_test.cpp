#include "controls/blackbody.h"

#include <gtest/gtest.h>

#include "kutils/spectrum.h"

namespace {

TEST(BlackBodyTable, FilledRangeAndScale) {
  const BlackBodyTable* t = getBlackBodyTable();
  ASSERT_NE(t, nullptr);
  for (int k = 0; k < 3; k++) {
    EXPECT_EQ(t->xyz[149][k], 0);
    EXPECT_EQ(t->rgb[149][k], 0);
    EXPECT_EQ(t->xyz[0][k], 0);
  }
  // 150 K is filled too, but glows too faintly for a float; 800 K does not.
  EXPECT_GT(t->xyz[800][1], 0);
  for (int T : {150, 1000, 1850, 3200, 6500, 9999}) {
    const KUtils::Color c = KUtils::blackbodyToXYZ(static_cast<float>(T));
    EXPECT_EQ(t->xyz[T][0], c.r * 3.1471528e-10f) << T;
    EXPECT_EQ(t->xyz[T][1], c.g * 3.1471528e-10f) << T;
    EXPECT_EQ(t->xyz[T][2], c.b * 3.1471528e-10f) << T;
  }
  // The mean of the RGB triple is 683 Y / 6000 wherever not all clamped.
  for (int T = 150; T < 10000; T += 37) {
    const float* rgb = t->rgb[T];
    const float mean = (rgb[0] + rgb[1] + rgb[2]) / 3;
    if (mean == 0) continue;
    EXPECT_NEAR(mean, 683 * t->xyz[T][1] / 6000, 1e-5f * (683 * t->xyz[T][1] / 6000)) << T;
    for (int k = 0; k < 3; k++) EXPECT_GE(rgb[k], 0);
  }
  // Hot bodies are bluer than cool ones.
  EXPECT_GT(t->rgb[9000][2] / t->rgb[9000][0], t->rgb[2000][2] / t->rgb[2000][0]);
}

TEST(BlackBodyTable, XyzToRgb) {
  float zero[3] = {0, 0, 0};
  BlackBodyTable::xyzToRgb(zero, true);
  EXPECT_EQ(zero[0], 0);
  EXPECT_EQ(zero[1], 0);
  EXPECT_EQ(zero[2], 0);
  float white[3] = {1, 1, 1};
  BlackBodyTable::xyzToRgb(white, false);
  EXPECT_NEAR(white[0], 2.370672f - 0.900039f - 0.470634f, 1e-6f);
  EXPECT_NEAR(white[1], -0.513883f + 1.425302f + 0.088581f, 1e-6f);
  EXPECT_NEAR(white[2], 0.005298f - 0.014695f + 1.009397f, 1e-6f);
  float clamp[3] = {0, 1, 0};  // red and blue come out negative
  BlackBodyTable::xyzToRgb(clamp, true);
  EXPECT_EQ(clamp[0], 0);
  EXPECT_EQ(clamp[2], 0);
  EXPECT_NEAR(clamp[1] / 3, 683.0f, 1e-3f);  // the mean is 683 Y
}

}  // namespace
