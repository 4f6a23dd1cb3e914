// The bump material's rollout: generated from its block, with materials
// droppable on the base-material button.
#include "bumpmtl.h"
#include "materialscaffold/dlgprocs.h"
#include "max/ui/custcont.h"
#include "win32/ui.h"

namespace KaloBump {

class KaloBumpMtlParamDlg : public KaloMaterials::SkelMtlParamDlg {
 public:
  KaloBumpMtlParamDlg(KaloBumpMtl* mtl, HWND hwMtlEdit, IMtlParams* imp)
      : SkelMtlParamDlg(mtl, hwMtlEdit, imp, u"KaloBumpMtl Parameters", &dadMgr) {}

  int FindSubMtlFromHWND(HWND hw) override {
    for (IParamMap2* m : maps)
      if (m->GetHWnd() && hw && hw == GetDlgItem(m->GetHWnd(), firstControlId())) return 0;
    return -1;
  }

 private:
  // The drop handling keeps no state: one manager serves every rollout, and
  // it exists before the base class hands it to the parameter map.
  static MtlDADMgr dadMgr;
};

MtlDADMgr KaloBumpMtlParamDlg::dadMgr;

ParamDlg* KaloBumpMtl::CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) {
  return new KaloBumpMtlParamDlg(this, hwMtlEdit, imp);
}

}  // namespace KaloBump
