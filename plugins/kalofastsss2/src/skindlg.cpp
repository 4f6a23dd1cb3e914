/*
 * Builds the material's rollouts from its parameter block and keeps their controls in step with
 * its values. The SkinParamDlg constructor creates the parameter maps, and the shared dialog
 * procedure sets up the short-map buttons when a rollout it serves is initialised.
 * updateSkinScatteringRollout runs once after the maps exist, and the material calls it again when
 * a parameter that governs it changes.
 */
#include "skindlg.h"

#include "krender/pb2template.h"
#include "materialscaffold/module.h"
#include "skinmtl.h"

namespace KaloFastSSS2 {

SkinDlgProc& skinDlgProc() {
  // One static object serves several maps, which is why its DeleteThis does nothing: a map that
  // deleted it would break the others.
  static SkinDlgProc proc;
  return proc;
}

SkinParamDlg::SkinParamDlg(KaloSkinMtl* mtl, HWND hwMtlEdit, IMtlParams* imp)
    : SkelMtlParamDlg(nullptr, hwMtlEdit, imp, u"KaloSkinMtl Parameters") {
  thing = mtl;
  IParamBlock2* pb = mtl ? mtl->GetParamBlock(0) : nullptr;
  if (!pb) return;
  static const MCHAR* const titles[10] = {u"General parameters",
                                          u"Diffuse",
                                          u"Shallow scattering",
                                          u"Medium scattering",
                                          u"Deep scattering",
                                          u"Primary reflection",
                                          u"Secondary reflection",
                                          u"Multiple scattering options",
                                          u"Options",
                                          u"Maps"};
  // The index is both the map id and the place in titles, so the two orders must agree. Maps 0 to
  // 6 get the dialog procedure for their short-map buttons; a map whose template or creation fails
  // is skipped and the rest still open.
  for (MapID i = 0; i < 10; i++) {
    DLGTEMPLATE* tmpl = KUtils::Pb2TemplateGenerator::GenerateTemplate(i, pb, u"KaloSkinMtl Parameters", kRolloutWidth);
    if (!tmpl) continue;
    IParamMap2* m = CreateMParamMap2(i, pb, imp, KaloHostEntry::moduleHandle(), hwMtlEdit, nullptr, nullptr, tmpl,
                                     titles[i], 0, i <= 6 ? &skinDlgProc() : nullptr, nullptr, 4000);
    KUtils::Pb2TemplateGenerator::ReleaseDlgTemplate(tmpl);
    if (m) maps.push_back(m);
  }
  // mtl cannot be null here, because a null one gives no block and returns above.
  updateSkinScatteringRollout(*mtl);
}

void updateSkinScatteringRollout(KaloSkinMtl& mtl) {
  IParamBlock2* pb = mtl.GetParamBlock(0);
  IParamMap2* map = pb ? pb->GetMap(SkinParamDlg::kMultipleScatteringMap) : nullptr;
  if (!map) return;
  const int m = pb->GetInt(kSkMultipleScattering, 0);
  const bool objects = m == 1;
  const bool autoDensity = pb->GetInt(kSkAutoDensity, 0) != 0, preview = pb->GetInt(kSkPreviewSamples, 0) != 0;
  auto enable = [&](ParamID id, bool on) { map->Enable(id, on ? TRUE : FALSE); };
  // Mode 0 uses the prepass controls, mode 1 the object samples and mode 2 the raytraced ones;
  // accuracy serves modes 0 and 1. In mode 1 with automatic density on and preview off, the
  // density field and the three preview controls are greyed.
  enable(kSkRaytracedSubdivs, m == 2);
  enable(kSkRaytracedScatterTextures, m == 2);
  enable(kSkPrepassRate, m == 0);
  enable(kSkPrepassId, m == 0);
  enable(kSkPrepassAccuracy, m < 2);
  enable(kSkAutoDensity, objects);
  enable(kSkSurfaceOffset, objects);
  enable(kSkPreviewSamples, objects);
  enable(kSkSamplesPerUnitArea, objects && !autoDensity);
  for (ParamID id : {kSkMaxDistance, kSkBackgroundColor, kSkSamplesColor}) enable(id, objects && preview);
}

INT_PTR SkinDlgProc::DlgProc(TimeValue, IParamMap2* map, HWND, UINT msg, WPARAM, LPARAM) {
  if (msg != WM_INITDIALOG) return FALSE;
  IParamBlock2* pb = map ? map->GetParamBlock() : nullptr;
  // The procedure keeps no material of its own, so it finds the one to work on through the block's
  // owner.
  auto* m = pb ? dynamic_cast<KaloSkinMtl*>(pb->GetOwner()) : nullptr;
  if (!m) return FALSE;
  const MapID id = map->GetMapID();
  if (id == SkinParamDlg::kMultipleScatteringMap) updateSkinScatteringRollout(*m);
  if (id <= 6) m->setupShortmaps(id);
  return FALSE;
}

}  // namespace KaloFastSSS2
