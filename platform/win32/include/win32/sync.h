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

// Events: manual-reset ones stay signalled until ResetEvent; an auto-reset
// one wakes one wait and is reset by it. Usable from any thread; waits are
// in win32/hooks.h too (MsgWaitForMultipleObjects).
struct SECURITY_ATTRIBUTES;
extern "C++" {
KWIN_API HANDLE CreateEventW(SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
KWIN_API HANDLE CreateEventA(SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState, LPCSTR name);
KWIN_API BOOL SetEvent(HANDLE event);
KWIN_API BOOL ResetEvent(HANDLE event);
// WAIT_OBJECT_0 (0) when signalled, WAIT_TIMEOUT (258) after `ms`
// (0xFFFFFFFF: for ever), WAIT_FAILED (0xFFFFFFFF) for no event.
KWIN_API DWORD WaitForSingleObject(HANDLE handle, DWORD ms);
// Closes an event; FALSE for anything else.
KWIN_API BOOL CloseHandle(HANDLE handle);
}
