// The multi-sub texture's rollout: the header's controls are the parameter
// map's; the slot list (twenty rows over the slot table, scrolled) is the
// dialog procedure's.
#include <algorithm>
#include <cstdio>

#include "hostentry/module.h"
#include "max/core/interface.h"
#include "max/params/iparamm2.h"
#include "max/ui/custcont.h"
#include "multimap.h"
#include "win32/ui.h"

namespace KaloMultiSub {
namespace {

// Lets the user edit a texture's slot table through twenty fixed rows that scroll over it. A
// SlotListDlg owns the parameter map and ties it to one texture, while the stateless SlotListProc
// finds that texture again from the map on each message, writes control changes to the parameter
// block and moves firstVisibleRow. In the other direction, refreshSlotList clamps firstVisibleRow
// and copies the block's values into the controls. The texture's dialog pointer joins the two: it
// must be set before a refresh can reach the window, and cleared before the dialog goes.
constexpr int kDialogTemplate = 103;
constexpr int kCountSpinner = 1008;
constexpr int kDeleteUnused = 1009;
constexpr int kScrollBar = 1010;
constexpr int kDefaultSwatch = 1002, kDefaultMultSpinner = 1004, kDefaultMapOn = 1006;
// A row's control id is one of these bases plus the row, 1 to 20, so 1503 is the texture button of
// row 3. DlgProc gets the row back as id % 100, which works as long as the bases are multiples of
// 100.
constexpr int kRowEnabled = 1100, kRowIdSpinner = 1300, kRowSwatch = 1400, kRowTexmap = 1500;
constexpr int kRowMultSpinner = 1700, kRowMapOn = 1800;
constexpr int kRowControls[] = {1100, 1200, 1300, 1400, 1500, 1600, 1700, 1800};
// The material editor's message that opens a sub-texture of its thing.
constexpr UINT kTexmapButtonMessage = 0x4402;

// Null when the map has no block or the block's owner is not a KaloMultiMap; DlgProc then leaves
// the message unhandled.
KaloMultiMap* ownerOf(IParamMap2* map) {
  IParamBlock2* pb = map ? map->GetParamBlock() : nullptr;
  return pb ? dynamic_cast<KaloMultiMap*>(pb->GetOwner()) : nullptr;
}

// SetValue's FALSE keeps the spinner from reporting the change; otherwise filling the dialog would
// come back as CC_SPINNER_CHANGE and write to the block.
void setSpinner(HWND dlg, int id, float lo, float hi, float value, float scale) {
  if (ISpinnerControl* s = GetISpinner(GetDlgItem(dlg, id))) {
    s->SetLimits(lo, hi, FALSE);
    s->SetScale(scale);
    s->SetValue(value, FALSE);
    ReleaseISpinner(s);
  }
}

void enableSpinner(HWND dlg, int id, bool on) {
  if (ISpinnerControl* s = GetISpinner(GetDlgItem(dlg, id))) {
    s->Enable(on ? TRUE : FALSE);
    ReleaseISpinner(s);
  }
}

// Counts and ids are read as integers, multipliers as floats; a missing control reads as 0.
float spinnerValue(HWND dlg, int id, bool whole) {
  float v = 0.0f;
  if (ISpinnerControl* s = GetISpinner(GetDlgItem(dlg, id))) {
    v = whole ? float(s->GetIVal()) : s->GetFVal();
    ReleaseISpinner(s);
  }
  return v;
}

class SlotListProc final : public ParamMap2UserDlgProc {
 public:
  INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND dlg, UINT msg, WPARAM w, LPARAM) override {
    KaloMultiMap* tex = ownerOf(map);
    IParamBlock2* pb = map ? map->GetParamBlock() : nullptr;
    if (!tex || !pb) return FALSE;
    const int id = LOWORD(w);
    const int row = id % 100;  // rows 1 to 20 of a row control
    // With firstVisibleRow at 10, row 3 stands for slot 12, counted from 0.
    const int slot = tex->firstVisibleRow + row - 1;
    // A table shorter than twenty slots leaves rows without a slot, and other controls of the
    // dialog give row numbers too; both must be kept from indexing the tables.
    const bool rowOk = row >= 1 && row <= kVisibleRows && slot >= 0 && slot < tex->rowCount();
    switch (msg) {
      case WM_INITDIALOG: {
        setSpinner(dlg, kCountSpinner, 0.0f, float(kMaxSlots), float(tex->rowCount()), 1.0f);
        // CreateParamDlg sets the texture's dialog pointer after the constructor returns, so a
        // refresh during the map's creation has no window of this dialog yet. These values are
        // therefore written through the dlg passed in.
        for (int r = 1; r <= kVisibleRows; ++r) {
          const int i = tex->firstVisibleRow + r - 1;
          if (i >= tex->rowCount()) break;
          setSpinner(dlg, kRowIdSpinner + r, 0.0f, float(kMaxId), float(pb->GetInt(kTexmapId, t, i)), 1.0f);
          if (IColorSwatch* sw = GetIColorSwatch(GetDlgItem(dlg, kRowSwatch + r))) {
            sw->SetColor(pb->GetColor(kTexmapColor, t, i), FALSE);
            ReleaseIColorSwatch(sw);
          }
          setSpinner(dlg, kRowMultSpinner + r, 0.0f, 100.0f, pb->GetFloat(kTexmapMult, t, i), 0.1f);
        }
        tex->refreshSlotList();
        return TRUE;
      }
      case WM_COMMAND:
        if (id == kDeleteUnused) {
          if (MessageBoxW(nullptr, u"This will delete all unused texmaps, are You sure?", u"Confirm delete",
                          MB_ICONQUESTION | MB_YESNO) == IDYES)
            tex->deleteUnused();
          return TRUE;
        }
        if (!rowOk) return FALSE;
        // Taking the row off the id leaves the base, which tells the kind of control: 1802 - 2 is
        // kRowMapOn.
        if (id - row == kRowEnabled) {
          pb->SetValue(kTexmapOn, 0, IsDlgButtonChecked(dlg, id) ? TRUE : FALSE, slot);
          return TRUE;
        }
        if (id - row == kRowMapOn) {
          pb->SetValue(kTexmapMapOn, 0, IsDlgButtonChecked(dlg, id) ? TRUE : FALSE, slot);
          return TRUE;
        }
        if (id - row == kRowTexmap) {
          // The number sent is the sub-texture's, where 0 is the default texture and slot i is i +
          // 1; firstVisibleRow + row is already slot + 1. The cast to Texmap comes before the
          // conversion to an integer because the class has several bases, whose addresses can
          // differ.
          PostMessageW(tex->mtlEditWindow, kTexmapButtonMessage, WPARAM(tex->firstVisibleRow + row),
                       LPARAM(static_cast<Texmap*>(tex)));
          return TRUE;
        }
        return FALSE;
      case CC_SPINNER_CHANGE:
        // Has to come before the rowOk test: 1008 % 100 looks like row 8, and in a table of fewer
        // than eight slots the count could then not be raised.
        if (id == kCountSpinner) {
          tex->setSlotCount(int(spinnerValue(dlg, id, true)));
          tex->refreshSlotList();
          return TRUE;
        }
        if (!rowOk) return FALSE;
        if (id - row == kRowIdSpinner) pb->SetValue(kTexmapId, 0, int(spinnerValue(dlg, id, true)), slot);
        if (id - row == kRowMultSpinner) pb->SetValue(kTexmapMult, 0, spinnerValue(dlg, id, false), slot);
        return TRUE;
      case CC_COLOR_CHANGE:
        if (!rowOk || id - row != kRowSwatch) return FALSE;
        if (IColorSwatch* sw = GetIColorSwatch(GetDlgItem(dlg, id))) {
          // The colour table is animatable, so its value is set at the host's current time; the
          // other tables are not, and are written at time 0.
          pb->SetValue(kTexmapColor, GetCOREInterface() ? GetCOREInterface()->GetTime() : t, sw->GetColor(), slot);
          ReleaseIColorSwatch(sw);
        }
        return TRUE;
      case WM_VSCROLL: {
        // For this message the low word of w is the scroll code, not a control id, so id, row and
        // slot computed above mean nothing here.
        const int code = LOWORD(w);
        if (code == SB_LINEUP) tex->firstVisibleRow -= 1;
        if (code == SB_LINEDOWN) tex->firstVisibleRow += 1;
        if (code == SB_PAGEUP) tex->firstVisibleRow -= kVisibleRows;
        if (code == SB_PAGEDOWN) tex->firstVisibleRow += kVisibleRows;
        if (code == SB_THUMBPOSITION || code == SB_THUMBTRACK) tex->firstVisibleRow = HIWORD(w);
        // The steps above may leave firstVisibleRow negative or past the end; the refresh clamps
        // it before it is used as an index.
        tex->refreshSlotList();
        return TRUE;
      }
      default: return FALSE;
    }
  }
  // Empty because the one static theSlotListProc serves all the dialogs and must outlive each map
  // that uses it.
  void DeleteThis() override {}
};

SlotListProc theSlotListProc;

}  // namespace

