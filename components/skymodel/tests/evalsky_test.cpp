// The sky's radiance against a transcription of the published formulas
// written here on its own (double precision, its own Hosek-Wilkie cooking
// from the data file), over directions and sun positions; the CIE scale,
// the fade below the horizon, the ground and the sun's disc.
#include <gtest/gtest.h>

#include <cmath>

#include "kutils/spectrum.h"
#include "skytest_support.h"

using namespace KaloSky;
using KUtils::Color;
using KUtils::Vector;

namespace {

// Second computation of the sky radiance that the tests compare evalSky with. The caller fills
// model, turbidity T, sun zenith angle thetaS and sunDir, then finishes the set-up before eval:
// models 1 and 2 need cieScale, and model 3 needs cookHosek, since eval multiplies by these fields
// and they start at zero, which would give a black sky. Directions and sunDir are taken as unit
// vectors with z up.
struct RefSky {
  int model;
  double T, thetaS;
  Vector sunDir;
  double cieScale = 0;
  double hosekCfg[3][9] = {}, hosekRad[3] = {};

  // Ratio of the distribution at the view direction to its value at the zenith, where cosT is 1
  // and the angle to the sun is thetaS. Looking straight up therefore returns z itself. cosT must
  // not be zero because the first exponent divides by it; eval keeps it at 0.001 or more.
  double perez(const double c[5], double z, double cosT, double gamma) const {
    auto F = [&](double ct, double g) {
      return (1 + c[0] * std::exp(c[1] / ct)) * (1 + c[2] * std::exp(c[3] * g) + c[4] * std::cos(g) * std::cos(g));
    };
    return z * F(cosT, gamma) / F(1.0, thetaS);
  }

  // The Hosek-Wilkie cooking, written from the paper's description.
  void cookHosek(const Color& albedo) {
    // One flat list: for each of three components 1080 configuration numbers (2 albedos x 10
    // turbidities x 6 control points x 9 coefficients), then for each component 120 radiance
    // numbers (2 x 10 x 6). Component 1, albedo 1, turbidity 3, control point 2, coefficient 4 is
    // at 1080 + 540 + 108 + 18 + 4 = 1750.
    const std::vector<double> f = skytest::readNumbers("hosek_xyz.txt");
    const double e = M_PI / 2 - thetaS;
    // The curve parameter is the cube root of the elevation as a fraction of a right angle, so
    // control points crowd towards the horizon: elevation 0.55 gives 0.35 and then about 0.705.
    // The elevation must not be negative, or pow returns NaN.
    const double s = std::pow(e / (M_PI / 2), 1.0 / 3.0);
    const double binom[6] = {1, 5, 10, 10, 5, 1};
    double Tc = std::min(10.0, std::max(1.0, T));
    // Turbidity 6.5 gives row 6 and fraction 0.5. At 10 the fraction is 0 and there is no row 11,
    // so the lo < 10 tests below keep the index from running into the next block of numbers.
    const int lo = int(Tc);
    const double ft = Tc - lo;
    for (int c = 0; c < 3; c++) {
      // The albedo is weighed per component, so it has to be in the same XYZ space as the tables;
      // the caller converts it.
      const double a = albedo[c];
      auto cfg = [&](int albedoHalf, int turb, int j, int k) {
        return f[c * 1080 + albedoHalf * 540 + (turb - 1) * 54 + j * 9 + k];
      };
      auto rad = [&](int albedoHalf, int turb, int j) {
        return f[3 * 1080 + c * 120 + albedoHalf * 60 + (turb - 1) * 6 + j];
      };
      for (int k = 0; k < 9; k++) {
        double v = 0;
        for (int j = 0; j < 6; j++) {
          // Weight of control point j on a degree-five Bezier curve. At s = 0 or s = 1 one weight
          // is 1 and the others vanish, because pow(0, 0) is 1.
          const double b = binom[j] * std::pow(1 - s, 5 - j) * std::pow(s, j);
          // Bilinear mix: linear in albedo between the tables for 0 and 1, and linear in turbidity
          // between rows lo and lo + 1.
          double q = (1 - a) * (1 - ft) * cfg(0, lo, j, k) + a * (1 - ft) * cfg(1, lo, j, k);
          if (lo < 10) q += (1 - a) * ft * cfg(0, lo + 1, j, k) + a * ft * cfg(1, lo + 1, j, k);
          v += b * q;
        }
        hosekCfg[c][k] = v;
      }
      double v = 0;
      // The radiance scale goes through the same curve and the same mix, with one number per
      // control point instead of nine.
      for (int j = 0; j < 6; j++) {
        const double b = binom[j] * std::pow(1 - s, 5 - j) * std::pow(s, j);
        double q = (1 - a) * (1 - ft) * rad(0, lo, j) + a * (1 - ft) * rad(1, lo, j);
        if (lo < 10) q += (1 - a) * ft * rad(0, lo + 1, j) + a * ft * rad(1, lo + 1, j);
        v += b * q;
      }
      hosekRad[c] = v;
    }
  }

