#pragma once
// The headless window model: windows in a tree with class, style, text,
// id, enabled state, geometry and a procedure; dialogs built from
// DLGTEMPLATEEX bytes; sent messages dispatched synchronously, posted ones
// from a queue. Nothing reaches a screen; what would be drawn lands in each
// window's surface (win32/gdi.h).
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
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_MOVE = 0x0003;
// wParam's low word: WA_INACTIVE, WA_ACTIVE or WA_CLICKACTIVE.
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr WORD WA_INACTIVE = 0, WA_ACTIVE = 1, WA_CLICKACTIVE = 2;
// lParam: a MINMAXINFO the window may change.
constexpr UINT WM_GETMINMAXINFO = 0x0024;
struct MINMAXINFO {
  POINT ptReserved;
  POINT ptMaxSize;
  POINT ptMaxPosition;
  POINT ptMinTrackSize;
  POINT ptMaxTrackSize;
};
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_SETCURSOR = 0x0020;
constexpr UINT WM_SETFONT = 0x0030;
constexpr UINT WM_SETREDRAW = 0x000B;
constexpr UINT WM_GETFONT = 0x0031;
constexpr UINT WM_NCCREATE = 0x0081;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_NCPAINT = 0x0085;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_VSCROLL = 0x0115;
constexpr UINT WM_CTLCOLORSTATIC = 0x0138;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
constexpr UINT WM_CAPTURECHANGED = 0x0215;
constexpr UINT DM_GETDEFID = WM_USER + 0;
constexpr UINT DM_SETDEFID = WM_USER + 1;
constexpr UINT STM_SETICON = 0x0170;
constexpr UINT STM_GETICON = 0x0171;
constexpr UINT PBM_SETRANGE = WM_USER + 1;
constexpr UINT PBM_SETPOS = WM_USER + 2;
constexpr UINT PBM_GETPOS = WM_USER + 8;
constexpr UINT PBM_GETRANGE = WM_USER + 7;
// List boxes.
constexpr UINT LB_ADDSTRING = 0x0180;
constexpr UINT LB_INSERTSTRING = 0x0181;
constexpr UINT LB_DELETESTRING = 0x0182;
constexpr UINT LB_SETCURSEL = 0x0186;
constexpr UINT LB_GETCURSEL = 0x0188;
constexpr UINT LBN_SELCHANGE = 1;
constexpr UINT LBN_DBLCLK = 2;
constexpr UINT LB_RESETCONTENT = 0x0184;
constexpr UINT LB_SETSEL = 0x0185;
constexpr UINT LB_GETSEL = 0x0187;
constexpr UINT LB_GETTEXT = 0x0189;
constexpr UINT LB_GETTEXTLEN = 0x018A;
constexpr UINT LB_GETCOUNT = 0x018B;
constexpr UINT LB_GETSELCOUNT = 0x0190;
constexpr UINT LB_GETSELITEMS = 0x0191;
constexpr UINT LB_GETHORIZONTALEXTENT = 0x0193;
constexpr UINT LB_SETHORIZONTALEXTENT = 0x0194;
constexpr LRESULT LB_ERR = -1;
// Drop-down lists (combo boxes), kept like list boxes.
constexpr UINT CB_ADDSTRING = 0x0143;
constexpr UINT CB_DELETESTRING = 0x0144;
constexpr UINT CB_GETCOUNT = 0x0146;
constexpr UINT CB_GETCURSEL = 0x0147;
constexpr UINT CB_GETLBTEXT = 0x0148;
constexpr UINT CB_GETLBTEXTLEN = 0x0149;
constexpr UINT CB_INSERTSTRING = 0x014A;
constexpr UINT CB_RESETCONTENT = 0x014B;
constexpr UINT CB_SETCURSEL = 0x014E;
constexpr UINT CBN_SELCHANGE = 1;
constexpr DWORD CBS_DROPDOWNLIST = 0x0003;
constexpr LRESULT CB_ERR = -1;
constexpr WPARAM MK_LBUTTON = 0x1;
constexpr WPARAM MK_RBUTTON = 0x2;
constexpr WPARAM MK_SHIFT = 0x4;
constexpr WPARAM MK_CONTROL = 0x8;
constexpr WPARAM MK_MBUTTON = 0x10;
constexpr int VK_LBUTTON = 0x01;
constexpr int VK_RBUTTON = 0x02;
constexpr int VK_MBUTTON = 0x04;
constexpr int VK_BACK = 0x08;
constexpr int VK_TAB = 0x09;
constexpr int VK_RETURN = 0x0D;
constexpr int VK_SHIFT = 0x10;
constexpr int VK_CONTROL = 0x11;
constexpr int VK_MENU = 0x12;
constexpr int VK_ESCAPE = 0x1B;
constexpr int VK_DELETE = 0x2E;
constexpr int HTCLIENT = 1;
constexpr UINT BM_GETCHECK = 0x00F0;
constexpr UINT BM_SETCHECK = 0x00F1;
constexpr UINT BN_CLICKED = 0;
constexpr UINT EN_CHANGE = 0x0300;
constexpr WPARAM BST_UNCHECKED = 0;
constexpr WPARAM BST_CHECKED = 1;