// The material editor's dialog of a multi-sub texture.
class SlotListDlg final : public ParamDlg {
 public:
  SlotListDlg(KaloMultiMap* t, HWND hwMtlEdit, IMtlParams* imp) : tex(t), ip(imp) {
    map = CreateMParamMap2(0, tex->pblock, imp, KaloHostEntry::moduleHandle(), hwMtlEdit, nullptr, nullptr,
                           kDialogTemplate, u"KaloMultiSubTex Parameters", 0, &theSlotListProc, nullptr, 4000);
  }
  ~SlotListDlg() override {
    if (map) DestroyMParamMap2(map);
  }
  Class_ID ClassID() override { return KaloMultiMap::kClassID; }
  // Moves the open dialog to another texture instead of building a new one. The old texture lets
  // go of the dialog first, so its later refreshes cannot write into a window that now shows
  // another table; changing the map's block also makes ownerOf find the new texture.
  void SetThing(ReferenceTarget* m) override {
    auto* next = dynamic_cast<KaloMultiMap*>(m);
    if (!next || next == tex) return;
    if (tex->dialog == this) tex->dialog = nullptr;
    tex = next;
    tex->dialog = this;
    if (map) map->SetParamBlock(tex->pblock);
    tex->refreshSlotList();
  }
  ReferenceTarget* GetThing() override { return tex; }
  void SetTime(TimeValue) override {}
  void ReloadDialog() override {}
  void ActivateDlg(BOOL) override {}
  // The texture's pointer is cleared before the delete, or its next refreshSlotList would call
  // window() on a destroyed object.
  void DeleteThis() override {
    if (tex && tex->dialog == this) tex->dialog = nullptr;
    delete this;
  }
  int FindSubMtlFromHWND(HWND) override { return -1; }
  INT_PTR Execute(int, ULONG_PTR, ULONG_PTR, ULONG_PTR) override { return 0; }
  // Gives the same numbering as the texture button's message: with firstVisibleRow at 4, button
  // 1503 is row 3, slot 6, and the result is 7. Rows without a slot give -1.
  int FindSubTexFromHWND(HWND h) override {
    const int id = h ? GetDlgCtrlID(h) : 0;
    if (id == 0) return -1;
    if (id == 2) return 0;
    const int r = id - kRowTexmap;
    if (r >= 1 && r <= kVisibleRows && tex->firstVisibleRow + r - 1 < tex->rowCount()) return tex->firstVisibleRow + r;
    return -1;
  }
  HWND window() const { return map ? map->GetHWnd() : nullptr; }

