// The render-side copy of one scanned material's settings: plain values and
// the bound data file. The host material fills it at every update; the BSDF
// and its set-up only read it during a render.
#pragma once

#include "kutils/color.h"
#include "scanned/dataholder.h"

namespace MatScanned {

struct ScannedRenderSettings {
  int mappingMode = 0;  // 0 by UV, 1 average, 2 average symmetrized, 3 scramble
  float colorPower = 1.0f;
  float saturation = 1.0f;
  float displacementMult = 1.0f;
  int noEnlarge = 0;
  KUtils::Color filterColor{1.0f, 1.0f, 1.0f};
  // Rows X, Y, Z and the translation: (u, v, w) maps to uX + vY + wZ + T.
  float uvwMatrix[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};
  float bumpMult = 0.0f;
  float bumpStart = 0.0f;
  int samples = 0;
  float cutoff = 0.0f;
  int mapChannel = 1;
  int dome = 0;
  float directMult = 1.0f;
  float reflMult = 1.0f;
  float giMult = 1.0f;
  int traceDepth = 0;
  float tileSize = 0.066f;
  float unitScale = 2.54f;
  float coatIOR = 1.0f;
  int coatHighlight = 1;
  float coatBump = 1.0f;
  int uniformRefl = 0;
  int twoSided = 0;
  int displace = 0;
  int noPrimaryGI = 1;
  DataHolder* holder = nullptr;
  int giAvailable = 0;
  int samplerId = 0;

  ScannedRenderSettings() = default;
  ScannedRenderSettings(const ScannedRenderSettings&) = delete;
  ScannedRenderSettings& operator=(const ScannedRenderSettings&) = delete;
  // Releases the bound holder.
  ~ScannedRenderSettings();

  // Every field but holder, giAvailable and samplerId back to its default,
  // then the parameter values of `values` (tileSize stays 0.066).
  void setParameters(const ScannedRenderSettings& values);
  // Bound, with light shots and view directions.
  bool usable() const { return holder && holder->usable(); }
};

// The relief march and the bump tilt of a shading point in the local
// frame; false when the march misses the relief.
bool applyRelief(const DataHolder& holder, const ScannedRenderSettings& settings, float probeRatio,
                 KUtils::Vector& view, KUtils::Vector frame[3], float uv[2]);

}  // namespace MatScanned
