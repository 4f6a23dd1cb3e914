// Drives one run of the host's include/exclude dialog that a light's
// "Exclude..." button opens: the scene node named `node` is selected in the
// scene list and added, then the dialog is closed with `finish` (IDOK or
// IDCANCEL). The actions are queued; the click that opens the dialog runs
// them.
#pragma once

#include <string>

#include "max/ui/excldlg.h"
#include "win32/driver.h"
#include "win32/ui.h"

namespace KUtils {
namespace testing {

inline void queueExcludePick(const std::u16string& node, int finish) {
  win32::QueueUserAction([node] {
    const HWND dlg = win32::ModalDialog();
    const HWND scene = GetDlgItem(dlg, IDC_EXCL_SCENE);
    const int n = int(SendMessageW(scene, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; i++) {
      WCHAR buf[64] = {};
      SendMessageW(scene, LB_GETTEXT, WPARAM(i), reinterpret_cast<LPARAM>(buf));
      if (std::u16string(buf) == node) SendMessageW(scene, LB_SETSEL, TRUE, i);
    }
    win32::Click(GetDlgItem(dlg, IDC_EXCL_ADD));
  });
  win32::QueueUserAction([finish] { win32::Click(GetDlgItem(win32::ModalDialog(), finish)); });
}

}  // namespace testing
}  // namespace KUtils
