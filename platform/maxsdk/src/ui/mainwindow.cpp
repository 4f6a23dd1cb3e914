// The host's main window: one top-level window made on first use, owner of
// the host's dialogs and message boxes.
#include "max/core/interface.h"
#include "win32/ui.h"

namespace {
LRESULT mainWindowProc(HWND h, UINT msg, WPARAM w, LPARAM l) { return DefWindowProcW(h, msg, w, l); }
}  // namespace

HWND Interface::GetMAXHWnd() {
  static HWND main = nullptr;
  if (main && IsWindow(main)) return main;
  static bool registered = false;
  if (!registered) {
    WNDCLASSW wc;
    wc.lpfnWndProc = mainWindowProc;
    wc.lpszClassName = u"KaloHostMainWindow";
    registered = RegisterClassW(&wc) != 0;
  }
  main = CreateWindowExW(0, u"KaloHostMainWindow", u"Kalo host", WS_OVERLAPPED | WS_CAPTION, 0, 0, 1280, 800, nullptr,
                         nullptr, nullptr, nullptr);
  return main;
}
