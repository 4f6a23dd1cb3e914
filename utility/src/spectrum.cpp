/*
 * Converts between spectra, XYZ and two RGB spaces, and derives black-body and white-balance
 * colours. Spectra are sampled on a fixed wavelength grid, weighted by the three observer curves
 * and summed times the step, which gives XYZ; a 3x3 matrix then leads to RGB. The inverse matrices
 * and the white reference are computed once into a shared SpectralTables object that the
 * conversions read through tables(). XYZ sums are not normalised by the area of the Y curve, so
 * callers that want relative values can divide by unitSpectrumToXYZ().
 */
#include "kutils/spectrum.h"

#include <cmath>

namespace KUtils {

namespace {

// CIE 1964 10-degree standard observer at 360..710 nm in 5 nm steps, rounded
// to two decimals; entry 71 (715 nm) closes the table and is never read.
const float kCieX[72] = {0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.01f, 0.02f, 0.04f, 0.08f, 0.14f,
                         0.20f, 0.26f, 0.31f, 0.36f, 0.38f, 0.39f, 0.37f, 0.34f, 0.30f, 0.25f, 0.20f, 0.13f,
                         0.08f, 0.04f, 0.02f, 0.01f, 0.00f, 0.02f, 0.04f, 0.07f, 0.12f, 0.17f, 0.24f, 0.30f,
                         0.38f, 0.45f, 0.53f, 0.62f, 0.71f, 0.79f, 0.88f, 0.95f, 1.01f, 1.07f, 1.12f, 1.13f,
                         1.12f, 1.09f, 1.03f, 0.95f, 0.86f, 0.75f, 0.65f, 0.54f, 0.43f, 0.34f, 0.27f, 0.20f,
                         0.15f, 0.11f, 0.08f, 0.06f, 0.04f, 0.03f, 0.02f, 0.01f, 0.01f, 0.01f, 0.00f, 0.00f};
const float kCieY[72] = {0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.01f, 0.01f,
                         0.02f, 0.03f, 0.04f, 0.05f, 0.06f, 0.07f, 0.09f, 0.11f, 0.13f, 0.15f, 0.19f, 0.22f,
                         0.25f, 0.30f, 0.34f, 0.40f, 0.46f, 0.53f, 0.61f, 0.69f, 0.76f, 0.82f, 0.88f, 0.92f,
                         0.96f, 0.98f, 0.99f, 1.00f, 1.00f, 0.98f, 0.96f, 0.92f, 0.87f, 0.83f, 0.78f, 0.72f,
                         0.66f, 0.59f, 0.53f, 0.46f, 0.40f, 0.34f, 0.28f, 0.23f, 0.18f, 0.14f, 0.11f, 0.08f,
                         0.06f, 0.04f, 0.03f, 0.02f, 0.02f, 0.01f, 0.01f, 0.01f, 0.00f, 0.00f, 0.00f, 0.00f};
const float kCieZ[72] = {0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.01f, 0.03f, 0.09f, 0.20f, 0.39f, 0.66f,
                         0.97f, 1.28f, 1.55f, 1.80f, 1.97f, 2.03f, 1.99f, 1.90f, 1.75f, 1.55f, 1.32f, 1.03f,
                         0.77f, 0.57f, 0.42f, 0.30f, 0.22f, 0.16f, 0.11f, 0.08f, 0.06f, 0.04f, 0.03f, 0.02f,
                         0.01f, 0.01f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f,
                         0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f,
                         0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f};
// Indexed by component, so that loops can treat X, Y and Z alike.
const float* const kCie[3] = {kCieX, kCieY, kCieZ};

// Relative power of the D65 daylight illuminant at 380..730 nm in 10 nm
// steps, as this library has always carried it (640 nm reads 83.49).
const float kD65[36] = {49.98f,  54.65f,  82.75f,  91.49f,  93.43f,  86.68f,  104.86f, 117.01f, 117.81f,
                        114.86f, 115.92f, 108.81f, 109.35f, 107.80f, 104.79f, 107.69f, 104.41f, 104.05f,
                        100.00f, 96.33f,  95.79f,  88.69f,  90.01f,  89.60f,  87.70f,  83.29f,  83.49f,
                        80.03f,  80.21f,  82.28f,  78.28f,  69.72f,  71.61f,  74.35f,  61.60f,  69.89f};

// Rows of the RGB-to-XYZ matrices.
const float kCieRgbToXyz[3][3] = {
    {0.488718f, 0.31068f, 0.200602f}, {0.176204f, 0.812985f, 0.0108109f}, {0.0f, 0.0102048f, 0.989795f}};
const float kSrgbToXyz[3][3] = {
    {0.412424f, 0.357579f, 0.180464f}, {0.212656f, 0.715158f, 0.0721856f}, {0.0193324f, 0.119193f, 0.950444f}};

// Planck's law.
constexpr double kC1 = 3.7417712843186317e-16;  // 2 pi h c^2, W m^2
constexpr double kHC = 1.9864455003959036e-25;  // h c, J m
constexpr double kBoltzmann = 1.3806504e-23;    // J/K

// Black bodies of the white-balance presets as k*T (the nominal 7500, 6500,
// 5500 and 5000 K rescaled from c2 = 1.4380 to 1.4388 cm K) and of the white
// reference (6500 K).
constexpr double kKTD75 = 1.0360639249178907e-19;
constexpr double kKTD65 = 8.979220323077344e-20;
constexpr double kKTD55 = 7.597802071121485e-20;
constexpr double kKTD50 = 6.907092608070704e-20;
constexpr double kKTWhite = 8.974227600000001e-20;

constexpr float kThird = 0.33333334f;

// Inverse of a row-major 3x3 float matrix by cofactors over the
// determinant, in double precision, stored as floats.
void invert3(const float m[3][3], float out[3][3]) {
  // The matrix must be invertible, because the determinant is divided by without a test.
  double a[3][3];
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) a[i][j] = m[i][j];
  double c[3][3];
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) {
      // Taking rows and columns cyclically builds the cofactor's sign in, so no (-1)^(i+j) factor
      // is needed. For i=0, j=1 this gives a[1][2]*a[2][0] - a[1][0]*a[2][2].
      int r0 = (i + 1) % 3, r1 = (i + 2) % 3, c0 = (j + 1) % 3, c1 = (j + 2) % 3;
      c[i][j] = a[r0][c0] * a[r1][c1] - a[r0][c1] * a[r1][c0];
    }
  double det = a[0][0] * c[0][0] + a[0][1] * c[0][1] + a[0][2] * c[0][2];
  // The swapped indices c[j][i] transpose the cofactors into the adjugate.
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) out[i][j] = float(c[j][i] / det);
}

