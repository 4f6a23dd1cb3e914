/*
 * Drives a render through the core and shades surfaces with the materials gathered for it. A
 * session goes through begin(), any number of frame() calls and end(), and render() wraps that
 * sequence for evenly spaced frames. Materials get their begin and end calls in matching pairs,
 * also when a render fails with an ExceptionMsg. While a session runs, its context is published
 * through g_current, where the global context functions find it and pass object and instance
 * requests on to the session or its object source.
 */
#include "krender/session.h"

#include <cmath>

#include "kalo/core.h"
#include "kalo/flags.h"
#include "kalo/ids.h"
#include "kalo/interface.h"
#include "kalo/render.h"
#include "kalo/scene.h"
#include "krender/globalcontext.h"
#include "krender/krendermtl.h"
#include "krender/krenderobject.h"
#include "krender/log.h"
#include "krender/pluginexports.h"
#include "kutils/exception.h"
#include "kutils/progress.h"
#include "max/core/constants.h"
#include "max/core/interval.h"
#include "max/scene/inode.h"
#include "max/scene/object.h"
#include "max/shading/imtl.h"

namespace KUtils {

// A render material takes precedence and is handed the G-buffer id to deal with itself; a host
// material comes next, and the plain wire colour is the last resort.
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

// The path face is offered in every case because describe() can always answer, but the BSDF face
// needs a render material behind it.
PluginInterface* MtlShadeable::getInterface(InterfaceID id) {
  if (id == ids::kPathMaterial) return &pathFace;
  if (id == ids::kBSDFInterface && renderMtl) return &bsdfFace;
  return Shadeable::getInterface(id);
}

BSDFSampler* MtlShadeable::BSDFFace::getBSDF(KaloContext& ctx, int flags) {
  if (!owner.renderMtl) return nullptr;
  // The medium behind the surface, as the material's shading sets it.
  ctx.hitVolume = owner.renderMtl->getVolume(ctx);
  return owner.renderMtl->getBSDF(ctx, flags);
}

// A sampler goes back to the same material that getBSDF() took it from; null is ignored.
void MtlShadeable::BSDFFace::releaseBSDF(KaloContext& ctx, BSDFSampler* bsdf) {
  if (owner.renderMtl && bsdf) owner.renderMtl->releaseBSDF(ctx, bsdf);
}

// Asks the render material first. If it has no description or declines, a fresh one replaces
// whatever is in out, coloured by the host material's diffuse or else by the wire colour.
int MtlShadeable::PathFace::describe(KaloPathMaterial& out) {
  if (auto* source = dynamic_cast<KaloPathMaterialSource*>(owner.renderMtl))
    if (source->describePathMaterial(out)) return 1;
  KaloPathMaterial m;
  ::Color c = owner.wireColor;
  if (owner.hostMtl) c = owner.hostMtl->GetDiffuse();
  m.color = KUtils::Color(c.r, c.g, c.b);
  out = m;
  return 1;
}

namespace {
// The context of the render in progress; renders of one process follow each
// other (the host renders one scene at a time).
KaloRenderGlobalContext2* g_current = nullptr;

// Publishes its own context for as long as it lives and then restores the previous one, so nested
// instances must be destroyed in reverse order. g_current points into the object, so it must stay
// at one address.
struct CurrentRender {
  KaloRenderGlobalContext2 context;
  KaloRenderGlobalContext2* previous;
  explicit CurrentRender(KaloCore& core) : previous(g_current) {
    context.core = &core;
    g_current = &context;
  }
  ~CurrentRender() { g_current = previous; }
};
}  // namespace

int KaloRenderGlobalContext::getNumThreads() const { return core ? core->getNumThreads() : 1; }
KaloRenderGlobalContext* getRenderGlobalContext() { return g_current; }
KaloRenderGlobalContext2* getRenderGlobalContext2() { return g_current; }

KRenderObject* KaloRenderGlobalContext2::getRenderObject(const ObjectState& os, INode* node, int& shared) {
  shared = 0;
  return objects ? objects->renderObjectFor(os, node, shared) : nullptr;
}

int KaloRenderGlobalContext2::registerRenderInstance(KRenderInstance* inst, INode* parentNode) {
  return objects && inst ? objects->registerRenderInstance(inst, parentNode) : 0;
}

// With shared set to 1 the result still belongs to the scene object; with 0 a non-null result is
// newly made and passes to the caller. A failed init gives null, and a newly made object is
// destroyed.
KRenderObject* KaloRenderSession::renderObjectFor(const ObjectState& os, INode* node, int& shared) {
  shared = 0;
  if (!os.obj) return nullptr;
  // An object that is its own render object keeps it.
  if (auto* own = static_cast<KRenderObject*>(os.obj->GetInterface(I_KALO_RENDER_OBJECT))) {
    std::lock_guard<std::mutex> g(sourceLock);
    if (!own->init(os, node, &core)) return nullptr;
    shared = 1;
    return own;
  }
  std::unique_ptr<KRenderObject> made = KRenderObjectFactory::create(os.obj->ClassID());
  if (!made || !made->init(os, node, &core)) return nullptr;
  return made.release();
}

int KaloRenderSession::registerRenderInstance(KRenderInstance* inst, INode*) {
  if (!inst) return 0;
  INode* node = inst->node;
  Mtl* mtl = node ? node->GetMtl() : nullptr;
  KRenderMtl* renderMtl = mtl ? getKRenderMtl(mtl) : nullptr;
  ::Color wire(0.5f, 0.5f, 0.5f);
  if (node) {
    const DWORD w = node->GetWireColor();
    // Red sits in the lowest byte: 0x00204080 gives red 128/255, green 64/255 and blue 32/255.
    wire = ::Color(float(w & 0xff) / 255.0f, float((w >> 8) & 0xff) / 255.0f, float((w >> 16) & 0xff) / 255.0f);
  }
  // Guards the material and shadeable lists while instances register. The shadeable stays owned by
  // the session; the instance only points to it.
  std::lock_guard<std::mutex> g(sourceLock);
  addMaterial(renderMtl, mtl);
  inst->shadeable = shadeableFor(renderMtl, mtl, inst->gbufferId, wire);
  return 1;
}

// Exists exactly between begin() and end(). begun counts the leading entries of materials that are
// past their renderBegin step and so are due a renderEnd.
struct KaloRenderSession::Running {
  CurrentRender current;
  int begun = 0;
  int frameCount = 0;
  explicit Running(KaloCore& core) : current(core) {}
};

KaloRenderSession::KaloRenderSession(KaloCore& c) : core(c) {}
KaloRenderSession::~KaloRenderSession() {
  if (running) end();
}

void KaloRenderSession::addMaterial(KRenderMtl* renderMtl, Mtl* hostMtl) {
  if (!renderMtl && !hostMtl) return;
  for (const Entry& e : materials)
    if ((renderMtl && e.renderMtl == renderMtl) || (!renderMtl && e.hostMtl == hostMtl)) return;
  materials.push_back(Entry{renderMtl, hostMtl});
  // Added while the render runs (a registered instance's material): it
  // begins now, so that it ends with the others.
  if (running && running->begun == int(materials.size()) - 1) {
    if (renderMtl) renderMtl->renderBegin(running->current.context.frame.time, &core);
    running->begun++;
  }
}

Shadeable* KaloRenderSession::shadeableFor(KRenderMtl* renderMtl, Mtl* hostMtl, int gbufferId,
                                           const ::Color& wireColor) {
  // The wire colour counts only when there is no material at all, so surfaces sharing a material
  // and id share one shadeable.
  for (auto& s : shadeables)
    if (s->renderMtl == renderMtl && s->hostMtl == hostMtl && s->gbufferId == gbufferId &&
        (renderMtl || hostMtl || s->wireColor == wireColor))
      return s.get();
  shadeables.push_back(std::make_unique<MtlShadeable>(renderMtl, hostMtl, gbufferId, wireColor));
  return shadeables.back().get();
}

KaloRenderGlobalContext& KaloRenderSession::globalContext() {
  static KaloRenderGlobalContext none;
  return running ? running->current.context : none;
}

int KaloRenderSession::begin(KaloScene& scene, TimeValue t0) {
  if (running) end();
  ProgressCallback* log = core.getProgressCallback() ? core.getProgressCallback() : getKaloProgressCallback();
  // Set up before any material begins, so that renderBegin can already reach the global context
  // and end() can undo a partial start.
  running = std::make_unique<Running>(core);
  running->current.context.frame.time = t0;
  running->current.context.objects = objectSource ? objectSource : this;
  try {
    // Render begin on every material before the first Update: materials
    // fetch their sub-materials' render parts only inside this window.
    for (; running->begun < int(materials.size()); running->begun++)
      if (KRenderMtl* m = materials[std::size_t(running->begun)].renderMtl) m->renderBegin(t0, &core);
    core.beginRender(scene);
  } catch (ExceptionMsg& e) {
    if (log) log->message(0, levelError, "Render failed: %s", e.getMessage());
    // A material that threw in renderBegin was not yet counted in begun, so end() skips it.
    end();
    return 0;
  }
  return 1;
}

int KaloRenderSession::frame(KaloScene& scene, KaloFrameData& data) {
  if (!running) return 0;
  ProgressCallback* log = core.getProgressCallback() ? core.getProgressCallback() : getKaloProgressCallback();
  const TimeValue t = TimeValue(data.time);
  KaloFrameInfo& info = running->current.context.frame;
  info.frame = data.frameNumber;
  info.time = t;
  info.width = data.width;
  info.height = data.height;
  int ok = 1;
  int framed = 0;
  try {
    // Host materials are brought to the frame's time before any render material begins the frame.
    for (const Entry& e : materials)
      if (e.hostMtl) {
        Interval valid = FOREVER;
        e.hostMtl->Update(t, valid);
      }
    for (; framed < int(materials.size()); framed++)
      if (KRenderMtl* m = materials[std::size_t(framed)].renderMtl) m->frameBegin(t, &core);
    ok = core.renderFrame(scene, data);
  } catch (ExceptionMsg& e) {
    if (log) log->message(0, levelError, "Frame %d failed: %s", data.frameNumber, e.getMessage());
    ok = 0;
  }
  // Runs after a failure too, but only for materials whose frameBegin step completed; one added
  // during renderFrame is left out. The session stays open until end().
  for (int i = 0; i < framed; i++)
    if (KRenderMtl* m = materials[std::size_t(i)].renderMtl) m->frameEnd(&core);
  running->frameCount++;
  return ok;
}

void KaloRenderSession::end() {
  if (!running) return;
  core.endRender();
  for (int i = 0; i < running->begun; i++)
    if (KRenderMtl* m = materials[std::size_t(i)].renderMtl) m->renderEnd(&core);
  // Dropped last, because this takes down the global context, which materials may still use in
  // renderEnd.
  running.reset();
}

// Stops at the first failed frame but still ends the session. Zero frames count as success if
// begin() succeeds.
int KaloRenderSession::render(KaloScene& scene, int width, int height, int frames, TimeValue t0, TimeValue step) {
  if (!begin(scene, t0)) return 0;
  int ok = 1;
  for (int f = 0; f < frames && ok; f++) {
    KaloFrameData data;
    data.frameNumber = f;
    // With t0 = 0 and step = 160, frame 2 is at time 320. The shutter opens and closes at that
    // same instant.
    data.time = double(t0 + TimeValue(f) * step);
    data.shutterOpen = data.shutterClose = data.time;
    data.width = width;
    data.height = height;
    ok = frame(scene, data);
  }
  end();
  return ok;
}

}  // namespace KUtils

extern "C" ULONG krenderCanAutoDefer() { return 0; }
// Gives null when no render is in progress.
extern "C" KUtils::KaloRenderGlobalContext* krenderGetRenderGlobalContext2() {
  return KUtils::getRenderGlobalContext();
}
