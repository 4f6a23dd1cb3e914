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

// Eight indices at a time. The same steps as the plain code, but the bit
// reversals are byte shuffles (or GFNI's affine step, which reverses the bits
// of each byte at once), and the second dimension's table lookups are the
// linear map they tabulate: that map of reverse(u) is a Pascal triangle
// modulo 2 over the bit indices, five shift-and-xor steps.

__attribute__((target("avx2"))) inline __m256i byteSwap(__m256i x) {
  const __m256i order = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6, 5, 4,
                                         11, 10, 9, 8, 15, 14, 13, 12);
  return _mm256_shuffle_epi8(x, order);
}

// The bits of each 32-bit lane reversed: the bytes swapped, then the bits of
// each byte reversed by two nibble lookups.
__attribute__((target("avx2"))) inline __m256i reverseLanes(__m256i x) {
  const __m256i low =
      _mm256_setr_epi8(0x00, 0x80, 0x40, 0xC0, 0x20, 0xA0, 0x60, 0xE0, 0x10, 0x90, 0x50, 0xD0, 0x30, 0xB0, 0x70, 0xF0,
                       0x00, 0x80, 0x40, 0xC0, 0x20, 0xA0, 0x60, 0xE0, 0x10, 0x90, 0x50, 0xD0, 0x30, 0xB0, 0x70, 0xF0);
  const __m256i high = _mm256_setr_epi8(0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE, 0x1, 0x9, 0x5, 0xD, 0x3, 0xB, 0x7, 0xF,
                                        0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE, 0x1, 0x9, 0x5, 0xD, 0x3, 0xB, 0x7, 0xF);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  x = byteSwap(x);
  const __m256i lo = _mm256_shuffle_epi8(low, _mm256_and_si256(x, nibble));
  const __m256i hi = _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble));
  return _mm256_or_si256(lo, hi);
}

__attribute__((target("avx2,gfni"))) inline __m256i reverseLanesGfni(__m256i x) {
  // The affine matrix whose row i picks bit 7 - i of each byte.
  const __m256i mirror = _mm256_set1_epi64x(0x8040201008040201ll);
  return byteSwap(_mm256_gf2p8affine_epi64_epi8(x, mirror, 0));
}

__attribute__((target("avx2"))) inline __m256i laineKarrasLanes(__m256i x, std::uint32_t seed) {
  x = _mm256_xor_si256(x, _mm256_mullo_epi32(x, _mm256_set1_epi32(0x3d20adea)));
  x = _mm256_add_epi32(x, _mm256_set1_epi32(int(seed)));
  x = _mm256_mullo_epi32(x, _mm256_set1_epi32(int((seed >> 16) | 1u)));
  x = _mm256_xor_si256(x, _mm256_mullo_epi32(x, _mm256_set1_epi32(0x05526c56)));
  return _mm256_xor_si256(x, _mm256_mullo_epi32(x, _mm256_set1_epi32(0x53a22864)));
}

__attribute__((target("avx2"))) inline __m256i reversedSecondFromReversed(__m256i w) {
  w = _mm256_xor_si256(w, _mm256_and_si256(_mm256_srli_epi32(w, 1), _mm256_set1_epi32(0x55555555)));
  w = _mm256_xor_si256(w, _mm256_and_si256(_mm256_srli_epi32(w, 2), _mm256_set1_epi32(0x33333333)));
  w = _mm256_xor_si256(w, _mm256_and_si256(_mm256_srli_epi32(w, 4), _mm256_set1_epi32(0x0F0F0F0F)));
  w = _mm256_xor_si256(w, _mm256_and_si256(_mm256_srli_epi32(w, 8), _mm256_set1_epi32(0x00FF00FF)));
  return _mm256_xor_si256(w, _mm256_srli_epi32(w, 16));
}

// toUnit of already reversed bits: 24 bits, exact in a float.
__attribute__((target("avx2"))) inline __m256 unitLanes(__m256i reversed) {
  return _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(reversed, 8)), _mm256_set1_ps(1.0f / 16777216.0f));
}

