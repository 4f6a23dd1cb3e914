// The three process-wide tables the hair BSDF samples its lobes from: per
// lobe width and view direction, a cumulative distribution over the sine of
// the light's longitudinal angle, and beside it a zeroed companion array.
// The BSDF keeps its cache of longitudinal lobe integrals (per width row and
// view angle) in the highlight table's; the other two stay zero.
#pragma once

#include <atomic>
#include <memory>

namespace KUtils {

struct HairSamplingTable {
  int roughnessSteps = 0;  // R: rows per view, lobe width (i / (R - 1))^2
  int incomingSteps = 0;   // P: view rows, D . T = 2 j / (P - 1) - 1
  int companionSteps = 0;  // C: azimuthal widths of the cached normalisations
  int outgoingSteps = 0;   // Q: entries per row, sin = 2 k / (Q - 1) - 1

  // R x P x C floats, 0 until a render thread stores a value it computed.
  // Threads may store the same value at once, hence atomics (relaxed,
  // lock-free).
  std::unique_ptr<std::atomic<float>[]> companion;
  // R x P rows of Q entries, entry (i, j, k) at (i P + j) Q + k; each row
  // rises from 0 to 1, or stays 0 where its lobe has nothing.
  std::unique_ptr<float[]> distribution;

  bool built() const { return distribution != nullptr; }
  const float* row(int i, int j) const { return distribution.get() + (i * incomingSteps + j) * outgoingSteps; }
  std::atomic<float>& normalisation(int i, int j, int c) {
    return companion[(i * incomingSteps + j) * companionSteps + c];
  }
};

// Highlight lobes (50, 50, 1, 50), transmission lobe (50, 50, 50, 50) and
// the diffuse half circle (1, 1, 1, 50), in the order the hair closure hands
// them to the BSDF.
extern HairSamplingTable hairTableA;
extern HairSamplingTable hairTableB;
extern HairSamplingTable hairTableC;

// Builds every table that does not exist yet; safe to call from render
// begins that overlap. The tables are then only read (apart from the
// normalisation cache) until the process ends.
void buildHairSamplingTables();

}  // namespace KUtils
