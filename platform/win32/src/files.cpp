#include "win32/files.h"

#include <cstdlib>
#include <string>

namespace {
std::string utf8(const WCHAR* w) {
  std::string s;
  for (; w && *w; ++w) {
    char32_t c = *w;
    if (c >= 0xD800 && c < 0xDC00 && w[1] >= 0xDC00 && w[1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (w[1] - 0xDC00);
      ++w;
    }
    if (c < 0x80) s.push_back(static_cast<char>(c));
    else if (c < 0x800) { s.push_back(static_cast<char>(0xC0 | (c >> 6))); s.push_back(static_cast<char>(0x80 | (c & 0x3F))); }
    else if (c < 0x10000) { s.push_back(static_cast<char>(0xE0 | (c >> 12))); s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F))); s.push_back(static_cast<char>(0x80 | (c & 0x3F))); }
    else { s.push_back(static_cast<char>(0xF0 | (c >> 18))); s.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F))); s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F))); s.push_back(static_cast<char>(0x80 | (c & 0x3F))); }
  }
  return s;
}
}  // namespace

DWORD GetTempPathW(DWORD bufSize, LPWSTR buf) {
  const char* env = std::getenv("TMPDIR");
  std::string dir = env && *env ? env : "/tmp";
  if (dir.back() != '/') dir.push_back('/');
  // The folder's name is UTF-8 on disk and UTF-16 here.
  std::u16string w;
  for (size_t i = 0; i < dir.size();) {
    const unsigned char c = static_cast<unsigned char>(dir[i]);
    const size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
    char32_t cp = len == 1 ? c : c & (0x3F >> (len - 1));
    for (size_t k = 1; k < len && i + k < dir.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(dir[i + k]) & 0x3F);
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      w.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      w.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      w.push_back(static_cast<char16_t>(cp));
    }
  }
  const DWORD n = static_cast<DWORD>(w.size());
  if (!buf || bufSize <= n) return n + 1;
  for (DWORD i = 0; i < n; ++i) buf[i] = w[i];
  buf[n] = 0;
  return n;
}

FILE* _wfopen(LPCWSTR path, LPCWSTR mode) {
  if (!path || !mode) return nullptr;
  std::string m;
  for (const WCHAR* p = mode; *p; ++p)
    if (*p != u't') m.push_back(static_cast<char>(*p));
  if (m.find('b') == std::string::npos) m.push_back('b');
  return std::fopen(utf8(path).c_str(), m.c_str());
}
