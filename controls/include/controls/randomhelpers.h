#pragma once
// Random helpers on the linear congruential generator s = s * 1103515245 +
// 12345 (32-bit); each advances the state it is given.
#include <cstdint>

// The sum of `count` uniform values in [-0.5, 0.5]; 0 (state kept) for a
// count below 1.
float randomNoiseSum(std::uint32_t& state, int count);

// A count with mean rate * duration (Poisson below a mean of 15, a normal
// approximation above); -1 for a mean of 0 or less.
int randomPoisson(std::uint32_t& state, float rate, float duration);
