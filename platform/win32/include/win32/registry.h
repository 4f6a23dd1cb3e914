#pragma once
// The registry: an in-memory tree of keys under the predefined roots, with
// REG_DWORD and REG_SZ (and any other typed bytes) values. The process runs
// as a normal user: creating keys or writing values under
// HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT, HKEY_USERS and the configuration
// and performance roots fails with ERROR_ACCESS_DENIED, as it would without
// elevation (win32::SetRegistryElevated lifts this for test set-up).
#include "win32/types.h"

struct HKEY__;
using HKEY = HKEY__*;
using LSTATUS = LONG;
using REGSAM = DWORD;
using PHKEY = HKEY*;

inline const HKEY HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000000));
inline const HKEY HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001));
inline const HKEY HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002));
inline const HKEY HKEY_USERS = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000003));
inline const HKEY HKEY_PERFORMANCE_DATA = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000004));
inline const HKEY HKEY_CURRENT_CONFIG = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000005));
inline const HKEY HKEY_DYN_DATA = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000006));
inline const HKEY HKEY_PERFORMANCE_TEXT = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000050));
inline const HKEY HKEY_PERFORMANCE_NLSTEXT = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000060));

constexpr LSTATUS ERROR_SUCCESS = 0;
constexpr LSTATUS ERROR_FILE_NOT_FOUND = 2;
constexpr LSTATUS ERROR_ACCESS_DENIED = 5;
constexpr LSTATUS ERROR_INVALID_HANDLE = 6;
constexpr LSTATUS ERROR_INVALID_PARAMETER = 87;
constexpr LSTATUS ERROR_MORE_DATA = 234;

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;
constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;

extern "C++" {
// Sub-key paths use '\' between names, compared without regard to case.
KWIN_API LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result);
KWIN_API LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result);
KWIN_API LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR cls, DWORD options, REGSAM access,
                                 const void* security, PHKEY result, DWORD* disposition);
KWIN_API LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, char* cls, DWORD options, REGSAM access,
                                 const void* security, PHKEY result, DWORD* disposition);
KWIN_API LSTATUS RegCloseKey(HKEY key);
// A null `data` asks for the size only; a buffer that is too small answers
// ERROR_MORE_DATA with the needed size and leaves the buffer alone. The A
// form converts REG_SZ to UTF-8.
KWIN_API LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
KWIN_API LSTATUS RegQueryValueExA(HKEY key, LPCSTR name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
// The A form takes REG_SZ as UTF-8 and stores it as UTF-16.
KWIN_API LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
KWIN_API LSTATUS RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
KWIN_API LSTATUS RegDeleteValueW(HKEY key, LPCWSTR name);
}
