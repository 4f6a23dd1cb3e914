/*
 * Shows a modal list of strings and returns the ones the user selects. showPickStringsDlg builds
 * the dialog template in memory and passes a Pick through the dialog's init parameter; pickProc
 * fills the list from it, and on OK copies the selected entries into the caller's vector. Because
 * list positions stand for positions in the offered vector, the list must keep the order in which
 * it was filled.
 */
#include "krender/pickstrings.h"

#include "win32/dlgtemplate.h"
#include "win32/ui.h"

namespace KUtils {
namespace {

constexpr DWORD kDialogStyle = 0x90C800C4;  // popup, caption, system menu, modal frame, own font
constexpr DWORD kChild = 0x50000000;        // child, visible
constexpr DWORD kTabStop = 0x00010000;
constexpr DWORD kExtendedSelection = 0x0800;  // several entries by shift and control
constexpr DWORD kVScroll = 0x00200000;

// Both pointers are borrowed; the modal call keeps the caller's vectors alive while the dialog
// uses them.
struct Pick {
  const std::vector<MSTR>* offered;
  std::vector<MSTR>* chosen;
};

INT_PTR pickProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* pick = reinterpret_cast<Pick*>(GetWindowLongPtrW(dlg, GWLP_USERDATA));
  if (msg == WM_INITDIALOG) {
    // Messages that arrive before this one find no user data, which is why the command branch
    // tests pick.
    SetWindowLongPtrW(dlg, GWLP_USERDATA, lParam);
    pick = reinterpret_cast<Pick*>(lParam);
    HWND list = GetDlgItem(dlg, kPickStringsList);
    for (const MSTR& s : *pick->offered) SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s.data()));
    return TRUE;
  }
  if (msg == WM_COMMAND && pick) {
    const int id = LOWORD(wParam);
    if (id == IDOK) {
      HWND list = GetDlgItem(dlg, kPickStringsList);
      const int n = int(SendMessageW(list, LB_GETCOUNT, 0, 0));
      for (int i = 0; i < n && size_t(i) < pick->offered->size(); i++)
        if (SendMessageW(list, LB_GETSEL, WPARAM(i), 0) > 0) pick->chosen->push_back((*pick->offered)[size_t(i)]);
      EndDialog(dlg, IDOK);
      return TRUE;
    }
    if (id == IDCANCEL) {
      EndDialog(dlg, IDCANCEL);
      return TRUE;
    }
  }
  return FALSE;
}

win32::DialogItem item(const char16_t* cls, const char16_t* title, DWORD style, short x, short y, short cx, short cy,
                       int id) {
  win32::DialogItem it;
  it.className = cls;
  it.title = title;
  it.style = kChild | style;
  it.x = x;
  it.y = y;
  it.cx = cx;
  it.cy = cy;
  it.id = DWORD(id);
  return it;
}

}  // namespace

// The two vectors must be distinct, since chosen is emptied before offered is read. OK with
// nothing selected returns true with chosen empty, while cancel or a failed dialog returns false.
bool showPickStringsDlg(HWND parent, const MCHAR* title, const std::vector<MSTR>& offered, std::vector<MSTR>& chosen) {
  chosen.clear();
  win32::DialogTemplate t;
  t.style = kDialogStyle;
  t.title = title ? title : u"";
  t.pointSize = 8;
  t.typeface = u"MS Sans Serif";
  t.cx = 160;
  t.cy = 150;
  t.items.push_back(
      item(u"ListBox", u"", kTabStop | kVScroll | kExtendedSelection | 0x1, 6, 6, 148, 116, kPickStringsList));
  t.items.push_back(item(u"Button", u"OK", kTabStop | BS_DEFPUSHBUTTON, 30, 128, 46, 14, IDOK));
  t.items.push_back(item(u"Button", u"Cancel", kTabStop, 84, 128, 46, 14, IDCANCEL));
  const std::vector<BYTE> bytes = win32::BuildDialogTemplate(t);
  if (bytes.empty()) return false;
  const DLGTEMPLATE* tmpl = win32::NewDialogTemplate(bytes);
  Pick pick{&offered, &chosen};
  const INT_PTR r = DialogBoxIndirectParamW(nullptr, tmpl, parent, &pickProc, reinterpret_cast<LPARAM>(&pick));
  win32::ReleaseDialogTemplate(tmpl);
  if (r != IDOK) chosen.clear();
  return r == IDOK;
}

}  // namespace KUtils
