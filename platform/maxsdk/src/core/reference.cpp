#include "max/core/reference.h"

#include <algorithm>
#include <map>
#include <set>

#include "max/core/classdesc.h"
#include "max/core/hold.h"
#include "max/params/iparamb2.h"

InterfaceServer::~InterfaceServer() = default;
BaseInterface* InterfaceServer::GetInterface(Interface_ID) { return nullptr; }

Animatable::Animatable() = default;
Animatable::~Animatable() = default;

ClassDesc* Animatable::GetClassDescriptor() {
  return ClassDirectory::GetInstance().FindClass(SuperClassID(), ClassID());
}

BaseInterface* Animatable::GetInterface(Interface_ID id) {
  if (ClassDesc* cd = GetClassDescriptor()) return cd->GetInterface(id);
  return nullptr;
}

namespace {
// Undo record of one reference replacement. Targets that end up referenced
// by nothing once the record is dropped are deleted then.
class RefRestore : public RestoreObj {
 public:
  RefRestore(ReferenceMaker* maker, int which, ReferenceTarget* before, ReferenceTarget* after)
      : maker_(maker), which_(which), before_(before), after_(after) {}
  ~RefRestore() override {
    if (before_ && !before_->HasDependents()) before_->HostMaybeAutoDelete();
    if (after_ && after_ != before_ && !after_->HasDependents()) after_->HostMaybeAutoDelete();
  }
  void Restore(int) override { maker_->ReplaceReference(which_, before_, FALSE); }
  void Redo() override { maker_->ReplaceReference(which_, after_, FALSE); }
  MSTR Description() override { return MSTR(u"Reference"); }

 private:
  ReferenceMaker* maker_;
  int which_;
  ReferenceTarget* before_;
  ReferenceTarget* after_;
};
}  // namespace

ReferenceMaker::ReferenceMaker() = default;

ReferenceMaker::~ReferenceMaker() {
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

void ReferenceMaker::DeleteMe() {
  if (IsRefTarget()) {
    auto* self = static_cast<ReferenceTarget*>(this);
    self->NotifyDependents(FOREVER, PART_ALL, REFMSG_TARGET_DELETED);
    const std::vector<ReferenceMaker*> deps = self->dependents_;
    for (ReferenceMaker* d : deps) {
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
  if (dependents_.empty()) DeleteMe();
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
