// The render side: the texture runs its shader per shading point behind a
// per-thread colour cache; the material either runs a colour shader
// directly or hands the renderer the closures its shader builds.
#include <algorithm>
#include <random>

#include "glslplugin.h"
#include "kalo/core.h"
#include "kalo/flags.h"
#include "kalo/interface.h"
#include "kalo/settings.h"
#include "krender/log.h"
#include "max/params/iparamb2.h"

namespace KaloGLSL {

namespace {

// A context inside a render of this renderer: its class id, and a core (or
// the host's global context) behind it.
KUtils::KaloInterface* renderContextOf(ShadeContext& sc) {
  KUtils::KaloInterface* ctx = KUtils::KaloInterface::fromShadeContext(&sc);
  // A null return makes EvalColor and Shade leave before they touch the context, so both test it
  // first.
  if (!ctx || (!sc.globContext && !ctx->getCore())) return nullptr;
  return ctx;
}

// Either sign is enough: the ray flag of the renderer or the shade mode of the host. The texture
// then answers opaque black and the material writes an opaque result, both without running the
// shader.
bool shadowRay(const ShadeContext& sc, const KUtils::KaloInterface& ctx) {
  return (ctx.rayFlags & KUtils::rayflags::kShadow) || sc.mode == SCMODE_SHADOW;
}

}  // namespace

// ---------------------------------------------------------------- texture

RefTargetHandle KaloGLSLTex::Clone(RemapDir& remap) {
  auto* t = new KaloGLSLTex();
  cloneInto(*t, remap);
  return t;
}

// Drops what setUpRender built, so the next EvalColor prepares the texture again with the values
// of the new time. The caches go without taking setUpLock, and EvalColor reads them without it
// too, so this must not overlap with shading.
void KaloGLSLTex::Update(TimeValue t, Interval& valid) {
  ivalid = Interval(t, t + 1);
  colourCaches.release();
  setUpDone.store(0, std::memory_order_release);
  endFrame();
  valid &= ivalid;
}

// Lazy set-up by the first shading thread. Later threads leave at the acquire load, and threads
// arriving meanwhile wait on the lock. The material reaches the same two steps through renderBegin
// and frameBegin instead.
void KaloGLSLTex::setUpRender(KUtils::KaloInterface& ctx) {
  if (setUpDone.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(setUpLock);
  // A thread that waited for the lock finds the work done here. Relaxed order suffices because the
  // mutex already orders the two threads.
  if (setUpDone.load(std::memory_order_relaxed)) return;
  KUtils::KaloCore* core = ctx.getCore();
  colourCaches.allocate(core ? core->getNumThreads() : 0);
  if (shaderIsLoaded) beginRenderThreads(core);
  prepareRender(core);
  // Stored last: the release pairs with the acquire above, so a thread that sees 1 also sees the
  // allocated caches and the tweak values read for this render.
  setUpDone.store(1, std::memory_order_release);
}

// Refused cases return opaque black: no usable context, no valid shader, preview switched off in
// the material editor, a closure program or a shadow ray. Otherwise the colour comes from the
// thread's cache or from a fresh run that then fills it.
AColor KaloGLSLTex::EvalColor(ShadeContext& sc) {
  AColor result(0.0f, 0.0f, 0.0f, 1.0f);
  if (GetGBufID()) sc.SetGBufferID(GetGBufID());
  KUtils::KaloInterface* ctx = renderContextOf(sc);
  if (!ctx || !isShaderValid()) return result;
  if (inMaterialEditor && (!pblock || !pblock->GetInt(kShowPreview, 0))) return result;
  if (programKind() == 2 || shadowRay(sc, *ctx)) return result;
  setUpRender(*ctx);

  ColorCacheTable* table = nullptr;
  std::size_t slot = 0;
  if (ctx->hitState != 0 && colourCaches.exists() && !(ctx->rayFlags & KUtils::rayflags::kTextureLookupCopy) &&
      ctx->rayDepth >= 0) {
    table = colourCaches.tableOf(ctx->getThreadIndex());
    // Two slots per ray depth, front and back. Depth 3 seen from behind gives 2 * 3 + 1 = 7 and
    // from the front 6; a hitState of 2 ignores the side and takes the even slot.
    slot = static_cast<std::size_t>(2 * ctx->rayDepth + (ctx->hitState != 2 ? (ctx->backSide ? 1 : 0) : 0));
  }
  const std::uint64_t key = ctx->dmcKey;
  // A key of 0 is not accepted as a match, so an entry stored under 0 is not served again. A table
  // still too short for the slot counts as a miss and grows after the run.
  if (table && slot < table->entries.size() && key != 0 && table->entries[slot].key == key)
    return table->entries[slot].colour;

  // Counts real runs; a cache hit has already returned.
  shaderRuns.fetch_add(1, std::memory_order_relaxed);
  resetThreadResult(*ctx);
  runShader(*ctx, nullptr);
  float out[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  getThreadResult(*ctx, out);
  result = AColor(out[0], out[1], out[2], out[3]);
  // If the table cannot grow, the colour is still returned, just not remembered.
  if (table && table->growTo(slot)) {
    table->entries[slot].key = key;
    table->entries[slot].colour = result;
  }
  return result;
}

// The plain mean of the three channels without alpha: (0.9, 0.3, 0.0) gives 0.4. Going through
// EvalColor shares its cache and its refusals.
float KaloGLSLTex::EvalMono(ShadeContext& sc) {
  const AColor c = EvalColor(sc);
  return (c.r + c.g + c.b) / 3.0f;
}

Point3 KaloGLSLTex::EvalNormalPerturb(ShadeContext& sc) {
  if (GetGBufID()) sc.SetGBufferID(GetGBufID());
  return Point3(0.0f, 0.0f, 0.0f);
}

// Runs from shaderLoaded after onShaderLoaded. The warning goes both to the renderer's progress
// callback, when there is one, and to the object's own message log.
void KaloGLSLTex::shaderLoadedExtra() {
  if (programKind() != 2) return;
  const std::string name = GetFullName().ToUTF8();
  if (KUtils::ProgressCallback* cb = KUtils::getKaloProgressCallback())
    cb->message(0, 19998,
                "%s  --  KaloGLSLTex does not support BRDF calls and will render black. Use KaloGLSLMtl instead.",
                name.c_str());
  logMessage(
      MSTR(u"WARNING: KaloGLSLTex does not support BRDF calls and will render black.\r\nUse KaloGLSLMtl instead."));
}

// ---------------------------------------------------------------- material

Color hsvToRgb(float h, float s, float v) {
  // Hue is in degrees, saturation and value in 0 to 1. Hue 90 with s = v = 1 gives sector 1 and f
  // = 0.5, so q = 0.5, p = 0 and the colour is (0.5, 1, 0). Without saturation the hue has no
  // influence.
  if (s == 0.0f) return Color(v, v, v);
  int sector = static_cast<int>(std::floor(h / 60.0f));
  const float f = h / 60.0f - static_cast<float>(sector);
  // A hue of exactly 360 lands in sector 6 with f = 0 and wraps to sector 0, which is red again.
  // randomViewportColor can draw that value.
  if (sector >= 6) sector = 0;
  const float p = v * (1.0f - s), q = v * (1.0f - s * f), t = v * (1.0f - s * (1.0f - f));
  switch (sector) {
    case 0: return Color(v, t, p);
    case 1: return Color(q, v, p);
    case 2: return Color(p, v, t);
    case 3: return Color(p, q, v);
    case 4: return Color(t, p, v);
    default: return Color(v, p, q);
  }
}

// The generator keeps its default seed, so the sequence of colours repeats from one process to the
// next. Saturation and value start at 0.5, which keeps the colour from being grey or dark.
Color randomViewportColor() {
  static std::mt19937 generator;
  // A value of (0, m]: m (1 - u) with u in [0, 1).
  auto draw = [](float m) { return m * (1.0f - static_cast<float>(generator() / 4294967296.0)); };
  const float h = draw(360.0f);
  const float s = 0.5f + draw(0.5f);
  const float v = 0.5f + draw(0.5f);
  return hsvToRgb(h, std::min(s, 1.0f), std::min(v, 1.0f));
}

// The base constructor has already made the main block, so the random colour replaces the block's
// default. A clone draws one too, but cloneInto then puts a copy of the source's block in its
// place.
KaloGLSLMtl::KaloGLSLMtl() {
  if (pblock) pblock->SetValue(kViewportColor, 0, randomViewportColor());
}

RefTargetHandle KaloGLSLMtl::Clone(RemapDir& remap) {
  auto* m = new KaloGLSLMtl();
  cloneInto(*m, remap);
  return m;
}

void* KaloGLSLMtl::GetInterface(ULONG id) {
  // The cast comes before the conversion to void*: with several bases the KRenderMtl part may lie
  // at another address than the object, and the caller casts the pointer straight back to that
  // type.
  if (id == kRenderMtlInterfaceID) return static_cast<KUtils::KRenderMtl*>(this);
  return Mtl::GetInterface(id);
}

Color KaloGLSLMtl::GetDiffuse(int, BOOL) {
  return pblock ? pblock->GetColor(kViewportColor, 0) : Color(1.0f, 0.5f, 0.0f);
}

// Three ways to a result: a fixed opaque one for shadow rays, a direct run for colour shaders, and
// the renderer's shading of the closures for kind 2. An early return leaves sc.out as it was.
void KaloGLSLMtl::Shade(ShadeContext& sc) {
  if (GetGBufID()) sc.SetGBufferID(GetGBufID());
  KUtils::KaloInterface* ctx = renderContextOf(sc);
  if (!ctx || !isShaderValid()) return;
  if (inMaterialEditor && (!pblock || !pblock->GetInt(kShowPreview, 0))) return;
  if (shadowRay(sc, *ctx)) {
    ctx->result.color = KUtils::Color(0.0f);
    ctx->result.transparency = KUtils::Color(0.0f);
    ctx->result.alpha = KUtils::Color(1.0f);
    ctx->result.alphaTransparency = KUtils::Color(0.0f);
  } else if (programKind() != 2) {
    // A thread the render was not prepared for stores nothing: it shows
    // opaque black rather than what the context held before.
    ctx->result.setOpaqueBlack();
    resetThreadResult(*ctx);
    runShader(*ctx, nullptr);
    storeThreadResult(*ctx);
  } else {
    // The qualified call is needed: the override of shade in this class calls Shade, so an
    // unqualified call would recurse without end.
    KUtils::KRenderMtl::shade(*ctx, GetGBufID());
    KUtils::Color c = ctx->result.color;
    for (int i = 0; i < 3; i++) {
      // The limit applies before alpha. With limit 1, colour 3 and alpha 0.5 the result is 0.5;
      // multiplying first would give 1.
      if (clamp) c[i] = std::min(std::max(c[i], 0.0f), clampLimit);
      c[i] *= ctx->result.alpha[i];
    }
    ctx->result.color = c;
  }
  sc.out.c = Color(ctx->result.color.r, ctx->result.color.g, ctx->result.color.b);
  sc.out.t = Color(ctx->result.transparency.r, ctx->result.transparency.g, ctx->result.transparency.b);
}

void KaloGLSLMtl::renderBegin(TimeValue, KUtils::KaloCore* core) {
  if (shaderIsLoaded) beginRenderThreads(core);
}

void KaloGLSLMtl::renderEnd(KUtils::KaloCore*) {
  colourCaches.release();
  setUpDone.store(0, std::memory_order_release);
  endFrame();
}

void KaloGLSLMtl::frameBegin(TimeValue, KUtils::KaloCore* core) { prepareRender(core); }

// Passes on just the lowest bit of the flags. The sampler goes back through releaseBSDF with its
// context.
KUtils::BSDFSampler* KaloGLSLMtl::getBSDF(KUtils::KaloContext& ctx, int flags) { return buildBSDFList(ctx, flags & 1); }

void KaloGLSLMtl::releaseBSDF(KUtils::KaloContext& ctx, KUtils::BSDFSampler* bsdf) { freeBSDF(ctx, bsdf); }

void KaloGLSLMtl::shade(KUtils::KaloInterface& ctx, int) { Shade(ctx.getShadeContext()); }

// static_cast checks nothing at run time, so the class id is compared first; null or a foreign
// class gives null.
KaloGLSLTex* asGlslTex(MtlBase* m) {
  return m && m->ClassID() == kTexClassID ? static_cast<KaloGLSLTex*>(static_cast<Texmap*>(m)) : nullptr;
}
KaloGLSLMtl* asGlslMtl(MtlBase* m) {
  return m && m->ClassID() == kMtlClassID ? static_cast<KaloGLSLMtl*>(static_cast<Mtl*>(m)) : nullptr;
}

}  // namespace KaloGLSL
