// The fast SSS material's rollout: generated from its block.
#include "fastsssmtl.h"
#include "materialscaffold/dlgprocs.h"

namespace KaloFastSSS {

ParamDlg* KaloFastSSSMtl::CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) {
  return new KaloMaterials::SkelMtlParamDlg(this, hwMtlEdit, imp, u"KaloFastSSS Parameters");
}

}  // namespace KaloFastSSS
