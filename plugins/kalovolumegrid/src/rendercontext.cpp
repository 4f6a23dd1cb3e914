/*
 * Finds the renderer's module if the process already has it, asks its global context for the
 * frame, camera transform and lights, and copies them into a freshly reset record.
 */
#include "rendercontext.h"

#include <dlfcn.h>

#include "krender/globalcontext.h"
#include "krender/pluginexports.h"
#include "library.h"

namespace KaloVolumeGridPlugin {

std::string renderContextModuleName() { return "libkrender" + std::to_string(buildHostYear()) + ".so"; }

int initRenderContext(RenderContextRecord& record, TimeValue t) {
  record = RenderContextRecord();
  // Only a module already loaded: the preview never loads the renderer.
  void* module = dlopen(renderContextModuleName().c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!module) return 0;
  using ContextFn = KUtils::KaloRenderGlobalContext* (*)();
  auto fn = reinterpret_cast<ContextFn>(dlsym(module, kKrenderExportGlobalContext));
  KUtils::KaloRenderGlobalContext* ctx = fn ? fn() : nullptr;
  // Opening with RTLD_NOLOAD still adds a reference. This gives it back, and the module stays
  // loaded through whoever loaded it.
  dlclose(module);
  if (!ctx) return 0;
  const KUtils::KaloFrameInfo& f = ctx->getFrameInfo();
  record.transforms[0] = f.worldToCam;
  record.frame = f.frame;
  record.validity = Interval(t, t);
  record.entries.reserve(ctx->lights.size());
  // The pointers are the renderer's own; the record does not own them.
  for (const KUtils::KaloRenderLight& l : ctx->lights) record.entries.push_back(l.light);
  return 1;
}

}  // namespace KaloVolumeGridPlugin
