// The scatter-volume material's rollouts: "General" (with the labels that
// follow the colour mode and the short-map buttons beside the swatches)
// and "Maps", both generated from its block.
#pragma once

#include "materialscaffold/dlgprocs.h"
#include "max/params/iparamm2.h"

namespace KaloFastSSS2 {

class KaloScatterVolume;

class ScatterVolumeDlgProc : public ParamMap2UserDlgProc {
 public:
  INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  void DeleteThis() override {}
};
// The one procedure of the "General" rollout.
ScatterVolumeDlgProc& scatterVolumeDlgProc();

class ScatterVolumeParamDlg : public KaloMaterials::SkelMtlParamDlg {
 public:
  static constexpr MapID kGeneral = 0, kMaps = 1;
  ScatterVolumeParamDlg(KaloScatterVolume* mtl, HWND hwMtlEdit, IMtlParams* imp);
};

// The two labels that follow "color_mode", in the open "General" rollout.
void updateScatterVolumeLabels(KaloScatterVolume& m);

}  // namespace KaloFastSSS2
