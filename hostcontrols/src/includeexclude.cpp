/*
 * Lets the user choose, in a modal list box, which scene nodes are included or excluded. The
 * caller's node list and mode are copied into a State on the stack, whose address travels through
 * the dialog's creation parameter into its user data. Initialisation fills the list from the
 * scene, OK reads the selection back into the State, and only then are the caller's list and flag
 * replaced. Cancel, quiet mode and failure leave both untouched.
 */
#include "hostcontrols/includeexclude.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "controls/dlgctor.h"
#include "hostcontrols/hosthelpers.h"
#include "kutils/textencoding.h"
#include "max/max.h"
#include "win32/gdi.h"
#include "win32/module.h"

namespace {
// Lives on the caller's stack for as long as the modal dialog runs. The row numbers of the list
// box are indices into candidates, so the two must be filled in the same order and the box must
// stay unsorted.
struct State {
  char title[2048] = {};
  SClass_ID filter = 0;
  std::vector<INode*> chosen;
  Tab<INode*> candidates;
  bool exclude = false;
};

std::u16string wide(const char* text) {
  if (!text) return {};
  // The first call measures, the second converts. The string is one unit longer in between to hold
  // the terminator, which the last resize drops again.
  const int n = KUtils::utf8ToUtf16(text, nullptr, 0);
  std::u16string out(static_cast<size_t>(n) + 1, u'\0');
  KUtils::utf8ToUtf16(text, out.data(), n + 1);
  out.resize(static_cast<size_t>(n));
  return out;
}

// The dialog (195 x 191 units, "MS Shell Dlg" 8), built in memory like the
// message box, so that the plug-ins that compile the utilities in need no
// resource of their own for it.
DLGTEMPLATE* buildTemplate() {
  constexpr DWORD kChild = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
  IUtilsDlgCtor t;
  t.beginTemplate(u"Include/Exclude", 0, 0, 195, 191,
                  WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | DS_FIXEDSYS, 0);
  t.addControl(IUtilsDlgCtor::Button, IDOK, u"OK", kChild | BS_DEFPUSHBUTTON, 7, 174, 50, 14);
  t.addControl(IUtilsDlgCtor::Button, IDCANCEL, u"Cancel", kChild, 138, 174, 50, 14);
  // Extended selection, vertical scroll bar, border, no integral height,
  // notification.
  t.addControl(IUtilsDlgCtor::ListBox, kNodeListId, u"", kChild | WS_VSCROLL | WS_BORDER | 0x0800 | 0x0100 | 0x0001, 7,
               15, 181, 145);
  t.addControl(IUtilsDlgCtor::Button, kIncludeRadioId, u"Include", kChild | BS_AUTORADIOBUTTON, 46, 3, 47, 9);
  t.addControl(IUtilsDlgCtor::Button, kExcludeRadioId, u"Exclude", kChild | BS_AUTORADIOBUTTON, 99, 3, 47, 9);
  t.addControl(IUtilsDlgCtor::Static, 0xFFFF, u"Ctrl+click selects or deselects a node", WS_CHILD | WS_VISIBLE, 28, 162,
               149, 9);
  return t.buildTemplate();
}

bool contains(const std::vector<INode*>& list, INode* n) {
  return std::find(list.begin(), list.end(), n) != list.end();
}

INT_PTR includeExcludeDialogProc(HWND dlg, UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_INITDIALOG: {
      auto* s = reinterpret_cast<State*>(l);
      // Stored before anything else, because WM_COMMAND finds the State here and ignores commands
      // while it is still null.
      SetWindowLongPtrW(dlg, DWLP_USER, l);
      SetWindowTextW(dlg, wide(s->title).c_str());
      CheckDlgButton(dlg, s->exclude ? kExcludeRadioId : kIncludeRadioId, BST_CHECKED);
      const std::uint32_t filter[2] = {kNodeFilterSuperClass, static_cast<std::uint32_t>(s->filter)};
      collectNodesByClass(s->candidates, filter);
      HWND list = GetDlgItem(dlg, kNodeListId);
      HDC dc = GetDC(list);
      SIZE space{0, 0};
      GetTextExtentPoint32W(dc, u" ", 1, &space);
      LONG widest = 0;
      for (int i = 0; i < s->candidates.Count(); ++i) {
        INode* n = s->candidates[i];
        const MCHAR* name = n->GetName();
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
        // The selection shows the nodes that end up included.
        if (contains(s->chosen, n) != s->exclude) SendMessageW(list, LB_SETSEL, TRUE, i);
        SIZE size{0, 0};
        int length = 0;
        while (name[length]) ++length;
        // The widest name in pixels sets how far the list scrolls sideways, since a list box does
        // not work that out from its strings.
        GetTextExtentPoint32W(dc, name, length, &size);
        widest = std::max(widest, size.cx);
      }
      ReleaseDC(list, dc);
      SendMessageW(list, LB_SETHORIZONTALEXTENT,
                   static_cast<WPARAM>(widest + 2 * space.cx + GetSystemMetrics(SM_CXVSCROLL)), 0);
      SetFocus(dlg);
      return 1;
    }
    case WM_COMMAND: {
      auto* s = reinterpret_cast<State*>(GetWindowLongPtrW(dlg, DWLP_USER));
      if (!s) return 0;
      if (LOWORD(w) == IDOK) {
        s->exclude = IsDlgButtonChecked(dlg, kExcludeRadioId) == BST_CHECKED;
        int selected[kIncludeExcludeMaxSelection];
        const LRESULT n = SendDlgItemMessageW(dlg, kNodeListId, LB_GETSELITEMS, kIncludeExcludeMaxSelection,
                                              reinterpret_cast<LPARAM>(selected));
        // Turning the row numbers into one flag per candidate lets the loop below visit the
        // unselected rows too, which exclude mode needs.
        std::vector<bool> picked(static_cast<size_t>(s->candidates.Count()), false);
        for (LRESULT i = 0; i < n && i < kIncludeExcludeMaxSelection; ++i)
          if (selected[i] >= 0 && selected[i] < s->candidates.Count()) picked[static_cast<size_t>(selected[i])] = true;
        // Rebuilt from the candidates alone, so a node that came in with the caller's list but
        // does not pass the filter is gone after OK. With candidates A, B, C and B selected,
        // include mode yields B and exclude mode yields A and C.
        s->chosen.clear();
        for (int i = 0; i < s->candidates.Count(); ++i)
          if (picked[static_cast<size_t>(i)] != s->exclude) s->chosen.push_back(s->candidates[i]);
        EndDialog(dlg, 1);
        return 1;
      }
      if (LOWORD(w) == IDCANCEL) {
        EndDialog(dlg, 0);
        return 1;
      }
      return 0;
    }
    default: return 0;
  }
}
}  // namespace

