#include "sampling/dmc.h"

namespace KUtils {
namespace dmc {

namespace {

inline std::uint32_t reverseBits(std::uint32_t x) {
	x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
	x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
	x = ((x >> 4) & 0x0F0F0F0Fu) | ((x & 0x0F0F0F0Fu) << 4);
	x = ((x >> 8) & 0x00FF00FFu) | ((x & 0x00FF00FFu) << 8);
	return (x >> 16) | (x << 16);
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

inline std::uint32_t owenScramble(std::uint32_t x, std::uint32_t seed) {
	return reverseBits(laineKarras(reverseBits(x), seed));
}

// First Sobol dimension: the van der Corput sequence in base 2.
inline std::uint32_t sobol0(std::uint32_t i) { return reverseBits(i); }

// Second Sobol dimension: direction numbers v_k = v_{k-1} ^ (v_{k-1} >> 1).
inline std::uint32_t sobol1(std::uint32_t i) {
	std::uint32_t v = 0x80000000u, r = 0;
	for (; i; i >>= 1, v ^= v >> 1)
		if (i & 1u) r ^= v;
	return r;
}

inline std::uint32_t seedOf(std::uint64_t key, std::uint64_t salt) {
	return std::uint32_t(mixKey(key, salt) >> 32);
}

} // namespace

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
	std::uint32_t shuffled = owenScramble(index, seedOf(key, 0x10000u + pair));
	std::uint32_t raw = (dim & 1) ? sobol1(shuffled) : sobol0(shuffled);
	return owenScramble(raw, seedOf(key, 0x20000u + std::uint32_t(dim)));
}

float sample(std::uint64_t key, std::uint32_t index, int dim) {
	// 24 bits: every value is exactly representable and below 1.
	return float(sampleBits(key, index, dim) >> 8) * (1.0f / 16777216.0f);
}

} // namespace dmc
} // namespace KUtils
