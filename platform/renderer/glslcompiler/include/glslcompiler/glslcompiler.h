// The renderer core's GLSL compiler: GLSL 1.10 to 1.50 fragment shaders
// with the kl_ built-ins, checked by glslang and lowered to the compiler's
// own intermediate form (kalo/glslir.h). Shader text is untrusted: sizes
// are bounded and #include reads only regular files inside the allowed
// folders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "glslcompiler/glslir.h"
#include "kalo/glslcore.h"

namespace KUtils {

// Bounds on shader text, checked before glslang reads it: glslang expands
// macros without a bound and walks its tree recursively.
struct GlslSourceLimits {
  // Tokens the preprocessor may produce from the whole shader.
  std::uint64_t maxExpandedTokens = std::uint64_t(4) << 20;
  // Tokens of one statement after expansion: what bounds the depth of the
  // tree an operator or swizzle chain makes.
  std::uint64_t maxStatementTokens = 20000;
  // Nesting of ( [ { in the text.
  int maxBracketDepth = 256;
  // Steps the count itself may take (macro bodies visited).
  std::uint64_t maxWork = std::uint64_t(4) << 20;
};

struct GlslCompilerSettings {
  // Folders #include may read from (besides the folder of the file being
  // compiled); none: includes are refused.
  std::vector<std::string> includeFolders;
  std::size_t maxSourceBytes = std::size_t(1) << 20;  // one file
  std::size_t maxTotalBytes = std::size_t(4) << 20;   // the shader and its includes
  int maxIncludeDepth = 16;
  // What the text may expand to and how deeply it may nest before glslang
  // reads it (the include depth is maxIncludeDepth).
  GlslSourceLimits sourceLimits;
  // Where native code finds the natives it calls by name; none: the
  // process's exported symbols.
  GlslNativeResolver resolveNative = nullptr;
};

// A compiler instance with these settings; released through release().
GlslCore* newGlslCompiler(const GlslCompilerSettings& settings);
// The factory for setGlslCoreFactory: default settings.
GlslCore* makeGlslCompiler();

// The compiled form a program of this compiler holds (null for programs of
// other compilers).
const glslir::Module* glslModuleOf(GlslProgram* program);

// Uniforms the material feeds itself rather than through tweaks: they are
// reflected with flag 0x1 only.
extern const char* const kHiddenUniforms[3];

}  // namespace KUtils
