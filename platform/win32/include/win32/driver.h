#pragma once
// The test driver of the window model: plays the user (clicks, typing) and
// answers dialogs; reads what was shown.
#include <functional>
#include <string>
#include <vector>

#include "win32/gdi.h"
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
// A user's scroll of a scroll-bar control: WM_VSCROLL with the code (and,
// for the thumb codes, the position) to the control's parent.
KWIN_API void Scroll(HWND bar, int code, int position = 0);
// The user picks entry `entry` of a drop-down list: it is selected, then the
// parent receives WM_COMMAND with CBN_SELCHANGE.
KWIN_API void PickComboEntry(HWND combo, int entry);
// Typing into an edit: the text is replaced and the parent gets EN_CHANGE.
KWIN_API void TypeText(HWND edit, const std::u16string& text);
KWIN_API std::vector<HWND> Children(HWND parent);
KWIN_API int LiveWindowCount();
KWIN_API bool CommonControlsInitialised();

// What the user does while a modal dialog or message loop waits: actions run
// in order, one each time the loop finds its queue empty. The innermost
// running modal dialog is ModalDialog().
KWIN_API void QueueUserAction(std::function<void()> action);
KWIN_API size_t PendingUserActions();
KWIN_API void ClearUserActions();
KWIN_API HWND ModalDialog();
// Keys: the state GetKeyState answers.
KWIN_API void SetKeyDown(int key, bool down);
// A key press on the focus window (or `hwnd`): WM_KEYDOWN, WM_CHAR for a
// character key, WM_KEYUP, posted (a message loop delivers them).
KWIN_API void PressKey(int key, HWND hwnd = nullptr);
// A mouse message with the point in client coordinates, sent at once; the
// cursor moves there.
KWIN_API LRESULT Mouse(HWND hwnd, UINT msg, int x, int y, WPARAM keys = 0);
// The clock of GetTickCount and the timers: advancing it delivers WM_TIMER
// (or calls the timer procedure) for every due timer, in time order.
KWIN_API void AdvanceClock(DWORD ms);
KWIN_API void SetClock(DWORD ms);

// Surfaces: what a window shows (client area, COLORREF pixels, top row
// first).
KWIN_API COLORREF WindowPixel(HWND hwnd, int x, int y);
KWIN_API std::vector<COLORREF> WindowPixels(HWND hwnd, int& width, int& height);
// A bitmap's pixels as COLORREF values, top row first.
KWIN_API std::vector<COLORREF> BitmapPixels(HBITMAP bitmap, int& width, int& height);
// Pictures for people: 8-bit RGB PNG of COLORREF pixels. Written to a
// temporary beside the path and renamed; false with `error` set on failure.
KWIN_API bool WritePng(const std::string& path, const std::vector<COLORREF>& pixels, int width, int height,
                       std::string& error);
KWIN_API bool WriteWindowPng(HWND hwnd, const std::string& path, std::string& error);
KWIN_API bool ReadPng(const std::string& path, std::vector<COLORREF>& pixels, int& width, int& height,
                      std::string& error);

// Menus: the command the next TrackPopupMenu picks (0: dismissed).
KWIN_API void QueueMenuCommand(UINT id);
struct MenuItemRecord {
  UINT flags;
  UINT_PTR id;
  std::u16string text;
  std::vector<MenuItemRecord> popup;
};
struct MenuRecord {
  HWND owner;
  int x, y;
  UINT flags;
  std::vector<MenuItemRecord> items;
  DWORD style = 0;  // the menu's MENUINFO style when shown
};
KWIN_API const std::vector<MenuRecord>& MenuLog();
KWIN_API void ClearMenuLog();

// The clipboard's bitmap (null when it holds none) and its opener.
KWIN_API HBITMAP ClipboardBitmap();
KWIN_API HWND ClipboardOwner();

// Common dialogs. A colour answer; a file answer (the path the user picks).
KWIN_API void QueueColourAnswer(COLORREF colour);
KWIN_API void QueueColourCancel();
KWIN_API void QueueFileAnswer(const std::u16string& path);
KWIN_API void QueueFileCancel();
struct CommonDialogRecord {
  enum Kind { Colour, Open, Save } kind;
  HWND owner;
  std::u16string title, initialFile, filter;  // filter pairs joined with '|'
  COLORREF initialColour;
  bool answered;
  DWORD flags = 0;  // the record's Flags
  std::u16string initialDir;
};
KWIN_API const std::vector<CommonDialogRecord>& CommonDialogLog();
KWIN_API void ClearCommonDialogLog();

// Registry: elevation lets writes under the machine-wide roots succeed (for
// test set-up); Reset empties every root.
KWIN_API void SetRegistryElevated(bool elevated);
KWIN_API void ResetRegistry();

// Files dropped on a window that accepts them (DragAcceptFiles): it gets
// WM_DROPFILES; false when it does not accept files.
KWIN_API bool DropFiles(HWND hwnd, const std::vector<std::u16string>& files);

// Shell launches.
struct ShellRecord {
  std::u16string verb, file, parameters;
  bool refused;
};
KWIN_API const std::vector<ShellRecord>& ShellLog();
KWIN_API void ClearShellLog();

// Cursors: the planes a created cursor was made of (null for system ones).
struct CursorInfo {
  int hotX, hotY, width, height;
  std::vector<BYTE> andPlane, xorPlane;
  bool system;
};
KWIN_API const CursorInfo* CursorOf(HCURSOR cursor);
}  // namespace win32
