/*
 * Keeps the effect's rollout in step with its parameter block. The dialog procedure fills the
 * lists at start, stores list choices in the block and then calls apply, which Update and SetThing
 * call too. apply reads the switches into a LensDialogState, has lensControlStates turn it into
 * pairs of control and enabled flag, and sets the windows and list selections from them.
 * LensEffectsParamDlg owns the parameter map that holds the dialog.
 */
#include "lensdialog.h"

#include "hostentry/module.h"
#include "lenschannels.h"
#include "max/core/interface.h"
#include "win32/resources.h"

namespace KaloLensEffects {

namespace {

// The three lists: control, parameter.
const std::pair<int, ParamID> kLists[3] = {{1751, kBloomBuffer}, {1750, kGlareType}, {1753, kGlareBuffer}};
// Their texts (string table): the buffer modes, the glare types.
const int kBufferTexts[3] = {402, 403, 404};
// The position in the table is the stored parameter value, since the selected index is written as
// it is; reordering the texts would change what a choice means.
const int kTypeTexts[3] = {405, 406, 407};

void fillLists(HWND dlg) {
  for (const auto& l : kLists) {
    HWND c = GetDlgItem(dlg, l.first);
    // A list that already has entries is skipped, so a repeated initialisation does not double
    // them.
    if (!c || SendMessageW(c, CB_GETCOUNT, 0, 0) > 0) continue;
    const int* texts = l.second == kGlareType ? kTypeTexts : kBufferTexts;
    for (int i = 0; i < 3; i++) {
      WCHAR text[128] = {};
      LoadStringW(KaloHostEntry::moduleHandle(), UINT(texts[i]), text, 128);
      SendMessageW(c, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    }
  }
}

}  // namespace

// Works on values alone, without windows. Pairs are emitted for disabled controls as well, so
// switching an effect off greys its controls, and no id occurs in two groups, so order does not
// matter. With glare on, type 2 and no obstacle, 1758, 1752 and the group from 1018 are enabled,
// while 1743, 1754 and 1914 are not.
std::vector<std::pair<int, bool>> lensControlStates(const LensDialogState& s) {
  std::vector<std::pair<int, bool>> out;
  const auto set = [&out](std::initializer_list<int> ids, bool on) {
    for (int id : ids) out.emplace_back(id, on);
  };
  const bool bloom = s.bloom != 0, glare = s.glare != 0;
  // Bloom: weight, size and shape with their edits and labels, fill edges,
  // the mode list and its label, the mask group and its check boxes.
  set({600, 500, 1900, 601, 501, 1901, 1736, 502, 1902, 1756, 1751, 1903, 1904, 1784, 1785, 1786}, bloom);
  set({1787, 1791}, bloom && s.bloomMask[0]);
  set({1789, 1790}, bloom && s.bloomMask[1]);
  set({1788, 1792}, bloom && s.bloomMask[2]);
  // Glare likewise, with its type list.
  set({1750, 1737, 1739, 1910, 1738, 1740, 1911, 1757, 1753, 1912, 1913, 1775, 1776, 1777}, glare);
  set({1743}, glare && s.type == 0);
  set({1758, 1752}, glare && s.type != 0);
  set({1754, 1914}, glare && s.type != 0 && s.useObstacle);
  set({1018, 1019, 1766, 1021, 1022, 1024, 1025, 1915, 1916, 1917, 1918}, glare && s.type == 2);
  set({1778, 1779}, glare && s.glareMask[0]);
  set({1780, 1782}, glare && s.glareMask[1]);
  set({1781, 1783}, glare && s.glareMask[2]);
  return out;
}

LensDialogState lensDialogState(IParamBlock2* pb, TimeValue t) {
  LensDialogState s;
  // Without a block the defaults stand: both effects off, hence every governed control disabled.
  if (!pb) return s;
  s.bloom = pb->GetInt(kBloomOn, t);
  s.glare = pb->GetInt(kGlareOn, t);
  s.type = pb->GetInt(kGlareType, t);
  s.useObstacle = pb->GetInt(kGlareUseObstImage, t);
  const ParamID bloomMask[3] = {kBloomMaskIntensityOn, kBloomMaskObjIDOn, kBloomMaskMtlIDOn};
  const ParamID glareMask[3] = {kGlareMaskIntensityOn, kGlareMaskObjIDOn, kGlareMaskMtlIDOn};
  for (int i = 0; i < 3; i++) {
    s.bloomMask[i] = pb->GetInt(bloomMask[i], t);
    s.glareMask[i] = pb->GetInt(glareMask[i], t);
  }
  return s;
}

void KaloLensEffectsMaxDlgProc::apply(IParamMap2* map, TimeValue t) {
  HWND dlg = map ? map->GetHWnd() : nullptr;
  IParamBlock2* pb = map ? map->GetParamBlock() : nullptr;
  if (!dlg || !pb) return;
  for (const auto& c : lensControlStates(lensDialogState(pb, t)))
    if (HWND w = GetDlgItem(dlg, c.first)) EnableWindow(w, c.second ? TRUE : FALSE);
  // CB_SETCURSEL does not raise CBN_SELCHANGE, so showing a value here cannot loop back into
  // DlgProc as a user choice.
  for (const auto& l : kLists)
    if (HWND c = GetDlgItem(dlg, l.first)) SendMessageW(c, CB_SETCURSEL, WPARAM(pb->GetInt(l.second, t)), 0);
}

INT_PTR KaloLensEffectsMaxDlgProc::DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
      fillLists(hWnd);
      apply(map, t);
      return TRUE;
    case WM_COMMAND: {
      // A choice in one of the lists goes to its parameter.
      if (HIWORD(wParam) == CBN_SELCHANGE)
        for (const auto& l : kLists)
          if (LOWORD(wParam) == l.first && map && map->GetParamBlock()) {
            const LRESULT sel = SendMessageW(GetDlgItem(hWnd, l.first), CB_GETCURSEL, 0, 0);
            // CB_GETCURSEL returns -1 when nothing is selected; the range test keeps that out of
            // the block.
            if (sel >= 0 && sel <= 2) map->GetParamBlock()->SetValue(l.second, t, int(sel));
          }
      // Runs for every command, not just list choices, because a check box can change which
      // controls are enabled.
      apply(map, t);
      return FALSE;
    }
    case WM_SHOWWINDOW: apply(map, t); return FALSE;
    default: return FALSE;
  }
}

