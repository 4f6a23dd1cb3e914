// The 24 blend modes of PSD layers: 20 separable ones, per channel, and hue,
// saturation, colour and luminosity through HSL.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kimage/psdcolor.h"
#include "kimage/psdreader.h"

namespace KImage {

namespace {

using Separable = float (*)(float cb, float cs);

// Brightness used by darkerColor and lighterColor to choose between two whole colours.
float lum(const float c[4]) { return 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2]; }

// Combines colours that are not premultiplied. The backdrop shows where only it covers, the source
// where only it covers, and the blended colour b where both do; dividing by the joint alpha ar
// undoes the weighting. With ab = 1 and as = 0.5 the result is half cb and half b. When both
// alphas are 0 the colour is set to 0, avoiding a division by zero.
void compose(const float cb[4], const float cs[4], const float b[3], float out[4]) {
  const float ab = cb[3], as = cs[3];
  const float ar = ab + as - ab * as;
  out[3] = ar;
  for (int k = 0; k < 3; k++)
    out[k] = ar == 0.0f ? 0.0f : (ab * (1.0f - as) * cb[k] + as * (1.0f - ab) * cs[k] + ab * as * b[k]) / ar;
}

// Takes the channel formula as a template argument, so every instance has the one signature the
// mode table stores.
template <Separable B>
void separable(const float cb[4], const float cs[4], float out[4]) {
  const float b[3] = {B(cb[0], cs[0]), B(cb[1], cs[1]), B(cb[2], cs[2])};
  compose(cb, cs, b, out);
}

float normal(float, float cs) { return cs; }
float darken(float cb, float cs) { return std::min(cb, cs); }
float multiply(float cb, float cs) { return cb * cs; }
float colorBurn(float cb, float cs) {
  // A source of 0 would divide by zero, so white stays white and everything else turns black.
  if (cs == 0.0f) return cb == 1.0f ? 1.0f : 0.0f;
  return std::max(0.0f, 1.0f - (1.0f - cb) / cs);
}
float linearBurn(float cb, float cs) { return std::max(0.0f, cb + cs - 1.0f); }
float lighten(float cb, float cs) { return std::max(cb, cs); }
float screen(float cb, float cs) { return cb + cs - cb * cs; }
float colorDodge(float cb, float cs) {
  // Tested before cs == 1, so a black backdrop stays black even under a white source.
  if (cb == 0.0f) return 0.0f;
  if (cs == 1.0f) return 1.0f;
  return std::min(1.0f, cb / (1.0f - cs));
}
float linearDodge(float cb, float cs) { return std::min(1.0f, cb + cs); }
float overlay(float cb, float cs) { return cb < 0.5f ? 2.0f * cb * cs : 1.0f - 2.0f * (1.0f - cb) * (1.0f - cs); }
// Both halves give cb at cs = 0.5, so there is no jump where they meet.
float softLight(float cb, float cs) {
  if (cs < 0.5f) return (2.0f * cs + (1.0f - 2.0f * cs) * cb) * cb;
  return 2.0f * cb * (1.0f - cs) + std::sqrt(cb) * (2.0f * cs - 1.0f);
}
// The overlay formula with backdrop and source exchanged.
float hardLight(float cb, float cs) { return cs < 0.5f ? 2.0f * cs * cb : 1.0f - 2.0f * (1.0f - cs) * (1.0f - cb); }
float vividLight(float cb, float cs) {
  if (cs < 0.5f) {
    const float s = 2.0f * cs;
    return s == 0.0f ? 0.0f : std::max(0.0f, 1.0f - (1.0f - cb) / s);
  }
  const float s = 2.0f * (cs - 0.5f);
  if (cb == 0.0f) return 0.0f;
  if (s == 1.0f) return 1.0f;
  return std::min(1.0f, cb / (1.0f - s));
}
// Both branches compute cb + 2 * cs - 1; they differ only in which end can overflow and needs the
// clamp.
float linearLight(float cb, float cs) {
  return cs < 0.5f ? std::max(0.0f, cb - 1.0f + 2.0f * cs) : std::min(1.0f, cb + 2.0f * (cs - 0.5f));
}
float pinLight(float cb, float cs) { return cs < 0.5f ? std::min(2.0f * cs, cb) : std::max(cb, 2.0f * (cs - 0.5f)); }
// Chosen by the backdrop, unlike vivid light.
float hardMix(float cb, float cs) {
  float v;
  if (cb < 0.5f) {
    const float s = 2.0f * cs;
    v = (s == 0.0f || cb == 0.0f) ? 0.0f : std::max(0.0f, 1.0f - (1.0f - cb) / s);
  } else {
    // Since the backdrop chose this branch, cs may be below 0.5 and s negative, down to -1. The
    // divisor then lies between 1 and 2, and only s == 1 needs its own case.
    const float s = 2.0f * (cs - 0.5f);
    v = s == 1.0f ? 1.0f : std::min(1.0f, cb / (1.0f - s));
  }
  return v < 0.5f ? 0.0f : 1.0f;
}
float difference(float cb, float cs) { return std::fabs(cb - cs); }
float exclusion(float cb, float cs) { return std::max(0.0f, cb + cs - 2.0f * cb * cs); }

void darkerColor(const float cb[4], const float cs[4], float out[4]) {
  // Takes all three channels from one side, unlike darken, which may mix them. Equal brightness
  // picks the source, here and in lighterColor.
  const float* pick = lum(cs) > lum(cb) ? cb : cs;
  compose(cb, cs, pick, out);
}
void lighterColor(const float cb[4], const float cs[4], float out[4]) {
  const float* pick = lum(cb) > lum(cs) ? cb : cs;
  compose(cb, cs, pick, out);
}

// The four HSL modes take (hue, saturation, lightness) from source (1) or
// backdrop (0) as the mask says.
template <int HueFromSource, int SatFromSource, int LightFromSource>
void hsl(const float cb[4], const float cs[4], float out[4]) {
  float hb, sb, lb, hs, ss, ls;
  rgbToHSL(cb[0], cb[1], cb[2], hb, sb, lb);
  rgbToHSL(cs[0], cs[1], cs[2], hs, ss, ls);
  float b[3];
  hslToRGB(HueFromSource ? hs : hb, SatFromSource ? ss : sb, LightFromSource ? ls : lb, b[0], b[1], b[2]);
  const float ab = cb[3], as = cs[3];
  const float ar = ab + as - ab * as;
  out[3] = ar;
  // The mixed colour gets the source's whole weight, where compose would share it with cs over a
  // partly transparent backdrop. Over an opaque backdrop both formulas agree.
  for (int k = 0; k < 3; k++) out[k] = ar == 0.0f ? 0.0f : (ab * (1.0f - as) * cb[k] + as * b[k]) / ar;
}

}  // namespace

