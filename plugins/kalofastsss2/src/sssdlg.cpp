/*
 * Builds the material's rollouts from its parameter block and keeps labels and enabled controls in
 * step with the modes chosen there. The dialog's constructor walks one table, making a template
 * and a parameter map for each row. The shared dialog procedure holds no state: it finds the
 * material through the block's owner, then runs updateRollout when a rollout opens or
 * browsePrepassFile when the browse button is clicked.
 */
#include "sssdlg.h"

#include <string>

#include "krender/pb2template.h"
#include "materialscaffold/module.h"
#include "max/core/interface.h"
#include "sssmtl.h"
#include "win32/commdlg.h"

namespace KaloFastSSS2 {

namespace {
struct RolloutRow {
  MapID map;
  const MCHAR* title;
  bool proc;
};
// The order of the rows is the order of creation, while the first number is the map id that
// updateRollout switches on. A row can therefore move freely, but its id cannot change alone. A
// row with false gets no dialog procedure, so nothing runs for it on opening.
constexpr RolloutRow kRollouts[] = {
    {0, u"General parameters", false},
    {1, u"Diffuse and sub-surface scattering layers", true},
    {2, u"Specular layer", true},
    {5, u"Multiple scattering", true},
    {3, u"Options", true},
    {4, u"Maps", true},
};

// A word followed by a run of full stops, as the rollouts' labels read.
std::u16string dotted(const char16_t* word, int stops) { return std::u16string(word) + std::u16string(stops, u'.'); }

// The label is found from the parameter's first control id plus 4000, so control 1010 would have
// its label at 5010. A closed rollout or a parameter without controls there is skipped.
void setLabel(IParamBlock2* pb, MapID map, ParamID id, const std::u16string& text) {
  IParamMap2* m = pb ? pb->GetMap(map) : nullptr;
  if (!m || !m->GetHWnd()) return;
  const ParamUIDef* ui = pb->GetDesc()->GetParamDef(id).UIFor(map);
  if (!ui || ui->ctrl_ids.empty()) return;
  if (HWND label = GetDlgItem(m->GetHWnd(), ui->ctrl_ids[0] + 4000)) SetWindowTextW(label, text.c_str());
}

// Does nothing when the rollout has no map, so callers may name one that is not open.
void enable(IParamBlock2* pb, MapID map, ParamID id, bool on) {
  if (IParamMap2* m = pb ? pb->GetMap(map) : nullptr) m->Enable(id, on ? TRUE : FALSE);
}
}  // namespace

SkelTexDlgProc& sssDlgProc() {
  // The parameter maps share this static object, and its DeleteThis is empty so that closing a
  // rollout cannot free it.
  static SkelTexDlgProc proc;
  return proc;
}

SkelTexParamDlg::SkelTexParamDlg(SkeletonTexmap* mtl, HWND hwMtlEdit, IMtlParams* imp)
    : SkelMtlParamDlg(nullptr, hwMtlEdit, imp, u"KaloFastSSS2 Parameters") {
  thing = mtl;
  IParamBlock2* pb = mtl ? mtl->paramBlock() : nullptr;
  if (!pb) return;
  for (const RolloutRow& r : kRollouts) {
    DLGTEMPLATE* tmpl =
        KUtils::Pb2TemplateGenerator::GenerateTemplate(r.map, pb, u"KaloFastSSS2 Parameters", kRolloutWidth);
    if (!tmpl) continue;
    IParamMap2* m = CreateMParamMap2(r.map, pb, imp, KaloHostEntry::moduleHandle(), hwMtlEdit, nullptr, nullptr, tmpl,
                                     r.title, 0, r.proc ? &sssDlgProc() : nullptr, nullptr, 4000);
    // The template is needed only while the map is created, so it is released whether or not that
    // succeeded. A failed row is left out and the others still appear.
    KUtils::Pb2TemplateGenerator::ReleaseDlgTemplate(tmpl);
    if (m) maps.push_back(m);
  }
}

void updateRollout(SkeletonTexmap& m, MapID map) {
  IParamBlock2* pb = m.paramBlock();
  if (!pb || !pb->GetMap(map)) return;
  const bool coefficient = pb->GetInt(kColorMode, 0) == 1;
  const int mode = pb->GetInt(kMultipleScattering, 0);
  const bool objects = mode == 1;
  switch (map) {
    case 1:
      setLabel(pb, 1, kSubSurfaceColor, dotted(coefficient ? u"scatter coefficient" : u"sub-surface color", 94));
      setLabel(pb, 1, kScatterColor, dotted(coefficient ? u"fog color" : u"scatter color", 94));
      break;
    case 3: {
      // Any prepass mode above 0 works with a file, so the name and its browse button go on and
      // off together.
      const bool file = pb->GetInt(kPrepassMode, 0) > 0;
      enable(pb, 3, kPrepassFileName, file);
      IParamMap2* opts = pb->GetMap(3);
      if (HWND browse = GetDlgItem(opts->GetHWnd(), SkelTexDlgProc::kBrowseButton)) EnableWindow(browse, file);
      break;
    }
    case 4:
      // These labels belong to the texture controls of the same two colours as in rollout 1, so a
      // change of terms has to be made in both cases.
      setLabel(pb, 4, subTexSlots()[kSlotSSSColor].texture,
               dotted(coefficient ? u"scatter coefficient" : u"sss color", 94));
      setLabel(pb, 4, subTexSlots()[kSlotScatterColor].texture,
               dotted(coefficient ? u"fog color" : u"scatter color", 94));
      break;
    case 5: {
      const bool autoDensity = pb->GetInt(kAutoDensity, 0) != 0, preview = pb->GetInt(kPreviewSamples, 0) != 0;
      enable(pb, 5, kAutoDensity, objects);
      enable(pb, 5, kSurfaceOffset, objects);
      enable(pb, 5, kPreviewSamples, objects);
      // The density can be typed only when it is not automatic: mode 1 with automatic density on
      // leaves this control disabled while the offset stays enabled.
      enable(pb, 5, kSamplesPerUnitArea, objects && !autoDensity);
      for (ParamID id : {kMaxDistance, kBackgroundColor, kSamplesColor}) enable(pb, 5, id, objects && preview);
      enable(pb, 5, kPrepassRate, mode == 0);
      enable(pb, 5, kPrepassId, mode == 0);
      // These four controls sit in rollout 3 but follow the scattering mode, so a mode change
      // needs this case to run, not only case 3.
      enable(pb, 3, kInterpolationAccuracy, mode == 0 || mode == 1);
      enable(pb, 3, kPrepassBlur, mode == 0 || mode == 1);
      enable(pb, 3, kFrontLighting, mode == 0);
      enable(pb, 3, kBackLighting, mode == 0);
      break;
    }
    default: break;
  }
}

void browsePrepassFile(SkeletonTexmap& m, HWND owner) {
  IParamBlock2* pb = m.paramBlock();
  if (!pb) return;
  const int mode = pb->GetInt(kPrepassMode, 0);
  if (mode == 0) return;
  WCHAR buffer[512] = {};
  const MCHAR* current = pb->GetStr(kPrepassFileName, 0);
  // Stops at 511 characters so that the zeroed buffer keeps its terminator; a null name leaves it
  // empty.
  for (int i = 0; current && current[i] && i < 511; i++) buffer[i] = current[i];
  // The filter is a list of null-separated pairs that must end in two nulls; the literal's own
  // terminator is the second one.
  static const WCHAR kFilter[] = u"KaloFastSSS2 illumination map (*.klsssmap)\0*.klsssmap\0All files (*.*)\0*.*\0";
  OPENFILENAMEW ofn;
  ofn.hwndOwner = owner;
  ofn.hInstance = KaloHostEntry::moduleHandle();
  ofn.lpstrFilter = kFilter;
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = buffer;
  ofn.nMaxFile = 512;
  ofn.lpstrTitle = u"Choose KaloFastSSS2 illuminance map file";
  ofn.lpstrDefExt = u"klsssmap";
  BOOL chosen = FALSE;
  // Modes 2 and 4 read a map, so the file is picked with the open dialog. The other modes write
  // one and ask before overwriting.
  if (mode == 2 || mode == 4) {
    chosen = GetOpenFileNameW(&ofn);
  } else {
    ofn.Flags = OFN_OVERWRITEPROMPT;
    chosen = GetSaveFileNameW(&ofn);
  }
  // Cancelling leaves the stored name untouched.
  if (!chosen) return;
  pb->SetValue(kPrepassFileName, 0, static_cast<const MCHAR*>(buffer));
  if (IParamMap2* opts = pb->GetMap(3)) opts->Invalidate(kPrepassFileName);
}

INT_PTR SkelTexDlgProc::DlgProc(TimeValue, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM) {
  IParamBlock2* pb = map ? map->GetParamBlock() : nullptr;
  // The cast yields null for an owner of another type, and the message is then ignored.
  auto* m = pb ? dynamic_cast<SkeletonTexmap*>(pb->GetOwner()) : nullptr;
  if (!m) return FALSE;
  if (msg == WM_INITDIALOG) {
    // This label does not depend on the colour mode, so it is set once here and not in
    // updateRollout.
    if (map->GetMapID() == 1) setLabel(pb, 1, kScatterRadius, dotted(u"scatter radius (in cm)", 56));
    updateRollout(*m, map->GetMapID());
    m->setupShortcuts(map->GetMapID());
  } else if (msg == WM_COMMAND && LOWORD(wParam) == kBrowseButton && HIWORD(wParam) == BN_CLICKED) {
    browsePrepassFile(*m, hWnd);
  }
  return FALSE;
}

}  // namespace KaloFastSSS2
