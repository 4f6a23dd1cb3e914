// A coarse index over a long ascending table: a few of its entries, taken
// at even steps and stored descending, so that a search can pick the
// sixteenth of the table its value lies in before searching that part.
#pragma once

namespace KUtils {

// destination[0] = source[n - 1]; destination[i] = source[(count - i) * n /
// count] for i = 1 .. count - 1 (integer division). With count 16 the
// entries descend through the table's sixteenths.
void fillCoarseIndex(float* destination, int count, const float* source, int n);

}  // namespace KUtils
