// Spectra and colour temperature: a fixed grid of 71 visible wavelengths
// (360 nm to 710 nm in 5 nm steps) with its colour-matching table, sampled
// spectra, Planck's law, XYZ and RGB conversions, spectra reconstructed from
// XYZ, white-balance presets and Cauchy's dispersion formula. The tables are
// filled when the library is loaded and only read afterwards, so every
// function may run on any number of threads.
#pragma once

#include "kutils/color.h"

namespace KUtils {

// Number of wavelengths of the sample grid (and of xyzToSpectrum's output).
constexpr int kSpectrumSampleCount = 71;

class Spectrum {
 public:
  virtual float getValue(float wavelengthNm) const = 0;

 protected:
  ~Spectrum() = default;  // plain values, never deleted through the base
};

// count samples evenly spaced from start to end (nanometres); 0 outside
// [start, end). The values belong to the caller and must outlive it.
class RegularSpectrum : public Spectrum {
 public:
  float start = 0.0f;
  float end = 0.0f;
  int count = 0;
  const float* values = nullptr;

  RegularSpectrum() = default;
  RegularSpectrum(float startNm, float endNm, int sampleCount, const float* samples)
      : start(startNm), end(endNm), count(sampleCount), values(samples) {}

  float getValue(float wavelengthNm) const override;
};

Color spectrumToXYZ(const Spectrum& spectrum);
Color wavelengthToXYZ(float wavelengthNm);
float spectralRangeWidth();
Color d65ToXYZ();
Color unitSpectrumToXYZ();

// srgb non-zero: linear sRGB; 0: CIE RGB.
Color xyzToRgb(const Color& xyz, int srgb);
Color xyzToSrgb(const Color& xyz);
Color rgbToXyz(const Color& rgb, int srgb);
Color srgbToXyz(const Color& rgb);

// Fills kSpectrumSampleCount samples, one per grid wavelength, with the
// spectrum in the span of the colour-matching functions that integrates back
// to xyz.
void xyzToSpectrum(const Color& xyz, float* samples);

// Spectral radiance of a black body; wavelength in metres.
float blackbodyRadiance(float wavelengthM, float kelvin);
Color blackbodyToXYZ(float kelvin);
// mode 0: CIE RGB; 1: linear sRGB balanced to the 6500 K white; other:
// linear sRGB unbalanced. The result is scaled to a mean of 1.
Color blackbodyToRGB(float kelvin, int mode);

// Preset codes: 0, 1, 8 neutral; 2 a fixed bluish white; 3 D75, 4 D65, 5
// D55, 6 D50 (black bodies); 7 the black body of `kelvin`. The result's
// largest component is 1.
Color whiteBalanceColor(unsigned int preset, float kelvin, int mode);

// Index of refraction at a wavelength in micrometres, from the index at the
// d line (589.2 nm) and the Abbe number.
float cauchyIOR(float wavelengthUm, float ior, float abbe);

}  // namespace KUtils
