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

// The aerosol K factor at 300, 301, ... 800 nm; linear, 0 outside
// [300, 800). Derived from Lorenz-Mie theory (data/derive_aerosol.py).
constexpr int kAerosolKCount = 501;
float aerosolKAt(float lambdaNm);
// The aerosol phase function at wavelength 300 + 10 w nm (w = 0..49) and
// scattering angle a / 10 degrees (a = 0..1800); 0 outside those indices.
constexpr int kAerosolPhaseWavelengths = 50;
constexpr int kAerosolPhaseAngles = 1801;
float aerosolPhaseAt(int wavelengthIndex, int angleIndex);

}  // namespace data
}  // namespace KaloSky
