// A map's parameter rollout generated from its block, with extra controls
// after the parameters. It follows the block of whatever map it is pointed
// at and takes its parameter map with it when it goes.
#pragma once

#include "krender/pb2template.h"
#include "max/params/iparamb2.h"
#include "max/params/iparamm2.h"
#include "max/shading/imtl.h"

namespace KaloMaps {

class GeneratedParamDlg : public ParamDlg {
 public:
  // Nothing is shown without a block or when its template cannot be made
  // (`generated` stays false).
  GeneratedParamDlg(IParamBlock2* pb, HWND hwMtlEdit, IMtlParams* imp, const MCHAR* title,
                    KUtils::Pb2ExtraControl** extra, int numExtra, ParamMap2UserDlgProc* proc = nullptr);

  void SetTime(TimeValue) override {}
  void ReloadDialog() override {}
  void ActivateDlg(BOOL) override {}
  void DeleteThis() override;

  IParamMap2* map = nullptr;
  bool generated = false;
};

}  // namespace KaloMaps
