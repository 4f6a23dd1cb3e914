// The effect's rollout (dialog 400): which of its controls are enabled for
// the bloom and glare switches, the glare type, the obstacle switch and the
// mask check boxes, and the dialog procedure that keeps them so and fills
// the three lists.
#pragma once

#include <utility>
#include <vector>

#include "max/params/iparamm2.h"
#include "max/render/renderelement.h"

namespace KaloLensEffects {

constexpr int kRolloutDialog = 400;

// The values the enabling reads.
struct LensDialogState {
  int bloom = 0, glare = 0, type = 1, useObstacle = 0;
  int bloomMask[3] = {0, 0, 0};  // intensity, object id, material id check boxes
  int glareMask[3] = {0, 0, 0};
};

// (dialog control id, enabled) for every control the switches govern.
std::vector<std::pair<int, bool>> lensControlStates(const LensDialogState& s);
LensDialogState lensDialogState(IParamBlock2* pb, TimeValue t);

class KaloLensEffectsMaxDlgProc : public ParamMap2UserDlgProc {
 public:
  INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  void Update(TimeValue t, Interval& valid, IParamMap2* map) override;
  void DeleteThis() override {}
  // Enables the controls of the map's dialog and shows the lists' values.
  static void apply(IParamMap2* map, TimeValue t);
};

KaloLensEffectsMaxDlgProc& lensDialogProc();

// The rollout in the render-effects dialog, over the effect's block.
class LensEffectsParamDlg : public SFXParamDlg {
 public:
  explicit LensEffectsParamDlg(ReferenceTarget* effect);
  ~LensEffectsParamDlg() override;
  Class_ID ClassID() override;
  void SetThing(ReferenceTarget* m) override;
  ReferenceTarget* GetThing() override { return effect; }
  void DeleteThis() override { delete this; }
  IParamMap2* getMap() const { return map; }

 private:
  ReferenceTarget* effect;
  IParamMap2* map = nullptr;
};

}  // namespace KaloLensEffects
