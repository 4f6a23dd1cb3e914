#include "max/ui/tabdialog.h"

namespace {

INT_PTR tabDialogThunk(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* proc = reinterpret_cast<ITabDialogProc*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  if (msg == WM_INITDIALOG) {
    // The manager passes the procedure and the caller's value in a pair.
    auto* init = reinterpret_cast<std::pair<ITabDialogProc*, LPARAM>*>(lParam);
    proc = init->first;
    SetWindowLongPtrW(hwnd, DWLP_USER, reinterpret_cast<LONG_PTR>(proc));
    return proc->dialogProc(msg, wParam, init->second);
  }
  return proc ? proc->dialogProc(msg, wParam, lParam) : FALSE;
}

}  // namespace

void ITabDialogProc::EndDialog(INT_PTR result) {
  if (hwnd_) ::EndDialog(hwnd_, result);
}

ITabDialogManager::ITabDialogManager()
    : FPStaticInterface(TAB_DIALOG_MANAGER_INTERFACE_ID, u"TabDialogManager", 0, nullptr, FP_CORE) {}

INT_PTR ITabDialogManager::DoModalDialog(HWND parent, HINSTANCE inst, const DLGTEMPLATE* tmpl, ITabDialogProc* proc,
                                         LPARAM param) {
  if (!proc || !tmpl) return -1;
  struct Binding {
    ITabDialogProc* proc;
    HWND previous;
    ~Binding() { proc->hwnd_ = previous; }
  };
  // A procedure's window is known before WM_INITDIALOG reaches it: the
  // first message the thunk sees binds it.
  std::pair<ITabDialogProc*, LPARAM> init{proc, param};
  struct Hook {
    static INT_PTR run(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
      if (msg == WM_INITDIALOG) reinterpret_cast<std::pair<ITabDialogProc*, LPARAM>*>(l)->first->hwnd_ = hwnd;
      return tabDialogThunk(hwnd, msg, w, l);
    }
  };
  Binding binding{proc, proc->hwnd_};
  return DialogBoxIndirectParamW(inst, tmpl, parent, &Hook::run, reinterpret_cast<LPARAM>(&init));
}

ITabDialogManager* GetTabDialogManager() {
  // Made on first use and kept for the process: plug-ins hold on to it.
  static ITabDialogManager* one = new ITabDialogManager();
  return one;
}

namespace {
// The host has its manager from the start: plug-ins ask for it by id.
const bool registeredAtLoad = (GetTabDialogManager(), true);
}  // namespace
