// TrackMouseEvent's leave reports for the driver's mouse.
#include "model.h"
#include "win32/ui.h"

namespace {

HWND tracked = nullptr;

}  // namespace

namespace win32::model {

void MouseMovedTo(HWND hwnd, int x, int y) {
  if (!tracked) return;
  RECT r{};
  const bool inside =
      hwnd == tracked && GetClientRect(hwnd, &r) && x >= r.left && y >= r.top && x < r.right && y < r.bottom;
  if (inside) return;
  HWND left = tracked;
  tracked = nullptr;
  if (IsWindow(left)) SendMessageW(left, WM_MOUSELEAVE, 0, 0);
}

}  // namespace win32::model

BOOL TrackMouseEvent(TRACKMOUSEEVENT* track) {
  if (!track || track->cbSize != sizeof(TRACKMOUSEEVENT)) return FALSE;
  if (track->dwFlags & TME_CANCEL) {
    if ((track->dwFlags & TME_LEAVE) && tracked == track->hwndTrack) tracked = nullptr;
    return TRUE;
  }
  if (!(track->dwFlags & TME_LEAVE)) return TRUE;
  if (!IsWindow(track->hwndTrack)) return FALSE;
  // A new window's request ends the old one's with its leave report.
  if (tracked && tracked != track->hwndTrack) {
    HWND left = tracked;
    tracked = nullptr;
    if (IsWindow(left)) SendMessageW(left, WM_MOUSELEAVE, 0, 0);
  }
  tracked = track->hwndTrack;
  return TRUE;
}
