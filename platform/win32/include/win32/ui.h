#pragma once
// The headless window model: windows in a tree with class, style, text,
// id, enabled state and a procedure; dialogs built from DLGTEMPLATEEX bytes;
// messages dispatched synchronously. Nothing reaches a screen.
#include "win32/types.h"

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);
using ATOM = WORD;

// Messages.
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_NOTIFY = 0x004E;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_USER = 0x0400;
constexpr UINT BM_GETCHECK = 0x00F0;
constexpr UINT BM_SETCHECK = 0x00F1;
constexpr UINT BN_CLICKED = 0;
constexpr UINT EN_CHANGE = 0x0300;
constexpr WPARAM BST_UNCHECKED = 0;
constexpr WPARAM BST_CHECKED = 1;

// Styles.
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD WS_VSCROLL = 0x00200000;
constexpr DWORD WS_HSCROLL = 0x00100000;
constexpr DWORD DS_SETFONT = 0x00000040;
constexpr DWORD BS_PUSHBUTTON = 0x0;
constexpr DWORD BS_CHECKBOX = 0x2;
constexpr DWORD BS_AUTOCHECKBOX = 0x3;
constexpr DWORD BS_RADIOBUTTON = 0x4;
constexpr DWORD BS_AUTORADIOBUTTON = 0x9;
constexpr DWORD BS_TYPEMASK = 0xF;
constexpr DWORD ES_MULTILINE = 0x4;
constexpr DWORD ES_READONLY = 0x800;
constexpr DWORD ES_WANTRETURN = 0x1000;
constexpr DWORD SS_LEFT = 0x0;
constexpr DWORD SS_RIGHT = 0x2;

constexpr int GWLP_WNDPROC = -4;
constexpr int GWLP_HINSTANCE = -6;
constexpr int GWLP_ID = -12;
constexpr int GWLP_USERDATA = -21;
constexpr int DWLP_MSGRESULT = 0;
constexpr int DWLP_USER = 16;

// Message boxes.
constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_ICONERROR = 0x10;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONWARNING = 0x30;
constexpr UINT MB_ICONINFORMATION = 0x40;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

constexpr WORD LOWORD(std::uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
constexpr WORD HIWORD(std::uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
constexpr WPARAM MAKEWPARAM(WORD lo, WORD hi) { return static_cast<WPARAM>(lo) | (static_cast<WPARAM>(hi) << 16); }
inline const WCHAR* MAKEINTRESOURCEW(std::uintptr_t id) { return reinterpret_cast<const WCHAR*>(id & 0xFFFF); }
inline bool IS_INTRESOURCE(const void* p) { return (reinterpret_cast<std::uintptr_t>(p) >> 16) == 0; }

struct WNDCLASSW {
  UINT style = 0;
  WNDPROC lpfnWndProc = nullptr;
  int cbClsExtra = 0;
  int cbWndExtra = 0;
  HINSTANCE hInstance = nullptr;
  void* hIcon = nullptr;
  void* hCursor = nullptr;
  void* hbrBackground = nullptr;
  LPCWSTR lpszMenuName = nullptr;
  LPCWSTR lpszClassName = nullptr;
};

// A dialog template in DLGTEMPLATEEX form; only ever used by address.
struct DLGTEMPLATE;

extern "C++" {
KWIN_API ATOM RegisterClassW(const WNDCLASSW* wc);
KWIN_API BOOL UnregisterClassW(LPCWSTR name, HINSTANCE hInst);
KWIN_API HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                              int width, int height, HWND parent, HMENU menuOrId, HINSTANCE hInst, void* param);
KWIN_API BOOL DestroyWindow(HWND hwnd);
KWIN_API BOOL IsWindow(HWND hwnd);
KWIN_API LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
KWIN_API LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
KWIN_API LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
inline LRESULT SendMessage(HWND h, UINT m, WPARAM w, LPARAM l) { return SendMessageW(h, m, w, l); }
KWIN_API BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Delivers posted messages; returns how many.
KWIN_API int kaloPumpMessages();
KWIN_API HWND GetDlgItem(HWND dlg, int id);
KWIN_API int GetDlgCtrlID(HWND hwnd);
KWIN_API HWND GetParent(HWND hwnd);
KWIN_API BOOL EnableWindow(HWND hwnd, BOOL enable);
KWIN_API BOOL IsWindowEnabled(HWND hwnd);
KWIN_API BOOL ShowWindow(HWND hwnd, int cmd);
KWIN_API BOOL SetWindowTextW(HWND hwnd, LPCWSTR text);
KWIN_API int GetWindowTextW(HWND hwnd, LPWSTR buf, int max);
KWIN_API int GetWindowTextLengthW(HWND hwnd);
KWIN_API BOOL SetDlgItemTextW(HWND dlg, int id, LPCWSTR text);
KWIN_API UINT GetDlgItemTextW(HWND dlg, int id, LPWSTR buf, int max);
KWIN_API BOOL CheckDlgButton(HWND dlg, int id, UINT check);
KWIN_API UINT IsDlgButtonChecked(HWND dlg, int id);
KWIN_API LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value);
KWIN_API LONG_PTR GetWindowLongPtrW(HWND hwnd, int index);
KWIN_API int GetClassNameW(HWND hwnd, LPWSTR buf, int max);
KWIN_API BOOL SetPropW(HWND hwnd, LPCWSTR name, HANDLE data);
KWIN_API HANDLE GetPropW(HWND hwnd, LPCWSTR name);
KWIN_API HANDLE RemovePropW(HWND hwnd, LPCWSTR name);
KWIN_API BOOL GetClientRect(HWND hwnd, RECT* r);
// A modeless dialog from a template in memory or from the resources of
// `hInst`; WM_INITDIALOG goes to `proc` before it returns. Null when the
// template is damaged or missing.
KWIN_API HWND CreateDialogIndirectParamW(HINSTANCE hInst, const DLGTEMPLATE* tmpl, HWND parent, DLGPROC proc,
                                         LPARAM init);
KWIN_API HWND CreateDialogParamW(HINSTANCE hInst, LPCWSTR templateName, HWND parent, DLGPROC proc, LPARAM init);
KWIN_API BOOL EndDialog(HWND dlg, INT_PTR result);
KWIN_API int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
KWIN_API void InitCommonControls();
}
