// The skin material's ten rollouts, generated from its block: the short-map
// buttons of the first seven, and the controls of the multiple-scattering
// rollout that its mode enables.
#pragma once

#include "materialscaffold/dlgprocs.h"
#include "max/params/iparamm2.h"

namespace KaloFastSSS2 {

class KaloSkinMtl;

class SkinDlgProc : public ParamMap2UserDlgProc {
 public:
  INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  void DeleteThis() override {}
};
// The one procedure of maps 0 to 6.
SkinDlgProc& skinDlgProc();

class SkinParamDlg : public KaloMaterials::SkelMtlParamDlg {
 public:
  static constexpr MapID kMultipleScatteringMap = 7, kMapsMap = 9;
  SkinParamDlg(KaloSkinMtl* mtl, HWND hwMtlEdit, IMtlParams* imp);
};

// The enable rule of the multiple-scattering rollout, when it is open.
void updateSkinScatteringRollout(KaloSkinMtl& m);

}  // namespace KaloFastSSS2
