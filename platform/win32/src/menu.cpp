// Menus: item lists; popups answer the command the driver queued.
#include "win32/menu.h"

#include <deque>
#include <set>

#include "model.h"
#include "win32/module.h"

// An item with a popup owns that menu, and its id is stored as 0.
struct HMENU__ {
  struct Item {
    UINT flags;
    UINT_PTR id;
    std::u16string text;
    HMENU popup;
  };
  std::vector<Item> items;
  DWORD style = 0;
};

namespace {
// The live menus; a handle is looked up here before it is followed.
std::set<HMENU>& menus() {
  static auto* s = new std::set<HMENU>();
  return *s;
}
std::deque<UINT>& commands() {
  static std::deque<UINT> c;
  return c;
}
std::vector<win32::MenuRecord>& log() {
  static std::vector<win32::MenuRecord> l;
  return l;
}
bool valid(HMENU m) { return m && menus().count(m); }

std::vector<win32::MenuItemRecord> record(HMENU m, int depth) {
  std::vector<win32::MenuItemRecord> out;
  // AppendMenuW refuses only a menu placed directly in itself, so a longer loop can exist; the
  // depth limit ends the walk.
  if (depth > 16) return out;
  for (const auto& it : m->items)
    out.push_back({it.flags, it.popup ? 0 : it.id, it.text,
                   it.popup ? record(it.popup, depth + 1) : std::vector<win32::MenuItemRecord>()});
  return out;
}

// Tells whether the user could choose id: separators and greyed or disabled items do not count. A
// popup is searched whatever its own flags are.
bool holds(HMENU m, UINT id, int depth) {
  if (depth > 16) return false;
  for (const auto& it : m->items) {
    if (it.popup) {
      if (holds(it.popup, id, depth + 1)) return true;
    } else if (!(it.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED)) && it.id == id) {
      return true;
    }
  }
  return false;
}
}  // namespace

HMENU CreateMenu() {
  auto* m = new HMENU__();
  menus().insert(m);
  return m;
}

HMENU CreatePopupMenu() { return CreateMenu(); }

BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR item, LPCWSTR text) {
  if (!valid(menu)) return FALSE;
  HMENU popup = nullptr;
  if (flags & MF_POPUP) {
    popup = reinterpret_cast<HMENU>(item);
    // The popup must already exist, as its handle is followed later without another check.
    if (!valid(popup) || popup == menu) return FALSE;
  }
  menu->items.push_back({flags, popup ? 0 : item, (text && !(flags & MF_SEPARATOR)) ? text : u"", popup});
  return TRUE;
}

BOOL DestroyMenu(HMENU menu) {
  if (!valid(menu)) return FALSE;
  // Taken out of the set before its popups are destroyed, so a loop leading back here finds the
  // menu invalid and nothing is deleted twice.
  menus().erase(menu);
  for (auto& it : menu->items)
    if (it.popup) DestroyMenu(it.popup);
  delete menu;
  return TRUE;
}

int GetMenuItemCount(HMENU menu) { return valid(menu) ? static_cast<int>(menu->items.size()) : -1; }

HMENU GetSubMenu(HMENU menu, int pos) {
  if (!valid(menu) || pos < 0 || pos >= static_cast<int>(menu->items.size())) return nullptr;
  return menu->items[static_cast<size_t>(pos)].popup;
}

BOOL SetMenuInfo(HMENU menu, const MENUINFO* info) {
  if (!valid(menu) || !info || info->cbSize != sizeof(MENUINFO)) return FALSE;
  if (info->fMask & MIM_STYLE) menu->style = info->dwStyle;
  return TRUE;
}

BOOL GetMenuInfo(HMENU menu, MENUINFO* info) {
  if (!valid(menu) || !info || info->cbSize != sizeof(MENUINFO)) return FALSE;
  if (info->fMask & MIM_STYLE) info->dwStyle = menu->style;
  return TRUE;
}

HMENU LoadMenuW(HINSTANCE, LPCWSTR) {
  SetLastError(1814);
  return nullptr;
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
  if (!valid(menu) || !IsWindow(owner)) return FALSE;
  // Logged before a command is looked for, so a menu shown without any choice is recorded too. The
  // record is a copy and outlives the menu.
  log().push_back({owner, x, y, flags, record(menu, 0), menu->style});
  UINT id = 0;
  // One queued command is used up per menu shown, even when the menu does not hold it. An empty
  // queue leaves 0, which counts as dismissed.
  if (!commands().empty()) {
    id = commands().front();
    commands().pop_front();
  }
  if (id == 0 || !holds(menu, id, 0)) return 0;
  // The caller gets the id itself and no message is posted.
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(id);
  if (!(flags & TPM_NONOTIFY)) PostMessageW(owner, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), 0), 0);
  return TRUE;
}

namespace win32 {
void QueueMenuCommand(UINT id) { commands().push_back(id); }
// The reference is to the live log: later menus add to it and ClearMenuLog empties it.
const std::vector<MenuRecord>& MenuLog() { return log(); }
void ClearMenuLog() { log().clear(); }
}  // namespace win32
