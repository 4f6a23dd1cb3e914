#pragma once
// A rollup window: a list of panels (rollouts), each with a title and an
// open or collapsed state, in one window. The headless host draws nothing:
// it keeps the list and the states, which the driver may change as a user
// would.
#include <vector>

#include "max/core/strings.h"
#include "max/params/iparamm2.h"
#include "win32/ui.h"

class KMAX_API IRollupWindow {
 public:
  explicit IRollupWindow(HWND window) : hwnd_(window) {}
  HWND GetHWnd() const { return hwnd_; }
  // The panel's index.
  int AppendRollup(HWND panel, const MCHAR* title, BOOL open);
  // Ignored for a window that is not one of the panels.
  void DeleteRollup(HWND panel);
  int GetNumPanels() const { return static_cast<int>(panels_.size()); }
  // -1 for a window that is not one of the panels.
  int GetPanelIndex(HWND panel) const;
  // FALSE outside the panels.
  BOOL IsPanelOpen(int index) const;
  void SetPanelOpen(int index, BOOL open);
  MSTR GetPanelTitle(int index) const;
  void Show() { shown_ = true; }
  bool IsShown() const { return shown_; }

 private:
  struct Panel {
    HWND hwnd;
    MSTR title;
    bool open;
  };
  HWND hwnd_;
  std::vector<Panel> panels_;
  bool shown_ = false;
};

// A rollout of the block in a rollup window, from an in-memory template;
// collapsed when `closed`. Null when the map cannot be made.
KMAX_API IParamMap2* CreateRWParamMap2(MapID map_id, IParamBlock2* pb, IRollupWindow* rollup, HINSTANCE hInst,
                                       const DLGTEMPLATE* dlgTemplate, const MCHAR* title, BOOL closed,
                                       ParamMap2UserDlgProc* dlgProc = nullptr, BOOL showIt = TRUE);
// Takes the rollout out of its rollup window and destroys it.
KMAX_API void DestroyRWParamMap2(IParamMap2* m);
