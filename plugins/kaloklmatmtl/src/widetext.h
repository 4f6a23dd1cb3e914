#pragma once
// The host's wide strings and the material files' UTF-8 names, as whole strings.
#include <string>

namespace KaloKLmat {

// A null text gives an empty string.
std::u16string toUtf16(const char* text);
std::string toUtf8(const char16_t* text);

}  // namespace KaloKLmat