  // The sky without the sun's disc, ground or blend, colour mode 0, sRGB,
  // multipliers 1.
  Color eval(const Vector& dir) const {
    // Directions at or below the horizon take the height term of a point just above it, which also
    // avoids dividing by zero. The angle to the sun still comes from the unchanged direction.
    double cosT = std::max(0.001, std::min(1.0, double(dir.z)));
    double d =
        std::max(-1.0, std::min(1.0, double(dir.x) * sunDir.x + double(dir.y) * sunDir.y + double(dir.z) * sunDir.z));
    // Rounding can push the dot product of two unit vectors slightly past 1, where acos gives NaN;
    // hence the clamp on d.
    const double gamma = std::acos(d);
    if (model == 3) {
      double v[3];
      for (int c = 0; c < 3; c++) {
        const double* p = hosekCfg[c];
        // Peak around the sun: the denominator is smallest at d = 1 when p[8] is positive, and
        // p[6] sets its strength. The coefficient order here is that of the data file, with the
        // square root term at 7 and the peak's shape at 8.
        const double chi = (1 + d * d) / std::pow(1 + p[8] * p[8] - 2 * p[8] * d, 1.5);
        v[c] = (1 + p[0] * std::exp(p[1] / (cosT + 0.01))) *
               (p[2] + p[3] * std::exp(p[4] * gamma) + p[5] * d * d + p[6] * chi + p[7] * std::sqrt(cosT)) *
               hosekRad[c];
      }
      Color rgb = KUtils::xyzToRgb(Color(float(v[0]), float(v[1]), float(v[2])), 1);
      const double k[3] = {799.16156, 798.5647, 792.44354};
      // The scale is per RGB channel, so it has to follow the conversion from XYZ. Channels that
      // the conversion makes negative are cut to zero.
      for (int c = 0; c < 3; c++) rgb[c] = float(std::max(0.0, rgb[c] * k[c]));
      return rgb;
    }
    const double th = thetaS, th2 = th * th, th3 = th2 * th, T2 = T * T;
    // Chromaticity at the zenith, cubic in the sun's zenith angle and quadratic in turbidity.
    // perez carries it to other directions.
    const double zx = 0.06052 * th + 0.25885 - 0.21196 * th2 + 0.11693 * th3 +
                      (0.00394 - 0.03202 * th + 0.06377 * th2 - 0.02902 * th3) * T +
                      (0.00208 * th - 0.00374 * th2 + 0.00165 * th3) * T2;
    const double zy = 0.06669 * th + 0.26688 - 0.26756 * th2 + 0.15346 * th3 +
                      (0.00515 - 0.04153 * th + 0.0897 * th2 - 0.04214 * th3) * T +
                      (0.00316 * th - 0.0061 * th2 + 0.00275 * th3) * T2;
    const double px[5] = {-0.01925 * T - 0.25922, -0.06651 * T + 0.00081, -0.00041 * T + 0.21247,
                          -0.06409 * T - 0.89887, -0.00325 * T + 0.04517};
    const double py[5] = {-0.01669 * T - 0.26078, -0.09495 * T + 0.00921, -0.00792 * T + 0.21023,
                          -0.04405 * T - 1.65369, -0.01092 * T + 0.05291};
    double Y, x, y;
    if (model == 2) {
      // Three times as bright at the zenith as at the horizon, whatever the sun's position, with
      // one fixed chromaticity for the whole sky.
      Y = cieScale * (1 + 2 * cosT);
      x = 0.31;
      y = 0.33;
    } else {
      x = perez(px, zx, cosT, gamma);
      y = perez(py, zy, cosT, gamma);
      if (model == 1) {
        // Here cieScale multiplies the distribution directly, without dividing by the zenith value
        // as perez does.
        Y = cieScale * (1 - std::exp(-0.32 / cosT)) * (1 + 10.98 * std::exp(-3 * gamma) + 0.4945 * d * d);
      } else {
        const double chi = (4.0 / 9.0 - T / 120.0) * (M_PI - 2 * th);
        // The polynomial gives thousands, so the factor 1000 brings it to single units. Turbidity
        // 3 with the sun at elevation 0.55 gives chi about 0.461 and a zenith value near 5330.
        const double Yz = ((4.0453 * T - 4.971) * std::tan(chi) + 2.4192 - 0.2155 * T) * 1000.0;
        const double pl[5] = {0.17872 * T - 1.46303, -0.3554 * T + 0.42749, -0.02266 * T + 5.32505,
                              0.12064 * T - 2.57705, -0.06696 * T + 0.37027};
        Y = perez(pl, Yz, cosT, gamma);
      }
    }
    const Color rgb = KUtils::xyzToRgb(Color(float(x / y), 1.0f, float((1 - x - y) / y)), 1);
    // The colour is converted at luminance 1 and then scaled until the plain mean of its channels
    // equals Y. Tests that need Y back can therefore take (r + g + b) / 3, not a weighted
    // luminance.
    const double m = (double(rgb.r) + rgb.g + rgb.b) / 3.0;
    return Color(float(rgb.r * Y / m), float(rgb.g * Y / m), float(rgb.b * Y / m));
  }
};

// Largest channel difference relative to the largest channel of b, the reference. A dim channel is
// thus judged against the brightest one, and the tiny floor avoids dividing by zero when b is
// black.
double relErr(const Color& a, const Color& b) {
  const double scale = std::max({std::fabs(b.r), std::fabs(b.g), std::fabs(b.b), 1e-30f});
  return std::max({std::fabs(a.r - b.r), std::fabs(a.g - b.g), std::fabs(a.b - b.b)}) / scale;
}

// Angles are in radians.
struct SunCase {
  double elevation, azimuth, turbidity;
};
// A low, a middle and a high sun, about 5, 32 and 72 degrees up, each with a fractional turbidity
// or a whole one, so that both kinds of table lookup are covered.
const SunCase kSuns[] = {{0.09, 0.3, 2.5}, {0.55, 2.1, 3.0}, {1.25, -1.9, 6.5}};

}  // namespace

