/*
 * Implements class descriptors, the parameter blocks and rollouts made from them, and the
 * directory that finds descriptors by ID or name. A ClassDesc2 holds block descriptors, whose
 * flags decide which blocks are made for an owner and which get rollouts. Opened parameter maps
 * are gathered in a dialog object that updates and destroys them together, while the descriptor
 * keeps its own list of maps through HostAddMap and HostRemoveMap. The directory stores bare
 * pointers, and a descriptor takes itself out when it is destroyed.
 */
#include "max/core/classdesc.h"

#include <algorithm>

#include "max/core/interface.h"
#include "max/params/iparamb2.h"
#include "max/params/iparamm2.h"
#include "max/shading/imtl.h"
#include "win32/resources.h"

ClassDesc::~ClassDesc() { ClassDirectory::GetInstance().RemoveClass(this); }

// Loads the string anew at each call and keeps it in the slot for its ID, so the returned pointer
// outlives the call. Asking for the same ID again overwrites that slot, so don't hold the pointer
// across such a call.
const MCHAR* ClassDesc::GetRsrcString(StringResID id) {
  MSTR& slot = rsrcStrings_[id];
  slot = MaxSDK::GetResourceStringAsMSTR(HInstance(), static_cast<UINT>(id));
  return slot.data();
}

FPInterface* ClassDesc::GetInterfaceAt(int i) {
  return i >= 0 && i < static_cast<int>(interfaces_.size()) ? interfaces_[static_cast<size_t>(i)] : nullptr;
}

FPInterface* ClassDesc::GetInterface(Interface_ID id) {
  for (FPInterface* f : interfaces_)
    if (f->GetID() == id) return f;
  return nullptr;
}

FPInterface* ClassDesc::GetInterface(const MCHAR* name) {
  if (!name) return nullptr;
  for (FPInterface* f : interfaces_) {
    FPInterfaceDesc* d = f->GetDesc();
    if (d && d->internal_name.CompareNoCase(MSTR(name)) == 0) return f;
  }
  return nullptr;
}

// The first interface with a given ID stays; null, a repeat or another interface with that ID is
// ignored.
void ClassDesc::AddInterface(FPInterface* fpi) {
  if (!fpi) return;
  for (FPInterface* f : interfaces_)
    if (f == fpi || f->GetID() == fpi->GetID()) return;
  interfaces_.push_back(fpi);
}

ClassDesc2::ClassDesc2() = default;
ClassDesc2::~ClassDesc2() = default;

ParamBlockDesc2* ClassDesc2::GetParamBlockDescByID(BlockID id) {
  for (ParamBlockDesc2* d : pbDescs_)
    if (d->ID == id) return d;
  return nullptr;
}

void ClassDesc2::AddParamBlockDesc(ParamBlockDesc2* pbd) {
  for (ParamBlockDesc2* d : pbDescs_)
    if (d == pbd) return;
  pbDescs_.Append(1, &pbd);
}

// Makes a block for each descriptor flagged P_AUTO_CONSTRUCT and puts it in the owner's reference
// slot ref_no. Going through ReplaceReference, rather than setting the slot directly, lets the
// reference system register the owner as a dependent of the block.
void ClassDesc2::MakeAutoParamBlocks(ReferenceMaker* owner) {
  if (!owner) return;
  for (ParamBlockDesc2* d : pbDescs_) {
    if (!(d->flags & P_AUTO_CONSTRUCT)) continue;
    IParamBlock2* pb = CreateParameterBlock2(d, owner);
    owner->ReplaceReference(d->ref_no, pb);
  }
}

void ClassDesc2::Reset(ReferenceMaker* owner, BOOL updateUI, BOOL callSetHandlers) {
  if (!owner) return;
  for (ParamBlockDesc2* d : pbDescs_) {
    if (!(d->flags & P_AUTO_CONSTRUCT)) continue;
    // The cast gives null for an empty slot or one holding something other than a block, and that
    // slot is skipped.
    if (auto* pb = dynamic_cast<IParamBlock2*>(owner->GetReference(d->ref_no))) pb->ResetAll(updateUI, callSetHandlers);
  }
}

