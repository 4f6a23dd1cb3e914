/*
 * Integrates irradiance over a lobe using one child context, which each sample sets up, traces and
 * weights, and which is released after integration.
 */
#include "carpaint/glossyirrintegrator.h"

#include "kalo/context.h"
#include "kalo/interface.h"

namespace KUtils {

Color GlossyIrrIntegrator::sampleIrradiance(KaloContext& rc) {
  Color result(0.0f);
  if (samples <= 0) return result;
  KaloContext* nc = lobe.getNewContext(rc, seedId, doDiffuse);
  if (!nc) return result;
  integrate(result, *this, rc, *nc, samples, seedId);
  nc->releaseContext();
  return result;
}

Color GlossyIrrIntegrator::sample(KaloContext& ctx, KaloContext& nc, float u) {
  Color c(0.0f);
  const float w = lobe.setupContext(ctx, nc, u, doDiffuse);
  if (w > 0.0f) {
    nc.pathWeight = ctx.pathWeight * nc.rayWeight;
    nc.getInterface().traceAndShade();
    // The sample's own weight: what its ray carries beyond the filter.
    const Color& r = nc.rayWeight;
    // A ray weight of 0.4 under a filter of 0.8 gives 0.5; a zero filter channel gives 0, avoiding
    // a division by zero.
    const Color k(filter.r > 0.0f ? r.r / filter.r : 0.0f, filter.g > 0.0f ? r.g / filter.g : 0.0f,
                  filter.b > 0.0f ? r.b / filter.b : 0.0f);
    c = lobe.getColor(ctx, nc.result.color) * k * w;
  }
  // The context is reused, so no colour may stay in it for the next sample.
  nc.result.setOpaqueBlack();
  return c;
}

}  // namespace KUtils
