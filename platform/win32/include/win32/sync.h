#pragma once
// Critical sections by their Windows names (recursive, as on Windows).
#include "win32/types.h"

struct CRITICAL_SECTION {
  void* impl = nullptr;
  DWORD spinCount = 0;
};
extern "C++" {
KWIN_API void InitializeCriticalSection(CRITICAL_SECTION* cs);
KWIN_API BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* cs, DWORD spin);
KWIN_API void EnterCriticalSection(CRITICAL_SECTION* cs);
KWIN_API BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs);
KWIN_API void LeaveCriticalSection(CRITICAL_SECTION* cs);
KWIN_API void DeleteCriticalSection(CRITICAL_SECTION* cs);
}
