/*
 * Carries the behaviour that point-editing controls share: selecting marks by click or box,
 * starting and ending a drag, the context menu, the stored mark size and zooming with Alt held.
 * Mouse handlers pass state to each other through modeFlags, anchor and current, from button down
 * through moves to button up. Selection holds one entry per point: 0 for unselected, 1 for
 * selected and 2 for caught by a box still being drawn. Edits are reported to the parent through
 * notifications.
 */
#include "hostcontrols/multipoint.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "controls/pointfiles.h"
#include "controls/registryhelpers.h"
#include "hostcontrols/messagebox.h"
#include "kutils/textencoding.h"
#include "pointcontrolhelpers.h"
#include "win32/commdlg.h"
#include "win32/menu.h"
#include "win32/windowtree.h"

using MultiPointHelpers::indexValue;
using MultiPointHelpers::toNarrow;
using MultiPointHelpers::toWide;

void MultiPoint::repaint(bool erase) {
  // Marked even without a window, so the back buffer counts as stale once there is one to paint.
  backBuffer.flags |= BackBuffer::kDirty;
  if (!hwnd) return;
  InvalidateRect(hwnd, nullptr, erase);
  UpdateWindow(hwnd);
}

bool MultiPoint::readPointFileInto(const char* path, const char* failMessage,
                                   const std::function<bool(const std::vector<unsigned char>&)>& decode) {
  std::vector<unsigned char> bytes;
  const bool opened = readPointFile(path, bytes);
  if (opened && decode(bytes)) return true;
  // A file that opened but failed to decode may have left a different number of points, so the
  // selection is rebuilt to match. A file that never opened leaves the selection alone.
  if (opened) resetPointFlags();
  showMessageDialog(failMessage, kMessageError, nullptr, nullptr, nullptr, nullptr);
  return false;
}

bool MultiPoint::pickPointFile(bool save, const WCHAR* filter, const WCHAR* extension, std::string& path) {
  WCHAR file[256] = {};
  OPENFILENAMEW ofn;
  ofn.lpstrFilter = filter;
  ofn.lpstrDefExt = extension;
  ofn.lpstrFile = file;
  ofn.nMaxFile = 255;
  if (save) {
    if (!GetSaveFileNameW(&ofn)) return false;
  } else {
    ofn.hwndOwner = GetAncestor(hwnd, GA_ROOT);
    if (!GetOpenFileNameW(&ofn)) return false;
  }
  // A UTF-16 unit needs at most three bytes in UTF-8, so the 255 units of the path always fit.
  std::vector<char> out(4 * 256 + 1);
  KUtils::utf16ToUtf8(file, out.data(), static_cast<int>(out.size()));
  path = out.data();
  return true;
}

bool MultiPoint::ctrlDown(WPARAM keys) { return (keys & MK_CONTROL) != 0; }

void MultiPoint::setCurrent(int index) {
  // Sent before current changes: a receiver that reads current still sees the old index and must
  // take the new one from the value.
  if (index != current && notifyTarget) notifyTarget->notifyParent(MPN_CURRENTCHANGED, indexValue(index));
  current = index;
}

void MultiPoint::resetPointFlags() {
  const int n = std::max(0, getNumPoints());
  // Emptied first so that no old flag survives into the resized array.
  selection.setCount(0);
  const int zero = 0;
  selection.setCount(n, &zero);
}

int MultiPoint::countSelected() const {
  int sum = 0;
  // Adds the entries rather than counting them, so a mark caught by an unfinished box (2) weighs
  // double. The result is a true count only when no box is being drawn.
  for (int i = 0; i < selection.count; ++i) sum += selection[i];
  return sum;
}

void MultiPoint::updateRangeLabels() {
  if (!hwnd) return;
  float values[4] = {0, 0, 0, 0};
  getRange(0, values[0], values[1]);
  getRange(1, values[2], values[3]);
  HWND parent = GetParent(hwnd);
  for (int i = 0; i < 4; ++i) {
    if (!rangeLabelIds[i]) continue;
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(values[i]));
    WCHAR wide[64];
    toWide(text, wide, 64);
    SetDlgItemTextW(parent, rangeLabelIds[i], wide);
  }
}

