/*
 * Turns integer indices into sample values through the shared digit tables, and coordinates into
 * 24-bit hashes. The two sample functions index the tables without a null check, so the tables
 * must be present before they are called.
 */
#include "scanned/samplefamily.h"

#include <cmath>

#include "kutils/sampletables.h"

namespace MatScanned {
namespace {

const KUtils::SampleTables& tables() { return KUtils::getSampleTables(); }

// Swaps neighbouring bits, then pairs, nibbles, bytes and halves; 1 becomes 0x80000000.
std::uint32_t reverseBits(std::uint32_t w) {
  w = ((w >> 1) & 0x55555555u) | ((w & 0x55555555u) << 1);
  w = ((w >> 2) & 0x33333333u) | ((w & 0x33333333u) << 2);
  w = ((w >> 4) & 0x0F0F0F0Fu) | ((w & 0x0F0F0F0Fu) << 4);
  w = ((w >> 8) & 0x00FF00FFu) | ((w & 0x00FF00FFu) << 8);
  return (w >> 16) | (w << 16);
}

}  // namespace

// A missing table reports a count of 0, so count and pointer agree. count may be null.
const std::uint16_t* base2Table(std::uint32_t* count) {
  if (count) *count = tables().base2.entries ? tables().base2.N : 0;
  return tables().base2.entries;
}
const std::uint16_t* base3Table(std::uint32_t* count) {
  if (count) *count = tables().base3.entries ? tables().base3.N : 0;
  return tables().base3.entries;
}
const std::uint8_t* base2SmallTable(std::uint32_t* count) {
  if (count) *count = tables().base2Small.entries ? tables().base2Small.N : 0;
  return tables().base2Small.entries;
}
const std::uint8_t* base3SmallTable(std::uint32_t* count) {
  if (count) *count = tables().base3Small.entries ? tables().base3Small.N : 0;
  return tables().base3Small.entries;
}

float sampleValue1D(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  const std::uint16_t* A = tables().base2.entries;
  // Unsigned arithmetic wraps on purpose. With a = 1, b = 3, c = 2, i is 2307: entry 2307 gives
  // the high half of w, entry 0 the low half.
  const std::uint32_t i = c * ((b >> 16) * 239u + 1024u) + b + 256u * a;
  const std::uint32_t w = (std::uint32_t(A[i % 65536u]) << 16) | A[i >> 16];
  return float(double(w) * 2.3283064365386963e-10);
}

float scrambledSampleValueF(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  const std::uint16_t* A = tables().base2.entries;
  const std::uint16_t* B = tables().base3.entries;
  // d / 2 gives d = 0 and d = 1 the same i; the odd one then takes the base 3 path from the
  // reversed bits of w.
  const std::uint32_t i = b + ((b >> 16) * 239u + 1024u) * (c + d / 2) + 256u * a;
  const std::uint32_t w = (std::uint32_t(A[i % 65536u]) << 16) | A[i >> 16];
  if ((d & 1u) == 0) return float(double(w) * 2.3283064365386963e-10);
  const std::uint32_t r = reverseBits(w);
  // 59049 is 3 to the 10th, so two lookups make twenty ternary digits, and 3486784401 is 3 to the
  // 20th.
  const double v = double(B[r % 59049u]) * 59049.0 + double(B[(r / 59049u) % 59049u]);
  return float(v / 3486784401.0);
}

int hashCoordinates(double x, double y) {
  const double t = 0.9205048534524404 * x + 0.39073112848927377 * y;
  const double f = t - std::floor(t);
  const double g = std::sin(f * 227.0 * 3.1415927410125732) * 16777215.0;
  // The mask wraps negative values into 0..0xFFFFFF: -1 becomes 0xFFFFFF. The coordinates must be
  // finite for the cast to be defined.
  return int(std::int64_t(std::floor(g)) & 0xFFFFFF);
}

int hashCoordinates(int x, int y) { return hashCoordinates(double(x), double(y)); }

}  // namespace MatScanned