// (The seeds are read once: the stores could alias them.)
#define KALO_DMC_PAIR_UNITS_BODY(reverse)                                                           \
  const PairSeeds s = seeds;                                                                        \
  const __m256i step = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);                                   \
  for (int k = 0; k < n; k += kUnitLanes) {                                                         \
    const __m256i index = _mm256_add_epi32(_mm256_set1_epi32(int(first + std::uint32_t(k))), step); \
    const __m256i shuffled = laineKarrasLanes(reverse(index), s.shuffleSeed);                       \
    const __m256i w = reverse(shuffled);                                                            \
    const __m256i a = laineKarrasLanes(w, s.firstSeed);                                             \
    const __m256i b = laineKarrasLanes(reversedSecondFromReversed(w), s.secondSeed);                \
    _mm256_storeu_ps(firstDim + k, unitLanes(reverse(a)));                                          \
    _mm256_storeu_ps(secondDim + k, unitLanes(reverse(b)));                                         \
  }

__attribute__((target("avx2"))) void pairUnitsAvx2(const PairSeeds& seeds, std::uint32_t first, int n, float* firstDim,
                                                   float* secondDim) {
  KALO_DMC_PAIR_UNITS_BODY(reverseLanes);
}

#undef KALO_DMC_PAIR_UNITS_BODY

// With GFNI the second dimension's within-byte steps go with the mirroring
// of the reversal's bytes (one affine step with its own matrix), and the
// final shift with its byte shuffle.
__attribute__((target("avx2,gfni"))) void pairUnitsAvx2Gfni(const PairSeeds& seeds, std::uint32_t first, int n,
                                                            float* firstDim, float* secondDim) {
  const PairSeeds s = seeds;
  const __m256i step = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i mirror = _mm256_set1_epi64x(std::int64_t(kMirrorMatrix));
  const __m256i mirrorThenSecond = _mm256_set1_epi64x(std::int64_t(kMirrorThenSecondSteps));
  const __m256i toUnitBytes = _mm256_setr_epi8(2, 1, 0, -128, 6, 5, 4, -128, 10, 9, 8, -128, 14, 13, 12, -128, 2, 1, 0,
                                               -128, 6, 5, 4, -128, 10, 9, 8, -128, 14, 13, 12, -128);
  const __m256 scale = _mm256_set1_ps(1.0f / 16777216.0f);
  for (int k = 0; k < n; k += kUnitLanes) {
    const __m256i index = _mm256_add_epi32(_mm256_set1_epi32(int(first + std::uint32_t(k))), step);
    const __m256i shuffled = laineKarrasLanes(reverseLanesGfni(index), s.shuffleSeed);
    const __m256i w = reverseLanesGfni(shuffled);
    __m256i v = byteSwap(_mm256_gf2p8affine_epi64_epi8(shuffled, mirrorThenSecond, 0));
    v = _mm256_xor_si256(v, _mm256_and_si256(_mm256_srli_epi32(v, 8), _mm256_set1_epi32(0x00FF00FF)));
    v = _mm256_xor_si256(v, _mm256_srli_epi32(v, 16));
    const __m256i a = laineKarrasLanes(w, s.firstSeed);
    const __m256i b = laineKarrasLanes(v, s.secondSeed);
    _mm256_storeu_ps(
        firstDim + k,
        _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_shuffle_epi8(_mm256_gf2p8affine_epi64_epi8(a, mirror, 0), toUnitBytes)),
                      scale));
    _mm256_storeu_ps(
        secondDim + k,
        _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_shuffle_epi8(_mm256_gf2p8affine_epi64_epi8(b, mirror, 0), toUnitBytes)),
                      scale));
  }
}

// One index: the same steps in the lanes of 128-bit registers. The index is
// shuffled in lane 0; lane 0 then carries the first dimension and lane 1
// the second (each with its own seed), so both come out of one pass.

__attribute__((target("avx2"))) inline __m128i reverseLanes128(__m128i x) {
  const __m128i order = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  const __m128i low =
      _mm_setr_epi8(0x00, 0x80, 0x40, 0xC0, 0x20, 0xA0, 0x60, 0xE0, 0x10, 0x90, 0x50, 0xD0, 0x30, 0xB0, 0x70, 0xF0);
  const __m128i high = _mm_setr_epi8(0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE, 0x1, 0x9, 0x5, 0xD, 0x3, 0xB, 0x7, 0xF);
  const __m128i nibble = _mm_set1_epi8(0x0F);
  x = _mm_shuffle_epi8(x, order);
  const __m128i lo = _mm_shuffle_epi8(low, _mm_and_si128(x, nibble));
  const __m128i hi = _mm_shuffle_epi8(high, _mm_and_si128(_mm_srli_epi16(x, 4), nibble));
  return _mm_or_si128(lo, hi);
}