// The CIE reference borrows its scale from the model under test, so for models 1 and 2 this checks
// shape and colour; the absolute level is checked by the illuminance test that follows.
TEST(EvalSky, EveryModelMatchesTheFormulasOverDirectionsAndSunPositions) {
  for (int model = 0; model < 4; model++) {
    for (const SunCase& sc : kSuns) {
      SkyParams p;
      p.skyModel = model;
      p.turbidity = float(sc.turbidity);
      p.sunDir = skytest::sunAt(sc.elevation, sc.azimuth);
      p.groundAlbedo = Color(0.1f, 0.3f, 0.5f);
      p.colorSpace = 1;
      auto m = skytest::modelFor(p);
      // The zenith angle is taken from the float sunDir that the model receives, not from the
      // case's elevation, so both sides start from the same rounded sun.
      RefSky ref{model, sc.turbidity, std::acos(double(p.sunDir.z)), p.sunDir};
      ref.cieScale = m->getCieZenithLuminance();
      if (model == 3) ref.cookHosek(KUtils::rgbToXyz(p.groundAlbedo, 1));
      for (const Vector& d : skytest::sphereDirections(50)) {
        // The huge density would give the disc full weight, so a match also shows that kNoSunDisc
        // leaves it out.
        const Color got = m->evalSky(d, 1e18f, SunSkyModel::kNoSunDisc);
        const Color want = ref.eval(d);
        EXPECT_LT(relErr(got, want), 1e-5) << "model " << model << " elevation " << sc.elevation << " dir " << d.x
                                           << " " << d.y << " " << d.z << ": " << got.r << " vs " << want.r;
      }
    }
  }
}

