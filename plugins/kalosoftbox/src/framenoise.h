// The noise on the softbox's frame: the lattice gradient noise of the GLSL
// built-ins over their fixed tables, one evaluation or a fractal sum of
// levels, two whole phases blended around the phase.
#pragma once

#include "glvm/noise.h"

namespace KaloSoftbox {

class FrameNoise {
 public:
  FrameNoise();

  // What the softbox's parameters set (frequency 1000 / size, the level
  // count, fractal or not); the rest keeps its defaults.
  void configure(float size, int levels, int fractal);

  // The value added to the frame gradient's lookup position at (u, v, w):
  // the phase blend of N(floor(phase)) and N(floor(phase) + 1), times the
  // amount.
  float value(float u, float v, float w, float phase, float amount) const;
  // One whole phase's field at a point already shifted by it.
  double level(float x, float y, float z) const;

  const KUtils::NoiseTables& tables() const { return tables_; }
  const KUtils::NoiseSettings& settings() const { return settings_; }

 private:
  KUtils::NoiseTables tables_;
  KUtils::NoiseSettings settings_;
};

}  // namespace KaloSoftbox
