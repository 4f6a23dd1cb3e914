/*
 * Implements the host's core interface: one shared object that keeps directories and redraw
 * counts, creates objects through the class directory and looks after the production renderer.
 * That renderer is either set from outside or made here on demand. Only the one made here is
 * deleted here, and madeProduction_ tells the two apart.
 */
#include "max/core/interface.h"

#include "max/core/classdesc.h"
#include "max/render/renderer.h"
#include "max/ui/viewwindow.h"
#include "win32/resources.h"

IObjCreate* GetCOREInterfaceCreate() {
  static IObjCreate core;
  return &core;
}

Interface* GetCOREInterface() { return GetCOREInterfaceCreate(); }

const MCHAR* Interface::GetDir(int which) {
  // The pointer returned is into the stored path, so copy it before the next SetDir().
  for (const Dir& d : dirs_)
    if (d.which == which) return d.path.data();
  return u"";
}

void Interface::SetDir(int which, const MSTR& dir) {
  for (Dir& d : dirs_)
    if (d.which == which) {
      d.path = dir;
      return;
    }
  dirs_.push_back({which, dir});
}

void Interface::RedrawViews(TimeValue, DWORD, ReferenceTarget*) {
  ++redraws_;
  RunRedrawViewsCallbacks(this);
}

void Interface::ForceCompleteRedraw(BOOL) {
  ++redraws_;
  ++completeRedraws_;
  RunRedrawViewsCallbacks(this);
}

void* Interface::CreateInstance(SClass_ID superID, Class_ID classID) {
  ClassDesc* cd = ClassDirectory::GetInstance().FindClass(superID, classID);
  return cd ? cd->Create(FALSE) : nullptr;
}

void Interface::SetupRendParams(RendParams& rp, ViewExp*, int rendType) {
  rp = RendParams();
  rp.rendType = rendType;
  rp.frameDur = GetTicksPerFrame();
}

namespace MaxSDK {
MSTR GetResourceStringAsMSTR(HINSTANCE hInst, UINT id) {
  const WCHAR* text = nullptr;
  // With a buffer size of 0, LoadStringW stores a pointer to the resource text itself and returns
  // its length; that text need not end in a null, hence the copy by count.
  const int n = LoadStringW(hInst, id, reinterpret_cast<LPWSTR>(&text), 0);
  return n > 0 && text ? MSTR(std::u16string(text, static_cast<size_t>(n))) : MSTR();
}
}  // namespace MaxSDK

void Interface::releaseMadeProduction() {
  if (!madeProduction_) return;
  Renderer* made = madeProduction_;
  // Both members are cleared before DeleteThis(), so a call back into this object cannot meet the
  // dying renderer.
  madeProduction_ = nullptr;
  if (production_ == made) production_ = nullptr;
  made->DeleteThis();
}

void Interface::SetCurrentRendererClassDesc(ClassDesc* cd) {
  // A renderer made from the former class goes with it; one set from outside stays.
  if (cd != renderer_) releaseMadeProduction();
  renderer_ = cd;
}

Renderer* Interface::GetProductionRenderer(bool createIfMissing) {
  if (production_ || !createIfMissing || !renderer_ || renderer_->SuperClassID() != RENDERER_CLASS_ID)
    return production_;
  madeProduction_ = static_cast<Renderer*>(renderer_->Create(FALSE));
  production_ = madeProduction_;
  return production_;
}

void Interface::SetProductionRenderer(Renderer* r) {
  // Passing the renderer made here keeps it alive and owned; any other value, null included,
  // releases it first.
  if (r != madeProduction_) releaseMadeProduction();
  production_ = r;
}
