#include "max/core/reference.h"

#include <algorithm>
#include <map>
#include <set>

#include "max/core/appdata.h"
#include "max/core/classdesc.h"
#include "max/core/hold.h"
#include "max/params/iparamb2.h"

InterfaceServer::~InterfaceServer() = default;
BaseInterface* InterfaceServer::GetInterface(Interface_ID) { return nullptr; }

Animatable::Animatable() = default;
// An object takes its application data with it.
Animatable::~Animatable() { ClearAllAppData(this); }

ClassDesc* Animatable::GetClassDescriptor() {
  return ClassDirectory::GetInstance().FindClass(SuperClassID(), ClassID());
}

BaseInterface* Animatable::GetInterface(Interface_ID id) {
  if (ClassDesc* cd = GetClassDescriptor()) return cd->GetInterface(id);
  return nullptr;
}

// What the undo records naming an object share with it: the object while
// it lives, how many records name it, and whether it fell due for
// deletion while they did.
struct HostUndoLife {
  ReferenceMaker* object = nullptr;
  int records = 0;
  bool deletionDue = false;
};

HostUndoLink::HostUndoLink(ReferenceMaker* object, bool collect) : collect_(collect) {
  if (!object) return;
  if (!object->undoLife_) {
    object->undoLife_ = std::make_shared<HostUndoLife>();
    object->undoLife_->object = object;
  }
  life_ = object->undoLife_;
  ++life_->records;
}

HostUndoLink::~HostUndoLink() { Release(); }

HostUndoLink::HostUndoLink(HostUndoLink&& other) noexcept : life_(std::move(other.life_)), collect_(other.collect_) {}

HostUndoLink& HostUndoLink::operator=(HostUndoLink&& other) noexcept {
  if (this != &other) {
    Release();
    life_ = std::move(other.life_);
    collect_ = other.collect_;
  }
  return *this;
}

ReferenceMaker* HostUndoLink::Get() const { return life_ ? life_->object : nullptr; }

void HostUndoLink::Release() {
  if (!life_) return;
  const std::shared_ptr<HostUndoLife> life = std::move(life_);
  if (collect_) life->deletionDue = true;
  if (--life->records > 0) return;
  const bool due = life->deletionDue;
  life->deletionDue = false;
  ReferenceMaker* object = life->object;
  if (!due || !object || !object->IsRefTarget()) return;
  static_cast<ReferenceTarget*>(object)->HostMaybeAutoDelete();
}

int ReferenceMaker::HostUndoRecords() const { return undoLife_ ? undoLife_->records : 0; }

namespace {
// Undo record of one reference replacement. The record holds the targets
// it may put back; once it goes, those nothing references are deleted.
class RefRestore : public RestoreObj {
 public:
  RefRestore(ReferenceMaker* maker, int which, ReferenceTarget* before, ReferenceTarget* after)
      : maker_(maker), which_(which), before_(before, true), after_(after, true) {}
  void Restore(int) override { put(before_); }
  void Redo() override { put(after_); }
  MSTR Description() override { return MSTR(u"Reference"); }

 private:
  // A maker deleted since has nothing left to put back. A target deleted on
  // purpose since is not brought back: the reference reads nullptr, as it
  // did in every dependent when the target went. What the reference held
  // in between and is referenced by nothing else any more is deleted now,
  // or when the last record naming it goes.
  void put(const HostUndoPtr<ReferenceTarget>& to) {
    ReferenceMaker* maker = maker_.get();
    if (!maker) return;
    ReferenceTarget* now = maker->GetReference(which_);
    maker->ReplaceReference(which_, to.get(), FALSE);
    if (now && now != to.get()) now->HostMaybeAutoDelete();
  }
  HostUndoPtr<ReferenceMaker> maker_;
  int which_;
  HostUndoPtr<ReferenceTarget> before_;
  HostUndoPtr<ReferenceTarget> after_;
};
}  // namespace

ReferenceMaker::ReferenceMaker() = default;

ReferenceMaker::~ReferenceMaker() {
  // Records naming the object see it gone.
  if (undoLife_) undoLife_->object = nullptr;
  // Unhook from every target still referenced (an object destroyed without
  // DeleteMe must not leave a dangling dependent behind).
  std::vector<ReferenceTarget*> refs;
  refs.swap(madeRefs_);
  for (ReferenceTarget* t : refs) {
    auto& deps = t->dependents_;
    auto it = std::find(deps.begin(), deps.end(), this);
    if (it != deps.end()) deps.erase(it);
  }
}

RefResult ReferenceMaker::NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) {
  return REF_SUCCEED;
}

void ReferenceMaker::HostAddMadeRef(ReferenceTarget* t) { madeRefs_.push_back(t); }

