/*
 * Keeps one error code per thread, zero until that thread sets it.
 */
#include "win32/module.h"

namespace {
thread_local DWORD lastError = 0;
}

DWORD GetLastError() { return lastError; }
void SetLastError(DWORD code) { lastError = code; }
