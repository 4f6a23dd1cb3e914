/*
 * Draws noise sums and Poisson-distributed counts from a state the caller owns, so equal seeds
 * repeat the same sequence.
 */
#include "controls/randomhelpers.h"

#include <cmath>
#include <cstdlib>

namespace {

// The product wraps modulo 2^32; the result lies in 0 to 1, both included.
double next(std::uint32_t& s) {
  s = s * 1103515245u + 12345u;
  return s / 4294967295.0;
}

}  // namespace

float randomNoiseSum(std::uint32_t& state, int count) {
  if (count < 1) return 0.0f;
  double sum = 0.0;
  std::uint32_t s = state;
  for (int i = 0; i < count; i++) sum += next(s) - 0.5;
  state = s;
  return static_cast<float>(sum);
}

int randomPoisson(std::uint32_t& state, float rate, float duration) {
  const double mean = static_cast<double>(rate) * static_cast<double>(duration);
  if (mean < 15.0) {
    if (!(mean > 0.0)) return -1;
    // A state of 0 gives ln(0): the sum is -inf, which ends the count too.
    int k = -1;
    double sum = 0.0;
    do {
      sum += std::log(next(state));
      k++;
    } while (sum > -mean);
    return k;
  }
  // From a mean of 15 a bell curve stands in for counting. The fraction is rounded by chance: 20.3
  // becomes 21 in about 30% of draws. The 24 draws add the spread.
  const double u = next(state);
  double sum = 0.0;
  for (int i = 0; i < 24; i++) sum += next(state) - 0.5;
  const double whole = std::floor(mean);
  long long k = static_cast<long long>(whole);
  if (mean - whole > u) k++;
  k += static_cast<long long>(0.5 + std::sqrt(mean) * 0.65 * sum);
  return static_cast<int>(std::llabs(k));
}
