#include "sampling/dmc.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define KALO_DMC_X86 1
#endif

namespace KUtils {
namespace dmc {

Scramble scrambleOf(std::uint64_t key, int dim) {
  if (dim < 0) dim = 0;
  Scramble s;
  s.shuffleSeed = shuffleSeedOf(key, dim >> 1);
  s.pointSeed = pointSeedOf(key, dim);
  s.second = std::uint32_t(dim) & 1u;
  return s;
}

Scramble scrambleOf(std::uint64_t key, int dim, std::uint32_t shuffleSeed) {
  if (dim < 0) dim = 0;
  Scramble s;
  s.shuffleSeed = shuffleSeed;
  s.pointSeed = pointSeedOf(key, dim);
  s.second = std::uint32_t(dim) & 1u;
  return s;
}

std::uint32_t sampleBits(std::uint64_t key, std::uint32_t index, int dim) {
  return sampleBits(scrambleOf(key, dim), index);
}

float sample(std::uint64_t key, std::uint32_t index, int dim) { return toUnit(sampleBits(key, index, dim)); }

namespace {

void pairUnitsPlain(const PairSeeds& s, std::uint32_t first, int n, float* firstDim, float* secondDim) {
  for (int k = 0; k < n; k++) {
    const std::uint32_t shuffled = shuffledIndex(s.shuffleSeed, first + std::uint32_t(k));
    firstDim[k] = firstUnit(s.firstSeed, shuffled);
    secondDim[k] = secondUnit(s.secondSeed, shuffled);
  }
}

// Both values of a pair at one index: the first dimension's in lane 0, the
// second's in lane 1 (a vector, so that they stay in one register).
typedef float UnitPair __attribute__((vector_size(16)));

// pairUnitsAt's stores and answer from both values.
inline float storeUnits(UnitPair units, int dim, float* firstDim, float* secondDim) {
  *firstDim = units[0];
  *secondDim = units[1];
  return dim & 1 ? units[1] : units[0];
}

float pairUnitsAtPlain(std::uint64_t sequence, int dim, std::uint32_t index, PairSeeds& seeds, float* firstDim,
                       float* secondDim) {
  const PairSeeds s = pairSeedsOf(sequence, dim >> 1);
  seeds = s;
  const std::uint32_t shuffled = shuffledIndex(s.shuffleSeed, index);
  return storeUnits(UnitPair{firstUnit(s.firstSeed, shuffled), secondUnit(s.secondSeed, shuffled), 0.0f, 0.0f}, dim,
                    firstDim, secondDim);
}

#ifdef KALO_DMC_X86

// With GFNI, whose affine step applies an 8-by-8 bit matrix of its own to
// the bytes of each 64-bit lane, the second dimension's map is shortened:
// its first three steps move bits only within bytes, alike in every byte,
// so one matrix makes them together with the reversal's mirroring of the
// bytes. The index is shuffled in every lane; the low half then carries the
// first dimension, the high half the second.
constexpr std::uint8_t mirroredByte(std::uint8_t x) {
  std::uint8_t r = 0;
  for (int i = 0; i < 8; i++)
    if (x & (1u << i)) r = std::uint8_t(r | (0x80u >> i));
  return r;
}
constexpr std::uint8_t secondStepsInByte(std::uint8_t x) {
  x = std::uint8_t(x ^ ((x >> 1) & 0x55u));
  x = std::uint8_t(x ^ ((x >> 2) & 0x33u));
  return std::uint8_t(x ^ ((x >> 4) & 0x0Fu));
}
// The affine step's matrix for a linear map f of bytes: bit i of a result
// is the parity of the input's bits in byte 7 - i of the matrix.
template <class F>
constexpr std::uint64_t affineMatrixOf(F f) {
  std::uint64_t m = 0;
  for (int i = 0; i < 8; i++) {
    std::uint64_t row = 0;
    for (int j = 0; j < 8; j++)
      if ((f(std::uint8_t(1u << j)) >> i) & 1u) row |= 1u << j;
    m |= row << (8 * (7 - i));
  }
  return m;
}
constexpr std::uint64_t kMirrorMatrix = affineMatrixOf(mirroredByte);
static_assert(kMirrorMatrix == 0x8040201008040201ull);
constexpr std::uint64_t kMirrorThenSecondSteps =
    affineMatrixOf([](std::uint8_t x) { return secondStepsInByte(mirroredByte(x)); });

// Byte maps as pshufb tables by nibble: the bits of a byte mirrored, and
// mirrored then put through the second dimension's within-byte steps. Both
// maps are linear over GF(2): a byte's image is the XOR of its nibbles'.
struct NibbleTables {
  // Each table twice: once for each 128-bit half of a 256-bit shuffle.
  alignas(32) std::uint8_t mirrorLow[32] = {}, mirrorHigh[32] = {}, secondLow[32] = {}, secondHigh[32] = {};
  constexpr NibbleTables() {
    for (int n = 0; n < 32; n++) {
      const std::uint8_t low = std::uint8_t(n & 15), high = std::uint8_t(low << 4);
      mirrorLow[n] = mirroredByte(low);
      mirrorHigh[n] = mirroredByte(high);
      secondLow[n] = secondStepsInByte(mirroredByte(low));
      secondHigh[n] = secondStepsInByte(mirroredByte(high));
    }
  }
};
inline constexpr NibbleTables kNibble{};

__attribute__((target("avx2"))) inline __m128i table128(const std::uint8_t* t) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(t));
}
__attribute__((target("avx2"))) inline __m256i table256(const std::uint8_t* t) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(t));
}

