// The renderer core's GLSL compiler: GLSL 1.10 to 1.50 fragment shaders
// with the kl_ built-ins, checked by glslang and lowered to the compiler's
// own intermediate form (kalo/glslir.h). Shader text is untrusted: sizes
// are bounded and #include reads only regular files inside the allowed
// folders.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "kalo/glslcore.h"
#include "kalo/glslir.h"

namespace KUtils {

struct GlslCompilerSettings {
  // Folders #include may read from (besides the folder of the file being
  // compiled); none: includes are refused.
  std::vector<std::string> includeFolders;
  std::size_t maxSourceBytes = std::size_t(1) << 20;  // one file
  std::size_t maxTotalBytes = std::size_t(4) << 20;   // the shader and its includes
  int maxIncludeDepth = 16;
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
