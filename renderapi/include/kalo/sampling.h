// Adaptive integration of a colour over quasi-random samples, as the core
// offers it to lights and BSDFs.
#pragma once

#include "kalo/api.h"
#include "kutils/color.h"

namespace KUtils {

class KaloContext;

// One sample of an integrand. `u` is dimension 0 of the sample; further
// dimensions come from BRDFSampler::getDMCParam(subCtx, d) for d >= 1.
class KALO_API AdaptiveColorSampler {
 public:
  // Fixed sample values (-1 = none), for callers that pin a dimension.
  float fixedSample0 = -1.0f;
  float fixedSample1 = -1.0f;

  virtual Color sample(KaloContext& ctx, KaloContext& subCtx, float u) = 0;
  // Called once after the samples with 1/(samples taken); scales whatever
  // the sampler accumulated on its own. Nothing by default.
  virtual void multiplyLight(float factor);

 protected:
  ~AdaptiveColorSampler() = default;
};

// Averages up to n samples into result. subCtx gets sample index i of n and
// sampler id seedId for each sample. The average stops early once the
// running variance of the mean falls below ctx's adaptive threshold, never
// before n/4 samples. n <= 0 gives black, no samples and multiplyLight(0).
// Returns the number of samples taken.
KALO_API int integrate(Color& result, AdaptiveColorSampler& sampler, KaloContext& ctx, KaloContext& subCtx, int n,
                       int seedId);

}  // namespace KUtils