// Styles.
constexpr DWORD WS_OVERLAPPED = 0x00000000;
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_CAPTION = 0x00C00000;  // WS_BORDER | WS_DLGFRAME
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_DLGFRAME = 0x00400000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_THICKFRAME = 0x00040000;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000;  // caption, system menu, sizing frame, both boxes
constexpr DWORD WS_EX_DLGMODALFRAME = 0x00000001;
constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200;
constexpr DWORD WS_EX_COMPOSITED = 0x02000000;
constexpr DWORD DS_FIXEDSYS = 0x0008;
constexpr DWORD DS_CENTER = 0x0800;
constexpr DWORD DS_MODALFRAME = 0x80;
constexpr DWORD BS_DEFPUSHBUTTON = 0x1;
constexpr DWORD SS_ICON = 0x3;
constexpr DWORD ES_AUTOHSCROLL = 0x80;
constexpr UINT CS_VREDRAW = 0x1;
constexpr UINT CS_HREDRAW = 0x2;
constexpr UINT CS_DBLCLKS = 0x8;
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

constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
constexpr int GWLP_WNDPROC = -4;
constexpr int GWLP_HINSTANCE = -6;
constexpr int GWLP_HWNDPARENT = -8;  // a top-level window's owner
constexpr int GWLP_ID = -12;
constexpr int GWLP_USERDATA = -21;
constexpr int DWLP_MSGRESULT = 0;
constexpr int DWLP_USER = 16;

// Message boxes.
constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_ICONERROR = 0x10;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONWARNING = 0x30;
constexpr UINT MB_ICONINFORMATION = 0x40;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// ShowWindow.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOW = 5;
constexpr int SW_SHOWDEFAULT = 10;
// SetWindowPos.
constexpr UINT SWP_NOSIZE = 0x1;
constexpr UINT SWP_NOMOVE = 0x2;
constexpr UINT SWP_NOZORDER = 0x4;
constexpr UINT SWP_NOACTIVATE = 0x10;
constexpr UINT SWP_FRAMECHANGED = 0x20;
// PeekMessageW.
constexpr UINT PM_NOREMOVE = 0x0;
constexpr UINT PM_REMOVE = 0x1;
constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);

constexpr WORD LOWORD(std::uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
constexpr WORD HIWORD(std::uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
constexpr WPARAM MAKEWPARAM(WORD lo, WORD hi) { return static_cast<WPARAM>(lo) | (static_cast<WPARAM>(hi) << 16); }
inline const WCHAR* MAKEINTRESOURCEW(std::uintptr_t id) { return reinterpret_cast<const WCHAR*>(id & 0xFFFF); }
inline bool IS_INTRESOURCE(const void* p) { return (reinterpret_cast<std::uintptr_t>(p) >> 16) == 0; }
inline const char* MAKEINTRESOURCEA(std::uintptr_t id) { return reinterpret_cast<const char*>(id & 0xFFFF); }
constexpr LPARAM MAKELPARAM(WORD lo, WORD hi) {
  return static_cast<LPARAM>(static_cast<DWORD>(lo) | (static_cast<DWORD>(hi) << 16));
}
// Signed coordinates of a mouse message's lParam.
constexpr int GET_X_LPARAM(LPARAM l) { return static_cast<short>(l & 0xFFFF); }
constexpr int GET_Y_LPARAM(LPARAM l) { return static_cast<short>((l >> 16) & 0xFFFF); }

struct HICON__;
using HICON = HICON__*;
using HCURSOR = HICON;
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);

struct CREATESTRUCTW {
  void* lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy, cx, y, x;
  LONG style;
  LPCWSTR lpszName;
  LPCWSTR lpszClass;
  DWORD dwExStyle;
};

// The header every WM_NOTIFY record starts with.
struct NMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};

