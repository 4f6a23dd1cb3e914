// The tests' chi-square: its p-value against published quantiles, the
// pooling of small bins and of the rest, and both binnings telling a
// sampler that follows its density from one that does not, wide lobes and
// narrow ones alike.
#include "kalotest/chisquare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using KUtils::Vector;

constexpr double kPi = 3.14159265358979;

TEST(ChiSquare, PValuesMatchPublishedQuantiles) {
  struct Case {
    double statistic;
    int dof;
    double p;
  } cases[] = {
      {3.841459, 1, 0.05},  {6.634897, 1, 0.01}, {18.307038, 10, 0.05}, {29.588298, 10, 0.001},
      {124.342, 100, 0.05}, {9.342, 10, 0.5},    {0.0, 4, 1.0},         {1e4, 10, 0.0},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(kalotest::chiSquarePValue(c.statistic, c.dof), c.p, 1e-4 + 1e-3 * c.p) << c.statistic << " " << c.dof;
  // 3.5 sigma of a standard normal, the bound the sampling tests allow.
  EXPECT_NEAR(0.5 * std::erfc(3.5 / std::sqrt(2.0)), kalotest::kPValueBeyondThreeAndAHalfSigma, 1e-6);
}

TEST(ChiSquare, SmallBinsArePooledAndTheRestIsABin) {
  // Counts equal to their expectations: nothing to tell.
  const auto exact = kalotest::pooledChiSquare({10, 20, 30}, {10, 20, 30});
  EXPECT_EQ(exact.statistic, 0.0);
  EXPECT_EQ(exact.dof, 2);
  EXPECT_EQ(exact.pValue, 1.0);
  // Four bins expecting 2.5 each become two pools of 5: 3 + 2 bins.
  const auto pooled = kalotest::pooledChiSquare({10, 20, 30, 6, 0, 6, 0}, {10, 20, 30, 2.5, 2.5, 2.5, 2.5});
  EXPECT_EQ(pooled.dof, 4);
  EXPECT_GT(pooled.statistic, 0.0);
  // The rest as a bin of its own.
  const auto rest = kalotest::pooledChiSquare({10, 20}, {10, 20}, 30, 10);
  EXPECT_EQ(rest.dof, 2);
  EXPECT_DOUBLE_EQ(rest.statistic, 40.0);
  // A rest expecting next to nothing that holds a few: allowed; that holds
  // many: refused outright.
  EXPECT_GT(kalotest::pooledChiSquare({10, 20}, {10, 20}, 3, 0.5).pValue, 0.5);
  EXPECT_LT(kalotest::pooledChiSquare({10, 20}, {10, 20}, 20, 0.5).pValue, 1e-12);
}

// Uniform directions over the sphere, binned over the sphere: accepted
// against their own density, refused against a cosine lobe's; directions
// inside the singular cap count with the rest.
TEST(ChiSquare, TheSphereGridTellsTheRightDensityFromAWrongOne) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> uni(0.0, 1.0);
  kalotest::DirectionHistogram hist(12, 24), capped(12, 24);
  capped.setSingularity(Vector(0, 0, 1), 0.2);
  for (int i = 0; i < 40000; i++) {
    const double z = 2.0 * uni(rng) - 1.0, phi = 2.0 * kPi * uni(rng), r = std::sqrt(1.0 - z * z);
    const Vector d(float(r * std::cos(phi)), float(r * std::sin(phi)), float(z));
    hist.add(d);
    capped.add(d);
  }
  const auto uniform = [](const Vector&) { return 0.5; };
  const auto cosine = [](const Vector& d) { return 2.0 * std::max(0.0, double(d.z)); };
  const auto right = hist.test(uniform);
  EXPECT_GT(right.pValue, 1e-3) << right.detail;
  EXPECT_NEAR(right.expectedTotal, 1.0, 1e-3);
  EXPECT_LT(hist.test(cosine).pValue, 1e-9);
  const auto cap = capped.test(uniform);
  EXPECT_GT(cap.pValue, 1e-3) << cap.detail;
  // The cap (1 - cos 0.2 of the sphere's 2) is left out of the integral.
  EXPECT_NEAR(cap.expectedTotal, 1.0 - 0.5 * (1.0 - std::cos(0.2)), 1e-3);
  // Too few: a sampler that loses one direction in twenty.
  kalotest::DirectionHistogram lossy(12, 24);
  for (int i = 0; i < 40000; i++) {
    const double z = 2.0 * uni(rng) - 1.0, phi = 2.0 * kPi * uni(rng), r = std::sqrt(1.0 - z * z);
    if (i % 20 == 0)
      lossy.addMissed();
    else
      lossy.add(Vector(float(r * std::cos(phi)), float(r * std::sin(phi)), float(z)));
  }
  EXPECT_LT(lossy.test(uniform).pValue, 1e-9);
}

// A Phong lobe about a tilted axis, cos^e with e from 10 to a million (a
// lobe a thousandth of a radian wide): its own density is accepted, one
// 20 % narrower refused, and a reported density that differs from the
// density function is caught.
TEST(ChiSquare, TheConesTellNarrowAndWideLobesAlike) {
  const Vector axis = KUtils::normalize(Vector(0.3f, -0.2f, 0.9f));
  const Vector t1 = KUtils::normalize(KUtils::cross(axis, Vector(1, 0, 0)));
  const Vector t2 = KUtils::cross(axis, t1);
  // cos^e from half the squared chord in double: a float dot product keeps
  // nothing of the angles a lobe of a million lives at.
  const auto phong = [&](const Vector& L, double exponent) {
    const double dx = double(L.x) - axis.x, dy = double(L.y) - axis.y, dz = double(L.z) - axis.z;
    const double c = 1.0 - 0.5 * (dx * dx + dy * dy + dz * dz);
    return c > 0.0 ? (exponent + 1.0) * std::pow(c, exponent) : 0.0;
  };
  for (double e : {10.0, 1e3, 1e6}) {
    SCOPED_TRACE(e);
    // Draws by inversion, reporting the lobe's density at what they drew
    // (times `factor`, for a sampler whose report is wrong).
    const auto sampler = [&](float factor) {
      return [&, factor](float u1, float u2, float& d) {
        const double c = std::pow(double(u1), 1.0 / (e + 1.0)), s = std::sqrt(std::max(0.0, 1.0 - c * c));
        const double phi = 2.0 * kPi * u2;
        const Vector L =
            KUtils::normalize(t1 * float(s * std::cos(phi)) + t2 * float(s * std::sin(phi)) + axis * float(c));
        d = float(phong(L, e)) * factor;
        return L;
      };
    };
    const auto density = [&](double exponent) {
      return [&, exponent](const Vector& L) { return float(phong(L, exponent)); };
    };
    const auto right = kalotest::chiSquare(sampler(1.0f), density(e), axis, 20000, 7);
    EXPECT_GT(right.pValue, 1e-4) << right.detail;
    EXPECT_LT(right.densityMismatch, 1e-2);
    EXPECT_LT(kalotest::chiSquare(sampler(1.0f), density(e * 1.2), axis, 20000, 7).pValue, 1e-6);
    EXPECT_GT(kalotest::chiSquare(sampler(1.1f), density(e), axis, 20000, 7).densityMismatch, 0.05);
  }
}

}  // namespace
