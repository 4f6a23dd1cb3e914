/*
 * Finds the temporary folder and opens files by UTF-16 path, converting to and from the UTF-8
 * names on disk.
 */
#include "win32/files.h"
#include "win32/text.h"

#include <cstdlib>
#include <string>

DWORD GetTempPathW(DWORD bufSize, LPWSTR buf) {
  const char* env = std::getenv("TMPDIR");
  std::string dir = env && *env ? env : "/tmp";
  if (dir.back() != '/') dir.push_back('/');
  // The folder's name is UTF-8 on disk and UTF-16 here.
  const std::u16string w = Utf8ToUtf16(dir);
  const DWORD n = static_cast<DWORD>(w.size());
  // Too small a buffer gets the size with terminator; success returns the length without it.
  if (!buf || bufSize <= n) return n + 1;
  for (DWORD i = 0; i < n; ++i) buf[i] = w[i];
  buf[n] = 0;
  return n;
}

FILE* _wfopen(LPCWSTR path, LPCWSTR mode) {
  if (!path || !mode) return nullptr;
  // Files open in binary whatever the mode says: "rt" becomes "rb".
  std::string m;
  for (const WCHAR* p = mode; *p; ++p)
    if (*p != u't') m.push_back(static_cast<char>(*p));
  if (m.find('b') == std::string::npos) m.push_back('b');
  return std::fopen(Utf16ToUtf8(path).c_str(), m.c_str());
}