struct WNDCLASSW {
  UINT style = 0;
  WNDPROC lpfnWndProc = nullptr;
  int cbClsExtra = 0;
  int cbWndExtra = 0;
  HINSTANCE hInstance = nullptr;
  HICON hIcon = nullptr;
  HCURSOR hCursor = nullptr;
  void* hbrBackground = nullptr;  // a brush, or a system colour index plus one
  LPCWSTR lpszMenuName = nullptr;
  LPCWSTR lpszClassName = nullptr;
};

// A class with a small icon as well (the large one stands in for it when
// none is given).
struct WNDCLASSEXW {
  UINT cbSize = sizeof(WNDCLASSEXW);
  UINT style = 0;
  WNDPROC lpfnWndProc = nullptr;
  int cbClsExtra = 0;
  int cbWndExtra = 0;
  HINSTANCE hInstance = nullptr;
  HICON hIcon = nullptr;
  HCURSOR hCursor = nullptr;
  void* hbrBackground = nullptr;
  LPCWSTR lpszMenuName = nullptr;
  LPCWSTR lpszClassName = nullptr;
  HICON hIconSm = nullptr;
};

// A dialog template in DLGTEMPLATEEX form; only ever used by address.
struct DLGTEMPLATE;

extern "C++" {
KWIN_API ATOM RegisterClassW(const WNDCLASSW* wc);
KWIN_API ATOM RegisterClassExW(const WNDCLASSEXW* wc);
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

// Scroll bars: a scroll-bar control's own range and thumb (bar SB_CTL);
// the thumb stays inside the range. WM_VSCROLL tells the parent of a
// control's scroll code (low word of wParam), the thumb position for
// SB_THUMBPOSITION and SB_THUMBTRACK (high word) and the control (lParam).
constexpr int SB_CTL = 2;
constexpr int SB_LINEUP = 0;
constexpr int SB_LINEDOWN = 1;
constexpr int SB_PAGEUP = 2;
constexpr int SB_PAGEDOWN = 3;
constexpr int SB_THUMBPOSITION = 4;
constexpr int SB_THUMBTRACK = 5;
constexpr int SB_ENDSCROLL = 8;
KWIN_API BOOL SetScrollRange(HWND hwnd, int bar, int low, int high, BOOL redraw);
KWIN_API BOOL GetScrollRange(HWND hwnd, int bar, int* low, int* high);
KWIN_API int SetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw);
KWIN_API int GetScrollPos(HWND hwnd, int bar);
KWIN_API void InitCommonControls();

// Classes.
KWIN_API BOOL GetClassInfoW(HINSTANCE hInst, LPCWSTR name, WNDCLASSW* out);
KWIN_API ULONG_PTR GetClassLongPtrW(HWND hwnd, int index);
constexpr int GCLP_HBRBACKGROUND = -10;
constexpr int GCLP_HCURSOR = -12;
constexpr int GCLP_HICON = -14;
constexpr int GCLP_HICONSM = -34;
constexpr int GCL_STYLE = -26;
constexpr int GCL_CBWNDEXTRA = -18;

// Modal dialogs: the dialog runs until EndDialog; while nothing is queued for
// it the user actions of the driver (win32/driver.h) play. The answer is the
// value given to EndDialog, -1 when the template is damaged or missing.
KWIN_API INT_PTR DialogBoxIndirectParamW(HINSTANCE hInst, const DLGTEMPLATE* tmpl, HWND parent, DLGPROC proc,
                                         LPARAM init);
KWIN_API INT_PTR DialogBoxParamW(HINSTANCE hInst, LPCWSTR templateName, HWND parent, DLGPROC proc, LPARAM init);
KWIN_API INT_PTR DialogBoxParamA(HINSTANCE hInst, LPCSTR templateName, HWND parent, DLGPROC proc, LPARAM init);
KWIN_API HWND CreateDialogParamA(HINSTANCE hInst, LPCSTR templateName, HWND parent, DLGPROC proc, LPARAM init);
KWIN_API LRESULT DefDlgProcW(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam);
// Enter sends the default button's command (IDOK unless DM_SETDEFID set
// another), Escape IDCANCEL; every other message of the dialog or its
// controls is dispatched. FALSE for messages of other windows.
KWIN_API BOOL IsDialogMessageW(HWND dlg, MSG* msg);
KWIN_API LRESULT SendDlgItemMessageW(HWND dlg, int id, UINT msg, WPARAM wParam, LPARAM lParam);

// The message queue. GetMessageW on an empty queue first plays the next
// user action of the driver; when none is left it answers 0 as for WM_QUIT,
// since nobody would ever post anything.
KWIN_API BOOL GetMessageW(MSG* msg, HWND hwnd, UINT first, UINT last);
KWIN_API BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT first, UINT last, UINT remove);
KWIN_API BOOL TranslateMessage(const MSG* msg);
KWIN_API LRESULT DispatchMessageW(const MSG* msg);
KWIN_API void PostQuitMessage(int code);

