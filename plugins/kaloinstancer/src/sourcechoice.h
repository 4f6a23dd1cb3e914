// Which source object a particle gets, and whether it gets one at all: a
// deterministic function of its ID, so every frame, every thread and every
// render of a scene places the same copies on the same particles.
#pragma once

#include <cstdint>

namespace KaloInstancerPlugin {

// One step of the selection generator: the state advances and the output
// is a double in [0, 1).
double nextSelectionRandom(std::uint64_t& state);

// The first value the Microsoft C runtime's `rand` gives after `srand(seed)`:
// scenes made on that runtime choose by it. Computed here, in 32 bits,
// never through the C library of this platform, whose generator differs and
// is shared by every thread.
int msvcrtFirstRand(int seed);

enum InstanceMode { kCycle = 0, kRandom = 1 };

// The source index of a particle, or -1 when `percent` drops it. Cycle takes
// the ID modulo the number of sources; Random the generator's second output
// from the ID plus the seed's mixing value. Both drop by the third output, so
// that a seed and a percentage drop the same particles in either mode.
int chooseSourceIndex(int particleId, int numSources, int mode, int seed, float percent);

}  // namespace KaloInstancerPlugin