// The window class is part of the key, so controls of one class share a mark size. With at most 64
// characters of class name the key fits the callers' 128 bytes.
void MultiPoint::markSizeKey(char* key, int size) {
  WCHAR wide[65] = {};
  char name[65] = {};
  if (hwnd && GetClassNameW(hwnd, wide, 65) > 0) toNarrow(wide, name, 65);
  std::snprintf(key, static_cast<size_t>(size), "software\\dodazudizu\\MP\\%s", name);
}

void MultiPoint::onCreate(CREATESTRUCTW*) {
  char key[128];
  markSizeKey(key, sizeof key);
  // A value someone else stored is held to the sizes the menu allows.
  markSize = std::clamp(readRegistryInt(key, "Mark size", 9), 0, kMaxMarkSize);
}

void MultiPoint::onLButtonDown(POINT p, WPARAM keys) {
  const int before = current;
  const int hit = hitTest(p);
  setCurrent(hit);
  SetCapture(hwnd);
  repaint(false);
  pressPos = p;
  if (hit < 0) {
    // For a box, anchor is the fixed corner. For a drag, further down, it is the offset from the
    // pointer to the mark.
    anchor = p;
    modeFlags |= kBoxSelect;
    if (!ctrlDown(keys)) resetPointFlags();
    return;
  }
  // Points may have been added or removed since the last click; flags of another length would
  // index the wrong marks.
  if (selection.count != getNumPoints()) resetPointFlags();
  if (hit >= selection.count) return;
  if (!ctrlDown(keys)) {
    // Pressing a mark that is already selected keeps the whole selection, so that a group can be
    // dragged by one of its members.
    if (selection[hit] == 0) {
      resetPointFlags();
      selection[hit] = 1;
    }
    modeFlags |= kDragging;
    notifyParent(MPN_BEGINEDIT, indexValue(hit));
    const POINT m = getMarkPos(hit);
    // Keeps the mark from jumping to the pointer: a mark at (50, 20) pressed at (48, 23) gives (2,
    // -3), to be added to later pointer positions.
    anchor = POINT{m.x - p.x, m.y - p.y};
    if (before != hit) repaint(true);
    return;
  }
  selection[hit] = selection[hit] ? 0 : 1;
  // A mark just deselected by Ctrl+click must not remain the current one.
  if (selection[hit] == 0) setCurrent(-1);
}

bool MultiPoint::moveBoxSelection(POINT p) {
  if (!(modeFlags & kBoxSelect)) return false;
  // Each move starts from nothing, so marks that a shrinking box leaves behind are released.
  resetPointFlags();
  const LONG x0 = std::min(anchor.x, p.x), x1 = std::max(anchor.x, p.x);
  const LONG y0 = std::min(anchor.y, p.y), y1 = std::max(anchor.y, p.y);
  for (int i = 0; i < selection.count; ++i) {
    const POINT m = getMarkPos(i);
    // The low edges are inside and the high edges outside: a box from 10 to 20 takes a mark at 10
    // but not one at 20. The corners are sorted first, so the box may be drawn in any direction.
    if (m.x >= x0 && m.x < x1 && m.y >= y0 && m.y < y1) selection[i] = 2;
  }
  repaint(true);
  return true;
}

void MultiPoint::onMouseMove(POINT p, WPARAM) { moveBoxSelection(p); }

void MultiPoint::onLButtonUp(POINT, WPARAM) {
  if (modeFlags & kBoxSelect) {
    modeFlags &= static_cast<std::uint8_t>(~kBoxSelect);
    for (int i = 0; i < selection.count; ++i)
      if (selection[i] == 2) selection[i] = 1;
    repaint(true);
  }
  if (modeFlags & kDragging) {
    // Cleared before the notification, so its receiver finds the drag already over.
    modeFlags &= static_cast<std::uint8_t>(~kDragging);
    notifyParent(MPN_ENDEDIT, indexValue(current));
  }
  ReleaseCapture();
}

