// Aerial perspective of one segment: no air no change, the visibility's
// 10% rule, the atmosphere's top, and the in-scattered light's closed forms
// against a numerical single-scattering integral.
#include <gtest/gtest.h>

#include <cmath>

#include "skytest_support.h"

using namespace KaloSky;
using KUtils::Color;
using KUtils::Vector;

namespace {

std::unique_ptr<SunSkyModel> aerialModel(double elevation) {
  SkyParams p;
  p.sunDir = skytest::sunAt(elevation, 0.5);
  p.blendCos = 0.1f;
  auto m = skytest::modelFor(p);
  m->computeAerialTables();
  return m;
}

double mean(const Color& c) { return (double(c.r) + c.g + c.b) / 3.0; }

}  // namespace

TEST(AerialPerspective, TablesAreFilledAndTheVisibilityScaleGivesTenPercent) {
  auto m = aerialModel(0.6);
  EXPECT_GT(m->rayleighExtinction.b, m->rayleighExtinction.r);  // blue scatters most
  const double d = m->visibilityScale;
  const double t = (std::exp(-(m->rayleighExtinction.r + m->mieExtinction.r) * d) +
                    std::exp(-(m->rayleighExtinction.g + m->mieExtinction.g) * d) +
                    std::exp(-(m->rayleighExtinction.b + m->mieExtinction.b) * d)) /
                   3;
  EXPECT_NEAR(t, 0.1, 0.01);
  for (int k = 0; k <= 20; k++)
    for (int l = 0; l <= 20; l++)
      for (int c = 0; c < 3; c++) {
        EXPECT_GE(m->rayleighInscatterTable[k][l][c], 0.0f);
        EXPECT_TRUE(std::isfinite(m->rayleighInscatterTable[k][l][c]));
      }
  EXPECT_GT(mean(m->rayleighInscatterTable[10][3]), 0.0);
}

TEST(AerialPerspective, ZeroLengthAndAboveTheTopLeaveTheRayAlone) {
  auto m = aerialModel(0.6);
  Color T, L;
  const Vector p(10, 20, 30);
  m->evalAerial(p, p, 1.0f, 6000.0f, 6000.0f, false, T, L);
  EXPECT_EQ(T, Color(1.0f));
  EXPECT_EQ(L, Color(0.0f));
  // Horizontal, entirely above the top.
  m->evalAerial(Vector(0, 0, 7000), Vector(5000, 0, 7000), 1.0f, 6000.0f, 6000.0f, false, T, L);
  EXPECT_EQ(T, Color(1.0f));
  EXPECT_EQ(L, Color(0.0f));
  // Rising through the top: only the part below it counts.
  Color Tclip, Lclip, Tbelow, Lbelow;
  m->evalAerial(Vector(0, 0, 5000), Vector(0, 0, 9000), 1.0f, 6000.0f, 6000.0f, false, Tclip, Lclip);
  m->evalAerial(Vector(0, 0, 5000), Vector(0, 0, 6000), 1.0f, 6000.0f, 6000.0f, false, Tbelow, Lbelow);
  for (int k = 0; k < 3; k++) {
    EXPECT_NEAR(Tclip[k], Tbelow[k], 1e-5f);
    EXPECT_NEAR(Lclip[k], Lbelow[k], 1e-5f * (1 + Lbelow[k]));
  }
}

TEST(AerialPerspective, DoublingTheVisibilityTakesTheSquareRootOfTheTransmittance) {
  auto m = aerialModel(0.6);
  for (float len : {500.0f, 4000.0f, 20000.0f}) {
    Color T1, T2, L;
    const Vector a(0, 0, 300), b(len * 0.6f, len * 0.8f, 300);
    m->evalAerial(a, b, 1.0f, 3000.0f, 6000.0f, false, T1, L);
    m->evalAerial(a, b, 1.0f, 6000.0f, 6000.0f, false, T2, L);
    for (int k = 0; k < 3; k++) {
      EXPECT_LT(T1[k], 1.0f);
      EXPECT_NEAR(T2[k], std::sqrt(T1[k]), 1e-5f) << len;
    }
  }
  // At the visibility distance near the ground, about 10% gets through.
  Color T, L;
  m->evalAerial(Vector(0, 0, 0), Vector(6000, 0, 0), 1.0f, 6000.0f, 6000.0f, false, T, L);
  EXPECT_NEAR(mean(T), 0.1 / std::exp(-0.0008333181) * std::exp(-0.0008333181), 0.02);
  // A scene in centimetres: the same segment and visibility in scene units.
  Color Tcm, Lcm;
  m->evalAerial(Vector(0, 0, 0), Vector(600000, 0, 0), 0.01f, 600000.0f, 600000.0f, false, Tcm, Lcm);
  for (int k = 0; k < 3; k++) EXPECT_NEAR(Tcm[k], T[k], 1e-5f);
}

