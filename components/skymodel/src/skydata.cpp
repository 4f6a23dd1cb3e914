// The tables of data/, as the build turned them into initialiser lists.
#include "skymodel/skydata.h"

namespace KaloSky {
namespace data {
namespace {

// Three configuration blocks (X, Y, Z), then three radiance blocks.
const double kHosek[3 * kHosekConfigCount + 3 * kHosekRadianceCount] = {
#include "skydata/hosek_xyz.inc"
};
// Ties the count constants to the layout that hosek.cpp hard-codes: 1080 is 2 albedos * 10
// turbidities * 6 points * 9 coefficients, and 120 is the same without the 9.
static_assert(sizeof(kHosek) / sizeof(kHosek[0]) == 3 * (1080 + 120), "the Hosek-Wilkie XYZ tables are whole");

// Pairs of wavenumber and irradiance.
const float kSolar[2 * kSolarCount] = {
#include "skydata/solar_wavenumber.inc"
};

// Pairs of wavelength and coefficient: 64 of ozone, 4 of mixed gases, 13 of
// water vapour.
constexpr int kOzoneCount = 64, kGasCount = 4, kWaterCount = 13;
const float kAbsorption[2 * (kOzoneCount + kGasCount + kWaterCount)] = {
#include "skydata/preetham_absorption.inc"
};

const float kRefractivity[kRefractivityCount] = {
#include "skydata/air_refractivity.inc"
};

const float kAerosolK[kAerosolKCount] = {
#include "skydata/aerosol_k.inc"
};

// One row of wavelengths per angle.
const float kAerosolPhase[kAerosolPhaseAngles * kAerosolPhaseWavelengths] = {
#include "skydata/aerosol_phase.inc"
};

// Splits the interleaved pairs into separate arrays. The three Absorption members point into this
// object's own arrays, so a copy would still refer to the original; keep the single instance that
// unpacked() hands out by reference.
struct Unpacked {
  float solarNu[kSolarCount], solarE[kSolarCount];
  float absL[kOzoneCount + kGasCount + kWaterCount], absV[kOzoneCount + kGasCount + kWaterCount];
  Absorption ozone, gas, water;
  Unpacked() {
    for (int i = 0; i < kSolarCount; i++) {
      solarNu[i] = kSolar[2 * i];
      solarE[i] = kSolar[2 * i + 1];
    }
    for (int i = 0; i < kOzoneCount + kGasCount + kWaterCount; i++) {
      absL[i] = kAbsorption[2 * i];
      absV[i] = kAbsorption[2 * i + 1];
    }
    // The slices must follow the table's order: ozone at 0 to 63, mixed gases at 64 to 67, water
    // vapour at 68 to 80.
    ozone = {absL, absV, kOzoneCount};
    gas = {absL + kOzoneCount, absV + kOzoneCount, kGasCount};
    water = {absL + kOzoneCount + kGasCount, absV + kOzoneCount + kGasCount, kWaterCount};
  }
};

// Built on first use, which the language makes thread-safe and independent of the order of static
// initialisation. Pointers into it stay valid until the program's static objects are destroyed.
const Unpacked& unpacked() {
  static const Unpacked u;
  return u;
}

}  // namespace

// The channel is 0, 1 or 2 for X, Y, Z and is not checked.
const double* hosekXYZConfig(int channel) { return kHosek + channel * kHosekConfigCount; }
const double* hosekXYZRadiance(int channel) { return kHosek + 3 * kHosekConfigCount + channel * kHosekRadianceCount; }

const float* solarWavenumbers() { return unpacked().solarNu; }
const float* solarIrradiance() { return unpacked().solarE; }

// Interpolates linearly between unevenly spaced wavelengths, which must ascend. Outside the table
// the absorption is zero, and the last wavelength itself counts as outside.
float Absorption::lookup(float lambdaNm) const {
  if (count <= 0 || lambdaNm < wavelengths[0] || lambdaNm >= wavelengths[count - 1]) return 0.0f;
  // The search stops at count - 2 at the latest, so the entry i + 1 read below exists.
  int i = 0;
  while (i + 1 < count - 1 && wavelengths[i + 1] <= lambdaNm) i++;
  const float t = (lambdaNm - wavelengths[i]) / (wavelengths[i + 1] - wavelengths[i]);
  return values[i] * (1.0f - t) + values[i + 1] * t;
}

const Absorption& ozoneAbsorption() { return unpacked().ozone; }
const Absorption& mixedGasAbsorption() { return unpacked().gas; }
const Absorption& waterVapourAbsorption() { return unpacked().water; }

const float* airRefractivity() { return kRefractivity; }
float airRefractivityAt(float lambdaNm) {
  // The test is written as a negation so that NaN returns 0 too. The open upper end keeps i + 1 at
  // 50 or less.
  if (!(lambdaNm >= 300.0f && lambdaNm < 800.0f)) return 0.0f;
  // Entries are 10 nm apart: 555 nm gives x = 25.5, the midpoint of entries 25 and 26.
  const float x = (lambdaNm - 300.0f) / 10.0f;
  const int i = static_cast<int>(x);
  const float t = x - static_cast<float>(i);
  return kRefractivity[i] * (1.0f - t) + kRefractivity[i + 1] * t;
}

float aerosolKAt(float lambdaNm) {
  if (!(lambdaNm >= 300.0f && lambdaNm < 800.0f)) return 0.0f;
  // Entries are 1 nm apart, so the offset from 300 nm is already the index; the highest one read
  // is 500.
  const float x = lambdaNm - 300.0f;
  const int i = static_cast<int>(x);
  const float t = x - static_cast<float>(i);
  return kAerosolK[i] * (1.0f - t) + kAerosolK[i + 1] * t;
}

// The arguments come as wavelength, then angle, while the table stores a full row of wavelengths
// per angle. An index outside the table gives 0.
float aerosolPhaseAt(int wavelengthIndex, int angleIndex) {
  if (wavelengthIndex < 0 || wavelengthIndex >= kAerosolPhaseWavelengths || angleIndex < 0 ||
      angleIndex >= kAerosolPhaseAngles)
    return 0.0f;
  return kAerosolPhase[angleIndex * kAerosolPhaseWavelengths + wavelengthIndex];
}

}  // namespace data
}  // namespace KaloSky
