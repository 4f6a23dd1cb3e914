#include "max/ui/tabdialog.h"

#include <cstddef>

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

ITabbedDialog* ITabDialogManager::CreateTabbedDialog(HWND parent, HINSTANCE inst, const DLGTEMPLATE* tmpl,
                                                     ITabDialogProc* proc, LPARAM param) {
  if (!proc || !tmpl) return nullptr;
  std::pair<ITabDialogProc*, LPARAM> init{proc, param};
  struct Hook {
    static INT_PTR run(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
      if (msg == WM_INITDIALOG) reinterpret_cast<std::pair<ITabDialogProc*, LPARAM>*>(l)->first->hwnd_ = hwnd;
      return tabDialogThunk(hwnd, msg, w, l);
    }
  };
  HWND hwnd = CreateDialogIndirectParamW(inst, tmpl, parent, &Hook::run, reinterpret_cast<LPARAM>(&init));
  if (!hwnd) return nullptr;
  proc->hwnd_ = hwnd;
  return new ITabbedDialog(hwnd, proc);
}

ITabbedDialog::~ITabbedDialog() = default;

IRollupWindow* ITabbedDialog::AddRollupPage(const MCHAR* title, int order) {
  HWND page = CreateWindowExW(0, u"Static", title ? title : u"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, hwnd_, nullptr,
                              nullptr, nullptr);
  size_t at = 0;
  while (at < pages_.size() && pages_[at].order <= order) at++;
  auto it = pages_.insert(pages_.begin() + static_cast<std::ptrdiff_t>(at),
                          Page{MSTR(title ? title : u""), order, std::make_unique<IRollupWindow>(page)});
  return it->rollup.get();
}

IRollupWindow* ITabbedDialog::GetRollupPage(int index) const {
  return index >= 0 && index < GetPageCount() ? pages_[static_cast<size_t>(index)].rollup.get() : nullptr;
}

MSTR ITabbedDialog::GetPageTitle(int index) const {
  return index >= 0 && index < GetPageCount() ? pages_[static_cast<size_t>(index)].title : MSTR();
}

void ITabbedDialog::Destroy() {
  if (proc_ && proc_->hwnd_ == hwnd_) proc_->hwnd_ = nullptr;
  if (hwnd_) DestroyWindow(hwnd_);
  delete this;
}

int IRollupWindow::AppendRollup(HWND panel, const MCHAR* title, BOOL open) {
  panels_.push_back(Panel{panel, MSTR(title ? title : u""), open != FALSE});
  return GetNumPanels() - 1;
}

void IRollupWindow::DeleteRollup(HWND panel) {
  const int i = GetPanelIndex(panel);
  if (i >= 0) panels_.erase(panels_.begin() + i);
}

int IRollupWindow::GetPanelIndex(HWND panel) const {
  for (size_t i = 0; i < panels_.size(); i++)
    if (panels_[i].hwnd == panel) return static_cast<int>(i);
  return -1;
}

BOOL IRollupWindow::IsPanelOpen(int index) const {
  return index >= 0 && index < GetNumPanels() && panels_[static_cast<size_t>(index)].open ? TRUE : FALSE;
}

void IRollupWindow::SetPanelOpen(int index, BOOL open) {
  if (index >= 0 && index < GetNumPanels()) panels_[static_cast<size_t>(index)].open = open != FALSE;
}

MSTR IRollupWindow::GetPanelTitle(int index) const {
  return index >= 0 && index < GetNumPanels() ? panels_[static_cast<size_t>(index)].title : MSTR();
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
