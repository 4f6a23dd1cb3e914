#pragma once
// Menus and popup menus. TrackPopupMenu shows nothing: the driver queues the
// command the user picks (win32::QueueMenuCommand) and records every menu
// that was shown.
#include "win32/ui.h"

constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_GRAYED = 0x0001;
constexpr UINT MF_DISABLED = 0x0002;
constexpr UINT MF_CHECKED = 0x0008;
constexpr UINT MF_POPUP = 0x0010;
constexpr UINT MF_SEPARATOR = 0x0800;
constexpr UINT TPM_LEFTBUTTON = 0x0000;
constexpr UINT TPM_RIGHTBUTTON = 0x0002;
constexpr UINT TPM_LEFTALIGN = 0x0000;
constexpr UINT TPM_TOPALIGN = 0x0000;
constexpr UINT TPM_RIGHTALIGN = 0x0008;
constexpr UINT TPM_NONOTIFY = 0x0080;
constexpr UINT TPM_RETURNCMD = 0x0100;
// Menu information: only the style is kept (MNS_NOCHECK: no room for check
// marks).
constexpr DWORD MIM_STYLE = 0x00000010;
constexpr DWORD MNS_NOCHECK = 0x80000000;
struct MENUINFO {
  DWORD cbSize;
  DWORD fMask;
  DWORD dwStyle;
  UINT cyMax;
  void* hbrBack;
  DWORD dwContextHelpID;
  ULONG_PTR dwMenuData;
};

extern "C++" {
KWIN_API HMENU CreateMenu();
KWIN_API HMENU CreatePopupMenu();
// With MF_POPUP `item` is the submenu, which the menu then owns.
KWIN_API BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR item, LPCWSTR text);
KWIN_API BOOL DestroyMenu(HMENU menu);
// FALSE for an unknown menu or a size that is not the record's.
KWIN_API BOOL SetMenuInfo(HMENU menu, const MENUINFO* info);
KWIN_API BOOL GetMenuInfo(HMENU menu, MENUINFO* info);
KWIN_API int GetMenuItemCount(HMENU menu);
KWIN_API HMENU GetSubMenu(HMENU menu, int pos);
// Menu resources are not part of the resource tables: answers null (error
// 1814, resource name not found).
KWIN_API HMENU LoadMenuW(HINSTANCE hInst, LPCWSTR name);
// The queued command is sent to `owner` as WM_COMMAND (or answered, with
// TPM_RETURNCMD); with nothing queued the menu is dismissed: 0. A command
// that the menu does not hold as an enabled item is dismissed too.
KWIN_API BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* rect);
}