int showIncludeExcludeDialog(HWND parent, const char* title, SClass_ID nodeFilter, Tab<INode*>& nodes, bool& exclude) {
  // Result 2 tells a suppressed dialog apart from 1 for OK and 0 for cancel.
  if (isQuietMode()) return 2;
  if (!parent) {
    Interface* ip = GetCOREInterface();
    parent = ip ? ip->GetMAXHWnd() : nullptr;
  }
  State s;
  if (title) {
    // A longer title is cut to 2047 bytes; the zero-filled array supplies the terminator.
    const size_t n = std::min(std::strlen(title), sizeof s.title - 1);
    std::memcpy(s.title, title, n);
  }
  s.filter = nodeFilter;
  for (int i = 0; i < nodes.Count(); ++i) s.chosen.push_back(nodes[i]);
  s.exclude = exclude;
  DLGTEMPLATE* tmpl = buildTemplate();
  if (!tmpl) return 0;
  const INT_PTR r = DialogBoxIndirectParamW(win32::ThisModule(), tmpl, parent, includeExcludeDialogProc,
                                            reinterpret_cast<LPARAM>(&s));
  freeDialogTemplate(tmpl);
  if (r == 1) {
    nodes.SetCount(0);
    for (INode* n : s.chosen) nodes.Append(1, &n);
    exclude = s.exclude;
  }
  // DialogBoxIndirectParamW reports failure as -1, which callers see as a cancel.
  return r < 0 ? 0 : static_cast<int>(r);
}
