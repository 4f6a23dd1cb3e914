#pragma once
// The test driver of the window model: plays the user (clicks, typing) and
// answers dialogs; reads what was shown.
#include <string>
#include <vector>

#include "win32/ui.h"

namespace win32 {
struct MessageBoxRecord {
  HWND owner;
  std::u16string caption, text;
  UINT type;
};
KWIN_API const std::vector<MessageBoxRecord>& MessageBoxLog();
KWIN_API void ClearMessageBoxLog();
// The answer the next message box gives (default: IDOK, or IDYES for a
// question).
KWIN_API void QueueMessageBoxAnswer(int answer);
// A click on a button: auto check boxes toggle, then the parent receives
// WM_COMMAND with BN_CLICKED.
KWIN_API void Click(HWND button);
// Typing into an edit: the text is replaced and the parent gets EN_CHANGE.
KWIN_API void TypeText(HWND edit, const std::u16string& text);
KWIN_API std::vector<HWND> Children(HWND parent);
KWIN_API int LiveWindowCount();
KWIN_API bool CommonControlsInitialised();
}  // namespace win32
