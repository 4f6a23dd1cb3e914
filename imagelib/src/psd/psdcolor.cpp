/*
 * Converts colours between sRGB, XYZ, Lab, Luv, LCh, CMYK and HSL, one pixel at a time in floats.
 * XYZ is the hub: the Lab and LCh routes pass through it and leave by xyzToSRGB, which encodes and
 * clamps to 0..1. CMYK and HSL convert to and from RGB directly. The functions keep no state and
 * hand back results through reference parameters.
 */
#include "kimage/psdcolor.h"

#include <cmath>

namespace KImage {

namespace {

// Negative values, which colours outside sRGB produce, take the linear branch, so pow never sees
// them.
float encodeSRGB(float v) { return v > 0.0031308f ? 1.055f * std::pow(v, 0.416667f) - 0.055f : 12.92f * v; }
float decodeSRGB(float e) { return e <= 0.04045f ? e / 12.92f : std::pow((e + 0.055f) / 1.055f, 2.4f); }
float clamp01(float v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }

void xyzToLinear(float X, float Y, float Z, float& R, float& G, float& B) {
  R = 3.24079f * X - 1.53715f * Y - 0.498535f * Z;
  G = -0.969256f * X + 1.875992f * Y + 0.041556f * Z;
  B = 0.055648f * X - 0.204043f * Y + 1.057311f * Z;
}

// Undoes the cube root of the Lab formula. Small values use the straight line that replaces the
// root near black.
float labInverse(float t) {
  const float t3 = t * t * t;
  return t3 > 0.008856f ? t3 : (t - 0.137931f) / 7.787f;
}

// The u and v quotients of the white point: with X = 0.95047, Y = 1 and Z = 1.08883 the divisor is
// 19.217, giving 3.80188 / 19.217 and 9 / 19.217.
constexpr float kUn = 0.19783981f, kVn = 0.46833628f;

}  // namespace

// L runs from 0 to 100. L = 100 with a = b = 0 makes all three arguments 1 and returns the white
// point itself.
void labToXYZ(float L, float a, float b, float& X, float& Y, float& Z) {
  const float fy = (L + 16.0f) / 116.0f;
  const float fx = a / 500.0f + fy;
  const float fz = fy - b / 200.0f;
  X = 0.95047f * labInverse(fx);
  Y = labInverse(fy);
  Z = 1.08883f * labInverse(fz);
}

void xyzToSRGB(float X, float Y, float Z, float& R, float& G, float& B) {
  xyzToLinear(X, Y, Z, R, G, B);
  R = clamp01(encodeSRGB(R));
  G = clamp01(encodeSRGB(G));
  B = clamp01(encodeSRGB(B));
}

void labToSRGB(float L, float a, float b, float& R, float& G, float& B) {
  float X, Y, Z;
  labToXYZ(L, a, b, X, Y, Z);
  xyzToSRGB(X, Y, Z, R, G, B);
}

void srgbToXYZ(float R, float G, float B, float& X, float& Y, float& Z) {
  const float r = decodeSRGB(R), g = decodeSRGB(G), b = decodeSRGB(B);
  X = 0.4124f * r + 0.357534f * g + 0.180399f * b;
  Y = 0.212644f * r + 0.715136f * g + 0.072157f * b;
  Z = 0.019331f * r + 0.119191f * g + 0.950226f * b;
}

void xyzToLuv(float X, float Y, float Z, float& L, float& u, float& v) {
  L = Y > 0.008856f ? 116.0f * std::pow(Y, 0.33333f) - 16.0f : 903.3f * Y;
  const float d = X + 15.0f * Y + 3.0f * Z;
  u = 13.0f * L * (4.0f * X / d - kUn);
  v = 13.0f * L * (9.0f * Y / d - kVn);
}

void luvToXYZ(float L, float u, float v, float& X, float& Y, float& Z) {
  // 7.999625 is 903.3 * 0.008856, the lightness at which xyzToLuv changes formula, so both
  // directions split at the same place.
  if (L > 7.999625f) {
    const float t = (L + 16.0f) / 116.0f;
    Y = t * t * t;
  } else {
    Y = L / 903.3f;
  }
  // Solves the two quotients of xyzToLuv backwards. a equals (5Y + Z) / X, the next numerator
  // equals X / 3 + Z + 5Y, and so dividing by a + 1/3 leaves X.
  const float a = (52.0f * L / (u + 13.0f * L * kUn) - 1.0f) * 0.333333f;
  X = (Y * (39.0f * L / (v + 13.0f * L * kVn) - 5.0f) + 5.0f * Y) / (a + 0.333333f);
  Z = X * a - 5.0f * Y;
}

void lchToLuv(float L, float C, float h, float& Lo, float& u, float& v) {
  Lo = L;
  u = C * std::cos(h * 3.14159f / 180.0f);
  v = C * std::sin(h * 3.14159f / 180.0f);
}

void luvToLCh(float L, float u, float v, float& Lo, float& C, float& h) {
  Lo = L;
  C = std::sqrt(u * u + v * v);
  // Degrees, brought into 0 to 360: atan2 gives -90 for a colour straight down the v axis, which
  // becomes 270.
  h = std::atan2(v, u) * 57.295826f;
  while (h < 0.0f) h += 360.0f;
  while (h >= 360.0f) h -= 360.0f;
}

void lchToSRGB(float L, float C, float h, float& R, float& G, float& B) {
  float l, u, v, X, Y, Z;
  lchToLuv(L, C, h, l, u, v);
  luvToXYZ(l, u, v, X, Y, Z);
  xyzToSRGB(X, Y, Z, R, G, B);
}

void srgbToLCh(float R, float G, float B, float& L, float& C, float& h) {
  float X, Y, Z, l, u, v;
  srgbToXYZ(R, G, B, X, Y, Z);
  xyzToLuv(X, Y, Z, l, u, v);
  luvToLCh(l, u, v, L, C, h);
}

// Inputs are inverted: 1 means no ink. K - (1 - C) * K is C * K, so four ones give white and K = 0
// gives black whatever the rest.
void cmykToRGB(float C, float M, float Y, float K, float& R, float& G, float& B) {
  R = clamp01(K - (1.0f - C) * K);
  G = clamp01(K - (1.0f - M) * K);
  B = clamp01(K - (1.0f - Y) * K);
}

void rgbToHSL(float R, float G, float B, float& H, float& S, float& L) {
  const float mx = std::fmax(R, std::fmax(G, B)), mn = std::fmin(R, std::fmin(G, B));
  L = 0.5f * (mx + mn);
  const float delta = mx - mn;
  // Greys have no hue, and both divisions by delta below would fail on them.
  if (delta == 0.0f) {
    H = S = 0.0f;
    return;
  }
  S = L < 0.5f ? delta / (mx + mn) : delta / (2.0f - mx - mn);
  const float dR = ((mx - R) / 6.0f + delta / 2.0f) / delta;
  const float dG = ((mx - G) / 6.0f + delta / 2.0f) / delta;
  const float dB = ((mx - B) / 6.0f + delta / 2.0f) / delta;
  // mx is a copy of one of the channels, so exact comparison is reliable. Hue counts in turns: for
  // (1, 0.5, 0) dB - dG is 0.6667 - 0.5833 = 0.0833, or 30 degrees.
  if (R == mx)
    H = dB - dG;
  else if (G == mx)
    H = 0.3333333f + dR - dB;
  else
    H = 0.666666f + dG - dR;
  if (H < 0.0f) H += 1.0f;
  if (H > 1.0f) H -= 1.0f;
}

// One channel along the hue circle: rising from lo to hi in the first sixth, hi up to a half,
// falling until two thirds, then lo. The wrap corrects one turn, enough for a hue in 0..1 shifted
// by a third.
float hueToChannel(float lo, float hi, float t) {
  if (t < 0.0f) t += 1.0f;
  if (t > 1.0f) t -= 1.0f;
  if (t < 0.166667f) return lo + (hi - lo) * 6.0f * t;
  if (t < 0.5f) return hi;
  if (t < 0.666666f) return lo + (hi - lo) * (0.666666f - t) * 6.0f;
  return lo;
}

void hslToRGB(float H, float S, float L, float& R, float& G, float& B) {
  if (S == 0.0f) {
    R = G = B = L;
    return;
  }
  // L is the midpoint of lo and hi, which is why lo follows as 2 * L - hi. L = 0.5 with S = 1
  // gives 1 and 0.
  const float hi = L < 0.5f ? (1.0f + S) * L : L + S - S * L;
  const float lo = 2.0f * L - hi;
  R = hueToChannel(lo, hi, H + 0.333333f);
  G = hueToChannel(lo, hi, H);
  B = hueToChannel(lo, hi, H - 0.333333f);
}

}  // namespace KImage