  KaloMultiMap* tex;
  IMtlParams* ip;
  IParamMap2* map = nullptr;
};

// The window is kept for the texture buttons' messages, and dialog is set before the refresh,
// which finds its controls through it. The caller releases the result with DeleteThis.
ParamDlg* KaloMultiMap::CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) {
  mtlEditWindow = hwMtlEdit;
  auto* dlg = new SlotListDlg(this, hwMtlEdit, imp);
  dialog = dlg;
  refreshSlotList();
  return dlg;
}

void KaloMultiMap::refreshSlotList() {
  const int rows = rowCount();
  // With 30 slots the last first row is 10, so a page down from 0 gives 20 and is cut to 10. Below
  // twenty slots the difference is negative and the outer max makes it 0. Done before the window
  // test so that the index stays valid with no dialog open.
  firstVisibleRow = std::max(0, std::min(firstVisibleRow, rows - kVisibleRows));
  HWND dlg = dialog ? dialog->window() : nullptr;
  if (!dlg || !pblock) return;
  const TimeValue t = 0;
  // Without blending, EvalColor takes either the texture or the colour whole. The multiplier and
  // texture-on controls are then disabled, and a swatch stays usable just where no texture covers
  // it.
  const bool blend = pblock->GetInt(kBlend, t) != 0;
  setSpinner(dlg, kCountSpinner, 0.0f, float(kMaxSlots), float(rows), 1.0f);
  EnableWindow(GetDlgItem(dlg, kDefaultSwatch), !pblock->GetTexmap(kDefaultTexmap, t) || blend);
  enableSpinner(dlg, kDefaultMultSpinner, blend);
  EnableWindow(GetDlgItem(dlg, kDefaultMapOn), blend);
  for (int r = 1; r <= kVisibleRows; ++r) {
    // Enough to keep the slot index in range: after the clamp, either all twenty rows have a slot
    // or firstVisibleRow is 0.
    const bool shown = r <= rows;
    for (int base : kRowControls) ShowWindow(GetDlgItem(dlg, base + r), shown ? SW_SHOW : SW_HIDE);
    if (!shown) continue;
    const int i = firstVisibleRow + r - 1;
    CheckDlgButton(dlg, kRowEnabled + r, pblock->GetInt(kTexmapOn, t, i) ? BST_CHECKED : BST_UNCHECKED);
    setSpinner(dlg, kRowIdSpinner + r, 0.0f, float(kMaxId), float(pblock->GetInt(kTexmapId, t, i)), 1.0f);
    Texmap* m = pblock->GetTexmap(kTexmap, t, i);
    if (IColorSwatch* sw = GetIColorSwatch(GetDlgItem(dlg, kRowSwatch + r))) {
      sw->SetColor(pblock->GetColor(kTexmapColor, t, i), FALSE);
      sw->Enable(blend || !m);
      ReleaseIColorSwatch(sw);
    }
    if (ICustButton* b = GetICustButton(GetDlgItem(dlg, kRowTexmap + r))) {
      if (m) {
        MSTR cls;
        m->GetClassName(cls);
        char text[257];
        // Cut to 256 bytes and a terminator when the names are longer.
        std::snprintf(text, sizeof text, "%s ( %s )", m->GetName().ToUTF8().c_str(), cls.ToUTF8().c_str());
        b->SetText(MSTR::FromUTF8(text).data());
      } else {
        b->SetText(u"None");
      }
      ReleaseICustButton(b);
    }
    setSpinner(dlg, kRowMultSpinner + r, 0.0f, 100.0f, pblock->GetFloat(kTexmapMult, t, i), 0.1f);
    enableSpinner(dlg, kRowMultSpinner + r, blend);
    CheckDlgButton(dlg, kRowMapOn + r, pblock->GetInt(kTexmapMapOn, t, i) ? BST_CHECKED : BST_UNCHECKED);
    EnableWindow(GetDlgItem(dlg, kRowMapOn + r), blend);
  }
  HWND bar = GetDlgItem(dlg, kScrollBar);
  // The bar's position is firstVisibleRow itself, so its range ends at the last first row: 0 to 10
  // for 30 slots.
  SetScrollRange(bar, SB_CTL, 0, std::max(0, rows - kVisibleRows), TRUE);
  SetScrollPos(bar, SB_CTL, firstVisibleRow, TRUE);
  EnableWindow(bar, rows > kVisibleRows);
  ShowWindow(bar, rows > kVisibleRows ? SW_SHOW : SW_HIDE);
}

}  // namespace KaloMultiSub
