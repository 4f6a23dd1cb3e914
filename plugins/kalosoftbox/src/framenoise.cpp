/*
 * Computes the noise offset from lattice tables that are filled once, at construction. A call to
 * value goes through level at two neighbouring whole phases and mixes the two results. Both are
 * const and read the shared settings, so a new size, level count or mode counts once configure has
 * run.
 */
#include "framenoise.h"

#include <cmath>

namespace KaloSoftbox {

FrameNoise::FrameNoise() {
  tables_.init();
  settings_ = KUtils::NoiseSettings{};
  settings_.amplitudeDivisor = 1.0f;
  settings_.amplitudeMultiplier = 1.0f;
  settings_.frequencyMultiplier = 2.0f;  // lacunarity
  settings_.latticeFrequency = 1.0f;
  settings_.outputGain = 1.0f;
  settings_.octaveCount = 3;
  settings_.fractalMode = 1;
  settings_.inputScale = 1.0f;
  settings_.outputGain2 = 1.0f;
  settings_.absoluteValue = 0;
}

void FrameNoise::configure(float size, int levels, int fractal) {
  // The size's lower bound (0.001) keeps the divisor positive.
  settings_.latticeFrequency = 1000.0f / size;
  settings_.octaveCount = levels;
  settings_.fractalMode = fractal;
}

double FrameNoise::level(float x, float y, float z) const {
  constexpr KUtils::NoisePrecision kWide = KUtils::NoisePrecision::kDouble;
  if (settings_.fractalMode == 0) return KUtils::gradientNoise3(tables_, settings_, x, y, z, kWide);
  const float px = x * settings_.inputScale, py = y * settings_.inputScale, pz = z * settings_.inputScale;
  double a = 1.0, f = 1.0, sum = 0.0, total = 0.0;
  for (int l = 0; l < settings_.octaveCount; ++l) {
    double n = KUtils::gradientNoise3(tables_, settings_, double(px) * f, double(py) * f, double(pz) * f, kWide);
    if (settings_.absoluteValue) n = std::fabs(n);
    sum += n * a;
    total += a;
    // With the constructor's factors the frequency doubles and the amplitude stays 1: three levels
    // sample at 1, 2 and 4 times the point, and the sum is divided by 3.
    f = f * double(settings_.frequencyMultiplier);
    a = a / double(settings_.amplitudeDivisor) * double(settings_.amplitudeMultiplier);
  }
  // No levels: nothing to average.
  if (total > 0.0) sum = sum / total;
  if (settings_.absoluteValue) sum = std::fabs(sum);
  return double(settings_.outputGain * settings_.outputGain2) * sum;
}

float FrameNoise::value(float u, float v, float w, float phase, float amount) const {
  const float q = std::floor(phase);
  const float r = phase - q;
  // Each whole phase shifts the point elsewhere in the field. Phase 2.25 gives 0.75 * at(2) + 0.25
  // * at(3); floor keeps r in range for negative phases too, -0.25 giving q = -1 and r = 0.75.
  const auto at = [&](float k) { return float(level(9.0f * k + u, 17.0f * k + v, 51.0f * k + w)); };
  return ((1.0f - r) * at(q) + r * at(q + 1.0f)) * amount;
}

}  // namespace KaloSoftbox