void KaloLensEffectsMaxDlgProc::Update(TimeValue t, Interval&, IParamMap2* map) { apply(map, t); }

// One instance without data of its own serves every map. It is static, so its DeleteThis must stay
// empty.
KaloLensEffectsMaxDlgProc& lensDialogProc() {
  static KaloLensEffectsMaxDlgProc proc;
  return proc;
}

// Without a block or the dialog resource map stays null, which CreateParamDialog detects through
// getMap.
LensEffectsParamDlg::LensEffectsParamDlg(ReferenceTarget* e) : effect(e) {
  IParamBlock2* pb = e ? dynamic_cast<IParamBlock2*>(e->GetReference(0)) : nullptr;
  const win32::DialogResource* r = win32::FindDialogResource(KaloHostEntry::moduleHandle(), kRolloutDialog);
  if (!pb || !r) return;
  map = CreateCPParamMap2(0, pb, GetCOREInterface(), KaloHostEntry::moduleHandle(),
                          reinterpret_cast<const DLGTEMPLATE*>(r->bytes), u"Kalo Lens Effects Parameters", 0,
                          &lensDialogProc());
}

LensEffectsParamDlg::~LensEffectsParamDlg() {
  if (map) DestroyCPParamMap2(map);
}

Class_ID LensEffectsParamDlg::ClassID() { return effect ? effect->ClassID() : Class_ID(0, 0); }

void LensEffectsParamDlg::SetThing(ReferenceTarget* m) {
  IParamBlock2* pb = m ? dynamic_cast<IParamBlock2*>(m->GetReference(0)) : nullptr;
  // A target without a block leaves the dialog on its old effect.
  if (!pb || !map) return;
  effect = m;
  // The block has to be switched before apply, which reads its values through the map.
  map->SetParamBlock(pb);
  KaloLensEffectsMaxDlgProc::apply(map, GetCOREInterface() ? GetCOREInterface()->GetTime() : 0);
}

}  // namespace KaloLensEffects
