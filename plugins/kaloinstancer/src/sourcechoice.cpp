/*
 * Turns a particle's ID, a seed and a percentage into a source index or -1, keeping no state
 * between calls. chooseSourceIndex starts a local generator from startState and draws from it in a
 * fixed order: the second output picks the source, the third decides the drop.
 */
#include "sourcechoice.h"

#include <cmath>
#include <cstring>

namespace KaloInstancerPlugin {

double nextSelectionRandom(std::uint64_t& state) {
  const std::uint64_t m = state * 0x5DEECE66Dull;
  const std::int64_t k = static_cast<std::int64_t>(m + 11u) >> 16;
  const double s = std::sin(static_cast<double>(k));
  std::uint64_t bits;
  std::memcpy(&bits, &s, sizeof bits);
  const std::uint64_t h = bits >> 32;
  state = (h + m + 11u) & ((std::uint64_t(1) << 48) - 1u);
  // The state holds 48 bits, so the shift leaves 30, and dividing by 2^30 keeps the result below
  // 1.
  return static_cast<double>(state >> 18) * (1.0 / 1073741824.0);
}

int msvcrtFirstRand(int seed) {
  const std::uint32_t x = static_cast<std::uint32_t>(seed) * 214013u + 2531011u;
  return static_cast<int>((x >> 16) & 0x7FFFu);
}

namespace {

std::uint64_t startState(int particleId, int seed) {
  // Seed 0 adds nothing, while seed 1 adds 41: (214013 + 2531011) >> 16.
  const std::uint64_t mix = seed == 0 ? 0u : static_cast<std::uint64_t>(msvcrtFirstRand(seed));
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(particleId)) + mix;
}

bool dropped(float y, float percent) { return y * 100.0f > percent; }

}  // namespace

int chooseSourceIndex(int particleId, int numSources, int mode, int seed, float percent) {
  if (numSources <= 1) return 0;
  int index;
  if (mode == kRandom) {
    std::uint64_t state = startState(particleId, seed);
    nextSelectionRandom(state);
    const float x = static_cast<float>(nextSelectionRandom(state));
    // The cast to float can round 1 - 2^-30 up to 1, so with 3 sources scaled may be 3, which is
    // clamped to 2.
    const float scaled = std::floor(x * static_cast<float>(numSources));
    index = scaled < 0.0f                                  ? 0
            : scaled >= static_cast<float>(numSources - 1) ? numSources - 1
                                                           : static_cast<int>(scaled);
    if (percent < 100.0f && dropped(static_cast<float>(nextSelectionRandom(state)), percent)) index = -1;
  } else {
    index = particleId % numSources;
    // C++ remainders keep the dividend's sign: ID -1 of 3 sources gives -1, then 2.
    if (index < 0) index += numSources;
    if (percent < 100.0f) {
      std::uint64_t state = startState(particleId, seed);
      nextSelectionRandom(state);
      nextSelectionRandom(state);
      if (dropped(static_cast<float>(nextSelectionRandom(state)), percent)) index = -1;
    }
  }
  return index;
}

}  // namespace KaloInstancerPlugin
