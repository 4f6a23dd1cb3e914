// The host's derived object: an object with a stack of modifiers, and the
// world-space form a node's pipeline ends with.
#include <algorithm>
#include <memory>
#include <vector>

#include "derivedobject.h"
#include "max/core/classdesc.h"
#include "max/io/isave.h"
#include "max/scene/modifier.h"

Object* IDerivedObject::FindBaseObject() {
  // Bounded walk: a broken chain that loops back ends the search.
  Object* o = GetObjRef();
  for (int depth = 0; o && depth < 10000; ++depth) {
    auto* d = dynamic_cast<IDerivedObject*>(o);
    if (!d) return o;
    o = d->GetObjRef();
  }
  return nullptr;
}

DerivedObject::DerivedObject(bool worldSpace) : worldSpace_(worldSpace) {}

DerivedObject::~DerivedObject() { dropCache(); }

// Forgets the cached results. Only the objects this one owns are deleted: cache_ may point at the
// base object itself, when no modifier applied, and then cacheOwned_ is null. Any ObjectState
// handed out earlier may dangle after this call.
void DerivedObject::dropCache() {
  if (cacheOwned_) cacheOwned_->DeleteMe();
  cacheOwned_ = nullptr;
  cache_ = ObjectState();
  cacheValid_.SetEmpty();
  if (partialOwned_) partialOwned_->DeleteMe();
  partialOwned_ = nullptr;
}

Class_ID DerivedObject::ClassID() { return worldSpace_ ? WSMDERIVOB_CLASS_ID : DERIVOB_CLASS_ID; }

SClass_ID DerivedObject::SuperClassID() { return worldSpace_ ? WSM_DERIVOB_CLASS_ID : GEN_DERIVOB_CLASS_ID; }

RefTargetHandle DerivedObject::GetReference(int i) {
  if (i == 0) return obj_;
  // Reference 0 is the object below and reference i is modifier i - 1, so with two modifiers the
  // valid numbers are 0 to 2. The same shift by one appears wherever a modifier slot is replaced.
  if (i >= 1 && i <= NumModifiers()) return mods_[static_cast<size_t>(i - 1)].mod;
  return nullptr;
}

void DerivedObject::SetReference(int i, RefTargetHandle rtarg) {
  if (i == 0)
    obj_ = rtarg;
  else if (i >= 1 && i <= NumModifiers())
    mods_[static_cast<size_t>(i - 1)].mod = rtarg;
  // Whatever changed, the cached result was built from the old input.
  dropCache();
}

RefResult DerivedObject::NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage message, BOOL) {
  // A deleted target matters as much as a changed one, because the cache may point into it.
  if (message == REFMSG_CHANGE || message == REFMSG_TARGET_DELETED) dropCache();
  return REF_SUCCEED;
}

Object* DerivedObject::GetObjRef() { return dynamic_cast<Object*>(obj_); }

RefResult DerivedObject::ReferenceObject(Object* pob) {
  const RefResult r = ReplaceReference(0, pob);
  dropCache();
  return r;
}

int DerivedObject::NumModifiers() { return static_cast<int>(mods_.size()); }

Modifier* DerivedObject::GetModifier(int index) {
  return index >= 0 && index < NumModifiers() ? dynamic_cast<Modifier*>(mods_[static_cast<size_t>(index)].mod)
                                              : nullptr;
}

ModContext* DerivedObject::GetModContext(int index) {
  return index >= 0 && index < NumModifiers() ? mods_[static_cast<size_t>(index)].mc.get() : nullptr;
}

