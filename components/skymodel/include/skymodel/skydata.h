// The published tables the sky model is computed from, built into the
// library from the files of data/ (their sources in data/README.md).
#pragma once

namespace KaloSky {
namespace data {

// Hosek-Wilkie CIE XYZ datasets: channel 0..2, 1080 configuration values
// and 120 radiance values each.
constexpr int kHosekConfigCount = 1080;
constexpr int kHosekRadianceCount = 120;
const double* hosekXYZConfig(int channel);
const double* hosekXYZRadiance(int channel);

// Extraterrestrial solar spectrum: wavenumbers 60, 80, ... 49960 cm^-1 and
// irradiance per cm^-1.
constexpr int kSolarCount = 2496;
const float* solarWavenumbers();
const float* solarIrradiance();

// Absorption of ozone, mixed gases and water vapour: wavelengths (nm) and
// coefficients.
struct Absorption {
  const float* wavelengths;
  const float* values;
  int count;
  // Piecewise linear; 0 below the first and from the last wavelength on.
  float lookup(float lambdaNm) const;
};
const Absorption& ozoneAbsorption();
const Absorption& mixedGasAbsorption();
const Absorption& waterVapourAbsorption();

// (n^2 - 1)^2 of air at 300, 310, ... 800 nm; linear, 0 outside [300, 800).
constexpr int kRefractivityCount = 51;
const float* airRefractivity();
float airRefractivityAt(float lambdaNm);

// The aerosol K factor (1 nm steps from 300 nm) and the aerosol phase
// spectra are not in this library: both lookups give 0.
float aerosolKAt(float lambdaNm);
float aerosolPhaseAt(int wavelengthIndex, int angleIndex);

}  // namespace data
}  // namespace KaloSky
