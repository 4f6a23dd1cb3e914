// Quasi-random numbers of the core: Owen-scrambled Sobol points keyed by a
// 64-bit sequence key. A value depends only on (key, index, dimension): never
// on the thread that asks, so images do not depend on the thread count.
//
// Dimensions come in pairs (0,1), (2,3), ...; each pair is the first two
// Sobol dimensions (a (0,2)-sequence) with its own index shuffle and
// scrambles, so the first 2^k indices of any pair form a stratified net and
// different pairs are decorrelated.
#pragma once

#include <atomic>
#include <cstdint>

namespace KUtils {
namespace dmc {

// Mixes b into the key a (64-bit finaliser of a splitmix step).
constexpr std::uint64_t mixKey(std::uint64_t a, std::uint64_t b) {
  std::uint64_t z = a + 0x9e3779b97f4a7c15ull + (b * 0xbf58476d1ce4e5b9ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// The 32-bit seeds of a sequence: its pair's index shuffle and each
// dimension's own scramble.
inline std::uint32_t shuffleSeedOf(std::uint64_t key, int pair) {
  return std::uint32_t(mixKey(key, 0x10000u + std::uint32_t(pair)) >> 32);
}
inline std::uint32_t pointSeedOf(std::uint64_t key, int dim) {
  return std::uint32_t(mixKey(key, 0x20000u + std::uint32_t(dim)) >> 32);
}

// What a value of one dimension of one sequence takes from the key: the
// index shuffle of the dimension's pair and the dimension's own scramble.
// Deriving them costs two key mixes, drawing a value with them a few
// arithmetic steps, so callers that draw many indices of a dimension keep
// them.
struct Scramble {
  std::uint32_t shuffleSeed = 0;
  std::uint32_t pointSeed = 0;
  std::uint32_t second = 0;  // 1 for the second dimension of its pair
};
Scramble scrambleOf(std::uint64_t key, int dim);
// The same, given the index shuffle of the dimension's pair (the other
// dimension's shuffleSeed).
Scramble scrambleOf(std::uint64_t key, int dim, std::uint32_t shuffleSeed);

// The value of dimension dim (>= 0) of sample `index` of the sequence `key`,
// in [0, 1).
float sample(std::uint64_t key, std::uint32_t index, int dim);

// The raw 32-bit value behind sample().
std::uint32_t sampleBits(std::uint64_t key, std::uint32_t index, int dim);

// ---- the same values from a kept scramble

namespace detail {

inline std::uint32_t reverseBits(std::uint32_t x) {
  x = __builtin_bswap32(x);
  x = ((x >> 4) & 0x0F0F0F0Fu) | ((x & 0x0F0F0F0Fu) << 4);
  x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
  return ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
}

// The bits of each byte reversed, placed at each of the three byte
// positions a 24-bit reversal puts them in.
struct ByteReversal {
  std::uint32_t at[3][256];
  constexpr ByteReversal() : at() {
    for (int b = 0; b < 256; b++) {
      std::uint32_t r = 0;
      for (int i = 0; i < 8; i++)
        if (b & (1 << i)) r |= 1u << (7 - i);
      at[0][b] = r << 16;
      at[1][b] = r << 8;
      at[2][b] = r;
    }
  }
};
inline constexpr ByteReversal kByteReversal{};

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
inline constexpr SecondDimensionTables kSecond{};

inline std::uint32_t reversedSecondDimension(std::uint32_t u) {
  return kSecond.byByte[0][u & 0xFFu] ^ kSecond.byByte[1][(u >> 8) & 0xFFu] ^ kSecond.byByte[2][(u >> 16) & 0xFFu] ^
         kSecond.byByte[3][u >> 24];
}

}  // namespace detail

// Shuffling the index with an Owen scramble of its reversed bits keeps every
// aligned power-of-two block of indices together, so prefixes of 2^k samples
// stay stratified. Both dimensions of a pair shuffle the index alike.
inline std::uint32_t shuffledIndex(std::uint32_t shuffleSeed, std::uint32_t index) {
  // The samples of a loop are few: a small index is reversed by one lookup.
  const std::uint32_t reversed = index < 256u ? detail::kByteReversal.at[2][index] << 24 : detail::reverseBits(index);
  return detail::laineKarras(reversed, shuffleSeed);
}

// The value of a dimension at a shuffled index.
inline std::uint32_t pointBits(const Scramble& s, std::uint32_t shuffled) {
  const std::uint32_t reversedPoint =
      s.second ? detail::reversedSecondDimension(shuffled) : detail::reverseBits(shuffled);
  return detail::reverseBits(detail::laineKarras(reversedPoint, s.pointSeed));
}

inline std::uint32_t sampleBits(const Scramble& s, std::uint32_t index) {
  return pointBits(s, shuffledIndex(s.shuffleSeed, index));
}

// 24 bits: every value is exactly representable and below 1.
inline float toUnit(std::uint32_t bits) { return float(bits >> 8) * (1.0f / 16777216.0f); }

namespace detail {

// toUnit(reverseBits(x)): the top 24 bits of the reversal are the low 24
// bits of x reversed, three byte lookups instead of the whole reversal.
inline float unitOfReversed(std::uint32_t x) {
  const std::uint32_t r =
      kByteReversal.at[0][x & 0xFFu] | kByteReversal.at[1][(x >> 8) & 0xFFu] | kByteReversal.at[2][(x >> 16) & 0xFFu];
  return float(r) * (1.0f / 16777216.0f);
}

}  // namespace detail

// sample()'s values from a shuffled index and a dimension's point seed:
// the first and the second dimension of a pair.
inline float firstUnit(std::uint32_t pointSeed, std::uint32_t shuffled) {
  return detail::unitOfReversed(detail::laineKarras(detail::reverseBits(shuffled), pointSeed));
}
inline float secondUnit(std::uint32_t pointSeed, std::uint32_t shuffled) {
  return detail::unitOfReversed(detail::laineKarras(detail::reversedSecondDimension(shuffled), pointSeed));
}

// ---- both dimensions of a pair at many indices at once

// What the values of a pair take from the sequence key: its index shuffle
// and the scramble of each of its two dimensions.
struct PairSeeds {
  std::uint32_t shuffleSeed = 0, firstSeed = 0, secondSeed = 0;
};
inline PairSeeds pairSeedsOf(std::uint64_t key, int pair) {
  return {shuffleSeedOf(key, pair), pointSeedOf(key, 2 * pair), pointSeedOf(key, 2 * pair + 1)};
}

// Values are made in groups of this many indices: the arrays pairUnits
// fills have room for n rounded up to a multiple of it.
inline constexpr int kUnitLanes = 8;

namespace detail {

// The ways pairUnits and pairUnitsAt have of making their values, for the
// tests to hold each to the sequence: plain code, AVX2, AVX2 with GFNI's bit
// reversal, and AVX-512's 64-bit lanes for pairUnitsAt's key mixes (pairUnits
// has no wider form than AVX2 with GFNI, which it then uses).
enum class UnitKernel { kPlain, kAvx2, kAvx2Gfni, kAvx512Gfni };
using PairUnitsFn = void (*)(const PairSeeds&, std::uint32_t, int, float*, float*);
using PairUnitsAtFn = float (*)(std::uint64_t sequence, int dim, std::uint32_t index, PairSeeds& seeds, float* firstDim,
                                float* secondDim);
// Null where this processor or build lacks the instructions.
PairUnitsFn pairUnitsKernel(UnitKernel kind);
PairUnitsAtFn pairUnitsAtKernel(UnitKernel kind);
// The one pairUnits and pairUnitsAt use: the widest there is.
UnitKernel chosenUnitKernel();
// pairUnits' and pairUnitsAt's kernels; until the first call, ones that
// choose them.
extern std::atomic<PairUnitsFn> pairUnitsChosen;
extern std::atomic<PairUnitsAtFn> pairUnitsAtChosen;

}  // namespace detail

// sample()'s values of the first and second dimension of dim's pair at one
// index of the sequence key `sequence`, into *firstDim and *secondDim, with
// the pair's seeds (pairSeedsOf) left in `seeds`; the one of dim returned:
// what a one-sample loop draws of a fresh key. The widest instructions there
// are mix the key for the three seeds at once and make both values in
// vector lanes, with no table look-up (in a render the tables are seldom in
// the nearest cache).
inline float pairUnitsAt(std::uint64_t sequence, int dim, std::uint32_t index, PairSeeds& seeds, float* firstDim,
                         float* secondDim) {
  return detail::pairUnitsAtChosen.load(std::memory_order_relaxed)(sequence, dim, index, seeds, firstDim, secondDim);
}

// sample()'s values of the pair's first and second dimension at the indices
// first, first + 1, ..., first + n - 1 (modulo 2^32), into firstDim[k] and
// secondDim[k]. The widest instructions the processor has are used; every
// value is the same bit for bit.
inline void pairUnits(const PairSeeds& seeds, std::uint32_t first, int n, float* firstDim, float* secondDim) {
  detail::pairUnitsChosen.load(std::memory_order_relaxed)(seeds, first, n, firstDim, secondDim);
}

}  // namespace dmc
}  // namespace KUtils
