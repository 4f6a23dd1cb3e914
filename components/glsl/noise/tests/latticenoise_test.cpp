// The lattice gradient noise over its fixed tables: the permutation, the
// value at lattice points, the cells of negative and wrapped coordinates,
// and the fade between them.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "glvm/noise.h"

namespace {

using KUtils::gradientNoise3;
using KUtils::NoiseSettings;
using KUtils::NoiseTables;

struct LatticeNoise : ::testing::Test {
  void SetUp() override {
    tables.init();
    settings = NoiseSettings{};
    settings.latticeFrequency = 1.0f;
  }
  double at(double x, double y, double z) const { return gradientNoise3(tables, settings, x, y, z); }
  NoiseTables tables;
  NoiseSettings settings;
};

TEST_F(LatticeNoise, ThePermutationHoldsEveryIndexOnceFromItsPublishedStart) {
  ASSERT_EQ(tables.permutation.size(), 256u);
  ASSERT_EQ(tables.gradients.size(), 256u);
  const int start[] = {160, 255, 147, 103, 61, 86, 90, 116, 230, 19};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(tables.permutation[std::size_t(i)], start[i]);
  std::set<int> seen(tables.permutation.begin(), tables.permutation.end());
  EXPECT_EQ(seen.size(), 256u);
  EXPECT_EQ(*seen.begin(), 0);
  EXPECT_EQ(*seen.rbegin(), 255);
}

TEST_F(LatticeNoise, LatticePointsAreZeroAndCellsWrapAtTheirIndexNotTheirSign) {
  for (double p : {0.0, 1.0, -1.0, 7.0, -300.0, 255.0, 256.0})
    for (double q : {0.0, 3.0, -2.0}) EXPECT_EQ(at(p, q, p - q), 0.0) << p << " " << q;
  // -0.5 lies in cell -1 with fraction 0.5, which wraps to cell 255: the
  // same corners and offsets as 255.5.
  for (double y : {0.25, 0.7, -0.4})
    for (double z : {0.1, 0.55}) {
      EXPECT_EQ(at(-0.5, y, z), at(255.5, y, z)) << y << " " << z;
      EXPECT_EQ(at(y, -0.5, z), at(y, 255.5, z));
      EXPECT_EQ(at(y, z, -0.5), at(y, z, 255.5));
    }
  // -1 is its own cell's corner: a value there is that of any lattice point.
  EXPECT_EQ(at(-1.0, 0.5, 0.5), at(255.0, 0.5, 0.5));
  // The frequency scales the coordinates before the cells are found.
  settings.latticeFrequency = 1000.0f;
  EXPECT_EQ(at(0.001, 0.002, 0.003), 0.0) << "a UV step of 0.001 is one cell";
  const double inside = at(0.0005, 0.0012, 0.0021);
  settings.latticeFrequency = 1.0f;
  EXPECT_EQ(inside, at(double(0.0005f * 1000.0f), double(0.0012f * 1000.0f), double(0.0021f * 1000.0f)));
}

TEST_F(LatticeNoise, ValuesAreContinuousAcrossCellsAndBounded) {
  double largest = 0.0;
  for (int i = 0; i < 4000; ++i) {
    const double x = -8.0 + 0.004 * i, y = 0.37 + 0.001 * i, z = 1.9 - 0.002 * i;
    const double v = at(x, y, z);
    ASSERT_TRUE(std::isfinite(v));
    largest = std::max(largest, std::fabs(v));
    // Across a step of 1e-4 the value moves by a bounded slope, cell edges
    // included (the fade has zero slope there).
    EXPECT_LT(std::fabs(at(x + 1e-4, y, z) - v), 1e-3) << x;
  }
  EXPECT_GT(largest, 0.2) << "not flat";
  EXPECT_LT(largest, 1.5);
}

}  // namespace
