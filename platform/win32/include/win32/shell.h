#pragma once
// Starting documents and programs through the shell. Nothing is started:
// every launch is recorded (win32::ShellLog). A file that names a URL
// (a scheme and ':') is opened only when the scheme is http or https;
// anything else is refused with SE_ERR_ACCESSDENIED and recorded as refused.
#include "win32/types.h"

constexpr INT_PTR SE_ERR_FNF = 2;
constexpr INT_PTR SE_ERR_ACCESSDENIED = 5;

// Files dropped on a window: WM_DROPFILES carries the drop (wparam) to a
// window that accepts files.
constexpr UINT WM_DROPFILES = 0x0233;
struct HDROP__;
using HDROP = HDROP__*;

extern "C++" {
KWIN_API void DragAcceptFiles(HWND hwnd, BOOL accept);
// Index 0xFFFFFFFF: the number of files. A null buffer: the length of file
// `index`; else at most size - 1 characters of it and a terminator, and the
// number copied. 0 for an index outside the drop.
KWIN_API UINT DragQueryFileW(HDROP drop, UINT index, LPWSTR file, UINT size);
// The drop's memory is the sender's; finishing it changes nothing here.
KWIN_API void DragFinish(HDROP drop);
// Answers a value above 32 on success, an error code up to 32 otherwise.
KWIN_API HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                                 int show);
KWIN_API HINSTANCE ShellExecuteA(HWND hwnd, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory, int show);
}