// Keys are exactly four characters, padded with spaces where needed. Normal must stay first,
// because findPSDBlendMode falls back on entry 0.
const PSDBlendMode PSDBlendModes[kPSDBlendModeCount] = {
    {"norm", separable<normal>},      {"dark", separable<darken>},     {"mul ", separable<multiply>},
    {"idiv", separable<colorBurn>},   {"lbrn", separable<linearBurn>}, {"dkCl", darkerColor},
    {"lite", separable<lighten>},     {"scrn", separable<screen>},     {"div ", separable<colorDodge>},
    {"lddg", separable<linearDodge>}, {"lgCl", lighterColor},          {"over", separable<overlay>},
    {"sLit", separable<softLight>},   {"hLit", separable<hardLight>},  {"vLit", separable<vividLight>},
    {"lLit", separable<linearLight>}, {"pLit", separable<pinLight>},   {"hMix", separable<hardMix>},
    {"diff", separable<difference>},  {"smud", separable<exclusion>},  {"hue ", hsl<1, 0, 0>},
    {"sat ", hsl<0, 1, 0>},           {"colr", hsl<1, 1, 0>},          {"lum ", hsl<0, 0, 1>},
};

// Compares four bytes, so key needs no terminator. Keys outside the table, such as "pass" and
// "diss", get normal; the compositor deals with those two itself.
const PSDBlendMode& findPSDBlendMode(const char key[4]) {
  for (const PSDBlendMode& m : PSDBlendModes)
    if (std::memcmp(m.key, key, 4) == 0) return m;
  return PSDBlendModes[0];
}

}  // namespace KImage