TEST(AerialPerspective, InscatterFollowsTheSingleScatteringIntegral) {
  auto m = aerialModel(0.5);
  // Up-going segments long enough for the closed long form, and short ones.
  // The long form stands each component's transmittance in for the other's
  // by a cubic in its density: exact for one kind of scatterer alone, a few
  // per cent off over the whole height of the haze.
  struct Case {
    Vector a, b;
    double tolerance;
  } const cases[] = {
      {{0, 0, 200}, {300, 0, 2000}, 0.02},
      {{0, 0, 200}, {0, 100, 60000}, 0.1},
      {{0, 0, 500}, {8000, 3000, 500}, 0.02},
      {{0, 0, 4000}, {9000, 0, 100}, 0.02},
  };
  const double kM = 0.0008333181, kR = 0.00011360016;
  for (const Case& c : cases) {
    Color T, L, Tn, Ln;
    m->evalAerial(c.a, c.b, 1.0f, 6000.0f, 1e9f, false, T, L);
    m->evalAerial(c.a, c.b, 1.0f, 6000.0f, 1e9f, true, Tn, Ln);
    EXPECT_EQ(Ln, Color(0.0f));
    EXPECT_EQ(Tn, T);
    // The same integral by small steps: rho(s) exp(-tau(s)) for each part.
    const Vector D = c.b - c.a;
    const Vector d = normalize(D);
    const double u = d.z, mu = std::max(0.0, u);
    const double h0 = std::max(1.0, c.a.z / 100.0);
    const double v = D.length() * m->visibilityScale / 6000.0;
    // The table entries for d, from evalAerial itself at a short segment
    // would mix the closed form in; interpolate them here.
    double x = std::acos(std::max(-1.0, std::min(1.0, u))) * 20 / M_PI;
    double ph = std::atan2(d.y, d.x);
    if (ph < 0) ph += 2 * M_PI;
    double y = ph * 20 / (2 * M_PI);
    auto look = [&](const Color t[21][21]) {
      int i = int(x), j = int(y);
      double fx = x - i, fy = y - j;
      int i1 = std::min(20, i + 1), j1 = std::min(20, j + 1);
      Color r;
      for (int k = 0; k < 3; k++)
        r[k] = float((t[i][j][k] * (1 - fy) + t[i][j1][k] * fy) * (1 - fx) +
                     (t[i1][j][k] * (1 - fy) + t[i1][j1][k] * fy) * fx);
      return r;
    };
    const Color mt = look(m->mieInscatterTable), rt = look(m->rayleighInscatterTable);
    for (int k = 0; k < 3; k++) {
      const double em = m->mieExtinction[k], er = m->rayleighExtinction[k];
      const int n = 200000;
      double sumM = 0, sumR = 0, tau = 0;
      const double ds = v / n;
      for (int i = 0; i < n; i++) {
        const double s = (i + 0.5) * ds;
        // Densities fall with height only along rising segments.
        const double rhoM = std::exp(-kM * (h0 + s * mu)), rhoR = std::exp(-kR * (h0 + s * mu));
        tau += (em * rhoM + er * rhoR) * ds * 0.5;
        sumM += rhoM * std::exp(-tau) * ds;
        sumR += rhoR * std::exp(-tau) * ds;
        tau += (em * rhoM + er * rhoR) * ds * 0.5;
      }
      const double want = 0.1 * (sumM * mt[k] + sumR * rt[k]);
      EXPECT_NEAR(L[k], want, want * c.tolerance + 1e-9) << c.b.z << " channel " << k;
      EXPECT_GE(L[k], 0.0f);
    }
  }
}

TEST(AerialPerspective, AStartBelowOneHundredCountsAsHeightOneHundred) {
  auto m = aerialModel(0.5);
  Color T0, L0, T1, L1;
  m->evalAerial(Vector(0, 0, 0), Vector(3000, 0, 0), 1.0f, 6000.0f, 6000.0f, false, T0, L0);
  m->evalAerial(Vector(0, 0, 100), Vector(3000, 0, 100), 1.0f, 6000.0f, 6000.0f, false, T1, L1);
  EXPECT_EQ(T0, T1);
  for (int k = 0; k < 3; k++) EXPECT_NEAR(L0[k], L1[k], 1e-6f * (1 + L1[k]));
  // Straight down reads the nadir row of the tables.
  Color T, L;
  m->evalAerial(Vector(0, 0, 1000), Vector(0, 0, 0), 1.0f, 6000.0f, 6000.0f, false, T, L);
  for (int k = 0; k < 3; k++) EXPECT_TRUE(std::isfinite(L[k]) && L[k] >= 0.0f);
}

// Haze: the thicker the aerosol, the more the air between the eye and a
// distant ground washes out its contrast. The same visibility distance
// keeps the extinction at 10% there, but aerosol scatters more of what it
// removes back into the view than the molecules do, so the veil grows
// with turbidity. A bright and a dark patch of sunlit ground seen from
// 200 m up at several distances.
TEST(AerialPerspective, DistantGroundLosesContrastAsTurbidityRises) {
  auto contrastAt = [](float turbidity, float distance) {
    SkyParams p;
    p.sunDir = skytest::sunAt(0.5, 0.5);
    p.blendCos = 0.1f;
    p.turbidity = turbidity;
    auto m = skytest::modelFor(p);
    m->computeAerialTables();
    Color T, L;
    m->evalAerial(Vector(0, 0, 200), Vector(distance, 0, 0), 1.0f, 30000.0f, 1e9f, false, T, L);
    // Lambertian ground under the sun alone: albedo 2 sin(elevation) times
    // the light colour.
    const double sunlit = 2.0 * std::sin(0.5) * mean(m->sunLightColor);
    const double bright = mean(T) * 0.6 * sunlit + mean(L), dark = mean(T) * 0.05 * sunlit + mean(L);
    return (bright - dark) / (bright + dark);
  };
  // Clear air 2 km away keeps a good part of the ground's own contrast;
  // an aerosol that scattered light in without taking any out would veil
  // it almost entirely.
  const double own = (0.6 - 0.05) / (0.6 + 0.05);
  EXPECT_GT(contrastAt(2.0f, 2000.0f), 0.3 * own);
  EXPECT_LT(contrastAt(2.0f, 2000.0f), own);
  for (float distance : {2000.0f, 10000.0f, 30000.0f}) {
    const double clear = contrastAt(2.0f, distance), hazy = contrastAt(8.0f, distance);
    EXPECT_GT(hazy, 0.0) << distance;
    EXPECT_LT(hazy, 0.8 * clear) << distance << ": contrast " << clear << " at turbidity 2, " << hazy << " at 8";
  }
}