Color mul3(const float m[3][3], const Color& v) {
  return Color(m[0][0] * v.r + m[0][1] * v.g + m[0][2] * v.b, m[1][0] * v.r + m[1][1] * v.g + m[1][2] * v.b,
               m[2][0] * v.r + m[2][1] * v.g + m[2][2] * v.b);
}

// Constants derived from the tables above; read-only once constructed. The grid fields have
// default initialisers because the constructor body already passes *this to blackbodyXYZForKT,
// which reads step.
struct SpectralTables {
  float firstWavelength = 360.0f;
  float step = 5.0f;
  float invStep;
  float xyzToCieRgb[3][3];
  float xyzToSrgb[3][3];
  float invGram[3][3];
  Color white;
  Color invWhite;

  SpectralTables();
  float wavelength(int i) const { return float(i) * step + firstWavelength; }
};

// Integrates Planck's law against the observer curves. Temperature comes in as k*T in joules, so
// the presets can use their own rescaled values. At kT = 0 the exponential is infinite, every B is
// 0 and the result is black.
Color blackbodyXYZForKT(const SpectralTables& t, double kT) {
  float sx = 0.0f, sy = 0.0f, sz = 0.0f;
  for (int i = 0; i < kSpectrumSampleCount; i++) {
    // Nanometres to metres: i = 0 gives 3.6e-7. The product is formed in float and only then
    // widened, so changing its precision shifts the results slightly.
    double lambda = double((float(i) * 5.0f + 360.0f) * 1e-9f);
    double l2 = lambda * lambda;
    float B = float(kC1 / (l2 * l2 * lambda) / (std::exp(kHC / (kT * lambda)) - 1.0));
    sx += kCieX[i] * B;
    sy += kCieY[i] * B;
    sz += kCieZ[i] * B;
  }
  return Color(sx * t.step, sy * t.step, sz * t.step);
}