void ReferenceMaker::HostRemoveMadeRef(ReferenceTarget* t) {
  auto it = std::find(madeRefs_.begin(), madeRefs_.end(), t);
  if (it != madeRefs_.end()) madeRefs_.erase(it);
}

RefResult ReferenceMaker::ReplaceReference(int which, RefTargetHandle target, BOOL delOld) {
  if (which < 0 || which >= NumRefs()) return REF_FAIL;
  ReferenceTarget* old = GetReference(which);
  if (old == target) return REF_SUCCEED;
  if (target && target->TestForLoop(FOREVER, this) != REF_SUCCEED) return REF_FAIL;
  const bool holding = theHold.Holding();
  if (holding) theHold.Put(new RefRestore(this, which, old, target));
  if (old) {
    old->HostRemoveDependent(this);
    HostRemoveMadeRef(old);
  }
  SetReference(which, target);
  if (target) {
    target->HostAddDependent(this);
    HostAddMadeRef(target);
    if (auto* pb = dynamic_cast<IParamBlock2*>(target); pb && !pb->GetOwner()) pb->SetOwner(this);
  }
  if (old && delOld && !holding && !theHold.RestoreOrRedoing()) old->HostMaybeAutoDelete();
  return REF_SUCCEED;
}

RefResult ReferenceMaker::DeleteReference(int which) { return ReplaceReference(which, nullptr, TRUE); }

RefResult ReferenceMaker::DeleteAllRefsFromMe() {
  for (int i = 0, n = NumRefs(); i < n; ++i) {
    if (GetReference(i)) DeleteReference(i);
  }
  return REF_SUCCEED;
}

namespace {

// A dependent of a target that goes, and whether it answered the deletion
// with REF_AUTO_DELETE.
struct Told {
  ReferenceMaker* maker;
  bool autoDelete;
};

// Tells a target's dependents that it goes, each once. Out of line, so that
// the frames of a deep chain of deletions stay as small as they were.
[[gnu::noinline]] std::vector<Told> tellDeletion(ReferenceTarget* self) {
  std::vector<Told> told;
  for (int i = 0; i < self->NumDependents(); ++i) {
    ReferenceMaker* d = self->GetDependent(i);
    bool seen = false;
    for (const Told& t : told) seen = seen || t.maker == d;
    if (!seen) told.push_back({d, false});
  }
  for (Told& t : told) {
    // A dependent removed by an earlier one's reaction is skipped.
    bool still = false;
    for (int i = 0; i < self->NumDependents() && !still; ++i) still = self->GetDependent(i) == t.maker;
    if (!still) continue;
    PartID part = PART_ALL;
    t.autoDelete = t.maker->NotifyRefChanged(FOREVER, self, part, REFMSG_TARGET_DELETED, TRUE) == REF_AUTO_DELETE;
  }
  return told;
}

[[gnu::noinline]] bool stillDependent(ReferenceTarget* self, ReferenceMaker* d) {
  for (int i = 0; i < self->NumDependents(); ++i)
    if (self->GetDependent(i) == d) return true;
  return false;
}

// The dependents that asked for it and hold no reference any more go, as
// the host deletes them.
[[gnu::noinline]] void deleteEmptied(const std::vector<Told>& told) {
  for (const Told& t : told) {
    if (!t.autoDelete) continue;
    bool holds = false;
    for (int i = 0, n = t.maker->NumRefs(); i < n && !holds; ++i) holds = t.maker->GetReference(i) != nullptr;
    if (!holds) t.maker->DeleteMe();
  }
}

}  // namespace

void ReferenceMaker::DeleteMe() {
  std::vector<Told> deps;
  if (IsRefTarget()) {
    auto* self = static_cast<ReferenceTarget*>(this);
    deps = tellDeletion(self);
    for (Told& t : deps) {
      ReferenceMaker* d = t.maker;
      // One that let go (or went) while it was told is no longer ours.
      if (!stillDependent(self, d)) {
        t.autoDelete = false;
        continue;
      }
      for (int i = 0, n = d->NumRefs(); i < n; ++i) {
        if (d->GetReference(i) == self) {
          d->SetReference(i, nullptr);
          d->HostRemoveMadeRef(self);
          self->HostRemoveDependent(d);
        }
      }
    }
    // Whatever remains (a maker that no longer reports the reference).
    for (ReferenceMaker* d : self->dependents_) d->HostRemoveMadeRef(self);
    self->dependents_.clear();
  }
  DeleteAllRefsFromMe();
  DeleteThis();
  deleteEmptied(deps);
}

