#pragma once
// The file calls host-side code makes by name: the temporary folder and
// wide-path fopen. Paths are UTF-16 in memory and UTF-8 on disk.
#include <cstdio>

#include "win32/types.h"

extern "C++" {
// "$TMPDIR/" (or "/tmp/"), with a trailing separator; the length, or the
// size needed when the buffer is too small.
KWIN_API DWORD GetTempPathW(DWORD bufSize, LPWSTR buf);
// Text mode is binary mode: no line-end translation.
KWIN_API FILE* _wfopen(LPCWSTR path, LPCWSTR mode);
}
