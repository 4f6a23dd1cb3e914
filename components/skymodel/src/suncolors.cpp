// The sun's two colours after Preetham, Shirley and Smits (1999, appendix):
// the extraterrestrial spectrum attenuated along the air mass by Rayleigh
// and aerosol scattering and by ozone, mixed-gas and water-vapour
// absorption, turned into RGB through the colour-matching functions.
#include <cmath>

#include "colorconv.h"
#include "kutils/spectrum.h"
#include "skymodel/skydata.h"
#include "skymodel/sunskymodel.h"

namespace KaloSky {
namespace {

// 114 bins over the 456 nm between the two ends make each bin 4 nm wide.
constexpr int kBins = 114;
constexpr float kStartNm = 350.0f, kEndNm = 806.0f;

// The top-of-atmosphere spectrum in 4 nm bins from 350 nm.
void binnedSolarSpectrum(int colorMode, float out[kBins]) {
  double sums[kBins] = {};
  const float* nu = data::solarWavenumbers();
  const float* e = data::solarIrradiance();
  for (int i = 0; i < data::kSolarCount; i++) {
    const float v = e[i] / 0.05f;
    // Wavenumbers per centimetre become nanometres: 20000 gives 500 nm, which falls in bin
    // floor(150 / 4) = 37. Entries that share a bin add up, and those outside the range are
    // dropped.
    const float lambda = 1e7f / nu[i];
    const int bin = static_cast<int>(std::floor((lambda - 350.0f) * 114.0f / 456.0f));
    if (bin < 0 || bin >= kBins) continue;
    sums[bin] += colorMode == 1 ? 114.0 * v : 114.0 * v / 456.0;
  }
  for (int i = 0; i < kBins; i++) out[i] = static_cast<float>(sums[i]);
}

}  // namespace

// Returns the disc's radiance and writes the light's colour through the pointer if there is one.
// In both colour modes the disc is the light divided by E, so the two must be scaled together.
KUtils::Color computeSunColors(float sunZenith, float turbidity, float ozone, double sunRadiusKm, float waterVapour,
                               int colorMode, int skyModel, int colorSpace, KUtils::Color* sunLightColor) {
  using KUtils::Color;
  // The limit is about 89.91 degrees. Set-up's clamped angle for a sun below the horizon exceeds
  // it, so such a sun is black.
  if (sunZenith > 1.5692255f) {
    if (sunLightColor) *sunLightColor = Color(0.0f);
    return Color(0.0f);
  }
  float top[kBins];
  binnedSolarSpectrum(colorMode, top);
  const KUtils::RegularSpectrum K(kStartNm, kEndNm, kBins, top);

  const float zenithDeg = sunZenith * 180.0f / static_cast<float>(M_PI);
  // The relative air mass is about 1 for an overhead sun and about 35 at the limit above. That
  // limit also keeps the base of the power positive.
  const float m = 1.0f / (std::cos(sunZenith) + 0.15f * std::pow(93.885f - zenithDeg, -1.253f));

  float W = 1.0f;
  // Scales the spectrum before attenuation so that its Y becomes 127500. The factor 683 further
  // down is skipped under the same condition; change both together.
  if (skyModel == kHosek || colorSpace == 1) {
    const Color xyz = KUtils::spectrumToXYZ(K);
    W = xyz.r + xyz.g + xyz.b < 1e-6f ? 127500.0f / ((xyz.r + xyz.g + xyz.b) / 3.0f) : 127500.0f / xyz.g;
  }

  // Turbidity 2 gives 0.0463 and turbidity 1 nearly 0. Below about 0.995 beta turns negative and
  // tA would amplify the light.
  const float beta = 0.04608366f * turbidity - 0.04586026f;
  float ground[kBins];
  for (int i = 0; i < kBins; i++) {
    const float lambda = 350.0f + 4.0f * static_cast<float>(i);
    // The Rayleigh and aerosol power laws take micrometres, while the absorption tables take
    // nanometres.
    const float l = lambda / 1000.0f;
    const float tR = std::exp(-0.008735f * std::pow(l, -4.08f) * m);
    const float tA = std::exp(-beta * std::pow(l, -1.3f) * m);
    const float tO = std::exp(-data::ozoneAbsorption().lookup(lambda) * ozone * m);
    const float kg = data::mixedGasAbsorption().lookup(lambda);
    const float tG = std::exp(-1.41f * kg * m / std::pow(1.0f + 118.93f * kg * m, 0.45f));
    const float kwa = data::waterVapourAbsorption().lookup(lambda);
    const float tW =
        std::exp(-0.2385f * kwa * waterVapour * m / std::pow(1.0f + 20.07f * kwa * waterVapour * m, 0.45f));
    ground[i] = K.getValue(lambda) * W * tR * tA * tO * tG * tW;
  }
  const KUtils::RegularSpectrum S(kStartNm, kEndNm, kBins, ground);

  const double s = sunRadiusKm / 1.4914e8;
  // One minus the cosine of the sun's angular radius, so the disc's solid angle is 2 pi E. It is
  // about 1e-5 for the real sun, hence the double precision.
  const double E = 1.0 - std::sqrt(1.0 - s * s);

  Color disc, light;
  if (colorMode == 1) {
    const float yu = KUtils::unitSpectrumToXYZ().g / 5.0f;
    const Color xyz = KUtils::spectrumToXYZ(S) / 5.0f / yu;
    Color rgb = KUtils::xyzToRgb(xyz, colorSpace);
    // A channel outside the gamut near the horizon would be negative light.
    for (int k = 0; k < 3; k++)
      if (rgb[k] < 0.0f) rgb[k] = 0.0f;
    light = rgb / static_cast<float>(M_PI);
    const double piE = M_PI * E;
    disc = piE < 1e-12 ? Color(0.0f) : rgb / static_cast<float>(piE);
  } else {
    Color rgb = chromaticityAtLuminance(KUtils::spectrumToXYZ(S), colorSpace);
    for (int k = 0; k < 3; k++)
      if (rgb[k] < 0.0f) rgb[k] = 0.0f;
    // Lumens per watt, needed only where W has not already set the luminance.
    if (!(skyModel == kHosek || colorSpace == 1)) rgb *= 683.0f;
    // This is 1 / (2 pi), so dividing by E as well spreads the light over the disc's solid angle.
    // The light sampler's factor 2 turns the light's share into 1 / pi.
    rgb *= 0.15915494f;
    light = rgb;
    disc = E < 1e-12 ? Color(0.0f) : rgb / static_cast<float>(E);
  }
  if (sunLightColor) *sunLightColor = light;
  return disc;
}

}  // namespace KaloSky
