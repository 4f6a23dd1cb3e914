// The set-up of the sky model record from SkyParams: the sun frame, the
// sun's place in the sky, the Perez and Hosek-Wilkie coefficients, the sun
// colours, the CIE scale and the ground below the horizon. Everything is
// recomputed on every call.
#include <cmath>

#include "colorconv.h"
#include "kutils/spectrum.h"
#include "skymodel/skydata.h"
#include "skymodel/sunsamplers.h"
#include "skymodel/sunskymodel.h"

namespace KaloSky {

// Turns an angle above the horizon into the cosine of the zenith angle that evalSky compares with:
// 30 degrees gives cos 60 = 0.5.
float blendCosFromAngle(float angleDeg) { return std::cos((90.0f - angleDeg) * 3.1415927f / 180.0f); }

SunSkyModel::SunSkyModel() = default;
SunSkyModel::~SunSkyModel() = default;

namespace {

// The inverse of a row-convention transform, its 3x3 part through the
// cofactors in double precision.
SunTransform inverseOf(const SunTransform& m) {
  double a[3][3];
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) a[i][j] = m.row[i][j];
  // These three cofactors serve twice, for the determinant and for the first column of the
  // inverse. The rows must be linearly independent; those of the sun frame are perpendicular.
  const double c00 = a[1][1] * a[2][2] - a[1][2] * a[2][1];
  const double c01 = a[1][2] * a[2][0] - a[1][0] * a[2][2];
  const double c02 = a[1][0] * a[2][1] - a[1][1] * a[2][0];
  const double det = a[0][0] * c00 + a[0][1] * c01 + a[0][2] * c02;
  double inv[3][3];
  inv[0][0] = c00 / det;
  inv[1][0] = c01 / det;
  inv[2][0] = c02 / det;
  inv[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) / det;
  inv[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) / det;
  inv[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) / det;
  inv[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) / det;
  inv[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) / det;
  inv[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) / det;
  SunTransform r;
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) r.row[i][j] = static_cast<float>(inv[i][j]);
  // Needs the finished 3x3 part: the old offset is carried through the inverse and negated, so
  // that the old origin maps to zero.
  r.offset = -r.applyVector(m.offset);
  return r;
}

float mean3(const KUtils::Color& c) { return (c.r + c.g + c.b) * 0.33333334f; }

}  // namespace

