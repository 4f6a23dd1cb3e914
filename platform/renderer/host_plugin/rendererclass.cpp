#include "krender/rendererclass.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "krender/bakeelements.h"
#include "krender/effectpass.h"
#include "krender/kalolight.h"
#include "krender/log.h"
#include "krender/renderer.h"
#include "krender/rendererparams.h"
#include "max/core/classdesc.h"
#include "max/core/interface.h"
#include "win32/module.h"

namespace KUtils {
namespace {

// The name the suite looks the accessor up by: the host's compiler decorates
// it this way, and the suite's code that finds it is written for that.
constexpr const char* kDecoratedProgressCallback = "?getKaloProgressCallback@KUtils@@YAPEAVProgressCallback@1@XZ";

class KaloRendererClassDesc : public ClassDesc2 {
 public:
  int IsPublic() override { return TRUE; }
  void* Create(BOOL) override { return new KaloHostRenderer(); }
  const MCHAR* ClassName() override { return _M("Kalo"); }
  SClass_ID SuperClassID() override { return RENDERER_CLASS_ID; }
  Class_ID ClassID() override { return KALO_RENDERER_CLASS_ID; }
  const MCHAR* Category() override { return _M(""); }
  const MCHAR* InternalName() override { return _M("Kalo"); }
  HINSTANCE HInstance() override { return module; }

  HMODULE module = nullptr;
};

KaloRendererClassDesc& descriptor() {
  static KaloRendererClassDesc desc;
  return desc;
}

std::mutex registrationLock;
bool registered = false;

std::string baseName(const char* path) {
  const std::string p(path ? path : "");
  const std::size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

}  // namespace

ClassDesc* GetKaloRendererClassDesc() { return rendererparams::classDesc(); }

namespace rendererparams {
void declareBlocks(ClassDesc2* cd);

ClassDesc2* classDesc() {
  static ClassDesc2* const desc = [] {
    declareBlocks(&descriptor());
    return &descriptor();
  }();
  return desc;
}
}  // namespace rendererparams

bool RegisterKaloRenderer() {
  std::lock_guard<std::mutex> hold(registrationLock);
  if (registered) return true;
  // The renderer came in with the host program, not through LoadLibrary:
  // loading its own file again enters it in the module table (the loader
  // hands back the module already mapped).
  Dl_info info{};
  if (!dladdr(reinterpret_cast<const void*>(&RegisterKaloRenderer), &info) || !info.dli_fname) return false;
  HMODULE module = LoadLibraryA(info.dli_fname);
  if (!module) return false;
  KaloRendererClassDesc& desc = descriptor();
  if (!ClassDirectory::GetInstance().AddClass(&desc, MSTR::FromUTF8(baseName(info.dli_fname).c_str()))) {
    FreeLibrary(module);
    return false;
  }
  // The renderer's own light, which scene descriptions and saved scenes
  // name by its class.
  if (!ClassDirectory::GetInstance().AddClass(GetKaloLightClassDesc(),
                                              MSTR::FromUTF8(baseName(info.dli_fname).c_str()))) {
    ClassDirectory::GetInstance().RemoveClass(&desc);
    FreeLibrary(module);
    return false;
  }
  // Its bake elements, which the host's render to texture creates by class.
  ClassDesc2* bakeClasses[] = {GetKaloBakeTotalClassDesc(), GetKaloBakeDirectClassDesc()};
  for (ClassDesc2* bc : bakeClasses)
    if (!ClassDirectory::GetInstance().FindClass(BAKE_ELEMENT_CLASS_ID, bc->ClassID()))
      ClassDirectory::GetInstance().AddClass(bc, MSTR::FromUTF8(baseName(info.dli_fname).c_str()));
  desc.module = module;
  // Bitmap parameters load their files through the image library.
  if (!GetBitmapFileLoader()) SetBitmapFileLoader(&loadBitmapFile);
  win32::AddProcAlias(module, kDecoratedProgressCallback, reinterpret_cast<FARPROC>(&getKaloProgressCallback));
  if (Interface* ip = GetCOREInterface()) ip->SetCurrentRendererClassDesc(&desc);
  registered = true;
  return true;
}

void UnregisterKaloRenderer() {
  std::lock_guard<std::mutex> hold(registrationLock);
  if (!registered) return;
  KaloRendererClassDesc& desc = descriptor();
  if (Interface* ip = GetCOREInterface())
    if (ip->GetCurrentRendererClassDesc() == &desc) ip->SetCurrentRendererClassDesc(nullptr);
  ClassDirectory::GetInstance().RemoveClass(GetKaloLightClassDesc());
  ClassDirectory::GetInstance().RemoveClass(GetKaloBakeTotalClassDesc());
  ClassDirectory::GetInstance().RemoveClass(GetKaloBakeDirectClassDesc());
  ClassDirectory::GetInstance().RemoveClass(&desc);
  FreeLibrary(desc.module);
  desc.module = nullptr;
  registered = false;
}

}  // namespace KUtils
