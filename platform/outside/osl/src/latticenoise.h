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

// Simplex noise over dims (1 to 4) coordinates: the sum of the corners'
// kernels (r^2 - d^2)^4 times their gradients' dot products, on the
// lattice skewed so that its cells are simplices; within [-1, 1], smooth,
// 0 at the lattice points. grad (dims components), when given, receives
// its gradient. With a period (a whole number per coordinate, 0 where it
// does not wrap) it repeats at that period.
float simplexNoise(const float* p, int dims, int seed, float* grad = nullptr, const int* period = nullptr);

// Gabor noise: a sparse convolution of Gabor kernels (Lagae et al.),
// Poisson impulses of random weights in cells of the kernel's radius. Of
// one cycle per unit along each kernel's direction; bandwidth in octaves;
// mode 0 every kernel's direction random, 1 along direction, 2 random in
// the plane across direction. filter, the width of a Gaussian footprint
// over the coordinates (0: none), narrows each kernel's spectrum to it.
struct GaborOptions {
  int mode = 0;
  float direction[4] = {1, 0, 0, 0};
  float bandwidth = 1.0f;
  float impulses = 16.0f;
  float filter = 0.0f;
};
// With a period (as simplexNoise's) it repeats at that period.
float gaborNoise(const float* p, int dims, int seed, const GaborOptions& opt, float* grad = nullptr,
                 const int* period = nullptr);

}  // namespace OSL_Kalo::detail
