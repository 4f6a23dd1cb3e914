/*
 * Averages up to n colors drawn from a sampler, stopping early once their intensities vary little
 * enough. Both exits report the scale through multiplyLight, so a sampler that gathers light of
 * its own can follow the same average.
 */
#include "kalo/sampling.h"

#include <cmath>

#include "kalo/brdf.h"
#include "kalo/context.h"
#include "kalo/settings.h"

namespace KUtils {

void AdaptiveColorSampler::multiplyLight(float) {}

int integrate(Color& result, AdaptiveColorSampler& sampler, KaloContext& ctx, KaloContext& subCtx, int n, int seedId) {
  result.makeZero();
  if (n <= 0) {
    // No samples: nothing was gathered, and what the sampler holds goes.
    sampler.multiplyLight(0.0f);
    return 0;
  }
  float threshold = ctx.settings ? ctx.settings->adaptiveThreshold : 0.0f;
  int minSamples = n / 4 > 0 ? n / 4 : 1;
  Color sum(0.0f);
  double sumSq = 0.0;
  int taken = 0;
  for (int i = 0; i < n; i++) {
    subCtx.setSampleIndex(i, n);
    subCtx.samplerId = seedId;
    // A fixedSample0 of zero or more replaces only dimension 0, and does so for every sample.
    float u = sampler.fixedSample0 >= 0.0f ? sampler.fixedSample0 : BRDFSampler::getDMCParam(subCtx, 0);
    Color c = sampler.sample(ctx, subCtx, u);
    sum += c;
    double lum = double(c.intensity());
    sumSq += lum * lum;
    taken++;
    if (threshold > 0.0f && taken >= minSamples && taken < n) {
      // Stop once the standard error of the mean is below the threshold.
      double mean = double(sum.intensity()) / taken;
      // Intensities 1 and 3 give 10/2 - 2*2 = 1, hence a standard error of sqrt(1/2), about 0.71.
      double var = sumSq / taken - mean * mean;
      // Rounding can leave nearly equal samples slightly negative; the root would be NaN and the
      // test below would fail.
      if (var < 0.0) var = 0.0;
      if (std::sqrt(var / taken) < threshold) break;
    }
  }
  // Dividing by n instead would darken a loop that stopped early.
  float inv = 1.0f / float(taken);
  result = sum * inv;
  sampler.multiplyLight(inv);
  return taken;
}

}  // namespace KUtils