void DerivedObject::AddModifier(Modifier* mod, ModContext* mc, int before) {
  if (!mod) return;
  before = std::clamp(before, 0, NumModifiers());
  // The modifiers from `before` on move up one slot; the host keeps
  // dependencies per target, not per slot, so only the new one is made.
  Entry e;
  // The context is copied, so the caller keeps its own; without one, an empty context is made.
  // evaluate and Save use mc without a check, so an entry must not be stored without it.
  e.mc = mc ? std::make_unique<ModContext>(*mc) : std::make_unique<ModContext>();
  // The slot has to exist before ReplaceReference, as SetReference ignores numbers past the end.
  // With three modifiers and `before` 1, the new one becomes mods_[1], which is reference 2.
  mods_.insert(mods_.begin() + before, std::move(e));
  ReplaceReference(before + 1, mod);
  dropCache();
  NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

void DerivedObject::DeleteModifier(int index) {
  if (index < 0 || index >= NumModifiers()) return;
  ReferenceTarget* t = mods_[static_cast<size_t>(index)].mod;
  // Clearing the reference would leave an empty slot in the stack, so the dependency is undone by
  // hand on both sides and the entry is erased.
  if (t) {
    t->HostRemoveDependent(this);
    HostRemoveMadeRef(t);
  }
  mods_.erase(mods_.begin() + index);
  // Comes after the erase, since the modifier may delete itself here and the stack must no longer
  // point at it.
  if (t) t->HostMaybeAutoDelete();
  dropCache();
  NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

void DerivedObject::SetModifier(int index, Modifier* mod) {
  if (index < 0 || index >= NumModifiers()) return;
  ReplaceReference(index + 1, mod);
  dropCache();
}

namespace {
// One step up the pipeline: gives `os.obj` to modifier `mod` in the type it
// takes, on a copy the pipeline owns (`owned`).
void applyModifier(TimeValue t, Modifier* mod, ModContext& mc, ObjectState& os, Object*& owned) {
  // On entry and exit `owned` is either null or the same object as os.obj. The early returns keep
  // that rule by changing nothing, so a modifier that cannot take the object is simply passed
  // over.
  Object* in = os.obj;
  const Class_ID type = mod->InputType();
  if (!in || !in->CanConvertToType(type)) return;
  Object* conv = in->ConvertToType(t, type);
  if (!conv) return;
  if (conv == in && in != owned) {
    // Never modify an object the pipeline does not own (the base object).
    conv = in->MakeShallowCopy(ALL_CHANNELS);
    if (!conv) return;
  }
  // A conversion that made a new object leaves the previous pipeline copy without a user. The base
  // object is not deleted here, because it is never `owned`.
  if (conv != in && in == owned && owned) owned->DeleteMe();
  owned = conv;
  os.obj = conv;
  mod->ModifyObject(t, mc, &os, nullptr);
  // The modifier may have put another object in os.obj; the copy it was given is then deleted and
  // the new one taken over.
  if (os.obj != owned) {
    if (owned) owned->DeleteMe();
    owned = os.obj;
  }
  if (!os.obj) return;
  const Interval lv = mod->LocalValidity(t);
  const ChannelMask changed = mod->ChannelsChanged();
  // Bit c of the mask stands for channel c, so channel 2 is tested with 4. Channels the modifier
  // does not touch keep their validity.
  for (int c = 0; c < NUM_OBJ_CHANNELS; ++c)
    if (changed & (1u << c)) os.obj->UpdateValidity(c, lv);
}
}  // namespace

// Runs the stack from the last modifier down to number `stopAt`. With three modifiers, 0 runs 2,
// 1, 0, while 2 runs just the last and 3 runs none. The caller must delete what comes back in
// `owned`; if that is null, the result belongs to the base object.
ObjectState DerivedObject::evaluate(TimeValue t, int stopAt, Object*& owned, int depth) {
  owned = nullptr;
  Object* base = GetObjRef();
  if (!base || depth > 1000) return ObjectState();
  ObjectState os;
  if (auto* d = dynamic_cast<DerivedObject*>(base)) {
    Object* inner = nullptr;
    // Calls evaluate rather than Eval, so the result is a fresh one this pipeline may modify and
    // the nested object's cache stays as it is.
    os = d->evaluate(t, 0, inner, depth + 1);
    owned = inner;  // the nested result is copied for us
  } else {
    os = base->Eval(t);
  }
  for (int i = NumModifiers() - 1; i > stopAt - 1 && i >= 0; --i) {
    Modifier* mod = GetModifier(i);
    if (!mod || !mod->IsEnabled()) continue;
    applyModifier(t, mod, *mods_[static_cast<size_t>(i)].mc, os, owned);
  }
  return os;
}

ObjectState DerivedObject::Eval(TimeValue t) {
  // The returned state points into the cache and is good until the next change or an evaluation
  // outside its validity.
  if (cache_.obj && cacheValid_.InInterval(t)) return cache_;
  dropCache();
  Object* owned = nullptr;
  cache_ = evaluate(t, 0, owned, 0);
  cacheOwned_ = owned;
  // An empty result is not remembered: with NEVER, the next call evaluates again.
  cacheValid_ = cache_.obj ? cache_.Validity(t) : NEVER;
  return cache_;
}

// Gives the object as modifier `modIndex` receives it, before that modifier runs. With three
// modifiers, index 0 stops at 1, so 2 and 1 have been applied. The result is not cached by time;
// it is kept until the next such call or until the cache is dropped.
ObjectState DerivedObject::Eval(TimeValue t, int modIndex) {
  if (partialOwned_) partialOwned_->DeleteMe();
  partialOwned_ = nullptr;
  Object* owned = nullptr;
  const ObjectState os = evaluate(t, std::clamp(modIndex, 0, NumModifiers()) + 1, owned, 0);
  partialOwned_ = owned;
  return os;
}

Interval DerivedObject::ObjectValidity(TimeValue t) {
  // Called for its side effect of bringing cacheValid_ up to date for t.
  Eval(t);
  return cacheValid_;
}

int DerivedObject::CanConvertToType(Class_ID obtype) {
  if (obtype == ClassID() || obtype == defObjectClassID) return 1;
  // There is no time argument, so the pipeline's output at time 0 decides.
  const ObjectState os = Eval(0);
  return os.obj ? os.obj->CanConvertToType(obtype) : 0;
}

Object* DerivedObject::ConvertToType(TimeValue t, Class_ID obtype) {
  if (obtype == ClassID() || obtype == defObjectClassID) return this;
  const ObjectState os = Eval(t);
  if (!os.obj) return nullptr;
  Object* r = os.obj->ConvertToType(t, obtype);
  // What the pipeline owns (or the base object) is not the caller's to
  // delete: it gets a copy.
  if (r && r == os.obj) r = os.obj->MakeShallowCopy(ALL_CHANNELS);
  return r;
}

int DerivedObject::IsRenderable() {
  // Asks the base object, so no evaluation of the stack is needed.
  Object* b = FindBaseObject();
  return b ? b->IsRenderable() : FALSE;
}

Mesh* DerivedObject::GetRenderMesh(TimeValue t, INode* inode, View& view, BOOL& needDelete) {
  // Cleared first, so that a caller gets a definite answer when there is no object.
  needDelete = FALSE;
  const ObjectState os = Eval(t);
  return os.obj ? os.obj->GetRenderMesh(t, inode, view, needDelete) : nullptr;
}

void DerivedObject::GetLocalBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) {
  const ObjectState os = Eval(t);
  if (os.obj)
    os.obj->GetLocalBoundBox(t, inode, vpt, box);
  else
    box.Init();
}

void DerivedObject::GetDeformBBox(TimeValue t, Box3& box, Matrix3* tm, BOOL useSel) {
  const ObjectState os = Eval(t);
  if (os.obj)
    os.obj->GetDeformBBox(t, box, tm, useSel);
  else
    box.Init();
}

RefTargetHandle DerivedObject::Clone(RemapDir& remap) {
  auto* d = new DerivedObject(worldSpace_);
  // The entries are made first, with contexts only, because ReplaceReference below can fill a
  // modifier slot only if it is already there.
  for (const Entry& e : mods_) {
    Entry c;
    c.mc = std::make_unique<ModContext>(*e.mc);
    d->mods_.push_back(std::move(c));
  }
  for (int i = 0, n = NumRefs(); i < n; ++i)
    if (ReferenceTarget* r = GetReference(i)) d->ReplaceReference(i, remap.CloneRef(r));
  BaseClone(this, d, remap);
  remap.AddEntry(this, d);
  return d;
}

namespace {
constexpr USHORT DERIVOB_COUNT_CHUNK = 0x2600;
constexpr USHORT DERIVOB_MODCONTEXT_CHUNK = 0x2610;
constexpr USHORT MODCONTEXT_TM_CHUNK = 0x2611;
constexpr USHORT MODCONTEXT_BOX_CHUNK = 0x2612;
// A derived object holds at most this many modifiers in a file.
constexpr std::uint32_t kMaxModifiers = 100000;

// Writes the bytes of v as they lie in memory, so it fits plain types alone, and get must read the
// same type back.
template <class T>
IOResult put(ISave* s, const T& v) {
  ULONG n = 0;
  return s->Write(&v, sizeof v, &n);
}
template <class T>
bool get(ILoad* l, T& v) {
  ULONG n = 0;
  return l->Read(&v, sizeof v, &n) == IO_OK;
}
}  // namespace

IOResult DerivedObject::Save(ISave* isave) {
  // The count must come first: Load checks each context against it as it arrives.
  isave->BeginChunk(DERIVOB_COUNT_CHUNK);
  IOResult r = put(isave, static_cast<std::uint32_t>(mods_.size()));
  isave->EndChunk();
  for (const Entry& e : mods_) {
    if (r != IO_OK) break;
    isave->BeginChunk(DERIVOB_MODCONTEXT_CHUNK);
    if (e.mc->tm) {
      isave->BeginChunk(MODCONTEXT_TM_CHUNK);
      for (int row = 0; row < 4 && r == IO_OK; ++row) r = put(isave, e.mc->tm->GetRow(row));
      // Chunks are closed even after a failed write, so that each BeginChunk has its EndChunk; the
      // error is carried in `r` and ends the loop.
      isave->EndChunk();
    }
    if (e.mc->box && r == IO_OK) {
      isave->BeginChunk(MODCONTEXT_BOX_CHUNK);
      r = put(isave, e.mc->box->pmin);
      if (r == IO_OK) r = put(isave, e.mc->box->pmax);
      isave->EndChunk();
    }
    isave->EndChunk();
  }
  return r;
}

IOResult DerivedObject::Load(ILoad* iload) {
  // The stack is built aside and moved into mods_ at the very end, so a damaged file leaves the
  // object unchanged.
  std::vector<Entry> loaded;
  std::uint32_t count = 0;
  bool haveCount = false;
  IOResult r;
  while ((r = iload->OpenChunk()) == IO_OK) {
    bool ok = true;
    if (iload->CurChunkID() == DERIVOB_COUNT_CHUNK) {
      // A count over the limit is treated as damage before any context is read.
      ok = get(iload, count) && count <= kMaxModifiers;
      haveCount = ok;
    } else if (iload->CurChunkID() == DERIVOB_MODCONTEXT_CHUNK) {
      Entry e;
      e.mc = std::make_unique<ModContext>();
      IOResult rr;
      while (ok && (rr = iload->OpenChunk()) == IO_OK) {
        if (iload->CurChunkID() == MODCONTEXT_TM_CHUNK) {
          Point3 rows[4];
          for (Point3& p : rows) ok = ok && get(iload, p);
          if (ok) e.mc->tm = new Matrix3(rows[0], rows[1], rows[2], rows[3]);
        } else if (iload->CurChunkID() == MODCONTEXT_BOX_CHUNK) {
          Box3 b;
          ok = get(iload, b.pmin) && get(iload, b.pmax);
          if (ok) e.mc->box = new Box3(b);
        }
        if (iload->CloseChunk() != IO_OK) ok = false;
      }
      // The inner loop has to end because the chunks ran out; any other result is a read error.
      if (ok && rr != IO_END) ok = false;
      loaded.push_back(std::move(e));
      // With a count of 2, a third context fails here, while a single one is caught after the
      // loop. A context ahead of the count chunk fails too, as the count is still 0.
      ok = ok && loaded.size() <= count;
    }
    if (iload->CloseChunk() != IO_OK || !ok) {
      iload->ReportError(MSTR(u"damaged modifier stack of a derived object"));
      return IO_ERROR;
    }
  }
  if (r != IO_END) return IO_ERROR;
  if (!haveCount || loaded.size() != count) {
    iload->ReportError(MSTR(u"the modifier stack of a derived object is incomplete"));
    return IO_ERROR;
  }
  // Entries hold contexts and not yet their modifiers. The stack must have its full length before
  // those references are set, since SetReference ignores slots that do not exist.
  mods_ = std::move(loaded);
  dropCache();
  return IO_OK;
}

// A null `pob` gives an object with an empty pipeline, whose Eval returns an empty state.
IDerivedObject* CreateDerivedObject(Object* pob) {
  auto* d = new DerivedObject(false);
  if (pob) d->ReferenceObject(pob);
  return d;
}

IDerivedObject* CreateWSDerivedObject(Object* pob) {
  // The flag changes the class ids the object reports; its stack is evaluated in the same way.
  auto* d = new DerivedObject(true);
  if (pob) d->ReferenceObject(pob);
  return d;
}
