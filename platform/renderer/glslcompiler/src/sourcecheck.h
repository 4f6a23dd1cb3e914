// Shader text checked before glslang reads it. glslang expands macros
// without a bound and walks its tree recursively, so a few hundred bytes of
// nested #defines can ask for gigabytes, and a long chain of operators or
// swizzles overflows the stack. The check counts what the preprocessor
// would produce (tokens after expansion, per statement and in all) and how
// deeply brackets nest, without expanding anything, and refuses the text
// with the line where a bound is first passed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "glslcompiler/glslcompiler.h"

namespace KUtils::glslc {

// The shader's bounds, and how deeply includes may nest.
struct SourceLimits : GlslSourceLimits {
  int maxIncludeDepth = 16;
};

// Reads the text an #include names (as the compile will); false when it
// cannot be read, which the compile itself then reports.
using IncludeReader =
    std::function<bool(const std::string& header, const std::string& includer, int depth, std::string& text)>;

// True when the text and what it includes stay within the limits; false
// with "line N: reason" (the include's name before it for a line of an
// included file).
bool checkSource(const std::string& text, const SourceLimits& limits, const IncludeReader& readInclude,
                 std::string& why);

}  // namespace KUtils::glslc
