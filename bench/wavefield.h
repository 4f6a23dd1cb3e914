// The smooth procedural density the volume benchmarks sample, read by our
// code and the library beside it alike: values in [0, 1].
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

struct WaveField {
  float fx, fy, fz;
  float operator()(int x, int y, int z) const {
    return 0.5f + 0.5f * std::sin(float(x) * fx) * std::cos(float(y) * fy) * std::sin(float(z) * fz + 1.0f);
  }
  // The field on an n³ grid, x fastest.
  std::vector<float> dense(int n) const {
    std::vector<float> c(size_t(n) * size_t(n) * size_t(n));
    for (int z = 0; z < n; z++)
      for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++) c[size_t(x) + size_t(n) * (size_t(y) + size_t(n) * size_t(z))] = (*this)(x, y, z);
    return c;
  }
};
