// The noise functions' lattices.
#include "latticenoise.h"

#include <cmath>
#include <cstring>

namespace OSL_Kalo::detail {

// Lattice hashing of the noise functions: an integer cell and a seed (the
// result component) to 32 well-mixed bits.
std::uint32_t latticeHash(const int c[4], int seed) {
  std::uint32_t h = 0x9e3779b9u ^ static_cast<std::uint32_t>(seed) * 0x85ebca6bu;
  for (int i = 0; i < 4; i++) {
    h ^= static_cast<std::uint32_t>(c[i]) + 0x7f4a7c15u + (h << 6) + (h >> 2);
    h *= 0xc2b2ae35u;
    h ^= h >> 15;
  }
  return h;
}

// A value in [0, 1) per cell of the integer lattice.
float cellNoise(const float p[4], int seed) {
  int c[4];
  for (int i = 0; i < 4; i++) c[i] = static_cast<int>(std::floor(p[i]));
  return static_cast<float>(latticeHash(c, seed) >> 8) * (1.0f / 16777216.0f);
}

// A value in [0, 1) per real point: the hash of the coordinates' bits
// (both zeros the same point).
float hashNoise(const float p[4], int seed) {
  int c[4];
  for (int i = 0; i < 4; i++) {
    const float x = p[i] == 0.0f ? 0.0f : p[i];
    std::memcpy(&c[i], &x, sizeof x);
  }
  return static_cast<float>(latticeHash(c, seed) >> 8) * (1.0f / 16777216.0f);
}

namespace {

// The lattice cell of a point: its lowest corner, the point's place in it
// and the quintic fades of that place.
struct NoiseCell {
  int base[4];
  float f[4], w[4];
  explicit NoiseCell(const float p[4]) {
    for (int i = 0; i < 4; i++) {
      const float fl = std::floor(p[i]);
      base[i] = static_cast<int>(fl);
      f[i] = p[i] - fl;
      w[i] = f[i] * f[i] * f[i] * (f[i] * (f[i] * 6.0f - 15.0f) + 10.0f);
    }
  }
  // The hash of one of the 16 corners (bit i: the far side along i) and
  // the corner's weight, the product of the fades towards it.
  // A periodic noise's lattice wraps at its periods (0: no wrap).
  std::uint32_t corner(int corner, int seed, float& weight, const int* period = nullptr) const {
    int c[4];
    weight = 1.0f;
    for (int i = 0; i < 4; i++) {
      const int bit = (corner >> i) & 1;
      c[i] = base[i] + bit;
      if (period && period[i] > 0) c[i] = ((c[i] % period[i]) + period[i]) % period[i];
      weight *= bit ? w[i] : 1.0f - w[i];
    }
    return latticeHash(c, seed);
  }
};

// A corner's gradient component i in [-1, 1], from eight bits of its hash.
float gradientComponent(std::uint32_t h, int i) {
  return static_cast<float>((h >> (8 * i)) & 0xffu) * (2.0f / 255.0f) - 1.0f;
}

}  // namespace

// Gradient noise over four dimensions, 0 at every lattice point, within
// [-1, 1] and smooth (quintic fade) between.
float perlinNoise(const float p[4], int seed, const int* period) {
  const NoiseCell cell(p);
  float sum = 0.0f;
  for (int corner = 0; corner < 16; corner++) {
    float weight, dotp = 0.0f;
    const std::uint32_t h = cell.corner(corner, seed, weight, period);
    for (int i = 0; i < 4; i++) {
      const int bit = (corner >> i) & 1;
      dotp += gradientComponent(h, i) * (cell.f[i] - static_cast<float>(bit));
    }
    sum += weight * dotp;
  }
  return std::fmax(-1.0f, std::fmin(1.0f, sum));
}

// The gradient of perlinNoise over its four coordinates (0 where the value
// is held at -1 or 1): the corners' weights are products of fades, each
// fade's slope 30 f^2 (f - 1)^2.
void perlinNoiseGradient(const float p[4], int seed, float grad[4], const int* period) {
  const NoiseCell cell(p);
  const float* f = cell.f;
  const float* w = cell.w;
  float dw[4];
  for (int i = 0; i < 4; i++) {
    dw[i] = 30.0f * f[i] * f[i] * (f[i] - 1.0f) * (f[i] - 1.0f);
    grad[i] = 0.0f;
  }
  float sum = 0.0f;
  for (int corner = 0; corner < 16; corner++) {
    float weight, dotp = 0.0f, g[4];
    const std::uint32_t h = cell.corner(corner, seed, weight, period);
    for (int i = 0; i < 4; i++) {
      g[i] = gradientComponent(h, i);
      dotp += g[i] * (f[i] - static_cast<float>((corner >> i) & 1));
    }
    sum += weight * dotp;
    for (int j = 0; j < 4; j++) {
      // The weight without coordinate j's factor, times that factor's slope.
      float others = 1.0f;
      for (int i = 0; i < 4; i++)
        if (i != j) others *= ((corner >> i) & 1) ? w[i] : 1.0f - w[i];
      const float slope = ((corner >> j) & 1) ? dw[j] : -dw[j];
      grad[j] += others * slope * dotp + weight * g[j];
    }
  }
  if (sum <= -1.0f || sum >= 1.0f)
    for (int j = 0; j < 4; j++) grad[j] = 0.0f;
}

}  // namespace OSL_Kalo::detail
