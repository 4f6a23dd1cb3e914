#include "coarseindex/coarseindex.h"

namespace KUtils {

void fillCoarseIndex(float* destination, int count, const float* source, int n) {
  if (!destination || !source || count < 1 || n < 1) return;
  destination[0] = source[n - 1];
  for (int i = 1; i < count; i++) {
    // 64-bit: (count - i) * n overflows int for tables past 2^27 entries.
    const long long k = static_cast<long long>(count - i) * n / count;
    destination[i] = source[k];
  }
}

}  // namespace KUtils
