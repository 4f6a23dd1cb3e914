/*
 * Builds the material's two rollouts from its parameter block and keeps two swatch labels in step
 * with the colour mode. The dialog constructor makes one template and one parameter map per
 * rollout. When the General rollout's window is initialised, its procedure sets the labels and
 * then the short-map buttons. The procedure holds no state: it finds its material through the
 * owner of the map's block, so one static instance serves each open editor.
 */
#include "scattervolumedlg.h"

#include <string>

#include "krender/pb2template.h"
#include "materialscaffold/module.h"
#include "scattervolume.h"

namespace KaloFastSSS2 {

namespace {

std::u16string dotted(const char16_t* word) { return std::u16string(word) + std::u16string(94, u'.'); }

// A swatch's label is the control 4000 above the swatch.
void setLabel(IParamBlock2* pb, ParamID id, const std::u16string& text) {
  // With no open General rollout there is no window to write to, so the call does nothing.
  IParamMap2* m = pb ? pb->GetMap(ScatterVolumeParamDlg::kGeneral) : nullptr;
  if (!m || !m->GetHWnd()) return;
  const ParamUIDef* ui = pb->GetDesc()->GetParamDef(id).UIFor(ScatterVolumeParamDlg::kGeneral);
  if (!ui || ui->ctrl_ids.empty()) return;
  if (HWND label = GetDlgItem(m->GetHWnd(), ui->ctrl_ids[0] + 4000)) SetWindowTextW(label, text.c_str());
}

}  // namespace

ScatterVolumeDlgProc& scatterVolumeDlgProc() {
  static ScatterVolumeDlgProc proc;
  return proc;
}

ScatterVolumeParamDlg::ScatterVolumeParamDlg(KaloScatterVolume* mtl, HWND hwMtlEdit, IMtlParams* imp)
    : SkelMtlParamDlg(nullptr, hwMtlEdit, imp, u"KaloScatterVolume Parameters") {
  thing = mtl;
  IParamBlock2* pb = mtl ? mtl->GetParamBlock(0) : nullptr;
  if (!pb) return;
  const struct {
    MapID map;
    const MCHAR* title;
    bool proc;
  } rollouts[] = {{kGeneral, u"General", true}, {kMaps, u"Maps", false}};
  for (const auto& r : rollouts) {
    DLGTEMPLATE* tmpl = KUtils::Pb2TemplateGenerator::GenerateTemplate(r.map, pb, r.title, kRolloutWidth);
    // A rollout without a template is skipped and the other is still built.
    if (!tmpl) continue;
    IParamMap2* m = CreateMParamMap2(r.map, pb, imp, KaloHostEntry::moduleHandle(), hwMtlEdit, nullptr, nullptr, tmpl,
                                     r.title, 0, r.proc ? &scatterVolumeDlgProc() : nullptr, nullptr, 4000);
    KUtils::Pb2TemplateGenerator::ReleaseDlgTemplate(tmpl);
    if (m) maps.push_back(m);
  }
}

void updateScatterVolumeLabels(KaloScatterVolume& m) {
  IParamBlock2* pb = m.GetParamBlock(0);
  if (!pb) return;
  // Mode 1 selects the coefficient and fog wording; other values fall back to the colour wording.
  const bool coefficient = pb->GetInt(kSVColorMode, 0) == 1;
  setLabel(pb, kSVSSSColor, dotted(coefficient ? u"scatter coefficient" : u"sub-surface color"));
  setLabel(pb, kSVScatterColor, dotted(coefficient ? u"fog color" : u"scatter color"));
}

INT_PTR ScatterVolumeDlgProc::DlgProc(TimeValue, IParamMap2* map, HWND, UINT msg, WPARAM, LPARAM) {
  if (msg != WM_INITDIALOG) return FALSE;
  IParamBlock2* pb = map ? map->GetParamBlock() : nullptr;
  // A block owned by another kind of object gives null here and is left alone.
  auto* m = pb ? dynamic_cast<KaloScatterVolume*>(pb->GetOwner()) : nullptr;
  if (!m) return FALSE;
  updateScatterVolumeLabels(*m);
  m->setupShortmaps(map->GetMapID());
  return FALSE;
}

}  // namespace KaloFastSSS2
