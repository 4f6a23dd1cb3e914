/*
 * Builds a rollout from a block through a temporary dialog template, released once the parameter
 * map exists, and ties that map's life to the dialog object.
 */
#include "mapscaffold/generateddlg.h"

#include "materialscaffold/module.h"

namespace KaloMaps {

GeneratedParamDlg::GeneratedParamDlg(IParamBlock2* pb, HWND hwMtlEdit, IMtlParams* imp, const MCHAR* title,
                                     KUtils::Pb2ExtraControl** extra, int numExtra, ParamMap2UserDlgProc* proc) {
  if (!pb) return;
  DLGTEMPLATE* tmpl = KUtils::Pb2TemplateGenerator::GenerateTemplateEx(pb, title, 217, extra, numExtra);
  if (!tmpl) return;
  map = CreateMParamMap2(0, pb, imp, KaloHostEntry::moduleHandle(), hwMtlEdit, nullptr, nullptr, tmpl, title, 0, proc,
                         nullptr, ROLLUP_CAT_STANDARD);
  KUtils::Pb2TemplateGenerator::ReleaseDlgTemplate(tmpl);
  generated = true;
}

// The object must come from new and is gone afterwards; map is still null when the constructor
// returned early.
void GeneratedParamDlg::DeleteThis() {
  if (map) DestroyMParamMap2(map);
  delete this;
}

}  // namespace KaloMaps
