/*
 * Corrects interleaved RGB floats in place, either with an exposure, highlight and contrast curve
 * or with per-channel white balance gains. Setters store a value and notify the listener; those
 * for contrast and temperature first refresh the coefficients that apply reads. load therefore
 * goes through the setters, and it has to read values in the order save wrote them.
 */
#include "kfbcorrections/exposure.h"

#include <algorithm>
#include <cmath>

#include "kfbcorrections/streamio.h"
#include "kfbwidgets/listeners.h"
#include "kutils/gradientnodes.h"
#include "kutils/spectrum.h"

namespace KFBCorrections {

int ExposureCorrection::apply(float* rgb, const float*, int count, int, int, int) {
  if (!rgb || count <= 0) return 0;
  const float gain = exp2f(exposure);
  const float b2 = burn * burn;
  for (int i = 0; i < count * 3; i++) {
    float v = rgb[i] * gain;
    // Burn bends the bright end: 1 leaves v unchanged, and any positive burn maps an input of 1 /
    // burn to 1. With burn 0.5, v = 2 gives (0.25 * 2 + 1) * 2 / 3 = 1.
    v = (b2 * v + 1.0f) * v / (v + 1.0f);
    if (v <= 0.0f)
      v = v * s;
    else if (v < 0.5f)
      v = v / ((1.0f - 2.0f * v) * k + 1.0f);
    else if (v < 1.0f)
      v = 1.0f - (1.0f - v) / ((2.0f * v - 1.0f) * k + 1.0f);
    else
      v = (v - 1.0f) * s + 1.0f;
    // A NaN (a burn of a pixel at -1) is no light either.
    rgb[i] = v > 0.0f ? v : 0.0f;
  }
  return 0;
}

void ExposureCorrection::changed() {
  if (listener) listener->changed();
}

void ExposureCorrection::setExposure(float stops) {
  exposure = stops;
  changed();
}

void ExposureCorrection::setHighlightBurn(float value) {
  burn = value;
  changed();
}

void ExposureCorrection::setContrast(float value) {
  contrast = value;
  // The clamp keeps both divisions finite and k above -1, so the denominators in apply stay
  // positive. Contrast 0.5 gives x = 0.25, k = 2 and s = 1/3, and apply then maps 0.25 to 0.125. s
  // is also the curve's slope at 0 and 1, so the straight parts join it smoothly.
  const float x = std::clamp(0.5f - 0.5f * value, 0.001f, 0.999f);
  k = 1.0f / x - 2.0f;
  s = x / (1.0f - x);
  changed();
}

void ExposureCorrection::resetValues() {
  exposure = burn = contrast = 0.0f;
  setExposure(0.0f);
  setHighlightBurn(1.0f);
  // This call also brings k and s back to 0 and 1, which clearing the contrast field alone would
  // not do.
  setContrast(0.0f);
}

namespace {

// A colour slider's stream: its one marker node at the value.
void saveSlider(PStream* stream, float value) {
  Nodes slider;
  const GColorNode node{value, 0.0f, 0.0f, 0.0f, 1, 0, 5};
  slider.appendNode(&node);
  slider.save(stream);
}

// The version of the slider's stream; value set only when a node came.
int loadSlider(PStream* stream, float& value, bool& got) {
  Nodes slider;
  got = false;
  const int version = slider.load(stream);
  if (version > 0 && slider.nodeCount() > 0) {
    value = slider.nodePosition(0);
    got = true;
  }
  return version;
}

}  // namespace

void ExposureCorrection::save(PStream* stream) const {
  if (!stream) return;
  saveSlider(stream, exposure);
  saveSlider(stream, contrast);
  saveSlider(stream, burn);
}

int ExposureCorrection::load(PStream* stream) {
  if (!stream) return 0;
  float value = 0.0f;
  bool got = false;
  const int version = loadSlider(stream, value, got);
  if (got) setExposure(value);
  // Version 1 holds exposure only, 2 adds contrast and 3 adds burn; a value that is absent keeps
  // its current setting.
  if (version > 1) {
    loadSlider(stream, value, got);
    if (got) setContrast(value);
  }
  if (version > 2) {
    loadSlider(stream, value, got);
    if (got) setHighlightBurn(value);
  }
  return version;
}

// Each gain is the mean divided by the channel, so the light's own colour turns grey: (1.5, 1,
// 0.5) has mean 1 and gains of about 0.67, 1 and 2.
void whiteBalanceGains(float kelvin, float out[3]) {
  const KUtils::Color c = KUtils::blackbodyToRGB(kelvin, 1);
  const float m = (c.r + c.g + c.b) * 0.33333334f;
  out[0] = 1.0f / (c.r / m);
  out[1] = 1.0f / (c.g / m);
  out[2] = 1.0f / (c.b / m);
}

WhiteBalanceCorrection::WhiteBalanceCorrection() { whiteBalanceGains(temperature, gain); }

int WhiteBalanceCorrection::apply(float* rgb, const float*, int count, int, int, int) {
  if (!rgb) return 0;
  for (int i = 0; i < count; i++) {
    rgb[3 * i] *= gain[0];
    rgb[3 * i + 1] *= gain[1];
    rgb[3 * i + 2] *= gain[2];
  }
  return 0;
}

void WhiteBalanceCorrection::setTemperature(float kelvin) {
  temperature = kelvin;
  whiteBalanceGains(kelvin, gain);
  if (listener) listener->changed();
}

void WhiteBalanceCorrection::save(PStream* stream) const {
  if (!stream) return;
  writeWord(stream, 1);
  writeFloat(stream, temperature);
}

int WhiteBalanceCorrection::load(PStream* stream) {
  std::uint32_t version = 0;
  if (!stream || !readWord(stream, version) || version == 0) return 0;
  float kelvin = 0.0f;
  // A version word with no temperature after it changes nothing either.
  if (!readFloat(stream, kelvin)) return 0;
  setTemperature(kelvin);
  if (listener) listener->changed();
  return int(version);
}

}  // namespace KFBCorrections
