#pragma once
// Settings in the registry: an integer and a text under the controls' own
// root (HKEY_LOCAL_MACHINE, narrow key and value names), a text under a key
// path that names its own root, and the user's documents folder. Reads fall
// back to a default; a write that the registry refuses (a normal user cannot
// write under HKEY_LOCAL_MACHINE) is reported in the debug log and answered
// false.
#include <cstdint>

#include "win32/types.h"

// The stored number of a REG_DWORD value, else the default.
std::int32_t readRegistryInt(const char* subKey, const char* valueName, std::int32_t defaultValue);
bool writeRegistryInt(const char* subKey, const char* valueName, std::int32_t value);
// `text` is UTF-8; stored as REG_SZ.
bool writeRegistryString(const char* subKey, const char* valueName, const char* text);

// Output buffers of the text reads hold this many UTF-16 code units with the
// terminator; a longer value is not read (the default is used).
constexpr int kRegistryTextUnits = 128;
// "ROOT\sub\key": the root name exactly as Windows spells it, else the path
// (after its first backslash, when it has one) is opened under
// HKEY_LOCAL_MACHINE. `out` takes the value, or `defaultText` (cut to fit)
// when the key or a REG_SZ value of that name cannot be read.
void readRegistryText(const WCHAR* keyPath, const WCHAR* valueName, WCHAR* out, const WCHAR* defaultText);
// The current user's documents folder, empty when the registry does not say.
void getDocumentsFolder(WCHAR* out);