// The order matters: the white reference needs both step and the finished xyzToSrgb matrix.
SpectralTables::SpectralTables() {
  invStep = 1.0f / step;
  invert3(kCieRgbToXyz, xyzToCieRgb);
  invert3(kSrgbToXyz, xyzToSrgb);

  // Inner products of the observer curves with each other. Their inverse lets xyzToSpectrum solve
  // for curve weights that reproduce a given XYZ.
  float gram[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  for (int j = 0; j < 3; j++)
    for (int k = 0; k < 3; k++)
      for (int i = 0; i < kSpectrumSampleCount; i++) gram[j][k] += kCie[j][i] * kCie[k][i];
  invert3(gram, invGram);

  // White reference: a 6500 K black body in linear sRGB, scaled so that its channels average 1.
  // Its reciprocal is stored for mode 1 of blackbodyRGBForKT.
  Color rgb = mul3(xyzToSrgb, blackbodyXYZForKT(*this, kKTWhite));
  float mean = (rgb.r + rgb.g + rgb.b) * kThird;
  if (mean != 0.0f) rgb = rgb / mean;
  white = rgb;
  invWhite = Color(1.0f / rgb.r, 1.0f / rgb.g, 1.0f / rgb.b);
}

// A function-local static is built on first use and exactly once even with several threads, so
// static initialisers elsewhere can call in here before this file's own globals are set up.
const SpectralTables& tables() {
  static const SpectralTables t;
  return t;
}

// Fill the tables while the library loads, not on a render thread's first call.
[[maybe_unused]] const SpectralTables& g_loadTimeTables = tables();

// Mode 0 gives CIE RGB and any other mode sRGB; mode 1 also divides by the white reference, so
// that 6500 K comes out neutral. The result is scaled to a channel average of 1, which drops
// brightness and keeps hue.
Color blackbodyRGBForKT(double kT, int mode) {
  const SpectralTables& t = tables();
  Color rgb = mul3(mode != 0 ? t.xyzToSrgb : t.xyzToCieRgb, blackbodyXYZForKT(t, kT));
  if (mode == 1) mulVector3(rgb, t.invWhite);
  float mean = (rgb.r + rgb.g + rgb.b) * kThird;
  // A temperature too low to radiate in this range leaves a zero mean; the colour then stays
  // black, and whiteBalanceColor turns that into neutral.
  if (mean != 0.0f) rgb *= 1.0f / mean;
  return rgb;
}

}  // namespace

// Linear interpolation between evenly spaced samples, the first at start and the last at end. The
// range is half open: end itself returns 0.
float RegularSpectrum::getValue(float wavelengthNm) const {
  if (wavelengthNm < start || wavelengthNm >= end) return 0.0f;
  // For the D65 table, 555 nm gives 175 * 35 / 350 = 17.5, halfway between 104.05 at 550 nm and
  // 100.00 at 560 nm, so 102.025.
  float t = (wavelengthNm - start) * float(count - 1) / (end - start);
  int i = int(t);
  // Rounding just below end can lift t to count - 1, where values[i + 1] would lie past the array.
  // A single-sample spectrum also ends here with 0.
  if (i < 0 || i >= count - 1) return 0.0f;
  float f = t - float(i);
  return (1.0f - f) * values[i] + f * values[i + 1];
}

// Grid points outside the spectrum's own range add nothing, since RegularSpectrum::getValue
// returns 0 there.
Color spectrumToXYZ(const Spectrum& spectrum) {
  const SpectralTables& t = tables();
  float sx = 0.0f, sy = 0.0f, sz = 0.0f;
  for (int i = 0; i < kSpectrumSampleCount; i++) {
    float v = spectrum.getValue(t.wavelength(i));
    sx += kCieX[i] * v;
    sy += kCieY[i] * v;
    sz += kCieZ[i] * v;
  }
  return Color(sx * t.step, sy * t.step, sz * t.step);
}

// Observer response to a single wavelength, interpolated between table entries and not multiplied
// by the step. Outside 360 (inclusive) to 710 nm (exclusive) it is black.
Color wavelengthToXYZ(float wavelengthNm) {
  Color c(0.0f, 0.0f, 0.0f);
  if (wavelengthNm < 360.0f || wavelengthNm >= 710.0f) return c;
  // 452.5 nm gives t = 18.5, so X is midway between 0.37 and 0.34, or 0.355.
  float t = 70.0f * (wavelengthNm - 360.0f) / (710.0f - 360.0f);
  int i = int(t);
  if (i < 0 || i >= 70) return c;
  float f = t - float(i);
  for (int k = 0; k < 3; k++) c[k] = (1.0f - f) * kCie[k][i] + f * kCie[k][i + 1];
  return c;
}

// Each sample stands for one full step, so this is one step more than the distance from first to
// last sample.
float spectralRangeWidth() { return float(kSpectrumSampleCount) * tables().step; }

