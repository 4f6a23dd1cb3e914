// Reductions, averages and alpha of the writer, each done in the data
// type's own arithmetic: integer sums for 8 and 16 bits, float sums for half
// and float data.
#include "ptexreduce.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ptexlayout.h"

namespace Ptex {
namespace reduce {

namespace {

// Every type goes through float on its way to the averages and alpha products. Float has 24 bits
// of precision, so 8- and 16-bit values come through exactly. The memcpy keeps the read legal at
// an address that isn't a multiple of four.
float get(const std::uint8_t* p, DataType dt) {
  switch (dt) {
    case dt_uint8: return float(p[0]);
    case dt_uint16: return float(layout::rd16(p));
    case dt_half: return layout::halfToFloat(layout::rd16(p));
    case dt_float: {
      float f;
      std::memcpy(&f, p, 4);
      return f;
    }
  }
  return 0.0f;
}

// Integer types truncate, as the format's own writer does.
void put(std::uint8_t* p, DataType dt, float v) {
  switch (dt) {
    // The clamp comes before the cast because converting a float outside the integer's range is
    // undefined. The cast then drops the fraction: 254.9 is stored as 254.
    case dt_uint8: p[0] = std::uint8_t(std::clamp(v, 0.0f, 255.0f)); break;
    case dt_uint16: {
      const auto u = std::uint16_t(std::clamp(v, 0.0f, 65535.0f));
      p[0] = std::uint8_t(u);
      p[1] = std::uint8_t(u >> 8);
      break;
    }
    case dt_half: {
      const std::uint16_t h = layout::floatToHalf(v);
      p[0] = std::uint8_t(h);
      p[1] = std::uint8_t(h >> 8);
      break;
    }
    case dt_float: std::memcpy(p, &v, 4); break;
  }
}

// Only for the two integer types: whatever isn't 8 bits wide is read as 16 bits, so quarter tests
// the type first.
std::uint32_t getInt(const std::uint8_t* p, DataType dt) { return dt == dt_uint8 ? p[0] : layout::rd16(p); }

// The value of four texels a, b, c, d: a quarter of their sum.
void quarter(const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* c, const std::uint8_t* d,
             std::uint8_t* out, DataType dt) {
  if (dt == dt_uint8 || dt == dt_uint16) {
    // Four 16-bit values sum to at most 262140, which 32 bits hold. The shift rounds down: 1, 2, 2
    // and 2 give 7 >> 2 = 1.
    const std::uint32_t q = (getInt(a, dt) + getInt(b, dt) + getInt(c, dt) + getInt(d, dt)) >> 2;
    out[0] = std::uint8_t(q);
    if (dt == dt_uint16) out[1] = std::uint8_t(q >> 8);
    return;
  }
  put(out, dt, 0.25f * (get(a, dt) + get(b, dt) + get(c, dt) + get(d, dt)));
}

// The channels alpha scales: those before it, or after it when it is first.
void alphaChannels(const Format& f, int& first, int& count) {
  // Callers must have ruled out a negative alpha. Channels after an alpha that isn't first stay as
  // they are: with five channels and alpha 3, channels 0 to 2 are scaled and channel 4 is not.
  if (f.alpha == 0) {
    first = 1;
    count = f.nch - 1;
  } else {
    first = 0;
    count = f.alpha;
  }
}

float oneValue(DataType dt) { return dt == dt_uint8 ? 255.0f : dt == dt_uint16 ? 65535.0f : 1.0f; }

}  // namespace

std::vector<std::uint8_t> halve(const std::vector<std::uint8_t>& texels, Res res, MeshType mt, const Format& f) {
  const int ds = dataSize(f.dt);
  const std::size_t px = std::size_t(ds) * std::size_t(f.nch);
  const int w = res.u(), h = res.v(), ow = w / 2, oh = h / 2;
  std::vector<std::uint8_t> out(std::size_t(ow) * std::size_t(oh) * px);
  // Address of channel c of texel (u, v); rows are w texels long and channels are interleaved.
  auto at = [&](int u, int v, int c) {
    return &texels[(std::size_t(v) * std::size_t(w) + std::size_t(u)) * px + std::size_t(c) * std::size_t(ds)];
  };
  for (int v = 0; v < oh; v++)
    for (int u = 0; u < ow; u++)
      for (int c = 0; c < f.nch; c++) {
        std::uint8_t* o = &out[(std::size_t(v) * std::size_t(ow) + std::size_t(u)) * px + std::size_t(c) * ds];
        // For a triangle with w = 4, output (0, 0) takes (0, 0), (1, 0), (0, 1) and (3, 3), and
        // output (1, 0) takes (2, 0), (3, 0), (2, 1) and (3, 1). The mirrored index uses w for
        // both axes, which is why the face must be square.
        if (mt == mt_quad) {
          quarter(at(2 * u, 2 * v, c), at(2 * u + 1, 2 * v, c), at(2 * u, 2 * v + 1, c), at(2 * u + 1, 2 * v + 1, c), o,
                  f.dt);
        } else {
          // A triangle face's texel (u, v) with u + v past the diagonal holds
          // the inverted sub-triangle mirrored through the face's centre.
          quarter(at(2 * u, 2 * v, c), at(2 * u + 1, 2 * v, c), at(2 * u, 2 * v + 1, c),
                  at(w - 1 - 2 * v, w - 1 - 2 * u, c), o, f.dt);
        }
      }
  return out;
}

std::vector<std::uint8_t> average(const std::vector<std::uint8_t>& texels, const Format& f) {
  const int ds = dataSize(f.dt);
  const std::size_t px = std::size_t(ds) * std::size_t(f.nch);
  std::vector<float> sum(std::size_t(f.nch), 0.0f);
  const std::size_t n = texels.size() / px;
  for (std::size_t t = 0; t < n; t++)
    for (int c = 0; c < f.nch; c++) sum[std::size_t(c)] += get(&texels[t * px + std::size_t(c) * ds], f.dt);
  std::vector<std::uint8_t> out(px);
  // Without texels the scale is zero, so the result is a pixel of zeros and not a division by
  // zero.
  const float scale = n ? 1.0f / float(n) : 0.0f;
  for (int c = 0; c < f.nch; c++) put(&out[std::size_t(c) * ds], f.dt, sum[std::size_t(c)] * scale);
  return out;
}

void multAlpha(std::vector<std::uint8_t>& texels, const Format& f) {
  if (f.alpha < 0) return;
  int first, count;
  alphaChannels(f, first, count);
  const int ds = dataSize(f.dt);
  const std::size_t px = std::size_t(ds) * std::size_t(f.nch);
  const float scale = 1.0f / oneValue(f.dt);
  for (std::size_t t = 0; t + px <= texels.size(); t += px) {
    // Alpha is read once per pixel, and its own channel is never in the scaled range, so it keeps
    // its value for divAlpha. In 8 bits, colour 200 with alpha 128 becomes 200 * 128 / 255 = 100.
    const float a = get(&texels[t + std::size_t(f.alpha) * ds], f.dt) * scale;
    for (int c = first; c < first + count; c++) {
      std::uint8_t* p = &texels[t + std::size_t(c) * ds];
      put(p, f.dt, get(p, f.dt) * a);
    }
  }
}

void divAlpha(std::vector<std::uint8_t>& texels, const Format& f) {
  if (f.alpha < 0) return;
  int first, count;
  alphaChannels(f, first, count);
  const int ds = dataSize(f.dt);
  const std::size_t px = std::size_t(ds) * std::size_t(f.nch);
  const float one = oneValue(f.dt);
  for (std::size_t t = 0; t + px <= texels.size(); t += px) {
    const float a = get(&texels[t + std::size_t(f.alpha) * ds], f.dt);
    // A zero alpha has no inverse, so the pixel's colours stay as they are.
    if (a == 0.0f) continue;
    const float inv = one / a;
    for (int c = first; c < first + count; c++) {
      std::uint8_t* p = &texels[t + std::size_t(c) * ds];
      // Integer types don't get back exactly what multAlpha took: 100 with alpha 128 returns 199,
      // not 200. That is why serialize halves the multiplied texels and divides only a copy of
      // each level. A colour above its alpha is clamped by put.
      put(p, f.dt, get(p, f.dt) * inv);
    }
  }
}

}  // namespace reduce
}  // namespace Ptex