namespace {
// The rollouts of one object opened by CreateParamDlgs.
class AutoMParamDlg : public IAutoMParamDlg {
 public:
  AutoMParamDlg(ReferenceTarget* obj, IMtlParams* imp) : obj_(obj), imp_(imp) {}
  Class_ID ClassID() override { return obj_ ? obj_->ClassID() : Class_ID(0, 0); }
  // Moves the open rollouts to another object without rebuilding them: each map gets the new
  // object's block with the same block ID, or keeps its present block if there is none. With null
  // only obj_ changes and the maps are left alone.
  void SetThing(ReferenceTarget* m) override {
    obj_ = m;
    for (IParamMap2* map : maps_) {
      if (!m) break;
      if (IParamBlock2* pb = m->GetParamBlockByID(map->GetDesc()->ID)) map->SetParamBlock(pb);
      map->SetThing(m);
    }
  }
  ReferenceTarget* GetThing() override { return obj_; }
  void SetTime(TimeValue t) override {
    for (IParamMap2* map : maps_) map->UpdateUI(t);
  }
  void ReloadDialog() override {
    for (IParamMap2* map : maps_) map->Invalidate();
  }
  void ActivateDlg(BOOL) override {}
  // Destroys the maps and then the dialog itself, so the caller's pointer is invalid afterwards.
  void DeleteThis() override {
    for (IParamMap2* map : maps_) DestroyMParamMap2(map);
    maps_.clear();
    delete this;
  }
  int NumDlgs() override { return static_cast<int>(maps_.size()); }
  IParamMap2* GetMap(int i) override { return i >= 0 && i < NumDlgs() ? maps_[static_cast<size_t>(i)] : nullptr; }
  std::vector<IParamMap2*> maps_;

 private:
  ReferenceTarget* obj_;
  IMtlParams* imp_;
};
}  // namespace

namespace {
// One rollout of a block: from its in-memory template when it has one, else
// from the module's dialog resource.
IParamMap2* openRollout(ClassDesc2& cd, const ParamRolloutDef& r, IParamBlock2* pb, HWND hwMtlEdit, IMtlParams* imp) {
  const DWORD flags = static_cast<DWORD>(r.rollup_flags);
  return r.tmpl ? CreateMParamMap2(r.map_id, pb, imp, cd.HInstance(), hwMtlEdit, nullptr, nullptr, r.tmpl,
                                   cd.GetRsrcString(r.title), flags, r.dlgProc)
                : CreateMParamMap2(r.map_id, pb, imp, cd.HInstance(), hwMtlEdit, nullptr, nullptr,
                                   static_cast<int>(r.dlg_template), cd.GetRsrcString(r.title), flags, r.dlgProc);
}
}  // namespace

// Opens the rollouts of every P_AUTO_UI block that obj has, in descriptor order. The caller gets a
// dialog even if nothing could be opened; it then has no maps, and it is released with DeleteThis.
IAutoMParamDlg* ClassDesc2::CreateParamDlgs(HWND hwMtlEdit, IMtlParams* imp, ReferenceTarget* obj) {
  auto* dlg = new AutoMParamDlg(obj, imp);
  for (ParamBlockDesc2* d : pbDescs_) {
    if (!(d->flags & P_AUTO_UI) || !obj) continue;
    IParamBlock2* pb = obj->GetParamBlockByID(d->ID);
    if (!pb) continue;
    for (const ParamRolloutDef& r : d->rollouts)
      if (IParamMap2* map = openRollout(*this, r, pb, hwMtlEdit, imp)) dlg->maps_.push_back(map);
  }
  return dlg;
}

// Opens a single rollout whether or not its block is flagged P_AUTO_UI. Null means the descriptor,
// object, block or rollout was not found; if only the map fails to open, the answer is a dialog
// without maps.
IAutoMParamDlg* ClassDesc2::CreateParamDlg(BlockID id, HWND hwMtlEdit, IMtlParams* imp, ReferenceTarget* obj,
                                           MapID mapId) {
  ParamBlockDesc2* d = GetParamBlockDescByID(id);
  if (!d || !obj) return nullptr;
  IParamBlock2* pb = obj->GetParamBlockByID(id);
  ParamRolloutDef* r = d->GetRollout(mapId);
  if (!pb || !r) return nullptr;
  auto* dlg = new AutoMParamDlg(obj, imp);
  if (IParamMap2* map = openRollout(*this, *r, pb, hwMtlEdit, imp)) dlg->maps_.push_back(map);
  return dlg;
}

// A null pbd addresses the maps of every block, and a negative id refreshes whole maps instead of
// one parameter.
void ClassDesc2::InvalidateUI(ParamBlockDesc2* pbd, ParamID id, int tabIndex) {
  // Looping over a copy keeps the iteration valid should a call into a map change maps_ through
  // HostAddMap or HostRemoveMap.
  const std::vector<IParamMap2*> maps = maps_;
  for (IParamMap2* m : maps) {
    if (pbd && m->GetDesc() != pbd) continue;
    if (id < 0)
      m->Invalidate();
    else
      m->Invalidate(id, tabIndex);
  }
}