// The table is scaled to 100 at 560 nm; the division brings that to 1.
Color d65ToXYZ() {
  RegularSpectrum d65(380.0f, 730.0f, 36, kD65);
  return spectrumToXYZ(d65) / 100.0f;
}

// A spectrum of constant 1 that covers the whole grid, so the result is the area under each
// observer curve.
Color unitSpectrumToXYZ() {
  const float ones[2] = {1.0f, 1.0f};
  RegularSpectrum unit(0.0f, 1000.0f, 2, ones);
  return spectrumToXYZ(unit);
}

// A nonzero srgb selects the sRGB matrix, zero the CIE RGB one; rgbToXyz uses the same convention.
Color xyzToRgb(const Color& xyz, int srgb) { return mul3(srgb ? tables().xyzToSrgb : tables().xyzToCieRgb, xyz); }
Color xyzToSrgb(const Color& xyz) { return mul3(tables().xyzToSrgb, xyz); }
Color rgbToXyz(const Color& rgb, int srgb) { return mul3(srgb ? kSrgbToXyz : kCieRgbToXyz, rgb); }
Color srgbToXyz(const Color& rgb) { return mul3(kSrgbToXyz, rgb); }

// Builds a spectrum as a weighted sum of the observer curves whose XYZ is the one given. Samples
// must have room for kSpectrumSampleCount floats. Strongly saturated colours can yield negative
// samples, as nothing clamps the weights.
void xyzToSpectrum(const Color& xyz, float* samples) {
  const SpectralTables& t = tables();
  // The step is left out of the Gram matrix, so invStep below cancels the step that spectrumToXYZ
  // multiplies by.
  Color abc = mul3(t.invGram, xyz);
  for (int i = 0; i < kSpectrumSampleCount; i++)
    samples[i] = (abc.r * kCieX[i] + abc.g * kCieY[i] + abc.b * kCieZ[i]) * t.invStep;
}

// Both arguments are in SI units, the wavelength in metres. With 2 pi h c^2 as the numerator the
// result is power per area and wavelength over the hemisphere, not per steradian.
float blackbodyRadiance(float wavelengthM, float kelvin) {
  float l2 = wavelengthM * wavelengthM;
  float l5 = l2 * l2 * wavelengthM;
  return float(kC1 / double(l5) / (std::exp(kHC / (kBoltzmann * double(wavelengthM) * double(kelvin))) - 1.0));
}

Color blackbodyToXYZ(float kelvin) { return blackbodyXYZForKT(tables(), double(kelvin) * kBoltzmann); }

Color blackbodyToRGB(float kelvin, int mode) { return blackbodyRGBForKT(double(kelvin) * kBoltzmann, mode); }

// Presets 3 to 6 are fixed black bodies and 7 uses kelvin; the others ignore both kelvin and mode.
// The colour is then divided by its largest channel, so no channel exceeds 1.
Color whiteBalanceColor(unsigned int preset, float kelvin, int mode) {
  Color c(1.0f, 1.0f, 1.0f);
  switch (preset) {
    case 2: c = Color(0.75f, 0.8863636f, 1.0f); break;
    case 3: c = blackbodyRGBForKT(kKTD75, mode); break;
    case 4: c = blackbodyRGBForKT(kKTD65, mode); break;
    case 5: c = blackbodyRGBForKT(kKTD55, mode); break;
    case 6: c = blackbodyRGBForKT(kKTD50, mode); break;
    case 7: c = blackbodyToRGB(kelvin, mode); break;
    default: break;  // 0, 1, 8 and codes no caller passes: neutral
  }
  float m = c.r > c.g ? c.r : c.g;
  if (c.b > m) m = c.b;
  // A black body of no temperature has no colour to balance to; stay
  // neutral rather than divide by zero.
  if (!(m > 0.0f)) return Color(1.0f, 1.0f, 1.0f);
  return Color(c.r / m, c.g / m, c.b / m);
}

// Cauchy's formula n = A + B / wavelength^2, with the wavelength in micrometres. A is chosen so
// that the result equals ior at 0.5892, whose square is 0.34715664. With ior 1.5 and abbe 50, B is
// about 0.00523 and 0.4 micrometres gives about 1.5176. A larger abbe flattens the curve; neither
// abbe nor the wavelength may be zero.
float cauchyIOR(float wavelengthUm, float ior, float abbe) {
  float B = (ior - 1.0f) / abbe / 1.9103887f;
  return B / (wavelengthUm * wavelengthUm) + (ior - B / 0.34715664f);
}

}  // namespace KUtils
