// The standard headers the compiler holds itself, and the language version
// it answers to.
#pragma once

#include <string>

namespace OSL_Kalo::detail {

constexpr int kOslVersionMajor = 1;
constexpr int kOslVersionMinor = 12;
constexpr int kOslVersionPatch = 0;

// The text of the standard header of that name ("stdosl.h", "color2.h",
// ...), or null for a name that is not one.
const char* standardHeader(const std::string& name);

}  // namespace OSL_Kalo::detail
