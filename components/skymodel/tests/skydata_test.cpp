// The published tables are in the library whole: every number of each data
// file, in its order, and the values the sources are known by.
#include <gtest/gtest.h>

#include <numeric>

#include "skymodel/skydata.h"
#include "skytest_support.h"

using namespace KaloSky;

// Compares the sky library's tables with the text data files entry by entry, then checks the
// lookups between entries and at the ends of their ranges. Each test reads a file through
// skytest::readNumbers as one flat list, asserts its length before indexing into it, and walks it
// in the file's own layout. Tables held in single precision are compared after narrowing the
// file's doubles to float, so exact equality can be asked for. The tests share no state and can
// run in any order.
TEST(SkyData, HosekXYZTablesAreTheFileWhole) {
  const std::vector<double> f = skytest::readNumbers("hosek_xyz.txt");
  // A file that can't be opened reads as an empty list, so this must stop the test before the
  // loops index f.
  ASSERT_EQ(f.size(), 3u * (1080 + 120));
  for (int c = 0; c < 3; c++) {
    for (int i = 0; i < data::kHosekConfigCount; i++)
      ASSERT_EQ(data::hosekXYZConfig(c)[i], f[c * 1080 + i]) << c << " " << i;
    // The radiances follow all three configuration blocks: c = 2, i = 5 reads f[3240 + 240 + 5],
    // entry 3485.
    for (int i = 0; i < data::kHosekRadianceCount; i++)
      ASSERT_EQ(data::hosekXYZRadiance(c)[i], f[3 * 1080 + c * 120 + i]) << c << " " << i;
  }
  // The published datasets begin (X configuration, X radiance) so.
  EXPECT_EQ(data::hosekXYZConfig(0)[0], -1.117001);
  EXPECT_EQ(data::hosekXYZConfig(0)[8], 0.6083296);
  EXPECT_EQ(data::hosekXYZRadiance(0)[0], 1.560219);
}

TEST(SkyData, SolarSpectrumIsTheWavenumberGridWhole) {
  const std::vector<double> f = skytest::readNumbers("solar_wavenumber.txt");
  ASSERT_EQ(f.size(), 2u * data::kSolarCount);
  double sum = 0.0;
  for (int i = 0; i < data::kSolarCount; i++) {
    // Whole numbers of this size are exact in float, so the grid needs no tolerance.
    ASSERT_EQ(data::solarWavenumbers()[i], 60.0f + 20.0f * i);
    ASSERT_EQ(data::solarWavenumbers()[i], float(f[2 * i]));
    ASSERT_EQ(data::solarIrradiance()[i], float(f[2 * i + 1]));
    ASSERT_GT(data::solarIrradiance()[i], 0.0f);
    // Dividing by 0.05 multiplies by 20, the grid's step, which makes the sum a rectangle-rule
    // integral over the spectrum.
    sum += data::solarIrradiance()[i] / 0.05;
  }
  // The solar constant, W/m^2.
  EXPECT_NEAR(sum, 1366.9, 1366.9 * 0.005);
}

TEST(SkyData, AbsorptionTablesAndTheirLookups) {
  const std::vector<double> f = skytest::readNumbers("preetham_absorption.txt");
  ASSERT_EQ(f.size(), 2u * (64 + 4 + 13));
  const data::Absorption* tables[] = {&data::ozoneAbsorption(), &data::mixedGasAbsorption(),
                                      &data::waterVapourAbsorption()};
  const int counts[] = {64, 4, 13};
  // Runs on across the tables without a reset, as the file holds them back to back: ozone from
  // pair 0, mixed gases from 64, water vapour from 68.
  int at = 0;
  for (int t = 0; t < 3; t++) {
    ASSERT_EQ(tables[t]->count, counts[t]);
    for (int i = 0; i < counts[t]; i++, at++) {
      EXPECT_EQ(tables[t]->wavelengths[i], float(f[2 * at]));
      EXPECT_EQ(tables[t]->values[i], float(f[2 * at + 1]));
    }
  }
  struct Case {
    const data::Absorption& table;
    float lambda, value;
  } const cases[] = {
      {data::ozoneAbsorption(), 300.0f, 10.0f},      {data::ozoneAbsorption(), 355.0f, 0.0f},
      {data::ozoneAbsorption(), 445.0f, 0.003f},     {data::ozoneAbsorption(), 605.0f, 0.13f},
      {data::ozoneAbsorption(), 302.5f, 7.4f},       {data::ozoneAbsorption(), 299.9f, 0.0f},
      {data::ozoneAbsorption(), 790.0f, 0.0f},       {data::mixedGasAbsorption(), 760.0f, 3.0f},
      {data::mixedGasAbsorption(), 765.0f, 1.605f},  {data::mixedGasAbsorption(), 771.0f, 0.0f},
      {data::waterVapourAbsorption(), 720.0f, 1.0f}, {data::waterVapourAbsorption(), 800.0f, 0.0f},
      {data::waterVapourAbsorption(), 688.0f, 0.0f}, {data::waterVapourAbsorption(), 795.0f, 0.02675f},
  };
  // The tolerance is absolute because several expected values are 0, where a relative one would
  // shrink to nothing.
  for (const Case& c : cases) EXPECT_NEAR(c.table.lookup(c.lambda), c.value, 1e-5f) << c.lambda;
}

