#pragma once
// Undo and redo. Changes made while the hold is on put restore objects on
// it; Accept closes them into one named undo step.
#include <memory>
#include <vector>

#include "max/core/strings.h"

class KMAX_API RestoreObj : public MaxHeapOperators {
 public:
  virtual ~RestoreObj() = default;
  virtual void Restore(int isUndo) = 0;
  virtual void Redo() = 0;
  virtual int Size() { return 1; }
  virtual MSTR Description() { return MSTR(u"---"); }
};

class KMAX_API Hold {
 public:
  Hold() = default;
  ~Hold();
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  void Begin();
  void Accept(const MCHAR* name);
  void Accept(int) { Accept(u""); }
  void Cancel();
  // Undoes what was put since Begin, without closing the hold.
  void Restore();
  BOOL Holding() const { return depth_ > 0 && suspend_ == 0 && !restoring_; }
  void Put(RestoreObj* rob);
  void Suspend() { ++suspend_; }
  void Resume() {
    if (suspend_ > 0) --suspend_;
  }
  BOOL IsSuspended() const { return suspend_ > 0; }
  BOOL RestoreOrRedoing() const { return restoring_; }

  // The host's undo list.
  bool Undo();
  bool Redo();
  int UndoCount() const { return static_cast<int>(undo_.size()); }
  int RedoCount() const { return static_cast<int>(redo_.size()); }
  MSTR UndoName(int i) const;  // 0 is the most recent step
  void ClearUndoHistory();

 private:
  struct Step {
    MSTR name;
    std::vector<std::unique_ptr<RestoreObj>> records;
  };
  int depth_ = 0;
  int suspend_ = 0;
  bool restoring_ = false;
  std::vector<std::unique_ptr<RestoreObj>> pending_;
  std::vector<Step> undo_, redo_;
};

KMAX_API extern Hold theHold;
