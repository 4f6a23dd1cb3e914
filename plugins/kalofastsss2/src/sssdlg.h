// The subsurface material's rollouts: six generated from its block, the
// labels that follow the colour mode, the controls each mode enables, the
// short-cut texture buttons and the prepass file's browse button.
#pragma once

#include "materialscaffold/dlgprocs.h"
#include "max/params/iparamm2.h"

namespace KaloFastSSS2 {

class SkeletonTexmap;

class SkelTexDlgProc : public ParamMap2UserDlgProc {
 public:
  static constexpr int kBrowseButton = 1003;
  INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  void DeleteThis() override {}
};
// The one procedure of the library's rollouts.
SkelTexDlgProc& sssDlgProc();

class SkelTexParamDlg : public KaloMaterials::SkelMtlParamDlg {
 public:
  SkelTexParamDlg(SkeletonTexmap* mtl, HWND hwMtlEdit, IMtlParams* imp);
};

// Labels and enabled controls of one open rollout (by map id).
void updateRollout(SkeletonTexmap& m, MapID map);
// The browse button: a file for the prepass mode (open or save dialog).
void browsePrepassFile(SkeletonTexmap& m, HWND owner);

}  // namespace KaloFastSSS2
