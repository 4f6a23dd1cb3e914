// The per-strand random number every hair source and hair map of the suite
// shares: a value in [0, 1) with 30 bits, a function of strand number plus
// seed only (so strand i with seed s matches strand i + 1 with seed s - 1).
#pragma once

#include <cstdint>

namespace KUtils {

float strandRandom(std::int64_t strandPlusSeed);

}  // namespace KUtils
