/*
 * Walks the window tree depth first for child enumeration and climbs parent links for ancestor
 * lookup, stopping below the desktop. The cursor's clip rectangle is separate: file-wide state
 * that one call stores and another reads back, with the whole screen reported while none is set.
 */
#include "win32/windowtree.h"

#include <vector>

#include "model.h"

namespace {
bool clipped = false;
RECT clipRect{0, 0, 0, 0};

bool walk(HWND parent, WNDENUMPROC proc, LPARAM l) {
  // A copy: the procedure may create or destroy windows.
  const std::vector<HWND> children = parent->children;
  for (HWND c : children) {
    if (!win32::model::Valid(c)) continue;
    if (!proc(c, l)) return false;
    // The procedure may have destroyed c, so it is checked again before its children are read. A
    // false from any depth ends the whole walk.
    if (win32::model::Valid(c) && !walk(c, proc, l)) return false;
  }
  return true;
}
}  // namespace

HWND GetAncestor(HWND h, UINT flags) {
  if (!win32::model::Valid(h) || h == GetDesktopWindow()) return nullptr;
  if (flags == GA_PARENT) return h->parent == GetDesktopWindow() ? nullptr : h->parent;
  if (flags != GA_ROOT && flags != GA_ROOTOWNER) return nullptr;
  HWND w = h;
  while (w->parent && w->parent != GetDesktopWindow() && (w->style & WS_CHILD)) w = w->parent;
  return w;
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM l) {
  if (!win32::model::Valid(parent) || !proc) return FALSE;
  // An enumeration the procedure cuts short still returns TRUE.
  walk(parent, proc, l);
  return TRUE;
}

BOOL ClipCursor(const RECT* r) {
  clipped = r != nullptr;
  if (r) clipRect = *r;
  return TRUE;
}

BOOL GetClipCursor(RECT* r) {
  if (!r) return FALSE;
  *r = clipped ? clipRect : RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  return TRUE;
}