// Stores the procedure in the block descriptor and leaves maps already listed as they are;
// HostSetMapProcs is the one that changes those.
void ClassDesc2::SetUserDlgProc(ParamBlockDesc2* pbd, MapID mapId, ParamMap2UserDlgProc* proc) {
  if (pbd) pbd->SetUserDlgProc(mapId, proc);
}

void ClassDesc2::HostSetMapProcs(ParamBlockDesc2* pbd, MapID mapId, ParamMap2UserDlgProc* proc) {
  const std::vector<IParamMap2*> maps = maps_;
  for (IParamMap2* m : maps)
    if (m->GetDesc() == pbd && m->GetMapID() == mapId) m->SetUserDlgProc(proc);
}

IParamMap2* ClassDesc2::GetParamMap(ParamBlockDesc2* pbd, MapID mapId) {
  for (IParamMap2* m : maps_)
    if (m->GetDesc() == pbd && m->GetMapID() == mapId) return m;
  return nullptr;
}

void ClassDesc2::HostAddMap(IParamMap2* map) { maps_.push_back(map); }

void ClassDesc2::HostRemoveMap(IParamMap2* map) {
  maps_.erase(std::remove(maps_.begin(), maps_.end(), map), maps_.end());
}

void IMtlRender_Compatibility_MtlBase::Init(ClassDesc& classDesc) {
  FPInterfaceDesc::Init(IMTLRENDER_COMPATIBILITY_MTLBASE_INTERFACEID, u"IMtlRender_Compability_MtlBase", 0, &classDesc,
                        FP_STATIC_METHODS);
}

bool IsMtlRenderCompatible(ClassDesc& mtlClassDesc, ClassDesc& rendererClassDesc) {
  auto* compat = dynamic_cast<IMtlRender_Compatibility_MtlBase*>(
      mtlClassDesc.GetInterface(IMTLRENDER_COMPATIBILITY_MTLBASE_INTERFACEID));
  // A material class that doesn't publish the compatibility interface counts as compatible with
  // every renderer.
  return compat ? compat->IsCompatibleWithRenderer(rendererClassDesc) : true;
}

ClassDirectory& ClassDirectory::GetInstance() {
  // Never destroyed: descriptors leave it from their own destructors, in
  // whatever order the modules go.
  static auto* dir = new ClassDirectory();
  return *dir;
}

// The pair of superclass and class ID must be unique: a second descriptor with the same pair is
// refused and the first stays. The same class ID under another superclass is accepted.
bool ClassDirectory::AddClass(ClassDesc* cd, const MSTR& moduleName) {
  if (!cd || FindClass(cd->SuperClassID(), cd->ClassID())) return false;
  entries_.push_back({cd, moduleName});
  return true;
}

// Compares pointers only, because ~ClassDesc calls this when the derived part is already gone and
// its overrides can no longer be reached.
void ClassDirectory::RemoveClass(ClassDesc* cd) {
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [cd](const Entry& e) { return e.cd == cd; }),
                 entries_.end());
}

ClassDesc* ClassDirectory::FindClass(SClass_ID superClass, const Class_ID& id) const {
  for (const Entry& e : entries_)
    if (e.cd->SuperClassID() == superClass && e.cd->ClassID() == id) return e.cd;
  return nullptr;
}

// Internal names are tried across the whole directory before any class name, ignoring case. If the
// first entry has the class name "Box" and the second the internal name "box", asking for "BOX"
// gives the second.
ClassDesc* ClassDirectory::FindClassByName(const MCHAR* name) const {
  if (!name) return nullptr;
  const MSTR n(name);
  for (const Entry& e : entries_) {
    const MCHAR* in = e.cd->InternalName();
    if (in && n.CompareNoCase(MSTR(in)) == 0) return e.cd;
  }
  for (const Entry& e : entries_) {
    const MCHAR* cn = e.cd->ClassName();
    if (cn && n.CompareNoCase(MSTR(cn)) == 0) return e.cd;
  }
  return nullptr;
}

MSTR ClassDirectory::ModuleOf(ClassDesc* cd) const {
  for (const Entry& e : entries_)
    if (e.cd == cd) return e.module;
  return MSTR();
}