// An existing record is refilled in place, so its sampler pools object survives. sunDir and upDir
// must be unit vectors and sunSizeMult must not be zero. The order matters: the ground at the end
// is integrated with evalSky, which reads the coefficients, scales and horizon offset set before
// it.
void setupSunSkyModel(std::unique_ptr<SunSkyModel>& holder, const SkyParams& params, int poolCount) {
  using KUtils::Color;
  using KUtils::Vector;
  if (!holder) holder.reset(new SunSkyModel());
  SunSkyModel& m = *holder;

  m.params = params;
  initSunSamplerPools(m, poolCount);
  const float T = params.turbidity;

  Vector t1, t2;
  frameAbout(params.sunDir, t1, t2);
  m.sunToWorld.row[0] = t1;
  m.sunToWorld.row[1] = t2;
  m.sunToWorld.row[2] = params.sunDir;
  m.sunToWorld.offset = params.sunPosition;
  m.worldToSun = inverseOf(m.sunToWorld);

  float cosSun = KUtils::dot(params.upDir, params.sunDir);
  cosSun = cosSun < -1.0f ? -1.0f : (cosSun > 1.0f ? 1.0f : cosSun);
  float theta = std::acos(cosSun);
  float e = 1.5707964f - theta;
  // A sun below the horizon is modelled as one on the horizon, dimmed by skyMult. At -0.1 rad the
  // factor is 0.6, and it reaches 0 at -0.25 rad. The clamped zenith angle also makes
  // computeSunColors return black, and e = 0 keeps the Hosek-Wilkie elevation in range.
  if (e < 0.0f) {
    m.skyMult = 4.0f * e + 1.0f;
    theta = 1.5707964f;
    e = 0.0f;
  } else {
    m.skyMult = 1.0f;
  }
  m.sunZenith = theta;
  m.sunZenithSq = theta * theta;
  m.sunZenithCube = theta * theta * theta;
  m.turbidity = T;
  m.turbiditySq = T * T;
  m.sunSizeScale = 1.0f / (params.sunSizeMult * params.sunSizeMult);
  m.zenithChi = (static_cast<float>(M_PI) - 2.0f * theta) * (0.44444445f - T / 120.0f);
  // The fit gives thousands of candelas per square metre, hence the factor 1000; colorMode 1 takes
  // a tenth of that.
  m.zenithLuminance = ((4.0453f * T - 4.971f) * std::tan(m.zenithChi) + 2.4192f - 0.2155f * T) *
                      (params.colorMode == 1 ? 100.0f : 1000.0f);
  const float th = theta, th2 = m.sunZenithSq, th3 = m.sunZenithCube, T2 = m.turbiditySq;
  // Both chromaticity fits are cubic in the clamped sun angle and quadratic in turbidity.
  m.zenithX = 0.06052f * th + 0.25885f - 0.21196f * th2 + 0.11693f * th3 +
              (0.00394f - 0.03202f * th + 0.06377f * th2 - 0.02902f * th3) * T +
              (0.00208f * th - 0.00374f * th2 + 0.00165f * th3) * T2;
  m.zenithY = 0.06669f * th + 0.26688f - 0.26756f * th2 + 0.15346f * th3 +
              (0.00515f - 0.04153f * th + 0.0897f * th2 - 0.04214f * th3) * T +
              (0.00316f * th - 0.0061f * th2 + 0.00275f * th3) * T2;

  // kCieOvercast sets nothing here and kHosek leaves perezLuminance alone, so a refilled record
  // may hold an earlier model's values there. evalSky does not read them for those two models.
  if (params.skyModel == kPreetham) {
    const float p[5] = {0.17872f * T - 1.46303f, -0.3554f * T + 0.42749f, -0.02266f * T + 5.32505f,
                        0.12064f * T - 2.57705f, -0.06696f * T + 0.37027f};
    for (int i = 0; i < 5; i++) m.perezLuminance[i] = p[i];
  } else if (params.skyModel == kCieClear) {
    const float p[5] = {-1.0f, -0.32f, 10.989011f, -3.0f, 0.49450547f};
    for (int i = 0; i < 5; i++) m.perezLuminance[i] = p[i];
  } else if (params.skyModel == kHosek) {
    // The ground albedo per band of the spectral model. The spectral
    // datasets themselves are not in this library (data/README.md), so the
    // bands' configuration and radiance stay zero; nothing evaluates them.
    float A[KUtils::kSpectrumSampleCount], W[KUtils::kSpectrumSampleCount], s[KUtils::kSpectrumSampleCount];
    KUtils::xyzToSpectrum(KUtils::rgbToXyz(params.groundAlbedo, params.colorSpace), A);
    KUtils::xyzToSpectrum(Color(1.0f, 1.0f, 1.0f), W);
    // Dividing by the spectrum of XYZ (1, 1, 1) makes an albedo with that XYZ reflect 1 in each
    // sample; where that spectrum is close to zero the division is skipped.
    for (int k = 0; k < KUtils::kSpectrumSampleCount; k++) s[k] = W[k] > 1e-6f ? A[k] / W[k] : W[k];
    for (int i = 0; i < 11; i++) {
      const float lambda = 320.0f + 40.0f * static_cast<float>(i);
      float v = 0.0f;
      // Bands 0 and 10, at 320 and 720 nm, fall outside the range and stay zero. Inside it the
      // wavelength becomes a fractional sample index: 400 nm gives g = 7.89, so samples 7 and 8
      // are mixed with weights 0.11 and 0.89.
      if (lambda >= 360.0f && lambda < 715.0f) {
        const float g = (lambda - 360.0f) * 70.0f / 355.0f;
        const int k = static_cast<int>(std::floor(g));
        v = s[k] * (1.0f - (g - static_cast<float>(k))) + s[k + 1] * (g - static_cast<float>(k));
      }
      m.hosekSpectralAlbedo[i] = v;
      for (int j = 0; j < 9; j++) m.hosekSpectralConfig[i][j] = 0.0f;
      m.hosekSpectralRadiance[i] = 0.0f;
    }
  }

  // Filled for all models, as evalSky takes x and y from these for kCieClear as well as for
  // kPreetham.
  const float px[5] = {-0.01925f * T - 0.25922f, -0.06651f * T + 0.00081f, -0.00041f * T + 0.21247f,
                       -0.06409f * T - 0.89887f, -0.00325f * T + 0.04517f};
  const float py[5] = {-0.01669f * T - 0.26078f, -0.09495f * T + 0.00921f, -0.00792f * T + 0.21023f,
                       -0.04405f * T - 1.65369f, -0.01092f * T + 0.05291f};
  for (int i = 0; i < 5; i++) {
    m.perezX[i] = px[i];
    m.perezY[i] = py[i];
  }

  // R is the sun's radius in kilometres and R / 1.4914e8 the sine of its angular radius. A
  // sunSizeMult of 1 gives a sine of 0.00466 and a cosine of 0.999989. Above about 214 the root
  // would be taken of a negative number.
  const double R = static_cast<double>(params.sunSizeMult) * 6.95e5;
  m.sunCosRadius = static_cast<float>(std::sqrt(1.0 - (R / 1.4914e8) * (R / 1.4914e8)));

  const Color albedoXYZ = KUtils::rgbToXyz(params.groundAlbedo, params.colorSpace);
  // Each of X, Y and Z is cooked with its own channel of the albedo, and with e already clamped to
  // the horizon.
  for (int c = 0; c < 3; c++) {
    cookHosekConfiguration(data::hosekXYZConfig(c), T, albedoXYZ[c], e, m.hosekXYZConfig[c]);
    m.hosekXYZRadiance[c] = cookHosekRadiance(data::hosekXYZRadiance(c), T, albedoXYZ[c], e);
  }

  m.sunDiscColor = computeSunColors(m.sunZenith, T, params.ozone, R, params.waterVapour, params.colorMode,
                                    params.skyModel, params.colorSpace, &m.sunLightColor);

  const float u = params.unitsMult;
  if (params.sunColorMode == 1) {
    // A sun below the horizon has a black light colour: its disc stays black.
    const float lightMean = mean3(m.sunLightColor);
    // The disc keeps its brightness relative to the light while the light becomes a fixed grey.
    // Dividing by u cancels the units factor applied below, leaving 0.5, which the light sampler
    // doubles to 1 before intensity and filter.
    const float g = lightMean > 0.0f ? mean3(m.sunDiscColor) / lightMean * 0.5f / u : 0.0f;
    m.sunDiscColor = Color(g, g, g);
    m.sunLightColor = Color(0.5f / u, 0.5f / u, 0.5f / u);
  } else if (params.sunColorMode == 2) {
    m.sunDiscColor = Color(mean3(m.sunDiscColor));
    m.sunLightColor = Color(mean3(m.sunLightColor));
  }
  // Comes after the colour overrides, so intensity and filter colour act in all modes.
  m.sunDiscColor = m.sunDiscColor * (u * params.sunIntensityMult) * params.sunFilterColor;
  m.sunLightColor = m.sunLightColor * (params.sunIntensityMult * u) * params.sunFilterColor;

  // Integrates the relative sky times the cosine over the hemisphere, in 50 by 200 steps of pi /
  // 100, and picks the zenith luminance that makes the total horizIllum. The overcast sky
  // integrates to about 7.33. The shapes here must match those in evalSky.
  if (params.skyModel == kCieClear || params.skyModel == kCieOvercast) {
    float sum = 0.0f;
    for (int i = 0; i < 50; i++) {
      const float ti = static_cast<float>(i) * 0.03141593f + 1e-6f;
      const float ct = std::cos(ti), st = std::sin(ti);
      for (int j = 0; j < 200; j++) {
        const float pj = static_cast<float>(j) * 0.03141593f;
        float L;
        if (params.skyModel == kCieClear) {
          const Vector d(st * std::cos(pj), st * std::sin(pj), ct);
          // The factor keeps rounding from pushing the cosine outside the domain of acos.
          float cg = 0.99999f * KUtils::dot(d, params.sunDir);
          const float g = std::acos(cg);
          L = (1.0f - std::exp(-0.32f / ct)) * (1.0f + 10.98f * std::exp(-3.0f * g) + 0.4945f * cg * cg);
        } else {
          L = 1.0f + 2.0f * ct;
        }
        sum += L * ct * st;
      }
    }
    m.cieZenithLuminance = params.horizIllum / (sum * 0.0009869605f);
  }

  m.horizonOffset = params.horizonOffsetDeg * static_cast<float>(M_PI) / 180.0f;

  Vector u1, u2;
  frameAbout(params.upDir, u1, u2);
  Color sum(0.0f);
  for (int i = 0; i < 40; i++) {
    // Equal steps in the cosine cover equal solid angles, so the cells need no sine weight.
    const float c = (static_cast<float>(i) + 0.5f) / 40.0f;
    const float s = std::sqrt(1.0f - c * c);
    for (int j = 0; j < 80; j++) {
      const float phi = (static_cast<float>(j) + 0.5f) / 80.0f * 2.0f * static_cast<float>(M_PI);
      const Vector d = u1 * (s * std::cos(phi)) + u2 * (s * std::sin(phi)) + params.upDir * c;
      // The disc is left out because the sun is added separately below. kGround is left out
      // because groundColor is not known until this sum is done.
      sum += m.evalSky(d, 1e18f, SunSkyModel::kNoSunDisc) * c;
    }
  }
  float h = KUtils::dot(params.sunDir, params.upDir);
  h = h < 0.0f ? 0.0f : (h > 1.0f ? 1.0f : h);
  // 0.000625 is 2 / 3200, so a uniform sky of 1 sums to 1600 and gives 1: the result is irradiance
  // over pi, and the albedo alone turns it into reflected radiance. The sun's factor 2 matches the
  // light sampler's.
  m.groundIrradiance = m.sunLightColor * (2.0f * h) + sum * 0.000625f;
  m.groundColor = m.groundIrradiance * params.groundAlbedo;

  // With blendCos at 0 the scale is not used, since evalSky clamps c to at least 0.001 and so
  // never enters the blend.
  m.blendScale = params.blendCos != 0.0f ? 1.0f / params.blendCos : 0.0f;
}

}  // namespace KaloSky
