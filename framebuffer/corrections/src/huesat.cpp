/*
 * Adjusts interleaved RGB floats in place, either through HSL offsets or by pushing colour into
 * shadows, midtones and highlights while holding each pixel's channel sum. Setters store a value
 * and notify the listener, and reset and load go through them. For colour balance, the selected
 * range decides which three floats setComponent writes, so the range has to be selected first.
 * Both load methods read the whole record before changing a setting.
 */
#include "kfbcorrections/huesat.h"

#include <algorithm>

#include "kfbcorrections/streamio.h"
#include "kfbwidgets/listeners.h"

namespace KFBCorrections {

namespace {

float hueChannel(float p, float q, float t) {
  // One wrap is enough while u lies in 0 to 1, since it is shifted by at most a third.
  if (t < 0.0f) t += 1.0f;
  if (t > 1.0f) t -= 1.0f;
  if (t < 0.16666667f) return p + (q - p) * 6.0f * t;
  if (t < 0.5f) return q;
  if (t < 0.6666667f) return p + (q - p) * 6.0f * (0.6666667f - t);
  return p;
}

}  // namespace

// With sat at 0 or more, q is the highest and p the lowest channel level, centred on light: sat 1
// and light 0.5 give q = 1 and p = 0.
void hslToRgb(float u, float sat, float light, float out[3]) {
  float q;
  if (light < 0.5f)
    q = (sat + 1.0f) * light;
  else if (light < 1.0f)
    q = sat + light - sat * light;
  else
    q = sat * light + (light - sat);
  const float p = 2.0f * light - q;
  out[0] = hueChannel(p, q, u + 0.33333334f);
  out[1] = hueChannel(p, q, u);
  out[2] = hueChannel(p, q, u - 0.33333334f);
}

int HueSatCorrection::apply(float* rgb, const float*, int count, int, int, int) {
  if (!rgb) return 0;
  for (int i = 0; i < count; i++) {
    float* px = rgb + 3 * i;
    float r = px[0], g = px[1], b = px[2];
    const float m = std::max(r, std::max(g, b));
    // The HSL formulas expect channels of at most 1, so a brighter pixel is divided by its maximum
    // and multiplied back at the end. (4, 2, 0) becomes (1, 0.5, 0) with hue 30, and neutral
    // settings return (4, 2, 0).
    const bool scaled = m > 1.0f;
    if (scaled) r /= m, g /= m, b /= m;
    const float lo = std::min(r, std::min(g, b)), hi = std::max(r, std::max(g, b));
    const float l = std::max(0.0f, 0.5f * (lo + hi));
    float h = 0.0f, sat = 0.0f;
    if (hi != lo) {
      const float d = hi - lo;
      // Keeps the divisors in the branches below away from zero.
      if (l == 0.0f || 2.0f - lo - hi == 0.0f)
        sat = 0.0f;
      else if (l <= 0.5f)
        sat = std::max(0.0f, d / (lo + hi));
      else if (l <= 1.0f)
        sat = std::max(0.0f, d / (2.0f - lo - hi));
      else
        sat = std::max(0.0f, -d / (2.0f - lo - hi));
      if (r == hi)
        h = (g - b) / d;
      else if (g == hi)
        h = 2.0f + (b - r) / d;
      else
        h = 4.0f + (r - g) / d;
      h *= 60.0f;
      if (h < 0.0f)
        h += 360.0f;
      else if (h >= 360.0f)
        h -= 360.0f;
    }
    h += hue;
    // A single wrap each way, here and in the call below, covers hue offsets from -360 to 360.
    if (h > 360.0f) h -= 360.0f;
    const float l2 = std::clamp(lightness + l, 0.0f, 1.0f);
    // A setting of -1 gives grey, 0 keeps the pixel's saturation and 1 doubles it up to the limit.
    const float s2 = std::clamp((saturation + 1.0f) * sat, 0.0f, 1.0f);
    float out[3];
    hslToRgb((h < 0.0f ? h + 360.0f : h) / 360.0f, s2, l2, out);
    for (int c = 0; c < 3; c++) {
      const float v = std::max(0.0f, out[c]);
      px[c] = scaled ? v * m : v;
    }
  }
  return 0;
}

void HueSatCorrection::changed() {
  if (listener) listener->changed();
}

void HueSatCorrection::setHue(float degrees) {
  hue = degrees;
  changed();
}

void HueSatCorrection::setSaturation(float value) {
  saturation = value;
  changed();
}

void HueSatCorrection::setLightness(float value) {
  lightness = value;
  changed();
}

void HueSatCorrection::reset() {
  // All three are cleared first so that the listener, called by the first setter, already sees
  // neutral settings.
  hue = saturation = lightness = 0.0f;
  setHue(0.0f);
  setSaturation(0.0f);
  setLightness(0.0f);
}

void HueSatCorrection::save(PStream* stream) const {
  if (!stream) return;
  writeWord(stream, 1);
  writeFloat(stream, hue);
  writeFloat(stream, saturation);
  writeFloat(stream, lightness);
}

int HueSatCorrection::load(PStream* stream) {
  std::uint32_t version = 0;
  if (!stream || !readWord(stream, version) || version == 0) return 0;
  float h = 0.0f, sat = 0.0f, l = 0.0f;
  // A stream cut inside the values keeps the panel as it was.
  if (!readFloat(stream, h) || !readFloat(stream, sat) || !readFloat(stream, l)) return 0;
  setHue(h);
  setSaturation(sat);
  setLightness(l);
  changed();
  return int(version);
}

// Ranges 1 to 3 sit at offsets 0, 3 and 6, and kAll at 9. Nothing is checked here, so callers must
// pass a valid range.
float* ColorBalanceCorrection::slot(int range) {
  // Memory order: shadows, midtones, highlights, all.
  return values + 3 * (range == kAll ? 3 : range - 1);
}

const float* ColorBalanceCorrection::rangeValues(int range) const {
  return const_cast<ColorBalanceCorrection*>(this)->slot(std::clamp(range, 0, 3));
}

int ColorBalanceCorrection::apply(float* rgb, const float*, int count, int, int, int) {
  if (!rgb) return 0;
  const float* sh = values;
  const float* mid = values + 3;
  const float* hi = values + 6;
  const float* all = values + 9;
  for (int i = 0; i < count; i++) {
    float* px = rgb + 3 * i;
    const float sum = px[0] + px[1] + px[2];
    const float t = std::clamp(sum * 0.33333334f, 0.0f, 1.0f);
    const float e = 2.0f * t - 1.0f;
    // A mean of 0.5 weights shadows, midtones and highlights by 0.5, 1 and 0.5; at 0 only shadows
    // count, and at 1 or above only highlights.
    const float wm = 1.0f - e * e;
    float out[3];
    for (int c = 0; c < 3; c++) {
      const float push = (sh[c] + all[c]) * (1.0f - t) + (mid[c] + all[c]) * wm + (hi[c] + all[c]) * t;
      out[c] = std::max(0.0f, px[c] + 0.2f * push);
    }
    const float outSum = out[0] + out[1] + out[2];
    // Rescaling restores the channel sum: grey 0.5 with red midtones at 1 becomes (0.7, 0.5, 0.5),
    // then about (0.62, 0.44, 0.44). A black result has no sum to divide by and stays black.
    if (outSum > 0.0f) {
      const float f = sum / outSum;
      for (int c = 0; c < 3; c++) out[c] *= f;
    }
    px[0] = out[0], px[1] = out[1], px[2] = out[2];
  }
  return 0;
}

void ColorBalanceCorrection::changed() {
  if (listener) listener->changed();
}

void ColorBalanceCorrection::selectRange(int range) {
  if (range < 0 || range > 3) return;
  selected = range;
  // The sliders take the range's values and report them back.
  const float* v = slot(range);
  // v points into the range just selected, so each call writes a value back unchanged and notifies
  // the listener.
  for (int c = 0; c < 3; c++) setComponent(c, v[c]);
}

void ColorBalanceCorrection::setComponent(int component, float value) {
  if (component < 0 || component > 2) return;
  if (selected >= 0) slot(selected)[component] = value;
  changed();
}

void ColorBalanceCorrection::getBalance(float out[3]) const {
  for (int c = 0; c < 3; c++) out[c] = selected >= 0 ? rangeValues(selected)[c] : 0.0f;
}

void ColorBalanceCorrection::reset() {
  std::fill(values, values + 12, 0.0f);
  selected = kAll;
  for (int c = 0; c < 3; c++) setComponent(c, 0.0f);
  changed();
}

void ColorBalanceCorrection::save(PStream* stream) const {
  if (!stream) return;
  writeWord(stream, 1);
  // The stream puts kAll first, unlike memory, and load has to walk the same order.
  for (int range : {kAll, kShadows, kMidtones, kHighlights})
    for (int c = 0; c < 3; c++) writeFloat(stream, rangeValues(range)[c]);
}

int ColorBalanceCorrection::load(PStream* stream) {
  std::uint32_t version = 0;
  if (!stream || !readWord(stream, version) || version == 0) return 0;
  float read[12];
  for (float& v : read)
    if (!readFloat(stream, v)) return 0;
  int i = 0;
  for (int range : {kAll, kShadows, kMidtones, kHighlights})
    for (int c = 0; c < 3; c++) slot(range)[c] = read[i++];
  if (selected >= 0) {
    const float* v = slot(selected);
    for (int c = 0; c < 3; c++) setComponent(c, v[c]);
  }
  changed();
  return int(version);
}

}  // namespace KFBCorrections