// The illuminance is integrated back from evalSky and must return horizIllum within 1%. Just the
// sun positions of kSuns are used here; turbidity stays at its default.
TEST(EvalSky, CieSkiesGiveTheRequestedHorizontalIlluminance) {
  for (int model : {1, 2}) {
    for (const SunCase& sc : kSuns) {
      for (float illum : {25000.0f, 3000.0f}) {
        SkyParams p;
        p.skyModel = model;
        p.horizIllum = illum;
        p.sunDir = skytest::sunAt(sc.elevation, sc.azimuth);
        auto m = skytest::modelFor(p);
        // Y cos(theta) over the hemisphere, finer than the set-up's sum.
        double sum = 0;
        const int nt = 400, np = 400;
        for (int i = 0; i < nt; i++) {
          // Midpoints of the cells, so neither the zenith nor the horizon itself is sampled. The
          // solid angle of a cell brings in the sine, and the horizontal receiver the cosine.
          const double t = (i + 0.5) * (M_PI / 2) / nt;
          for (int j = 0; j < np; j++) {
            const double ph = (j + 0.5) * 2 * M_PI / np;
            const Vector d(float(std::sin(t) * std::cos(ph)), float(std::sin(t) * std::sin(ph)), float(std::cos(t)));
            const Color c = m->evalSky(d, 0.0f, SunSkyModel::kNoSunDisc);
            sum += (c.r + c.g + c.b) / 3.0 * std::cos(t) * std::sin(t) * (M_PI / 2 / nt) * (2 * M_PI / np);
          }
        }
        EXPECT_NEAR(sum, illum, illum * 0.01) << "model " << model << " elevation " << sc.elevation;
      }
    }
  }
}

// A density of 0 gives the disc no weight, so flags of 0 still return sky alone. Directions near
// the horizon use the same 0.001 floor on the cosine as RefSky.
TEST(EvalSky, OvercastMeanIsZenithLuminanceTimesOnePlusTwoCosTimesUnits) {
  SkyParams p;
  p.skyModel = kCieOvercast;
  p.unitsMult = 0.25f;
  p.sunIntensityMult = 7.0f;  // not applied to the CIE skies
  auto m = skytest::modelFor(p);
  for (const Vector& d : skytest::skyDirections(40)) {
    const Color c = m->evalSky(d, 0.0f, 0);
    const double c0 = std::max(0.001, double(d.z));
    EXPECT_NEAR((c.r + c.g + c.b) / 3.0, m->getCieZenithLuminance() * (1 + 2 * c0) * 0.25,
                m->getCieZenithLuminance() * 3 * 0.25 * 1e-5);
  }
}

// The three expected factors lie on 1 + 4 x elevation: -0.1 gives 0.6 and -0.3 gives -0.2. The
// negative value is kept in skyMult, and evalSky must turn it into black instead of negative
// light.
TEST(EvalSky, SunBelowTheHorizonFadesThenTurnsTheSkyBlack) {
  struct Case {
    float elevation, skyMult;
  } const cases[] = {{0.0f, 1.0f}, {-0.1f, 0.6f}, {-0.3f, -0.2f}};
  for (const Case& c : cases) {
    for (int model = 0; model < 4; model++) {
      SkyParams p;
      p.skyModel = model;
      p.sunDir = skytest::sunAt(c.elevation, 0.4);
      auto m = skytest::modelFor(p);
      EXPECT_NEAR(m->skyMult, c.skyMult, 1e-6f) << c.elevation;
      if (c.elevation < 0) {
        // Below the horizon the zenith angle stays at pi/2, so the sky keeps the shape of a
        // setting sun while skyMult dims it.
        EXPECT_FLOAT_EQ(m->sunZenith, 1.5707964f);
      }
      // The sun's light and disc are black once it is down.
      if (c.elevation < 0) {
        EXPECT_EQ(m->sunLightColor, Color(0.0f));
      }
      for (const Vector& d : skytest::sphereDirections(30)) {
        // With kGround a downward direction returns groundColor, so the black case also requires
        // that the ground was lit by neither sun nor sky.
        const Color col = m->evalSky(d, 1e18f, SunSkyModel::kGround);
        if (c.skyMult < 0) {
          EXPECT_EQ(col, Color(0.0f)) << model;
        } else {
          for (int k = 0; k < 3; k++) {
            EXPECT_TRUE(std::isfinite(col[k]));
            EXPECT_GE(col[k], 0.0f);
          }
        }
      }
      if (c.skyMult > 0) {
        // The fade scales the whole sky: against the same sky at full strength.
        auto full = skytest::modelFor(p);
        // evalSky reads skyMult at each call, so setting it on a finished model is enough. The
        // ground colour is not recomputed, which is why the comparison looks upwards without the
        // ground flag.
        full->skyMult = 1.0f;
        const Vector up(0.2f, 0.1f, 0.97f);
        const Color a = m->evalSky(normalize(up), 0.0f, 0), b = full->evalSky(normalize(up), 0.0f, 0);
        EXPECT_NEAR(a.g, b.g * c.skyMult, b.g * 1e-6f);
      }
    }
  }
}

