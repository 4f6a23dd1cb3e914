// maxOf and minOf stand in for std::fmax and std::fmin where shading results
// are fixed to the bit: they must answer the library's bits for every pair,
// signed zeros, infinities, subnormals and NaNs among them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "kutils/minmax.h"

using KUtils::maxOf;
using KUtils::minOf;

namespace {

template <class T>
auto bitsOf(T v) {
  using U = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
  U u;
  std::memcpy(&u, &v, sizeof v);
  return u;
}

template <class T>
void checkEveryPair() {
  using L = std::numeric_limits<T>;
  T payload = L::quiet_NaN();
  // A second quiet NaN with its own payload: where both are NaN, which one
  // comes back shows.
  auto bits = bitsOf(payload) | 1u;
  std::memcpy(&payload, &bits, sizeof payload);
  const T values[] = {
      T(0),     -T(0),    T(1),      T(-1),         T(0.5),         T(1e-6),        L::denorm_min(), -L::denorm_min(),
      L::min(), L::max(), -L::max(), L::infinity(), -L::infinity(), L::quiet_NaN(), -L::quiet_NaN(), payload};
  // Through volatiles, so that the library is what answers.
  volatile T va, vb;
  for (T a : values)
    for (T b : values) {
      va = a;
      vb = b;
      EXPECT_EQ(bitsOf(maxOf(a, b)), bitsOf(T(std::fmax(va, vb)))) << a << " " << b;
      EXPECT_EQ(bitsOf(minOf(a, b)), bitsOf(T(std::fmin(va, vb)))) << a << " " << b;
    }
}

}  // namespace

TEST(MinMax, AnswerTheLibrarysBitsForEveryPair) {
  checkEveryPair<float>();
  checkEveryPair<double>();
}
