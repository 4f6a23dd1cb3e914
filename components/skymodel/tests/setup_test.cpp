// The set-up: defaults of a new record, the sun frame and its inverse, the
// turbidity clamp of the Hosek-Wilkie cooking, the sun colour modes and the
// ground.
#include <gtest/gtest.h>

#include <cmath>

#include "skymodel/skydata.h"
#include "skytest_support.h"

using namespace KaloSky;
using KUtils::Color;
using KUtils::Vector;

// Starts from an empty holder, which the set-up has to fill, and then runs the set-up again on the
// filled one. The default sun direction is the unit diagonal, with 1 / sqrt(3) for x.
TEST(SkySetup, NewRecordFromDefaultParams) {
  SkyParams p;
  EXPECT_FLOAT_EQ(p.sunDir.x, 0.57735026f);
  EXPECT_EQ(p.upDir, Vector(0, 0, 1));
  EXPECT_EQ(p.turbidity, 3.0f);
  EXPECT_EQ(p.skyModel, kHosek);
  EXPECT_EQ(p.groundAlbedo, Color(0.2f, 0.2f, 0.2f));
  EXPECT_EQ(p.shadowSubdivs, 8);
  EXPECT_EQ(p.colorSpace, 1);
  std::unique_ptr<SunSkyModel> holder;
  setupSunSkyModel(holder, p, 0);
  // Stops the test here on an empty holder, because the lines below dereference it.
  ASSERT_TRUE(holder);
  SunSkyModel* first = holder.get();
  EXPECT_NEAR(holder->sunZenith, std::acos(0.57735026f), 1e-6f);
  EXPECT_EQ(holder->skyMult, 1.0f);
  // The sine of the disc's angular radius is the sun's radius over its distance, about 0.00466, so
  // the cosine is near 0.999989.
  EXPECT_NEAR(holder->sunCosRadius, std::sqrt(1.0 - std::pow(6.95e5 / 1.4914e8, 2)), 1e-7);
  // A second set-up rebuilds the same record in place.
  p.turbidity = 5.0f;
  setupSunSkyModel(holder, p, 0);
  // The address must not change, so a pointer taken before the second set-up still refers to the
  // current record.
  EXPECT_EQ(holder.get(), first);
  EXPECT_EQ(holder->turbidity, 5.0f);
}

TEST(SkySetup, SunFrameAndItsInverse) {
  // The two axis directions are there because a frame built with a fixed helper axis can collapse
  // when the sun lies along it.
  for (const Vector& dir : {skytest::sunAt(0.3, 0.2), skytest::sunAt(1.5, -2.0), Vector(1, 0, 0), Vector(0, 1, 0)}) {
    SkyParams p;
    p.sunDir = dir;
    p.sunPosition = Vector(3, -4, 12);
    auto m = skytest::modelFor(p);
    const SunTransform& s = m->sunToWorld;
    EXPECT_EQ(s.row[2], dir);
    EXPECT_NEAR(KUtils::dot(s.row[0], dir), 0.0f, 1e-6f);
    EXPECT_NEAR(KUtils::dot(s.row[1], dir), 0.0f, 1e-6f);
    EXPECT_NEAR(s.row[0].length(), 1.0f, 1e-6f);
    const Vector q(0.7f, -2.0f, 5.0f);
    const Vector back = m->worldToSun.apply(s.apply(q));
    for (int k = 0; k < 3; k++) EXPECT_NEAR(back[k], q[k], 1e-4f);
    // The sun's position is the origin of the sun frame, so the inverse must subtract it before
    // rotating.
    EXPECT_NEAR(m->worldToSun.apply(p.sunPosition).length(), 0.0f, 1e-5f);
  }
}

TEST(SkySetup, TurbidityAboveTenCooksAsTenAndTenUsesItsRowAlone) {
  const double* cfg = data::hosekXYZConfig(1);
  const double* rad = data::hosekXYZRadiance(1);
  double a[9], b[9];
  cookHosekConfiguration(cfg, 20.0, 0.3, 0.5, a);
  cookHosekConfiguration(cfg, 10.0, 0.3, 0.5, b);
  // Compared exactly: once clamped, both calls work on the same turbidity.
  for (int k = 0; k < 9; k++) EXPECT_EQ(a[k], b[k]);
  EXPECT_EQ(cookHosekRadiance(rad, 20.0, 0.3, 0.5), cookHosekRadiance(rad, 10.0, 0.3, 0.5));
  // At elevation pi/2 the last control point alone; at 0 the first alone.
  cookHosekConfiguration(cfg, 10.0, 0.0, M_PI / 2, a);
  // Offset 531: albedo 0, tenth turbidity row, sixth control point. These are the last nine
  // numbers before the albedo 1 half begins at 540.
  for (int k = 0; k < 9; k++) EXPECT_NEAR(a[k], cfg[9 * 54 + 5 * 9 + k], 1e-12);
  cookHosekConfiguration(cfg, 10.0, 1.0, 0.0, a);
  for (int k = 0; k < 9; k++) EXPECT_NEAR(a[k], cfg[540 + 9 * 54 + k], 1e-12);
  EXPECT_NEAR(cookHosekRadiance(rad, 1.0, 0.0, 0.0), rad[0], 1e-12);
  // Half way between turbidity rows 2 and 3, albedo 0, sun at the horizon.
  EXPECT_NEAR(cookHosekRadiance(rad, 2.5, 0.0, 0.0), 0.5 * (rad[6] + rad[12]), 1e-12);
  // Below 1 is 1.
  EXPECT_EQ(cookHosekRadiance(rad, 0.2, 0.5, 0.4), cookHosekRadiance(rad, 1.0, 0.5, 0.4));
}

