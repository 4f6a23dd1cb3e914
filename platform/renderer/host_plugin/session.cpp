#include "krender/session.h"

#include <cmath>

#include "kalo/core.h"
#include "kalo/flags.h"
#include "kalo/interface.h"
#include "kalo/scene.h"
#include "krender/globalcontext.h"
#include "krender/krendermtl.h"
#include "krender/log.h"
#include "kutils/exception.h"
#include "kutils/progress.h"
#include "max/core/interval.h"
#include "max/shading/imtl.h"

namespace KUtils {

void MtlShadeable::shade(KaloInterface& ctx) {
  if (renderMtl) {
    renderMtl->shade(ctx, gbufferId);
    return;
  }
  if (hostMtl) {
    if (gbufferId) ctx.SetGBufferID(gbufferId);
    evalStdMaterial(&ctx, hostMtl);
    resultFromHostOutput(ctx);
    return;
  }
  ctx.result.setOpaqueBlack();
  if (gbufferId) ctx.SetGBufferID(gbufferId);
  // Shadow rays see an opaque surface; others its wire colour, lit.
  if (ctx.rayFlags & rayflags::kShadow) return;
  ::Color e = ctx.DiffuseIllum();
  ctx.result.color = KUtils::Color(wireColor.r * e.r, wireColor.g * e.g, wireColor.b * e.b);
}

namespace {
// The context of the render in progress; renders of one process follow each
// other (the host renders one scene at a time).
KaloRenderGlobalContext* g_current = nullptr;

struct CurrentRender {
  KaloRenderGlobalContext context;
  KaloRenderGlobalContext* previous;
  explicit CurrentRender(KaloCore& core) : previous(g_current) {
    context.core = &core;
    g_current = &context;
  }
  ~CurrentRender() { g_current = previous; }
};
}  // namespace

int KaloRenderGlobalContext::getNumThreads() const { return core ? core->getNumThreads() : 1; }
KaloRenderGlobalContext* getRenderGlobalContext() { return g_current; }

KaloRenderSession::KaloRenderSession(KaloCore& c) : core(c) {}
KaloRenderSession::~KaloRenderSession() = default;

void KaloRenderSession::addMaterial(KRenderMtl* renderMtl, Mtl* hostMtl) {
  if (!renderMtl && !hostMtl) return;
  for (const Entry& e : materials)
    if ((renderMtl && e.renderMtl == renderMtl) || (!renderMtl && e.hostMtl == hostMtl)) return;
  materials.push_back(Entry{renderMtl, hostMtl});
}

Shadeable* KaloRenderSession::shadeableFor(KRenderMtl* renderMtl, Mtl* hostMtl, int gbufferId,
                                           const ::Color& wireColor) {
  for (auto& s : shadeables)
    if (s->renderMtl == renderMtl && s->hostMtl == hostMtl && s->gbufferId == gbufferId &&
        (renderMtl || hostMtl || s->wireColor == wireColor))
      return s.get();
  shadeables.push_back(std::make_unique<MtlShadeable>(renderMtl, hostMtl, gbufferId, wireColor));
  return shadeables.back().get();
}

int KaloRenderSession::render(KaloScene& scene, int width, int height, int frames, TimeValue t0, TimeValue step) {
  ProgressCallback* log = core.getProgressCallback() ? core.getProgressCallback() : getKaloProgressCallback();
  int ok = 1;
  int begun = 0;
  CurrentRender current(core);
  current.context.frame.width = width;
  current.context.frame.height = height;
  current.context.frame.time = t0;
  try {
    // Render begin on every material before the first Update: materials
    // fetch their sub-materials' render parts only inside this window.
    for (; begun < int(materials.size()); begun++)
      if (materials[std::size_t(begun)].renderMtl) materials[std::size_t(begun)].renderMtl->renderBegin(t0, &core);
    for (int f = 0; f < frames && ok; f++) {
      TimeValue t = t0 + TimeValue(f) * step;
      current.context.frame.frame = f;
      current.context.frame.time = t;
      for (const Entry& e : materials)
        if (e.hostMtl) {
          Interval valid = FOREVER;
          e.hostMtl->Update(t, valid);
        }
      int framed = 0;
      try {
        for (; framed < int(materials.size()); framed++)
          if (materials[std::size_t(framed)].renderMtl) materials[std::size_t(framed)].renderMtl->frameBegin(t, &core);
        ok = core.renderFrame(scene, width, height);
      } catch (ExceptionMsg& e) {
        if (log) log->message(0, levelError, "Frame %d failed: %s", f, e.getMessage());
        ok = 0;
      }
      for (int i = 0; i < framed; i++)
        if (materials[std::size_t(i)].renderMtl) materials[std::size_t(i)].renderMtl->frameEnd(&core);
    }
  } catch (ExceptionMsg& e) {
    if (log) log->message(0, levelError, "Render failed: %s", e.getMessage());
    ok = 0;
  }
  for (int i = 0; i < begun; i++)
    if (materials[std::size_t(i)].renderMtl) materials[std::size_t(i)].renderMtl->renderEnd(&core);
  return ok;
}

}  // namespace KUtils
