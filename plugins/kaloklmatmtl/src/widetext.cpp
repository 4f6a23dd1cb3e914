/*
 * Converts whole strings between UTF-8 and UTF-16 in two passes: a call without a buffer gives the
 * length, a second fills a string one unit longer, and resize cuts that extra unit off again.
 */
#include "widetext.h"

#include "kutils/textencoding.h"

namespace KaloKLmat {

std::u16string toUtf16(const char* text) {
  if (!text) return std::u16string();
  const int n = KUtils::utf8ToUtf16(text, nullptr, 0);
  std::u16string out(static_cast<std::size_t>(n) + 1, u'\0');
  KUtils::utf8ToUtf16(text, out.data(), n + 1);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string toUtf8(const char16_t* text) {
  if (!text) return std::string();
  const int n = KUtils::utf16ToUtf8(text, nullptr, 0);
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  KUtils::utf16ToUtf8(text, out.data(), n + 1);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace KaloKLmat
