// What a lowered module is checked for before either backend sees it, so
// that a shader is refused with the same message whichever way it is run:
// GLSL has no recursion, and no variable may ask for more storage than a
// render can give every thread and ray depth.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "glslcompiler/glslir.h"

namespace KUtils::glslc {

// Marks the functions main reaches; false with "line N: function 'f' calls
// itself (recursion)" when one of them can call itself, or with the reason
// for a damaged module.
bool checkCalls(const glslir::Module& module, std::vector<bool>& reachable, std::string& why);

// Largest uniform, global or output, and all of them together; largest
// local or parameter, and all of one function's together. The bytecode
// machine holds a copy of every global in each machine (one per render
// thread and ray depth) and a function's locals in each of its frames, so
// these bound what a shader costs a render, not only one run.
constexpr std::uint64_t kMaxGlobalBytes = std::uint64_t(4) << 20;
constexpr std::uint64_t kMaxGlobalsBytes = std::uint64_t(4) << 20;
constexpr std::uint64_t kMaxLocalBytes = std::uint64_t(256) << 10;
constexpr std::uint64_t kMaxFunctionLocalsBytes = std::uint64_t(1) << 20;

// Every variable's byte size (in 64 bits) within the bounds above; false
// with "line N: 'name' is too large (B bytes, at most M)" for the first
// that is not.
bool checkSizes(const glslir::Module& module, std::string& why);

}  // namespace KUtils::glslc
