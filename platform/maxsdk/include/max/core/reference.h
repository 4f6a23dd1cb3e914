#pragma once
// References between host objects: a maker holds numbered references to
// targets; each target knows its dependents and tells them of changes.
#include <memory>
#include <vector>

#include "max/core/animatable.h"
#include "max/core/interval.h"

class ReferenceTarget;
class ReferenceMaker;
class RemapDir;
struct HostUndoLife;
class ISave;
class ILoad;
using RefTargetHandle = ReferenceTarget*;
using RefMakerHandle = ReferenceMaker*;

constexpr int DEP_ENUM_CONTINUE = 0;
constexpr int DEP_ENUM_HALT = 1;
constexpr int DEP_ENUM_SKIP = 2;
constexpr SClass_ID NOTIFY_ALL = 0xFFFFFFF0;

class KMAX_API DependentEnumProc {
 public:
  virtual ~DependentEnumProc() = default;
  virtual int proc(ReferenceMaker* rmaker) = 0;
};

class KMAX_API ReferenceMaker : public Animatable {
 public:
  ReferenceMaker();
  ~ReferenceMaker() override;
  SClass_ID SuperClassID() override { return REF_MAKER_CLASS_ID; }
  virtual int NumRefs() { return 0; }
  virtual RefTargetHandle GetReference(int) { return nullptr; }
  // Stores the pointer only; the dependency is kept by ReplaceReference and
  // by the scene loader.
  virtual void SetReference(int, RefTargetHandle) {}
  virtual RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID,
                                     RefMessage message, BOOL propagate);
  virtual IOResult Save(ISave*) { return IO_OK; }
  virtual IOResult Load(ILoad*) { return IO_OK; }
  virtual int RemapRefOnLoad(int iref) { return iref; }
  virtual int SubNumToRefNum(int) { return -1; }
  virtual BOOL IsRefTarget() { return FALSE; }
  virtual BOOL IsRealDependency(ReferenceTarget*) { return TRUE; }

  // Sets reference `which` to `target`, keeping the target's dependents,
  // recording an undo step while the hold is on, and deleting the old
  // target when nothing depends on it any more (delOld).
  RefResult ReplaceReference(int which, RefTargetHandle target, BOOL delOld = TRUE);
  RefResult DeleteReference(int which);
  RefResult DeleteAllRefsFromMe();
  RefResult DeleteAllRefs() { return DeleteAllRefsFromMe(); }
  // Drops every reference to and from this object, tells the dependents and
  // deletes the object.
  void DeleteMe();
  int DoEnumDependents(DependentEnumProc* dep);

  // Host bookkeeping of made references (one entry per reference slot in
  // use), so that a maker is unhooked from its targets even when it is
  // destroyed without DeleteMe.
  void HostAddMadeRef(ReferenceTarget* t);
  void HostRemoveMadeRef(ReferenceTarget* t);
  // Undo records naming this object now (HostUndoLink).
  int HostUndoRecords() const;

 private:
  std::vector<ReferenceTarget*> madeRefs_;
  // Made when a first undo record names the object; outlives it, so that a
  // record sees the object is gone.
  std::shared_ptr<HostUndoLife> undoLife_;
  friend class ReferenceTarget;
  friend class HostUndoLink;
};

class KMAX_API ReferenceTarget : public ReferenceMaker {
 public:
  ReferenceTarget();
  ~ReferenceTarget() override;
  SClass_ID SuperClassID() override { return REF_TARGET_CLASS_ID; }
  BOOL IsRefTarget() override { return TRUE; }
  virtual RefTargetHandle Clone(RemapDir& remap);
  // Copies what the host keeps for every object (custom attributes).
  virtual void BaseClone(ReferenceTarget* from, ReferenceTarget* to, RemapDir& remap);
  // Delivers the message to every dependent; a dependent answering REF_STOP
  // does not pass it on further up.
  RefResult NotifyDependents(const Interval& changeInt, PartID partID, RefMessage message,
                             SClass_ID sclass = NOTIFY_ALL, BOOL propagate = TRUE, RefTargetHandle hTarg = nullptr);
  int EnumDependents(DependentEnumProc* dep) { return DoEnumDependents(dep); }
  // REF_FAIL when `maker` is this object or depends on it (directly or not):
  // making the reference would close a loop.
  RefResult TestForLoop(const Interval& refInterval, RefMakerHandle maker);
  BOOL HasDependents() const { return !dependents_.empty(); }
  int NumDependents() const { return static_cast<int>(dependents_.size()); }
  ReferenceMaker* GetDependent(int i) const { return dependents_[static_cast<size_t>(i)]; }

  void HostAddDependent(ReferenceMaker* m);
  void HostRemoveDependent(ReferenceMaker* m);
  // Deletes the target when no dependent is left. While an undo record
  // names it the deletion waits for the last such record to go.
  void HostMaybeAutoDelete();

 private:
  std::vector<ReferenceMaker*> dependents_;  // one entry per reference
  friend class ReferenceMaker;
};

// An undo record's hold on an object it names. While a record holds a
// target, the host does not delete it for want of dependents: the record
// may put it back. When the last record lets go, a target that was due for
// deletion (or that the record held as a reference value, `collect`) is
// deleted if nothing depends on it. An object deleted on purpose goes at
// once; the records naming it then see nullptr and must not call into it.
class KMAX_API HostUndoLink {
 public:
  HostUndoLink() = default;
  HostUndoLink(ReferenceMaker* object, bool collect);
  ~HostUndoLink();
  HostUndoLink(HostUndoLink&& other) noexcept;
  HostUndoLink& operator=(HostUndoLink&& other) noexcept;
  HostUndoLink(const HostUndoLink&) = delete;
  HostUndoLink& operator=(const HostUndoLink&) = delete;
  // The object, or nullptr once it is gone.
  ReferenceMaker* Get() const;
  // Lets go now (see above).
  void Release();

 private:
  std::shared_ptr<HostUndoLife> life_;
  bool collect_ = false;
};

// A typed HostUndoLink: the pointer as the record uses it.
template <class T>
class HostUndoPtr {
 public:
  HostUndoPtr() = default;
  explicit HostUndoPtr(T* p, bool collect = false) : p_(p), link_(p, collect) {}
  T* get() const { return p_ && link_.Get() ? p_ : nullptr; }
  // Named at all (it may be gone since).
  bool named() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
  HostUndoLink link_;
};

// Maps originals to clones while a set of objects is cloned, so that a
// target shared by several makers is cloned once.
class KMAX_API RemapDir {
 public:
  virtual ~RemapDir() = default;
  virtual RefTargetHandle FindMapping(RefTargetHandle from) = 0;
  virtual void AddEntry(RefTargetHandle from, RefTargetHandle to) = 0;
  virtual RefTargetHandle CloneRef(RefTargetHandle oldTarg) = 0;
  virtual void DeleteThis() { delete this; }
};
KMAX_API RemapDir& NewDefaultRemapDir(BOOL use_A_WORK2_flag = FALSE);
// The whole tree under `target`, cloned with a fresh remap directory.
KMAX_API RefTargetHandle CloneRefHierarchy(RefTargetHandle target);
