#pragma once
// UTF-8 <-> UTF-16, the one conversion of the platform layers: files, paths
// and the console are UTF-8, host and Windows text is UTF-16.
#include <string>
#include <string_view>

#include "win32/types.h"

// Invalid UTF-8 bytes become U+FFFD; lone surrogates are written as their
// three-byte form (and read back), so that any UTF-16 text round-trips.
KWIN_API std::u16string Utf8ToUtf16(std::string_view s);
KWIN_API std::string Utf16ToUtf8(std::u16string_view s);
// A null pointer is the empty text.
inline std::string Utf16ToUtf8(const WCHAR* s) {
  return Utf16ToUtf8(s ? std::u16string_view(s) : std::u16string_view());
}
