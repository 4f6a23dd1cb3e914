// Shared-exponent colours of the irradiance-map samples.
#include <cmath>
#include <cstdint>

#include "kalo/irradiancemap.h"

namespace KUtils {

void packRGBE(const Color& c, unsigned char out[4]) {
  const float v = std::fmax(std::fabs(c.r), std::fmax(std::fabs(c.g), std::fabs(c.b)));
  // A colour that is not finite packs as black rather than as garbage.
  if (!(v >= 1e-32f) || !std::isfinite(c.r + c.g + c.b)) {
    out[0] = out[1] = out[2] = out[3] = 0;
    return;
  }
  int e = 0;
  const float m = std::frexp(v, &e);
  float scale = m * 128.0f / v;
  // The exponent byte holds -127 .. 127: a colour from 2^127 up saturates.
  if (e > 127) {
    e = 127;
    scale = 127.0f / v;
  }
  // Truncation towards zero, negative values in two's complement.
  out[0] = static_cast<unsigned char>(static_cast<std::int32_t>(c.r * scale) & 0xff);
  out[1] = static_cast<unsigned char>(static_cast<std::int32_t>(c.g * scale) & 0xff);
  out[2] = static_cast<unsigned char>(static_cast<std::int32_t>(c.b * scale) & 0xff);
  out[3] = static_cast<unsigned char>((e - 128) & 0xff);
}

Color unpackRGBE(const unsigned char in[4]) {
  if (in[0] == 0 && in[1] == 0 && in[2] == 0 && in[3] == 0) return Color(0.0f);
  // The exponent byte holds e - 128 modulo 256: e = byte - 128 back.
  const int e = static_cast<std::int8_t>(static_cast<unsigned char>(in[3] + 128));
  const float f = std::ldexp(1.0f, e - 7);
  // Mantissas stay below 128 in magnitude: bytes from 128 up are negative.
  auto channel = [&](unsigned char b) { return float(static_cast<std::int8_t>(b)) * f; };
  return Color(channel(in[0]), channel(in[1]), channel(in[2]));
}

}  // namespace KUtils