__attribute__((target("avx2,gfni"))) inline __m128i reverseLanes128Gfni(__m128i x) {
  const __m128i order = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  return _mm_shuffle_epi8(_mm_gf2p8affine_epi64_epi8(x, _mm_set1_epi64x(0x8040201008040201ll), 0), order);
}

// laineKarras in each lane with that lane's seed and its multiplier
// ((seed >> 16) | 1).
__attribute__((target("avx2"))) inline __m128i laineKarras128(__m128i x, __m128i seed, __m128i times) {
  x = _mm_xor_si128(x, _mm_mullo_epi32(x, _mm_set1_epi32(0x3d20adea)));
  x = _mm_add_epi32(x, seed);
  x = _mm_mullo_epi32(x, times);
  x = _mm_xor_si128(x, _mm_mullo_epi32(x, _mm_set1_epi32(0x05526c56)));
  return _mm_xor_si128(x, _mm_mullo_epi32(x, _mm_set1_epi32(0x53a22864)));
}

__attribute__((target("avx2"))) inline __m128i reversedSecondFromReversed128(__m128i w) {
  w = _mm_xor_si128(w, _mm_and_si128(_mm_srli_epi32(w, 1), _mm_set1_epi32(0x55555555)));
  w = _mm_xor_si128(w, _mm_and_si128(_mm_srli_epi32(w, 2), _mm_set1_epi32(0x33333333)));
  w = _mm_xor_si128(w, _mm_and_si128(_mm_srli_epi32(w, 4), _mm_set1_epi32(0x0F0F0F0F)));
  w = _mm_xor_si128(w, _mm_and_si128(_mm_srli_epi32(w, 8), _mm_set1_epi32(0x00FF00FF)));
  return _mm_xor_si128(w, _mm_srli_epi32(w, 16));
}

// The values from the seeds in lanes: the index shuffle's in lane 0, the
// first and the second dimension's in lanes 1 and 2.
#define KALO_DMC_PAIR_UNITS_AT_BODY(reverse)                                                                  \
  const __m128i times = _mm_or_si128(_mm_srli_epi32(seedLanes, 16), _mm_set1_epi32(1));                       \
  const __m128i shuffled = laineKarras128(reverse(_mm_cvtsi32_si128(int(index))), seedLanes, times);          \
  const __m128i w = reverse(shuffled);                                                                        \
  const __m128i both = _mm_unpacklo_epi32(w, reversedSecondFromReversed128(w));                               \
  const __m128i bits = reverse(laineKarras128(both, _mm_srli_si128(seedLanes, 4), _mm_srli_si128(times, 4))); \
  return UnitPair(_mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(bits, 8)), _mm_set1_ps(1.0f / 16777216.0f)));

__attribute__((target("avx2"))) inline __m128i seedLanesOf(const PairSeeds& s) {
  return _mm_setr_epi32(int(s.shuffleSeed), int(s.firstSeed), int(s.secondSeed), 0);
}