int ReferenceMaker::DoEnumDependents(DependentEnumProc* dep) {
  std::set<ReferenceMaker*> seen;
  std::vector<ReferenceMaker*> todo{this};
  while (!todo.empty()) {
    ReferenceMaker* m = todo.back();
    todo.pop_back();
    if (!seen.insert(m).second) continue;
    const int r = dep->proc(m);
    if (r == DEP_ENUM_HALT) return 1;
    if (r == DEP_ENUM_SKIP || !m->IsRefTarget()) continue;
    for (ReferenceMaker* d : static_cast<ReferenceTarget*>(m)->dependents_) todo.push_back(d);
  }
  return 0;
}

ReferenceTarget::ReferenceTarget() = default;

ReferenceTarget::~ReferenceTarget() {
  std::vector<ReferenceMaker*> deps;
  deps.swap(dependents_);
  for (ReferenceMaker* d : deps) d->HostRemoveMadeRef(this);
}

RefTargetHandle ReferenceTarget::Clone(RemapDir&) { return nullptr; }

void ReferenceTarget::BaseClone(ReferenceTarget* from, ReferenceTarget* to, RemapDir&) {
  if (from && to) to->SetCustAttribContainer(from->GetCustAttribContainer());
}

RefResult ReferenceTarget::NotifyDependents(const Interval& changeInt, PartID partID, RefMessage message,
                                            SClass_ID sclass, BOOL propagate, RefTargetHandle hTarg) {
  std::vector<ReferenceMaker*> deps;
  for (ReferenceMaker* d : dependents_)
    if (std::find(deps.begin(), deps.end(), d) == deps.end()) deps.push_back(d);
  for (ReferenceMaker* d : deps) {
    // A dependent removed by an earlier one's reaction is skipped.
    if (std::find(dependents_.begin(), dependents_.end(), d) == dependents_.end()) continue;
    if (sclass != NOTIFY_ALL && d->SuperClassID() != sclass) continue;
    PartID pid = partID;
    const RefResult r = d->NotifyRefChanged(changeInt, hTarg ? hTarg : this, pid, message, propagate);
    if (r == REF_STOP) continue;
    if (propagate && d->IsRefTarget() && message != REFMSG_TARGET_DELETED)
      static_cast<ReferenceTarget*>(d)->NotifyDependents(changeInt, pid, message, sclass, propagate);
  }
  return REF_SUCCEED;
}

RefResult ReferenceTarget::TestForLoop(const Interval&, RefMakerHandle maker) {
  if (!maker) return REF_SUCCEED;
  if (maker == this) return REF_FAIL;
  std::set<ReferenceMaker*> seen;
  std::vector<ReferenceMaker*> todo{this};
  while (!todo.empty()) {
    ReferenceMaker* m = todo.back();
    todo.pop_back();
    if (!seen.insert(m).second) continue;
    for (int i = 0, n = m->NumRefs(); i < n; ++i) {
      ReferenceTarget* t = m->GetReference(i);
      if (!t) continue;
      if (t == maker) return REF_FAIL;
      todo.push_back(t);
    }
  }
  return REF_SUCCEED;
}

void ReferenceTarget::HostAddDependent(ReferenceMaker* m) { dependents_.push_back(m); }

void ReferenceTarget::HostRemoveDependent(ReferenceMaker* m) {
  auto it = std::find(dependents_.begin(), dependents_.end(), m);
  if (it != dependents_.end()) dependents_.erase(it);
}

void ReferenceTarget::HostMaybeAutoDelete() {
  if (!dependents_.empty()) return;
  if (undoLife_ && undoLife_->records > 0) {
    undoLife_->deletionDue = true;
    return;
  }
  DeleteMe();
}

namespace {
class DefaultRemapDir : public RemapDir {
 public:
  RefTargetHandle FindMapping(RefTargetHandle from) override {
    auto it = map_.find(from);
    return it == map_.end() ? nullptr : it->second;
  }
  void AddEntry(RefTargetHandle from, RefTargetHandle to) override { map_[from] = to; }
  RefTargetHandle CloneRef(RefTargetHandle oldTarg) override {
    if (!oldTarg) return nullptr;
    if (RefTargetHandle done = FindMapping(oldTarg)) return done;
    RefTargetHandle made = oldTarg->Clone(*this);
    if (made) AddEntry(oldTarg, made);
    return made;
  }

 private:
  std::map<RefTargetHandle, RefTargetHandle> map_;
};
}  // namespace

RemapDir& NewDefaultRemapDir(BOOL) { return *new DefaultRemapDir(); }

RefTargetHandle CloneRefHierarchy(RefTargetHandle target) {
  RemapDir& remap = NewDefaultRemapDir();
  RefTargetHandle r = remap.CloneRef(target);
  remap.DeleteThis();
  return r;
}