void MultiPoint::onRButtonDown(POINT p, WPARAM) {
  const int before = current;
  setCurrent(hitTest(p));
  menuPos = p;
  const int selected = countSelected();
  const bool nothing = current == -1 && selected == 0;
  int flagged = 0;
  // Counts entries that are not zero, unlike countSelected, so "all" is right whatever value a
  // flag holds.
  for (int i = 0; i < selection.count; ++i) flagged += selection[i] != 0;
  const bool all = getNumPoints() > 0 && flagged >= getNumPoints();
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, ID_MP_ADD_MARK, u"Add Mark");
  AppendMenuW(menu, MF_STRING | (nothing || all ? MF_GRAYED : 0), ID_MP_DELETE_SELECTED, u"Delete Selected");
  // Needs exactly one selected mark; a current mark on its own does not enable the item.
  AppendMenuW(menu, MF_STRING | (!nothing && selected == 1 ? 0 : MF_GRAYED), ID_MP_EDIT_MARK, u"Edit Mark...");
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, ID_MP_FIT_IN_VIEW, u"Fit in View");
  AppendMenuW(menu, MF_STRING, ID_MP_CLEAR_ALL, u"Clear All Marks");
  AppendMenuW(menu, MF_STRING, ID_MP_LOAD, u"Load from File...");
  AppendMenuW(menu, MF_STRING, ID_MP_SAVE, u"Save to File...");
  AppendMenuW(menu, MF_STRING, ID_MP_MARK_SIZE, u"Mark size...");
  if (before != current) repaint(true);
  addMenuItems(menu);
  showPopupMenu(p, menu, hwnd);
  DestroyMenu(menu);
}

void MultiPoint::onKeyDown(std::uint32_t key, std::uint32_t) {
  // Ignored while this window has the mouse captured, because deleting during a drag or box would
  // change the indices in use.
  if (key == static_cast<std::uint32_t>(VK_DELETE) && GetCapture() != hwnd) deleteSelected();
}

void MultiPoint::onCommand(int id) {
  switch (id) {
    case ID_MP_DELETE_SELECTED: deleteSelected(); return;
    case ID_MP_FIT_IN_VIEW: fitInView(); return;
    case ID_MP_MARK_SIZE: break;
    default: return;
  }
  char text[65];
  std::snprintf(text, sizeof text, "%d", markSize);
  WCHAR wide[65];
  toWide(text, wide, 65);
  const std::u16string before(wide);
  promptText(u"Mark size", wide, 65, hwnd);
  if (before == wide) return;  // cancelled, or confirmed unchanged
  toNarrow(wide, text, 65);
  unsigned value = 0;
  if (std::sscanf(text, "%u", &value) != 1) {
    showMessageDialog("Invalid input", kMessageError, nullptr, nullptr, nullptr, nullptr);
    return;
  }
  // Limited while still unsigned, since a huge value could turn negative in the conversion to int.
  markSize = static_cast<int>(std::min(value, static_cast<unsigned>(kMaxMarkSize)));
  char key[128];
  markSizeKey(key, sizeof key);
  writeRegistryInt(key, "Mark size", markSize);
  repaint(true);
}

int MultiPoint::preTranslate(UINT& msg, WPARAM& w, LPARAM& l) {
  const bool alt = GetKeyState(VK_MENU) < 0;
  // Checked first and for every message, so letting go of Alt ends the zoom even if no button
  // message arrives. The message that ends it is swallowed.
  if (modeFlags & kAltZoom) {
    if (msg == WM_LBUTTONUP || msg == WM_RBUTTONUP || !alt) {
      modeFlags &= static_cast<std::uint8_t>(~kAltZoom);
      KillTimer(hwnd, kMultiPointZoomTimer);
      ReleaseCapture();
      return 1;
    }
  }
  if (alt && (msg == WM_LBUTTONDOWN || msg == WM_LBUTTONDBLCLK || msg == WM_RBUTTONDOWN)) {
    modeFlags |= kAltZoom;
    menuPos = messagePoint(msg, l);
    SetTimer(hwnd, kMultiPointZoomTimer, 20, nullptr);
    SetCapture(hwnd);
    return 1;
  }
  // Each tick acts like one wheel step at the place first pressed, forward for the left button and
  // backward for the right. Ctrl is read anew each time, so it can be pressed midway.
  if ((modeFlags & kAltZoom) && msg == WM_TIMER && w == kMultiPointZoomTimer) {
    const int keys = GetKeyState(VK_CONTROL) < 0 ? static_cast<int>(MK_CONTROL) : 0;
    if (GetKeyState(VK_LBUTTON) < 0) onMouseWheel(menuPos, keys, 1);
    if (GetKeyState(VK_RBUTTON) < 0) onMouseWheel(menuPos, keys, -1);
    return 1;
  }
  return 0;
}
