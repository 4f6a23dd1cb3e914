// The include/exclude dialog: a modal dialog of the window model that edits
// a copy of the light's list and writes it back only when confirmed.
#include <vector>

#include "max/core/interface.h"
#include "max/scene/excllist.h"
#include "max/scene/inode.h"
#include "max/ui/excldlg.h"
#include "win32/dlgtemplate.h"
#include "win32/ui.h"

namespace {
// State of one dialog run, kept on the caller's stack and reached through the dialog's user data.
// Row i of a list box corresponds to element i of its handle vector.
struct ExclDialog {
  ExclList work;
  BOOL doShadows = TRUE;
  std::vector<ULONG> scene, listed;  // node handles in the order shown
};

// Walks depth first, adding each child before its own children. The node passed in is not added,
// so the scene root never shows up in the list.
void collect(INode* n, std::vector<INode*>& out) {
  for (int i = 0; i < n->NumberOfChildren(); ++i) {
    INode* c = n->GetChildNode(i);
    out.push_back(c);
    collect(c, out);
  }
}

// Rebuilds both lists from the working copy. Vectors and list boxes are emptied and filled
// together, since selectedOf maps rows to handles by index; a sorted list box would break that
// match.
void fill(HWND dlg, ExclDialog& d) {
  d.scene.clear();
  d.listed.clear();
  const HWND sceneList = GetDlgItem(dlg, IDC_EXCL_SCENE), listList = GetDlgItem(dlg, IDC_EXCL_LIST);
  SendMessageW(sceneList, LB_RESETCONTENT, 0, 0);
  SendMessageW(listList, LB_RESETCONTENT, 0, 0);
  std::vector<INode*> nodes;
  collect(GetCOREInterface()->GetRootNode(), nodes);
  // A negative index from FindNode means the node is not in the working list, so it belongs on the
  // scene side.
  for (INode* n : nodes)
    if (d.work.FindNode(n) < 0) {
      d.scene.push_back(n->GetHandle());
      SendMessageW(sceneList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(n->GetName()));
    }
  // Null entries in the list are passed over, so rows can be fewer than Count() and must not be
  // used as indexes into the working list.
  for (int i = 0; i < d.work.Count(); ++i)
    if (INode* n = d.work[i]) {
      d.listed.push_back(n->GetHandle());
      SendMessageW(listList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(n->GetName()));
    }
}

// Gathers all selected handles before the caller changes anything. LB_GETSEL gives a positive
// value for a selected row, 0 for an unselected one and LB_ERR, which is negative, on failure,
// hence the test above 0.
std::vector<ULONG> selectedOf(HWND list, const std::vector<ULONG>& handles) {
  std::vector<ULONG> out;
  for (size_t i = 0; i < handles.size(); ++i)
    if (SendMessageW(list, LB_GETSEL, i, 0) > 0) out.push_back(handles[i]);
  return out;
}

void showFlags(HWND dlg, const ExclDialog& d) {
  CheckDlgButton(dlg, IDC_EXCL_INCLUDE, d.work.TestFlag(NT_INCLUDE) ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(dlg, IDC_EXCL_EXCLUDE, d.work.TestFlag(NT_INCLUDE) ? BST_UNCHECKED : BST_CHECKED);
  const bool illum = d.work.TestFlag(NT_AFFECT_ILLUM), shadow = d.work.TestFlag(NT_AFFECT_SHADOWCAST);
  CheckDlgButton(dlg, IDC_EXCL_ILLUM, illum && !shadow ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(dlg, IDC_EXCL_SHADOW, shadow && !illum ? BST_CHECKED : BST_UNCHECKED);
  // Equal flags check Both, so a list with neither flag set also appears as Both.
  CheckDlgButton(dlg, IDC_EXCL_BOTH, illum == shadow ? BST_CHECKED : BST_UNCHECKED);
  for (int id : {IDC_EXCL_ILLUM, IDC_EXCL_SHADOW, IDC_EXCL_BOTH}) EnableWindow(GetDlgItem(dlg, id), d.doShadows);
}

INT_PTR exclProc(HWND dlg, UINT msg, WPARAM w, LPARAM l) {
  auto* d = reinterpret_cast<ExclDialog*>(GetWindowLongPtrW(dlg, DWLP_USER));
  if (msg == WM_INITDIALOG) {
    // The ExclDialog pointer arrives only with WM_INITDIALOG and is kept here for later messages.
    SetWindowLongPtrW(dlg, DWLP_USER, l);
    d = reinterpret_cast<ExclDialog*>(l);
    fill(dlg, *d);
    showFlags(dlg, *d);
    return TRUE;
  }
  // Messages can reach the procedure before WM_INITDIALOG, while d is still null; returning FALSE
  // leaves them to default handling.
  if (msg != WM_COMMAND || !d) return FALSE;
  switch (LOWORD(w)) {
    case IDC_EXCL_ADD:
      // Handles are resolved to nodes one by one, and the lists are refilled only after the loop,
      // so rows stay put while the selection is being applied.
      for (ULONG h : selectedOf(GetDlgItem(dlg, IDC_EXCL_SCENE), d->scene)) d->work.AddNode(GetINodeByHandle(h));
      fill(dlg, *d);
      return TRUE;
    case IDC_EXCL_REMOVE:
      for (ULONG h : selectedOf(GetDlgItem(dlg, IDC_EXCL_LIST), d->listed)) d->work.RemoveNode(GetINodeByHandle(h));
      fill(dlg, *d);
      return TRUE;
    case IDC_EXCL_CLEAR:
      d->work.Clear();
      fill(dlg, *d);
      return TRUE;
    case IDC_EXCL_INCLUDE: d->work.SetFlag(NT_INCLUDE, TRUE); return TRUE;
    case IDC_EXCL_EXCLUDE: d->work.SetFlag(NT_INCLUDE, FALSE); return TRUE;
    case IDC_EXCL_ILLUM:
    case IDC_EXCL_SHADOW:
    case IDC_EXCL_BOTH:
      // The buttons are disabled in this case, but the flags are also guarded here against a
      // command that arrives anyway.
      if (!d->doShadows) return TRUE;
      // Each flag is on unless the other one was chosen alone: Illumination gives TRUE and FALSE,
      // Shadow Casting gives FALSE and TRUE, Both gives TRUE twice.
      d->work.SetFlag(NT_AFFECT_ILLUM, LOWORD(w) != IDC_EXCL_SHADOW);
      d->work.SetFlag(NT_AFFECT_SHADOWCAST, LOWORD(w) != IDC_EXCL_ILLUM);
      return TRUE;
    case IDOK: EndDialog(dlg, IDOK); return TRUE;
    case IDCANCEL: EndDialog(dlg, IDCANCEL); return TRUE;
    default: return FALSE;
  }
}

const DLGTEMPLATE* exclTemplate() {
  // Built on the first call and then reused for every later dialog, so the pointer must not be
  // freed by a caller.
  static const DLGTEMPLATE* tmpl = [] {
    win32::DialogTemplate t;
    t.style = WS_POPUP | WS_CAPTION | DS_MODALFRAME;
    t.cx = 330;
    t.cy = 220;
    t.title = u"Exclude/Include";
    // Positions and sizes are in dialog units, which scale with the dialog font, not in pixels.
    auto item = [&](int id, const char16_t* cls, const char16_t* title, DWORD style, short x, short y, short cx,
                    short cy) {
      win32::DialogItem i;
      i.id = static_cast<DWORD>(id);
      i.className = cls;
      i.title = title;
      i.style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | style;
      i.x = x;
      i.y = y;
      i.cx = cx;
      i.cy = cy;
      t.items.push_back(i);
    };
    item(IDC_EXCL_SCENE, u"ListBox", u"", 0, 7, 20, 130, 150);
    item(IDC_EXCL_LIST, u"ListBox", u"", 0, 190, 20, 130, 150);
    item(IDC_EXCL_ADD, u"Button", u">>", BS_PUSHBUTTON, 145, 60, 38, 14);
    item(IDC_EXCL_REMOVE, u"Button", u"<<", BS_PUSHBUTTON, 145, 80, 38, 14);
    item(IDC_EXCL_CLEAR, u"Button", u"Clear", BS_PUSHBUTTON, 190, 174, 50, 14);
    item(IDC_EXCL_INCLUDE, u"Button", u"Include", BS_AUTORADIOBUTTON, 190, 4, 50, 12);
    item(IDC_EXCL_EXCLUDE, u"Button", u"Exclude", BS_AUTORADIOBUTTON, 245, 4, 50, 12);
    item(IDC_EXCL_ILLUM, u"Button", u"Illumination", BS_AUTORADIOBUTTON, 7, 176, 60, 12);
    item(IDC_EXCL_SHADOW, u"Button", u"Shadow Casting", BS_AUTORADIOBUTTON, 7, 190, 70, 12);
    item(IDC_EXCL_BOTH, u"Button", u"Both", BS_AUTORADIOBUTTON, 7, 204, 40, 12);
    item(IDOK, u"Button", u"OK", BS_DEFPUSHBUTTON, 220, 200, 50, 14);
    item(IDCANCEL, u"Button", u"Cancel", BS_PUSHBUTTON, 273, 200, 50, 14);
    return win32::NewDialogTemplate(win32::BuildDialogTemplate(t));
  }();
  return tmpl;
}
}  // namespace

BOOL Interface::DoExclusionListDialog(ExclList* nl, BOOL doShadows) {
  if (!nl) return FALSE;
  ExclDialog d;
  d.work = *nl;
  d.doShadows = doShadows;
  // The call is modal and returns only after the dialog has closed, so passing the address of the
  // local d is valid for the dialog's whole life.
  const INT_PTR r =
      DialogBoxIndirectParamW(nullptr, exclTemplate(), GetMAXHWnd(), exclProc, reinterpret_cast<LPARAM>(&d));
  // Cancel and a failure to create the dialog both end here, leaving the caller's list unchanged.
  // Tidy then runs on the copy before it is written back.
  if (r != IDOK) return FALSE;
  d.work.Tidy();
  *nl = d.work;
  return TRUE;
}
