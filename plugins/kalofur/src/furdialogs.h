// The user procedures of the fur's rollouts: the parameters rollout sets
// its controls' enabled states when it opens; the viewport rollout's
// "Manual update" button grows the preview again and redraws.
#pragma once

#include "max/params/iparamm2.h"

namespace KaloFur {

// The viewport rollout's button.
constexpr int kManualUpdateButton = 1060;
// Labels of the parameters rollout that follow their spinners' states.
constexpr int kRefFrameLabel = 1032;
constexpr int kWChannelLabel = 1036;

class FurParamsDlgProc final : public ParamMap2UserDlgProc {
 public:
  INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  // One procedure serves every rollout of its kind: never deleted.
  void DeleteThis() override {}
};

class FurViewportDlgProc final : public ParamMap2UserDlgProc {
 public:
  INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  // One procedure serves every rollout of its kind: never deleted.
  void DeleteThis() override {}
};

FurParamsDlgProc* paramsDlgProc();
FurViewportDlgProc* viewportDlgProc();

}  // namespace KaloFur
