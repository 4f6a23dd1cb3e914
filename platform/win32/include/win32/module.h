#pragma once
// Modules: real shared objects loaded by path and virtual modules the host
// registers in-process (e.g. "sme.gup"), found by name as Windows would.
// A module's handle is its load address, the handle its resources are
// registered under.
#include <string>

#include "win32/types.h"

using FARPROC = void (*)();

extern "C++" {
KWIN_API HMODULE LoadLibraryW(LPCWSTR path);
KWIN_API HMODULE LoadLibraryA(LPCSTR path);
KWIN_API BOOL FreeLibrary(HMODULE h);
// Alias tables (decorated names, "#<ordinal>") first, then the symbol.
KWIN_API FARPROC GetProcAddress(HMODULE h, LPCSTR name);
// Loaded modules only (case- and extension-insensitive); null name: the
// main program.
KWIN_API HMODULE GetModuleHandleW(LPCWSTR name);
// A null handle names the main program: the path the host gave
// (win32::SetMainProgramPath), else the running program's own file.
KWIN_API DWORD GetModuleFileNameW(HMODULE h, LPWSTR buf, DWORD size);
KWIN_API DWORD GetLastError();
KWIN_API void SetLastError(DWORD code);
// Asks that the module hear no thread attach and detach; this loader tells
// modules of neither, so it only checks the handle (FALSE for null).
KWIN_API BOOL DisableThreadLibraryCalls(HMODULE h);
// The system debug output: each text joins a process-wide log that tests
// read (win32::DebugOutput), and goes to nothing else.
KWIN_API void OutputDebugStringW(LPCWSTR text);
KWIN_API void OutputDebugStringA(LPCSTR text);
}

namespace win32 {
// The handle of the module holding `address` (its load address).
KWIN_API HMODULE ModuleOfAddress(const void* address);
// A module that lives in this process without a file of its own.
KWIN_API HMODULE RegisterVirtualModule(const char* name);
KWIN_API void UnregisterVirtualModule(HMODULE h);
KWIN_API void AddProcAlias(HMODULE h, const char* alias, FARPROC proc);
// Why the calling thread's last LoadLibrary failed, in the system loader's
// words (empty after a success).
KWIN_API std::string LastLoadErrorText();
// What OutputDebugString was given since the last clear, in order, as
// UTF-8. Safe from many threads.
KWIN_API std::string DebugOutput();
KWIN_API void ClearDebugOutput();
// The path the main program answers to (the host program's, as on the
// host's own system: ".../3dsmax.exe"); empty goes back to the running
// program's file.
KWIN_API void SetMainProgramPath(const std::string& pathUtf8);
// The handle of the calling module (a static in each module's copy).
inline HMODULE ThisModule() {
  static const char marker = 0;
  return ModuleOfAddress(&marker);
}
}  // namespace win32
