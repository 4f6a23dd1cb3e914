// The render-side parameter record of the subsurface material: what the
// host class copies from its block, and the values derived from it on every
// refresh (the diffusion boundary term, the single-scatter coefficient and
// the albedo inversion table that replaces a bisection per shading point).
#pragma once

#include "kutils/color.h"

namespace KUtils {

struct FastSSS2Params {
  static constexpr int kTableSize = 129;

  float interpolationAccuracy = 1.0f;
  float ior = 1.33f;
  int singleScatterSubdivs = 8;
  float phaseG = 0.0f;
  Color meanFreePath{1.0f, 1.0f, 1.0f};
  int singleScatterMode = 1;  // 0 none, 1 simple, 2 ray traced
  int frontLighting = 1;
  int backLighting = 1;
  int scatterGI = 0;
  int refractionDepth = 5;
  float prepassLODThreshold = 4.0f;
  float prepassBlur = 1.2f;
  float boundaryA = 1.0f;
  float singleScatterCoefficient = 0.0f;
  int multipleScatteringMode = 2;  // 0 prepass map, 1 object-based map, 2 ray traced
  float samplesPerUnitArea = 16.0f;
  int autoDensity = 0;
  float surfaceOffset = 0.001f;
  int previewSamples = 0;
  float maxDistance = 0.1f;
  Color backgroundColor{0.0f, 0.0f, 0.0f};
  Color samplesColor{1.0f, 1.0f, 1.0f};
  float albedoTable[kTableSize][3] = {};
  int tableValid = 0;
  // What the simple single-scatter lobe is scaled by so that, seen from any
  // angle, it returns no more than the share the table keeps for it (at an
  // index near 1 it would return more at grazing views).
  float singleScatterLobeScale = 1.0f;
};

// Diffuse Fresnel reflectance of a boundary of relative index eta.
float diffuseFresnel(float eta);
// The boundary term A = (1 + Fdr) / (1 - Fdr).
float boundaryTerm(float eta);
// 2 s (1 - g): the single-scatter coefficient for index eta and anisotropy g.
float singleScatterCoefficient(float eta, float g);
// Total diffuse reflectance of the dipole for albedo `alpha` and boundary A.
float dipoleRd(float alpha, float A);
// What the table inverts: the dipole's reflectance plus, when single
// scattering is on, its single-scatter share for a mean free path.
float tableReflectance(const FastSSS2Params& p, float alpha, float meanFreePath);
// The albedo whose reflectance is `target`: at most 21 bisection midpoints
// in [0, 1], stopping within 1e-5.
float invertReflectance(const FastSSS2Params& p, float target, float meanFreePath);
// Recomputes A, the single-scatter coefficient and the table from the
// record's own fields.
void refreshDerived(FastSSS2Params& p);

// The automatic sample density of object-based maps, bounded: a black
// scatter colour or a zero radius would ask for unbounded samples.
constexpr float kMaxSamplesPerUnitArea = 1e6f;
// Samples per unit area for the smallest scatter radius u (scene units):
// 2 / (sqrt(3) u^2), at most kMaxSamplesPerUnitArea. `capped` tells whether
// the bound applied.
float autoSampleDensity(float u, bool* capped = nullptr);

}  // namespace KUtils
