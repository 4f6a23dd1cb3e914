/*
 * Compares spectral colour code with fixed numbers, textbook formulas and its own inverses. The
 * lookups and integrals are checked first: sampled spectra, the wavelength table and the D65 and
 * unit spectra. The matrix tests and the XYZ to spectrum test then go one way and back and expect
 * the starting colour. The later tests cover black bodies, the white balance presets, several of
 * which are black-body colours, and the refractive index. The tests share no state, so they can
 * run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "kutils/spectrum.h"

using namespace KUtils;

namespace {

// A tolerance of 0 demands exact equality, which the black results outside the spectral range rely
// on.
void expectColorNear(const Color& c, float r, float g, float b, float tol) {
  EXPECT_NEAR(c.r, r, tol);
  EXPECT_NEAR(c.g, g, tol);
  EXPECT_NEAR(c.b, b, tol);
}

TEST(Spectrum, RegularSpectrumSamplesAndEdges) {
  const float v[3] = {1.0f, 3.0f, 2.0f};
  // Three samples over 400 to 500 lie 50 apart, so 425 is halfway between 1 and 3 and gives 2. The
  // last sample sits on the excluded end but still shapes the values before it: 475 gives (3 + 2)
  // / 2.
  RegularSpectrum s(400.0f, 500.0f, 3, v);
  EXPECT_EQ(s.getValue(400.0f), 1.0f);
  EXPECT_EQ(s.getValue(425.0f), 2.0f);
  EXPECT_EQ(s.getValue(450.0f), 3.0f);
  EXPECT_EQ(s.getValue(475.0f), 2.5f);
  EXPECT_EQ(s.getValue(500.0f), 0.0f);  // end is outside
  EXPECT_EQ(s.getValue(399.99f), 0.0f);
  // A single sample spans no interval to interpolate over, so the result is 0 even at the sample's
  // own wavelength.
  RegularSpectrum one(400.0f, 500.0f, 1, v);
  for (float w : {400.0f, 420.0f, 499.0f}) EXPECT_EQ(one.getValue(w), 0.0f);
}

TEST(Spectrum, WavelengthToXYZ) {
  expectColorNear(wavelengthToXYZ(710.0f), 0, 0, 0, 0);
  expectColorNear(wavelengthToXYZ(359.9f), 0, 0, 0, 0);
  EXPECT_EQ(wavelengthToXYZ(555.0f), Color(0.62f, 1.00f, 0.00f));
  // A wavelength between two entries must blend them: red is 0.665 here against 0.62 at 555.
  Color c = wavelengthToXYZ(557.5f);
  EXPECT_FLOAT_EQ(c.r, 0.665f);
  EXPECT_FLOAT_EQ(c.g, 1.0f);
  EXPECT_EQ(c.b, 0.0f);
  EXPECT_EQ(spectralRangeWidth(), 355.0f);
}

TEST(Spectrum, IlluminantsIntegrate) {
  expectColorNear(d65ToXYZ(), 109.97f, 116.21f, 124.65f, 0.01f);
  expectColorNear(unitSpectrumToXYZ(), 116.40f, 116.65f, 116.60f, 1e-3f);
}

// Each unit vector picks out one matrix column, so the three cases per matrix pin all nine of its
// entries.
TEST(Spectrum, ConversionMatricesAreInverses) {
  // The inverses computed at load.
  struct Case {
    Color in;
    int srgb;
    Color out;
  } cases[] = {
      {{1, 0, 0}, 0, {2.3706727f, -0.51388311f, 0.0052981419f}},
      {{0, 1, 0}, 0, {-0.90003854f, 1.4253021f, -0.014694884f}},
      {{0, 0, 1}, 0, {-0.47063425f, 0.088581145f, 1.0093969f}},
      {{1, 0, 0}, 1, {3.2407086f, -0.96925741f, 0.055635083f}},
      {{0, 1, 0}, 1, {-1.5372592f, 1.8759952f, -0.20399581f}},
      {{0, 0, 1}, 1, {-0.49857041f, 0.041555561f, 1.0570695f}},
  };
  for (const Case& c : cases) {
    Color r = xyzToRgb(c.in, c.srgb);
    EXPECT_FLOAT_EQ(r.r, c.out.r);
    EXPECT_FLOAT_EQ(r.g, c.out.g);
    EXPECT_FLOAT_EQ(r.b, c.out.b);
  }
  Color xyz(0.3f, 0.5f, 0.2f);
  for (int srgb : {0, 1}) {
    Color back = rgbToXyz(xyzToRgb(xyz, srgb), srgb);
    expectColorNear(back, xyz.r, xyz.g, xyz.b, 1e-6f);
  }
  // A nonzero selector other than 1 picks the sRGB matrix too.
  EXPECT_EQ(xyzToSrgb(xyz), xyzToRgb(xyz, 7));
  EXPECT_EQ(srgbToXyz(xyz), rgbToXyz(xyz, 1));
  // sRGB white (1, 1, 1) is D65 white in XYZ.
  expectColorNear(srgbToXyz(Color(1, 1, 1)), 0.950467f, 1.0f, 1.088969f, 1e-4f);
}

TEST(Spectrum, XyzToSpectrumIntegratesBack) {
  const Color inputs[] = {
      {0.3f, 0.5f, 0.2f}, {1, 1, 1}, {0.9505f, 1.0f, 1.089f}, {0.0f, 0.0f, 0.0f}, {2.0f, 0.1f, 5.0f}};
  for (const Color& xyz : inputs) {
    float s[kSpectrumSampleCount];
    xyzToSpectrum(xyz, s);
    // The range and count given here must match the layout xyzToSpectrum fills, or the samples
    // land on other wavelengths and the integral no longer returns the input.
    RegularSpectrum spectrum(360.0f, 710.0f, kSpectrumSampleCount, s);
    Color back = spectrumToXYZ(spectrum);
    // The error grows with the input: black is allowed 2e-5, and the colour with a component of 5
    // is allowed 1.2e-4.
    float tol = 2e-5f * (1.0f + xyz.maxComponent());
    expectColorNear(back, xyz.r, xyz.g, xyz.b, tol);
  }
}

TEST(Spectrum, BlackbodyRadianceIsPlanck) {
  // The digits of k matter. At 380 nm and 1500 K the exponent is about 25, so a relative change of
  // 1e-6 in k shifts the result by about 2.5e-5, beyond the tolerance below.
  const double h = 6.62607015e-34, c = 299792458.0, k = 1.3806504e-23;
  for (double T : {1500.0, 5000.0, 6500.0, 20000.0})
    for (double l : {380e-9, 555e-9, 700e-9, 2e-6}) {
      double planck = 2 * M_PI * h * c * c / std::pow(l, 5) / (std::exp(h * c / (l * k * T)) - 1);
      // The ratio is tested because the radiances span many orders of magnitude, where one
      // absolute tolerance would not fit.
      EXPECT_NEAR(blackbodyRadiance(float(l), float(T)) / planck, 1.0, 1e-5) << T << " " << l;
    }
  // Wien's displacement law: the peak lies at 2.8978e-3 m K / T.
  float peak = float(2.8977721e-3 / 5000.0);
  EXPECT_GT(blackbodyRadiance(peak, 5000), blackbodyRadiance(peak * 0.98f, 5000));
  EXPECT_GT(blackbodyRadiance(peak, 5000), blackbodyRadiance(peak * 1.02f, 5000));
}

TEST(Spectrum, BlackbodyColours) {
  Color xyz = blackbodyToXYZ(6500.0f);
  EXPECT_NEAR(xyz.r / 1.5002e16f, 1.0f, 1e-4f);
  EXPECT_NEAR(xyz.g / 1.5538e16f, 1.0f, 1e-4f);
  EXPECT_NEAR(xyz.b / 1.7299e16f, 1.0f, 1e-4f);

  // 6500 K is the balanced white: exactly white up to float rounding.
  expectColorNear(blackbodyToRGB(6500.0f, 1), 1.0f, 1.0f, 1.0f, 1e-6f);
  for (float T : {2000.0f, 3000.0f, 5000.0f, 6000.0f}) {
    Color c = blackbodyToRGB(T, 1);
    EXPECT_GT(c.r, c.g) << T;
    EXPECT_GT(c.g, c.b) << T;
  }
  for (float T : {8000.0f, 10000.0f, 20000.0f}) {
    Color c = blackbodyToRGB(T, 1);
    EXPECT_GT(c.b, c.g) << T;
    EXPECT_GT(c.g, c.r) << T;
  }
  // Every mode scales to a mean of 1; unbalanced sRGB 6500 K is the white
  // reference itself (about 1.0197, 0.9704, 1.0099).
  for (int mode : {0, 1, 2}) {
    Color c = blackbodyToRGB(4000.0f, mode);
    EXPECT_NEAR(c.intensity(), 1.0f, 1e-6f) << mode;
  }
  expectColorNear(blackbodyToRGB(6500.0f, 2), 1.0197f, 0.9704f, 1.0099f, 1e-4f);
  EXPECT_NE(blackbodyToRGB(4000.0f, 0), blackbodyToRGB(4000.0f, 2));
}

TEST(Spectrum, WhiteBalancePresets) {
  for (int mode : {0, 1, 2})
    for (float T : {1000.0f, 6500.0f, 12000.0f}) {
      EXPECT_EQ(whiteBalanceColor(2, T, mode), Color(0.75f, 0.8863636f, 1.0f));
      for (unsigned p : {0u, 1u, 8u}) EXPECT_EQ(whiteBalanceColor(p, T, mode), Color(1, 1, 1));
      // Presets are scaled by their largest component, not by the mean as blackbodyToRGB is, so
      // that component is exactly 1.
      for (unsigned p = 0; p <= 8; p++) {
        Color c = whiteBalanceColor(p, T, mode);
        EXPECT_EQ(c.maxComponent(), 1.0f) << p;
      }
    }
  // The daylight presets are black bodies at 7504.1729, 6503.6162,
  // 5503.0601 and 5002.7817 K.
  const float kelvin[] = {7504.1729f, 6503.6162f, 5503.0601f, 5002.7817f};
  // Presets 3 to 6 ignore the temperature argument, hence the 0; preset 7 is the one that uses it.
  for (unsigned p = 3; p <= 6; p++) {
    Color a = whiteBalanceColor(p, 0.0f, 1), b = whiteBalanceColor(7, kelvin[p - 3], 1);
    expectColorNear(a, b.r, b.g, b.b, 1e-5f);
  }
  // D65 in mode 1 is all but neutral; warmer presets are redder.
  Color d65 = whiteBalanceColor(4, 0.0f, 1);
  expectColorNear(d65, 1.0f, 1.0f, 1.0f, 2e-3f);
  EXPECT_GT(whiteBalanceColor(6, 0.0f, 1).r, whiteBalanceColor(6, 0.0f, 1).b);
  // A temperature of 0 has no colour: neutral instead of a division by 0.
  EXPECT_EQ(whiteBalanceColor(7, 0.0f, 1), Color(1, 1, 1));
}

TEST(Spectrum, CauchyIndex) {
  for (float n : {1.33f, 1.5168f, 2.4f})
    for (float V : {20.0f, 40.0f, 64.17f}) {
      EXPECT_NEAR(cauchyIOR(0.5892f, n, V), n, 2e-6f) << n << " " << V;
      // The Abbe number is (n - 1) / (n_F - n_C).
      float dn = cauchyIOR(0.4861f, n, V) - cauchyIOR(0.6563f, n, V);
      // For n = 1.5168 and V = 64.17 the two indices must differ by 0.5168 / 64.17, about 0.00805.
      EXPECT_NEAR(dn, (n - 1) / V, 2e-6f);
      EXPECT_GT(cauchyIOR(0.385f, n, V), cauchyIOR(0.71f, n, V));
    }
}

}  // namespace
