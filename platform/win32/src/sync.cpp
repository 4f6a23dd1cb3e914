/*
 * Critical sections built on a heap-allocated recursive mutex: a thread may enter again and must
 * leave as often, and each section has to be initialised before use and deleted afterwards.
 */
#include "win32/sync.h"

#include <mutex>

void InitializeCriticalSection(CRITICAL_SECTION* cs) {
  cs->impl = new std::recursive_mutex();
  cs->spinCount = 0;
}

BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* cs, DWORD spin) {
  InitializeCriticalSection(cs);
  // Only stored; entering does not consult it.
  cs->spinCount = spin;
  return TRUE;
}

void EnterCriticalSection(CRITICAL_SECTION* cs) { static_cast<std::recursive_mutex*>(cs->impl)->lock(); }
BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs) { return static_cast<std::recursive_mutex*>(cs->impl)->try_lock(); }
void LeaveCriticalSection(CRITICAL_SECTION* cs) { static_cast<std::recursive_mutex*>(cs->impl)->unlock(); }

void DeleteCriticalSection(CRITICAL_SECTION* cs) {
  delete static_cast<std::recursive_mutex*>(cs->impl);
  cs->impl = nullptr;
}
