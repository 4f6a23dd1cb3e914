// The engine's settings and their mapping from the helper's parameters.
#pragma once

#include <cstdint>

namespace bpt {

enum Algorithm : int { kEyePathsOnly = 0, kBidirectional = 1, kLightPathsOnly = 2 };

struct BPTSettings {
  int algorithm = kBidirectional;
  int mergeMode = 0;  // 0 off, 1 no direct illumination, 3 specular only, 4 full
  int automaticRadius = 1;
  float radius = 0.0f;
  float radiusScale = 1.0f;
  float radiusReduction = 0.75f;
  float renderTimeMinutes = 70560.0f;
  int firstIteration = 0;
  int iterationCount = 100;
  int minPathVertices = 2;
  int maxPathVertices = 8;
  int refractiveCaustics = 1, indirectRefractiveCaustics = 1;
  int reflectiveCaustics = 1, indirectReflectiveCaustics = 1;
  int updateInterval = 0;
  std::uint8_t environmentContribution = 1;
  int pathFilter = 0;  // 0 off, 1 vertex connection, 2 vertex merging
  int lightPathVertices = 4, eyePathVertices = 4;
  float contributionThreshold = 0.0f;
  int includeWeight = 0;  // 0 normal, 1 contribution only, 2 weight only
};

// The helper's parameters as its block holds them (item indexes for the
// drop-downs: vertex_merging Off, Specular only, No direct illum, Full).
struct BPTHelperParams {
  int enabled = 1;
  int algorithm = 1;
  int vertexMerging = 2;
  int userDefinedRadius = 0;
  float radius = 0.0f;
  float radiusScale = 1.0f;
  float radiusReduction = 0.75f;
  float renderTimeMinutes = 0.0f;
  int iterationsCount = 100;
  int samplesPerPixel = 1;
  int minTotalPathVertices = 2;
  int maxTotalPathVertices = 8;
  int reflectiveCaustics = 1, indirectReflCaustics = 1;
  int refractiveCaustics = 1, indirectRefrCaustics = 1;
  int updateInterval = 0;
  int firstIteration = 0;
  int environmentContribution = 1;
  int showSpecificPathsOnly = 0;
  int pathType = 0;
  int lightPathVertices = 4, eyePathVertices = 4;
  float contribThreshold = 0.0f;
  int includeWeight = 0;
};

constexpr int kMaxIterations = 4194302;
constexpr int kLightPathsOnlyIterations = 524287;
constexpr float kNoTimeLimitMinutes = 70560.0f;

// What the settings hook copies into the engine; renderServers is the
// number of render servers the sequence names.
void applyHelperParams(const BPTHelperParams& p, int renderServers, BPTSettings& s);

}  // namespace bpt
