// The floating volumetric settings window: one rollup page with the fire,
// smoke colour and smoke opacity rollouts of the render block, its place
// and the rollouts' open states remembered in the component.
#pragma once

#include "component.h"
#include "max/ui/tabdialog.h"

namespace KaloVolumeGridPlugin {

constexpr int kFloatingFrameTemplate = 110;
constexpr int kFloatingWidth = 466;
extern const char16_t* const kFloatingWindowTitle;
extern const char16_t* const kFloatingPageTitle;

// The rollouts in the order they are added: map id, template, title and
// the uiFlags bit that keeps them open.
struct FloatingRollout {
  MapID map;
  int tmpl;
  const char16_t* title;
  unsigned flag;
};
extern const FloatingRollout kFloatingRollouts[3];

class RendComponentMax::FloatDlg : public ITabDialogProc {
 public:
  explicit FloatDlg(RendComponentMax* c) : component(c) {}
  // 0 for every message; the user's close forgets that the window was open.
  INT_PTR dialogProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
  RendComponentMax* component;
  ITabbedDialog* dialog = nullptr;
  IRollupWindow* page = nullptr;
  // The rollouts' procedures (fire, smoke colour, smoke opacity), deleted
  // with their maps.
  ParamMap2UserDlgProc* procs[3] = {nullptr, nullptr, nullptr};
};

}  // namespace KaloVolumeGridPlugin