TEST(SkySetup, SunColourModesAndMultipliers) {
  SkyParams p;
  p.sunDir = skytest::sunAt(0.8, 0.0);
  auto base = skytest::modelFor(p);
  p.sunColorMode = 2;
  auto over = skytest::modelFor(p);
  // Mode 2 replaces the colour by grey of the same mean, so all brightness is kept while the tint
  // goes.
  const float mean = (base->sunLightColor.r + base->sunLightColor.g + base->sunLightColor.b) * 0.33333334f;
  EXPECT_FLOAT_EQ(over->sunLightColor.r, mean);
  EXPECT_EQ(over->sunLightColor.r, over->sunLightColor.b);
  p.sunColorMode = 1;
  p.unitsMult = 0.5f;
  auto direct = skytest::modelFor(p);
  EXPECT_FLOAT_EQ(direct->sunLightColor.g, 0.5f / 0.5f * 0.5f);
  // The same params object is reused, so mode and units go back to their base values before the
  // multipliers are tried.
  p.sunColorMode = 0;
  p.unitsMult = 1.0f;
  p.sunIntensityMult = 2.0f;
  // Together with the intensity of 2 the factors are 2, 1 and 0, so green must come out unchanged
  // and blue exactly black.
  p.sunFilterColor = Color(1.0f, 0.5f, 0.0f);
  auto filt = skytest::modelFor(p);
  EXPECT_FLOAT_EQ(filt->sunLightColor.r, base->sunLightColor.r * 2.0f);
  EXPECT_FLOAT_EQ(filt->sunLightColor.g, base->sunLightColor.g);
  EXPECT_EQ(filt->sunLightColor.b, 0.0f);
  EXPECT_FLOAT_EQ(filt->sunDiscColor.r, base->sunDiscColor.r * 2.0f);
  // The direct mode with the sun down keeps its colours finite.
  p.sunColorMode = 1;
  p.sunDir = skytest::sunAt(-0.1, 0.0);
  auto down = skytest::modelFor(p);
  // The light is black with the sun down, so a ratio formed with it could become NaN; finiteness
  // is what is checked.
  EXPECT_TRUE(std::isfinite(down->sunDiscColor.r));
}

TEST(SkySetup, ColourModeOneGivesATenthOfTheZenithLuminance) {
  SkyParams p;
  p.skyModel = kPreetham;
  auto a = skytest::modelFor(p);
  // The two models differ in colorMode alone, so the ratio of ten is due to it.
  p.colorMode = 1;
  auto b = skytest::modelFor(p);
  EXPECT_FLOAT_EQ(a->zenithLuminance, b->zenithLuminance * 10.0f);
}

TEST(SkySetup, GroundIsTheAlbedoTimesTheIrradianceFromSunAndSky) {
  SkyParams p;
  p.sunDir = skytest::sunAt(0.5, 0.3);
  p.groundAlbedo = Color(0.5f, 0.25f, 0.0f);
  auto m = skytest::modelFor(p);
  // A finer cosine-weighted integral of the sky (no disc), plus the sun.
  Color sky(0.0f);
  const int nt = 200, np = 200;
  for (int i = 0; i < nt; i++) {
    const double t = (i + 0.5) * (M_PI / 2) / nt;
    for (int j = 0; j < np; j++) {
      const double ph = (j + 0.5) * 2 * M_PI / np;
      const Vector d(float(std::sin(t) * std::cos(ph)), float(std::sin(t) * std::sin(ph)), float(std::cos(t)));
      // The division by pi makes a uniform sky of radiance 1 sum to 1, so albedo times this value
      // is directly the ground's colour. Leaving out the disc keeps the sun from being counted
      // twice.
      sky += m->evalSky(d, 0.0f, SunSkyModel::kNoSunDisc) *
             float(std::cos(t) * std::sin(t) * (M_PI / 2 / nt) * (2 * M_PI / np) / M_PI);
    }
  }
  // At elevation 0.5 the sine is about 0.479, so the sun adds about 0.959 of its light colour.
  const Color want = m->sunLightColor * (2.0f * p.sunDir.z) + sky;
  for (int k = 0; k < 3; k++) EXPECT_NEAR(m->groundIrradiance[k], want[k], want[k] * 0.01);
  EXPECT_FLOAT_EQ(m->groundColor.r, m->groundIrradiance.r * 0.5f);
  EXPECT_EQ(m->groundColor.b, 0.0f);
  p.blendCos = 0.0f;
  // A zero blend width must give a scale of 0, not a division by zero.
  EXPECT_EQ(skytest::modelFor(p)->blendScale, 0.0f);
  // The function is the sine of an angle in degrees: 5.739 gives 0.1 and 90 gives 1.
  EXPECT_NEAR(blendCosFromAngle(5.7391706f), 0.1f, 1e-6f);
  EXPECT_NEAR(blendCosFromAngle(0.0f), 0.0f, 1e-6f);
  EXPECT_FLOAT_EQ(blendCosFromAngle(90.0f), 1.0f);
}
