// The compiler's intermediate form as LLVM IR: one entry function that takes
// the backend's invocation record, the shader's functions, its globals,
// outputs and served built-ins in a state block of the run's ray depth, and
// calls of the host's natives by their names.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "glslcompiler/glslir.h"
#include "nativebackend.h"

namespace llvm {
class LLVMContext;
class Module;
}  // namespace llvm

namespace KUtils::glslc {

// The name of the generated entry: void (NativeInvocation*).
extern const char* const kNativeEntryName;

struct NativeShape {
  // Bytes of state one ray depth needs.
  std::uint32_t stateSize = 0;
  // The natives the code calls ("max_callback_..."), and the math
  // functions (their own names, bound to the C library's).
  std::vector<std::string> natives;
  std::vector<std::string> math;
};

// Answers whether a native of that name exists (the generator refuses
// shaders that need one that does not).
using NativeExists = bool (*)(const char* name);

// Builds the module into `out`; false with "line N: reason" when the shader
// uses what native code cannot run.
bool generateNative(const glslir::Module& m, const std::vector<NativeUniform>& uniforms, NativeExists exists,
                    llvm::LLVMContext& context, std::unique_ptr<llvm::Module>& out, NativeShape& shape,
                    std::string& why);

}  // namespace KUtils::glslc
