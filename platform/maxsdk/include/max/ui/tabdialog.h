#pragma once
// The host's tabbed-dialog manager as plug-ins use it: a core interface
// that runs a plug-in's dialog modally over a window, its messages going to
// an ITabDialogProc object instead of a plain dialog procedure.
#include <utility>

#include <memory>
#include <vector>

#include "max/core/ifnpub.h"
#include "max/ui/rollupwindow.h"
#include "win32/ui.h"

constexpr Interface_ID TAB_DIALOG_MANAGER_INTERFACE_ID(0x46465ead, 0x6e3cbb);

class KMAX_API ITabDialogProc {
 public:
  virtual ~ITabDialogProc() = default;
  // Every message of the dialog, WM_INITDIALOG first (lParam: the value
  // given to DoModalDialog). TRUE: handled.
  virtual INT_PTR dialogProc(UINT msg, WPARAM wParam, LPARAM lParam) = 0;
  // The dialog window while it runs, else null.
  HWND GetHWnd() const { return hwnd_; }
  // Ends the running dialog: DoModalDialog answers `result`.
  void EndDialog(INT_PTR result);

 private:
  friend class ITabDialogManager;
  friend class ITabbedDialog;
  HWND hwnd_ = nullptr;
};

// A non-modal tabbed dialog: its window and its rollup pages (one rollup
// window each, in the order of their page order, then of their adding).
class KMAX_API ITabbedDialog {
 public:
  ITabbedDialog(HWND window, ITabDialogProc* proc) : hwnd_(window), proc_(proc) {}
  ~ITabbedDialog();
  ITabbedDialog(const ITabbedDialog&) = delete;
  ITabbedDialog& operator=(const ITabbedDialog&) = delete;
  HWND GetHWnd() const { return hwnd_; }
  IRollupWindow* AddRollupPage(const MCHAR* title, int order);
  int GetPageCount() const { return static_cast<int>(pages_.size()); }
  // Null outside the pages.
  IRollupWindow* GetRollupPage(int index) const;
  MSTR GetPageTitle(int index) const;
  // Destroys the window and its pages and deletes the dialog.
  void Destroy();

 private:
  struct Page {
    MSTR title;
    int order;
    std::unique_ptr<IRollupWindow> rollup;
  };
  HWND hwnd_;
  ITabDialogProc* proc_;
  std::vector<Page> pages_;
};

class KMAX_API ITabDialogManager : public FPStaticInterface {
 public:
  ITabDialogManager();
  // Runs the dialog of the template modally over `parent`: the result its
  // procedure ended it with; -1 without a procedure or for a template the
  // dialog cannot be made of (the procedure then sees no message).
  virtual INT_PTR DoModalDialog(HWND parent, HINSTANCE inst, const DLGTEMPLATE* tmpl, ITabDialogProc* proc,
                                LPARAM param = 0);
  // The same dialog without waiting: it stays until Destroy. Null without
  // a procedure or for a template the dialog cannot be made of.
  virtual ITabbedDialog* CreateTabbedDialog(HWND parent, HINSTANCE inst, const DLGTEMPLATE* tmpl, ITabDialogProc* proc,
                                            LPARAM param = 0);
};

// The host's one manager (also answered by
// GetCOREInterface(TAB_DIALOG_MANAGER_INTERFACE_ID) once made).
KMAX_API ITabDialogManager* GetTabDialogManager();
