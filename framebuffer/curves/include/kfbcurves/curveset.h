#pragma once
// The curves the curve editor shows and edits, with a bounded undo history:
// each step a whole copy of the editor's state (the curves, the curve hit
// tests try first, the view's mappings and the name of the edit that leads
// to the next step). The curve-file operations are virtual so the editor
// can refit its view after a load.
#include <cstdint>
#include <memory>
#include <vector>

#include "kfbcurves/beziercurve.h"
#include "kutils/locks.h"

class PStream;

// out0 + (v - in0) * slope, slope = (out1 - out0) / (in1 - in0).
struct LinearMap {
  float out0 = 0.0f, out1 = 0.0f, in0 = 0.0f, in1 = 0.0f, slope = 0.0f;
  float map(float v) const { return out0 + (v - in0) * slope; }
};

struct BezierSnapshot {
  BezierSnapshot() = default;
  BezierSnapshot(const BezierSnapshot& other);
  BezierSnapshot& operator=(const BezierSnapshot& other);
  std::vector<std::unique_ptr<BezierCurve>> curves;
  std::int32_t selectedCurve = -1;
  LinearMap valueX, valueY, pixelX, pixelY;
  char label[128] = {};
};

class BezierBaseControl {
 public:
  BezierBaseControl();
  virtual ~BezierBaseControl();
  BezierBaseControl(const BezierBaseControl&) = delete;
  BezierBaseControl& operator=(const BezierBaseControl&) = delete;

  // Under the lock: a new default curve; its index among the shown curves.
  virtual int addCurve();
  virtual bool writeBezierFile(PStream& s);
  // A refused file keeps the curves and the stream position.
  virtual bool readBezierFile(PStream& s);
  // From the last curve of the current step.
  virtual bool writeAcvFile(PStream& s);
  virtual bool readAcvFile(PStream& s);

  // Curves not hidden, by their order among those.
  BezierCurve* curve(int n);
  int curveCount() const;
  // By list position (hidden curves count).
  void removeCurve(int position);
  BezierSnapshot& currentSnapshot() { return history[static_cast<std::size_t>(current)]; }

  void recordStep(const char* label);
  void undo();
  void redo();
  int stepIndex() const { return current; }
  int stepCount() const { return static_cast<int>(history.size()); }
  int redoCount() const { return stepCount() - 1 - current; }
  const char* undoLabel() const;
  const char* redoLabel() const;
  void dropCurrentStep();
  void saveResetState();
  void restoreResetState();
  // The history becomes one step, a copy of the reset state.
  void restartFromResetState();
  // The step before the current one copied over it (a drag starts again
  // from where it began); false at the first step.
  bool restorePreviousStep();
  void setMaxSteps(int n) { maxSteps = n < 2 ? 2 : n; }
  int getMaxSteps() const { return maxSteps; }

  KUtils::SimpleCriticalSection lock;

 private:
  void replaceCurves(std::vector<std::unique_ptr<BezierCurve>> curves);
  std::vector<BezierSnapshot> history;
  std::int32_t current = 0;
  BezierSnapshot resetSnapshot;
  std::int32_t maxSteps = 0;
};
