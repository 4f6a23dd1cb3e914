// The noise functions' lattices: hashes of integer cells and of points,
// and gradient noise over four dimensions with its gradient.
#pragma once

#include <cstdint>

namespace OSL_Kalo::detail {

// An integer cell and a seed (the result component) to 32 well-mixed bits.
std::uint32_t latticeHash(const int c[4], int seed);
// A value in [0, 1) per cell of the integer lattice.
float cellNoise(const float p[4], int seed);
// A value in [0, 1) per real point (both zeros the same point).
float hashNoise(const float p[4], int seed);
// Gradient noise, 0 at every lattice point, within [-1, 1]; a periodic
// noise's lattice wraps at its periods (0: no wrap).
float perlinNoise(const float p[4], int seed, const int* period = nullptr);
// The gradient of perlinNoise over its four coordinates.
void perlinNoiseGradient(const float p[4], int seed, float grad[4], const int* period = nullptr);

}  // namespace OSL_Kalo::detail
