/*
 * Opens a material's rollouts and attaches a dialog handler to parameter map 0. The descriptor
 * receives only a raw pointer, so the keeper owns the handler and must outlive its use.
 */
#include "materialscaffold/dlgprocs.h"

#include "max/classdesc.h"

namespace KaloMaterials {

ParamMap2UserDlgProc *DlgProcKeeper::keep(std::unique_ptr<ParamMap2UserDlgProc> proc) {
	procs.push_back(std::move(proc));
	return procs.back().get();
}

ParamDlg *openResourceRollout(ClassDesc2 &cd, ParamBlockDesc2 &pbd, HWND hwMtlEdit, IMtlParams *imp,
                              ReferenceTarget *mtl, std::unique_ptr<ParamMap2UserDlgProc> proc,
                              DlgProcKeeper &keeper) {
	IAutoMParamDlg *dlg = cd.CreateParamDlgs(hwMtlEdit, imp, mtl);
	pbd.SetUserDlgProc(0, keeper.keep(std::move(proc)));
	return dlg;
}

} // namespace KaloMaterials
