// The noise functions the machine computes itself: three octaves of
// gradient noise on an integer lattice with the quintic fade curve, a
// fixed permutation and 256 fixed unit gradients, averaged and remapped
// to -1..1. The tables are process-wide, filled once and then only read.
#pragma once

#include <cstdint>
#include <vector>

namespace KUtils {

struct NoiseTables {
  struct Gradient {
    float x, y, z;
  };
  std::vector<Gradient> gradients;
  std::vector<std::int32_t> permutation;
  // Appends the 256 permutation entries, then the 256 gradients.
  void init();
};

// The constants of the fractal sum and the output remap, stored at load.
struct NoiseSettings {
  float amplitudeDivisor;
  float amplitudeMultiplier;
  float frequencyMultiplier;
  float latticeFrequency;
  float outputGain;
  std::int32_t octaveCount;
  std::int32_t fractalMode;
  float inputScale;
  float outputGain2;
  std::int32_t absoluteValue;
  float midpoint;
  float cosineWeight;
  void setDefaults();
};

// The process-wide objects (the tables filled on first use).
const NoiseTables& noiseTables();
const NoiseSettings& noiseSettings();
void initNoiseTables();

// How a lattice corner's gradient meets the offset to the point: the GLSL
// built-ins take the product in single precision, the softbox's frame
// noise in double precision (the offsets widened first).
enum class NoisePrecision { kSingle, kDouble };

// One octave of lattice noise at a point.
double gradientNoise3(const NoiseTables& tables, const NoiseSettings& settings, double x, double y, double z,
                      NoisePrecision precision = NoisePrecision::kSingle);

// Noise of n (1 to 4) argument components; the vector forms write the
// scalar into each of their 2, 3 or 4 result components.
float glvmNoise1(const float* v, int n);
void glvmNoise2(const float* v, int n, float* out);
void glvmNoise3(const float* v, int n, float* out);
void glvmNoise4(const float* v, int n, float* out);

}  // namespace KUtils