TEST(SkyData, AirRefractivityMatchesThePublishedValues) {
  const std::vector<double> f = skytest::readNumbers("air_refractivity.txt");
  ASSERT_EQ(f.size(), size_t(data::kRefractivityCount));
  for (int i = 0; i < data::kRefractivityCount; i++) EXPECT_EQ(data::airRefractivity()[i], float(f[i]));
  EXPECT_NEAR(data::airRefractivityAt(300.0f), 3.4012e-07f, 3.4012e-07f * 1e-4f);
  EXPECT_NEAR(data::airRefractivityAt(310.0f), 3.3702e-07f, 3.3702e-07f * 1e-4f);
  EXPECT_NEAR(data::airRefractivityAt(799.999f), 3.0265e-07f, 3.0265e-07f * 1e-4f);
  // The range is half open: 799.999 still interpolates, 800 itself gives 0.
  EXPECT_EQ(data::airRefractivityAt(800.0f), 0.0f);
  EXPECT_EQ(data::airRefractivityAt(299.0f), 0.0f);
  EXPECT_NEAR(data::airRefractivityAt(305.0f), 0.5f * (data::airRefractivity()[0] + data::airRefractivity()[1]),
              1e-12f);
}

// The aerosol tables derived from Lorenz-Mie theory (derive_aerosol.py):
// in the library whole, at the values the model is known by, looked up
// linearly, and a phase function at every wavelength.
TEST(SkyData, AerosolTablesHitTheirAnchorValues) {
  const std::vector<double> k = skytest::readNumbers("aerosol_k.txt");
  ASSERT_EQ(k.size(), size_t(data::kAerosolKCount));
  for (int i = 0; i + 1 < data::kAerosolKCount; i++) ASSERT_EQ(data::aerosolKAt(300.0f + i), float(k[i])) << i;
  EXPECT_NEAR(data::aerosolKAt(300.0f), 0.6211f, 0.6211f * 0.02f);
  EXPECT_NEAR(data::aerosolKAt(799.0f), 0.6902f, 0.6902f * 0.02f);
  EXPECT_NEAR(data::aerosolKAt(450.25f), 0.75f * float(k[150]) + 0.25f * float(k[151]), 1e-6f);
  // NaN compares false with everything, so a lookup that only rejects too small or too large
  // values would let it through.
  for (float outside : {299.99f, 800.0f, -1.0f, 1e9f, std::nanf("")}) EXPECT_EQ(data::aerosolKAt(outside), 0.0f);

  const std::vector<double> p = skytest::readNumbers("aerosol_phase.txt");
  ASSERT_EQ(p.size(), size_t(data::kAerosolPhaseAngles * data::kAerosolPhaseWavelengths));
  for (int a = 0; a < data::kAerosolPhaseAngles; a++)
    for (int w = 0; w < data::kAerosolPhaseWavelengths; w++) {
      const float v = data::aerosolPhaseAt(w, a);
      // The file runs through all wavelengths for one angle before the next, while the lookup
      // takes the wavelength first.
      ASSERT_EQ(v, float(p[a * data::kAerosolPhaseWavelengths + w])) << w << " " << a;
      ASSERT_GT(v, 0.0f) << w << " " << a;
    }
  // Angles count tenths of a degree, so 900 is sideways and 1800 straight back.
  struct Anchor {
    int angle;
    float value;
  } const anchors[] = {{0, 4.6f}, {900, 0.124f}, {1800, 0.131f}};
  for (const Anchor& a : anchors) EXPECT_NEAR(data::aerosolPhaseAt(0, a.angle), a.value, a.value * 0.02f) << a.angle;
  for (int w : {-1, 50}) EXPECT_EQ(data::aerosolPhaseAt(w, 0), 0.0f);
  for (int a : {-1, 1801}) EXPECT_EQ(data::aerosolPhaseAt(0, a), 0.0f);

  // One population at every wavelength: the same mean over the sphere (the
  // table's scale) and a forward peak that falls with the wavelength (the
  // particles look smaller).
  double first = 0.0;
  for (int w = 0; w < data::kAerosolPhaseWavelengths; w++) {
    double mean = 0.0;
    // Stops at 1799 because each step also reads a + 1, and 1800 is the last valid angle.
    for (int a = 0; a < 1800; a++) {
      const double t0 = a * M_PI / 1800, t1 = (a + 1) * M_PI / 1800;
      // Trapezoid rule: the average of the band's two edges times its share of the sphere. The
      // shares add up to (1 - (-1)) / 2 = 1, so a table of ones would have mean 1.
      mean += 0.5 * (data::aerosolPhaseAt(w, a) + data::aerosolPhaseAt(w, a + 1)) * (std::cos(t0) - std::cos(t1)) / 2;
    }
    if (w == 0) first = mean;
    EXPECT_NEAR(mean, first, first * 0.01) << "wavelength " << 300 + 10 * w;
    if (w > 0) {
      EXPECT_LT(data::aerosolPhaseAt(w, 0), data::aerosolPhaseAt(w - 1, 0)) << w;
    }
    EXPECT_GT(data::aerosolPhaseAt(w, 0), 5.0f * data::aerosolPhaseAt(w, 900)) << w;
  }
}