// The kernels' constants, read through a pointer the compiler cannot see
// through: they then stay memory operands of the instructions that use
// them, instead of each being built in a register (two or three
// instructions) for a call that uses it once or twice.
template <class T>
struct alignas(32) Splat8 {
  T v[8];
  constexpr explicit Splat8(T x) : v{x, x, x, x, x, x, x, x} {}
};
struct LaneConstants {
  Splat8<std::uint32_t> nibble{0x0F0F0F0Fu}, one{1u}, eight{8u}, acrossBytes{0x00FF00FFu};
  // laineKarras' multipliers.
  Splat8<std::uint32_t> lk0{0x3d20adeau}, lk1{0x05526c56u}, lk2{0x53a22864u};
  Splat8<float> unit{1.0f / 16777216.0f};
};
inline constexpr LaneConstants kLaneConstants{};

template <class T>
inline const T& opaque(const T& x) {
  const T* p = &x;
  asm("" : "+r"(p));
  return *p;
}

__attribute__((target("avx2"))) inline __m128i lanes128(const Splat8<std::uint32_t>& c) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(c.v));
}
__attribute__((target("avx2"))) inline __m256i lanes256(const Splat8<std::uint32_t>& c) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(c.v));
}

// Eight indices at a time. The same steps as the plain code, but the bit
// reversals are byte shuffles (with nibble look-ups in a register, or GFNI's
// affine step, which reverses the bits of each byte at once), and the second
// dimension's table lookups are the linear map they tabulate: that map of
// reverse(u) is a Pascal triangle modulo 2 over the bit indices, whose steps
// within bytes go with the reversal's mirroring of each byte (a look-up or
// an affine step of their own), leaving two shift-and-xor steps across
// bytes.

__attribute__((target("avx2"))) inline __m256i byteSwap(__m256i x) {
  const __m256i order = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6, 5, 4,
                                         11, 10, 9, 8, 15, 14, 13, 12);
  return _mm256_shuffle_epi8(x, order);
}

__attribute__((target("avx2,gfni"))) inline __m256i reverseLanesGfni(__m256i x) {
  // The affine matrix whose row i picks bit 7 - i of each byte.
  const __m256i mirror = _mm256_set1_epi64x(0x8040201008040201ll);
  return byteSwap(_mm256_gf2p8affine_epi64_epi8(x, mirror, 0));
}