TEST(EvalSky, GroundBelowTheOffsetHorizonAndTheBlendAboveIt) {
  SkyParams p;
  p.sunDir = skytest::sunAt(0.6, 1.0);
  auto m = skytest::modelFor(p);
  const Vector below = normalize(Vector(1.0f, 0.0f, -0.3f));
  // The ground is returned as it is, even with a faded sky.
  m->skyMult = 0.5f;
  EXPECT_EQ(m->evalSky(below, 1e18f, SunSkyModel::kGround), m->groundColor);
  // Restored because the blend checks further down use the same model.
  m->skyMult = 1.0f;
  {
    // Without the ground flag a direction below looks at the horizon: with
    // the sun on the horizon along y, these share the angle to the sun.
    SkyParams h;
    h.sunDir = Vector(0.0f, 1.0f, 0.0f);
    auto hm = skytest::modelFor(h);
    // All three are unit vectors with y = 0.2, so their cosine to the sun is 0.2; they differ in
    // height alone, at -0.3, -0.8 and 0.
    const Vector d1(std::sqrt(0.87f), 0.2f, -0.3f), d2(std::sqrt(0.32f), 0.2f, -0.8f), d0(std::sqrt(0.96f), 0.2f, 0.0f);
    EXPECT_EQ(hm->evalSky(d1, 0.0f, 0), hm->evalSky(d0, 0.0f, 0));
    EXPECT_EQ(hm->evalSky(d2, 0.0f, 0), hm->evalSky(d0, 0.0f, 0));
    EXPECT_NE(hm->evalSky(d1, 0.0f, SunSkyModel::kGround), hm->evalSky(d0, 0.0f, 0));
  }
  // Inside the blend band the colour lies between the ground and the sky,
  // and above it is the sky alone.
  const Vector band = normalize(Vector(1.0f, 0.0f, 0.05f)), above = normalize(Vector(1.0f, 0.0f, 0.5f));
  const Color sky = m->evalSky(band, 0.0f, 0), blended = m->evalSky(band, 0.0f, SunSkyModel::kGround);
  // Smoothstep weight of the sky: t = 0.25 gives 0.0625 x 2.5, about 0.156, leaving 0.844 for the
  // ground. The formula has no clamp, so the band direction must be low enough for t to stay
  // within 1.
  const float c = band.z, t = c * m->blendScale, s = t * t * (3 - 2 * t);
  for (int k = 0; k < 3; k++) EXPECT_NEAR(blended[k], sky[k] * s + m->groundColor[k] * (1 - s), 1e-4f * sky[k]);
  EXPECT_EQ(m->evalSky(above, 0.0f, 0), m->evalSky(above, 0.0f, SunSkyModel::kGround));
  // A horizon offset moves the ground below the geometric horizon.
  p.horizonOffsetDeg = 30.0f;
  auto o = skytest::modelFor(p);
  // About 5.7 degrees below the horizontal: still sky with the 30 degree offset, but ground for m,
  // which was built before the offset was set.
  const Vector slightlyBelow = normalize(Vector(1.0f, 0.0f, -0.1f));
  EXPECT_NE(o->evalSky(slightlyBelow, 0.0f, SunSkyModel::kGround), o->groundColor);
  EXPECT_EQ(m->evalSky(slightlyBelow, 0.0f, SunSkyModel::kGround), m->groundColor);
}

