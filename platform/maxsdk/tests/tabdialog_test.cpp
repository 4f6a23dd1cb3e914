// The tabbed-dialog manager: a modal dialog whose messages go to an object,
// found as a core interface, answering what the object ended it with.
#include <gtest/gtest.h>

#include <vector>

#include "max/max.h"
#include "max/ui/tabdialog.h"
#include "win32/dlgtemplate.h"
#include "win32/driver.h"

namespace {

// Drives a modal dialog from an in-memory template and checks that its messages reach an object,
// which logs them and ends the dialog. Clicking the button sends WM_COMMAND with IDOK, the handler
// calls EndDialog(7), and that 7 comes back as the result of DoModalDialog. The second test passes
// a null object or a null template and expects -1 with no message delivered.
class Recorder : public ITabDialogProc {
 public:
  INT_PTR dialogProc(UINT msg, WPARAM wParam, LPARAM lParam) override {
    messages.push_back(msg);
    if (msg == WM_INITDIALOG) {
      initParam = lParam;
      windowAtInit = GetHWnd();
      return TRUE;
    }
    if (msg == WM_COMMAND && LOWORD(wParam) == IDOK) {
      EndDialog(7);
      return TRUE;
    }
    return FALSE;
  }
  std::vector<UINT> messages;
  LPARAM initParam = 0;
  HWND windowAtInit = nullptr;
};

const DLGTEMPLATE* oneButton() {
  // The static's initializer runs once, so both tests share one template, which stays valid for
  // the rest of the run.
  static const DLGTEMPLATE* t = [] {
    win32::DialogTemplate d;
    d.style = WS_POPUP | WS_CAPTION;
    d.cx = 100;
    d.cy = 50;
    win32::DialogItem ok;
    ok.id = IDOK;
    ok.className = u"Button";
    ok.title = u"OK";
    ok.style = WS_CHILD | WS_VISIBLE;
    ok.cx = 40;
    ok.cy = 14;
    d.items.push_back(ok);
    return win32::NewDialogTemplate(win32::BuildDialogTemplate(d));
  }();
  return t;
}

TEST(TabDialogManager, RunsTheDialogOnTheProcedureObject) {
  ITabDialogManager* m = GetTabDialogManager();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetCOREInterface(TAB_DIALOG_MANAGER_INTERFACE_ID), m);
  EXPECT_EQ(TAB_DIALOG_MANAGER_INTERFACE_ID, Interface_ID(0x46465ead, 0x6e3cbb));
  Recorder r;
  HWND during = nullptr;
  win32::ClearUserActions();
  // Queued before DoModalDialog because that call returns only after the dialog ends; a click
  // issued after it would come too late to close the window.
  win32::QueueUserAction([&] {
    during = r.GetHWnd();
    win32::Click(GetDlgItem(win32::ModalDialog(), IDOK));
  });
  EXPECT_EQ(m->DoModalDialog(nullptr, nullptr, oneButton(), &r, 42), 7);
  ASSERT_FALSE(r.messages.empty());
  EXPECT_EQ(r.messages.front(), UINT(WM_INITDIALOG));
  EXPECT_EQ(r.initParam, 42);
  EXPECT_NE(r.windowAtInit, nullptr);
  EXPECT_EQ(during, r.windowAtInit);
  EXPECT_EQ(r.GetHWnd(), nullptr) << "no window once the dialog ended";
}

TEST(TabDialogManager, RefusesWhatItCannotRun) {
  Recorder r;
  EXPECT_EQ(GetTabDialogManager()->DoModalDialog(nullptr, nullptr, oneButton(), nullptr), -1);
  EXPECT_EQ(GetTabDialogManager()->DoModalDialog(nullptr, nullptr, nullptr, &r), -1);
  EXPECT_TRUE(r.messages.empty());
  r.EndDialog(1);  // not running: nothing to end
}

}  // namespace
