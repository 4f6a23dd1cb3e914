#pragma once
// The rollout procedure that connects the gradient and diagram controls of
// a host rollout to the rollout's parameter block: it finds the controls
// among the dialog's children, lets the deliverable bind each one to
// parameter tables (configure), copies the tables into the controls when
// the host updates the rollout, copies every edit back into the tables
// inside one named undo step, keeps two parameters showing a diagram's
// current point, runs the host's colour dialog for gradient marks and
// spreads a view change to the controls linked with the one changed.
#include <cstdint>
#include <initializer_list>

#include "hostcontrols/diagramcontrol.h"
#include "hostcontrols/gradientcontrol.h"
#include "max/core/tab.h"
#include "max/params/iparamm2.h"

class DGManager : public ParamMap2UserDlgProc {
 public:
  // Bits of flags.
  static constexpr std::uint32_t kWriting = 1;             // our own parameter writes: not fed back
  static constexpr std::uint32_t kIgnoreNumericEdits = 2;  // diagrams' MPN_VALUEEDITED is ignored
  static constexpr std::uint32_t kFirstUpdate = 4;         // the first update after the dialog opened
  static constexpr std::uint32_t kRedrawViews = 8;         // viewports are redrawn after edits

  struct Binding {
    CIWnd* control = nullptr;
    int id = 0;
    HWND hwnd = nullptr;
    int tableId = -1;  // -1: unbound (disabled, ignored)
    int currentId = -1;
    int separateTables = 0;
    int linked[11] = {};  // up to ten ids, then 0
  };

  std::uint32_t flags = 0;
  Tab<Binding> bindings;

  DGManager() = default;
  ~DGManager() override = default;

  INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  void DeleteThis() override { delete this; }
  void SetThing(ReferenceTarget*) override {}
  void Update(TimeValue t, Interval& valid, IParamMap2* map) override;
  void Update(TimeValue) override {}
  void SetParamBlock(IParamBlock2*) override {}
  // The deliverable's bindings (bindControl, linkControls, setRangeLabels).
  virtual void configure(IParamMap2* map) = 0;

  void bindControl(int id, int tableId, int currentId, int separateTables);
  // Every listed control is linked with all the others (at most eleven).
  void linkControls(std::initializer_list<int> ids);
  void setRangeLabels(int id, int axis, int lowLabelId, int highLabelId);
  int findBinding(int id) const;
  MultiPoint* getControl(int id);
  // For the deliverable to call when a parameter changed: a current-point
  // parameter moves its diagram's current point.
  void onCurrentParamChanged(ParamID id, IParamMap2* map, TimeValue t);
  void writeDiagram(TimeValue t, IParamMap2* map, Binding& b, bool resize);
  void writeGradient(TimeValue t, IParamMap2* map, Binding& b, bool resize);
  void writePoint(int index, IParamMap2* map, CDiagramControl* d, int tableId, TimeValue t);

  // The text the next accepted drag or deletion is named by.
  static const MCHAR* undoText();
  // "ColorGradientControl" and "DiagramControl" (background: the window
  // colour).
  static void registerControlClasses(HINSTANCE hInst);
  // Takes them back (a module that goes leaves no class behind).
  static void unregisterControlClasses(HINSTANCE hInst);

 private:
  void notify(TimeValue t, IParamMap2* map, Binding& b, MPNotify* n);
  void diagramCode(TimeValue t, IParamMap2* map, IParamBlock2* pb, Binding& b, CDiagramControl* d, UINT code,
                   MPNotify* n);
  void gradientCode(TimeValue t, IParamBlock2* pb, Binding& b, GradientControl* g, UINT code, MPNotify* n);
  void setCurrentParams(IParamBlock2* pb, const Binding& b, TimeValue t, float x, float y);
  void insertEntries(IParamBlock2* pb, ParamID table, int at, int k, int countBefore);
  void redraw(TimeValue t);
};
