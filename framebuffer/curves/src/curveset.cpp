/*
 * Keeps the curve set as a list of snapshots, with current as the index of the one being edited.
 * recordStep labels that snapshot and continues on a deep copy, so undo and redo only move the
 * index. The list is never empty: the constructor puts in one step, and dropping or trimming
 * leaves at least one. An edit that should be undoable calls recordStep first, because the other
 * methods change the current step in place. File loads read into a local list and swap it in under
 * the lock.
 */
#include "kfbcurves/curveset.h"

#include <cstring>

BezierSnapshot::BezierSnapshot(const BezierSnapshot& other) { *this = other; }

BezierSnapshot& BezierSnapshot::operator=(const BezierSnapshot& other) {
  // Assigning a snapshot to itself would otherwise clear the curves it is about to copy.
  if (this == &other) return *this;
  curves.clear();
  for (const auto& c : other.curves) curves.push_back(std::make_unique<BezierCurve>(*c));
  selectedCurve = other.selectedCurve;
  valueX = other.valueX, valueY = other.valueY, pixelX = other.pixelX, pixelY = other.pixelY;
  std::memcpy(label, other.label, sizeof label);
  return *this;
}

BezierBaseControl::BezierBaseControl() { history.push_back(resetSnapshot); }

BezierBaseControl::~BezierBaseControl() = default;

// Returns the new curve's index among the visible curves, the numbering curve() takes.
int BezierBaseControl::addCurve() {
  lock.enter();
  currentSnapshot().curves.push_back(std::make_unique<BezierCurve>());
  lock.leave();
  return curveCount() - 1;
}

// Counts only curves that are not hidden. The snapshot owns the result, and after a recorded step
// or an undo the current step holds other copies, so fetch the pointer again.
BezierCurve* BezierBaseControl::curve(int n) {
  if (n < 0) return nullptr;
  for (auto& c : currentSnapshot().curves)
    if (!c->hidden && n-- == 0) return c.get();
  return nullptr;
}

int BezierBaseControl::curveCount() const {
  int n = 0;
  for (const auto& c : history[static_cast<std::size_t>(current)].curves) n += !c->hidden;
  return n;
}

// Position counts hidden curves too, unlike the index curve() takes. The selection stays on its
// curve: with 2 selected, removing 0 makes it 1.
void BezierBaseControl::removeCurve(int position) {
  lock.enter();
  BezierSnapshot& s = currentSnapshot();
  if (position >= 0 && position < static_cast<int>(s.curves.size())) {
    s.curves.erase(s.curves.begin() + position);
    if (position == s.selectedCurve)
      s.selectedCurve = -1;
    else if (position < s.selectedCurve)
      s.selectedCurve--;
  }
  lock.leave();
}

namespace {
// Leaves the lock on early returns and exceptions too. A copy would leave it twice, so copying is
// deleted.
struct Held {
  explicit Held(KUtils::SimpleCriticalSection& l) : lock(l) { lock.enter(); }
  ~Held() { lock.leave(); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  KUtils::SimpleCriticalSection& lock;
};
}  // namespace

// The history's steps move when it grows or shrinks: every change to it is
// made under the lock the correction pass reads the curves under.
void BezierBaseControl::recordStep(const char* label) {
  Held guard(lock);
  // A new step after an undo discards the steps that could have been redone.
  history.erase(history.begin() + current + 1, history.end());
  char* l = currentSnapshot().label;
  std::strncpy(l, label ? label : "", sizeof currentSnapshot().label - 1);
  // strncpy writes no terminator when the label fills the buffer.
  l[sizeof currentSnapshot().label - 1] = 0;
  // The copy is taken before the list grows: growing may move the steps.
  BezierSnapshot next(currentSnapshot());
  next.label[0] = 0;
  history.push_back(std::move(next));
  current++;
  const int keep = maxSteps < 1 ? 1 : maxSteps;
  if (stepCount() > keep) {
    // The oldest steps go, and current moves with them: keeping 5 of 6 drops one and turns index 5
    // into 4.
    const int drop = stepCount() - keep;
    history.erase(history.begin(), history.begin() + drop);
    current -= drop;
  }
}

void BezierBaseControl::undo() {
  Held guard(lock);
  if (current > 0) current--;
}

void BezierBaseControl::redo() {
  Held guard(lock);
  if (current + 1 < stepCount()) current++;
}

const char* BezierBaseControl::undoLabel() const {
  // A label sits on the step its edit started from, so undo reads the step before and redo the
  // current one.
  return current > 0 ? history[static_cast<std::size_t>(current - 1)].label : "";
}

const char* BezierBaseControl::redoLabel() const {
  return current + 1 < stepCount() ? history[static_cast<std::size_t>(current)].label : "";
}

// Takes back a recordStep whose edit came to nothing. Redo steps that recordStep discarded do not
// return.
void BezierBaseControl::dropCurrentStep() {
  Held guard(lock);
  if (current < 1) return;  // the first step stays: there is always one
  history.erase(history.begin() + current, history.end());
  current--;
}

void BezierBaseControl::saveResetState() {
  Held guard(lock);
  resetSnapshot = currentSnapshot();
}

void BezierBaseControl::restartFromResetState() {
  Held guard(lock);
  history.clear();
  history.push_back(resetSnapshot);
  current = 0;
}

// Puts the previous step's curves and view back into the current step without moving the index, so
// a drag can start each move from the same state. The label is saved around the copy because the
// previous step carries its own.
bool BezierBaseControl::restorePreviousStep() {
  Held guard(lock);
  if (current < 1) return false;
  BezierSnapshot& now = currentSnapshot();
  const BezierSnapshot& before = history[static_cast<std::size_t>(current - 1)];
  char label[sizeof now.label];
  std::memcpy(label, now.label, sizeof label);
  now = before;
  std::memcpy(now.label, label, sizeof label);
  return true;
}

// Recorded as a step first, so the reset itself can be undone.
void BezierBaseControl::restoreResetState() {
  recordStep("Reset");
  lock.enter();
  currentSnapshot() = resetSnapshot;
  lock.leave();
}

void BezierBaseControl::replaceCurves(std::vector<std::unique_ptr<BezierCurve>> curves) {
  lock.enter();
  BezierSnapshot& s = currentSnapshot();
  s.curves = std::move(curves);
  // The selection survives if its index still exists in the new list.
  if (s.selectedCurve >= static_cast<int>(s.curves.size())) s.selectedCurve = -1;
  lock.leave();
}

bool BezierBaseControl::writeBezierFile(PStream& s) {
  std::vector<const BezierCurve*> all;
  for (const auto& c : currentSnapshot().curves) all.push_back(c.get());
  // The leading :: picks the free function; the bare name would find this member.
  return ::writeBezierFile(s, all) == 1;
}

bool BezierBaseControl::readBezierFile(PStream& s) {
  std::vector<std::unique_ptr<BezierCurve>> read;
  if (!::readBezierFile(s, read)) return false;
  replaceCurves(std::move(read));
  return true;
}

bool BezierBaseControl::writeAcvFile(PStream& s) {
  const auto& curves = currentSnapshot().curves;
  if (curves.empty()) return false;
  // Only the last curve in the list is written, hidden or not.
  return ::writeAcvFile(s, *curves.back()) == 1;
}

bool BezierBaseControl::readAcvFile(PStream& s) {
  std::vector<std::unique_ptr<BezierCurve>> read;
  if (!::readAcvFile(s, read)) return false;
  replaceCurves(std::move(read));
  return true;
}
