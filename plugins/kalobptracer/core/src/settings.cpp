/*
 * Turns the given parameters into the settings a render runs with, replacing zero or out-of-range
 * values and settling options that exclude one another.
 */
#include "bptcore/settings.h"

#include <algorithm>
#include <cmath>

namespace bpt {

void applyHelperParams(const BPTHelperParams& p, int renderServers, BPTSettings& s) {
  s.renderTimeMinutes = p.renderTimeMinutes <= 0.001f ? kNoTimeLimitMinutes : p.renderTimeMinutes;
  s.iterationCount = std::min(p.iterationsCount, kMaxIterations);
  // A count of zero or less means as many iterations as the limit allows.
  if (s.iterationCount <= 0) s.iterationCount = kMaxIterations;
  s.algorithm = p.algorithm;
  if (p.algorithm == kEyePathsOnly && s.iterationCount == kLightPathsOnlyIterations) s.algorithm = kLightPathsOnly;
  static const int kModes[4] = {0, 3, 1, 4};
  // An index outside 0 to 3 falls back to mode 0; index 1, for example, gives mode 3.
  s.mergeMode = p.vertexMerging >= 0 && p.vertexMerging < 4 ? kModes[p.vertexMerging] : 0;
  s.automaticRadius = 1 - (p.userDefinedRadius ? 1 : 0);
  s.radius = p.radius;
  s.radiusScale = p.radiusScale;
  s.radiusReduction = p.radiusReduction;
  // Must follow the choice of algorithm above: eye paths alone turn merging off, as does a user
  // radius of practically zero.
  if (s.algorithm == kEyePathsOnly || (p.userDefinedRadius && std::fabs(double(p.radius)) < 1e-18)) s.mergeMode = 0;
  s.minPathVertices = p.minTotalPathVertices;
  s.maxPathVertices = p.maxTotalPathVertices;
  s.refractiveCaustics = p.refractiveCaustics;
  s.indirectRefractiveCaustics = p.indirectRefrCaustics;
  s.reflectiveCaustics = p.reflectiveCaustics;
  s.indirectReflectiveCaustics = p.indirectReflCaustics;
  s.updateInterval = renderServers > 0 ? p.updateInterval : 0;
  s.environmentContribution = p.environmentContribution != 0;
  s.pathFilter = !p.showSpecificPathsOnly ? 0 : (p.pathType == 1 ? 2 : 1);
  s.lightPathVertices = p.lightPathVertices;
  s.eyePathVertices = p.eyePathVertices;
  s.contributionThreshold = p.contribThreshold;
  s.includeWeight = p.includeWeight;
  s.firstIteration = p.firstIteration;
}

}  // namespace bpt
