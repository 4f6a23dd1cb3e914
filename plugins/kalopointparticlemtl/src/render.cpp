// The render side: the colour of a shading point and the lobe it gets, the
// phase function in the translucent sampling mode, Lambert otherwise.
#include <cmath>

#include "kalo/flags.h"
#include "kalo/interface.h"
#include "kalo/lights.h"
#include "kalo/shadedata.h"
#include "pointparticlemtl.h"

namespace KaloPointParticle {

namespace {

// Chooses the pool in both getBSDF and releaseBSDF, so the mode must be the same at both calls for
// one lobe.
bool translucent(const KUtils::KaloContext& ctx) { return ctx.getSamplingMode() == KUtils::samplingmode::kTranslucent; }

}  // namespace

// The particles' colour comes first, then the map, then the parameter; they replace one another
// and are not multiplied. With use_particle_color on, a hit on anything but particles is black and
// does not fall back to the map.
KUtils::Color PointParticleMtl::pointColour(KUtils::KaloContext& ctx) const {
  if (useParticleColor) {
    const KUtils::ShadeData* sd = KUtils::shadeDataOf(ctx);
    const int kind = sd ? sd->getShadeDataKind() : 0;
    if (kind != KUtils::shadedatakind::kParticles && kind != KUtils::shadedatakind::kMovingParticles)
      return KUtils::Color(0.0f);
    const auto* particles = dynamic_cast<const KUtils::ParticleShadeData*>(sd);
    if (!particles) return KUtils::Color(0.0f);
    const KUtils::ParticleRecord& r = particles->getParticles();
    // A record without a colour for each particle, or a hit past its
    // particles, gives black.
    if (r.colourCount != r.particleCount || !r.colours || ctx.primId < 0 || ctx.primId >= r.colourCount)
      return KUtils::Color(0.0f);
    // With 10 particles and 10 colours, only primId 0 to 9 gets this far.
    return r.colours[ctx.primId];
  }
  if (diffuseMap) {
    const AColor c = diffuseMap->EvalColor(ctx.getInterface());
    return KUtils::Color(c.r, c.g, c.b);
  }
  return KUtils::Color(diffuseColor.r, diffuseColor.g, diffuseColor.b);
}

KUtils::BSDFSampler* PointParticleMtl::getBSDF(KUtils::KaloContext& ctx, int) {
  const KUtils::Color colour = pointColour(ctx);
  if (translucent(ctx)) {
    PointPools::Element* b = point.take(ctx);
    if (!b) return nullptr;
    // Keeps the value strictly inside -1 to 1: a spinner setting of 1 becomes 0.99999.
    b->g = std::fmin(0.99999f, std::fmax(-0.99999f, phaseFunction));
    b->colour = colour;
    b->transparency = KUtils::Color(0.0f);
    b->setUp = 0;
    b->context = &ctx;
    if (ctx.channels)
      for (KUtils::Color& c : b->channels) c = KUtils::Color(0.0f);
    return b;
  }
  SurfacePools::Element* b = surface.take(ctx);
  // An empty take is passed on as null, and releaseBSDF accepts null in turn.
  if (!b) return nullptr;
  b->colour = colour;
  b->transparency = KUtils::Color(0.0f);
  // Without a light manager the flag is 0.
  b->multipleImportance = ctx.getLightManager() ? ctx.getLightManager()->useMIS(ctx) : 0;
  return b;
}

void PointParticleMtl::releaseBSDF(KUtils::KaloContext& ctx, KUtils::BSDFSampler* bsdf) {
  if (!bsdf) return;
  // The cast relies on the mode: a lobe returned under the other mode would be taken for the wrong
  // type and land in the wrong pool.
  if (translucent(ctx))
    point.giveBack(ctx, static_cast<PointPools::Element*>(bsdf));
  else
    surface.giveBack(ctx, static_cast<SurfacePools::Element*>(bsdf));
}

}  // namespace KaloPointParticle
