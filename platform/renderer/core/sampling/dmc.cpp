#include "sampling/dmc.h"

namespace KUtils {
namespace dmc {

namespace {

inline std::uint32_t reverseBits(std::uint32_t x) {
  x = __builtin_bswap32(x);
  x = ((x >> 4) & 0x0F0F0F0Fu) | ((x & 0x0F0F0F0Fu) << 4);
  x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
  return ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
}

// Hash-based Owen scramble: a permutation of 32-bit values in which each bit
// is flipped depending only on the bits above it (applied to bit-reversed
// values, so the higher-order bits of the value decide the lower ones).
inline std::uint32_t laineKarras(std::uint32_t x, std::uint32_t seed) {
  x ^= x * 0x3d20adeau;
  x += seed;
  x *= (seed >> 16) | 1u;
  x ^= x * 0x05526c56u;
  x ^= x * 0x53a22864u;
  return x;
}

// The points are the first two Sobol dimensions of the shuffled index s =
// reverse(u), u = laineKarras(reverse(index)), each then Owen-scrambled:
// reverse(laineKarras(reverse(point))). The first dimension is the van der
// Corput sequence, reverse(s) = u itself. The second is linear over GF(2):
// the XOR of the direction numbers v_k (v_0 = 2^31, v_k = v_{k-1} ^
// (v_{k-1} >> 1)) of the bits k of s, that is of the bits 31 - k of u; so
// reverse(point) is the XOR of reverse(v_{31-j}) over the bits j of u, which
// four byte tables give at once instead of a loop over the bits.
struct SecondDimensionTables {
  std::uint32_t byByte[4][256];
  constexpr SecondDimensionTables() : byByte() {
    std::uint32_t direction[32] = {};
    std::uint32_t v = 0x80000000u;
    for (int k = 0; k < 32; k++, v ^= v >> 1) direction[k] = v;
    for (int b = 0; b < 4; b++)
      for (int byte = 0; byte < 256; byte++) {
        std::uint32_t r = 0;
        for (int m = 0; m < 8; m++)
          if (byte & (1 << m)) {
            std::uint32_t d = direction[31 - (8 * b + m)], rev = 0;
            for (int i = 0; i < 32; i++)
              if (d & (1u << i)) rev |= 1u << (31 - i);
            r ^= rev;
          }
        byByte[b][byte] = r;
      }
  }
};
constexpr SecondDimensionTables kSecond{};

inline std::uint32_t reversedSecondDimension(std::uint32_t u) {
  return kSecond.byByte[0][u & 0xFFu] ^ kSecond.byByte[1][(u >> 8) & 0xFFu] ^ kSecond.byByte[2][(u >> 16) & 0xFFu] ^
         kSecond.byByte[3][u >> 24];
}

inline std::uint32_t seedOf(std::uint64_t key, std::uint64_t salt) { return std::uint32_t(mixKey(key, salt) >> 32); }

}  // namespace

std::uint64_t mixKey(std::uint64_t a, std::uint64_t b) {
  std::uint64_t z = a + 0x9e3779b97f4a7c15ull + (b * 0xbf58476d1ce4e5b9ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

std::uint32_t sampleBits(std::uint64_t key, std::uint32_t index, int dim) {
  if (dim < 0) dim = 0;
  std::uint32_t pair = std::uint32_t(dim) >> 1;
  // Shuffling the index with an Owen scramble of its reversed bits keeps
  // every aligned power-of-two block of indices together, so prefixes of
  // 2^k samples stay stratified.
  std::uint32_t u = laineKarras(reverseBits(index), seedOf(key, 0x10000u + pair));
  std::uint32_t reversedPoint = (dim & 1) ? reversedSecondDimension(u) : reverseBits(u);
  return reverseBits(laineKarras(reversedPoint, seedOf(key, 0x20000u + std::uint32_t(dim))));
}

float sample(std::uint64_t key, std::uint32_t index, int dim) {
  // 24 bits: every value is exactly representable and below 1.
  return float(sampleBits(key, index, dim) >> 8) * (1.0f / 16777216.0f);
}

}  // namespace dmc
}  // namespace KUtils
