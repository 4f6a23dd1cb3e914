#pragma once
// The clipboard: an in-process record (win32::ClipboardBitmap reads it).
#include "win32/types.h"

constexpr UINT CF_TEXT = 1;
constexpr UINT CF_BITMAP = 2;
constexpr UINT CF_UNICODETEXT = 13;

extern "C++" {
KWIN_API BOOL OpenClipboard(HWND owner);
KWIN_API BOOL CloseClipboard();
KWIN_API BOOL EmptyClipboard();
// The clipboard owns what it is given (a bitmap for CF_BITMAP). Fails when
// the clipboard is not open.
KWIN_API HANDLE SetClipboardData(UINT format, HANDLE data);
KWIN_API HANDLE GetClipboardData(UINT format);
KWIN_API BOOL IsClipboardFormatAvailable(UINT format);
}
