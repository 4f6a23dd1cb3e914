/*
 * Keeps typed parameter values laid out by a descriptor, with their animation, undo, references
 * and file form. slots_[i] belongs to paramdefs[i] and pairs each value with a place for a
 * controller. SetValue() runs store(), which checks the value, hands it to a controller or the
 * slot and records undo, and then changed(), which tells dependents and open maps. readValue()
 * lets a controller and then an accessor replace the stored constant. Load() needs the header
 * chunk before the others, and references are filled in afterwards through SetReference().
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "max/core/classdesc.h"
#include "max/core/hold.h"
#include "max/io/isave.h"
#include "max/params/iparamb2.h"
#include "max/params/iparamm2.h"
#include "max/scene/control.h"
#include "max/scene/inode.h"
#include "max/shading/imtl.h"
#include "tabrestore.h"

// ---------------------------------------------------------------- descriptor

ParamBlockDesc2::ParamBlockDesc2(BlockID id, const MCHAR* name, StringResID localName, ClassDesc2* classDesc, ULONG fl,
                                 int refNo)
    : ID(id), int_name(name ? name : u""), local_name(localName), cd(classDesc), flags(fl), ref_no(refNo) {
  if (cd) cd->AddParamBlockDesc(this);
}

ParamBlockDesc2::ParamBlockDesc2(BlockID id, const MCHAR* name, StringResID localName, ClassDesc2* classDesc, ULONG fl,
                                 int refNo, const std::function<void(ParamBlockDesc2&)>& build)
    : ParamBlockDesc2(id, name, localName, classDesc, fl, refNo) {
  // The delegated constructor has already registered the descriptor with its class, so the builder
  // runs on one the class knows about but which has no parameters yet.
  if (build) build(*this);
}

ParamBlockDesc2::~ParamBlockDesc2() = default;

ParamBlockDesc2& ParamBlockDesc2::rollout(MapID map, ResID dlgTemplate, StringResID title, int testFlags,
                                          int rollupFlags, ParamMap2UserDlgProc* proc) {
  ParamRolloutDef r;
  r.map_id = map;
  r.dlg_template = dlgTemplate;
  r.title = title;
  r.test_flags = testFlags;
  r.rollup_flags = rollupFlags;
  r.dlgProc = proc;
  rollouts.push_back(r);
  return *this;
}

ParamDef& ParamBlockDesc2::AddParam(const ParamDef& def) {
  // A reference into the vector is handed to the builder; reserve ahead so
  // that declaring the next parameter does not move the previous one while
  // its builder is still in use.
  if (paramdefs.capacity() == paramdefs.size()) paramdefs.reserve(paramdefs.size() * 2 + 16);
  paramdefs.push_back(def);
  return paramdefs.back();
}

// Later parameters move down one index, and references into paramdefs taken earlier no longer
// hold. Blocks match their slots to parameters by index and are not adjusted here, so this belongs
// before blocks are made from the descriptor.
void ParamBlockDesc2::DeleteParam(ParamID id) {
  paramdefs.erase(std::remove_if(paramdefs.begin(), paramdefs.end(), [id](const ParamDef& d) { return d.ID == id; }),
                  paramdefs.end());
}

void ParamBlockDesc2::SetClassDesc(ClassDesc2* classDesc) {
  cd = classDesc;
  if (cd) cd->AddParamBlockDesc(this);
}

// Returns the position in paramdefs, which is also the position of the parameter's slot in a
// block, or -1 when the ID is not declared.
int ParamBlockDesc2::IDtoIndex(ParamID id) const {
  for (size_t i = 0; i < paramdefs.size(); ++i)
    if (paramdefs[i].ID == id) return static_cast<int>(i);
  return -1;
}

// Internal names are searched completely before aliases, so an alias equal to another parameter's
// real name never hides that parameter.
int ParamBlockDesc2::NameToIndex(const MCHAR* name) const {
  if (!name) return -1;
  const MSTR n(name);
  for (size_t i = 0; i < paramdefs.size(); ++i)
    if (paramdefs[i].int_name == n) return static_cast<int>(i);
  for (size_t i = 0; i < paramdefs.size(); ++i)
    for (const MSTR& a : paramdefs[i].aliases)
      if (a == n) return static_cast<int>(i);
  return -1;
}

// Throws on an unknown ID because it has to return a reference; FindParamDef answers the same
// question with nullptr.
ParamDef& ParamBlockDesc2::GetParamDef(ParamID id) {
  const int i = IDtoIndex(id);
  if (i < 0) throw MaxSDK::Util::OutOfRangeException(u"Invalid parameter id passed into ParamBlockDesc2::GetParamDef");
  return paramdefs[static_cast<size_t>(i)];
}

const ParamDef* ParamBlockDesc2::FindParamDef(ParamID id) const {
  const int i = IDtoIndex(id);
  return i < 0 ? nullptr : &paramdefs[static_cast<size_t>(i)];
}

ParamRolloutDef* ParamBlockDesc2::GetRollout(MapID map) {
  for (auto& r : rollouts)
    if (r.map_id == map) return &r;
  return nullptr;
}

// The rollout definition keeps the procedure, and the class descriptor is told as well even when
// no rollout has this map ID.
void ParamBlockDesc2::SetUserDlgProc(MapID map, ParamMap2UserDlgProc* proc) {
  if (ParamRolloutDef* r = GetRollout(map)) r->dlgProc = proc;
  if (cd) cd->HostSetMapProcs(this, map, proc);
}

ParamMap2UserDlgProc* ParamBlockDesc2::GetUserDlgProc(MapID map) {
  ParamRolloutDef* r = GetRollout(map);
  return r ? r->dlgProc : nullptr;
}

void ParamBlockDesc2::InvalidateUI(ParamID id, int tabIndex) {
  if (cd) cd->InvalidateUI(this, id, tabIndex);
}

// ---------------------------------------------------------------- values

namespace {
// Such a parameter has its target in the owner's reference list, at ref_no plus the element index.
// The slot's own r is not its value, so code that reads or replaces the target must go through the
// owner.
bool isOwnersRef(const ParamDef& d) { return (d.flags & P_OWNERS_REF) && d.ref_no >= 0; }
// True for the references the block counts as its own. The reference numbering, cloning and
// dependent bookkeeping all rest on this test.
bool heldByBlock(const ParamDef& d) { return PBKindOf(d.type) == PBKind::Ref && !isOwnersRef(d); }

// A reference of the right class for the parameter's type.
bool acceptsTarget(const ParamDef& d, ReferenceTarget* t) {
  // Null clears a reference, so it suits any type.
  if (!t) return true;
  switch (base_type(d.type)) {
    case TYPE_MTL: return dynamic_cast<Mtl*>(t) != nullptr;
    case TYPE_TEXMAP: return dynamic_cast<Texmap*>(t) != nullptr;
    case TYPE_INODE: return dynamic_cast<INode*>(t) != nullptr;
    default: return true;
  }
}

bool finite(const Point3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }
bool finite(const Point4& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) && std::isfinite(p.w);
}

// A value a parameter of kind `k` can hold: no infinity, no NaN (nothing
// computed from one means anything, and a range cannot clamp a NaN).
bool finiteValue(PBKind k, const PB2Value& v) {
  switch (k) {
    case PBKind::Float: return std::isfinite(v.f);
    case PBKind::Point3: return finite(v.p);
    case PBKind::Point4: return finite(v.p4);
    default: return true;
  }
}

// Gives the copy a bitmap of its own. Ownership of bm is handled by hand here, so a value made by
// this function must reach freeValue() or a function that frees it. The reference r is copied as a
// plain pointer.
PB2Value copyValue(const PB2Value& v) {
  PB2Value c = v;
  c.bm = v.bm ? new PBBitmap(*v.bm) : nullptr;
  return c;
}

void freeValue(PB2Value& v) {
  delete v.bm;
  v.bm = nullptr;
}
}  // namespace

// Undo record of one value (or reference) of a block. The record holds the
// block, its owner (an owner's-reference parameter and the accessors work
// through it) and the targets it may put back; once it goes, those targets
// nothing references are deleted.
class PBRestore : public RestoreObj {
 public:
  PBRestore(IParamBlock2* pb, ParamID id, int tab, const PB2Value& before, const PB2Value& after)
      : pb_(pb), owner_(pb->GetOwner()), id_(id), tab_(tab), before_(copyValue(before)), after_(copyValue(after)),
        beforeRef_(before.r, true), afterRef_(after.r, true) {}
  ~PBRestore() override {
    freeValue(before_);
    freeValue(after_);
  }
  void Restore(int) override { apply(before_, beforeRef_); }
  void Redo() override { apply(after_, afterRef_); }
  MSTR Description() override { return MSTR(u"Parameter"); }

 private:
  // Nothing to do once the block or its owner is gone. A target deleted on
  // purpose since reads nullptr, as it did in the block when it went; the
  // one the element held in between is deleted when nothing else holds it.
  void apply(const PB2Value& v, const HostUndoPtr<ReferenceTarget>& target) {
    IParamBlock2* pb = pb_.get();
    if (!pb || (owner_.named() && !owner_.get())) return;
    ParamDef* d = nullptr;
    PB2Value* slot = nullptr;
    if (!pb->locate(id_, tab_, d, slot)) return;
    // store() frees the bitmap of the value it is given, so it gets a copy and the record keeps
    // its own for the next undo or redo.
    PB2Value x = copyValue(v);
    ReferenceTarget* now = nullptr;
    if (PBKindOf(d->type) == PBKind::Ref) {
      x.r = target.get();
      // The present target is noted before store() replaces it; it can be released only after the
      // change, once the block has let go of it.
      now = isOwnersRef(*d) ? (pb->owner_ ? pb->owner_->GetReference(d->ref_no + tab_) : nullptr) : slot->r;
    }
    // Kind -1 writes the constant even when the element has a controller, and skips the kind
    // check.
    pb->store(id_, 0, tab_, x, -1);
    pb->changed(id_, tab_);
    if (now && now != x.r) now->HostMaybeAutoDelete();
  }
  HostUndoPtr<IParamBlock2> pb_;
  HostUndoPtr<ReferenceMaker> owner_;
  ParamID id_;
  int tab_;
  PB2Value before_, after_;
  HostUndoPtr<ReferenceTarget> beforeRef_, afterRef_;
};

IParamBlock2::IParamBlock2(ParamBlockDesc2* desc, ReferenceMaker* owner) : desc_(desc), owner_(owner) {
  defaultSlots();
}

// Rebuilds the slots to match the descriptor. Bitmaps and controllers go first, because clearing
// the vector would neither free the former nor unhook the latter. Load() calls this again after
// switching desc_, so the old slots are released without consulting the descriptor.
void IParamBlock2::defaultSlots() {
  for (Slot& s : slots_) {
    for (PB2Value& v : s.values) freeValue(v);
    dropControllers(s, 0, s.anims.size());
  }
  slots_.clear();
  if (!desc_) return;
  slots_.resize(desc_->paramdefs.size());
  for (size_t i = 0; i < slots_.size(); ++i) {
    const ParamDef& d = desc_->paramdefs[i];
    // A plain parameter has one value; a tab has its declared size, with a negative size taken as
    // 0. values and anims must keep equal lengths, since one index is used for both.
    slots_[i].values.resize(is_tab(d.type) ? static_cast<size_t>(std::max(0, d.tab_size)) : 1);
    slots_[i].anims.assign(slots_[i].values.size(), Slot::Anim());
    for (PB2Value& v : slots_[i].values) assignDefault(d, v);
  }
}

IParamBlock2::~IParamBlock2() {
  // Open maps let go of the block (they unhook themselves from maps_).
  const std::vector<IParamMap2*> maps = maps_;
  for (IParamMap2* m : maps)
    if (m && m->GetParamBlock() == this) m->SetParamBlock(nullptr);
  for (Slot& s : slots_) {
    for (PB2Value& v : s.values) freeValue(v);
    for (Slot::Anim& a : s.anims)
      if (a.c) a.c->HostRemoveDependent(this);
  }
  for (Orphan& o : orphans_)
    if (o.ctrl) o.ctrl->HostRemoveDependent(this);
}

Class_ID IParamBlock2::ClassID() { return PARAMBLOCK2_CLASS_ID; }

// Strings and numbers take the declared default, while references and bitmaps become null. Any
// bitmap in v is deleted first, so v must own what it points to.
void IParamBlock2::assignDefault(const ParamDef& d, PB2Value& v) {
  freeValue(v);
  v = PB2Value();
  switch (PBKindOf(d.type)) {
    case PBKind::Float: v.f = d.def.f; break;
    case PBKind::Int: v.i = d.def.i; break;
    case PBKind::Point3: v.p = d.def.p; break;
    case PBKind::Point4: v.p4 = d.def.p4; break;
    case PBKind::String: v.s = d.def.s; break;
    default: break;
  }
}

// index receives -1 for an unknown ID or a block without descriptor, and the result is then
// nullptr. Pass nullptr for index when only the definition matters.
ParamDef* IParamBlock2::defFor(ParamID id, int* index) {
  const int i = desc_ ? desc_->IDtoIndex(id) : -1;
  if (index) *index = i;
  return i < 0 ? nullptr : &desc_->paramdefs[static_cast<size_t>(i)];
}

int IParamBlock2::GetParameterType(ParamID id) const {
  const ParamDef* d = desc_ ? desc_->FindParamDef(id) : nullptr;
  return d ? d->type : -1;
}

// The common entry check for one element: on failure value is nullptr, though def may already be
// set. A plain parameter accepts index 0 alone.
bool IParamBlock2::locate(ParamID id, int tabIndex, ParamDef*& def, PB2Value*& value) {
  int pi = -1;
  def = defFor(id, &pi);
  value = nullptr;
  // A parameter added to the descriptor after this block was built has no slot yet.
  if (!def || static_cast<size_t>(pi) >= slots_.size()) return false;
  auto& values = slots_[static_cast<size_t>(pi)].values;
  if (tabIndex < 0 || tabIndex >= static_cast<int>(values.size())) return false;
  value = &values[static_cast<size_t>(tabIndex)];
  return true;
}

// Gives the stored constant without asking a controller or accessor. For an animated element that
// is not its current value, and for an owner's reference it does not show the target.
const PB2Value* IParamBlock2::RawValue(ParamID id, int tabIndex) const {
  auto* self = const_cast<IParamBlock2*>(this);
  ParamDef* d = nullptr;
  PB2Value* v = nullptr;
  return self->locate(id, tabIndex, d, v) ? v : nullptr;
}

bool IParamBlock2::readValue(ParamID id, TimeValue t, int tabIndex, Interval& ivalid, PB2Value& out, ParamDef*& def) {
  PB2Value* slot = nullptr;
  if (!locate(id, tabIndex, def, slot)) return false;
  out = *slot;
  // The bitmap pointer is lent, not copied: it still belongs to the slot and must not be freed
  // through out.
  out.bm = slot->bm;
  // With ref_no 3 and tabIndex 2 the target is the owner's reference 5. A block without an owner
  // reads null.
  if (isOwnersRef(*def)) out.r = owner_ ? owner_->GetReference(def->ref_no + tabIndex) : nullptr;
  const int pi = desc_->IDtoIndex(id);
  // The indexing needs no further check, because locate() has accepted both the parameter and the
  // element.
  if (Control* c = slots_[static_cast<size_t>(pi)].anims[static_cast<size_t>(tabIndex)].c) {
    // Animated: the controller's value at t, valid while it stays so.
    switch (PBKindOf(def->type)) {
      case PBKind::Float: c->GetValue(t, &out.f, ivalid); break;
      case PBKind::Int: c->GetValue(t, &out.i, ivalid); break;
      case PBKind::Point3: c->GetValue(t, &out.p, ivalid); break;
      case PBKind::Point4: c->GetValue(t, &out.p4, ivalid); break;
      default: break;
    }
  }
  // Constant values are valid forever (the accessor may narrow).
  if (def->accessor) def->accessor->Get(out, owner_, id, tabIndex, t, ivalid);
  return true;
}

// Generates the typed reads. A parameter of another kind gives FALSE and leaves v alone, though
// ivalid may already have been narrowed by then.
#define PB_GET(TYPE, KIND, EXPR)                                                                 \
  BOOL IParamBlock2::GetValue(ParamID id, TimeValue t, TYPE v, Interval& ivalid, int tabIndex) { \
    PB2Value x;                                                                                  \
    ParamDef* d = nullptr;                                                                       \
    if (!readValue(id, t, tabIndex, ivalid, x, d) || PBKindOf(d->type) != KIND) return FALSE;    \
    EXPR;                                                                                        \
    return TRUE;                                                                                 \
  }

// A reference read as Texmap, Mtl or INode succeeds with nullptr when the target is of another
// class, so callers must test the pointer as well as the result. A bitmap read returns the block's
// own object.
PB_GET(float&, PBKind::Float, v = x.f)
PB_GET(int&, PBKind::Int, v = x.i)
PB_GET(Color&, PBKind::Point3, v = Color(x.p.x, x.p.y, x.p.z))
PB_GET(Point3&, PBKind::Point3, v = x.p)
PB_GET(AColor&, PBKind::Point4, v = AColor(x.p4.x, x.p4.y, x.p4.z, x.p4.w))
PB_GET(Point4&, PBKind::Point4, v = x.p4)
PB_GET(MSTR&, PBKind::String, v = x.s)
PB_GET(ReferenceTarget*&, PBKind::Ref, v = x.r)
PB_GET(Texmap*&, PBKind::Ref, v = dynamic_cast<Texmap*>(x.r))
PB_GET(Mtl*&, PBKind::Ref, v = dynamic_cast<Mtl*>(x.r))
PB_GET(INode*&, PBKind::Ref, v = dynamic_cast<INode*>(x.r))
PB_GET(PBBitmap*&, PBKind::Bitmap, v = x.bm)
#undef PB_GET

BOOL IParamBlock2::GetValue(ParamID id, TimeValue t, const MCHAR*& v, Interval& ivalid, int tabIndex) {
  // Text has no controller kind, so the stored string can be used without looking for animation.
  ParamDef* d = nullptr;
  PB2Value* slot = nullptr;
  if (!locate(id, tabIndex, d, slot) || PBKindOf(d->type) != PBKind::String) return FALSE;
  if (d->accessor) {
    PB2Value x = *slot;
    x.bm = nullptr;
    d->accessor->Get(x, owner_, id, tabIndex, t, ivalid);
    // An accessor's text is kept in a small ring of the block's own, so
    // that the pointer stays valid for the next few reads.
    MSTR& keep = scratch_[scratchNext_++ % kScratch];
    keep = x.s;
    v = keep.data();
    return TRUE;
  }
  // Points straight into the slot, so the text must be copied if it has to outlive a change of the
  // value.
  v = slot->s.data();
  return TRUE;
}

// Moves the block's hold from one target to another, keeping the dependent entry on the target and
// the made-reference entry on the block in step. It sends no message and deletes nothing; callers
// decide what becomes of the old target.
void IParamBlock2::setElementRef(ParamDef& d, int tabIndex, ReferenceTarget* target) {
  PB2Value* slot = nullptr;
  ParamDef* dd = nullptr;
  if (!locate(d.ID, tabIndex, dd, slot)) return;
  ReferenceTarget* old = slot->r;
  // Setting the same target again must not register the block a second time.
  if (old == target) return;
  if (old) {
    old->HostRemoveDependent(this);
    HostRemoveMadeRef(old);
  }
  slot->r = target;
  if (target) {
    target->HostAddDependent(this);
    HostAddMadeRef(target);
  }
}

// Stores `v` in element tabIndex of parameter id if the parameter keeps
// values of PBKind `kind`; -1: `v` is already in its own kind (undo). No
// notification.
BOOL IParamBlock2::store(ParamID id, TimeValue t, int tabIndex, PB2Value v, int kind) {
  // store() owns v.bm from here on, which is why the exits that can carry a bitmap free it.
  ParamDef* d = nullptr;
  PB2Value* slot = nullptr;
  if (!locate(id, tabIndex, d, slot)) {
    freeValue(v);
    return FALSE;
  }
  const PBKind k = PBKindOf(d->type);
  if (kind >= 0 && kind != static_cast<int>(k)) {
    freeValue(v);
    return FALSE;
  }
  if (k == PBKind::Ref && !acceptsTarget(*d, v.r)) return FALSE;
  if (!finiteValue(k, v)) return FALSE;
  // The validator sees the clamped value: with a range of 0 to 1, a set of 1.7 is validated as 1.
  // Only float and integer parameters are clamped. The accessor's Set runs last, once the value
  // has passed the checks.
  if (d->has_range) {
    if (k == PBKind::Float) v.f = std::clamp(v.f, d->range_low.f, d->range_high.f);
    if (k == PBKind::Int) v.i = std::clamp(v.i, d->range_low.i, d->range_high.i);
  }
  if (d->validator && !d->validator->Validate(v)) {
    freeValue(v);
    return FALSE;
  }
  if (d->accessor) d->accessor->Set(v, owner_, id, tabIndex, t);
  // kind -1 (undo of a constant) writes the stored value only.
  if (kind >= 0) {
    const int pi = desc_->IDtoIndex(id);
    // When a controller takes the value, the stored constant and the undo record below are left
    // out; a newly made controller has a record of its own.
    if (storeAnimated(*d, pi, t, tabIndex, v)) {
      freeValue(v);
      return TRUE;
    }
  }

  // Read before the Suspend() below, since the choices about deletion and undo depend on the state
  // the caller was in.
  const bool holding = theHold.Holding();
  PB2Value before = copyValue(*slot);
  // The owner holds the real target, so it must be asked before ReplaceReference changes it;
  // otherwise undo would have the wrong pointer to put back.
  if (isOwnersRef(*d)) before.r = owner_ ? owner_->GetReference(d->ref_no + tabIndex) : nullptr;

  if (k == PBKind::Ref) {
    // A target that leads back to its new holder would close a reference cycle. The holder is the
    // owner for an owner's reference and this block otherwise, and the test comes before the
    // reference is moved.
    if (v.r && v.r->TestForLoop(FOREVER, isOwnersRef(*d) ? owner_ : this) != REF_SUCCEED) {
      freeValue(before);
      return FALSE;
    }
    // Recording is suspended while the reference moves, so the change is undone by the single
    // PBRestore below and not also by records from nested calls. Each Suspend() needs its
    // Resume().
    theHold.Suspend();
    if (isOwnersRef(*d)) {
      // The last argument lets the old target be deleted only when no undo record will need it.
      if (owner_) owner_->ReplaceReference(d->ref_no + tabIndex, v.r, holding ? FALSE : TRUE);
    } else {
      ReferenceTarget* old = slot->r;
      setElementRef(*d, tabIndex, v.r);
      // While recording, the old target must survive for undo. During undo or redo,
      // PBRestore::apply() releases it after the notification.
      if (old && old != v.r && !holding && !theHold.RestoreOrRedoing()) old->HostMaybeAutoDelete();
    }
    theHold.Resume();
  } else {
    // Only the field of the parameter's kind is written; assigning the whole value would also
    // overwrite the slot's reference and bitmap pointers.
    PB2Value& s = *slot;
    switch (k) {
      case PBKind::Float: s.f = v.f; break;
      case PBKind::Int: s.i = v.i; break;
      case PBKind::Point3: s.p = v.p; break;
      case PBKind::Point4: s.p4 = v.p4; break;
      case PBKind::String: s.s = v.s; break;
      case PBKind::Bitmap:
        delete s.bm;
        s.bm = v.bm ? new PBBitmap(*v.bm) : nullptr;
        break;
      default: break;
    }
  }
  if (holding) {
    PB2Value after = copyValue(*slot);
    // For an owner's reference the slot does not show the new target, so redo takes it from v.
    if (k == PBKind::Ref) after.r = v.r;
    theHold.Put(new PBRestore(this, id, tabIndex, before, after));
    freeValue(after);
  }
  freeValue(before);
  freeValue(v);
  return TRUE;
}

// The last-changed ID and element are set before the message goes out, so that a dependent
// handling it can find out what changed. An element of -1 means the whole tab.
void IParamBlock2::changed(ParamID id, int tabIndex) {
  lastNotifyID_ = id;
  lastNotifyTab_ = tabIndex;
  NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
  RefreshUI(id, tabIndex);
}

// Generates the typed sets. store() takes over x with any bitmap allocated for it, so nothing is
// freed here. Dependents are told only when the value was accepted.
#define PB_SET(TYPE, KIND, EXPR)                                               \
  BOOL IParamBlock2::SetValue(ParamID id, TimeValue t, TYPE v, int tabIndex) { \
    PB2Value x;                                                                \
    EXPR;                                                                      \
    if (!store(id, t, tabIndex, x, static_cast<int>(KIND))) return FALSE;      \
    changed(id, tabIndex);                                                     \
    return TRUE;                                                               \
  }

PB_SET(float, PBKind::Float, x.f = v)
PB_SET(int, PBKind::Int, x.i = v)
PB_SET(const Color&, PBKind::Point3, x.p = Point3(v.r, v.g, v.b))
PB_SET(const Point3&, PBKind::Point3, x.p = v)
PB_SET(const AColor&, PBKind::Point4, x.p4 = Point4(v.r, v.g, v.b, v.a))
PB_SET(const Point4&, PBKind::Point4, x.p4 = v)
PB_SET(const MCHAR*, PBKind::String, x.s = v ? v : u"")
PB_SET(ReferenceTarget*, PBKind::Ref, x.r = v)
PB_SET(Texmap*, PBKind::Ref, x.r = v)
PB_SET(Mtl*, PBKind::Ref, x.r = v)
PB_SET(INode*, PBKind::Ref, x.r = v)
PB_SET(const PBBitmap*, PBKind::Bitmap, x.bm = v ? new PBBitmap(*v) : nullptr)
#undef PB_SET

#define PB_SHORT(RET, NAME, INIT)                                 \
  RET IParamBlock2::NAME(ParamID id, TimeValue t, int tabIndex) { \
    RET v = INIT;                                                 \
    Interval iv = FOREVER;                                        \
    GetValue(id, t, v, iv, tabIndex);                             \
    return v;                                                     \
  }
PB_SHORT(float, GetFloat, 0.0f)
PB_SHORT(int, GetInt, 0)
PB_SHORT(Color, GetColor, Color())
PB_SHORT(AColor, GetAColor, AColor())
PB_SHORT(Point3, GetPoint3, Point3())
PB_SHORT(Point4, GetPoint4, Point4())
PB_SHORT(const MCHAR*, GetStr, u"")
PB_SHORT(Texmap*, GetTexmap, nullptr)
PB_SHORT(Mtl*, GetMtl, nullptr)
PB_SHORT(INode*, GetINode, nullptr)
PB_SHORT(ReferenceTarget*, GetReferenceTarget, nullptr)
PB_SHORT(PBBitmap*, GetBitmap, nullptr)
#undef PB_SHORT

// ---------------------------------------------------------------- tabs

int IParamBlock2::Count(ParamID id) {
  int pi = -1;
  ParamDef* d = defFor(id, &pi);
  if (!d || !is_tab(d->type)) return 0;
  return static_cast<int>(slots_[static_cast<size_t>(pi)].values.size());
}

// Works at the end of the tab: going from 3 to 5 inserts two defaults at index 3, and going from 5
// to 3 deletes two elements from index 3. An equal or negative count changes nothing.
void IParamBlock2::SetCount(ParamID id, int n) {
  const int c = Count(id);
  if (n < 0) return;
  if (n > c)
    Insert(id, c, n - c);
  else if (n < c)
    Delete(id, n, c - n);
}

namespace {
void tabChanged(ParamDef* d, tab_changes change, ReferenceMaker* owner, ParamID id, int start, int num) {
  if (d && d->accessor) d->accessor->TabChanged(change, owner, id, start, num);
}
}  // namespace

void IParamBlock2::Delete(ParamID id, int start, int num) {
  int pi = -1;
  ParamDef* d = defFor(id, &pi);
  if (!d || !is_tab(d->type) || num <= 0) return;
  auto& values = slots_[static_cast<size_t>(pi)].values;
  if (start < 0 || start + num > static_cast<int>(values.size())) return;
  // The accessor is told while the elements still exist, so it can look at them before they go.
  tabChanged(d, tab_delete, owner_, id, start, num);
  if (theHold.Holding())
    theHold.Put(newTabRestore(this, id, start, num, false,
                              std::vector<PB2Value>(values.begin() + start, values.begin() + start + num)));
  for (int i = start; i < start + num; ++i) {
    PB2Value& v = values[static_cast<size_t>(i)];
    if (heldByBlock(*d) && v.r) {
      ReferenceTarget* old = v.r;
      // The block lets go of the target first; a target still registered as held would not count
      // as unreferenced.
      setElementRef(*d, i, nullptr);
      old->HostMaybeAutoDelete();
    }
    freeValue(v);
  }
  values.erase(values.begin() + start, values.begin() + start + num);
  Slot& sl = slots_[static_cast<size_t>(pi)];
  // Controllers are unhooked before their places are erased, and the same range is removed from
  // both vectors so that the indexes still agree.
  dropControllers(sl, static_cast<size_t>(start), static_cast<size_t>(start + num));
  sl.anims.erase(sl.anims.begin() + start, sl.anims.begin() + start + num);
  // The following elements have moved, so the change is announced for the whole tab with -1.
  changed(id, -1);
}

// start may equal the count, which appends. New elements take the default value and have no
// controller, and the controller places are inserted at the same position so existing animation
// stays with its value.
void IParamBlock2::Insert(ParamID id, int start, int num) {
  int pi = -1;
  ParamDef* d = defFor(id, &pi);
  if (!d || !is_tab(d->type) || num <= 0) return;
  auto& values = slots_[static_cast<size_t>(pi)].values;
  if (start < 0 || start > static_cast<int>(values.size())) return;
  std::vector<PB2Value> fresh(static_cast<size_t>(num));
  for (PB2Value& v : fresh) assignDefault(*d, v);
  values.insert(values.begin() + start, fresh.begin(), fresh.end());
  auto& anims = slots_[static_cast<size_t>(pi)].anims;
  anims.insert(anims.begin() + start, static_cast<size_t>(num), Slot::Anim());
  if (theHold.Holding()) theHold.Put(newTabRestore(this, id, start, num, true, {}));
  changed(id, -1);
}

// Returns the index of the first new element, which is the count before the insertion.
int IParamBlock2::Append(ParamID id, int num) {
  const int at = Count(id);
  Insert(id, at, num);
  return at;
}

// Returns -1 unless the parameter is a tab of nodes and there is something to add.
int IParamBlock2::Append(ParamID id, int num, INode* const* nodes) {
  ParamDef* d = defFor(id, nullptr);
  if (!d || base_type(d->type) != TYPE_INODE || !is_tab(d->type) || num <= 0 || !nodes) return -1;
  const int at = Count(id);
  Insert(id, at, num);
  // The picks are stored as they are: the accessor decides what they become.
  PBAccessor* acc = d->accessor;
  // The accessor hangs on the descriptor, which other blocks may use too, so it must be put back
  // after the loop. It then hears of the finished range through one tab_append call.
  d->accessor = nullptr;
  for (int i = 0; i < num; ++i) SetValue(id, 0, nodes[i], at + i);
  d->accessor = acc;
  tabChanged(d, tab_append, owner_, id, at, num);
  return at;
}

// ---------------------------------------------------------------- UI, reset

IParamMap2* IParamBlock2::GetMap(MapID map) {
  for (IParamMap2* m : maps_)
    if (m && m->GetMapID() == map) return m;
  return nullptr;
}

// One map per ID: an entry with the same ID is replaced, null entries are dropped, and passing a
// null m just removes the entry.
void IParamBlock2::SetMap(IParamMap2* m, MapID map) {
  maps_.erase(std::remove_if(maps_.begin(), maps_.end(), [map](IParamMap2* x) { return !x || x->GetMapID() == map; }),
              maps_.end());
  if (m) maps_.push_back(m);
}

// A negative ID refreshes the open maps completely; otherwise they refresh the one parameter.
void IParamBlock2::RefreshUI(ParamID id, int tabIndex) {
  for (IParamMap2* m : maps_) {
    if (!m) continue;
    if (id < 0)
      m->Invalidate();
    else
      m->Invalidate(id, tabIndex);
  }
}

void IParamBlock2::Reset(ParamID id, int tabIndex, BOOL updateUI, BOOL callSetHandlers) {
  int pi = -1;
  ParamDef* d = defFor(id, &pi);
  // The target of an owner's reference is the owner's to keep, so a reset leaves it alone.
  if (!d || isOwnersRef(*d)) return;
  // The reference stays usable across Delete() and Insert() below, as they resize this vector but
  // not slots_.
  auto& values = slots_[static_cast<size_t>(pi)].values;
  if (is_tab(d->type) && tabIndex < 0) {
    // A whole tab goes back to its declared size.
    const int declared = std::max(0, d->tab_size);
    if (static_cast<int>(values.size()) > declared) Delete(id, declared, static_cast<int>(values.size()) - declared);
    if (static_cast<int>(values.size()) < declared)
      Insert(id, static_cast<int>(values.size()), declared - static_cast<int>(values.size()));
  }
  const int first = tabIndex < 0 ? 0 : tabIndex;
  const int last = tabIndex < 0 ? static_cast<int>(values.size()) : tabIndex + 1;
  for (int i = first; i < last && i < static_cast<int>(values.size()); ++i) {
    PB2Value v;
    assignDefault(*d, v);
    PBAccessor* acc = d->accessor;
    // With the accessor taken off the descriptor, store() writes the default without calling its
    // Set. It is put back after each element.
    if (!callSetHandlers) d->accessor = nullptr;
    // Defaults are constants: the animation goes.
    if (GetController(id, i)) SetController(id, i, nullptr);
    // The default goes through store(), so it is clamped, validated and recorded for undo like a
    // set. Kind -1 keeps animate mode from turning it into a key.
    store(id, 0, i, v, -1);
    d->accessor = acc;
  }
  lastNotifyID_ = id;
  lastNotifyTab_ = tabIndex;
  NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
  if (updateUI) RefreshUI(id, tabIndex);
}

void IParamBlock2::ResetAll(BOOL updateUI, BOOL callSetHandlers) {
  if (!desc_) return;
  // Runs over a copy of the definitions, so the loop holds even if a handler changes the
  // descriptor. The interface is refreshed once at the end instead of per parameter.
  for (const ParamDef& d : std::vector<ParamDef>(desc_->paramdefs)) Reset(d.ID, -1, FALSE, callSetHandlers);
  if (updateUI) RefreshUI();
}

// ---------------------------------------------------------------- references

int IParamBlock2::paramRefCount() {
  if (!desc_) return 0;
  int n = 0;
  for (size_t i = 0; i < slots_.size(); ++i)
    if (heldByBlock(desc_->paramdefs[i])) n += static_cast<int>(slots_[i].values.size());
  return n;
}

// References: the reference-valued parameters' elements, then one per
// animated element (in parameter and element order), then the orphans.
int IParamBlock2::NumRefs() {
  int n = paramRefCount();
  // Counts places marked on, even when their controller is null. While loading, the place exists
  // before its controller arrives, and the numbering must already include it.
  for (const Slot& sl : slots_)
    for (const Slot::Anim& a : sl.anims) n += a.on ? 1 : 0;
  return n + static_cast<int>(orphans_.size());
}

bool IParamBlock2::ctrlSlotAt(int k, int& paramIndex, int& tabIndex) {
  for (size_t i = 0; i < slots_.size(); ++i)
    for (size_t e = 0; e < slots_[i].anims.size(); ++e)
      if (slots_[i].anims[e].on && k-- == 0) {
        paramIndex = static_cast<int>(i);
        tabIndex = static_cast<int>(e);
        return true;
      }
  return false;
}

// Finds the element behind a reference index by adding up the tab sizes: with reference parameters
// of 2 and 3 elements, index 3 is element 1 of the second.
bool IParamBlock2::refSlotAt(int refIndex, int& paramIndex, int& tabIndex) {
  if (!desc_ || refIndex < 0) return false;
  int base = 0;
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (!heldByBlock(desc_->paramdefs[i])) continue;
    const int n = static_cast<int>(slots_[i].values.size());
    if (refIndex < base + n) {
      paramIndex = static_cast<int>(i);
      tabIndex = refIndex - base;
      return true;
    }
    base += n;
  }
  return false;
}

// The inverse of refSlotAt(), for a parameter whose references the block holds; it checks neither
// argument.
int IParamBlock2::refIndexOf(int paramIndex, int tabIndex) {
  int base = 0;
  for (int i = 0; i < paramIndex; ++i)
    if (heldByBlock(desc_->paramdefs[static_cast<size_t>(i)]))
      base += static_cast<int>(slots_[static_cast<size_t>(i)].values.size());
  return base + tabIndex;
}

namespace {
SClass_ID controllerSuperFor(int type);
}

RefTargetHandle IParamBlock2::GetReference(int i) {
  int pi, ti;
  if (refSlotAt(i, pi, ti)) return slots_[static_cast<size_t>(pi)].values[static_cast<size_t>(ti)].r;
  const int k = i - paramRefCount();
  if (k < 0) return nullptr;
  if (ctrlSlotAt(k, pi, ti)) return slots_[static_cast<size_t>(pi)].anims[static_cast<size_t>(ti)].c;
  // The subtraction leaves the number of animated places. With 2 parameter references, 1 animated
  // element and 1 orphan, index 3 gives k = 1 and o = 1 - (4 - 2 - 1) = 0, the first orphan.
  const int o = k - (NumRefs() - paramRefCount() - static_cast<int>(orphans_.size()));
  return o >= 0 && o < static_cast<int>(orphans_.size()) ? orphans_[static_cast<size_t>(o)].ctrl : nullptr;
}

// Only writes the pointer; the dependent bookkeeping done by setElementRef() and hookController()
// is not repeated here. The index order must match GetReference() exactly.
void IParamBlock2::SetReference(int i, RefTargetHandle t) {
  int pi, ti;
  if (refSlotAt(i, pi, ti)) {
    // A target of the wrong kind is refused, as SetValue refuses it: the
    // slot keeps what it held (a scene loader sees the refusal).
    if (!acceptsTarget(desc_->paramdefs[static_cast<size_t>(pi)], t)) return;
    slots_[static_cast<size_t>(pi)].values[static_cast<size_t>(ti)].r = t;
    return;
  }
  const int k = i - paramRefCount();
  if (k < 0) return;
  if (ctrlSlotAt(k, pi, ti)) {
    // Only a controller of the parameter's kind animates it; another
    // target is refused like a wrong-kind parameter reference.
    auto* c = dynamic_cast<Control*>(t);
    if (t && (!c || c->SuperClassID() != controllerSuperFor(desc_->paramdefs[static_cast<size_t>(pi)].type))) return;
    // The on mark is left as it is, so clearing a controller does not shift the references after
    // it.
    slots_[static_cast<size_t>(pi)].anims[static_cast<size_t>(ti)].c = c;
    return;
  }
  const int o = k - (NumRefs() - paramRefCount() - static_cast<int>(orphans_.size()));
  if (o >= 0 && o < static_cast<int>(orphans_.size())) orphans_[static_cast<size_t>(o)].ctrl = t;
}

// ---------------------------------------------------------------- animation

namespace {
// Zero means the kind cannot be animated; storeAnimated() and Load() use it as that test.
SClass_ID controllerSuperFor(int type) {
  switch (PBKindOf(type)) {
    case PBKind::Float: return CTRL_FLOAT_CLASS_ID;
    case PBKind::Int: return CTRL_INTEGER_CLASS_ID;
    case PBKind::Point3: return CTRL_POINT3_CLASS_ID;
    case PBKind::Point4: return CTRL_POINT4_CLASS_ID;
    default: return 0;
  }
}

Control* newControllerFor(int type) {
  // Colour types are picked out before the general kinds, since they get a colour controller and
  // not a plain point one.
  switch (base_type(type)) {
    case TYPE_RGBA:
    case TYPE_HSV: return NewDefaultColorController();
    default: break;
  }
  switch (PBKindOf(type)) {
    case PBKind::Float: return NewDefaultFloatController();
    case PBKind::Int: return NewDefaultIntController();
    case PBKind::Point3: return NewDefaultPoint3Controller();
    case PBKind::Point4: return NewDefaultPoint4Controller();
    default: return nullptr;
  }
}

// Controllers exchange values through an untyped pointer, so the address must be that of the field
// matching the parameter's type. Kinds without a controller give nullptr.
void* valueAddress(PB2Value& v, int type) {
  switch (PBKindOf(type)) {
    case PBKind::Float: return &v.f;
    case PBKind::Int: return &v.i;
    case PBKind::Point3: return &v.p;
    case PBKind::Point4: return &v.p4;
    default: return nullptr;
  }
}
}  // namespace

// Undo record of an element's controller being set or removed. It holds
// the block, its owner and both controllers; once it goes, a controller
// nothing references is deleted.
class PBAnimRestore : public RestoreObj {
 public:
  PBAnimRestore(IParamBlock2* pb, ParamID id, int tab, Control* before, Control* after)
      : pb_(pb), owner_(pb->GetOwner()), id_(id), tab_(tab), before_(before, true), after_(after, true) {}
  void Restore(int) override { apply(before_); }
  void Redo() override { apply(after_); }
  MSTR Description() override { return MSTR(u"Animation"); }

 private:
  // A controller deleted on purpose since leaves the element constant.
  void apply(const HostUndoPtr<Control>& to) {
    IParamBlock2* pb = pb_.get();
    if (!pb || (owner_.named() && !owner_.get())) return;
    const int pi = pb->IDtoIndex(id_);
    // The tab may have shrunk since the record was made, in which case there is no element left to
    // act on.
    if (pi < 0 || tab_ < 0 || tab_ >= static_cast<int>(pb->slots_[static_cast<size_t>(pi)].anims.size())) return;
    Control* c = to.get();
    Control* old = pb->hookController(pi, tab_, c);
    pb->changed(id_, tab_);
    // Released after the notification, when neither the element nor its dependents are still being
    // updated from it.
    if (old) old->HostMaybeAutoDelete();
  }
  HostUndoPtr<IParamBlock2> pb_;
  HostUndoPtr<ReferenceMaker> owner_;
  ParamID id_;
  int tab_;
  HostUndoPtr<Control> before_;
  HostUndoPtr<Control> after_;
};

// Swaps the controller with its bookkeeping and returns the one displaced, or nullptr if nothing
// was displaced. The caller decides whether that one may be deleted, because an undo record may
// still need it.
Control* IParamBlock2::hookController(int paramIndex, int tabIndex, Control* c) {
  Slot::Anim& a = slots_[static_cast<size_t>(paramIndex)].anims[static_cast<size_t>(tabIndex)];
  Control* old = a.c;
  if (old == c) return nullptr;
  if (old) {
    old->HostRemoveDependent(this);
    HostRemoveMadeRef(old);
  }
  a.c = c;
  // The mark follows the pointer here, so removing a controller also removes its reference index.
  a.on = c != nullptr;
  if (c) {
    c->HostAddDependent(this);
    HostAddMadeRef(c);
  }
  return old;
}

// Clears controllers in the half-open range from..to, without notification or undo record. The
// place is reset before the controller is released, so the slot never points to a deleted one.
void IParamBlock2::dropControllers(Slot& sl, size_t from, size_t to) {
  for (size_t e = from; e < to && e < sl.anims.size(); ++e) {
    Slot::Anim& a = sl.anims[e];
    Control* c = a.c;
    a = Slot::Anim();
    if (!c) continue;
    c->HostRemoveDependent(this);
    HostRemoveMadeRef(c);
    c->HostMaybeAutoDelete();
  }
}

// Sends the value to the element's controller when it has one or animate
// mode makes one; false when the value is a constant to store.
BOOL IParamBlock2::storeAnimated(ParamDef& d, int paramIndex, TimeValue t, int tabIndex, const PB2Value& v) {
  // Refused for references, strings and bitmaps, and for parameters not flagged as animatable;
  // store() then writes a constant.
  if (paramIndex < 0 || !(d.flags & P_ANIMATABLE) || !controllerSuperFor(d.type)) return FALSE;
  Slot& sl = slots_[static_cast<size_t>(paramIndex)];
  Control* c = sl.anims[static_cast<size_t>(tabIndex)].c;
  if (!c) {
    // Outside animate mode a set creates no controller, but an element that already has one still
    // passes its values to it.
    if (!Animating()) return FALSE;
    c = newControllerFor(d.type);
    if (!c) return FALSE;
    // The controller starts from the constant it replaces.
    {
      // Seeding must make neither a key nor an undo record: the starting value is not an edit, and
      // the whole controller is undone by the PBAnimRestore below.
      AnimateSuspend noKeys;
      theHold.Suspend();
      c->SetValue(0, valueAddress(sl.values[static_cast<size_t>(tabIndex)], d.type));
      theHold.Resume();
    }
    hookController(paramIndex, tabIndex, c);
    if (theHold.Holding()) theHold.Put(new PBAnimRestore(this, d.ID, tabIndex, nullptr, c));
  }
  PB2Value x = v;
  x.bm = nullptr;
  // The stored value stays the constant the controller started from (what
  // the element goes back to when the controller is undone).
  c->SetValue(t, valueAddress(x, d.type));
  return TRUE;
}

BOOL IParamBlock2::IsAnimated(ParamID id, int tabIndex) {
  const int pi = IDtoIndex(id);
  if (pi < 0 || static_cast<size_t>(pi) >= slots_.size()) return FALSE;
  const auto& anims = slots_[static_cast<size_t>(pi)].anims;
  // A negative tabIndex asks about the whole tab. Having a controller is not enough; the
  // controller itself must say it is animated.
  for (size_t e = 0; e < anims.size(); ++e)
    if ((tabIndex < 0 || static_cast<int>(e) == tabIndex) && anims[e].c && anims[e].c->IsAnimated()) return TRUE;
  return FALSE;
}

BOOL IParamBlock2::IsAnimated() {
  for (int i = 0; i < NumParams(); i++)
    if (IsAnimated(IndextoID(i))) return TRUE;
  return FALSE;
}

Control* IParamBlock2::GetController(ParamID id, int tabIndex) {
  const int pi = IDtoIndex(id);
  if (pi < 0 || static_cast<size_t>(pi) >= slots_.size()) return nullptr;
  const auto& anims = slots_[static_cast<size_t>(pi)].anims;
  return tabIndex >= 0 && tabIndex < static_cast<int>(anims.size()) ? anims[static_cast<size_t>(tabIndex)].c : nullptr;
}

// Returns TRUE without a change when c is already in place. A controller is refused when the
// parameter is not animatable or the super class differs from the one for its kind.
BOOL IParamBlock2::SetController(ParamID id, int tabIndex, Control* c, BOOL preserveFrame0Value) {
  ParamDef* d = nullptr;
  PB2Value* slot = nullptr;
  if (!locate(id, tabIndex, d, slot)) return FALSE;
  if (c && (!(d->flags & P_ANIMATABLE) || c->SuperClassID() != controllerSuperFor(d->type))) return FALSE;
  const int pi = IDtoIndex(id);
  Control* old = GetController(id, tabIndex);
  if (old == c) return TRUE;
  // Gives a controller without animation the element's stored constant, so attaching it does not
  // alter the value at time 0.
  if (c && preserveFrame0Value && !c->IsAnimated()) {
    AnimateSuspend noKeys;
    theHold.Suspend();
    c->SetValue(0, valueAddress(*slot, d->type));
    theHold.Resume();
  }
  if (!c && old) {
    // Back to a constant: the value at time 0.
    Interval iv;
    PB2Value x = *slot;
    x.bm = nullptr;
    // The other fields of x come from the slot, so copying all four below changes only the one the
    // controller wrote.
    old->GetValue(0, valueAddress(x, d->type), iv);
    slot->f = x.f;
    slot->i = x.i;
    slot->p = x.p;
    slot->p4 = x.p4;
  }
  hookController(pi, tabIndex, c);
  // While recording, the record keeps the old controller. Otherwise it is released here, except
  // during undo or redo.
  if (theHold.Holding())
    theHold.Put(new PBAnimRestore(this, id, tabIndex, old, c));
  else if (old && !theHold.RestoreOrRedoing())
    old->HostMaybeAutoDelete();
  changed(id, tabIndex);
  return TRUE;
}

BOOL IParamBlock2::KeyFrameAtTime(ParamID id, TimeValue t, int tabIndex) {
  Control* c = GetController(id, tabIndex);
  return c && c->IsKeyAtTime(t);
}

// The intersection of the controllers' validities at t, or FOREVER when no element has one.
// Accessors are not asked, although they may narrow the interval of a single read.
Interval IParamBlock2::GetValidity(TimeValue t) {
  Interval iv = FOREVER;
  for (const Slot& sl : slots_)
    for (const Slot::Anim& a : sl.anims)
      if (a.c) iv &= a.c->GetValidity(t);
  return iv;
}

// One message covers the whole block, sent after the keys are gone from its controllers.
void IParamBlock2::DeleteKeys(DWORD flags) {
  for (Slot& sl : slots_)
    for (Slot::Anim& a : sl.anims)
      if (a.c) a.c->DeleteKeys(flags);
  NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

// Translates a change in a held target into the parameter and element that refer to it. The first
// match wins when the same target sits in several elements.
RefResult IParamBlock2::NotifyRefChanged(const Interval&, RefTargetHandle hTarget, PartID&, RefMessage message, BOOL) {
  if (message == REFMSG_CHANGE && desc_) {
    for (size_t i = 0; i < slots_.size(); ++i) {
      if (!heldByBlock(desc_->paramdefs[i])) continue;
      const auto& values = slots_[i].values;
      for (size_t k = 0; k < values.size(); ++k)
        if (values[k].r == hTarget) {
          lastNotifyID_ = desc_->paramdefs[i].ID;
          lastNotifyTab_ = static_cast<int>(k);
          return REF_SUCCEED;
        }
    }
  }
  return REF_SUCCEED;
}

RefTargetHandle IParamBlock2::Clone(RemapDir& remap) {
  // The copy starts without an owner. Its constructor fills in defaults, which are replaced below
  // by copies sized like this block's tabs.
  auto* pb = new IParamBlock2(desc_, nullptr);
  for (size_t i = 0; i < slots_.size(); ++i) {
    const ParamDef& d = desc_->paramdefs[i];
    auto& dst = pb->slots_[i].values;
    for (PB2Value& v : dst) freeValue(v);
    dst.clear();
    for (const PB2Value& v : slots_[i].values) {
      PB2Value c = copyValue(v);
      // Cleared so that setElementRef() finds no old target; otherwise it would remove a
      // registration that the copy never made.
      c.r = nullptr;
      dst.push_back(c);
    }
    if (heldByBlock(d)) {
      for (size_t k = 0; k < dst.size(); ++k)
        pb->setElementRef(pb->desc_->paramdefs[i], static_cast<int>(k), remap.CloneRef(slots_[i].values[k].r));
    }
    pb->slots_[i].anims.assign(dst.size(), Slot::Anim());
    for (size_t k = 0; k < slots_[i].anims.size() && k < dst.size(); ++k)
      if (Control* c = slots_[i].anims[k].c)
        pb->hookController(static_cast<int>(i), static_cast<int>(k), dynamic_cast<Control*>(remap.CloneRef(c)));
  }
  BaseClone(this, pb, remap);
  remap.AddEntry(this, pb);
  return pb;
}

// ---------------------------------------------------------------- persistence

namespace {
constexpr USHORT PB_HEADER_CHUNK = 0x0001;
constexpr USHORT PB_PARAM_CHUNK = 0x0002;
// The animated elements, in the order of their controller references.
constexpr USHORT PB_ANIM_CHUNK = 0x0003;

// Writes the object's memory as it stands, so T must be a plain type without pointers, and
// readRaw() must be called with a type of the same layout.
template <class T>
IOResult writeRaw(ISave* s, const T& v) {
  ULONG n = 0;
  return s->Write(&v, sizeof(T), &n);
}
template <class T>
IOResult readRaw(ILoad* l, T& v) {
  ULONG n = 0;
  return l->Read(&v, sizeof(T), &n);
}
// The text is a four-byte length followed by its UTF-16 units without a NUL: "ab" takes 4 + 4
// bytes, and an empty text 4.
IOResult writeString(ISave* s, const MSTR& str) {
  const ULONG len = static_cast<ULONG>(str.Length());
  IOResult r = writeRaw(s, len);
  ULONG n = 0;
  if (r == IO_OK && len) r = s->Write(str.data(), len * 2, &n);
  return r;
}
IOResult readString(ILoad* l, MSTR& str) {
  ULONG len = 0;
  if (readRaw(l, len) != IO_OK) return IO_ERROR;
  // The length is checked against what the chunk holds before allocating.
  if (len > l->CurChunkLength() / 2) {
    MSTR msg;
    msg.printf(u"a text of %u characters in the %u bytes left of chunk 0x%04x", static_cast<unsigned>(len),
               static_cast<unsigned>(l->CurChunkLength()), static_cast<unsigned>(l->CurChunkID()));
    l->ReportError(msg);
    return IO_ERROR;
  }
  std::u16string buf(len, u'\0');
  ULONG n = 0;
  if (len && l->Read(buf.data(), len * 2, &n) != IO_OK) return IO_ERROR;
  str = MSTR(std::move(buf));
  return IO_OK;
}
}  // namespace

IOResult IParamBlock2::Save(ISave* isave) {
  if (!desc_) return IO_ERROR;
  isave->BeginChunk(PB_HEADER_CHUNK);
  ClassDesc* cd = desc_->cd;
  const Class_ID owner = cd ? cd->ClassID() : Class_ID(0, 0);
  const SClass_ID ownerSuper = cd ? cd->SuperClassID() : 0;
  // Load() finds the descriptor again from the block ID, the two class ID parts and the super
  // class, so their positions in this array are part of the file form.
  const std::int32_t header[6] = {desc_->ID,
                                  desc_->version,
                                  static_cast<std::int32_t>(owner.PartA()),
                                  static_cast<std::int32_t>(owner.PartB()),
                                  static_cast<std::int32_t>(ownerSuper),
                                  desc_->Count()};
  ULONG n = 0;
  IOResult r = isave->Write(header, sizeof header, &n);
  isave->EndChunk();
  if (r != IO_OK) return r;
  for (size_t i = 0; i < slots_.size() && r == IO_OK; ++i) {
    const ParamDef& d = desc_->paramdefs[i];
    // Transient parameters come back with their defaults after loading, and an owner's references
    // are not the block's to save.
    if ((d.flags & P_TRANSIENT) || isOwnersRef(d)) continue;
    const auto& values = slots_[i].values;
    isave->BeginChunk(PB_PARAM_CHUNK);
    // The type is stored beside the ID so that Load() can tell when a parameter has since changed
    // its type.
    const std::int32_t head[3] = {d.ID, d.type, static_cast<std::int32_t>(values.size())};
    r = isave->Write(head, sizeof head, &n);
    for (const PB2Value& v : values) {
      if (r != IO_OK) break;
      switch (PBKindOf(d.type)) {
        case PBKind::Float: r = writeRaw(isave, v.f); break;
        case PBKind::Int: r = writeRaw(isave, static_cast<std::int32_t>(v.i)); break;
        case PBKind::Point3: r = writeRaw(isave, v.p); break;
        case PBKind::Point4: r = writeRaw(isave, v.p4); break;
        case PBKind::String: r = writeString(isave, v.s); break;
        case PBKind::Bitmap: {
          const std::uint8_t present = v.bm ? 1 : 0;
          r = writeRaw(isave, present);
          if (r == IO_OK && present) r = writeString(isave, v.bm->fileName);
          break;
        }
        default: break;  // references are saved by the scene as references
      }
    }
    isave->EndChunk();
  }
  std::vector<std::int32_t> anims;
  for (size_t i = 0; i < slots_.size(); ++i)
    for (size_t e = 0; e < slots_[i].anims.size(); ++e)
      if (slots_[i].anims[e].on) {
        anims.push_back(desc_->paramdefs[i].ID);
        anims.push_back(static_cast<std::int32_t>(e));
      }
  // Orphans are written last, as they come last in the reference order; this keeps their
  // controllers paired with the right entries after another load.
  for (const Orphan& o : orphans_) {
    anims.push_back(o.id);
    anims.push_back(o.tab);
  }
  // Blocks without animation are saved as they always were.
  if (r == IO_OK && !anims.empty()) {
    isave->BeginChunk(PB_ANIM_CHUNK);
    const std::uint32_t count = static_cast<std::uint32_t>(anims.size() / 2);
    r = writeRaw(isave, count);
    if (r == IO_OK) r = isave->Write(anims.data(), static_cast<ULONG>(anims.size() * 4), &n);
    isave->EndChunk();
  }
  return r;
}

// A loaded value the set path would not have stored: not finite (refused
// there, so the default stays) or outside the declared range (clamped
// there). Either is repaired the same way here, and reported.
void IParamBlock2::repairLoaded(const ParamDef& d, int element, PB2Value& v, ILoad* iload) {
  const PBKind k = PBKindOf(d.type);
  MSTR where(u"parameter \"");
  where += d.int_name;
  where += u"\"";
  // A negative element leaves the index out of the message.
  if (element >= 0) {
    MSTR e;
    e.printf(u"[%d]", element);
    where += e;
  }
  MSTR msg;
  // Tested before the range, because a NaN would pass through the clamp unchanged.
  if (!finiteValue(k, v)) {
    assignDefault(d, v);
    msg.printf(u"%s: a value that is not a finite number is replaced by the default", where.data());
    iload->ReportError(msg);
    return;
  }
  if (!d.has_range) return;
  if (k == PBKind::Float) {
    // With a range of 0 to 10, a stored 12 becomes 10 and is reported; a value inside the range
    // stays silent.
    const float c = std::clamp(v.f, d.range_low.f, d.range_high.f);
    if (c != v.f) {
      msg.printf(u"%s: %g lies outside its range %g to %g; %g is used", where.data(), static_cast<double>(v.f),
                 static_cast<double>(d.range_low.f), static_cast<double>(d.range_high.f), static_cast<double>(c));
      iload->ReportError(msg);
      v.f = c;
    }
  } else if (k == PBKind::Int) {
    const int c = std::clamp(v.i, d.range_low.i, d.range_high.i);
    if (c != v.i) {
      msg.printf(u"%s: %d lies outside its range %d to %d; %d is used", where.data(), v.i, d.range_low.i,
                 d.range_high.i, c);
      iload->ReportError(msg);
      v.i = c;
    }
  }
}

IOResult IParamBlock2::Load(ILoad* iload) {
  IOResult r;
  bool haveHeader = false;
  // Ends on IO_END in the normal case; the loop's last result is examined below to tell that from
  // damage.
  while ((r = iload->OpenChunk()) == IO_OK) {
    const USHORT id = iload->CurChunkID();
    if (id == PB_HEADER_CHUNK) {
      std::int32_t h[6];
      ULONG n = 0;
      if (iload->Read(h, sizeof h, &n) != IO_OK) return IO_ERROR;
      ClassDesc* cd = ClassDirectory::GetInstance().FindClass(
          static_cast<SClass_ID>(h[4]), Class_ID(static_cast<ULONG>(h[2]), static_cast<ULONG>(h[3])));
      ParamBlockDesc2* desc = cd ? cd->GetParamBlockDescByID(static_cast<BlockID>(h[0])) : nullptr;
      if (!desc) {
        MSTR msg;
        msg.printf(u"parameter block %d of class (0x%08x, 0x%08x) is not declared by any loaded plug-in",
                   static_cast<int>(h[0]), static_cast<unsigned>(h[2]), static_cast<unsigned>(h[3]));
        iload->ReportError(msg);
        return IO_ERROR;
      }
      // The descriptor named in the file replaces the one the block was made with, and the slots
      // are rebuilt for it before parameter chunks are read.
      desc_ = desc;
      defaultSlots();
      // Parameter and animation chunks that come before the header are skipped, because there is
      // no layout to place them in.
      haveHeader = true;
    } else if (id == PB_PARAM_CHUNK && haveHeader) {
      std::int32_t head[3];
      ULONG n = 0;
      if (iload->Read(head, sizeof head, &n) != IO_OK) return IO_ERROR;
      int pi = -1;
      ParamDef* d = defFor(static_cast<ParamID>(head[0]), &pi);
      const std::int32_t count = head[2];
      // Unknown or changed parameters are skipped; a count the chunk cannot
      // hold (or a plain parameter with several values) is damage.
      const PBKind kind = d ? PBKindOf(d->type) : PBKind::None;
      // The least a value can take: 1 byte for a bitmap's presence mark, 4 for a number or a text
      // length, and 0 where the chunk holds no value bytes or the parameter is unknown.
      const ULONG minSize = kind == PBKind::Ref || kind == PBKind::None ? 0 : kind == PBKind::Bitmap ? 1 : 4;
      // The references of a tab are stored after the block, four bytes
      // each, in what is left of the file.
      const bool beyondFile = kind == PBKind::Ref && count > 0 && static_cast<size_t>(count) > iload->BytesLeft() / 4;
      // The order matters: a negative count is refused before the cast, and the limit of 1048576
      // keeps count * minSize at 4194304 or less, so the product cannot wrap.
      if (count < 0 || count > (1 << 20) || static_cast<ULONG>(count) * minSize > iload->CurChunkLength() ||
          beyondFile) {
        MSTR msg;
        msg.printf(u"parameter %d claims %d values", static_cast<int>(head[0]), static_cast<int>(count));
        iload->ReportError(msg);
        return IO_ERROR;
      }
      // If the type differs, the chunk is left unread and the parameter keeps its defaults.
      if (d && d->type == head[1] && (is_tab(d->type) || count == 1)) {
        auto& values = slots_[static_cast<size_t>(pi)].values;
        for (PB2Value& v : values) freeValue(v);
        values.assign(static_cast<size_t>(count), PB2Value());
        dropControllers(slots_[static_cast<size_t>(pi)], 0, slots_[static_cast<size_t>(pi)].anims.size());
        slots_[static_cast<size_t>(pi)].anims.assign(static_cast<size_t>(count), Slot::Anim());
        for (PB2Value& v : values) {
          // References stay null here; their targets arrive later through SetReference().
          assignDefault(*d, v);
          IOResult rr = IO_OK;
          switch (PBKindOf(d->type)) {
            case PBKind::Float: rr = readRaw(iload, v.f); break;
            case PBKind::Int: {
              std::int32_t x = 0;
              rr = readRaw(iload, x);
              v.i = x;
              break;
            }
            case PBKind::Point3: rr = readRaw(iload, v.p); break;
            case PBKind::Point4: rr = readRaw(iload, v.p4); break;
            case PBKind::String: rr = readString(iload, v.s); break;
            case PBKind::Bitmap: {
              std::uint8_t present = 0;
              rr = readRaw(iload, present);
              if (rr == IO_OK && present) {
                v.bm = new PBBitmap();
                rr = readString(iload, v.bm->fileName);
              }
              break;
            }
            default: break;
          }
          if (rr != IO_OK) return IO_ERROR;
        }
        // Repairs wait until the values have all been read, and bypass accessors and validators.
        for (size_t e = 0; e < values.size(); ++e)
          repairLoaded(*d, values.size() > 1 ? static_cast<int>(e) : -1, values[e], iload);
      }
    } else if (id == PB_ANIM_CHUNK && haveHeader) {
      std::uint32_t count = 0;
      if (readRaw(iload, count) != IO_OK) return IO_ERROR;
      // An entry is two 32-bit numbers, 8 bytes, so a chunk with 20 bytes left can hold at most 2.
      if (count > iload->CurChunkLength() / 8) {
        MSTR msg;
        msg.printf(u"%u animated parameters in a chunk of %u bytes", static_cast<unsigned>(count),
                   static_cast<unsigned>(iload->CurChunkLength()));
        iload->ReportError(msg);
        return IO_ERROR;
      }
      // Each entry takes the next controller reference. Entries for
      // parameters this descriptor does not animate (or out of order)
      // are kept as orphans, which come last.
      long lastPi = -1, lastTab = -1;
      for (std::uint32_t k = 0; k < count; ++k) {
        std::int32_t e[2];
        ULONG n = 0;
        if (iload->Read(e, sizeof e, &n) != IO_OK) return IO_ERROR;
        int pi = -1;
        ParamDef* d = defFor(static_cast<ParamID>(e[0]), &pi);
        // References are numbered in slot order, so an entry fits only if it comes after the last
        // one accepted. Once one entry is an orphan, the later ones must be orphans too: accepting
        // one would number its place ahead of the orphan and shift the controllers.
        const bool fits = d && orphans_.empty() && (d->flags & P_ANIMATABLE) && controllerSuperFor(d->type) &&
                          e[1] >= 0 && e[1] < static_cast<int>(slots_[static_cast<size_t>(pi)].anims.size()) &&
                          (pi > lastPi || (pi == lastPi && e[1] > lastTab));
        if (fits) {
          // Only marks the place, so that NumRefs() includes it; the controller itself is
          // delivered through SetReference().
          slots_[static_cast<size_t>(pi)].anims[static_cast<size_t>(e[1])].on = true;
          lastPi = pi;
          lastTab = e[1];
        } else {
          orphans_.push_back({static_cast<ParamID>(e[0]), e[1], nullptr});
        }
      }
    }
    // Closing moves past whatever was not read, which is what makes unknown chunks and changed
    // parameters skippable.
    if (iload->CloseChunk() != IO_OK) return IO_ERROR;
  }
  if (r == IO_ERROR) return IO_ERROR;
  if (!haveHeader) {
    iload->ReportError(MSTR(u"parameter block without its header"));
    return IO_ERROR;
  }
  return IO_OK;
}

// Returns nullptr without a descriptor, since the block would have no parameters to lay out.
IParamBlock2* CreateParameterBlock2(ParamBlockDesc2* pdesc, ReferenceMaker* owner) {
  return pdesc ? new IParamBlock2(pdesc, owner) : nullptr;
}

// An alias defined twice points to the later target. These names belong to this block alone,
// unlike the aliases in the descriptor, and the ID is not checked against it.
void IParamBlock2::DefineParamAlias(const MCHAR* alias, ParamID id, int tabIndex) {
  if (!alias || !*alias) return;
  const MSTR n(alias);
  for (Alias& a : aliases_)
    if (a.name == n) {
      a.id = id;
      a.tabIndex = tabIndex;
      return;
    }
  aliases_.push_back(Alias{n, id, tabIndex});
}

// id and tabIndex are written only when the alias is found, so callers must test the result before
// using them.
bool IParamBlock2::FindParamAlias(const MCHAR* alias, ParamID& id, int& tabIndex) const {
  if (!alias) return false;
  const MSTR n(alias);
  for (const Alias& a : aliases_)
    if (a.name == n) {
      id = a.id;
      tabIndex = a.tabIndex;
      return true;
    }
  return false;
}