// Geometry. Top-level windows are placed in screen coordinates, children in
// their parent's client coordinates; the frame around the client area
// follows the style (AdjustWindowRectEx).
KWIN_API BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD exStyle);
KWIN_API BOOL GetWindowRect(HWND hwnd, RECT* r);
KWIN_API BOOL ClientToScreen(HWND hwnd, POINT* p);
KWIN_API BOOL ScreenToClient(HWND hwnd, POINT* p);
KWIN_API int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count);
KWIN_API BOOL SetWindowPos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags);
KWIN_API BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
KWIN_API HWND GetDesktopWindow();
KWIN_API BOOL IsWindowVisible(HWND hwnd);
KWIN_API HWND FindWindowW(LPCWSTR className, LPCWSTR title);
KWIN_API BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
// Sends WM_PAINT when the window was invalidated.
KWIN_API BOOL UpdateWindow(HWND hwnd);
KWIN_API LONG GetWindowLongW(HWND hwnd, int index);
KWIN_API LONG SetWindowLongW(HWND hwnd, int index, LONG value);

// Metrics of the model's screen.
constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_CXVSCROLL = 2;
constexpr int SM_CYHSCROLL = 3;
KWIN_API int GetSystemMetrics(int index);

// Focus and capture.
KWIN_API HWND SetFocus(HWND hwnd);
KWIN_API HWND GetFocus();
KWIN_API HWND SetCapture(HWND hwnd);
KWIN_API BOOL ReleaseCapture();
KWIN_API HWND GetCapture();

// Pointer-leave reports: after TrackMouseEvent with TME_LEAVE the window is
// sent WM_MOUSELEAVE once, when the driver's mouse (win32::Mouse) moves to
// another window or outside its client area, or when another window asks;
// TME_CANCEL withdraws the request. One window is tracked at a time.
constexpr UINT WM_MOUSELEAVE = 0x02A3;
constexpr DWORD TME_LEAVE = 0x00000002;
constexpr DWORD TME_CANCEL = 0x80000000;
struct TRACKMOUSEEVENT {
  DWORD cbSize;
  DWORD dwFlags;
  HWND hwndTrack;
  DWORD dwHoverTime;
};
KWIN_API BOOL TrackMouseEvent(TRACKMOUSEEVENT* track);
KWIN_API BOOL ShowCaret(HWND hwnd);

// Timers fire from the driver's clock (win32::AdvanceClock), never by
// themselves; GetTickCount reads the same clock.
KWIN_API UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc);
KWIN_API BOOL KillTimer(HWND hwnd, UINT_PTR id);
KWIN_API DWORD GetTickCount();

// Keys: the state the driver set (high bit down, low bit toggled).
KWIN_API SHORT GetKeyState(int key);
KWIN_API SHORT GetAsyncKeyState(int key);

// Cursors. The system cursors are shared handles; created ones carry their
// planes.
inline const WCHAR* IDC_ARROW = MAKEINTRESOURCEW(32512);
inline const WCHAR* IDC_IBEAM = MAKEINTRESOURCEW(32513);
inline const WCHAR* IDC_WAIT = MAKEINTRESOURCEW(32514);
inline const WCHAR* IDC_CROSS = MAKEINTRESOURCEW(32515);
inline const WCHAR* IDC_SIZEALL = MAKEINTRESOURCEW(32646);
inline const WCHAR* IDC_HAND = MAKEINTRESOURCEW(32649);
inline const WCHAR* IDI_HAND = MAKEINTRESOURCEW(32513);
inline const WCHAR* IDI_QUESTION = MAKEINTRESOURCEW(32514);
inline const WCHAR* IDI_EXCLAMATION = MAKEINTRESOURCEW(32515);
inline const WCHAR* IDI_ASTERISK = MAKEINTRESOURCEW(32516);
KWIN_API HCURSOR LoadCursorW(HINSTANCE hInst, LPCWSTR name);
KWIN_API HICON LoadIconW(HINSTANCE hInst, LPCWSTR name);
KWIN_API HCURSOR CreateCursor(HINSTANCE hInst, int hotX, int hotY, int width, int height, const void* andPlane,
                              const void* xorPlane);
KWIN_API BOOL DestroyCursor(HCURSOR cursor);
KWIN_API HCURSOR SetCursor(HCURSOR cursor);
KWIN_API HCURSOR GetCursor();
KWIN_API BOOL GetCursorPos(POINT* p);
KWIN_API BOOL SetCursorPos(int x, int y);
}
