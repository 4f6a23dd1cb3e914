// The sun's render light: each frame it rebuilds its own sky model from the
// sun's parameters, then answers the renderer (direct light through the
// sun's cone sampling, light rays and their densities, pooled samplers) and
// the host's own shading path (Illuminate, through a substitute BRDF).
#include <cmath>

#include "kalo/interface.h"
#include "krender/globalcontext.h"
#include "lightbrdfs/lightbrdfs.h"
#include "skyplugin.h"

namespace KaloSkyPlugin {

int KaloSunObjLightDesc::Update(TimeValue t, const RendContext& rc, RenderGlobalContext* rgc, BOOL shadows,
                                BOOL shadowGeomChanged) {
  ObjLightDesc::Update(t, rc, rgc, shadows, shadowGeomChanged);
  IParamBlock2* b = light ? light->pblock : nullptr;
  enabled = b ? b->GetInt(kSunEnabled, t) : 1;
  Interval scratch = FOREVER;
  if (light)
    light->fillSkyParams(inode, t, params, scratch);
  else
    params = SkyParams();
  if (b) {
    affectDiffuse = b->GetInt(kSunAffectDiffuse, t);
    affectSpecular = b->GetInt(kSunAffectSpecular, t);
    atmosphericShadows = b->GetInt(kSunAtmosShadows, t);
  }
  // No tone operator reaches the render here: pi over the default scale.
  if (params.usePhysicalScale) params.unitsMult = 3.1415927f / kPhysicalScale;
  // Samplers are pooled only for the renderer's own global context.
  const int poolCount =
      rgc ? (KUtils::getRenderGlobalContext() ? KUtils::getRenderGlobalContext()->getNumThreads() : 0) : 0;
  for (auto& l : channelLists) l.setCount(0);
  for (int id : registered) {
    const int kind = id >> 10;
    channelLists[kind >= 1 && kind <= 3 ? kind : 0].append(id & 0x3FF);
  }
  for (int k = 0; k < 4; k++) params.channelLists[k] = &channelLists[k];
  KaloSky::setupSunSkyModel(skyModelHolder, params, poolCount);
  return 1;
}

void KaloSunObjLightDesc::setupContext(KUtils::KaloContext& rc) { rc.getInterface().setLightDesc(this); }

KUtils::Color KaloSunObjLightDesc::getIllumination(KUtils::KaloContext& ctx, KUtils::BRDFSampler& brdf, void*,
                                                   float lightScale) {
  if (!enabled || !ls.on || !skyModelHolder) return KUtils::Color(0.0f);
  // The channels' parts only where the render asks for channels. Shadows:
  // the stand-in's host shade context marks shadow rays with `shadow`, not
  // whether the render traces shadows, so the sun's own switch and the
  // render's settings decide (the sampler's light flags).
  const bool channels = !registered.empty() && ctx.channels;
  KaloSky::SunChannelSums sums;
  const KUtils::Color c = skyModelHolder->illuminate(ctx, brdf, 1, this, lightScale, channels ? &sums : nullptr);
  if (channels) {
    writeRenderChannels(ctx, c, 0);
    writeRenderChannels(ctx, sums.raw, 1);
    writeRenderChannels(ctx, sums.diffuse, 2);
    writeRenderChannels(ctx, sums.specular, 3);
  }
  return c;
}

void KaloSunObjLightDesc::emitParticle(KUtils::KaloContext& ctx, float power) {
  if (skyModelHolder) skyModelHolder->emitLightRay(ctx, power);
}

void KaloSunObjLightDesc::getDensities(KUtils::KaloContext& ctx, float& lightDensity, float& areaDensity) {
  if (skyModelHolder)
    skyModelHolder->getEmitDensities(ctx, lightDensity, areaDensity);
  else
    lightDensity = areaDensity = 1e18f;
}

void KaloSunObjLightDesc::getAreaDensity(KUtils::KaloContext& ctx, int, float& density) {
  if (skyModelHolder)
    skyModelHolder->getEmitAreaDensity(ctx, density);
  else
    density = 0.0f;
}

KUtils::LightSampler* KaloSunObjLightDesc::newLightSampler(KUtils::KaloContext& ctx) {
  return skyModelHolder ? skyModelHolder->newLightSampler(ctx, nullptr) : nullptr;
}

void KaloSunObjLightDesc::releaseLightSampler(KUtils::KaloContext& ctx, KUtils::LightSampler* s) {
  if (skyModelHolder) skyModelHolder->releaseLightSampler(ctx, s);
}

BOOL KaloSunObjLightDesc::Illuminate(ShadeContext& sc, Point3&, Color& color, Point3& dir, float& dot_nl,
                                     float& diffuseCoef) {
  if (!enabled || !ls.on || !skyModelHolder) return FALSE;
  // Only the renderer's own contexts carry a ray to light through.
  KUtils::KaloInterface* ctx = KUtils::KaloInterface::fromShadeContext(&sc);
  if (!ctx) return FALSE;
  const SunSkyModel& m = *skyModelHolder;
  const KUtils::Vector sd = m.getSunDirection();
  dot_nl = static_cast<float>(KUtils::dotd(ctx->normal, sd));
  diffuseCoef = 1.0f;
  const float c = m.getSunCosRadius();
  if (dot_nl < -std::sqrt(std::max(0.0f, 1.0f - c * c))) return FALSE;
  dir = sc.VectorFrom(Point3(sd.x, sd.y, sd.z), REF_WORLD);
  KUtils::Color lit;
  if ((ctx->modeByte >> 2 & 3) == 2) {
    KUtils::VolumeBRDF b;
    lit = skyModelHolder->illuminate(*ctx, b, 1, this, 1.0f);
  } else {
    KUtils::WhiteBRDF b;
    lit = skyModelHolder->illuminate(*ctx, b, 1, this, 1.0f);
  }
  color = Color(lit.r, lit.g, lit.b);
  return TRUE;
}

}  // namespace KaloSkyPlugin