TEST(EvalSky, SunDiscWeightIsThePowerHeuristicAgainstTheSunSampling) {
  SkyParams p;
  p.sunDir = skytest::sunAt(0.7, 0.2);
  auto m = skytest::modelFor(p);
  const Vector at = p.sunDir;
  const Color sky = m->evalSky(at, 0.0f, 0);
  // The density that sampling the sun's cone is given here, without a factor of 2 pi. For the
  // default sun it is about 92000.
  const double A = 1.0 / (1.0 - m->sunCosRadius);
  // Full weight, about 0.99, about one half where both densities are nearly equal, almost none,
  // and a value under the 1e-12 cut-off that counts as zero.
  for (double density : {1e18, 1e6, 92000.0, 10.0, 1e-13}) {
    const Color c = m->evalSky(at, float(density), 0);
    const double w = density < 1e-12 ? 0 : density * density / (A * A + density * density);
    EXPECT_NEAR(c.g - sky.g, w * m->sunDiscColor.g, m->sunDiscColor.g * 1e-5 + sky.g * 1e-5) << density;
  }
  // Outside the disc, and with the disc left out or invisible, no sun.
  const Vector off = normalize(at + Vector(0.0f, 0.0f, 0.02f));
  // Raising z by 0.02 turns the direction by about 0.015 radians, past the disc's radius of about
  // 0.0047.
  EXPECT_EQ(m->evalSky(off, 1e18f, 0), m->evalSky(off, 0.0f, 0));
  EXPECT_EQ(m->evalSky(at, 1e18f, SunSkyModel::kNoSunDisc), sky);
  p.sunInvisible = 1;
  auto inv = skytest::modelFor(p);
  EXPECT_EQ(inv->evalSky(at, 1e18f, 0), inv->evalSky(at, 0.0f, 0));
  // A point-like sun: the weight is density^2 / (1e36 + density^2).
  p.sunInvisible = 0;
  p.sunSizeMult = 0.0f;
  auto pt = skytest::modelFor(p);
  // The default disc has a cosine near 0.999989, so this bound tells the shrunken sun from the
  // usual one.
  EXPECT_GE(pt->sunCosRadius, 0.999999f);
}

TEST(EvalSky, DirectionsStraightAtAndAwayFromTheSun) {
  for (int model = 0; model < 4; model++) {
    SkyParams p;
    p.skyModel = model;
    p.sunDir = skytest::sunAt(0.4, 0.0);
    auto m = skytest::modelFor(p);
    // The angle to the sun is 0 and then pi, the ends of the acos range, where rounding could give
    // NaN. The opposite direction points down and so returns the ground.
    for (const Vector& d : {p.sunDir, -p.sunDir}) {
      const Color c = m->evalSky(d, 0.0f, SunSkyModel::kGround);
      for (int k = 0; k < 3; k++) EXPECT_TRUE(std::isfinite(c[k]) && c[k] >= 0.0f) << model;
    }
  }
}

TEST(EvalSky, SkyLightIsFiniteAndNotNegativeForEverySunElevation) {
  for (int model = 0; model < 4; model++) {
    for (int i = 0; i <= 40; i++) {
      // From -0.3 up to the zenith in steps of about 0.047. The second step, about -0.253, is
      // already past the point where the sky goes black, and the third, about -0.207, is not.
      const double e = -0.3 + (M_PI / 2 + 0.3) * i / 40.0;
      SkyParams p;
      p.skyModel = model;
      p.sunDir = skytest::sunAt(e, 0.9);
      auto m = skytest::modelFor(p);
      // The sky's irradiance on a horizontal plane, without the sun.
      double sum = 0;
      for (const Vector& d : skytest::skyDirections(200)) {
        const Color c = m->evalSky(d, 0.0f, SunSkyModel::kNoSunDisc);
        for (int k = 0; k < 3; k++) {
          ASSERT_TRUE(std::isfinite(c[k])) << model << " " << e;
          ASSERT_GE(c[k], 0.0f) << model << " " << e;
        }
        // Left without a solid angle factor, since just the sign of the sum is tested.
        sum += (c.r + c.g + c.b) * d.z;
      }
      for (int k = 0; k < 3; k++) ASSERT_TRUE(std::isfinite(m->groundColor[k]) && m->groundColor[k] >= 0.0f);
      // 1 + 4 x elevation reaches zero at -0.25, the limit seen in the fade test.
      if (e > -0.25)
        EXPECT_GT(sum, 0.0) << model << " " << e;
      else
        EXPECT_EQ(sum, 0.0) << model << " " << e;
    }
  }
}