// A seed in all eight lanes, and its multiplier (seed >> 16) | 1.
__attribute__((target("avx2"))) inline __m256i seedLanes8(const LaneConstants& c, const std::uint32_t& seed,
                                                          __m256i& times) {
  const __m256i lanes = _mm256_broadcastd_epi32(_mm_cvtsi32_si128(int(seed)));
  times = _mm256_or_si256(_mm256_srli_epi32(lanes, 16), lanes256(c.one));
  return lanes;
}

// laineKarras in eight lanes with a seed of seedLanes8.
__attribute__((target("avx2"))) inline __m256i laineKarras8(const LaneConstants& c, __m256i x, __m256i seed,
                                                            __m256i times) {
  x = _mm256_xor_si256(x, _mm256_mullo_epi32(x, lanes256(c.lk0)));
  x = _mm256_mullo_epi32(_mm256_add_epi32(x, seed), times);
  x = _mm256_xor_si256(x, _mm256_mullo_epi32(x, lanes256(c.lk1)));
  return _mm256_xor_si256(x, _mm256_mullo_epi32(x, lanes256(c.lk2)));
}

// (The seeds are read once: the stores could alias them.)
__attribute__((target("avx2"))) void pairUnitsAvx2(const PairSeeds& seeds, std::uint32_t first, int n, float* firstDim,
                                                   float* secondDim) {
  const LaneConstants& c = opaque(kLaneConstants);
  const NibbleTables& t = opaque(kNibble);
  __m256i shuffleTimes, firstTimes, secondTimes;
  const __m256i shuffleSeed = seedLanes8(c, seeds.shuffleSeed, shuffleTimes);
  const __m256i firstSeed = seedLanes8(c, seeds.firstSeed, firstTimes);
  const __m256i secondSeed = seedLanes8(c, seeds.secondSeed, secondTimes);
  const __m256i mirrorLow = table256(t.mirrorLow), mirrorHigh = table256(t.mirrorHigh);
  // Each byte's bits mirrored.
  const auto mirror = [&](__m256i x) __attribute__((target("avx2"))) {
    const __m256i nibble = lanes256(c.nibble);
    return _mm256_or_si256(_mm256_shuffle_epi8(mirrorLow, _mm256_and_si256(x, nibble)),
                           _mm256_shuffle_epi8(mirrorHigh, _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble)));
  };
  // toUnit of the reversal of x: each byte mirrored, then the bytes
  // reversed and shifted down by 8 bits in one shuffle.
  const auto units = [&](__m256i x) __attribute__((target("avx2"))) {
    const __m256i bits = _mm256_shuffle_epi8(
        mirror(x), _mm256_setr_epi8(2, 1, 0, -128, 6, 5, 4, -128, 10, 9, 8, -128, 14, 13, 12, -128, 2, 1, 0, -128, 6, 5,
                                    4, -128, 10, 9, 8, -128, 14, 13, 12, -128));
    return _mm256_mul_ps(_mm256_cvtepi32_ps(bits), _mm256_load_ps(c.unit.v));
  };
  __m256i index = _mm256_add_epi32(_mm256_set1_epi32(int(first)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  for (int k = 0; k < n; k += kUnitLanes, index = _mm256_add_epi32(index, lanes256(c.eight))) {
    const __m256i shuffled = laineKarras8(c, mirror(byteSwap(index)), shuffleSeed, shuffleTimes);
    // reverse(shuffled) and the second dimension's map of it from one split
    // into nibbles (as in the one-index kernel).
    const __m256i swapped = byteSwap(shuffled);
    const __m256i nibble = lanes256(c.nibble);
    const __m256i lo = _mm256_and_si256(swapped, nibble), hi = _mm256_and_si256(_mm256_srli_epi16(swapped, 4), nibble);
    const __m256i w = _mm256_or_si256(_mm256_shuffle_epi8(mirrorLow, lo), _mm256_shuffle_epi8(mirrorHigh, hi));
    __m256i v = _mm256_xor_si256(_mm256_shuffle_epi8(table256(t.secondLow), lo),
                                 _mm256_shuffle_epi8(table256(t.secondHigh), hi));
    v = _mm256_xor_si256(v, _mm256_and_si256(_mm256_srli_epi32(v, 8), lanes256(c.acrossBytes)));
    v = _mm256_xor_si256(v, _mm256_srli_epi32(v, 16));
    _mm256_storeu_ps(firstDim + k, units(laineKarras8(c, w, firstSeed, firstTimes)));
    _mm256_storeu_ps(secondDim + k, units(laineKarras8(c, v, secondSeed, secondTimes)));
  }
}

// With GFNI the second dimension's within-byte steps go with the mirroring
// of the reversal's bytes (one affine step with its own matrix), and the
// final shift with its byte shuffle.
__attribute__((target("avx2,gfni"))) void pairUnitsAvx2Gfni(const PairSeeds& seeds, std::uint32_t first, int n,
                                                            float* firstDim, float* secondDim) {
  const LaneConstants& c = opaque(kLaneConstants);
  __m256i shuffleTimes, firstTimes, secondTimes;
  const __m256i shuffleSeed = seedLanes8(c, seeds.shuffleSeed, shuffleTimes);
  const __m256i firstSeed = seedLanes8(c, seeds.firstSeed, firstTimes);
  const __m256i secondSeed = seedLanes8(c, seeds.secondSeed, secondTimes);
  const __m256i mirror = _mm256_set1_epi64x(std::int64_t(kMirrorMatrix));
  const __m256i mirrorThenSecond = _mm256_set1_epi64x(std::int64_t(kMirrorThenSecondSteps));
  const __m256i toUnitBytes = _mm256_setr_epi8(2, 1, 0, -128, 6, 5, 4, -128, 10, 9, 8, -128, 14, 13, 12, -128, 2, 1, 0,
                                               -128, 6, 5, 4, -128, 10, 9, 8, -128, 14, 13, 12, -128);
  const auto units = [&](__m256i x) __attribute__((target("avx2,gfni"))) {
    return _mm256_mul_ps(
        _mm256_cvtepi32_ps(_mm256_shuffle_epi8(_mm256_gf2p8affine_epi64_epi8(x, mirror, 0), toUnitBytes)),
        _mm256_load_ps(c.unit.v));
  };
  __m256i index = _mm256_add_epi32(_mm256_set1_epi32(int(first)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  for (int k = 0; k < n; k += kUnitLanes, index = _mm256_add_epi32(index, lanes256(c.eight))) {
    const __m256i shuffled = laineKarras8(c, reverseLanesGfni(index), shuffleSeed, shuffleTimes);
    const __m256i w = reverseLanesGfni(shuffled);
    __m256i v = byteSwap(_mm256_gf2p8affine_epi64_epi8(shuffled, mirrorThenSecond, 0));
    v = _mm256_xor_si256(v, _mm256_and_si256(_mm256_srli_epi32(v, 8), lanes256(c.acrossBytes)));
    v = _mm256_xor_si256(v, _mm256_srli_epi32(v, 16));
    _mm256_storeu_ps(firstDim + k, units(laineKarras8(c, w, firstSeed, firstTimes)));
    _mm256_storeu_ps(secondDim + k, units(laineKarras8(c, v, secondSeed, secondTimes)));
  }
}

// One index: the same steps in the lanes of 128-bit registers. The index is
// shuffled in lane 0; lane 0 then carries the first dimension and lane 1
// the second (each with its own seed), so both come out of one pass.

__attribute__((target("avx2"))) inline __m128i reverseLanes128(__m128i x) {
  const __m128i order = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  const __m128i nibble = _mm_set1_epi8(0x0F);
  x = _mm_shuffle_epi8(x, order);
  const __m128i lo = _mm_shuffle_epi8(table128(kNibble.mirrorLow), _mm_and_si128(x, nibble));
  const __m128i hi = _mm_shuffle_epi8(table128(kNibble.mirrorHigh), _mm_and_si128(_mm_srli_epi16(x, 4), nibble));
  return _mm_or_si128(lo, hi);
}

__attribute__((target("avx2,gfni"))) inline __m128i reverseLanes128Gfni(__m128i x) {
  const __m128i order = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  return _mm_shuffle_epi8(_mm_gf2p8affine_epi64_epi8(x, _mm_set1_epi64x(0x8040201008040201ll), 0), order);
}

// shuffleSeeds: the shuffle's seed in every lane; pointSeeds: the first
// dimension's seed in lanes 0 and 1, the second's in lanes 2 and 3.
__attribute__((target("avx2,gfni"))) inline UnitPair pairUnitsAtGfni(__m128i shuffleSeeds, __m128i pointSeeds,
                                                                     std::uint32_t index) {
  const LaneConstants& c = opaque(kLaneConstants);
  const __m128i mirror = _mm_set1_epi64x(std::int64_t(kMirrorMatrix));
  const __m128i swapBytes = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  // laineKarras in each lane with that lane's seed, after its first step.
  const auto scramble = [&c](__m128i x, __m128i seeds) __attribute__((target("avx2"))) {
    x = _mm_mullo_epi32(_mm_add_epi32(x, seeds), _mm_or_si128(_mm_srli_epi32(seeds, 16), lanes128(c.one)));
    x = _mm_xor_si128(x, _mm_mullo_epi32(x, lanes128(c.lk1)));
    return _mm_xor_si128(x, _mm_mullo_epi32(x, lanes128(c.lk2)));
  };
  const auto firstStep = [&c](__m128i x) __attribute__((target("avx2"))) {
    return _mm_xor_si128(x, _mm_mullo_epi32(x, lanes128(c.lk0)));
  };
  // Index 0 (a one-sample loop's) reverses to 0, which the first step leaves
  // as it is.
  __m128i shuffled;
  if (index == 0) [[likely]] {
    shuffled = scramble(_mm_setzero_si128(), shuffleSeeds);
  } else {
    const __m128i reversedIndex =
        _mm_shuffle_epi8(_mm_gf2p8affine_epi64_epi8(_mm_set1_epi32(int(index)), mirror, 0), swapBytes);
    shuffled = scramble(firstStep(reversedIndex), shuffleSeeds);
  }
  // reverse(shuffled) below, the within-byte steps of
  // reversedSecondFromReversed of it above; then its steps across bytes
  // above only.
  __m128i w = _mm_shuffle_epi8(
      _mm_gf2p8affine_epi64_epi8(shuffled,
                                 _mm_set_epi64x(std::int64_t(kMirrorThenSecondSteps), std::int64_t(kMirrorMatrix)), 0),
      swapBytes);
  w = _mm_xor_si128(w, _mm_and_si128(_mm_srli_epi32(w, 8), _mm_set_epi32(0x00FF00FF, 0x00FF00FF, 0, 0)));
  w = _mm_xor_si128(w, _mm_and_si128(_mm_srli_epi32(w, 16), _mm_set_epi32(-1, -1, 0, 0)));
  const __m128i scrambled = scramble(firstStep(w), pointSeeds);
  // Reversed and shifted down by 8 bits (the top 24 bits toUnit takes), lane
  // 2 moving to lane 1 on the way: byte shuffles that also drop a byte.
  const __m128i bits = _mm_shuffle_epi8(_mm_gf2p8affine_epi64_epi8(scrambled, mirror, 0),
                                        _mm_setr_epi8(2, 1, 0, -128, 10, 9, 8, -128, 2, 1, 0, -128, 10, 9, 8, -128));
  return UnitPair(_mm_mul_ps(_mm_cvtepi32_ps(bits), _mm_load_ps(c.unit.v)));
}

// a * m in each 64-bit lane (modulo 2^64), from AVX2's products of 32-bit
// halves.
__attribute__((target("avx2"))) inline __m256i mulLanes64(__m256i a, std::uint64_t m) {
  const __m256i low = _mm256_set1_epi64x(std::int64_t(m & 0xFFFFFFFFu));
  const __m256i high = _mm256_set1_epi64x(std::int64_t(m >> 32));
  const __m256i cross = _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(a, 32), low), _mm256_mul_epu32(a, high));
  return _mm256_add_epi64(_mm256_mul_epu32(a, low), _mm256_slli_epi64(cross, 32));
}

// pairSeedsOf's three key mixes in 64-bit lanes 0 to 2: mixKey(sequence, b)
// for b = 0x10000 + pair, 0x20000 + 2 pair and 0x20001 + 2 pair, each seed
// the high half of its lane (pair >= 0).
__attribute__((target("avx2"))) inline __m256i pairSeedMixes(std::uint64_t sequence, int pair) {
  constexpr std::uint64_t m1 = 0xbf58476d1ce4e5b9ull, m2 = 0x94d049bb133111ebull;
  // b * m1: the bases' products, and pair * m1 once or twice (none for the
  // first pair, which most values are of).
  const __m256i bases =
      _mm256_setr_epi64x(std::int64_t(0x10000u * m1), std::int64_t(0x20000u * m1), std::int64_t(0x20001u * m1), 0);
  __m256i z = _mm256_add_epi64(_mm256_set1_epi64x(std::int64_t(sequence + 0x9e3779b97f4a7c15ull)), bases);
  if (pair != 0) [[unlikely]]
    z = _mm256_add_epi64(z, _mm256_sllv_epi64(_mm256_set1_epi64x(std::int64_t(std::uint64_t(pair) * m1)),
                                              _mm256_setr_epi64x(0, 1, 1, 0)));
  z = mulLanes64(_mm256_xor_si256(z, _mm256_srli_epi64(z, 30)), m1);
  z = mulLanes64(_mm256_xor_si256(z, _mm256_srli_epi64(z, 27)), m2);
  return _mm256_xor_si256(z, _mm256_srli_epi64(z, 31));
}

__attribute__((target("avx2"))) float pairUnitsAtAvx2(std::uint64_t sequence, int dim, std::uint32_t index,
                                                      PairSeeds& seeds, float* firstDim, float* secondDim) {
  const LaneConstants& c = opaque(kLaneConstants);
  // laineKarras' steps after the seed's multiplier, in each lane.
  const auto tail = [&c](__m128i x) __attribute__((target("avx2"))) {
    x = _mm_xor_si128(x, _mm_mullo_epi32(x, lanes128(c.lk1)));
    return _mm_xor_si128(x, _mm_mullo_epi32(x, lanes128(c.lk2)));
  };
  // The seeds in lanes 0 to 2: the index shuffle's, the first dimension's
  // and the second's.
  const __m128i seedLanes = _mm256_castsi256_si128(
      _mm256_permutevar8x32_epi32(pairSeedMixes(sequence, dim >> 1), _mm256_setr_epi32(1, 3, 5, 7, 1, 3, 5, 7)));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(&seeds.shuffleSeed), seedLanes);
  seeds.secondSeed = std::uint32_t(_mm_extract_epi32(seedLanes, 2));
  const __m128i times = _mm_or_si128(_mm_srli_epi32(seedLanes, 16), lanes128(c.one));
  // The shuffled index in lane 0. Index 0 (a one-sample loop's) reverses to
  // 0, which laineKarras' first step leaves as it is.
  __m128i shuffled;
  if (index == 0) [[likely]] {
    shuffled = _mm_mullo_epi32(seedLanes, times);
  } else {
    const __m128i r = reverseLanes128(_mm_cvtsi32_si128(int(index)));
    shuffled = _mm_mullo_epi32(_mm_add_epi32(_mm_xor_si128(r, _mm_mullo_epi32(r, lanes128(c.lk0))), seedLanes), times);
  }
  shuffled = tail(shuffled);
  // reverse(shuffled) and the second dimension's map of it from one split
  // into nibbles: the bytes swapped, each byte then mirrored, or mirrored
  // and put through the within-byte steps; then the steps across bytes.
  const __m128i nibble = lanes128(c.nibble);
  const __m128i swapped =
      _mm_shuffle_epi8(shuffled, _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
  const __m128i lo = _mm_and_si128(swapped, nibble), hi = _mm_and_si128(_mm_srli_epi16(swapped, 4), nibble);
  const NibbleTables& t = opaque(kNibble);
  const __m128i mirrorLow = table128(t.mirrorLow), mirrorHigh = table128(t.mirrorHigh);
  const __m128i w = _mm_or_si128(_mm_shuffle_epi8(mirrorLow, lo), _mm_shuffle_epi8(mirrorHigh, hi));
  __m128i v = _mm_xor_si128(_mm_shuffle_epi8(table128(t.secondLow), lo), _mm_shuffle_epi8(table128(t.secondHigh), hi));
  v = _mm_xor_si128(v, _mm_and_si128(_mm_srli_epi32(v, 8), lanes128(c.acrossBytes)));
  v = _mm_xor_si128(v, _mm_srli_epi32(v, 16));
  // laineKarras of both with their seeds.
  __m128i x = _mm_unpacklo_epi32(w, v);
  x = _mm_xor_si128(x, _mm_mullo_epi32(x, lanes128(c.lk0)));
  x = tail(_mm_mullo_epi32(_mm_add_epi32(x, _mm_srli_si128(seedLanes, 4)), _mm_srli_si128(times, 4)));
  // toUnit of their reversals: each byte mirrored, then the bytes reversed
  // and shifted down by 8 bits in one shuffle.
  const __m128i mirrored = _mm_or_si128(_mm_shuffle_epi8(mirrorLow, _mm_and_si128(x, nibble)),
                                        _mm_shuffle_epi8(mirrorHigh, _mm_and_si128(_mm_srli_epi16(x, 4), nibble)));
  const __m128i bits =
      _mm_shuffle_epi8(mirrored, _mm_setr_epi8(2, 1, 0, -128, 6, 5, 4, -128, 10, 9, 8, -128, 14, 13, 12, -128));
  return storeUnits(UnitPair(_mm_mul_ps(_mm_cvtepi32_ps(bits), _mm_load_ps(c.unit.v))), dim, firstDim, secondDim);
}

__attribute__((target("avx2,gfni"))) float pairUnitsAtAvx2Gfni(std::uint64_t sequence, int dim, std::uint32_t index,
                                                               PairSeeds& seeds, float* firstDim, float* secondDim) {
  const PairSeeds s = pairSeedsOf(sequence, dim >> 1);
  seeds = s;
  return storeUnits(
      pairUnitsAtGfni(_mm_set1_epi32(int(s.shuffleSeed)),
                      _mm_setr_epi32(int(s.firstSeed), int(s.firstSeed), int(s.secondSeed), int(s.secondSeed)), index),
      dim, firstDim, secondDim);
}

// The three key mixes of pairSeedsOf in 64-bit lanes: mixKey(sequence, b)
// for b = 0x10000 + pair, 0x20000 + 2 pair and 0x20001 + 2 pair, each seed
// the high half of its lane.
__attribute__((target("avx2,avx512f,avx512vl,avx512dq,gfni"))) float pairUnitsAtAvx512Gfni(
    std::uint64_t sequence, int dim, std::uint32_t index, PairSeeds& seeds, float* firstDim, float* secondDim) {
  const int pair = dim >> 1;
  constexpr std::uint64_t k1 = 0xbf58476d1ce4e5b9ull, k2 = 0x94d049bb133111ebull;
  const __m256i m1 = _mm256_set1_epi64x(std::int64_t(k1));
  const __m256i m2 = _mm256_set1_epi64x(std::int64_t(k2));
  // b * m1: the bases' products, and pair * m1 once or twice (none for the
  // first pair, which most values are of).
  __m256i z = _mm256_add_epi64(
      _mm256_set1_epi64x(std::int64_t(sequence + 0x9e3779b97f4a7c15ull)),
      _mm256_setr_epi64x(std::int64_t(0x10000u * k1), std::int64_t(0x20000u * k1), std::int64_t(0x20001u * k1), 0));
  if (pair != 0) [[unlikely]]
    z = _mm256_add_epi64(
        z, _mm256_mullo_epi64(_mm256_set1_epi64x(pair),
                              _mm256_setr_epi64x(std::int64_t(k1), std::int64_t(2 * k1), std::int64_t(2 * k1), 0)));
  z = _mm256_mullo_epi64(_mm256_xor_si256(z, _mm256_srli_epi64(z, 30)), m1);
  z = _mm256_mullo_epi64(_mm256_xor_si256(z, _mm256_srli_epi64(z, 27)), m2);
  z = _mm256_xor_si256(z, _mm256_srli_epi64(z, 31));
  const __m128i seedLanes =
      _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(z, _mm256_setr_epi32(1, 3, 5, 7, 1, 3, 5, 7)));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(&seeds.shuffleSeed), seedLanes);
  seeds.secondSeed = std::uint32_t(_mm_extract_epi32(seedLanes, 2));
  return storeUnits(pairUnitsAtGfni(_mm_shuffle_epi32(seedLanes, 0x00), _mm_shuffle_epi32(seedLanes, 0xA5), index), dim,
                    firstDim, secondDim);
}

