// The material interface's defaults and the default shading of a hit.
#include "krender/krendermtl.h"

#include <cmath>

#include "kalo/brdf.h"
#include "kalo/interface.h"
#include "kalo/irradiancemap.h"
#include "kalo/settings.h"
#include "max/shading/imtl.h"

namespace KUtils {

void KRenderMtl::renderBegin(TimeValue, KaloCore*) {}
void KRenderMtl::renderEnd(KaloCore*) {}
void KRenderMtl::frameBegin(TimeValue, KaloCore*) {}
void KRenderMtl::frameEnd(KaloCore*) {}
void KRenderMtl::addRenderChannel(int) {}
KaloVolume* KRenderMtl::getVolume(KaloContext&) { return nullptr; }

namespace {
// shouldDoDiffuse's test, inline in the shading of every hit (the exported
// function may be interposed, so the compiler calls it even from here).
int diffuseAsked(const KaloContext& ctx) {
  if (!ctx.settings) return 0;
  // The prepass gathers direct light into the irradiance maps; indirect
  // light is added when the image is shaded.
  if (isPrepassContext(ctx)) return 0;
  return ctx.settings->giOn && ctx.diffuseDepth < ctx.settings->giDepth ? 1 : 0;
}
}  // namespace

int shouldDoDiffuse(const KaloContext& ctx) { return diffuseAsked(ctx); }

void KRenderMtl::shade(KaloInterface& ctx, int gbufferId) {
  if (gbufferId) ctx.SetGBufferID(gbufferId);
  // The medium behind the surface, for refractions that cross it.
  ctx.hitVolume = getVolume(ctx);
  BSDFSampler* bsdf = getBSDF(ctx, 0);
  if (!bsdf) {
    ctx.result.setOpaqueBlack();
    return;
  }
  // The BSDF goes back to the material on this thread with this context,
  // also when shading fails half way.
  try {
    ctx.evalBSDF(bsdf, diffuseAsked(ctx));
  } catch (...) {
    releaseBSDF(ctx, bsdf);
    throw;
  }
  releaseBSDF(ctx, bsdf);
}

KRenderMtl* getKRenderMtl(Mtl* mtl) {
  if (!mtl) return nullptr;
  return static_cast<KRenderMtl*>(mtl->GetInterface(ULONG(ids::kIdRenderMtl)));
}

void evalStdMaterial(KaloInterface* ctx, Mtl* mtl) {
  if (!ctx) return;
  // The output starts cleared, but the G-buffer id is the caller's: a
  // wrapper sets its own id before handing the point to a host material.
  const int gbufId = ctx->out.gbufId;
  ctx->ResetOutput();
  ctx->out.gbufId = gbufId;
  if (!mtl) return;
  mtl->Shade(*ctx);
}

void resultFromHostOutput(KaloInterface& ctx) {
  const Color c(ctx.out.c.r, ctx.out.c.g, ctx.out.c.b), t(ctx.out.t.r, ctx.out.t.g, ctx.out.t.b);
  ctx.result.color = c;
  ctx.result.transparency = t;
  ctx.result.alpha = Color(1.0f - t.r, 1.0f - t.g, 1.0f - t.b);
  ctx.result.alphaTransparency = t;
  ctx.result.followingTransparency = t;
}

}  // namespace KUtils
