#pragma once
// Global memory blocks (fixed blocks only: the handle is the pointer). The
// stand-in knows each block's size, so a dialog template built in one is
// read no further than the block holds.
#include "win32/types.h"

using HGLOBAL = HANDLE;
constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;

extern "C++" {
KWIN_API HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
KWIN_API HGLOBAL GlobalFree(HGLOBAL block);  // null on success
KWIN_API SIZE_T GlobalSize(HGLOBAL block);
KWIN_API void* GlobalLock(HGLOBAL block);
KWIN_API BOOL GlobalUnlock(HGLOBAL block);
}

namespace win32 {
// The bytes from `p` to the end of the global block holding it; 0 when no
// block holds it.
KWIN_API size_t GlobalBytesFrom(const void* p);
}  // namespace win32
