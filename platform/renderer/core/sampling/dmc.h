// Quasi-random numbers of the core: Owen-scrambled Sobol points keyed by a
// 64-bit sequence key. A value depends only on (key, index, dimension): never
// on the thread that asks, so images do not depend on the thread count.
//
// Dimensions come in pairs (0,1), (2,3), ...; each pair is the first two
// Sobol dimensions (a (0,2)-sequence) with its own index shuffle and
// scrambles, so the first 2^k indices of any pair form a stratified net and
// different pairs are decorrelated.
#pragma once

#include <cstdint>

namespace KUtils {
namespace dmc {

// Mixes b into the key a (64-bit finaliser of a splitmix step).
std::uint64_t mixKey(std::uint64_t a, std::uint64_t b);

// The value of dimension dim (>= 0) of sample `index` of the sequence `key`,
// in [0, 1).
float sample(std::uint64_t key, std::uint32_t index, int dim);

// The raw 32-bit value behind sample().
std::uint32_t sampleBits(std::uint64_t key, std::uint32_t index, int dim);

}  // namespace dmc
}  // namespace KUtils
