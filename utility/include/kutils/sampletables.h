// Quasi-random sample tables: permutation tables built from scrambled digit
// trees in bases 2 and 3, and the lookups that give the Monte Carlo samplers
// their base-2 / base-3 pairs of dimensions. The tables are built once (on
// the first initSampleTables) with fixed generator seeds, so the same
// arguments give the same values in every deliverable.
#pragma once

#include <cstdint>

namespace KUtils {

// 16-bit permutation of 0..N-1.
struct PermutationTable {
  uint16_t* entries = nullptr;
  uint32_t N = 0;
  double invN2 = 0.0;   // 1 / N^2
  float invN2f = 0.0f;  // 1 / N^2
  double N2 = 0.0;      // N^2
  uint64_t state = 0;   // generator state (48 bits)
};

// 8-bit permutation of 0..N-1.
struct ScrambleTable {
  uint8_t* entries = nullptr;
  uint32_t N = 0;
  float invN2a = 0.0f;  // 1 / N^2
  float invN2b = 0.0f;  // 1 / N^2
  float N2 = 0.0f;      // N^2
  uint64_t state = 0;
};

struct SampleTables {
  PermutationTable base3;    // 3^10 entries
  PermutationTable base2;    // 2^16 entries
  ScrambleTable base2Small;  // 2^8 entries
  ScrambleTable base3Small;  // 3^5 entries
};

// Builds the tables unless they are built; cheap after the first call and
// safe from any number of threads at once.
void initSampleTables();

// The tables, for callers that index them directly; valid after
// initSampleTables.
const SampleTables& getSampleTables();

// Value of dimension d of sample i for pattern a and seed s, in [0, 1): the
// base-2 member of the dimension pair for even d, the base-3 member for odd d.
double scrambledSampleValue(int a, uint32_t s, uint32_t i, uint32_t d);

// Both members of the dimension pair containing d, in single precision (the
// base-2 one can round up to exactly 1). Returns the leftover quotient of the
// base-3 digits.
uint32_t scrambledSamplePair(int a, uint32_t s, uint32_t i, uint32_t d, float* base2, float* base3);

}  // namespace KUtils
