#include "sampling/dmc.h"

namespace KUtils {
namespace dmc {

namespace {

inline std::uint32_t seedOf(std::uint64_t key, std::uint64_t salt) { return std::uint32_t(mixKey(key, salt) >> 32); }

}  // namespace

std::uint64_t mixKey(std::uint64_t a, std::uint64_t b) {
  std::uint64_t z = a + 0x9e3779b97f4a7c15ull + (b * 0xbf58476d1ce4e5b9ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

Scramble scrambleOf(std::uint64_t key, int dim) {
  if (dim < 0) dim = 0;
  Scramble s;
  s.shuffleSeed = seedOf(key, 0x10000u + (std::uint32_t(dim) >> 1));
  s.pointSeed = seedOf(key, 0x20000u + std::uint32_t(dim));
  s.second = std::uint32_t(dim) & 1u;
  return s;
}

Scramble scrambleOf(std::uint64_t key, int dim, std::uint32_t shuffleSeed) {
  if (dim < 0) dim = 0;
  Scramble s;
  s.shuffleSeed = shuffleSeed;
  s.pointSeed = seedOf(key, 0x20000u + std::uint32_t(dim));
  s.second = std::uint32_t(dim) & 1u;
  return s;
}

std::uint32_t sampleBits(std::uint64_t key, std::uint32_t index, int dim) {
  return sampleBits(scrambleOf(key, dim), index);
}

float sample(std::uint64_t key, std::uint32_t index, int dim) { return toUnit(sampleBits(key, index, dim)); }

}  // namespace dmc
}  // namespace KUtils
