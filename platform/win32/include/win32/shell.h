#pragma once
// Starting documents and programs through the shell. Nothing is started:
// every launch is recorded (win32::ShellLog). A file that names a URL
// (a scheme and ':') is opened only when the scheme is http or https;
// anything else is refused with SE_ERR_ACCESSDENIED and recorded as refused.
#include "win32/types.h"

constexpr INT_PTR SE_ERR_FNF = 2;
constexpr INT_PTR SE_ERR_ACCESSDENIED = 5;

extern "C++" {
// Answers a value above 32 on success, an error code up to 32 otherwise.
KWIN_API HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                                 int show);
KWIN_API HINSTANCE ShellExecuteA(HWND hwnd, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory, int show);
}
