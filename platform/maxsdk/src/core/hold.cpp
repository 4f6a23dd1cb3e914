#include "max/core/hold.h"

Hold theHold;

namespace {
// What the history held when the host's hold went away, kept where the
// process can still reach it (volatile: stores nothing reads back).
void* volatile theHistoryAtExit[3] = {nullptr, nullptr, nullptr};
}  // namespace

// The hold goes at the process's end, after the modules' class descriptors:
// letting its records go then would delete the objects they keep, which
// needs those descriptors. The process ends with them as they stand.
Hold::~Hold() {
  if (!pending_.empty()) theHistoryAtExit[0] = new std::vector<std::unique_ptr<RestoreObj>>(std::move(pending_));
  if (!undo_.empty()) theHistoryAtExit[1] = new std::vector<Step>(std::move(undo_));
  if (!redo_.empty()) theHistoryAtExit[2] = new std::vector<Step>(std::move(redo_));
}

void Hold::Begin() { ++depth_; }

void Hold::Put(RestoreObj* rob) {
  if (!rob) return;
  if (!Holding()) {
    delete rob;
    return;
  }
  pending_.emplace_back(rob);
}

void Hold::Accept(const MCHAR* name) {
  if (depth_ == 0) return;
  if (--depth_ > 0) return;
  if (pending_.empty()) return;
  Step step;
  step.name = name ? name : u"";
  step.records = std::move(pending_);
  pending_.clear();
  undo_.push_back(std::move(step));
  redo_.clear();
}

void Hold::Restore() {
  restoring_ = true;
  for (auto it = pending_.rbegin(); it != pending_.rend(); ++it) (*it)->Restore(TRUE);
  restoring_ = false;
}

void Hold::Cancel() {
  if (depth_ == 0) return;
  Restore();
  // Dropping a record may delete what it held; that happens outside the
  // hold, so nothing lands in the list being emptied.
  std::vector<std::unique_ptr<RestoreObj>> dropped;
  dropped.swap(pending_);
  depth_ = 0;
  dropped.clear();
}

bool Hold::Undo() {
  if (undo_.empty() || depth_ > 0) return false;
  Step step = std::move(undo_.back());
  undo_.pop_back();
  restoring_ = true;
  for (auto it = step.records.rbegin(); it != step.records.rend(); ++it) (*it)->Restore(TRUE);
  restoring_ = false;
  redo_.push_back(std::move(step));
  return true;
}

bool Hold::Redo() {
  if (redo_.empty() || depth_ > 0) return false;
  Step step = std::move(redo_.back());
  redo_.pop_back();
  restoring_ = true;
  for (auto& r : step.records) r->Redo();
  restoring_ = false;
  undo_.push_back(std::move(step));
  return true;
}

MSTR Hold::UndoName(int i) const {
  if (i < 0 || i >= UndoCount()) return MSTR();
  return undo_[undo_.size() - 1 - static_cast<size_t>(i)].name;
}

void Hold::ClearUndoHistory() {
  // Records may delete targets nothing references; do it outside any hold.
  std::vector<Step> u, r;
  std::vector<std::unique_ptr<RestoreObj>> p;
  u.swap(undo_);
  r.swap(redo_);
  p.swap(pending_);
  depth_ = 0;
  p.clear();
  u.clear();
  r.clear();
}
