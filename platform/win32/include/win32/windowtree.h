#pragma once
// Walking the window tree (ancestors, children) and confining the cursor.
#include "win32/ui.h"

constexpr UINT GA_PARENT = 1;
constexpr UINT GA_ROOT = 2;
constexpr UINT GA_ROOTOWNER = 3;

// Sizing cursors.
inline const WCHAR* IDC_SIZENWSE = MAKEINTRESOURCEW(32642);
inline const WCHAR* IDC_SIZENESW = MAKEINTRESOURCEW(32643);
inline const WCHAR* IDC_SIZEWE = MAKEINTRESOURCEW(32644);
inline const WCHAR* IDC_SIZENS = MAKEINTRESOURCEW(32645);

using WNDENUMPROC = BOOL (*)(HWND, LPARAM);

extern "C++" {
// GA_PARENT: the parent (null for a top-level window); GA_ROOT and
// GA_ROOTOWNER: the top-level window the window belongs to (itself when it
// is one). Null for a window that does not exist.
KWIN_API HWND GetAncestor(HWND hwnd, UINT flags);
// Every descendant in creation order, depth first, until the procedure
// answers FALSE. FALSE when the parent does not exist.
KWIN_API BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam);
// Keeps the cursor inside the screen rectangle (null: anywhere). The model
// only records it; GetClipCursor answers the screen when nothing confines.
KWIN_API BOOL ClipCursor(const RECT* rect);
KWIN_API BOOL GetClipCursor(RECT* rect);
}