#endif  // KALO_DMC_X86

#ifdef KALO_DMC_X86
bool haveAvx512Gfni() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("gfni") && __builtin_cpu_supports("avx512f") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq");
}
#endif

detail::UnitKernel chooseKernel() {
#ifdef KALO_DMC_X86
  if (haveAvx512Gfni()) return detail::UnitKernel::kAvx512Gfni;
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2"))
    return __builtin_cpu_supports("gfni") ? detail::UnitKernel::kAvx2Gfni : detail::UnitKernel::kAvx2;
#endif
  return detail::UnitKernel::kPlain;
}

}  // namespace

namespace detail {

PairUnitsFn pairUnitsKernel(UnitKernel kind) {
  switch (kind) {
    case UnitKernel::kPlain: return pairUnitsPlain;
#ifdef KALO_DMC_X86
    case UnitKernel::kAvx2: __builtin_cpu_init(); return __builtin_cpu_supports("avx2") ? pairUnitsAvx2 : nullptr;
    case UnitKernel::kAvx2Gfni:
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("gfni") ? pairUnitsAvx2Gfni : nullptr;
    case UnitKernel::kAvx512Gfni: return haveAvx512Gfni() ? pairUnitsAvx2Gfni : nullptr;
#endif
    default: return nullptr;
  }
}

PairUnitsAtFn pairUnitsAtKernel(UnitKernel kind) {
  switch (kind) {
    case UnitKernel::kPlain: return pairUnitsAtPlain;
#ifdef KALO_DMC_X86
    case UnitKernel::kAvx2: __builtin_cpu_init(); return __builtin_cpu_supports("avx2") ? pairUnitsAtAvx2 : nullptr;
    case UnitKernel::kAvx2Gfni:
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("gfni") ? pairUnitsAtAvx2Gfni : nullptr;
    case UnitKernel::kAvx512Gfni: return haveAvx512Gfni() ? pairUnitsAtAvx512Gfni : nullptr;
#endif
    default: return nullptr;
  }
}

UnitKernel chosenUnitKernel() {
  static const UnitKernel chosen = chooseKernel();
  return chosen;
}

namespace {
void choosePairUnits(const PairSeeds& seeds, std::uint32_t first, int n, float* firstDim, float* secondDim) {
  const PairUnitsFn fn = pairUnitsKernel(chosenUnitKernel());
  pairUnitsChosen.store(fn, std::memory_order_relaxed);
  fn(seeds, first, n, firstDim, secondDim);
}
float choosePairUnitsAt(std::uint64_t sequence, int dim, std::uint32_t index, PairSeeds& seeds, float* firstDim,
                        float* secondDim) {
  const PairUnitsAtFn fn = pairUnitsAtKernel(chosenUnitKernel());
  pairUnitsAtChosen.store(fn, std::memory_order_relaxed);
  return fn(sequence, dim, index, seeds, firstDim, secondDim);
}
}  // namespace

std::atomic<PairUnitsFn> pairUnitsChosen{choosePairUnits};
std::atomic<PairUnitsAtFn> pairUnitsAtChosen{choosePairUnitsAt};

}  // namespace detail

}  // namespace dmc
}  // namespace KUtils
