// kalo-test: threads HairThreads
// The hair sampling tables: their shapes, rows that rise from 0 to 1 (or
// stay empty where the lobe has nothing), values against the integrals they
// tabulate, and a build that happens once however many render begins
// overlap.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "glslclosures/hairsamplingtables.h"

namespace {

using KUtils::HairSamplingTable;

constexpr double kPi = 3.14159265358979;

class HairTables : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { KUtils::buildHairSamplingTables(); }
};

TEST_F(HairTables, Shapes) {
  const struct {
    const HairSamplingTable* t;
    int r, p, c, q;
  } shapes[] = {
      {&KUtils::hairTableA, 50, 50, 1, 50}, {&KUtils::hairTableB, 50, 50, 50, 50}, {&KUtils::hairTableC, 1, 1, 1, 50}};
  for (const auto& s : shapes) {
    ASSERT_TRUE(s.t->built());
    EXPECT_NE(s.t->companion, nullptr);
    EXPECT_EQ(s.t->roughnessSteps, s.r);
    EXPECT_EQ(s.t->incomingSteps, s.p);
    EXPECT_EQ(s.t->companionSteps, s.c);
    EXPECT_EQ(s.t->outgoingSteps, s.q);
  }
}

// Every row either stays 0 (no width, or a view along the strand) or rises
// from exactly 0 to exactly 1 without ever falling.
TEST_F(HairTables, RowsRiseFromZeroToOne) {
  for (const HairSamplingTable* t : {&KUtils::hairTableA, &KUtils::hairTableB, &KUtils::hairTableC})
    for (int i = 0; i < t->roughnessSteps; i++)
      for (int j = 0; j < t->incomingSteps; j++) {
        const float* row = t->row(i, j);
        const bool empty = t != &KUtils::hairTableC && (i == 0 || j == 0 || j == t->incomingSteps - 1);
        ASSERT_EQ(row[0], 0.0f);
        if (empty) {
          for (int k = 0; k < t->outgoingSteps; k++) ASSERT_EQ(row[k], 0.0f) << i << " " << j << " " << k;
          continue;
        }
        ASSERT_EQ(row[t->outgoingSteps - 1], 1.0f) << i << " " << j;
        for (int k = 1; k < t->outgoingSteps; k++) ASSERT_LE(row[k - 1], row[k]) << i << " " << j << " " << k;
      }
}

// The half circle's distribution against its closed form,
// (asin(s) + s sqrt(1 - s^2)) / pi + 1/2 up to the trapezoid rule, and its
// symmetry about the middle.
TEST_F(HairTables, HalfCircleRow) {
  const float* row = KUtils::hairTableC.row(0, 0);
  for (int k = 0; k < 50; k++) {
    EXPECT_NEAR(row[k], 1.0f - row[49 - k], 2e-7f) << k;
    const double s = 2.0 * k / 49 - 1.0;
    EXPECT_NEAR(row[k], (std::asin(s) + s * std::sqrt(1 - s * s)) / kPi + 0.5, 4e-3) << k;
  }
}

// Rows of the longitudinal tables against the same trapezoid sum worked in
// double precision from the lobe: sqrt(1 - s^2) g((asin s + asin(-d)) / 2; b)
// / cos^2((asin(-d) - asin s) / 2), b = (i / 49)^2, d = 2 j / 49 - 1. The
// transmission rows hold the same lobe times a constant.
TEST_F(HairTables, LongitudinalRowsFollowTheLobe) {
  const struct { int i, j; } rows[] = {{1, 24}, {3, 10}, {10, 40}, {25, 1}, {49, 48}, {30, 30}, {7, 45}};
  for (const auto& r : rows) {
    const double b = std::pow(r.i / 49.0, 2.0), d = 2.0 * r.j / 49 - 1.0;
    std::vector<double> ref(50, 0.0);
    double prev = 0.0;
    for (int k = 1; k < 50; k++) {
      const double s = 2.0 * k / 49 - 1.0;
      double f = 0.0;
      if (std::fabs(s) <= 0.999999) {
        const double a = 0.5 * (std::asin(s) + std::asin(-d)), e = std::cos(0.5 * (std::asin(-d) - std::asin(s)));
        f = std::sqrt(1 - s * s) * std::exp(-a * a / (2 * b * b)) / (b * std::sqrt(2 * kPi)) / (e * e);
      }
      ref[k] = ref[k - 1] + 0.5 * (prev + f);
      prev = f;
    }
    for (int k = 0; k < 50; k++) {
      const double expected = ref[k] / ref[49];
      EXPECT_NEAR(KUtils::hairTableA.row(r.i, r.j)[k], expected, 2e-5) << r.i << " " << r.j << " " << k;
      // Its azimuthal factor is taken at an angle asin makes from a cosine
      // that float rounding keeps just below 1: a little noisier.
      EXPECT_NEAR(KUtils::hairTableB.row(r.i, r.j)[k], expected, 5e-4) << r.i << " " << r.j << " " << k;
    }
  }
}

// Render begins of several objects may reach the build at once: the
// tables are made once and keep their storage.
TEST(HairThreads, TablesBuiltOnceWhenRenderBeginsOverlap) {
  KUtils::buildHairSamplingTables();
  const float* a = KUtils::hairTableA.distribution.get();
  const float* b = KUtils::hairTableB.distribution.get();
  const std::atomic<float>* n = KUtils::hairTableB.companion.get();
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; i++) threads.emplace_back([] { KUtils::buildHairSamplingTables(); });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(KUtils::hairTableA.distribution.get(), a);
  EXPECT_EQ(KUtils::hairTableB.distribution.get(), b);
  EXPECT_EQ(KUtils::hairTableB.companion.get(), n);
}

}  // namespace
