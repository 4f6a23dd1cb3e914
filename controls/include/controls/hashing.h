#pragma once
// A 32-bit hash for seeding, and its one-word form.
#include <cstdint>

// Mixes the block into the state. With `fixedSeed` the hash starts from a
// constant; otherwise from two steps of the state's generator, which the
// state keeps. The state ends as the hash.
void hashWords(std::uint32_t& state, const void* block, int length, int fixedSeed);

// The last step of hashWords on its own: mix(x) + 7.
std::uint32_t hashInt(std::uint32_t x);
