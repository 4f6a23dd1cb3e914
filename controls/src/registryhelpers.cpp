/*
 * Reads and writes single registry values. The integer functions and writeRegistryString take a
 * key path below HKEY_LOCAL_MACHINE, while readRegistryText takes a path that may start with the
 * name of a root key. Writes share one helper that logs a failure and returns false; reads report
 * no failure and hand back the caller's default instead.
 */
#include "controls/registryhelpers.h"

#include <cstring>
#include <string>

#include "controls/debuglog.h"
#include "win32/registry.h"

namespace {
// `out` must have room for kRegistryTextUnits units. Longer text is cut to leave space for the
// terminator, and null text gives an empty string.
void copyText(WCHAR* out, const WCHAR* text) {
  if (!out) return;
  int n = 0;
  for (; text && text[n] && n < kRegistryTextUnits - 1; ++n) out[n] = text[n];
  out[n] = 0;
}

// Creates the key if it does not exist yet. Writing under HKEY_LOCAL_MACHINE normally needs
// administrator rights, so a failure here is an ordinary outcome for callers to handle. `size`
// counts bytes, including a text's terminator.
bool write(const char* subKey, const char* valueName, DWORD type, const BYTE* data, DWORD size) {
  HKEY key = nullptr;
  LSTATUS r = RegCreateKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key,
                              nullptr);
  if (r == ERROR_SUCCESS) {
    r = RegSetValueExA(key, valueName, 0, type, data, size);
    RegCloseKey(key);
  }
  if (r != ERROR_SUCCESS) {
    logPrintf("Registry: cannot write \"%s\" under HKEY_LOCAL_MACHINE\\%s (error %d)\n", valueName ? valueName : "",
              subKey ? subKey : "", static_cast<int>(r));
    return false;
  }
  return true;
}

struct Root {
  const char16_t* name;
  std::uintptr_t key;
};
constexpr Root kRoots[] = {{u"HKEY_CLASSES_ROOT", 0x80000000},       {u"HKEY_CURRENT_USER", 0x80000001},
                           {u"HKEY_LOCAL_MACHINE", 0x80000002},      {u"HKEY_USERS", 0x80000003},
                           {u"HKEY_PERFORMANCE_DATA", 0x80000004},   {u"HKEY_CURRENT_CONFIG", 0x80000005},
                           {u"HKEY_DYN_DATA", 0x80000006},           {u"HKEY_PERFORMANCE_TEXT", 0x80000050},
                           {u"HKEY_PERFORMANCE_NLSTEXT", 0x80000060}};
}  // namespace

std::int32_t readRegistryInt(const char* subKey, const char* valueName, std::int32_t defaultValue) {
  std::int32_t result = defaultValue;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return result;
  // Only a number is a number: four bytes of a text are not read as one.
  DWORD type = 0, size = 4;
  // The value is read into its own variable, so a failed or wrongly typed read cannot disturb the
  // default in `result`.
  std::int32_t v = 0;
  if (RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) == ERROR_SUCCESS &&
      type == REG_DWORD && size == 4)
    result = v;
  RegCloseKey(key);
  return result;
}

bool writeRegistryInt(const char* subKey, const char* valueName, std::int32_t value) {
  return write(subKey, valueName, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
}

bool writeRegistryString(const char* subKey, const char* valueName, const char* text) {
  if (!text) text = "";
  // The added 1 stores the terminator along with the text, as REG_SZ data should have it.
  return write(subKey, valueName, REG_SZ, reinterpret_cast<const BYTE*>(text),
               static_cast<DWORD>(std::strlen(text) + 1));
}

void readRegistryText(const WCHAR* keyPath, const WCHAR* valueName, WCHAR* out, const WCHAR* defaultText) {
  if (!out) return;
  const std::u16string path = keyPath ? keyPath : u"";
  const size_t slash = path.find(u'\\');
  HKEY root = HKEY_LOCAL_MACHINE;
  std::u16string sub = path;
  // "HKEY_CURRENT_USER\Software" splits into that root and "Software". A path without a backslash
  // is taken whole below HKEY_LOCAL_MACHINE. An unknown first part is still cut off, and the rest
  // is looked up there as well.
  if (slash != std::u16string::npos) {
    const std::u16string first = path.substr(0, slash);
    sub = path.substr(slash + 1);
    for (const Root& r : kRoots)
      if (first == r.name) root = reinterpret_cast<HKEY>(r.key);
  }
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, sub.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    copyText(out, defaultText);
    return;
  }
  // The size is given in bytes. A value that does not fit makes the query fail, so the caller gets
  // the default and not a shortened text.
  WCHAR buffer[kRegistryTextUnits];
  DWORD type = 0, size = sizeof(buffer);
  const LSTATUS r = RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  // Closed before the result is judged, so that both ways out release the key.
  RegCloseKey(key);
  // A stored text need not end in a terminator: one is placed after the
  // bytes that came.
  if (r != ERROR_SUCCESS || type != REG_SZ) {
    copyText(out, defaultText);
    return;
  }
  // The returned size is in bytes: 10 bytes are 5 units, so the terminator goes to index 5. When
  // the data fills the whole buffer, its last unit is overwritten instead.
  const size_t units = size / sizeof(WCHAR);
  buffer[units < static_cast<size_t>(kRegistryTextUnits) ? units : kRegistryTextUnits - 1] = 0;
  copyText(out, buffer);
}

// Gives an empty string when the value cannot be read; `out` needs the same room as for
// readRegistryText.
void getDocumentsFolder(WCHAR* out) {
  readRegistryText(u"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                   u"Personal", out, u"");
}
