/*
 * Opens material rollouts in two ways: through the descriptor's automatic dialogs with a kept
 * procedure object, or as generated parameter maps held by a SkelMtlParamDlg. The generated dialog
 * creates its maps in the constructor, moves them to another material's block in SetThing and
 * destroys them in DeleteThis.
 */
#include "materialscaffold/dlgprocs.h"

#include "max/core/classdesc.h"

namespace KaloMaterials {

ParamMap2UserDlgProc* DlgProcKeeper::keep(std::unique_ptr<ParamMap2UserDlgProc> proc) {
  procs.push_back(std::move(proc));
  // Growing the vector moves the owning pointers, not the objects, so addresses handed out earlier
  // stay valid.
  return procs.back().get();
}

ParamDlg* openResourceRollout(ClassDesc2& cd, ParamBlockDesc2& pbd, HWND hwMtlEdit, IMtlParams* imp,
                              ReferenceTarget* mtl, std::unique_ptr<ParamMap2UserDlgProc> proc, DlgProcKeeper& keeper) {
  IAutoMParamDlg* dlg = cd.CreateParamDlgs(hwMtlEdit, imp, mtl);
  pbd.SetUserDlgProc(0, keeper.keep(std::move(proc)));
  return dlg;
}

}  // namespace KaloMaterials

#include "krender/pb2template.h"
#include "materialscaffold/module.h"

namespace KaloMaterials {

SkelMtlParamDlg::SkelMtlParamDlg(ReferenceTarget* mtl, HWND hwMtlEdit, IMtlParams* imp, const MCHAR* title,
                                 MtlDADMgr* dad)
    : thing(mtl) {
  IParamBlock2* pb = mtl ? mtl->GetParamBlock(0) : nullptr;
  ParamBlockDesc2* desc = pb ? pb->GetDesc() : nullptr;
  // Without a material, block or descriptor the dialog has no maps, and the loops in SetThing and
  // DeleteThis do nothing.
  if (!desc) return;
  const bool severalMaps = desc->rollouts.size() > 1;
  for (const ParamRolloutDef& r : desc->rollouts) {
    DLGTEMPLATE* tmpl = severalMaps ? KUtils::Pb2TemplateGenerator::GenerateTemplate(r.map_id, pb, title, kRolloutWidth)
                                    : KUtils::Pb2TemplateGenerator::GenerateTemplate(pb, title, kRolloutWidth);
    if (!tmpl) continue;
    IParamMap2* m = CreateMParamMap2(r.map_id, pb, imp, KaloHostEntry::moduleHandle(), hwMtlEdit, nullptr, dad, tmpl,
                                     title, 0, r.dlgProc, nullptr, ROLLUP_CAT_STANDARD);
    // The template is released here even when no map was made; a rollout that fails is skipped and
    // the others still open.
    KUtils::Pb2TemplateGenerator::ReleaseDlgTemplate(tmpl);
    if (m) maps.push_back(m);
  }
}

SkelMtlParamDlg::~SkelMtlParamDlg() = default;

Class_ID SkelMtlParamDlg::ClassID() { return thing ? thing->ClassID() : Class_ID(0, 0); }

void SkelMtlParamDlg::SetThing(ReferenceTarget* m) {
  thing = m;
  IParamBlock2* pb = m ? m->GetParamBlock(0) : nullptr;
  for (IParamMap2* map : maps) map->SetParamBlock(pb);
}

void SkelMtlParamDlg::DeleteThis() {
  // The destructor does not destroy the maps, so the dialog has to be ended through this call.
  for (IParamMap2* m : maps) DestroyMParamMap2(m);
  maps.clear();
  delete this;
}

}  // namespace KaloMaterials
