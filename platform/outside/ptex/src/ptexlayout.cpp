// The pieces of the layout the reader and the writer share.
#include "ptexlayout.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace Ptex {

int dataSize(DataType dt) {
  switch (dt) {
    case dt_uint8: return 1;
    case dt_uint16:
    case dt_half: return 2;
    case dt_float: return 4;
  }
  return 0;
}

namespace layout {

// Sorts face indexes, not faces. Faces of 16x16, constant and 8x32 have keys 4, 1 and 3, which
// gives the order 0, 2, 1. The reader maps a reduced level's entries to faces through this order,
// so a change here would assign blocks to the wrong faces.
std::vector<std::uint32_t> reductionOrder(const std::vector<FaceInfo>& faces) {
  std::vector<std::uint32_t> order(faces.size());
  std::iota(order.begin(), order.end(), 0u);
  auto smaller = [&](std::uint32_t f) {
    const FaceInfo& info = faces[f];
    return info.isConstant() ? 1 : std::min<int>(info.res.ulog2, info.res.vlog2);
  };
  // The sort has to be stable, since faces with equal keys must stay in face order.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return smaller(a) > smaller(b); });
  return order;
}

// Works in log2 throughout. 1024x1024 texels of 4 bytes are 64 times kTileSize, so ntilesLog2 is
// 6, n is 20 - 6 = 14 and the tile is 128x128, exactly 65536 bytes.
Res tileResFor(Res res, int pixelSize) {
  const std::uint64_t bytes = std::uint64_t(res.size()) * std::uint64_t(pixelSize);
  int ntilesLog2 = -1;
  // Counts the floor of log2 of the quotient, staying at -1 for a quotient of 0. Data under twice
  // kTileSize gives at most 0, and the face stays whole.
  for (std::uint64_t n = bytes / std::uint64_t(kTileSize); n; n >>= 1) ntilesLog2++;
  if (ntilesLog2 <= 0) return res;
  const int n = res.ulog2 + res.vlog2 - ntilesLog2;
  // An odd n gives the extra step to u. If the face is narrower than that, v takes up the rest:
  // 4x32768 at 4 bytes has n = 14, so the tile is 4x4096.
  const int ulog2 = std::min((n + 1) / 2, int(res.ulog2));
  const int vlog2 = std::min(n - ulog2, int(res.vlog2));
  return Res(ulog2, vlog2);
}

// Differences wrap modulo the value's width, so nothing is lost: bytes 10, 12, 9 become 10, 2,
// 253. Half and float data are left as they are.
void encodeDifference(std::uint8_t* p, std::size_t bytes, DataType dt) {
  if (dt == dt_uint8) {
    std::uint8_t prev = 0;
    for (std::size_t i = 0; i < bytes; i++) {
      const std::uint8_t cur = p[i];
      p[i] = std::uint8_t(cur - prev);
      prev = cur;
    }
  } else if (dt == dt_uint16) {
    std::uint16_t prev = 0;
    for (std::size_t i = 0; i + 1 < bytes; i += 2) {
      // The original value is read before its bytes are overwritten, because the next difference
      // needs it and not the stored one.
      const std::uint16_t cur = rd16(p + i);
      const std::uint16_t d = std::uint16_t(cur - prev);
      p[i] = std::uint8_t(d);
      p[i + 1] = std::uint8_t(d >> 8);
      prev = cur;
    }
  }
}

void decodeDifference(std::uint8_t* p, std::size_t bytes, DataType dt) {
  if (dt == dt_uint8) {
    std::uint8_t prev = 0;
    // The running sum wraps as the encoder's differences did: 10, 2, 253 gives 10, 12, then 265
    // modulo 256 = 9.
    for (std::size_t i = 0; i < bytes; i++) p[i] = prev = std::uint8_t(prev + p[i]);
  } else if (dt == dt_uint16) {
    std::uint16_t prev = 0;
    for (std::size_t i = 0; i + 1 < bytes; i += 2) {
      prev = std::uint16_t(prev + rd16(p + i));
      p[i] = std::uint8_t(prev);
      p[i + 1] = std::uint8_t(prev >> 8);
    }
  }
}

// Two RGB texels r0 g0 b0 r1 g1 b1 become r0 r1 g0 g1 b0 b1. The planes are packed without gaps;
// only the source rows may be further apart than their own length.
void deinterleave(const std::uint8_t* src, std::size_t rowStride, int ures, int vres, int nch, int ds,
                  std::uint8_t* planes) {
  const std::size_t plane = std::size_t(ures) * std::size_t(vres) * std::size_t(ds);
  for (int v = 0; v < vres; v++)
    for (int u = 0; u < ures; u++)
      for (int c = 0; c < nch; c++)
        std::memcpy(planes + std::size_t(c) * plane + (std::size_t(v) * std::size_t(ures) + std::size_t(u)) * ds,
                    src + std::size_t(v) * rowStride + (std::size_t(u) * std::size_t(nch) + std::size_t(c)) * ds,
                    std::size_t(ds));
}

// The stride applies to dst alone, which lets the reader write a tile straight into its place in a
// larger face.
void interleave(const std::uint8_t* planes, int ures, int vres, int nch, int ds, std::uint8_t* dst,
                std::size_t rowStride) {
  const std::size_t plane = std::size_t(ures) * std::size_t(vres) * std::size_t(ds);
  for (int v = 0; v < vres; v++)
    for (int u = 0; u < ures; u++)
      for (int c = 0; c < nch; c++)
        std::memcpy(dst + std::size_t(v) * rowStride + (std::size_t(u) * std::size_t(nch) + std::size_t(c)) * ds,
                    planes + std::size_t(c) * plane + (std::size_t(v) * std::size_t(ures) + std::size_t(u)) * ds,
                    std::size_t(ds));
}

float halfToFloat(std::uint16_t h) {
  const std::uint32_t sign = std::uint32_t(h >> 15) << 31;
  int exp = (h >> 10) & 0x1f;
  std::uint32_t mant = h & 0x3ffu;
  std::uint32_t bits;
  if (exp == 0) {
    if (mant == 0) {
      bits = sign;
    } else {
      // A denormal half is a normal float, so the mantissa is shifted up until its leading one
      // reaches bit 10. For 0x0001 that takes ten shifts, exp ends at -9 and the float's exponent
      // field is 103, which is 2^-24.
      exp = 1;
      while (!(mant & 0x400u)) {
        mant <<= 1;
        exp--;
      }
      mant &= 0x3ffu;
      bits = sign | (std::uint32_t(exp + 112) << 23) | (mant << 13);
    }
  } else if (exp == 31) {
    bits = sign | 0x7f800000u | (mant << 13);
  } else {
    // 112 is the difference of the exponent biases, 127 - 15.
    bits = sign | (std::uint32_t(exp + 112) << 23) | (mant << 13);
  }
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

std::uint16_t floatToHalf(float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, 4);
  const std::uint16_t sign = std::uint16_t((bits >> 16) & 0x8000u);
  const std::uint32_t absBits = bits & 0x7fffffffu;
  if (absBits >= 0x7f800000u)  // infinity or NaN (kept a NaN)
    return std::uint16_t(sign | 0x7c00u | (absBits > 0x7f800000u ? 0x200u : 0u));
  // The bound is 65520, halfway between the largest half, 65504, and 65536; the tie already goes
  // to infinity.
  if (absBits >= 0x477ff000u) return std::uint16_t(sign | 0x7c00u);  // rounds past the largest half
  if (absBits < 0x38800000u) {
    // Below the smallest normal half: a denormal (or zero), rounded.
    if (absBits < 0x33000000u) return sign;
    // Runs from 14 to 24 here, as the checks above leave exponent fields 102 to 112, so the shifts
    // stay within 32 bits.
    const int shift = 126 - int(absBits >> 23);
    const std::uint32_t mant = (absBits & 0x7fffffu) | 0x800000u;
    std::uint32_t h = mant >> shift;
    const std::uint32_t rest = mant & ((1u << shift) - 1u), half = 1u << (shift - 1);
    if (rest > half || (rest == half && (h & 1u))) h++;
    return std::uint16_t(sign | h);
  }
  std::uint32_t h = ((absBits >> 23) - 112) << 10 | ((absBits >> 13) & 0x3ffu);
  const std::uint32_t rest = absBits & 0x1fffu;
  // A carry out of a full mantissa moves into the exponent, which is the correct next half.
  if (rest > 0x1000u || (rest == 0x1000u && (h & 1u))) h++;
  return std::uint16_t(sign | h);
}

}  // namespace layout
}  // namespace Ptex