// shuffleSeeds: the shuffle's seed in every lane; pointSeeds: the first
// dimension's seed in lanes 0 and 1, the second's in lanes 2 and 3.
__attribute__((target("avx2,gfni"))) inline UnitPair pairUnitsAtGfni(__m128i shuffleSeeds, __m128i pointSeeds,
                                                                     std::uint32_t index) {
  const __m128i one = _mm_set1_epi32(1);
  const __m128i mirror = _mm_set1_epi64x(std::int64_t(kMirrorMatrix));
  const __m128i swapBytes = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  const __m128i reversedIndex =
      _mm_shuffle_epi8(_mm_gf2p8affine_epi64_epi8(_mm_set1_epi32(int(index)), mirror, 0), swapBytes);
  const __m128i shuffled =
      laineKarras128(reversedIndex, shuffleSeeds, _mm_or_si128(_mm_srli_epi32(shuffleSeeds, 16), one));
  // reverse(shuffled) below, the within-byte steps of
  // reversedSecondFromReversed of it above; then its steps across bytes
  // above only.
  __m128i w = _mm_shuffle_epi8(
      _mm_gf2p8affine_epi64_epi8(shuffled,
                                 _mm_set_epi64x(std::int64_t(kMirrorThenSecondSteps), std::int64_t(kMirrorMatrix)), 0),
      swapBytes);
  w = _mm_xor_si128(w, _mm_and_si128(_mm_srli_epi32(w, 8), _mm_set_epi32(0x00FF00FF, 0x00FF00FF, 0, 0)));
  w = _mm_xor_si128(w, _mm_and_si128(_mm_srli_epi32(w, 16), _mm_set_epi32(-1, -1, 0, 0)));
  const __m128i scrambled = laineKarras128(w, pointSeeds, _mm_or_si128(_mm_srli_epi32(pointSeeds, 16), one));
  // Reversed and shifted down by 8 bits (the top 24 bits toUnit takes), lane
  // 2 moving to lane 1 on the way: byte shuffles that also drop a byte.
  const __m128i bits = _mm_shuffle_epi8(_mm_gf2p8affine_epi64_epi8(scrambled, mirror, 0),
                                        _mm_setr_epi8(2, 1, 0, -128, 10, 9, 8, -128, 2, 1, 0, -128, 10, 9, 8, -128));
  return UnitPair(_mm_mul_ps(_mm_cvtepi32_ps(bits), _mm_set1_ps(1.0f / 16777216.0f)));
}

__attribute__((target("avx2"))) inline UnitPair pairUnitsAtAvx2Lanes(const PairSeeds& s, std::uint32_t index) {
  const __m128i seedLanes = seedLanesOf(s);
  KALO_DMC_PAIR_UNITS_AT_BODY(reverseLanes128);
}

__attribute__((target("avx2"))) float pairUnitsAtAvx2(std::uint64_t sequence, int dim, std::uint32_t index,
                                                      PairSeeds& seeds, float* firstDim, float* secondDim) {
  const PairSeeds s = pairSeedsOf(sequence, dim >> 1);
  seeds = s;
  return storeUnits(pairUnitsAtAvx2Lanes(s, index), dim, firstDim, secondDim);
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
  const __m256i m1 = _mm256_set1_epi64x(std::int64_t(0xbf58476d1ce4e5b9ull));
  const __m256i m2 = _mm256_set1_epi64x(std::int64_t(0x94d049bb133111ebull));
  const __m256i b = _mm256_add_epi64(_mm256_setr_epi64x(0x10000, 0x20000, 0x20001, 0),
                                     _mm256_mullo_epi64(_mm256_set1_epi64x(pair), _mm256_setr_epi64x(1, 2, 2, 0)));
  __m256i z =
      _mm256_add_epi64(_mm256_set1_epi64x(std::int64_t(sequence + 0x9e3779b97f4a7c15ull)), _mm256_mullo_epi64(b, m1));
  z = _mm256_mullo_epi64(_mm256_xor_si256(z, _mm256_srli_epi64(z, 30)), m1);
  z = _mm256_mullo_epi64(_mm256_xor_si256(z, _mm256_srli_epi64(z, 27)), m2);
  z = _mm256_xor_si256(z, _mm256_srli_epi64(z, 31));
  const __m128i seedLanes =
      _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(z, _mm256_setr_epi32(1, 3, 5, 7, 1, 3, 5, 7)));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(&seeds.shuffleSeed), seedLanes);
  seeds.secondSeed = std::uint32_t(_mm_extract_epi32(seedLanes, 2));
  return storeUnits(
      pairUnitsAtGfni(_mm256_castsi256_si128(_mm256_permutevar8x32_epi32(z, _mm256_set1_epi32(1))),
                      _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(z, _mm256_setr_epi32(3, 3, 5, 5, 3, 3, 5, 5))),
                      index),
      dim, firstDim, secondDim);
}
#undef KALO_DMC_PAIR_UNITS_AT_BODY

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
