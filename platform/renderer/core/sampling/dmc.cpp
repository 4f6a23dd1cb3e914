#include "sampling/dmc.h"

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

}  // namespace dmc
}  // namespace KUtils
